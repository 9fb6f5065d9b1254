// The strip over -1..1 shrunk to a quarter of the view and turned by angle.
// The block is filled member by member.
KE_BINDING(0) uniform mat
{
    float angle;
};
KE_LOCATION(0) in vec2 v_position0;
KE_LOCATION(0) out vec2 f_corner;

void KEMain()
{
    float s = sin(angle);
    float c = cos(angle);
    vec2 p = 0.25 * v_position0;
    f_corner = v_position0;
    keSetPosition(vec4(c * p.x - s * p.y, s * p.x + c * p.y, 0.0, 1.0));
}
