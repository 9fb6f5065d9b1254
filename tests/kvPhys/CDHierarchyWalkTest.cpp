/*
 * Checks how primitives and hierarchies are walked against each other, down to the leaf contacts.
 * Random two-level trees are compared with a plain count over all leaf pairs, while small
 * hand-built trees pin down single rules: hidden subtrees, contacts exactly at reach, the nearest
 * segment hit and the deepest capsule contact. A query returns its number of contacts and leaves
 * the details in the record, which is reset with Init where an earlier contact would disturb the
 * next check.
 */
#include "kvPhys/CDHierarchyWalk.h"

#include "../kv_t/OutputCapture.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace
{
// A two-level hierarchy: clusters whose interior sphere holds its leaf
// spheres with room to spare, so no bounding test hides a leaf contact.
struct Tree
{
    QvvHierarchyElm* root = nullptr;
    std::vector<Sphere<float>> leaves;

    Tree() = default;
    // A copy would share the root, and both destructors would free it.
    Tree(const Tree&) = delete;
    Tree& operator=(const Tree&) = delete;
    ~Tree() { QvvHierarchyElm::FreeTree(root); }

    // Adds the members twice: as a sibling chain under the bound for the walk, and to the flat
    // list for the brute-force count. Both have to hold the same spheres for the counts to agree.
    void AddCluster(const Sphere<float>& bound, const std::vector<Sphere<float>>& members)
    {
        QvvHierarchyElm* chain = nullptr;
        // Each new element takes the chain so far as its next sibling, so going backwards leaves
        // the chain in member order.
        for (auto it = members.rbegin(); it != members.rend(); ++it)
            chain = QvvHierarchyElm::Create(HELM_SPHF32, chain, nullptr, &*it);
        // The new cluster goes in front of the earlier ones, so root is the head of a sibling
        // list, not a single top element.
        root = QvvHierarchyElm::Create(HELM_SPHF32, root, chain, &bound);
        leaves.insert(leaves.end(), members.begin(), members.end());
    }
};

void RandomTree(Tree& tree, std::mt19937& rng, int clusters, float spread)
{
    std::uniform_real_distribution<float> pos(-spread, spread), off(-20.0f, 20.0f), radius(1.0f, 8.0f);
    for (int c = 0; c < clusters; ++c)
    {
        const KvVec3f centre{pos(rng), pos(rng), pos(rng)};
        std::vector<Sphere<float>> members;
        // A braced list is evaluated from left to right, which fixes the order of the draws from
        // the generator.
        for (int i = 0; i < 4; ++i)
            members.push_back({centre.x + off(rng), centre.y + off(rng), centre.z + off(rng), radius(rng)});
        // 20 * sqrt(3) + 8 < 44.
        tree.AddCluster({centre.x, centre.y, centre.z, 45.0f}, members);
    }
}

// Compares squares, which spares the root, and counts spheres exactly at reach as touching.
bool Touch(const Sphere<float>& a, const Sphere<float>& b, float swell)
{
    const float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
    const float r = a.r + b.r + swell;
    return dx * dx + dy * dy + dz * dz <= r * r;
}
} // namespace

TEST(QvVolumeCDIsect, WalksFindEveryLeafContactOnce)
{
    // The fixed seed repeats the same sequence of trees on each run, so a failing round can be
    // reproduced.
    std::mt19937 rng(108);
    for (int round = 0; round < 20; ++round)
    {
        Tree a, b;
        RandomTree(a, rng, 6, 80.0f);
        RandomTree(b, rng, 6, 80.0f);
        // Rounds cycle through swells of 0, 1 and 2, and the brute-force count has to use the
        // value given to Init.
        const float swell = float(round % 3);

        // A sphere primitive against each leaf.
        const Sphere<float> probe{0, 0, 0, 40};
        int expected = 0;
        for (const auto& leaf : a.leaves)
            expected += Touch(probe, leaf, swell);
        QvCDRec rec;
        rec.Init(swell, 0.0f);
        EXPECT_EQ(QvVolumeCDIsect(probe, a.root, rec, 0), expected);

        // Hierarchy against hierarchy: every touching leaf pair once.
        expected = 0;
        // Six clusters of four give 24 leaves a side, so 576 pairs are checked by hand for each
        // round.
        for (const auto& la : a.leaves)
            for (const auto& lb : b.leaves)
                expected += Touch(la, lb, swell);
        rec.Init(swell, 0.0f);
        EXPECT_EQ(QvVolumeCDIsect(a.root, b.root, rec, 0), expected) << round;
        rec.Init(swell, 0.0f);
        // Swapping the two trees must not change the number of contacts.
        EXPECT_EQ(QvVolumeCDIsect(b.root, a.root, rec, 0), expected) << round;
    }
}

