#pragma once

// MeshManager: ready-to-draw meshes, generated (box, plane, sphere, torus)
// or imported from assimp's aiMesh, cached by their parameters but held
// weakly: a mesh lives while some caller holds it, and a request after the
// last holder let go builds it anew. Keys: "#Box#w{}#h{}#d{}",
// "#Plane#w{}#h{}", "#Sphere#r{}#x{}#y{}", "#Torus#p{}#i{}#o{}" and, for
// GetMesh, the name followed by '#' (also the name the mesh is loaded
// under). Only the Get operations touch the cache; an empty result is cached
// as an expired entry, so a failed key is tried again.
//
// Generated meshes use the P3N3T2 layout (position, normal, texture
// coordinate: eight floats, 32 bytes) with counter-clockwise front faces and
// outward normals; a sphere has radius 1 whatever `r` (the key keeps it).
// Imported meshes take Position0, then TexCoord0, Color0, Normal0, Tangent
// and Bitangent as the mesh has them, and 16-bit indices below 65,536
// vertices, else 32-bit.
//
// LoadFromAiMesh reads only triangle faces whose indices lie below the
// vertex count: any other face, or vertices without positions, gives the
// error "Mesh '{}': {}" (the name and what is wrong) and an empty result.
// Other failures: "Failed to update vertex stream for the loaded mesh",
// "Failed to update index stream for the loaded mesh" (a mesh without faces
// among them), and the generators' "Failed to update vertex stream for the
// generated box" (sphere, torus, plane) and "Failed to update index stream
// for the generated sphere" (torus). Rendering thread only; the layout is
// built once, safely from any thread.

#include "Core/Math/Vector.h"
#include "Graphics/Resources.h"
#include "Renderer/Objects/VertexBuffers/VertexBuffer.h"

#include <cfloat>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

struct aiMesh;

namespace ke::renderer
{
class Renderer;

struct AABB3f
{
    TVector3<float> min{FLT_MAX, FLT_MAX, FLT_MAX};
    TVector3<float> max{-FLT_MAX, -FLT_MAX, -FLT_MAX};

    void Extend(const TVector3<float>& point);
};

struct Mesh
{
    explicit Mesh(Renderer* renderer) : vertexBuffer(renderer, "") {}

    AABB3f bounds;
    VertexBuffer vertexBuffer;
};

// Position0 FloatVec3 at 0, Normal0 FloatVec3 at 12, TexCoord0 FloatVec2 at
// 24, all normalized; stride 32.
const std::vector<graphics::VertexComponentLayout>& GetP3N3T2Layout();
// A data stream of vertexCount x 32 bytes in the P3N3T2 layout: its slot, or
// -1.
int64_t AddP3N3T2Streams(VertexBuffer& buffer, uint32_t vertexCount, graphics::ResourceUsage usage,
                         const char* streamName);

class MeshManager
{
public:
    explicit MeshManager(Renderer* owner) : renderer(owner) {}

    std::shared_ptr<Mesh> GenBox(float w, float h, float d);
    std::shared_ptr<Mesh> GenPlane(float w, float h);
    std::shared_ptr<Mesh> GenSphere(float r, uint32_t xSegments, uint32_t ySegments);
    std::shared_ptr<Mesh> GenTorus(uint32_t segments, float ringRadius, float tubeRadius);
    std::shared_ptr<Mesh> LoadFromAiMesh(const aiMesh& mesh, const std::string& name);

    std::shared_ptr<Mesh> GetBox(float w, float h, float d);
    std::shared_ptr<Mesh> GetPlane(float w, float h);
    std::shared_ptr<Mesh> GetSphere(float r, uint32_t xSegments, uint32_t ySegments);
    std::shared_ptr<Mesh> GetTorus(uint32_t segments, float ringRadius, float tubeRadius);
    std::shared_ptr<Mesh> GetMesh(const std::string& name, const aiMesh& mesh);

    Renderer* renderer = nullptr;
    std::unordered_map<std::string, std::weak_ptr<Mesh>> cache;

private:
    template <typename Make>
    std::shared_ptr<Mesh> Cached(const std::string& key, Make make);
};
} // namespace ke::renderer
