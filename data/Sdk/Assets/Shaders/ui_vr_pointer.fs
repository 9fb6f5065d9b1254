// The ribbon fades from the controller (u 1) to its far end (u 0) and
// towards its edges.
KE_LOCATION(0) in vec2 f_texCoord;
KE_LOCATION(1) in float f_shade;
KE_LOCATION(0) out vec4 o_color;

void KEMain()
{
    float across = 1.0 - abs(f_texCoord.y * 2.0 - 1.0);
    o_color = vec4(vec3(0.4, 0.8, 1.0) * f_shade, f_texCoord.x * across);
}
