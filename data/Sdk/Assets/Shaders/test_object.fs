// The corner colours faded towards grey by 1 - alpha.
// The block is filled member by member.
KE_BINDING(0) uniform mat
{
    mat4 h_viewProjPersp;
    mat4 h_model;
    float alpha;
};
KE_LOCATION(0) in vec4 f_color;
KE_LOCATION(0) out vec4 o_color;

void KEMain()
{
    o_color = vec4(mix(vec3(0.5), f_color.rgb, alpha), 1.0);
}
