// The hit point of the model, shaded from its albedo, normal and ORM
// textures under a light from the camera. The vertex data is the imported
// models' interleaved layout as these test models have it: position,
// texture coordinate (two floats) and normal, eight floats per vertex.
#extension GL_NV_ray_tracing : require
#extension GL_EXT_nonuniform_qualifier : enable

layout(location = 0) rayPayloadInNV vec3 hitValue;
hitAttributeNV vec2 attribs;

layout(binding = 3, std430) readonly buffer vertices { float v[]; };
layout(binding = 4, std430) readonly buffer indices { uint i[]; };
layout(binding = 5) uniform sampler2D c_albedo;
layout(binding = 6) uniform sampler2D c_orm;
layout(binding = 7) uniform sampler2D c_normal;

const uint kFloatsPerVertex = 8u;

// The imported models' indices are 16 bits wide (two to a word) for a mesh
// of fewer than 65,537 vertices, else 32 bits; the vertex buffer's length
// tells which.
uint IndexAt(uint n)
{
    if (uint(v.length()) / kFloatsPerVertex >= 65537u)
        return i[n];
    const uint word = i[n / 2u];
    return (n % 2u) == 0u ? (word & 0xFFFFu) : (word >> 16);
}

vec2 TexCoordOf(uint vertex)
{
    const uint base = vertex * kFloatsPerVertex;
    return vec2(v[base + 3u], v[base + 4u]);
}

vec3 NormalOf(uint vertex)
{
    const uint base = vertex * kFloatsPerVertex;
    return vec3(v[base + 5u], v[base + 6u], v[base + 7u]);
}

void main()
{
    const uint a = IndexAt(3u * gl_PrimitiveID);
    const uint b = IndexAt(3u * gl_PrimitiveID + 1u);
    const uint c = IndexAt(3u * gl_PrimitiveID + 2u);
    const vec3 weights = vec3(1.0 - attribs.x - attribs.y, attribs.x, attribs.y);
    const vec2 uv = TexCoordOf(a) * weights.x + TexCoordOf(b) * weights.y + TexCoordOf(c) * weights.z;
    const vec3 geometric = normalize(NormalOf(a) * weights.x + NormalOf(b) * weights.y + NormalOf(c) * weights.z);
    const vec3 detail = texture(c_normal, uv).xyz * 2.0 - 1.0;
    const vec3 n = normalize(geometric + 0.25 * detail);
    const vec3 orm = texture(c_orm, uv).rgb;
    const float light = max(dot(n, -normalize(gl_WorldRayDirectionNV)), 0.0);
    hitValue = texture(c_albedo, uv).rgb * orm.r * (0.2 + 0.8 * light);
}
