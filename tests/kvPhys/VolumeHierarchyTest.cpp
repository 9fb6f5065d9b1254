/*
 * Builds small trees of spheres, capsules, faces and plain nodes, then checks how they are
 * created, copied, transformed, boxed, tested against a sphere and freed. Elements are linked by
 * nextSibling and firstChild, and the roots themselves form a sibling chain, so freeing the first
 * root frees everything. Each element holds its own copy of the record it was created from. Pool
 * use counts, compared before and after, show that neither normal use nor a failed allocation
 * leaves an element or record behind.
 */
#include "kvPhys/VolumeHierarchy.h"

#include "kvPhys/PhysPool.h"

#include <gtest/gtest.h>

#include <cmath>
#include <utility>

using kvphys::PoolUsed;

namespace
{
// A snapshot of pool use. The member initialisers read the pools at construction, so a named
// object keeps the earlier counts while a fresh PoolCounts{} reads the current ones, and the
// defaulted comparison checks all four.
struct PoolCounts
{
    uint32_t elements = PoolUsed<QvvHierarchyElm>();
    uint32_t capsules = PoolUsed<Capsule<float>>();
    uint32_t spheres = PoolUsed<Sphere<float>>();
    uint32_t faces = PoolUsed<QvvFacef32>();

    bool operator==(const PoolCounts&) const = default;
};

// A chain of capsules, appended at the end as the vehicle set-up builds it.
QvvHierarchyElm* CapsuleChain(int count)
{
    QvvHierarchyElm* root = nullptr;
    // Points at the link to fill next, so appending needs no walk along the chain and no special
    // case for the first element.
    QvvHierarchyElm** tail = &root;
    for (int i = 0; i < count; ++i)
    {
        // The start point carries the index, which lets a test check the order of a copied chain.
        const Capsule<float> capsule{{float(i), 0, 0}, {0, 1, 0}, 2.0f, 0.5f};
        *tail = QvvHierarchyElm::Create(HELM_CAPSF32, nullptr, nullptr, &capsule);
        if (!*tail)
        {
            // The failed Create stored null in the last link, so the partial chain is properly
            // ended and can be freed from the root.
            QvvHierarchyElm::FreeTree(root);
            return nullptr;
        }
        tail = &(*tail)->nextSibling;
    }
    return root;
}

// Sphere root over a capsule and a face, and a second root sphere.
QvvHierarchyElm* SmallTree()
{
    const Sphere<float> bound{0, 0, 0, 10};
    const Sphere<float> second{20, 0, 0, 1};
    const Capsule<float> capsule{{0, 0, 0}, {1, 0, 0}, 4.0f, 1.0f};
    QvvFacef32 face{};
    face.normal = {0, 0, 1};
    face.vertex[0] = {0, 0, 0};
    face.vertex[1] = {1, 0, 0};
    face.vertex[2] = {0, 1, 0};
    face.edgeDir[0] = {1, 0, 0};
    // The second argument of Create is the next sibling and the third the first child. The face is
    // therefore the sibling of the capsule, and both lie under the first sphere. The records are
    // locals, which is fine because Create copies them.
    QvvHierarchyElm* leaves = QvvHierarchyElm::Create(
        HELM_CAPSF32, QvvHierarchyElm::Create(HELM_FACEF32, nullptr, nullptr, &face), nullptr, &capsule);
    return QvvHierarchyElm::Create(HELM_SPHF32, QvvHierarchyElm::Create(HELM_SPHF32, nullptr, nullptr, &second),
                                   leaves, &bound);
}
} // namespace

TEST(QvvHierarchyElm, CreateCopiesTheRecordAndGivesANodeNone)
{
    // The extra bits 5 to 15 must not end up in the stored kind.
    QvvHierarchyElm* node = QvvHierarchyElm::Create(HELM_NODE | 0xffe0, nullptr, nullptr, nullptr);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->kind, HELM_NODE);
    EXPECT_EQ(node->data, nullptr);
    const Capsule<float> capsule{{1, 2, 3}, {0, 0, 1}, 7.0f, 0.5f};
    QvvHierarchyElm* elem = QvvHierarchyElm::Create(HELM_CAPSF32, node, nullptr, &capsule);
    ASSERT_NE(elem, nullptr);
    EXPECT_EQ(elem->nextSibling, node);
    EXPECT_EQ(static_cast<Capsule<float>*>(elem->data)->length, 7.0f);
    AABB3f box;
    QvvHierarchyElm::GetTreeBox(&box, elem, false);
    // The capsule runs from z = 3 over a length of 7 with radius 0.5, so the box starts at x = 1 -
    // 0.5 and ends at z = 3 + 7 + 0.5.
    EXPECT_EQ(box.minX, 0.5f); // the node adds nothing
    EXPECT_EQ(box.maxZ, 10.5f);
    QvvHierarchyElm::FreeTree(elem);
}

