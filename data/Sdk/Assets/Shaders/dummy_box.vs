// The coloured box with its texture grid.
// The block is filled member by member.
KE_BINDING(0) uniform mat
{
    mat4 h_viewProjPersp;
    mat4 h_model;
    float alpha;
};
KE_LOCATION(0) in vec3 v_position0;
KE_LOCATION(1) in vec2 v_texCoord0;
KE_LOCATION(2) in vec4 v_color0;
KE_LOCATION(0) out vec2 f_texCoord;
KE_LOCATION(1) out vec4 f_color;

void KEMain()
{
    f_texCoord = v_texCoord0;
    f_color = v_color0;
    keSetPosition(h_viewProjPersp * h_model * vec4(v_position0, 1.0));
}
