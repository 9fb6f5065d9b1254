// Each instance placed by its model matrix; its colour from the diagonal
// of its 3 x 4 matrix (the 4 x 3 one, its transpose, must agree).
// The block is filled member by member.
KE_BINDING(0) uniform mat
{
    mat4 h_viewProjPersp;
};
KE_LOCATION(0) in vec3 v_position0;
KE_LOCATION(1) in vec3 v_normal0;
KE_LOCATION(2) in vec2 v_texCoord0;
KE_LOCATION(3) in mat4 v_data0;
KE_LOCATION(7) in mat3x4 v_data1;
KE_LOCATION(10) in mat4x3 v_data2;
KE_LOCATION(0) out vec3 f_color;

void KEMain()
{
    vec3 diagonal = vec3(v_data1[0][0], v_data1[1][1], v_data1[2][2]);
    bool agree = v_data2[1][0] == v_data1[0][1];
    f_color = agree ? diagonal : vec3(1.0, 0.0, 1.0);
    keSetPosition(h_viewProjPersp * (v_data0 * vec4(v_position0, 1.0)));
}
