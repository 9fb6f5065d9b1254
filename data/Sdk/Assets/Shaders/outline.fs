// The outline composed over the frame (the effect blends by alpha): a
// pixel outside the mask in cStencilTexture with a masked neighbour within
// two pixels gets outlineColor, a masked pixel highlightColor, the rest
// nothing.
// The block is filled member by member.
KE_BINDING(0) uniform mat
{
    vec4 outlineColor;
    vec4 highlightColor;
};
KE_BINDING(1) uniform sampler2D cStencilTexture;

KE_LOCATION(0) in vec2 f_texCoord;
KE_LOCATION(0) out vec4 o_color;

#include "postprocess.glsl"

void KEMain()
{
    vec2 uv = ViewToTarget(f_texCoord);
    vec2 texel = 1.0 / vec2(textureSize(cStencilTexture, 0));
    float inside = textureLod(cStencilTexture, uv, 0.0).r;
    float near = 0.0;
    for (int y = -2; y <= 2; ++y)
        for (int x = -2; x <= 2; ++x)
            near = max(near, textureLod(cStencilTexture, uv + vec2(x, y) * texel, 0.0).r);
    if (inside > 0.5)
        o_color = highlightColor;
    else if (near > 0.5)
        o_color = outlineColor;
    else
        o_color = vec4(0.0);
}
