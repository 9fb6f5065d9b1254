// The box's lines in their colour.
// The block is filled member by member.
KE_BINDING(0) uniform mat
{
    mat4 h_viewProjPersp;
    mat4 h_model;
    vec4 bboxColor;
    vec3 bboxDimensions;
    vec3 bboxOrigin;
};
KE_LOCATION(0) out vec4 o_color;

void KEMain()
{
    o_color = bboxColor;
}
