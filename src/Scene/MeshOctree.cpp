#include "Scene/MeshOctree.h"

#include "Scene/Component.h"

#include <algorithm>

namespace ke::scene
{
namespace
{
bool Overlap(const MeshBox& a, const MeshBox& b)
{
    return a.min.x <= b.max.x && b.min.x <= a.max.x && a.min.y <= b.max.y && b.min.y <= a.max.y &&
           a.min.z <= b.max.z && b.min.z <= a.max.z;
}

MeshBox ChildBox(const MeshBox& box, int i)
{
    const TVector3<float> c{(box.min.x + box.max.x) * 0.5f, (box.min.y + box.max.y) * 0.5f,
                            (box.min.z + box.max.z) * 0.5f};
    return {{i & 1 ? c.x : box.min.x, i & 2 ? c.y : box.min.y, i & 4 ? c.z : box.min.z},
            {i & 1 ? box.max.x : c.x, i & 2 ? box.max.y : c.y, i & 4 ? box.max.z : c.z}};
}

bool Passes(const MeshBox& box, const std::vector<TVector4<float>>& planes)
{
    for (const TVector4<float>& p : planes)
    {
        const float x = p.x >= 0.0f ? box.max.x : box.min.x;
        const float y = p.y >= 0.0f ? box.max.y : box.min.y;
        const float z = p.z >= 0.0f ? box.max.z : box.min.z;
        if (!(p.x * x + p.y * y + p.z * z + p.w >= 0.0f))
            return false;
    }
    return true;
}

MeshBox IndexedBox(const Mesh& mesh)
{
    return {mesh.indexedBoundsMin, mesh.indexedBoundsMax};
}

// Whether splitting the leaf would mostly hand each item to one child. Boxes
// that span several cells would be copied into every child they touch, and
// again at each level below, without ever separating: 33 boxes 2,000 units
// wide filled gigabytes of leaves. So a leaf splits only while its items
// take at most twice their number of child slots; it then stays whole
// until enough smaller items join it.
bool SplitSeparates(const MeshOctree::Node& leaf, const MeshBox& nodeBox)
{
    MeshBox children[8];
    for (int i = 0; i < 8; ++i)
        children[i] = ChildBox(nodeBox, i);
    const size_t limit = 2 * leaf.boxes.size();
    size_t slots = 0;
    for (const MeshBox& box : leaf.boxes)
        for (const MeshBox& child : children)
            if (Overlap(box, child) && ++slots > limit)
                return false;
    return true;
}

void Grow(MeshBox& bound, const MeshBox& box)
{
    bound.min = {std::min(bound.min.x, box.min.x), std::min(bound.min.y, box.min.y), std::min(bound.min.z, box.min.z)};
    bound.max = {std::max(bound.max.x, box.max.x), std::max(bound.max.y, box.max.y), std::max(bound.max.z, box.max.z)};
}
} // namespace

MeshOctree::MeshOctree()
    : m_rootBox{{-kHalfSize, -kHalfSize, -kHalfSize}, {kHalfSize, kHalfSize, kHalfSize}}
{
    m_root = TakeNode();
}

MeshOctree::~MeshOctree() = default;

MeshOctree::Node* MeshOctree::TakeNode()
{
    if (!m_freeNodes)
    {
        m_blocks.push_back(std::make_unique<Node[]>(kBlockNodes));
        Node* block = m_blocks.back().get();
        // The free list runs through the first child slot.
        for (size_t i = 0; i < kBlockNodes; ++i)
            block[i].children[0] = i + 1 < kBlockNodes ? &block[i + 1] : nullptr;
        m_freeNodes = block;
    }
    Node* node = m_freeNodes;
    m_freeNodes = node->children[0];
    node->children[0] = nullptr;
    return node;
}

void MeshOctree::Insert(Mesh* mesh, const MeshBox& box)
{
    mesh->indexedBoundsMin = box.min;
    mesh->indexedBoundsMax = box.max;
    InsertAt(m_root, m_rootBox, 0, mesh, box);
}

void MeshOctree::InsertAt(Node* node, const MeshBox& nodeBox, int depth, Mesh* mesh, const MeshBox& box)
{
    if (!Overlap(box, nodeBox))
        return;
    if (node->children[0])
    {
        Grow(node->boxes.front(), box);
        for (int i = 0; i < 8; ++i)
            InsertAt(node->children[i], ChildBox(nodeBox, i), depth + 1, mesh, box);
        return;
    }
    node->items.push_back(mesh);
    node->boxes.push_back(box);
    if (node->items.size() <= static_cast<size_t>(kMaxItemsPerLeaf) || depth >= kMaxDepth ||
        !SplitSeparates(*node, nodeBox))
        return;
    for (Node*& child : node->children)
        child = TakeNode();
    const std::vector<Mesh*> moved = std::move(node->items);
    node->items.clear();
    // The inner node's box list keeps one box, the bound of what is held
    // below it; the moved items grow it again from the first one's box.
    node->boxes.resize(1);
    node->boxes.front() = IndexedBox(*moved.front());
    for (Mesh* item : moved)
        InsertAt(node, nodeBox, depth, item, IndexedBox(*item));
}

bool MeshOctree::Remove(Mesh* mesh)
{
    return RemoveAt(m_root, m_rootBox, mesh, IndexedBox(*mesh));
}

bool MeshOctree::RemoveAt(Node* node, const MeshBox& nodeBox, Mesh* mesh, const MeshBox& box)
{
    if (!Overlap(box, nodeBox))
        return false;
    if (node->children[0])
    {
        bool found = false;
        for (int i = 0; i < 8; ++i)
            found = RemoveAt(node->children[i], ChildBox(nodeBox, i), mesh, box) || found;
        return found;
    }
    for (size_t i = 0; i < node->items.size(); ++i)
        if (node->items[i] == mesh)
        {
            node->items[i] = node->items.back();
            node->boxes[i] = node->boxes.back();
            node->items.pop_back();
            node->boxes.pop_back();
            return true;
        }
    return false;
}

bool MeshOctree::Update(Mesh* mesh, const MeshBox& box)
{
    const MeshBox old = IndexedBox(*mesh);
    if (!(old.max.x > old.min.x && old.max.y > old.min.y && old.max.z > old.min.z))
        return false;
    Remove(mesh);
    Insert(mesh, box);
    return true;
}

void MeshOctree::QueryBox(const MeshBox& box, std::vector<Mesh*>& out)
{
    ++m_queryStamp;
    QueryBoxAt(m_root, m_rootBox, box, out);
}

void MeshOctree::QueryBoxAt(const Node* node, const MeshBox& nodeBox, const MeshBox& box, std::vector<Mesh*>& out)
{
    if (!Overlap(box, nodeBox))
        return;
    if (node->children[0])
    {
        for (int i = 0; i < 8; ++i)
            QueryBoxAt(node->children[i], ChildBox(nodeBox, i), box, out);
        return;
    }
    for (size_t i = 0; i < node->items.size(); ++i)
        if (Mesh* mesh = node->items[i]; mesh->queryStamp != m_queryStamp && Overlap(node->boxes[i], box))
        {
            mesh->queryStamp = m_queryStamp;
            out.push_back(mesh);
        }
}

void MeshOctree::QueryFrustum(const std::vector<TVector4<float>>& planes, std::vector<Mesh*>& out)
{
    ++m_queryStamp;
    QueryFrustumAt(m_root, planes, out);
}

void MeshOctree::QueryFrustumAt(const Node* node, const std::vector<TVector4<float>>& planes,
                                std::vector<Mesh*>& out)
{
    // A held box reaches past its leaves, so a node's own box may fail a
    // plane that a box held below it passes: the bound of the held boxes
    // decides, and a box that passes makes its bound pass too.
    if (node->children[0])
    {
        if (Passes(node->boxes.front(), planes))
            for (const Node* child : node->children)
                QueryFrustumAt(child, planes, out);
        return;
    }
    for (size_t i = 0; i < node->items.size(); ++i)
        if (Mesh* mesh = node->items[i]; mesh->queryStamp != m_queryStamp && Passes(node->boxes[i], planes))
        {
            mesh->queryStamp = m_queryStamp;
            out.push_back(mesh);
        }
}

size_t MeshOctree::GetMemorySize() const
{
    size_t bytes = 120 + 8 * m_blocks.capacity() + m_blocks.size() * kBlockNodes * 112;
    for (const auto& block : m_blocks)
        for (size_t i = 0; i < kBlockNodes; ++i)
            bytes += 24 * block[i].boxes.capacity() + 8 * block[i].items.capacity();
    return bytes;
}

void MeshOctree::FindLeaves(const Mesh* mesh, std::vector<std::pair<const Node*, int>>& out) const
{
    std::vector<std::pair<const Node*, int>> stack{{m_root, 0}};
    while (!stack.empty())
    {
        const auto [node, depth] = stack.back();
        stack.pop_back();
        if (node->children[0])
        {
            for (const Node* child : node->children)
                stack.push_back({child, depth + 1});
            continue;
        }
        for (const Mesh* item : node->items)
            if (item == mesh)
                out.push_back({node, depth});
    }
}
} // namespace ke::scene
