// The BRDF table covers its whole target: the plane's texture coordinates
// are the table's coordinates.
KE_LOCATION(0) in vec3 v_position0;
KE_LOCATION(1) in vec3 v_normal0;
KE_LOCATION(2) in vec2 v_texCoord0;
KE_LOCATION(0) out vec2 f_texCoord;

void KEMain()
{
    f_texCoord = v_texCoord0;
    keSetPosition(vec4(v_texCoord0 * 2.0 - 1.0, 0.0, 1.0));
}
