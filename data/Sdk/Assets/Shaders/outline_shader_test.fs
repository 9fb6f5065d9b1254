// Grey, lit from the upper left front; the stencil marks it for the outline.
// The block is filled member by member.
KE_BINDING(0) uniform mat
{
    mat4 h_viewProjPersp;
    mat4 h_model;
    float cubeScale;
};
KE_LOCATION(0) in vec3 f_normal;
KE_LOCATION(0) out vec4 o_color;

void KEMain()
{
    float light = max(dot(normalize(f_normal), normalize(vec3(-0.4, 0.6, 0.7))), 0.0);
    o_color = vec4(vec3(0.3 + 0.6 * light), 1.0);
}
