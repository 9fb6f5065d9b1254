// Lays `color` over the frame in c_framebuffer with the colour's alpha as
// the coverage. The fade type `mode` shapes the coverage: 1 wipes from the
// left, 2 closes a circle towards the centre, anything else covers the
// whole view evenly.
// The block is filled member by member.
KE_BINDING(0) uniform mat
{
    vec4 color;
    int mode;
};
KE_BINDING(1) uniform sampler2D c_framebuffer;

KE_LOCATION(0) in vec2 f_texCoord;
KE_LOCATION(0) out vec4 o_color;

#include "postprocess.glsl"

void KEMain()
{
    vec2 uv = f_texCoord;
    float coverage = color.a;
    if (mode == 1)
        coverage = step(uv.x, color.a);
    else if (mode == 2)
        coverage = step(1.0 - color.a, length(uv - vec2(0.5)) * 1.4142136);
    vec3 frame = textureLod(c_framebuffer, ViewToTarget(uv), 0.0).rgb;
    o_color = vec4(mix(frame, color.rgb, clamp(coverage, 0.0, 1.0)), 1.0);
}
