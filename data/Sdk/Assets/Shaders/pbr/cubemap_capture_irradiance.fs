// The diffuse irradiance of the environment: the cosine-weighted mean of
// the hemisphere around each direction.
#include "common.glsl"

KE_BINDING(1) uniform samplerCube environmentMap;
KE_LOCATION(0) in vec3 f_localPos;
KE_LOCATION(0) out vec4 o_color;

void KEMain()
{
    vec3 n = normalize(f_localPos);
    vec3 up = abs(n.y) < 0.999 ? vec3(0.0, 1.0, 0.0) : vec3(1.0, 0.0, 0.0);
    vec3 right = normalize(cross(up, n));
    up = cross(n, right);
    const float kStep = 0.1;
    vec3 sum = vec3(0.0);
    float count = 0.0;
    for (float phi = 0.0; phi < 2.0 * PI; phi += kStep)
        for (float theta = 0.0; theta < 0.5 * PI; theta += kStep)
        {
            vec3 tangent = vec3(sin(theta) * cos(phi), sin(theta) * sin(phi), cos(theta));
            vec3 direction = tangent.x * right + tangent.y * up + tangent.z * n;
            sum += texture(environmentMap, keTexCoordCube(direction)).rgb * cos(theta) * sin(theta);
            count += 1.0;
        }
    o_color = vec4(PI * sum / count, 1.0);
}
