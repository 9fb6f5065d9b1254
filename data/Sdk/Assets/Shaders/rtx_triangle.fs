// The corners' colours blended over the triangle, as the traced image shows
// them.
KE_LOCATION(0) in vec3 f_color;
KE_LOCATION(0) out vec4 o_color;

void KEMain()
{
    o_color = vec4(f_color, 1.0);
}
