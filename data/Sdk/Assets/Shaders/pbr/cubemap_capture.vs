// The unit box of a cube-map capture: its corners as they stand, turned to
// the six faces by the geometry shader.
KE_LOCATION(0) in vec3 v_position0;
KE_LOCATION(1) in vec3 v_normal0;
KE_LOCATION(2) in vec2 v_texCoord0;
KE_LOCATION(0) out vec3 g_localPos;

void KEMain()
{
    g_localPos = v_position0;
    gl_Position = vec4(v_position0, 1.0);
}
