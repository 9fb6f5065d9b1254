// The split-sum BRDF table: for the cosine between normal and view (x) and
// the roughness (y), the scale (red) and bias (green) of the Fresnel term.
#include "common.glsl"

KE_LOCATION(0) in vec2 f_texCoord;
KE_LOCATION(0) out vec4 o_color;

const uint kSamples = 64u;

void KEMain()
{
    float nDotV = max(f_texCoord.x, 1e-3);
    float roughness = f_texCoord.y;
    vec3 v = vec3(sqrt(1.0 - nDotV * nDotV), 0.0, nDotV);
    vec3 n = vec3(0.0, 0.0, 1.0);
    float scale = 0.0;
    float bias = 0.0;
    for (uint i = 0u; i < kSamples; ++i)
    {
        vec3 h = ImportanceSampleGGX(Hammersley(i, kSamples), n, roughness);
        vec3 l = normalize(2.0 * dot(v, h) * h - v);
        float nDotL = max(l.z, 0.0);
        float nDotH = max(h.z, 0.0);
        float vDotH = max(dot(v, h), 0.0);
        if (nDotL > 0.0)
        {
            float visibility = GeometrySmithIBL(nDotV, nDotL, roughness) * vDotH / max(nDotH * nDotV, 1e-4);
            float fresnel = pow(1.0 - vDotH, 5.0);
            scale += (1.0 - fresnel) * visibility;
            bias += fresnel * visibility;
        }
    }
    o_color = vec4(scale / float(kSamples), bias / float(kSamples), 0.0, 1.0);
}
