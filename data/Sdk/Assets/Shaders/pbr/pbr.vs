// The PBR meshes: world position, normal, texture coordinate and the
// camera's position for the fragment shader.
// The block is filled member by member.
KE_BINDING(0) uniform mat
{
    mat4 h_viewProjPersp;
    mat4 h_model;
    vec3 h_cameraPos;
};
KE_LOCATION(0) in vec3 v_position0;
KE_LOCATION(1) in vec3 v_normal0;
KE_LOCATION(2) in vec2 v_texCoord0;
KE_LOCATION(0) out vec3 f_worldPos;
KE_LOCATION(1) out vec3 f_normal;
KE_LOCATION(2) out vec2 f_texCoord;
KE_LOCATION(3) flat out vec3 f_cameraPos;

void KEMain()
{
    vec4 world = h_model * vec4(v_position0, 1.0);
    f_worldPos = world.xyz;
    f_normal = mat3(h_model) * v_normal0;
    f_texCoord = v_texCoord0;
    f_cameraPos = h_cameraPos;
    keSetPosition(h_viewProjPersp * world);
}
