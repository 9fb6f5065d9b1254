// The quad's texture tinted by bbt_color.
// The stages share one block, filled member by member.
KE_BINDING(0) uniform mat
{
    mat4 h_eyeInv;
    mat4 h_projPersp;
    vec4 bbt_pos;
    vec4 bbt_params;
    vec4 bbt_color;
};
KE_BINDING(1) uniform sampler2D tex;

KE_LOCATION(0) in vec2 f_texCoord;
KE_LOCATION(0) out vec4 o_color;

void KEMain()
{
    o_color = texture(tex, keTexCoord2D(f_texCoord)) * bbt_color;
}