TEST(QvvHierarchyElm, CreationNamesTheElementAndRecordPools)
{
    const QvvFacef32 face{};
    QvvHierarchyElm* tree = nullptr;
    for (int kind : {HELM_NODE, HELM_SPHF32, HELM_SPHI32, HELM_CAPSF32, HELM_FACEF32})
    {
        // Each new element takes the previous one as its sibling, so a single FreeTree at the end
        // releases all five. Spheres and capsules may be created without a record.
        tree = QvvHierarchyElm::Create(kind, tree, nullptr, kind == HELM_FACEF32 ? &face : nullptr);
        ASSERT_NE(tree, nullptr);
    }
    const std::pair<TContTypeRecord*, const char*> pools[] = {
        {TContPool<QvvHierarchyElm>::Record(), "QvvHierarchyElm"},
        {TContPool<Sphere<float>>::Record(), "QvvSphf32"},
        {TContPool<Sphere<int32_t>>::Record(), "QvvSphi32"},
        {TContPool<Capsule<float>>::Record(), "QvvCapsf32"},
        {TContPool<QvvFacef32>::Record(), "QvvFacef32"},
    };
    for (const auto& [record, name] : pools)
    {
        ASSERT_NE(record, nullptr) << name;
        EXPECT_STREQ(record->GetDisplayName(), name);
    }
    QvvHierarchyElm::FreeTree(tree);
}

TEST(QvvHierarchyElm, LongChainsAndDeepTreesCopyAndFreeWithoutADeepStack)
{
    const PoolCounts before;
    // Recursion along siblings would need one stack frame for each of the 100000 elements.
    QvvHierarchyElm* chain = CapsuleChain(100000);
    ASSERT_NE(chain, nullptr);
    QvvHierarchyElm* copy = QvvHierarchyElm::CopyTree(chain);
    ASSERT_NE(copy, nullptr);
    int count = 0;
    for (const QvvHierarchyElm* e = copy; e; e = e->nextSibling, ++count)
        ASSERT_EQ(static_cast<Capsule<float>*>(e->data)->p0.x, float(count));
    EXPECT_EQ(count, 100000);
    QvvHierarchyElm::FreeTree(copy);
    QvvHierarchyElm::FreeTree(chain);

    QvvHierarchyElm* deep = nullptr;
    const Sphere<float> sphere{0, 0, 0, 1};
    for (int i = 0; i < 100000; ++i)
        deep = QvvHierarchyElm::Create(HELM_SPHF32, nullptr, deep, &sphere);
    QvvHierarchyElm* deepCopy = QvvHierarchyElm::CopyTree(deep);
    ASSERT_NE(deepCopy, nullptr);
    QvvHierarchyElm::FreeTree(deepCopy);
    QvvHierarchyElm::FreeTree(deep);
    EXPECT_EQ(PoolCounts{}, before);
}

