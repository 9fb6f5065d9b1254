// The environment cube map from the equirectangular sky: each direction
// reads the sky at its longitude and latitude.
KE_BINDING(1) uniform sampler2D equirectangularMap;
KE_LOCATION(0) in vec3 f_localPos;
KE_LOCATION(0) out vec4 o_color;

const vec2 kInverseAtan = vec2(0.1591, 0.3183);

void KEMain()
{
    vec3 v = normalize(f_localPos);
    vec2 uv = vec2(atan(v.z, v.x), asin(clamp(v.y, -1.0, 1.0))) * kInverseAtan + 0.5;
    o_color = vec4(texture(equirectangularMap, uv).rgb, 1.0);
}
