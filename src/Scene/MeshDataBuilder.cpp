/*
 * Collects vertices and indices and keeps the local bounds in step with them. The shorter
 * AddVertex overloads fill in white or texture coordinate (0, 0) and pass on to the full one,
 * which appends the vertex and grows the bounds. Indices are appended as given; Mesh::Upload
 * compares them with the vertex count.
 */
#include "Scene/MeshDataBuilder.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace ke::scene
{
uint8_t MeshDataBuilder::ColorByte(float channel)
{
    // The product is a double because float cannot hold the limits below exactly. The negated test
    // also catches NaN, which fails both comparisons.
    const double scaled = static_cast<double>(channel) * 255.0;
    // Converting a value outside the target range is undefined: store 0.
    if (!(scaled > -2147483649.0 && scaled < 2147483648.0))
        return 0;
    // 0.5 gives 127.5 and stores 127; 2.0 gives 510 and stores 254. Negative values pass through
    // int32_t, as converting them straight to unsigned would be undefined.
    return static_cast<uint8_t>(static_cast<uint32_t>(static_cast<int32_t>(scaled)) & 0xFFu);
}

uint32_t MeshDataBuilder::AddVertex(const TVector3<float>& position, const TVector2<float>& uv, const Colorf& color)
{
    MeshVertex vertex{position,
                      uv,
                      {ColorByte(color.r), ColorByte(color.g), ColorByte(color.b), ColorByte(color.a)},
                      {0.0f, 1.0f, 0.0f}};
    vertices.push_back(vertex);
    boundsMin = {std::min(boundsMin.x, position.x), std::min(boundsMin.y, position.y),
                 std::min(boundsMin.z, position.z)};
    boundsMax = {std::max(boundsMax.x, position.x), std::max(boundsMax.y, position.y),
                 std::max(boundsMax.z, position.z)};
    return static_cast<uint32_t>(vertices.size() - 1);
}

uint32_t MeshDataBuilder::AddVertex(const TVector3<float>& position)
{
    return AddVertex(position, {0.0f, 0.0f}, Colorf{1.0f, 1.0f, 1.0f, 1.0f});
}

uint32_t MeshDataBuilder::AddVertex(const TVector3<float>& position, const TVector2<float>& uv)
{
    return AddVertex(position, uv, Colorf{1.0f, 1.0f, 1.0f, 1.0f});
}

uint32_t MeshDataBuilder::AddVertex(const TVector3<float>& position, const Colorf& color)
{
    return AddVertex(position, {0.0f, 0.0f}, color);
}

void MeshDataBuilder::AddIndex(uint32_t a)
{
    indices.push_back(a);
}

void MeshDataBuilder::AddIndex(uint32_t a, uint32_t b)
{
    indices.insert(indices.end(), {a, b});
}

void MeshDataBuilder::AddIndex(uint32_t a, uint32_t b, uint32_t c)
{
    indices.insert(indices.end(), {a, b, c});
}

void MeshDataBuilder::Clear()
{
    // clear keeps the capacity, so GetMemorySize does not shrink.
    vertices.clear();
    indices.clear();
    boundsMin = {FLT_MAX, FLT_MAX, FLT_MAX};
    boundsMax = {-FLT_MAX, -FLT_MAX, -FLT_MAX};
}

size_t MeshDataBuilder::GetMemorySize() const
{
    return sizeof(*this) + sizeof(MeshVertex) * vertices.capacity() + sizeof(uint32_t) * indices.capacity();
}
} // namespace ke::scene
