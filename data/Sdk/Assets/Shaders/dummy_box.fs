// The face colour times its grid cell, pulsing with alpha.
// The block is filled member by member.
KE_BINDING(0) uniform mat
{
    mat4 h_viewProjPersp;
    mat4 h_model;
    float alpha;
};
KE_BINDING(1) uniform sampler2D c_my_texture;
KE_LOCATION(0) in vec2 f_texCoord;
KE_LOCATION(1) in vec4 f_color;
KE_LOCATION(0) out vec4 o_color;

void KEMain()
{
    vec3 cell = texture(c_my_texture, f_texCoord).rgb;
    o_color = vec4(f_color.rgb * cell * (0.75 + 0.25 * alpha), 1.0);
}
