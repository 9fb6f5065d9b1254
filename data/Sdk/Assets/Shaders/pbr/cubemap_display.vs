// A cube showing a cube map: each point looks up the direction from the
// cube's centre.
KE_BINDING(0) uniform mat
{
    mat4 h_viewProjPersp;
    mat4 h_model;
};
KE_LOCATION(0) in vec3 v_position0;
KE_LOCATION(1) in vec3 v_normal0;
KE_LOCATION(2) in vec2 v_texCoord0;
KE_LOCATION(0) out vec3 f_localPos;

void KEMain()
{
    f_localPos = v_position0;
    keSetPosition(h_viewProjPersp * h_model * vec4(v_position0, 1.0));
}
