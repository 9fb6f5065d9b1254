// The DDS and PNG textures side by side, half of the plane each.
// The block is filled member by member.
KE_BINDING(0) uniform mat
{
    mat4 h_viewProjPersp;
    mat4 h_model;
};
KE_BINDING(1) uniform sampler2D c_dds;
KE_BINDING(2) uniform sampler2D c_png;
KE_LOCATION(0) in vec2 f_texCoord;
KE_LOCATION(0) out vec4 o_color;

void KEMain()
{
    vec4 dds = texture(c_dds, f_texCoord);
    vec4 png = texture(c_png, f_texCoord);
    o_color = f_texCoord.x < 0.5 ? dds : png;
}
