// A vertex of the debug lines: world position in metres and its own colour.
// The block is filled member by member.
KE_BINDING(0) uniform mat
{
    mat4 h_viewProjPersp;
    mat4 h_model;
};

KE_LOCATION(0) in vec3 v_position0;
KE_LOCATION(1) in vec4 v_color0;
KE_LOCATION(0) out vec4 f_color;

void KEMain()
{
    f_color = v_color0;
    keSetPosition(h_viewProjPersp * h_model * vec4(v_position0, 1.0));
}
