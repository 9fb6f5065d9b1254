// The reduced depth of the reflection march, drawn at one eighth of the view
// size: each texel holds the nearest stored depth (the smallest) of the 8 x 8
// block of c_depth under it, so a ray point in front of it cannot meet
// anything in that block.
KE_BINDING(1) uniform sampler2D c_depth;

KE_LOCATION(0) in vec2 f_texCoord;
KE_LOCATION(0) out vec4 o_color;

#include "postprocess.glsl"

void KEMain()
{
    vec2 uv = ViewToTarget(f_texCoord);
    vec2 texel = 1.0 / vec2(textureSize(c_depth, 0));
    // The block's corner: the centre of this texel less four full texels.
    vec2 corner = uv - texel * 3.5;
    float nearest = 1.0;
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            nearest = min(nearest, textureLod(c_depth, corner + vec2(x, y) * texel, 0.0).r);
    o_color = vec4(nearest);
}
