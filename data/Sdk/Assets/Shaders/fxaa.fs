// Anti-aliases the frame in c_framebuffer with the edge search of
// fxaa3_11.glsl; fxaaQualityRcpFrame is one over the frame's size.
// The block is filled member by member.
KE_BINDING(0) uniform mat
{
    vec2 fxaaQualityRcpFrame;
};
KE_BINDING(1) uniform sampler2D c_framebuffer;

KE_LOCATION(0) in vec2 f_texCoord;
KE_LOCATION(0) out vec4 o_color;

#include "fxaa3_11.glsl"
#include "postprocess.glsl"

void KEMain()
{
    o_color = vec4(FxaaPixel(c_framebuffer, ViewToTarget(f_texCoord), fxaaQualityRcpFrame), 1.0);
}
