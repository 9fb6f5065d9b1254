// c_color lit from the upper left front, with a quarter of it as ambient.
// The block is filled member by member.
KE_BINDING(0) uniform mat
{
    mat4 h_viewProjPersp;
    mat4 h_model;
    vec4 c_color;
};
KE_LOCATION(0) in vec3 f_normal;
KE_LOCATION(0) out vec4 o_color;

void KEMain()
{
    float light = max(dot(normalize(f_normal), normalize(vec3(-0.4, 0.6, 0.7))), 0.0);
    o_color = vec4(c_color.rgb * (0.25 + 0.75 * light), c_color.a);
}
