// The line's colour as its vertices carry it.
// The block is filled member by member.
KE_BINDING(0) uniform mat
{
    mat4 h_viewProjPersp;
    mat4 h_model;
};
KE_LOCATION(0) in vec4 f_color;
KE_LOCATION(0) out vec4 o_color;

void KEMain()
{
    o_color = f_color;
}