TEST(QvvHierarchyElm, APoolRunningDryLeavesNothingAllocated)
{
    QvvHierarchyElm* tree = SmallTree();
    // Taken after the source tree is built, so its own elements and records belong to the
    // baseline.
    const PoolCounts before;
    // Four elements with four records: every take up to the last can fail.
    for (int budget = 0; budget < 8; ++budget)
    {
        // The budget is the number of pool takes that succeed before they begin to fail. Copying
        // needs eight, so budgets 0 to 7 each stop it at a different point, and whatever was taken
        // by then must be returned.
        kvphys::SetPoolTakeBudget(budget);
        EXPECT_EQ(QvvHierarchyElm::CopyTree(tree), nullptr) << budget;
        EXPECT_EQ(PoolCounts{}, before) << budget;
    }
    // Create takes an element and a record. With a budget of one the second take fails, and the
    // first must be given back.
    kvphys::SetPoolTakeBudget(1);
    const Sphere<float> sphere{0, 0, 0, 1};
    EXPECT_EQ(QvvHierarchyElm::Create(HELM_SPHF32, nullptr, nullptr, &sphere), nullptr);
    EXPECT_EQ(PoolCounts{}, before);
    kvphys::SetPoolTakeBudget(8);
    QvvHierarchyElm* copy = QvvHierarchyElm::CopyTree(tree);
    // The limit is lifted before the assertions, because a failed ASSERT leaves the function and
    // would pass the limit on to later tests.
    kvphys::SetPoolTakeBudget(-1);
    ASSERT_NE(copy, nullptr);
    ASSERT_NE(copy->firstChild, nullptr);
    EXPECT_EQ(copy->firstChild->nextSibling->Kind(), HELM_FACEF32);
    EXPECT_EQ(copy->nextSibling->firstChild, nullptr);
    QvvHierarchyElm::FreeTree(copy);
    QvvHierarchyElm::FreeTree(tree);
}

TEST(QvvHierarchyElm, TransformTreeMapsRecordsAndGrowsTheBoundByLeavesOnly)
{
    QvvHierarchyElm* src = SmallTree();
    // TransformTree reads the records of one tree and writes them to another of the same shape,
    // which a copy provides.
    QvvHierarchyElm* dst = QvvHierarchyElm::CopyTree(src);
    TMatrix4<float> m;
    m(0, 0) = 2.0f; // x doubled: every radius doubles
    m(3, 0) = 100.0f;
    // The radius starts at 0 and is set by the farthest leaf. The second root moves from x = 20 to
    // 2 x 20 + 100 = 140, which is 40 from this centre, and its radius of 2 brings the bound to
    // 42.
    Sphere<float> bound{100, 0, 0, 0};
    QvvHierarchyElm::TransformTree(src, dst, m, &bound);
    const auto& root = *static_cast<Sphere<float>*>(dst->data);
    EXPECT_EQ(root.x, 100.0f);
    EXPECT_EQ(root.r, 20.0f);
    const auto& capsule = *static_cast<Capsule<float>*>(dst->firstChild->data);
    // The stretch goes into the length, 4 to 8, while the direction stays a unit vector.
    EXPECT_EQ(capsule.length, 8.0f);
    EXPECT_EQ(capsule.radius, 2.0f);
    EXPECT_EQ(capsule.dir, (KvVec3f{1, 0, 0}));
    const auto& face = *static_cast<QvvFacef32*>(dst->firstChild->nextSibling->data);
    EXPECT_EQ(face.vertex[1], (KvVec3f{102, 0, 0}));
    EXPECT_EQ(face.edgeDir[0], (KvVec3f{2, 0, 0})); // rotated, not normalised again
    EXPECT_EQ(face.normal, (KvVec3f{0, 0, 1}));
    // The root sphere (radius 20) is interior; the far end of the capsule
    // (100 + 8, radius 2) and the second root (140, radius 2) are leaves.
    EXPECT_EQ(bound.r, 42.0f);

    QvvHierarchyElm::FreeTree(dst);
    QvvHierarchyElm::FreeTree(src);
}

TEST(QvvHierarchyElm, TransformTreeTruncatesIntegersAndRepairsCollapsedCapsules)
{
    const Sphere<int32_t> sphere{1, -1, 1, 3};
    const Capsule<float> capsule{{0, 0, 0}, {0, 0, 1}, 5.0f, 1.0f};
    QvvHierarchyElm* src = QvvHierarchyElm::Create(
        HELM_SPHI32, QvvHierarchyElm::Create(HELM_CAPSF32, nullptr, nullptr, &capsule), nullptr, &sphere);
    QvvHierarchyElm* dst = QvvHierarchyElm::CopyTree(src);
    TMatrix4<float> m;
    m(0, 0) = 2.9f;
    m(1, 1) = 2.9f;
    m(2, 2) = 0.0f; // z collapses
    m(2, 1) = 0.0f;
    m(3, 2) = 0.5f;
    // No bound is wanted here, and null is accepted for it.
    QvvHierarchyElm::TransformTree(src, dst, m, nullptr);
    const auto& s = *static_cast<Sphere<int32_t>*>(dst->data);
    EXPECT_EQ(s.x, 2);
    // Truncation is toward zero: -2.9 becomes -2, where rounding down would give -3. In z only the
    // shift of 0.5 is left, which becomes 0.
    EXPECT_EQ(s.y, -2);
    EXPECT_EQ(s.z, 0);
    EXPECT_EQ(s.r, 8); // 2.9 x 3
    const auto& c = *static_cast<Capsule<float>*>(dst->nextSibling->data);
    // The capsule pointed along z, which the matrix maps to nothing. It gets the x axis as a
    // substitute direction and a tiny positive length, so neither is zero.
    EXPECT_EQ(c.dir, (KvVec3f{1, 0, 0}));
    EXPECT_EQ(c.length, 1e-6f);
    QvvHierarchyElm::FreeTree(dst);
    QvvHierarchyElm::FreeTree(src);
}

