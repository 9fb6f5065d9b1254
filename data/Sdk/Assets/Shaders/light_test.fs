// The checker texture, unlit for light 0, else lit from the upper left
// front with light percent of a directional light.
// The block is filled member by member.
KE_BINDING(0) uniform mat
{
    mat4 h_viewProjPersp;
    mat4 h_model;
    int light;
    float cubeScale;
};
KE_BINDING(1) uniform sampler2D c_my_texture;
KE_LOCATION(0) in vec3 f_normal;
KE_LOCATION(1) in vec2 f_texCoord;
KE_LOCATION(0) out vec4 o_color;

void KEMain()
{
    vec3 color = texture(c_my_texture, f_texCoord).rgb;
    if (light != 0)
        color *= 0.2 + 0.8 * (float(light) / 100.0) * max(dot(normalize(f_normal), normalize(vec3(-0.4, 0.6, 0.7))), 0.0);
    o_color = vec4(color, 1.0);
}