TEST(QvVolumeCDIsect, ANodeHidesItsSubtreeButNotItsSiblings)
{
    const Sphere<float> leaf{0, 0, 0, 5}, sibling{0, 0, 20, 5};
    QvvHierarchyElm* hidden = QvvHierarchyElm::Create(HELM_SPHF32, nullptr, nullptr, &leaf);
    // The node carries no volume of its own. Its child is the leaf at the origin, and its next
    // sibling lies 20 further along z.
    QvvHierarchyElm* chain = QvvHierarchyElm::Create(
        HELM_NODE, QvvHierarchyElm::Create(HELM_SPHF32, nullptr, nullptr, &sibling), hidden, nullptr);
    QvCDRec rec;
    // The probe is concentric with the hidden leaf and would touch it if the walk went below the
    // node.
    EXPECT_EQ(QvVolumeCDIsect(Sphere<float>{0, 0, 0, 1}, chain, rec, 0), 0);
    EXPECT_EQ(QvVolumeCDIsect(Sphere<float>{0, 0, 20, 1}, chain, rec, 0), 1);
    rec.Init(0.0f, 0.0f);
    EXPECT_EQ(QvVolumeCDIsect(KvVec3f{0, 0, 20}, chain, rec, 0), 1);
    QvvHierarchyElm::FreeTree(chain);
}

TEST(QvVolumeCDIsect, OnlyIntegerSpheresMayTouch)
{
    // Interior spheres exactly at reach of the primitive; the leaf below is
    // inside the primitive.
    const Sphere<int32_t> iBound{10, 0, 0, 5}, iLeaf{4, 0, 0, 1};
    const Sphere<float> fBound{10, 0, 0, 5}, fLeaf{4, 0, 0, 1};
    QvvHierarchyElm* ints = QvvHierarchyElm::Create(
        HELM_SPHI32, nullptr, QvvHierarchyElm::Create(HELM_SPHI32, nullptr, nullptr, &iLeaf), &iBound);
    QvvHierarchyElm* floats = QvvHierarchyElm::Create(
        HELM_SPHF32, nullptr, QvvHierarchyElm::Create(HELM_SPHF32, nullptr, nullptr, &fLeaf), &fBound);
    QvCDRec rec;
    // The bounds are 10 apart with radii 5 + 5. The integer pair counts that as touching and goes
    // on to the leaf, which is 4 away with a reach of 6; if either side is a float sphere, the
    // walk ends at the bound.
    EXPECT_EQ(QvVolumeCDIsect(Sphere<int32_t>{0, 0, 0, 5}, ints, rec, 0), 1);
    rec.Init(0.0f, 0.0f);
    EXPECT_EQ(QvVolumeCDIsect(Sphere<int32_t>{0, 0, 0, 5}, floats, rec, 0), 0);
    rec.Init(0.0f, 0.0f);
    EXPECT_EQ(QvVolumeCDIsect(Sphere<float>{0, 0, 0, 5}, ints, rec, 0), 0);
    QvvHierarchyElm::FreeTree(ints);
    QvvHierarchyElm::FreeTree(floats);
}

