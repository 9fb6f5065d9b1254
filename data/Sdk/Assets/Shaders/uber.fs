// Flat shading from the surface's own slope, lit from above and in front.
KE_LOCATION(0) in vec3 f_position;
KE_LOCATION(0) out vec4 o_color;

void KEMain()
{
    vec3 normal = normalize(cross(dFdx(f_position), dFdy(f_position)));
    float light = 0.35 + 0.65 * abs(dot(normal, normalize(vec3(0.3, 0.8, 0.5))));
    o_color = vec4(vec3(0.8) * light, 1.0);
}
