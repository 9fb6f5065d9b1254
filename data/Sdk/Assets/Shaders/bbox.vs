// The debug shapes: the unit mesh scaled by the instance's size, turned by
// its matrix and moved to its centre.
// The block is filled member by member.
KE_BINDING(0) uniform mat
{
    mat4 h_viewProjPersp;
    vec4 line_color;
};

KE_LOCATION(0) in vec3 v_position0;
KE_LOCATION(1) in vec3 v_position1;
KE_LOCATION(2) in vec3 v_position2;
KE_LOCATION(3) in mat4 v_data0;

void KEMain()
{
    vec4 local = v_data0 * vec4(v_position0 * v_position2, 1.0);
    keSetPosition(h_viewProjPersp * vec4(local.xyz + v_position1, 1.0));
}
