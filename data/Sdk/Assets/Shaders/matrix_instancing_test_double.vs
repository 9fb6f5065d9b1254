// The double-precision cube placed by its double model matrix; cyan, so a
// cube drawn from wrong data shows in its place or colour.
// The block is filled member by member.
KE_BINDING(0) uniform mat
{
    mat4 h_viewProjPersp;
};
KE_LOCATION(0) in dvec3 v_position0;
KE_LOCATION(2) in dmat4 v_data0;
KE_LOCATION(0) out vec3 f_color;

void KEMain()
{
    f_color = vec3(0.0, 1.0, 1.0);
    keSetPosition(h_viewProjPersp * vec4(v_data0 * dvec4(v_position0, 1.0)));
}
