/*
 * Checks MeshOctree against brute force, against a byte count worked out from its nodes, and
 * against the expected splitting of a leaf. One Check object passes through the three groups,
 * carrying the random generator, the last box drawn and the failure flag. Each property prints an
 * ok or FAILED line, and one failure is enough to make the result 1.
 */
#include "Tools/kescene/OctreeCheck.h"

#include "Core/Math/Matrix.h"
#include "Renderer/FrustumPlanes.h"
#include "Scene/Component.h"
#include "Scene/MeshOctree.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace ke::kescene
{
namespace
{
using scene::Mesh;
using scene::MeshBox;
using scene::MeshOctree;
using Vec3 = TVector3<float>;
using Planes = std::vector<TVector4<float>>;

// Bounds are inclusive, so boxes that only share a face overlap. The touching boxes of RandomBox
// depend on this: the tree has to settle such ties the same way.
bool Overlap(const MeshBox& a, const MeshBox& b)
{
    return a.min.x <= b.max.x && b.min.x <= a.max.x && a.min.y <= b.max.y && b.min.y <= a.max.y &&
           a.min.z <= b.max.z && b.min.z <= a.max.z;
}

// Takes, for each plane, the box corner farthest along the normal; if even that is behind the
// plane, the whole box is. With normal (1, 0, 0) and w = -5, a max.x of 4 gives -1 and fails,
// while 5 gives 0 and passes. A box outside the frustum can still pass when no single plane
// excludes it, and the tree is expected to report it too.
bool Passes(const MeshBox& box, const Planes& planes)
{
    for (const auto& p : planes)
        if (!(p.x * (p.x >= 0 ? box.max.x : box.min.x) + p.y * (p.y >= 0 ? box.max.y : box.min.y) +
                  p.z * (p.z >= 0 ? box.max.z : box.min.z) + p.w >=
              0.0f))
            return false;
    return true;
}

// The cube the tree covers. Meshes that do not reach it are expected in no result.
const MeshBox kRoot{{-MeshOctree::kHalfSize, -MeshOctree::kHalfSize, -MeshOctree::kHalfSize},
                    {MeshOctree::kHalfSize, MeshOctree::kHalfSize, MeshOctree::kHalfSize}};

// The expected lists use the bounds held by the mesh, not the box that was passed to Insert.
MeshBox Stored(const Mesh& mesh)
{
    return {mesh.indexedBoundsMin, mesh.indexedBoundsMax};
}

class Check
{
public:
    explicit Check(uint32_t seed) : m_rng(seed) {}

    // A box of one of the kinds that matter; a touching one starts where the
    // previous box ended.
    MeshBox RandomBox()
    {
        std::uniform_real_distribution<float> pos(-9000.0f, 9000.0f);
        std::uniform_real_distribution<float> size(0.01f, 300.0f);
        // Braces evaluate left to right, so x, y and z are drawn in a fixed order.
        Vec3 min{pos(m_rng), pos(m_rng), pos(m_rng)};
        switch (std::uniform_int_distribution<int>(0, 4)(m_rng))
        {
        case 1: // on a split plane of the first seven levels
            // kHalfSize / 2^n with n from 0 to 6, on either side of the centre: n = 0 is the
            // root's own face, n = 1 lies halfway to it.
            min.x = std::ldexp(MeshOctree::kHalfSize, -std::uniform_int_distribution<int>(0, 6)(m_rng)) *
                    (m_rng() % 2 ? 1.0f : -1.0f);
            break;
        case 2: // wholly outside
            // Above the top face by more than 0.5, so the box cannot touch the root.
            min.y = MeshOctree::kHalfSize + 0.5f + size(m_rng);
            break;
        case 3: // touching the previous box's face
            // Copies the coordinate unchanged, so the two faces meet exactly, with no rounding
            // gap.
            min = {m_last.max.x, m_last.min.y, m_last.min.z};
            break;
        default:
            break;
        }
        // Query boxes are drawn here as well, so a query can touch the mesh or query box drawn
        // just before it.
        m_last = {min, {min.x + size(m_rng), min.y + size(m_rng), min.z + size(m_rng)}};
        return m_last;
    }

    // A perspective view from a random point looking at another.
    Planes RandomFrustum()
    {
        std::uniform_real_distribution<float> pos(-8000.0f, 8000.0f);
        const Vec3 eye{pos(m_rng), pos(m_rng), pos(m_rng)};
        const Vec3 target{pos(m_rng), pos(m_rng), pos(m_rng)};
        const float fov = std::uniform_real_distribution<float>(20.0f, 120.0f)(m_rng);
        const float far = std::uniform_real_distribution<float>(100.0f, 20000.0f)(m_rng);
        renderer::FrustumPlanes frustum;
        frustum.SetFromMatrices(TMatrix4<float>::LookAt(eye, target, {0.0f, 1.0f, 0.0f}),
                                TMatrix4<float>::Perspective(fov, 1.5f, 0.5f, far));
        return {frustum.planes.begin(), frustum.planes.end()};
    }

    // The flag never goes back to false, so a later success cannot hide an earlier failure.
    void Report(bool held, const std::string& what)
    {
        std::printf("%s %s\n", held ? "ok" : "FAILED", what.c_str());
        m_failed = m_failed || !held;
    }
    bool Failed() const { return m_failed; }

    std::mt19937& Rng() { return m_rng; }

private:
    std::mt19937 m_rng;
    MeshBox m_last{{0.0f, 0.0f, 0.0f}, {1.0f, 1.0f, 1.0f}};
    bool m_failed = false;
};

// True when the list holds each expected mesh once and no other.
bool OnceEach(std::vector<Mesh*> found, std::vector<Mesh*> expected)
{
    // Sorting by address removes the visiting order from the comparison. A mesh found twice makes
    // the lists differ in length.
    std::sort(found.begin(), found.end());
    std::sort(expected.begin(), expected.end());
    return found == expected;
}

void CheckQueries(Check& check, uint32_t count, uint32_t queries)
{
    // Declared before the tree and therefore destroyed after it. The unique_ptr keeps each mesh at
    // a fixed address while the vector grows, as the tree is given raw pointers.
    std::vector<std::unique_ptr<Mesh>> meshes;
    MeshOctree octree;
    for (uint32_t i = 0; i < count; ++i)
    {
        meshes.push_back(std::make_unique<Mesh>());
        octree.Insert(meshes.back().get(), check.RandomBox());
    }
    uint32_t boxesHeld = 0;
    uint32_t frustaHeld = 0;
    size_t reported = 0;
    for (uint32_t q = 0; q < queries; ++q)
    {
        MeshBox query = check.RandomBox();
        // Only the maximum grows, so the minimum keeps its special position on a split plane or a
        // touching face.
        query.max = query.max + Vec3{2000.0f, 2000.0f, 2000.0f};
        std::vector<Mesh*> found;
        std::vector<Mesh*> expected;
        octree.QueryBox(query, found);
        // Axis-aligned boxes that overlap pairwise share a common point, so the three tests
        // together ask whether mesh and query meet inside the root cube.
        for (const auto& mesh : meshes)
            if (Overlap(Stored(*mesh), kRoot) && Overlap(query, kRoot) && Overlap(Stored(*mesh), query))
                expected.push_back(mesh.get());
        reported += found.size();
        boxesHeld += OnceEach(found, expected) ? 1 : 0;

        const Planes planes = check.RandomFrustum();
        found.clear();
        expected.clear();
        octree.QueryFrustum(planes, found);
        // A mesh reaching out of the root is tested with its full bounds, not clipped to the cube.
        for (const auto& mesh : meshes)
            if (Overlap(Stored(*mesh), kRoot) && Passes(Stored(*mesh), planes))
                expected.push_back(mesh.get());
        reported += found.size();
        frustaHeld += OnceEach(found, expected) ? 1 : 0;
    }
    check.Report(boxesHeld == queries, "QueryBox equals brute force, each mesh once: " + std::to_string(boxesHeld) +
                                           " of " + std::to_string(queries));
    check.Report(frustaHeld == queries, "QueryFrustum equals brute force, each mesh once: " +
                                            std::to_string(frustaHeld) + " of " + std::to_string(queries));
    // A total of 0 would show that the comparisons only ever matched empty lists.
    std::printf("meshes reported: %zu\n", reported);
}

// The figure against its definition, summed over the nodes reached from the
// root: a node never taken from a block holds no list.
void CheckMemory(Check& check)
{
    std::vector<std::unique_ptr<Mesh>> meshes;
    MeshOctree octree;
    for (int i = 0; i < 3000; ++i)
    {
        meshes.push_back(std::make_unique<Mesh>());
        octree.Insert(meshes.back().get(), check.RandomBox());
    }
    size_t lists = 0;
    size_t nodes = 0;
    std::vector<const MeshOctree::Node*> stack{octree.GetRoot()};
    while (!stack.empty())
    {
        const MeshOctree::Node* node = stack.back();
        stack.pop_back();
        ++nodes;
        // Counts capacity, not size, because that is what a vector has allocated: 32 in both lists
        // adds 32 x 24 + 32 x 8 = 1024 bytes.
        lists += 24 * node->boxes.capacity() + 8 * node->items.capacity();
        // Children are treated as a full set or none, so the first one tells a leaf from an inner
        // node.
        if (node->children[0])
            stack.insert(stack.end(), std::begin(node->children), std::end(node->children));
    }
    const size_t blocks = octree.GetBlockCount();
    // Blocks count whole, including nodes not yet in use. The 114688 in the message is kBlockNodes
    // x 112 written out, for 1024 nodes, and has to follow any change to either.
    const size_t expected = 120 + 8 * octree.GetBlockCapacity() + blocks * MeshOctree::kBlockNodes * 112 + lists;
    check.Report(octree.GetMemorySize() == expected && nodes <= blocks * MeshOctree::kBlockNodes,
                 "GetMemorySize " + std::to_string(octree.GetMemorySize()) + " = 120 + 8 x " +
                     std::to_string(octree.GetBlockCapacity()) + " block slots + " + std::to_string(blocks) +
                     " blocks x 114688 + " + std::to_string(lists) + " list bytes of " + std::to_string(nodes) +
                     " nodes");
}

void CheckSplits(Check& check)
{
    std::vector<std::unique_ptr<Mesh>> meshes;
    MeshOctree octree;
    // Lies wholly on the positive side of the centre planes, so the first split puts it in one
    // child only.
    const MeshBox small{{1.0f, 1.0f, 1.0f}, {2.0f, 2.0f, 2.0f}};
    const auto add = [&](const MeshBox& box) {
        meshes.push_back(std::make_unique<Mesh>());
        octree.Insert(meshes.back().get(), box);
    };
    std::vector<std::pair<const MeshOctree::Node*, int>> leaves;
    for (int i = 0; i < MeshOctree::kMaxItemsPerLeaf; ++i)
        add(small);
    octree.FindLeaves(meshes[0].get(), leaves);
    check.Report(leaves.size() == 1 && leaves[0].second == 0, "32 items stay in the root leaf");
    // One in another octant: after the split the 32 share a child leaf.
    add({{-2.0f, -2.0f, -2.0f}, {-1.0f, -1.0f, -1.0f}});
    leaves.clear();
    octree.FindLeaves(meshes[0].get(), leaves);
    check.Report(leaves.size() == 1 && leaves[0].second == 1, "the 33rd item splits the leaf");
    // Identical boxes cannot be separated, so splitting goes on to kMaxDepth, where the leaf must
    // exceed its usual limit: 32 + 1000 = 1032, without the one mesh in the opposite octant. A
    // single leaf is expected because the box should not cross a split plane on the way down.
    for (int i = 0; i < 1000; ++i)
        add(small);
    leaves.clear();
    octree.FindLeaves(meshes.back().get(), leaves);
    check.Report(leaves.size() == 1 && leaves[0].second == MeshOctree::kMaxDepth &&
                     leaves[0].first->items.size() == 1032,
                 "a leaf at depth 10 holds 1032 items");
}
} // namespace

int OctreeCheck(uint32_t meshes, uint32_t seed, uint32_t queries)
{
    Check check(seed);
    // CheckMemory goes on from the generator state left here, so its boxes depend on the mesh and
    // query counts as well as the seed.
    CheckQueries(check, meshes, queries);
    CheckMemory(check);
    CheckSplits(check);
    return check.Failed() ? 1 : 0;
}
} // namespace ke::kescene
