// An imported model's mesh at its place; only the position is read, so
// every vertex layout of an import draws.
// The block is filled member by member.
KE_BINDING(0) uniform mat
{
    mat4 h_viewProjPersp;
    mat4 h_model;
};
KE_LOCATION(0) in vec3 v_position0;
KE_LOCATION(0) out vec3 f_position;

void KEMain()
{
    vec4 world = h_model * vec4(v_position0, 1.0);
    f_position = world.xyz;
    keSetPosition(h_viewProjPersp * world);
}
