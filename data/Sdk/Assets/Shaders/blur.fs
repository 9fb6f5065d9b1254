// One direction of a separable blur of the red channel of c_renderbuffer:
// five taps one texel apart along c_direction, weighted 1 4 6 4 1 over 16
// (the weights add up to one, so an even region stays as it is).
// The block is filled member by member.
KE_BINDING(0) uniform mat
{
    vec2 c_direction;
};
KE_BINDING(1) uniform sampler2D c_renderbuffer;

KE_LOCATION(0) in vec2 f_texCoord;
KE_LOCATION(0) out vec4 o_color;

#include "postprocess.glsl"

void KEMain()
{
    vec2 uv = ViewToTarget(f_texCoord);
    vec2 stride = c_direction / vec2(textureSize(c_renderbuffer, 0));
    float weights[3] = float[](6.0, 4.0, 1.0);
    float sum = textureLod(c_renderbuffer, uv, 0.0).r * weights[0];
    for (int i = 1; i < 3; ++i)
        sum += (textureLod(c_renderbuffer, uv + stride * float(i), 0.0).r +
                textureLod(c_renderbuffer, uv - stride * float(i), 0.0).r) *
               weights[i];
    o_color = vec4(sum / 16.0);
}
