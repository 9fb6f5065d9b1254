#include "Scene/MeshOctree.h"

#include "Scene/Component.h"
#include "Scene/SceneFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <set>
#include <vector>

namespace
{
using ke::scene::Mesh;
using ke::scene::MeshBox;
using ke::scene::MeshOctree;
using Vec3 = TVector3<float>;

bool Overlap(const MeshBox& a, const MeshBox& b)
{
    return a.min.x <= b.max.x && b.min.x <= a.max.x && a.min.y <= b.max.y && b.min.y <= a.max.y &&
           a.min.z <= b.max.z && b.min.z <= a.max.z;
}

bool Passes(const MeshBox& box, const std::vector<TVector4<float>>& planes)
{
    for (const auto& p : planes)
        if (!(p.x * (p.x >= 0 ? box.max.x : box.min.x) + p.y * (p.y >= 0 ? box.max.y : box.min.y) +
                  p.z * (p.z >= 0 ? box.max.z : box.min.z) + p.w >=
              0.0f))
            return false;
    return true;
}

const MeshBox kRoot{{-8192.0f, -8192.0f, -8192.0f}, {8192.0f, 8192.0f, 8192.0f}};

bool Inside(const MeshBox& box)
{
    return Overlap(box, kRoot);
}

// Random boxes of every kind that matters: small ones, ones lying on the
// split planes of the first levels (multiples of 8192 / 2^k), touching
// ones and ones wholly outside the root cube.
MeshBox RandomBox(std::mt19937& rng)
{
    std::uniform_real_distribution<float> pos(-9000.0f, 9000.0f);
    std::uniform_real_distribution<float> size(0.01f, 300.0f);
    std::uniform_int_distribution<int> kind(0, 3);
    Vec3 min{pos(rng), pos(rng), pos(rng)};
    switch (kind(rng))
    {
    case 1: // on a split plane
        min.x = std::ldexp(8192.0f, -std::uniform_int_distribution<int>(0, 6)(rng)) * (rng() % 2 ? 1.0f : -1.0f);
        break;
    case 2: // wholly outside
        min.y = 8192.5f + size(rng);
        break;
    default:
        break;
    }
    return {min, {min.x + size(rng), min.y + size(rng), min.z + size(rng)}};
}

class MeshOctreeTest : public ::testing::Test
{
protected:
    std::vector<std::unique_ptr<Mesh>> meshes;
    MeshOctree octree;

