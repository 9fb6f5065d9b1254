// Each instance moved by its matrix, then the draw's row by the model
// matrix; plain draws read instance 0.
// The block is filled member by member.
KE_BINDING(0) uniform mat
{
    mat4 h_viewProjPersp;
    mat4 h_model;
};
KE_LOCATION(0) in vec3 v_position0;
KE_LOCATION(1) in vec3 v_normal0;
KE_LOCATION(2) in vec2 v_texCoord0;
KE_LOCATION(3) in mat4 v_data0;
KE_LOCATION(7) in vec4 v_color0;
KE_LOCATION(0) out vec4 f_color;

void KEMain()
{
    f_color = v_color0;
    keSetPosition(h_viewProjPersp * h_model * (v_data0 * vec4(v_position0, 1.0)));
}
