// The UI's distance-field glyphs. The median of the three channels is the
// signed distance, 0.5 on the edge and spanning the glyph's pixel range
// (P0 byte 3) across the texture's 0..1. P0 byte 0 dilates the edge by
// (byte - 127) / 254 of that range, byte 1 softens it by byte / 254 of it.
// Effects: P1 rounds (byte 0) and bevels (byte 1, lit from the azimuth in
// byte 2) the fill; P2 reveals it (amount in byte 0 under the mask of P1
// byte 3: 1 noise, 2 along the quad's x, 3 radial, with the parameter in
// byte 3 and the edge width in P4 byte 3); P3 byte 3 hollows it; P4 lays a
// pattern over it (byte 0: 1 halftone, 2 dither, 3 contour, scaled by byte
// 1 and turned by byte 2). Melt, glitch, bend, twist and wave (P2 bytes 1
// and 2, P3 bytes 0 to 2) shift the lookup. Everything stays inside the
// rounded clip.
KE_BINDING(0) uniform mat
{
    mat4 h_projOrtho;
    vec4 uiClipData[21];
};
KE_BINDING(1) uniform sampler2D tex;

#include "ui_clip.glsl"

KE_LOCATION(0) in vec2 f_texCoord;
KE_LOCATION(1) in vec4 f_color;
KE_LOCATION(2) in vec2 f_position;
KE_LOCATION(3) in vec4 f_edge;
KE_LOCATION(4) in vec4 f_shape;
KE_LOCATION(5) in vec4 f_reveal;
KE_LOCATION(6) in vec4 f_warp;
KE_LOCATION(7) in vec2 f_corner;
KE_LOCATION(8) in vec4 f_pattern;
KE_LOCATION(0) out vec4 o_color;

float uiMedian(vec3 v)
{
    return max(min(v.r, v.g), min(max(v.r, v.g), v.b));
}

float uiHash(vec2 p)
{
    return fract(sin(dot(p, vec2(12.9898, 78.233))) * 43758.5453);
}

void KEMain()
{
    vec2 texSize = vec2(textureSize(tex, 0));
    vec2 uv = f_texCoord;
    // Warps move the lookup by up to a few texels.
    float melt = f_reveal.y;
    float glitch = f_reveal.z;
    uv.y -= melt * 4.0 * f_corner.y / texSize.y;
    uv.x += glitch * (uiHash(floor(f_position.yy * 0.25)) - 0.5) * 6.0 / texSize.x;
    uv.x += f_warp.x * sin(f_corner.y * 3.14159) * 3.0 / texSize.x;
    uv.y += f_warp.z * sin(f_position.x * 0.3) * 2.0 / texSize.y;
    uv += f_warp.y * (f_corner - 0.5).yx * vec2(-1.0, 1.0) * 3.0 / texSize;

    float pxRange = max(f_edge.w * 255.0, 1.0);
    float dilation = (f_edge.x * 255.0 - 127.0) / 254.0;
    float softness = f_edge.y * 255.0 / 254.0;
    vec2 screenTexels = vec2(1.0) / max(fwidth(uv) * texSize, vec2(1e-6));
    float screenRange = max(0.5 * pxRange * (screenTexels.x + screenTexels.y), 1.0);
    float distance = (uiMedian(texture(tex, keTexCoord2D(uv)).rgb) - 0.5 + dilation) * screenRange;
    float soft = softness * screenRange;
    float alpha = clamp((distance + 0.5 * (1.0 + soft)) / (1.0 + soft), 0.0, 1.0);

    vec3 color = f_color.rgb;
    float inside = clamp(distance / screenRange * 2.0, 0.0, 1.0);
    color *= 1.0 + f_shape.y * (cos(f_shape.z * 6.28318) * 0.3) * (1.0 - inside);
    alpha *= mix(1.0, smoothstep(0.0, 0.5, inside + 0.5), f_shape.x);
    float hollow = f_warp.w;
    alpha *= 1.0 - hollow * smoothstep(0.1, 0.3, inside);

    int revealMask = int(f_shape.w * 255.0 + 0.5);
    if (f_reveal.x > 0.0)
    {
        // The parameter sets the noise's cell size, from 1 to 9 pixels.
        float cell = 1.0 + f_reveal.w * 8.0;
        float m = revealMask == 2 ? f_corner.x
                                  : (revealMask == 3 ? length(f_corner - 0.5) * 1.4142 : uiHash(floor(f_position / cell)));
        float edge = max(f_pattern.w, 0.01);
        alpha *= clamp((f_reveal.x - m) / edge, 0.0, 1.0);
    }
    int pattern = int(f_pattern.x * 255.0 + 0.5);
    if (pattern > 0)
    {
        float angle = f_pattern.z * 6.28318;
        vec2 p = mat2(cos(angle), -sin(angle), sin(angle), cos(angle)) * f_position / (2.0 + f_pattern.y * 14.0);
        float dots = pattern == 1 ? step(length(fract(p) - 0.5), 0.45) : (pattern == 2 ? step(0.5, uiHash(floor(p))) : step(0.5, fract(distance * 0.25)));
        alpha *= dots;
    }
    o_color = vec4(color, f_color.a * alpha * uiClipCoverage(f_position));
}
