// The specular environment prefiltered for one roughness: GGX importance
// samples around each direction, taken as the view and normal direction.
#include "common.glsl"

KE_BINDING(0) uniform mat
{
    float roughness;
};
KE_BINDING(1) uniform samplerCube environmentMap;
KE_LOCATION(0) in vec3 f_localPos;
KE_LOCATION(0) out vec4 o_color;

const uint kSamples = 64u;

void KEMain()
{
    vec3 n = normalize(f_localPos);
    vec3 sum = vec3(0.0);
    float weight = 0.0;
    for (uint i = 0u; i < kSamples; ++i)
    {
        vec3 h = ImportanceSampleGGX(Hammersley(i, kSamples), n, roughness);
        vec3 l = normalize(2.0 * dot(n, h) * h - n);
        float nDotL = dot(n, l);
        if (nDotL > 0.0)
        {
            sum += texture(environmentMap, keTexCoordCube(l)).rgb * nDotL;
            weight += nDotL;
        }
    }
    o_color = vec4(sum / max(weight, 1e-4), 1.0);
}