    Mesh* Add(const MeshBox& box)
    {
        meshes.push_back(std::make_unique<Mesh>());
        octree.Insert(meshes.back().get(), box);
        return meshes.back().get();
    }
    std::set<Mesh*> BruteBox(const MeshBox& query) const
    {
        std::set<Mesh*> found;
        for (const auto& mesh : meshes)
        {
            const MeshBox box{mesh->indexedBoundsMin, mesh->indexedBoundsMax};
            // A query reaches only the leaves inside the root cube.
            if (Inside(box) && Inside(query) && Overlap(box, query))
                found.insert(mesh.get());
        }
        return found;
    }
};

// Results as sets, after checking that no mesh came twice.
std::set<Mesh*> Unique(const std::vector<Mesh*>& list)
{
    std::set<Mesh*> set(list.begin(), list.end());
    EXPECT_EQ(set.size(), list.size()) << "a mesh was reported twice";
    return set;
}

TEST_F(MeshOctreeTest, QueriesEqualBruteForce)
{
    std::mt19937 rng(7);
    for (int i = 0; i < 4000; ++i)
        Add(RandomBox(rng));
    // Moves and removals on the way, as the scene makes them.
    for (int i = 0; i < 400; ++i)
        EXPECT_TRUE(octree.Update(meshes[i].get(), RandomBox(rng)));
    for (int i = 400; i < 600; ++i)
    {
        const MeshBox box{meshes[i]->indexedBoundsMin, meshes[i]->indexedBoundsMax};
        EXPECT_EQ(octree.Remove(meshes[i].get()), Inside(box));
        meshes[i]->indexedBoundsMin = meshes[i]->indexedBoundsMax = Vec3{9e9f, 9e9f, 9e9f};
    }
    for (int q = 0; q < 60; ++q)
    {
        MeshBox query = RandomBox(rng);
        query.max = query.max + Vec3{2000.0f, 2000.0f, 2000.0f};
        std::vector<Mesh*> out;
        octree.QueryBox(query, out);
        EXPECT_EQ(Unique(out), BruteBox(query)) << q;

        // A frustum-like set of planes: a random convex slab box in
        // rotated directions.
        std::vector<TVector4<float>> planes;
        std::normal_distribution<float> n(0.0f, 1.0f);
        for (int p = 0; p < 6; ++p)
        {
            Vec3 normal{n(rng), n(rng), n(rng)};
            const float len = std::sqrt(normal.x * normal.x + normal.y * normal.y + normal.z * normal.z);
            planes.push_back({normal.x / len, normal.y / len, normal.z / len,
                              std::uniform_real_distribution<float>(0.0f, 6000.0f)(rng)});
        }
        out.clear();
        octree.QueryFrustum(planes, out);
        std::set<Mesh*> expected;
        for (const auto& mesh : meshes)
        {
            const MeshBox box{mesh->indexedBoundsMin, mesh->indexedBoundsMax};
            if (Inside(box) && Passes(box, planes))
                expected.insert(mesh.get());
        }
        EXPECT_EQ(Unique(out), expected) << q;
    }
}

TEST_F(MeshOctreeTest, TheThirtyThirdItemSplitsALeafAndDepthTenHoldsAny)
{
    const MeshBox small{{1.0f, 1.0f, 1.0f}, {2.0f, 2.0f, 2.0f}};
    std::vector<std::pair<const MeshOctree::Node*, int>> leaves;
    for (int i = 0; i < 32; ++i)
        Add(small);
    octree.FindLeaves(meshes[0].get(), leaves);
    ASSERT_EQ(leaves.size(), 1u);
    EXPECT_EQ(leaves[0].second, 0);
    Add(small);
    leaves.clear();
    octree.FindLeaves(meshes[0].get(), leaves);
    // 33 equal boxes split down to the deepest level, where they all stay.
    ASSERT_EQ(leaves.size(), 1u);
    EXPECT_EQ(leaves[0].second, 10);
    for (int i = 0; i < 100; ++i)
        Add(small);
    leaves.clear();
    octree.FindLeaves(meshes.back().get(), leaves);
    ASSERT_EQ(leaves.size(), 1u);
    EXPECT_EQ(leaves[0].second, 10);
    EXPECT_EQ(leaves[0].first->items.size(), 133u);

    // A box across the origin lies in all eight children of the root.
    Mesh* straddling = Add({{-1.0f, -1.0f, -1.0f}, {0.5f, 0.5f, 0.5f}});
    leaves.clear();
    octree.FindLeaves(straddling, leaves);
    EXPECT_GE(leaves.size(), 8u);
    std::vector<Mesh*> out;
    octree.QueryBox({{-3.0f, -3.0f, -3.0f}, {3.0f, 3.0f, 3.0f}}, out);
    EXPECT_EQ(Unique(out).size(), meshes.size());
    out.clear();
    octree.QueryBox({{-3.0f, -3.0f, -3.0f}, {3.0f, 3.0f, 3.0f}}, out);
    EXPECT_EQ(out.size(), meshes.size()); // a second query reports them again
}

// Splitting a leaf whose boxes each span many cells would only copy them
// into every child, level after level (33 boxes 2,000 units wide took
// gigabytes): such a leaf stays whole and is still queried exactly.
TEST_F(MeshOctreeTest, ALeafOfWideBoxesDoesNotSplit)
{
    for (int i = 0; i < 40; ++i)
        Add({{-250.0f + i, -250.0f, -250.0f}, {250.0f, 250.0f, 250.0f + i}});
    EXPECT_EQ(octree.GetBlockCount(), 1u);
    std::vector<std::pair<const MeshOctree::Node*, int>> leaves;
    octree.FindLeaves(meshes[0].get(), leaves);
    EXPECT_LE(leaves.size(), 8u);
    std::vector<Mesh*> out;
    octree.QueryBox({{240.0f, 240.0f, 240.0f}, {300.0f, 300.0f, 300.0f}}, out);
    EXPECT_EQ(Unique(out).size(), 40u);
    // Small boxes beside them still split their leaves.
    for (int i = 0; i < 300; ++i)
        Add({{4000.0f + i, 4000.0f, 4000.0f}, {4000.5f + i, 4000.5f, 4000.5f}});
    leaves.clear();
    octree.FindLeaves(meshes.back().get(), leaves);
    ASSERT_EQ(leaves.size(), 1u);
    EXPECT_GT(leaves[0].second, 1);
}

TEST_F(MeshOctreeTest, EdgeCases)
{
    Mesh* outside = Add({{9000.0f, 0.0f, 0.0f}, {9100.0f, 1.0f, 1.0f}});
    Mesh* touching = Add({{10.0f, 10.0f, 10.0f}, {20.0f, 20.0f, 20.0f}});
    std::vector<Mesh*> out;
    octree.QueryBox({{-9999.0f, -9999.0f, -9999.0f}, {9999.0f, 9999.0f, 9999.0f}}, out);
    EXPECT_EQ(out, std::vector<Mesh*>{touching});
    out.clear();
    octree.QueryBox({{20.0f, 0.0f, 0.0f}, {30.0f, 30.0f, 30.0f}}, out);
    EXPECT_EQ(out, std::vector<Mesh*>{touching});
    EXPECT_FALSE(octree.Remove(outside));

    Mesh never;
    EXPECT_FALSE(octree.Update(&never, {{0.0f, 0.0f, 0.0f}, {1.0f, 1.0f, 1.0f}}));
    EXPECT_FALSE(octree.Remove(&never));
    out.clear();
    octree.QueryBox(kRoot, out);
    EXPECT_EQ(out.size(), 1u);

    // A NaN box is held nowhere and leaves the octree consistent.
    const float nan = std::nanf("");
    Mesh* broken = Add({{nan, 0.0f, 0.0f}, {1.0f, 1.0f, 1.0f}});
    std::vector<std::pair<const MeshOctree::Node*, int>> leaves;
    octree.FindLeaves(broken, leaves);
    EXPECT_TRUE(leaves.empty());
    EXPECT_FALSE(octree.Update(broken, {{0.0f, 0.0f, 0.0f}, {1.0f, 1.0f, 1.0f}}));
    EXPECT_TRUE(octree.Update(touching, {{nan, nan, nan}, {nan, nan, nan}}));
    out.clear();
    octree.QueryBox(kRoot, out);
    EXPECT_TRUE(out.empty());
}

// The frustum walk may not drop a box because each leaf holding it fails
// some plane: this one passes x >= 50 with its right half and x <= -50 with
// its left half, while the root's children on either side of x = 0 each
// fail one of the two.
TEST_F(MeshOctreeTest, ABoxWhoseLeavesEachFailAPlaneIsReported)
{
    for (int i = 0; i < 32; ++i)
        Add({{1000.0f, 1000.0f, 1000.0f}, {1001.0f, 1001.0f, 1001.0f}});
    Mesh* wide = Add({{-100.0f, 10.0f, 10.0f}, {100.0f, 20.0f, 20.0f}});
    std::vector<std::pair<const MeshOctree::Node*, int>> leaves;
    octree.FindLeaves(wide, leaves);
    ASSERT_GE(leaves.size(), 2u);
    const std::vector<TVector4<float>> planes{{1.0f, 0.0f, 0.0f, -50.0f}, {-1.0f, 0.0f, 0.0f, -50.0f}};
    std::vector<Mesh*> out;
    octree.QueryFrustum(planes, out);
    EXPECT_EQ(out, std::vector<Mesh*>{wide});
    // Its bound stays in the inner nodes after it moved away.
    EXPECT_TRUE(octree.Update(wide, {{-100.0f, 5000.0f, 10.0f}, {100.0f, 5010.0f, 20.0f}}));
    out.clear();
    octree.QueryFrustum(planes, out);
    EXPECT_EQ(out, std::vector<Mesh*>{wide});
}

// The figure: 120, 8 per block slot, 114688 per block and the list slots of
// every node, summed here over the nodes reached from the root (the others
// were never taken and hold no list).
TEST_F(MeshOctreeTest, MemoryFollowsTheBlocksAndLists)
{
    const auto lists = [&] {
        size_t bytes = 0;
        std::vector<const MeshOctree::Node*> stack{octree.GetRoot()};
        while (!stack.empty())
        {
            const MeshOctree::Node* node = stack.back();
            stack.pop_back();
            bytes += 24 * node->boxes.capacity() + 8 * node->items.capacity();
            if (node->children[0])
                stack.insert(stack.end(), std::begin(node->children), std::end(node->children));
        }
        return bytes;
    };
    EXPECT_EQ(octree.GetMemorySize(), 120u + 8u * 1u + 114688u);
    for (int i = 0; i < 33; ++i)
        Add({{1.0f, 1.0f, 1.0f}, {2.0f, 2.0f, 2.0f}});
    // 1 + 8 x 10 nodes: still one block; the deepest leaf holds 33 items and
    // the emptied leaves keep their slots.
    EXPECT_EQ(octree.GetBlockCount(), 1u);
    EXPECT_EQ(octree.GetMemorySize(), 120u + 8u * octree.GetBlockCapacity() + 114688u + lists());
    EXPECT_GT(lists(), 33u * 32u);
    // Forty clusters of 33 equal boxes, each split down to depth 10, take
    // more nodes than a block holds.
    for (int c = 0; c < 40; ++c)
    {
        const Vec3 at{(c % 4) * 2000.0f - 4000.0f, (c / 4 % 4) * 2000.0f - 4000.0f, (c / 16) * 2000.0f};
        for (int i = 0; i < 33; ++i)
            Add({at, at + Vec3{1.0f, 1.0f, 1.0f}});
    }
    ASSERT_GT(octree.GetBlockCount(), 1u);
    EXPECT_EQ(octree.GetMemorySize(), 120u + 8u * octree.GetBlockCapacity() +
                                          114688u * octree.GetBlockCount() + lists());
}

// In a scene: a destroyed mesh leaves the octree, however it was destroyed.
class SceneMeshIndexTest : public ke::test::SceneFixture
{
};

TEST_F(SceneMeshIndexTest, DestroyedMeshesLeaveTheIndex)
{
    auto a = Make("A");
    auto b = Make("B");
    auto meshA = scene->AddMeshComponent(a.get());
    auto meshB = scene->AddMeshComponent(b.get());
    ASSERT_TRUE(scene->AttachMesh(meshA));
    ASSERT_TRUE(scene->AttachMesh(meshB));
    std::vector<Mesh*> out;
    scene->GetMeshIndex()->QueryBox(kRoot, out);
    EXPECT_EQ(Unique(out), (std::set<Mesh*>{meshA.get(), meshB.get()}));

    // Removed without a detach first (as when the object goes).
    a->RemoveComponent(meshA.get());
    scene->DestroyObject(b.get());
    out.clear();
    scene->GetMeshIndex()->QueryBox(kRoot, out);
    EXPECT_TRUE(out.empty());

    // NaNs in a vertex or the position never reach the index: the world
    // bounds skip them, so the mesh stays held once and moves on.
    auto c = Make("C");
    auto meshC = scene->AddMeshComponent(c.get());
    ASSERT_TRUE(scene->AttachMesh(meshC));
    meshC->Edited();
    meshC->dataBuilder.AddVertex({std::nanf(""), 1.0f, 1.0f});
    c->GetTransform()->SetLocalPosition({std::nanf(""), 0.0f, 0.0f});
    scene->FlushInvalidatedMeshes();
    EXPECT_FALSE(std::isnan(meshC->worldBoundsMin.x) || std::isnan(meshC->worldBoundsMax.x));
    out.clear();
    scene->GetMeshIndex()->QueryBox(kRoot, out);
    EXPECT_EQ(out, std::vector<Mesh*>{meshC.get()});
    c->GetTransform()->SetLocalPosition({5.0f, 0.0f, 0.0f});
    scene->FlushInvalidatedMeshes();
    out.clear();
    scene->GetMeshIndex()->QueryBox(kRoot, out);
    EXPECT_EQ(out, std::vector<Mesh*>{meshC.get()});
    out.clear();
    scene->GetMeshIndex()->QueryBox({{4.0f, -1.0f, -1.0f}, {6.0f, 2.0f, 2.0f}}, out);
    EXPECT_EQ(out, std::vector<Mesh*>{meshC.get()});
    scene->ForceDestroyAllObjects();
    out.clear();
    scene->GetMeshIndex()->QueryBox(kRoot, out);
    EXPECT_TRUE(out.empty());
}
} // namespace
