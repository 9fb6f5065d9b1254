// The geometry self-test mesh for a depth-only pass.
// The block is filled member by member.
KE_BINDING(0) uniform mat
{
    mat4 h_viewProjPersp;
    mat4 h_model;
};

KE_LOCATION(0) in vec3 v_position0;

void KEMain()
{
    keSetPosition(h_viewProjPersp * h_model * vec4(v_position0, 1.0));
}
