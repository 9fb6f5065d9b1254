// Each vertex's colour, unlit, under the object's world matrix.
KE_BINDING(0) uniform mat
{
    mat4 h_viewProjPersp;
    mat4 h_model;
};

#if defined(KE_SHADER_VERTEX)
KE_LOCATION(0) in vec3 v_position0;
KE_LOCATION(1) in vec4 v_color0;
KE_LOCATION(0) out vec4 f_color;
void KEMain()
{
    f_color = v_color0;
    keSetPosition(h_viewProjPersp * h_model * vec4(v_position0, 1.0));
}
#elif defined(KE_SHADER_FRAGMENT)
KE_LOCATION(0) in vec4 f_color;
KE_LOCATION(0) out vec4 o_color;
void KEMain()
{
    o_color = f_color;
}
#endif
