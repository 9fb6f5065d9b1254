// The outline's mask: every pixel its effect's stencil test lets through
// (what the scene marked) is written as 1.
KE_LOCATION(0) in vec2 f_texCoord;
KE_LOCATION(0) out vec4 o_color;

void KEMain()
{
    o_color = vec4(1.0);
}
