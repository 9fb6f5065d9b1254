// The geometry self-test mesh in world space, with its normal for the
// fragment stage's light.
// The block is filled member by member.
KE_BINDING(0) uniform mat
{
    mat4 h_viewProjPersp;
    mat4 h_model;
    vec4 c_color;
};

KE_LOCATION(0) in vec3 v_position0;
KE_LOCATION(1) in vec3 v_normal0;
KE_LOCATION(2) in vec2 v_texCoord0;
KE_LOCATION(0) out vec3 f_normal;

void KEMain()
{
    f_normal = (h_model * vec4(v_normal0, 0.0)).xyz;
    keSetPosition(h_viewProjPersp * h_model * vec4(v_position0, 1.0));
}
