// The ray-tracing test's triangle, drawn rasterised from its positions.
// The block is filled member by member.
KE_BINDING(0) uniform mat
{
    mat4 h_viewProjPersp;
    mat4 h_model;
};
KE_LOCATION(0) in vec3 v_position0;
KE_LOCATION(0) out vec3 f_color;

void KEMain()
{
    f_color = vec3(ke_VertexID == 0 ? 1.0 : 0.0, ke_VertexID == 1 ? 1.0 : 0.0, ke_VertexID == 2 ? 1.0 : 0.0);
    keSetPosition(h_viewProjPersp * h_model * vec4(v_position0, 1.0));
}
