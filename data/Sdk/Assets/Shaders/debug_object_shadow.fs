// Depth only: the colour written does not matter.
KE_LOCATION(0) out vec4 o_color;

void KEMain()
{
    o_color = vec4(0.0);
}
