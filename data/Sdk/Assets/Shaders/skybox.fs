// The sky's colour in each direction, from its cube texture.
// The stages share one block, filled member by member.
KE_BINDING(0) uniform mat
{
    mat4 h_viewRotProjPersp;
    vec2 yRotationAngleSinCos;
};
KE_BINDING(1) uniform samplerCube skyboxTex;

KE_LOCATION(0) in vec3 f_direction;
KE_LOCATION(0) out vec4 o_color;

void KEMain()
{
    o_color = vec4(texture(skyboxTex, keTexCoordCube(f_direction)).rgb, 1.0);
}
