// The sphere's disc inside its point; shaded spheres are lit from the upper
// left front as if the disc were the visible half of a ball.
KE_LOCATION(0) in vec4 f_color;
KE_LOCATION(1) flat in uint f_shade;
KE_LOCATION(0) out vec4 o_color;

void KEMain()
{
    // The point's coordinate runs down the picture.
    vec2 corner = vec2(gl_PointCoord.x, 1.0 - gl_PointCoord.y) * 2.0 - 1.0;
    float r2 = dot(corner, corner);
    if (r2 > 1.0)
        discard;
    vec3 color = f_color.rgb;
    if (f_shade != 0u)
    {
        vec3 normal = vec3(corner, sqrt(1.0 - r2));
        color *= 0.25 + 0.75 * max(dot(normal, normalize(vec3(-0.4, 0.6, 0.7))), 0.0);
    }
    o_color = vec4(color, f_color.a);
}
