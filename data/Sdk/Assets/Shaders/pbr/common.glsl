// What the lighting-input shaders share: the GGX distribution, its
// importance samples over the Hammersley set, and the directions of a
// cube map's faces.
const float PI = 3.14159265359;

float RadicalInverseVdC(uint bits)
{
    bits = (bits << 16u) | (bits >> 16u);
    bits = ((bits & 0x55555555u) << 1u) | ((bits & 0xAAAAAAAAu) >> 1u);
    bits = ((bits & 0x33333333u) << 2u) | ((bits & 0xCCCCCCCCu) >> 2u);
    bits = ((bits & 0x0F0F0F0Fu) << 4u) | ((bits & 0xF0F0F0F0u) >> 4u);
    bits = ((bits & 0x00FF00FFu) << 8u) | ((bits & 0xFF00FF00u) >> 8u);
    return float(bits) * 2.3283064365386963e-10;
}

vec2 Hammersley(uint i, uint count)
{
    return vec2(float(i) / float(count), RadicalInverseVdC(i));
}

// A half vector around n for the roughness, from a point of the unit square.
vec3 ImportanceSampleGGX(vec2 xi, vec3 n, float roughness)
{
    float a = roughness * roughness;
    float phi = 2.0 * PI * xi.x;
    float cosTheta = sqrt((1.0 - xi.y) / (1.0 + (a * a - 1.0) * xi.y));
    float sinTheta = sqrt(1.0 - cosTheta * cosTheta);
    vec3 h = vec3(cos(phi) * sinTheta, sin(phi) * sinTheta, cosTheta);
    vec3 up = abs(n.z) < 0.999 ? vec3(0.0, 0.0, 1.0) : vec3(1.0, 0.0, 0.0);
    vec3 tangent = normalize(cross(up, n));
    vec3 bitangent = cross(n, tangent);
    return normalize(tangent * h.x + bitangent * h.y + n * h.z);
}

float DistributionGGX(float nDotH, float roughness)
{
    float a = roughness * roughness;
    float a2 = a * a;
    float d = nDotH * nDotH * (a2 - 1.0) + 1.0;
    return a2 / max(PI * d * d, 1e-7);
}

float GeometrySchlickGGX(float nDotV, float k)
{
    return nDotV / (nDotV * (1.0 - k) + k);
}

// The Smith term with the k of image-based lighting.
float GeometrySmithIBL(float nDotV, float nDotL, float roughness)
{
    float k = roughness * roughness / 2.0;
    return GeometrySchlickGGX(nDotV, k) * GeometrySchlickGGX(nDotL, k);
}

// The looking direction, right and up axes of cube face `face` (+X, -X,
// +Y, -Y, +Z, -Z), as the face's texels are laid out.
void CubeFaceAxes(int face, out vec3 forward, out vec3 right, out vec3 up)
{
    if (face == 0) { forward = vec3(1, 0, 0); right = vec3(0, 0, -1); up = vec3(0, -1, 0); }
    else if (face == 1) { forward = vec3(-1, 0, 0); right = vec3(0, 0, 1); up = vec3(0, -1, 0); }
    else if (face == 2) { forward = vec3(0, 1, 0); right = vec3(1, 0, 0); up = vec3(0, 0, 1); }
    else if (face == 3) { forward = vec3(0, -1, 0); right = vec3(1, 0, 0); up = vec3(0, 0, -1); }
    else if (face == 4) { forward = vec3(0, 0, 1); right = vec3(1, 0, 0); up = vec3(0, -1, 0); }
    else { forward = vec3(0, 0, -1); right = vec3(-1, 0, 0); up = vec3(0, -1, 0); }
}
