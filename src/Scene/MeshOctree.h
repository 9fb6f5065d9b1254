#pragma once

// The spatial index of a scene's attached meshes and its one implementation,
// an octree over the cube of +-8192 units around the origin. Items live in
// leaves only; a mesh whose box overlaps several leaves is held by each, and
// a per-query stamp (kept in the mesh) reports it once per query. A leaf
// holding more than 32 items splits unless it is at depth 10 or its items
// would take more than twice their number of child slots (boxes spanning
// many cells, which splitting would only copy level after level); nodes come
// from blocks of 1024 and are never merged or freed before the octree.
// Boxes overlap when they touch; a box with a NaN overlaps nothing, so such
// a mesh is held by no leaf. An inner node's box list holds one box, the
// bound of every box inserted below it (it never shrinks): the frustum
// query walks into the nodes whose bound passes and so reports exactly the
// held meshes whose boxes pass, as testing every mesh would. Main thread
// only; one query at a time.

#include "Core/Math/Vector.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace ke::scene
{
class Mesh;

struct MeshBox
{
    TVector3<float> min;
    TVector3<float> max;
};

class ISpatialIndex
{
public:
    virtual ~ISpatialIndex() = default;
    // Stores the box as the mesh's indexed bounds and holds the mesh.
    virtual void Insert(Mesh* mesh, const MeshBox& box) = 0;
    // True when some leaf held the mesh.
    virtual bool Remove(Mesh* mesh) = 0;
    // Moves a held mesh to the new box; false (and nothing) for a mesh whose
    // indexed bounds are no valid box, as for one never inserted.
    virtual bool Update(Mesh* mesh, const MeshBox& box) = 0;
    // Append each matching mesh once; the list is not cleared first.
    virtual void QueryBox(const MeshBox& box, std::vector<Mesh*>& out) = 0;
    // Planes (nx, ny, nz, d): a box passes when its corner furthest along
    // every normal lies on the inner side (n.p + d >= 0).
    virtual void QueryFrustum(const std::vector<TVector4<float>>& planes, std::vector<Mesh*>& out) = 0;
    virtual size_t GetMemorySize() const = 0;
};

class MeshOctree : public ISpatialIndex
{
public:
    static constexpr float kHalfSize = 8192.0f;
    static constexpr int32_t kMaxItemsPerLeaf = 32;
    static constexpr int32_t kMaxDepth = 10;
    static constexpr size_t kBlockNodes = 1024;

    MeshOctree();
    ~MeshOctree() override;
    MeshOctree(const MeshOctree&) = delete;
    MeshOctree& operator=(const MeshOctree&) = delete;

    void Insert(Mesh* mesh, const MeshBox& box) override;
    bool Remove(Mesh* mesh) override;
    bool Update(Mesh* mesh, const MeshBox& box) override;
    void QueryBox(const MeshBox& box, std::vector<Mesh*>& out) override;
    void QueryFrustum(const std::vector<TVector4<float>>& planes, std::vector<Mesh*>& out) override;
    // 120 + 8 per block slot + 114688 per block + 24 per box slot and 8 per
    // item slot of every node.
    size_t GetMemorySize() const override;

    struct Node
    {
        std::vector<MeshBox> boxes;
        Node* children[8] = {};
        std::vector<Mesh*> items;
    };
    // For the checks: the leaves holding the mesh and their depths, the
    // root and the block list.
    void FindLeaves(const Mesh* mesh, std::vector<std::pair<const Node*, int>>& out) const;
    const Node* GetRoot() const { return m_root; }
    size_t GetBlockCount() const { return m_blocks.size(); }
    size_t GetBlockCapacity() const { return m_blocks.capacity(); }

private:
    Node* TakeNode();
    void InsertAt(Node* node, const MeshBox& nodeBox, int depth, Mesh* mesh, const MeshBox& box);
    bool RemoveAt(Node* node, const MeshBox& nodeBox, Mesh* mesh, const MeshBox& box);
    void QueryBoxAt(const Node* node, const MeshBox& nodeBox, const MeshBox& box, std::vector<Mesh*>& out);
    void QueryFrustumAt(const Node* node, const std::vector<TVector4<float>>& planes, std::vector<Mesh*>& out);

    Node* m_freeNodes = nullptr;
    std::vector<std::unique_ptr<Node[]>> m_blocks;
    Node* m_root = nullptr;
    MeshBox m_rootBox;
    uint64_t m_queryStamp = 0;
};
} // namespace ke::scene
