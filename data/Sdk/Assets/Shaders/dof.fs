// Depth of field: the frame in c_framebuffer stays sharp near the camera
// and fades into a blur of the half-size copy c_half_framebuffer over the
// far half of the view's depth range. c_depth holds the depth buffer (clip
// depth -1 to 1 stored as 0 to 1), c_near_far the projection's near and far
// plane, c_pixelSize the size of one full-size pixel in texture units.
// The block is filled member by member.
KE_BINDING(0) uniform mat
{
    vec2 c_pixelSize;
    vec2 c_near_far;
};
KE_BINDING(1) uniform sampler2D c_framebuffer;
KE_BINDING(2) uniform sampler2D c_depth;
KE_BINDING(3) uniform sampler2D c_half_framebuffer;

KE_LOCATION(0) in vec2 f_texCoord;
KE_LOCATION(0) out vec4 o_color;

#include "postprocess.glsl"

float LinearDepth(float stored)
{
    float n = c_near_far.x;
    float f = c_near_far.y;
    float z = stored * 2.0 - 1.0;
    return 2.0 * n * f / (f + n - z * (f - n));
}

void KEMain()
{
    vec2 uv = ViewToTarget(f_texCoord);
    vec3 sharp = textureLod(c_framebuffer, uv, 0.0).rgb;
    float depth = textureLod(c_depth, uv, 0.0).r;
    float range = max(c_near_far.y - c_near_far.x, 1e-6);
    float distance01 = clamp((LinearDepth(depth) - c_near_far.x) / range, 0.0, 1.0);
    float blur = smoothstep(0.5, 0.75, distance01);
    // Nine taps of the half-size copy, two full-size pixels apart.
    vec3 blurred = vec3(0.0);
    for (int y = -1; y <= 1; ++y)
        for (int x = -1; x <= 1; ++x)
            blurred += textureLod(c_half_framebuffer, uv + vec2(x, y) * c_pixelSize * 2.0, 0.0).rgb;
    blurred /= 9.0;
    o_color = vec4(mix(sharp, blurred, blur), 1.0);
}