TEST(QvVolumeCDIsect, SegmentKeepsTheNearestLeafHit)
{
    const Sphere<float> bound{50, 0, 0, 60}, nearLeaf{30, 0, 0, 5}, farLeaf{70, 0, 0, 5};
    const Capsulef capsule{{50, -10, 0}, {0, 1, 0}, 20, 2};
    // The chain runs far leaf, capsule, near leaf, so the nearest surface comes last and has to
    // replace what was found before it.
    QvvHierarchyElm* leaves = QvvHierarchyElm::Create(
        HELM_SPHF32,
        QvvHierarchyElm::Create(HELM_CAPSF32, QvvHierarchyElm::Create(HELM_SPHF32, nullptr, nullptr, &nearLeaf),
                                nullptr, &capsule),
        nullptr, &farLeaf);
    QvvHierarchyElm* tree = QvvHierarchyElm::Create(HELM_SPHF32, nullptr, leaves, &bound);
    QvCDRec rec;
    // The entries along x are 70 - 5 = 65, 50 - 2 = 48 and 30 - 5 = 25. How many of them count
    // depends on the order of the walk, so only a minimum is asked for; the record must end with
    // 25 and the sphere's tag.
    EXPECT_GE(QvVolumeCDIsect(KvCDSegment{{0, 0, 0}, {1, 0, 0}, 200}, tree, rec, 0), 1);
    EXPECT_FLOAT_EQ(rec.hitT, 25.0f);
    EXPECT_EQ(rec.hitKind, 1);
    // An integer-sphere leaf is tagged as any sphere inside a hierarchy: only
    // a pair's own integer sphere is tagged 2.
    const Sphere<int32_t> intLeaf{30, 0, 0, 5};
    QvvHierarchyElm* ints = QvvHierarchyElm::Create(
        HELM_SPHF32, nullptr, QvvHierarchyElm::Create(HELM_SPHI32, nullptr, nullptr, &intLeaf), &bound);
    rec.Init(0.0f, 0.0f);
    EXPECT_EQ(QvVolumeCDIsect(KvCDSegment{{0, 0, 0}, {1, 0, 0}, 200}, ints, rec, 0), 1);
    EXPECT_FLOAT_EQ(rec.hitT, 25.0f);
    EXPECT_EQ(rec.hitKind, 1);
    QvvHierarchyElm::FreeTree(ints);
    // A segment that misses the bound sphere reaches none of the leaves.
    rec.Init(0.0f, 0.0f);
    // The line passes 100 from the bound's centre, well outside its radius of 60.
    EXPECT_EQ(QvVolumeCDIsect(KvCDSegment{{0, 100, 0}, {1, 0, 0}, 200}, tree, rec, 0), 0);
    QvvHierarchyElm::FreeTree(tree);
}

TEST(QvVolumeCDIsect, CapsuleWalkRegistersTheDeepestLeaf)
{
    const Sphere<float> bound{0, 0, 0, 50}, sphereLeaf{0, 8, 0, 4};
    const Capsulef capsuleLeaf{{-10, -6, 0}, {1, 0, 0}, 20, 3};
    QvvHierarchyElm* tree = QvvHierarchyElm::Create(
        HELM_SPHF32, nullptr,
        QvvHierarchyElm::Create(HELM_SPHF32, QvvHierarchyElm::Create(HELM_CAPSF32, nullptr, nullptr, &capsuleLeaf),
                                nullptr, &sphereLeaf),
        &bound);
    // Along x at y = 0, radius 5: 1 deep into the sphere leaf, 2 into the capsule.
    QvCDRec rec;
    // Both leaves count, with depths 5 + 4 - 8 = 1 and 5 + 3 - 6 = 2, but the record keeps the
    // deeper one. The capsule comes second in the chain, so it has to displace the sphere.
    EXPECT_EQ(QvVolumeCDIsect(Capsulef{{-20, 0, 0}, {1, 0, 0}, 40, 5}, tree, rec, 0), 2);
    EXPECT_NEAR(rec.depth, 2.0f, 1e-3f);
    EXPECT_NEAR(rec.normal.y, -1.0f, 1e-4f); // from the collider to the capsule below it
    QvvHierarchyElm::FreeTree(tree);
}

TEST(QvVolumeCDIsect, BoxAgainstACapsuleLeafReportsAndCountsNothing)
{
    kvtest::KvOutCapture capture;
    // The axis runs through the box, so the zero result does not come from the two being apart.
    const Capsulef capsule{{0, 0, 0}, {1, 0, 0}, 10, 2};
    QvvHierarchyElm* tree = QvvHierarchyElm::Create(HELM_CAPSF32, nullptr, nullptr, &capsule);
    QvCDRec rec;
    EXPECT_EQ(QvVolumeCDIsect(QvCDOBBm4{{5, 0, 0}, {1, 1, 1}, nullptr}, tree, rec, 0), 0);
    EXPECT_NE(capture.Text().find("_QvVolumeCDCapsBoxIsect not implemented yet!\n"), std::string::npos);
    QvvHierarchyElm::FreeTree(tree);
}
