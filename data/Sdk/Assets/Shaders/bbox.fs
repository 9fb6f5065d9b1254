// Wireframes and filled shapes alike in the line colour.
// The block is filled member by member.
KE_BINDING(0) uniform mat
{
    mat4 h_viewProjPersp;
    vec4 line_color;
};
KE_LOCATION(0) out vec4 o_color;

void KEMain()
{
    o_color = line_color;
}
