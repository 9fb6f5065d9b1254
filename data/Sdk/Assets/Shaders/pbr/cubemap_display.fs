// The cube map in the direction of the point, tone mapped and gamma
// corrected for display.
KE_BINDING(1) uniform samplerCube skybox;
KE_LOCATION(0) in vec3 f_localPos;
KE_LOCATION(0) out vec4 o_color;

void KEMain()
{
    vec3 color = texture(skybox, keTexCoordCube(normalize(f_localPos))).rgb;
    color = color / (color + vec3(1.0));
    o_color = vec4(pow(color, vec3(1.0 / 2.2)), 1.0);
}
