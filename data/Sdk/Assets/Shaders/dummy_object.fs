// A gradient over the strip's corners.
// The block is filled member by member.
KE_BINDING(0) uniform mat
{
    float angle;
};
KE_LOCATION(0) in vec2 f_corner;
KE_LOCATION(0) out vec4 o_color;

void KEMain()
{
    o_color = vec4(0.5 + 0.5 * f_corner, 0.5, 1.0);
}
