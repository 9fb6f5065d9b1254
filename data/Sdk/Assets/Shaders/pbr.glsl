// Physically based shading of one point under image-based lighting: the
// diffuse irradiance map, the prefiltered specular map (its five levels
// for roughness 0 to 1) and the split-sum BRDF table. The including shader
// declares h_irradianceMap, h_prefilterMap and h_brdfLUT.
const float kPbrPi = 3.14159265359;
const float kPrefilterMaxLevel = 4.0;

vec3 FresnelSchlickRoughness(float cosTheta, vec3 f0, float roughness)
{
    return f0 + (max(vec3(1.0 - roughness), f0) - f0) * pow(clamp(1.0 - cosTheta, 0.0, 1.0), 5.0);
}

vec3 ShadePbrIbl(vec3 n, vec3 v, vec3 albedo, float metalness, float roughness, float ao)
{
    float nDotV = max(dot(n, v), 0.0);
    vec3 f0 = mix(vec3(0.04), albedo, metalness);
    vec3 f = FresnelSchlickRoughness(nDotV, f0, roughness);
    vec3 diffuseShare = (1.0 - f) * (1.0 - metalness);
    vec3 irradiance = texture(h_irradianceMap, keTexCoordCube(n)).rgb;
    vec3 r = reflect(-v, n);
    vec3 prefiltered = textureLod(h_prefilterMap, keTexCoordCube(r), roughness * kPrefilterMaxLevel).rgb;
    vec2 brdf = texture(h_brdfLUT, vec2(nDotV, roughness)).rg;
    vec3 ambient = diffuseShare * irradiance * albedo + prefiltered * (f * brdf.x + brdf.y);
    return ambient * ao;
}
