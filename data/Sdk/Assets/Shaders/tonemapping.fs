// Brightness b and contrast c over the frame in c_framebuffer:
// (colour - 0.5) * c + 0.5 + b, from c_brith_cont = (0.5 c + b - 0.5, c).
// The block is filled member by member.
KE_BINDING(0) uniform mat
{
    vec2 c_brith_cont;
};
KE_BINDING(1) uniform sampler2D c_framebuffer;

KE_LOCATION(0) in vec2 f_texCoord;
KE_LOCATION(0) out vec4 o_color;

#include "postprocess.glsl"

void KEMain()
{
    vec3 frame = textureLod(c_framebuffer, ViewToTarget(f_texCoord), 0.0).rgb;
    float contrast = c_brith_cont.y;
    vec3 mapped = frame * contrast + (c_brith_cont.x + 1.0 - contrast);
    o_color = vec4(clamp(mapped, 0.0, 1.0), 1.0);
}
