// An assimp mesh built from bytes from outside through the mesh manager on
// the null adapter: vertex and face counts, face sizes and indices, texture
// channels and colours all come from the input. The mesh either loads with
// the input's vertex count or is refused; nothing is read outside its arrays.

#include "Core/Lua/CoreTypes.h"
#include "FuzzCheck.h"
#include "FuzzRenderer.h"
#include "Graphics/GraphicsTypes.h"
#include "Renderer/MeshManager.h"
#include "Renderer/Renderer.h"
#include "Renderer/RendererEnums.h"

#include <assimp/mesh.h>

#include <cstdint>
#include <cstring>
#include <memory>

namespace
{
// Reads the input front to back as little-endian numbers. Bytes past the end count as zero, so a
// short input still builds a complete mesh.
class Reader
{
public:
    Reader(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    // A limit of 0 means the full 32-bit range; otherwise the result is below limit. Bytes 05 01
    // at the end of the input give 261, or 5 with limit 256.
    uint32_t Next(uint32_t limit)
    {
        uint32_t value = 0;
        for (int i = 0; i < 4 && m_at < m_size; ++i)
            value |= uint32_t(m_data[m_at++]) << (8 * i);
        return limit == 0 ? value : value % limit;
    }
    float NextFloat()
    {
        // The raw bits become the float, so NaN, infinities and denormals can occur.
        const uint32_t bits = Next(0);
        float value = 0;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_at = 0;
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ke::renderer::Renderer* renderer = ke::fuzz::NullRenderer();
    if (!renderer)
        return 0;
    Reader in(data, size);
    aiMesh mesh;
    const uint32_t flags = in.Next(0);
    mesh.mNumVertices = in.Next(70000);
    // With a flag clear its array stays null although mNumVertices may be nonzero.
    if (flags & 1)
    {
        // The aiMesh destructor frees these arrays with delete[], so each must come from new[].
        mesh.mVertices = new aiVector3D[mesh.mNumVertices];
        // Only the first 64 positions take input; the rest keep aiVector3D's zeros.
        for (uint32_t v = 0; v < mesh.mNumVertices && v < 64; ++v)
            mesh.mVertices[v] = aiVector3D(in.NextFloat(), in.NextFloat(), in.NextFloat());
    }
    if (flags & 2)
    {
        mesh.mTextureCoords[0] = new aiVector3D[mesh.mNumVertices];
        mesh.mNumUVComponents[0] = in.Next(5);
    }
    if (flags & 4)
        mesh.mColors[0] = new aiColor4D[mesh.mNumVertices];
    if (flags & 8)
        mesh.mNormals = new aiVector3D[mesh.mNumVertices];
    if (flags & 16)
    {
        mesh.mTangents = new aiVector3D[mesh.mNumVertices];
        mesh.mBitangents = new aiVector3D[mesh.mNumVertices];
    }
    mesh.mNumFaces = in.Next(256);
    mesh.mFaces = new aiFace[mesh.mNumFaces];
    for (uint32_t f = 0; f < mesh.mNumFaces; ++f)
    {
        aiFace& face = mesh.mFaces[f];
        // Zero to five indices, so faces other than triangles occur.
        face.mNumIndices = in.Next(6);
        face.mIndices = new unsigned int[face.mNumIndices];
        // Ten vertices give indices 0 to 11, where 10 and 11 are out of range. The + 2 also keeps
        // the limit from being 0 for an empty mesh.
        for (uint32_t i = 0; i < face.mNumIndices; ++i)
            face.mIndices[i] = in.Next((flags & 32) ? 0 : mesh.mNumVertices + 2);
    }
    ke::renderer::MeshManager manager(renderer);
    if (const auto loaded = manager.LoadFromAiMesh(mesh, "fuzz"))
    {
        KE_FUZZ_CHECK(loaded->vertexBuffer.view.vertexCount == mesh.mNumVertices);
        // A mesh that loads must have three indices for every input face.
        KE_FUZZ_CHECK(loaded->vertexBuffer.indexStream->binding.elementCount == mesh.mNumFaces * 3);
    }
    return 0;
}
