/*
 * Checks the walk of a volume hierarchy over a voxel floor against a brute-force search of the
 * same voxels. The fixture writes the floor into an in-memory layer and keeps a plain list of its
 * voxel centres as the reference. Queries go through Run, which joins segment, layer and brick
 * cache in a new accessor, so bricks cached by one query can serve the next. Contacts come back in
 * the record, while debug shapes and cache counters tell which cells and bricks a query reached.
 */
#include "kvPhys/CDHierarchyVoxel.h"

#include "../kv_t/OutputCapture.h"
#include "Database/BtHandle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace
{
using namespace ke::database;

// The voxel floor of 2 x 2 x 1 cells of 256 DC (voxels of 16 DC, every
// voxel below z = 128 set), read through the brick cache.
class CDHierarchyVoxel : public ::testing::Test
{
protected:
    void SetUp() override
    {
        manager = LayerManager::CreateInMemory(13);
        layer = manager->GetLayer(int32_t(manager->CreateLayer()));
        layer->SetLodGenMethod(10, true); // one bit per voxel
        // The levels have to be in place before the loops below write into them: level 0 takes the
        // voxels, level 1 one brick per 256 DC cell.
        layer->AddLod(3, 4);
        layer->AddNextLod();
        // At one bit per voxel, 64 bytes are 512 voxels, a cube of 8 x 8 x 8 or 128 DC. Four by
        // four such bricks cover 512 x 512 DC and end at z = 128.
        for (int bx = 0; bx < 4; ++bx)
            for (int by = 0; by < 4; ++by)
            {
                // The handle stays in a local so that it outlives the fill through its pointer.
                // The one-byte writes further down need no local, as the temporary lives until the
                // end of the statement.
                BtHandle h = layer->GetBtForWrite(0, {bx, by, 0});
                uint8_t* bt = h.GetBtForWrite();
                std::fill(bt, bt + 64, uint8_t(0xff));
            }
        for (int cx = 0; cx < 2; ++cx)
            for (int cy = 0; cy < 2; ++cy)
                layer->GetBtForWrite(1, {cx, cy, 0}).GetBtForWrite()[0] = 1;
        segment.shape = 4u << 12 | 1u << 17 | 1u << 19;
        segment.cellMask = 0x33;
        cache.Reset(131072);
        // The reference list has to match the bricks: 32 x 32 x 8 centres, from 8 to 504 along x
        // and y and up to 120 along z.
        for (int z = 0; z < 8; ++z)
            for (int y = 0; y < 32; ++y)
                for (int x = 0; x < 32; ++x)
                    voxels.push_back({float(x * 16 + 8), float(y * 16 + 8), float(z * 16 + 8)});
    }

    // Brute force: the centre is projected onto the axis and clamped to its ends, and the overlap
    // is the sum of both radii less the distance. With the axis at z = 130 and radius 30, the
    // centre at z = 120 below it gives 13 + 30 - 10 = 33. The start value 0 stands for no contact.
    float DeepestCapsule(const Capsulef& c) const
    {
        float best = 0.0f;
        for (const KvVec3f& v : voxels)
        {
            const float t = std::clamp(KvDot(v - c.p0, c.dir), 0.0f, c.length);
            const KvVec3f d = c.p0 + c.dir * t - v;
            best = std::max(best, kHalfDiagonal + c.radius - (std::sqrt(KvDot(d, d)) + 1e-8f));
        }
        return best;
    }

    int Run(const QvvHierarchyElm* tree, QvCDRec& rec)
    {
        _KvVSegmAccessor accessor(segment, *layer, &cache);
        return QvVolumeCDIsect(tree, accessor, rec, 0);
    }

    static constexpr float kHalfDiagonal = 13.0f; // trunc(sqrt(3) x 16 / 2)
    std::unique_ptr<LayerManager> manager;
    ILayer* layer = nullptr;
    _KvVSegm segment{};
    KvCDTerrainBtCache cache;
    std::vector<KvVec3f> voxels;
};

// A bounding sphere over two capsules side by side at height z.
QvvHierarchyElm* TwoCapsules(float z)
{
    // Both axes run from x = 150 to 350. An axis end is about 112 from the bound's centre, and 112
    // + 30 stays well within 200, so the bound hides neither capsule.
    const Capsulef a{{150, 200, z}, {1, 0, 0}, 200, 30}, b{{150, 300, z}, {1, 0, 0}, 200, 30};
    const Sphere<float> bound{250, 250, z, 200};
    // The second argument is the next sibling and the third the first child, so a comes first
    // under the bound and b follows it. The caller releases the tree with FreeTree.
    return QvvHierarchyElm::Create(
        HELM_SPHF32, nullptr,
        QvvHierarchyElm::Create(HELM_CAPSF32, QvvHierarchyElm::Create(HELM_CAPSF32, nullptr, nullptr, &b), nullptr,
                                &a),
        &bound);
}

TEST_F(CDHierarchyVoxel, CapsulesLoweredIntoTheFloorFindTheDeepestVoxel)
{
    float last = 0.0f;
    for (float z = 190.0f; z >= 130.0f; z -= 10.0f)
    {
        QvvHierarchyElm* tree = TwoCapsules(z);
        QvCDRec rec;
        // With no limit set, the result is 0 even at heights where voxels are touched, so contacts
        // have to be read from the record.
        EXPECT_EQ(Run(tree, rec), 0);
        const float expected = std::max(DeepestCapsule(*static_cast<Capsulef*>(tree->firstChild->data)),
                                        DeepestCapsule(*static_cast<Capsulef*>(tree->firstChild->nextSibling->data)));
        EXPECT_NEAR(rec.depth, expected, 1e-3f) << z;
        // Lowering the capsules can only deepen the contact. The topmost centres are at z = 120,
        // so the depth is 0 down to z = 170 and 43 - 40 = 3 at z = 160.
        EXPECT_GE(rec.depth, last) << z;
        last = rec.depth;
        if (rec.depth > 0.0f)
        {
            EXPECT_LT(rec.normal.z, 0.0f) << z;
        }
        QvvHierarchyElm::FreeTree(tree);
    }
    EXPECT_GT(last, 20.0f);
    // The second query of the step found its bricks in the cache.
    EXPECT_GT(cache.hits, 0u);
    EXPECT_GT(cache.stores, 0u);
}

TEST_F(CDHierarchyVoxel, DebugShapesShowTheSegmentTheCellsReachedAndSomeVoxels)
{
    // A sphere over the middle of cell (0, 0), reaching no other cell.
    const Sphere<float> leaf{128, 128, 130, 40};
    QvvHierarchyElm* tree = QvvHierarchyElm::Create(HELM_SPHF32, nullptr, nullptr, &leaf);
    // A query without shapes gives the baseline for the same query with drawing turned on.
    QvCDRec plain;
    Run(tree, plain);
    QvCDRec rec;
    QvCDDebugShapes shapes;
    rec.debugShapes = &shapes;
    Run(tree, rec);
    EXPECT_EQ(rec.depth, plain.depth) << "drawing changes no contact";
    EXPECT_EQ(rec.count, plain.count);

    const std::vector<QvCDDebugShape>& s = shapes.shapes;
    // Stops the test before s[0] and s[1] are indexed in a list that is too short.
    ASSERT_GE(s.size(), 3u);
    // The first six floats of a box shape are its lower and upper corner. For the segment they
    // span 2 x 2 x 1 cells of 256 DC.
    const auto corners = [](const QvCDDebugShape& shape) { return std::vector<float>(shape.shape, shape.shape + 6); };
    EXPECT_EQ(s[0].kind, 3);
    EXPECT_EQ(s[0].style, 1);
    EXPECT_EQ(corners(s[0]), std::vector<float>({0, 0, 0, 512, 512, 256}));
    EXPECT_EQ(std::vector<float>(s[0].colour, s[0].colour + 4), std::vector<float>({0, 0, 1, 1}));
    EXPECT_EQ(s[1].kind, 3);
    EXPECT_EQ(corners(s[1]), std::vector<float>({0, 0, 0, 256, 256, 256}));
    EXPECT_EQ(std::vector<float>(s[1].colour, s[1].colour + 4), std::vector<float>({1, 0, 0, 1}));
    // Then whole drawn bytes of full voxels: eight spheres each, every one
    // a voxel the sphere's walk handled.
    const size_t spheres = s.size() - 2;
    EXPECT_EQ(spheres % 8, 0u);
    for (size_t i = 2; i < s.size(); ++i)
    {
        EXPECT_EQ(s[i].kind, 1);
        EXPECT_EQ(s[i].style, 3);
        EXPECT_EQ(s[i].shape[3], kHalfDiagonal);
        // Voxel centres sit at 16n + 8 on each axis, so 136, for instance, leaves 8.
        for (int a = 0; a < 3; ++a)
            EXPECT_EQ(int(s[i].shape[a]) % 16, 8) << i;
        const float dx = s[i].shape[0] - 128, dy = s[i].shape[1] - 128, dz = s[i].shape[2] - 130;
        // A drawn byte brings all its eight voxels, and some may lie beyond the sphere's own reach
        // of 40 + 13 = 53. The bound of 92 leaves room for them.
        EXPECT_LT(std::sqrt(dx * dx + dy * dy + dz * dz), 40 + 4 * kHalfDiagonal) << i;
    }
    // Every 13th byte: enough queries draw some voxels whatever the count
    // left by earlier ones.
    size_t drawn = spheres;
    for (int i = 0; i < 13 && drawn == 0; ++i)
    {
        QvCDRec again;
        QvCDDebugShapes more;
        again.debugShapes = &more;
        Run(tree, again);
        drawn = more.shapes.size() - 2;
    }
    EXPECT_GT(drawn, 0u);
    QvvHierarchyElm::FreeTree(tree);
}

TEST_F(CDHierarchyVoxel, LimitsNodesFacesAndTinyElements)
{
    QvvHierarchyElm* tree = TwoCapsules(140.0f);
    QvCDRec rec;
    rec.limit = 1;
    // The walk stops after the voxel step that reached the limit.
    const int result = Run(tree, rec);
    EXPECT_GE(result, 1);
    // A single voxel step can add up to eight contacts, so the result may pass the limit of 1.
    EXPECT_LE(result, 8);
    EXPECT_EQ(result, rec.count);
    QvvHierarchyElm::FreeTree(tree);

    // A HELM_NODE root hides its children.
    const Sphere<float> leaf{250, 250, 100, 50};
    // The leaf lies deep in the floor, so finding no contact can come only from the node above it.
    QvvHierarchyElm* hidden = QvvHierarchyElm::Create(
        HELM_NODE, nullptr, QvvHierarchyElm::Create(HELM_SPHF32, nullptr, nullptr, &leaf), nullptr);
    rec.Init(0.0f, 0.0f);
    EXPECT_EQ(Run(hidden, rec), 0);
    EXPECT_EQ(rec.count, 0);
    QvvHierarchyElm::FreeTree(hidden);

    // A radius that truncates to 0 touches nothing; a face reports once.
    const Sphere<float> tiny{248, 248, 120, 0.5f};
    QvvFacef32 face{};
    QvvHierarchyElm* odd = QvvHierarchyElm::Create(
        HELM_SPHF32, QvvHierarchyElm::Create(HELM_FACEF32, nullptr, nullptr, &face), nullptr, &tiny);
    kvtest::KvOutCapture capture;
    rec.Init(0.0f, 0.0f);
    Run(odd, rec);
    Run(odd, rec);
    EXPECT_EQ(rec.count, 0);
    const std::string text = capture.Text();
    const std::string line = "_QvVolumeCDHieVSegmElmHelper::TestHiePrimVPrim not finished "
                             "(facef32<->aabbi/sphi test not integrated here)!\n";
    EXPECT_LE(text.size(), line.size()); // at most once per run: an earlier test may have printed it
    EXPECT_TRUE(text.empty() || text == line);
    QvvHierarchyElm::FreeTree(odd);
}

TEST_F(CDHierarchyVoxel, CapsulesThatAreNoNumberReadNoBrick)
{
    const float nan = std::nanf("");
    const Capsulef cases[] = {
        {{nan, 200, 140}, {1, 0, 0}, 200, 30},
        {{150, 200, 140}, {0, nan, 0}, 200, 30},
        {{150, 200, 140}, {1, 0, 0}, nan, 30},
    };
    // Comparisons with NaN are false, so a range test written as a rejection would let these
    // capsules through. Origin, direction and length each get a case of their own.
    for (const Capsulef& c : cases)
    {
        QvvHierarchyElm* tree = QvvHierarchyElm::Create(HELM_CAPSF32, nullptr, nullptr, &c);
        QvCDRec rec;
        // Starting from an empty cache makes the counters below belong to this case alone.
        cache.Reset(131072);
        EXPECT_EQ(Run(tree, rec), 0);
        EXPECT_EQ(cache.hits + cache.misses, 0u) << c.p0.x << " " << c.dir.y << " " << c.length;
        EXPECT_EQ(rec.count, 0);
        QvvHierarchyElm::FreeTree(tree);
    }
}

TEST_F(CDHierarchyVoxel, FarIntegerSpheresReachNoCell)
{
    // Within reach along x only; the squared distance outgrows 64 bits.
    const Sphere<int32_t> far[] = {{INT32_MIN, INT32_MAX, INT32_MAX, INT32_MAX},
                                   {INT32_MAX, INT32_MIN, INT32_MIN, INT32_MAX}};
    // Each axis adds about 2^62 to the squared distance. The sum of 3 x 2^62 passes the signed
    // limit of 2^63, and wrapped it would be negative and look like a hit.
    for (const Sphere<int32_t>& s : far)
    {
        QvvHierarchyElm* tree = QvvHierarchyElm::Create(HELM_SPHI32, nullptr, nullptr, &s);
        QvCDRec rec;
        QvCDDebugShapes shapes;
        rec.debugShapes = &shapes;
        EXPECT_EQ(Run(tree, rec), 0);
        EXPECT_EQ(shapes.shapes.size(), 1u) << "the segment's box and no cell";
        QvvHierarchyElm::FreeTree(tree);
    }
}
} // namespace
