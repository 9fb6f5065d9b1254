// The UI's plain quads: the texture times the colour, inside the rounded
// clip.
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
KE_LOCATION(0) out vec4 o_color;

void KEMain()
{
    vec4 color = texture(tex, keTexCoord2D(f_texCoord)) * f_color;
    o_color = vec4(color.rgb, color.a * uiClipCoverage(f_position));
}