TEST(QvvHierarchyElm, BoxesOfChainsElementsAndLeaves)
{
    AABB3f box;
    QvvHierarchyElm::GetTreeBox(&box, nullptr, false);
    // An empty tree gives an inverted box, with its minimum above its maximum. Any point merged
    // into it by minimum and maximum replaces these values.
    EXPECT_EQ(box.minX, 1e36f);
    EXPECT_EQ(box.maxX, -1e36f);

    QvvHierarchyElm* tree = SmallTree();
    QvvHierarchyElm::GetTreeBox(&box, tree, false);
    EXPECT_EQ(box.minX, -10.0f);
    EXPECT_EQ(box.maxX, 21.0f);
    // The box is computed afresh, not merged with the last result. Without the interior sphere of
    // radius 10, the capsule sets the lower x at 0 - 1, and the second root still sets the upper
    // one at 20 + 1.
    QvvHierarchyElm::GetTreeBox(&box, tree, true);
    EXPECT_EQ(box.minX, -1.0f); // the capsule's start sphere
    EXPECT_EQ(box.minY, -1.0f);
    EXPECT_EQ(box.maxY, 1.0f);
    EXPECT_EQ(box.maxX, 21.0f);
    QvvHierarchyElm::GetElementBox(&box, tree->firstChild->nextSibling);
    EXPECT_EQ(box.minZ, 0.0f); // a face has no thickness
    EXPECT_EQ(box.maxZ, 0.0f);
    EXPECT_EQ(box.maxY, 1.0f);
    QvvHierarchyElm::FreeTree(tree);
}

