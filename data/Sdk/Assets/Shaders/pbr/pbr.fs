// A PBR surface lit by the scene's image-based-lighting inputs, tone
// mapped and gamma corrected.
#if !defined(KE_PBR_TEXTURED)
#include "pbr_params.glsl"
#endif

KE_BINDING(2) uniform samplerCube h_irradianceMap;
KE_BINDING(3) uniform samplerCube h_prefilterMap;
KE_BINDING(4) uniform sampler2D h_brdfLUT;
#if defined(KE_PBR_TEXTURED)
KE_BINDING(5) uniform sampler2D texAlbedo;
KE_BINDING(6) uniform sampler2D texNormalMap;
KE_BINDING(7) uniform sampler2D texMetalicity;
KE_BINDING(8) uniform sampler2D texRoughness;
KE_BINDING(9) uniform sampler2D texAO;
#endif
KE_LOCATION(0) in vec3 f_worldPos;
KE_LOCATION(1) in vec3 f_normal;
KE_LOCATION(2) in vec2 f_texCoord;
KE_LOCATION(3) flat in vec3 f_cameraPos;
KE_LOCATION(0) out vec4 o_color;

#include "../pbr.glsl"

#if defined(KE_PBR_TEXTURED)
// The tangent-space normal of the map turned into world space along the
// texture coordinates' derivatives.
vec3 MappedNormal(vec3 n)
{
    vec3 tangentNormal = texture(texNormalMap, f_texCoord).xyz * 2.0 - 1.0;
    vec3 q1 = dFdx(f_worldPos);
    vec3 q2 = dFdy(f_worldPos);
    vec2 st1 = dFdx(f_texCoord);
    vec2 st2 = dFdy(f_texCoord);
    vec3 t = q1 * st2.t - q2 * st1.t;
    if (dot(t, t) < 1e-12)
        return n;
    t = normalize(t);
    vec3 b = -normalize(cross(n, t));
    return normalize(mat3(t, b, n) * tangentNormal);
}
#endif

void KEMain()
{
    vec3 n = normalize(f_normal);
    vec3 v = normalize(f_cameraPos - f_worldPos);
#if defined(KE_PBR_TEXTURED)
    vec3 albedo = pow(texture(texAlbedo, f_texCoord).rgb, vec3(2.2));
    float metalness = texture(texMetalicity, f_texCoord).r;
    float roughness = texture(texRoughness, f_texCoord).r;
    float ao = texture(texAO, f_texCoord).r;
    n = MappedNormal(n);
#else
    vec3 albedo = mat.albedo;
    float metalness = mat.metalicity;
    float roughness = mat.roughness;
    float ao = mat.ao;
#endif
    vec3 color = ShadePbrIbl(n, v, albedo, metalness, roughness, ao);
    color = color / (color + vec3(1.0));
    o_color = vec4(pow(color, vec3(1.0 / 2.2)), 1.0);
}
