// A triangle made from the vertex index alone, 5 units in front of the eye.
// The block is filled member by member.
KE_BINDING(0) uniform mat
{
    mat4 h_viewProjPersp;
};
KE_LOCATION(0) out vec3 f_color;

void KEMain()
{
    vec2 corners[3] = vec2[](vec2(-1.0, -1.0), vec2(1.0, -1.0), vec2(0.0, 1.0));
    vec2 c = corners[ke_VertexID % 3];
    f_color = vec3(ke_VertexID == 0 ? 1.0 : 0.0, ke_VertexID == 1 ? 1.0 : 0.0, ke_VertexID == 2 ? 1.0 : 0.0);
    keSetPosition(h_viewProjPersp * vec4(c, -5.0, 1.0));
}