TEST(QvVolumeCDTest, SphereAgainstOneElement)
{
    const Sphere<float> fs{0, 0, 0, 2};
    const Sphere<int32_t> is{5, 0, 0, 3};
    const Capsulef capsule{{3, -10, 0}, {0, 1, 0}, 20, 0.9f};
    QvvFacef32 face{};
    // The triangle lies in the plane z = -1, and the origin projects onto its slanted edge. The
    // edge directions are unit vectors in vertex order, each from one vertex to the next.
    face.vertex[0] = {-10, -10, -1};
    face.vertex[1] = {-10, 10, -1};
    face.vertex[2] = {10, -10, -1};
    face.edgeDir[0] = {0, 1, 0};
    face.edgeDir[1] = {std::sqrt(0.5f), -std::sqrt(0.5f), 0};
    face.edgeDir[2] = {-1, 0, 0};
    face.normal = {0, 0, 1};
    QvvHierarchyElm* fElem = QvvHierarchyElm::Create(HELM_SPHF32, nullptr, nullptr, &fs);
    QvvHierarchyElm* iElem = QvvHierarchyElm::Create(HELM_SPHI32, nullptr, nullptr, &is);
    QvvHierarchyElm* cElem = QvvHierarchyElm::Create(HELM_CAPSF32, nullptr, nullptr, &capsule);
    QvvHierarchyElm* faceElem = QvvHierarchyElm::Create(HELM_FACEF32, nullptr, nullptr, &face);
    QvvHierarchyElm* node = QvvHierarchyElm::Create(HELM_NODE, nullptr, nullptr, nullptr);
    // Spheres must overlap: radii 2 and 1 at distance 3 miss, and a swell of 0.5 makes them hit.
    // For capsules contact is enough: with the capsule's radius and swell cut to 0, a sphere of
    // radius 2 hits at distance 2 and misses at 2.1. The face drops the fraction of the swell too:
    // 0.5 + 0.9 would exceed the distance of 1, yet only a swell of 1 hits. A plain node has no
    // volume and is never hit.
    struct Case
    {
        const QvvHierarchyElm* elem;
        Sphere<float> prim;
        float swell;
        bool expected;
    } const cases[] = {
        {fElem, {2.9f, 0, 0, 1}, 0, true},   {fElem, {3, 0, 0, 1}, 0, false}, // touching is not overlapping
        {fElem, {3, 0, 0, 1}, 0.5f, true},    {iElem, {0, 0, 0, 1.9f}, 0, false},
        {iElem, {0, 0, 0, 2.1f}, 0, true},
        // A capsule radius of 0.9 and a swell of 0.9 both truncate to 0.
        {cElem, {1, 0, 0, 2}, 0.9f, true},   {cElem, {0.9f, 0, 0, 2}, 0.9f, false},
        {cElem, {3, 12, 0, 2}, 0, true},     {cElem, {3, 12.1f, 0, 2}, 0, false},
        {faceElem, {0, 0, 0, 0.5f}, 0.9f, false}, {faceElem, {0, 0, 0, 0.5f}, 1, true},
        {node, {0, 0, 0, 100}, 100, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(QvVolumeCDTest(c.prim, *c.elem, c.swell), c.expected)
            << c.elem->Kind() << " " << c.prim.x << " " << c.prim.y << " " << c.prim.r << " " << c.swell;
    for (QvvHierarchyElm* e : {fElem, iElem, cElem, faceElem, node})
        QvvHierarchyElm::FreeTree(e);
}

TEST(QvVolumeCDTestFirst, DepthFirstWithOrWithoutInteriorFinds)
{
    // Root sphere (0, 0, 0, 10) over leaves at x = -5 and x = 5; a second
    // root leaf at x = 30.
    const Sphere<float> root{0, 0, 0, 10}, left{-5, 0, 0, 1}, right{5, 0, 0, 1}, far{30, 0, 0, 1};
    QvvHierarchyElm* leaves = QvvHierarchyElm::Create(
        HELM_SPHF32, QvvHierarchyElm::Create(HELM_SPHF32, nullptr, nullptr, &right), nullptr, &left);
    QvvHierarchyElm* tree = QvvHierarchyElm::Create(
        HELM_SPHF32, QvvHierarchyElm::Create(HELM_SPHF32, nullptr, nullptr, &far), leaves, &root);
    const QvvHierarchyElm* rightElem = leaves->nextSibling;
    // With true only leaves can be returned, so the search passes the root sphere although it
    // overlaps the query. With false the parent is tested before its children and is returned
    // first.
    EXPECT_EQ(QvVolumeCDTestFirst({5, 0, 0, 0.5f}, tree, true, 0), rightElem);
    EXPECT_EQ(QvVolumeCDTestFirst({5, 0, 0, 0.5f}, tree, false, 0), tree);
    // Inside the root but between the leaves: only an interior find.
    EXPECT_EQ(QvVolumeCDTestFirst({0, 0, 0, 1}, tree, true, 0), nullptr);
    EXPECT_EQ(QvVolumeCDTestFirst({0, 0, 0, 1}, tree, false, 0), tree);
    // The first root and both its leaves miss, so the search goes on to the next root in the
    // sibling chain.
    EXPECT_EQ(QvVolumeCDTestFirst({30, 0, 0, 0.5f}, tree, false, 0), tree->nextSibling);
    EXPECT_EQ(QvVolumeCDTestFirst({60, 0, 0, 0.5f}, tree, false, 0), nullptr);
    // A failed interior test does not prune: the root's record is moved away.
    static_cast<Sphere<float>*>(tree->data)->x = 1000;
    // The query misses the root at x = 1000, but its children are still visited and the left leaf
    // is found. Callers therefore get correct results even if a parent does not enclose its
    // children.
    EXPECT_EQ(QvVolumeCDTestFirst({-5, 0, 0, 0.5f}, tree, false, 0), leaves);
    QvvHierarchyElm::FreeTree(tree);
}
