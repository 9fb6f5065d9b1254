#include "kvPhys/CDVoxelSegment.h"

#include "Database/BtHandle.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace
{
using namespace ke::database;

// A segment of 2 x 2 x 1 cells of level 4 (cells of 256 DC, voxels of
// 16 DC) over a voxel floor: every voxel below z = 128 DC is set.
class CDVoxelSegment : public ::testing::Test
{
protected:
    void SetUp() override
    {
        manager = LayerManager::CreateInMemory(13);
        layer = manager->GetLayer(int32_t(manager->CreateLayer()));
        layer->SetLodGenMethod(10, true); // one bit per voxel
        layer->AddLod(3, 4);
        layer->AddNextLod();
        for (int bx = 0; bx < 4; ++bx)
            for (int by = 0; by < 4; ++by)
            {
                BtHandle h = layer->GetBtForWrite(0, {bx, by, 0});
                uint8_t* bt = h.GetBtForWrite();
                std::fill(bt, bt + 64, uint8_t(0xff));
            }
        for (int cx = 0; cx < 2; ++cx)
            for (int cy = 0; cy < 2; ++cy)
                layer->GetBtForWrite(1, {cx, cy, 0}).GetBtForWrite()[0] = 1;
        segment.shape = 4u << 12 | 1u << 17 | 1u << 19; // LOD 0, level 4, 2 x 2 x 1
        segment.cellMask = 0x33;                        // cells (0..1, 0..1, 0)
        for (int z = 0; z < 8; ++z)
            for (int y = 0; y < 32; ++y)
                for (int x = 0; x < 32; ++x)
                    voxels.push_back({float(x * 16 + 8), float(y * 16 + 8), float(z * 16 + 8)});
    }

    // The deepest contact of the loop over every voxel sphere.
    float DeepestSphere(const Sphere<float>& s, float b) const
    {
        float best = 0.0f;
        for (const KvVec3f& v : voxels)
        {
            const KvVec3f d = KvVec3f{s.x, s.y, s.z} - v;
            best = std::max(best, b + s.r - (std::sqrt(KvDot(d, d)) + 0.0001f));
        }
        return best;
    }
    float DeepestCapsule(const Capsulef& c, float b) const
    {
        float best = 0.0f;
        for (const KvVec3f& v : voxels)
        {
            const float t = std::clamp(KvDot(v - c.p0, c.dir), 0.0f, c.length);
            const KvVec3f d = c.p0 + c.dir * t - v;
            best = std::max(best, b + c.radius - (std::sqrt(KvDot(d, d)) + 1e-8f));
        }
        return best;
    }

    std::unique_ptr<LayerManager> manager;
    ILayer* layer = nullptr;
    _KvVSegm segment{};
    std::vector<KvVec3f> voxels;
};

constexpr float kVoxelBound = float((256 - 32) >> 4);

TEST_F(CDVoxelSegment, SpheresAndCapsulesLoweredIntoTheFloorFindTheDeepestVoxel)
{
    float lastSphere = 0.0f, lastCapsule = 0.0f;
    // Down to the top voxel layer's centres (z = 120).
    for (float z = 200.0f; z >= 120.0f; z -= 10.0f)
    {
        const Sphere<float> sphere{250.0f, 262.0f, z, 60.0f};
        QvCDRec rec;
        {
            _KvVSegmAccessor accessor(segment, *layer, nullptr);
            QvVolumeCDIsect(sphere, accessor, rec, 0);
        }
        const float expected = DeepestSphere(sphere, kVoxelBound);
        EXPECT_NEAR(rec.depth, expected, 1e-3f) << z;
        EXPECT_GE(rec.depth, lastSphere) << z;
        lastSphere = rec.depth;
        if (rec.depth > 0.0f && z > 120.0f)
        {
            EXPECT_LT(rec.normal.z, 0.0f) << z; // from the sphere (side 0) into the floor
        }

        const Capsulef capsule{{100.0f, 300.0f, z}, {1, 0, 0}, 300.0f, 40.0f};
        rec.Init(0.0f, 0.0f);
        {
            _KvVSegmAccessor accessor(segment, *layer, nullptr);
            QvVolumeCDIsect(capsule, accessor, rec, 0);
        }
        EXPECT_NEAR(rec.depth, DeepestCapsule(capsule, kVoxelBound), 1e-3f) << z;
        EXPECT_GE(rec.depth, lastCapsule) << z;
        lastCapsule = rec.depth;
    }
    EXPECT_GT(lastSphere, 60.0f);
    EXPECT_GT(lastCapsule, 30.0f);
}

TEST_F(CDVoxelSegment, EmptyMasksAndEmptyCoarseCells)
{
    segment.cellMask = 0;
    QvCDRec rec;
    {
        _KvVSegmAccessor accessor(segment, *layer, nullptr);
        QvVolumeCDIsect(Sphere<float>{256, 256, 100, 60}, accessor, rec, 0);
        EXPECT_EQ(accessor.seeks, 0);
    }
    EXPECT_EQ(rec.count, 0);

    // A cell the coarse LOD shows empty leaves the mask for good.
    segment.shape = 4u << 12 | 3u << 17 | 1u << 19; // 4 x 2 x 1: cells x = 2, 3 have no coarse BT
    segment.cellMask = 0xff;
    {
        _KvVSegmAccessor accessor(segment, *layer, nullptr);
        QvVolumeCDIsect(Sphere<float>{700, 256, 100, 400}, accessor, rec, 0);
    }
    EXPECT_EQ(segment.cellMask, 0x33u);
    EXPECT_GT(rec.count, 0);
}

TEST_F(CDVoxelSegment, SegmentsAndPointsHitTheFloor)
{
    QvCDRec rec;
    {
        _KvVSegmAccessor accessor(segment, *layer, nullptr);
        QvVolumeCDIsect(KvCDSegment{{200, 200, 400}, {0, 0, -1}, 1000}, accessor, rec, 0);
    }
    // The top voxel layer's spheres (centres at z = 120, radius 14) are met first.
    EXPECT_LT(rec.hitT, 400.0f - 120.0f);
    EXPECT_GT(rec.hitT, 400.0f - 120.0f - 16.0f);
    EXPECT_EQ(rec.hitKind, 1); // a voxel is no pair's own integer sphere
    rec.Init(0.0f, 0.0f);
    {
        _KvVSegmAccessor accessor(segment, *layer, nullptr);
        QvVolumeCDIsect(KvCDSegment{{200, 200, 400}, {0, 0, -1}, 100}, accessor, rec, 0);
    }
    EXPECT_EQ(rec.count, 0); // ends above the floor
    rec.Init(0.0f, 0.0f);
    {
        _KvVSegmAccessor accessor(segment, *layer, nullptr);
        QvVolumeCDIsect(KvVec3f{200, 200, 60}, accessor, rec, 0);
    }
    EXPECT_GT(rec.count, 0);
}

TEST_F(CDVoxelSegment, CapsulesThatAreNoNumberReachNoCell)
{
    const float nan = std::nanf("");
    const float inf = INFINITY;
    // Each would touch the floor if its bad value were a number.
    const Capsulef cases[] = {
        {{nan, 300, 140}, {1, 0, 0}, 300, 40},
        {{100, 300, 140}, {nan, 0, 0}, 300, 40},
        {{100, 300, 140}, {1, 0, 0}, nan, 40},
        {{100, 300, 140}, {1, 0, 0}, 300, nan},
        {{100, 300, 140}, {inf, 0, 0}, 300, 40},
    };
    for (const Capsulef& c : cases)
    {
        QvCDRec rec;
        _KvVSegmAccessor accessor(segment, *layer, nullptr);
        QvVolumeCDIsect(c, accessor, rec, 0);
        EXPECT_EQ(accessor.seeks, 0) << c.p0.x << " " << c.dir.x << " " << c.length << " " << c.radius;
        EXPECT_EQ(rec.count, 0);
    }
}

TEST_F(CDVoxelSegment, BoxesThatAreNoNumberReachNoCell)
{
    const float nan = std::nanf("");
    const QvCDOBBm4 cases[] = {
        {{nan, 256, 100}, {40, 40, 40}, nullptr},
        {{256, 256, 100}, {40, nan, 40}, nullptr},
    };
    for (const QvCDOBBm4& box : cases)
    {
        QvCDRec rec;
        _KvVSegmAccessor accessor(segment, *layer, nullptr);
        QvVolumeCDIsect(box, accessor, rec, 0);
        EXPECT_EQ(accessor.seeks, 0) << box.centre.x << " " << box.half[1];
        EXPECT_EQ(rec.count, 0);
    }
    // The same box as numbers sinks into the floor.
    QvCDRec rec;
    _KvVSegmAccessor accessor(segment, *layer, nullptr);
    QvVolumeCDIsect(QvCDOBBm4{{256, 256, 100}, {40, 40, 40}, nullptr}, accessor, rec, 0);
    EXPECT_GT(rec.count, 0);
}

TEST_F(CDVoxelSegment, IntegerSpheresAtTheEdgesOfTheRange)
{
    struct Case
    {
        Sphere<int32_t> sphere;
        bool touches;
    };
    const Case cases[] = {
        // Within reach along x only: the squared distance outgrows 64 bits.
        {{INT32_MIN, INT32_MAX, INT32_MAX, INT32_MAX}, false},
        {{INT32_MAX, INT32_MIN, INT32_MIN, INT32_MAX}, false},
        // Engulfs the floor from far above.
        {{256, 256, 2000000000, INT32_MAX}, true},
    };
    for (const Case& c : cases)
    {
        QvCDRec rec;
        _KvVSegmAccessor accessor(segment, *layer, nullptr);
        QvVolumeCDIsect(c.sphere, accessor, rec, 0);
        EXPECT_EQ(rec.count > 0, c.touches) << c.sphere.x << " " << c.sphere.y << " " << c.sphere.z;
    }
}
} // namespace
