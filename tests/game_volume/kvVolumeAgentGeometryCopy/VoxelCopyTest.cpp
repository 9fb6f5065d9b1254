// The voxel-by-voxel copy of one BT: placements of the 1-, 2- and 16-bit
// layouts moved by a voxel, the box tests, empty voxels that never clear
// the destination, and the widths that fail.

#include "game_volume/kvVolumeAgentGeometryCopy/GeometryCopyAgent.h"

#include "CopyFixture.h"
#include "Database/VLod.h"
#include "Support/LoggerFixture.h"
#include "kv_t/OutputCapture.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
using namespace copytest;
using ke::database::MortonSlotTable;

constexpr int32_t kVoxel = 8192; // SDP 13

struct VoxelFixture : Collections
{
    ILayer* a;
    ILayer* b;
    _LODSpec spec;
    explicit VoxelFixture(uint32_t w)
    {
        a = Add(*src, "l", w, 13, 1);
        b = Add(*dst, "l", w, 13, 1);
        spec.pair.srcLayer = a;
        spec.pair.dstLayer = b;
        spec.srcVLod = a->GetLod(0);
        spec.dstVLod = b->GetLod(0);
        spec.transf.kind = _Transf::WCPOS;
    }
    // One source BT at the cell with one value of the width at local (x, y, z).
    std::array<uint8_t, 64> Bt(uint32_t w, int lx, int ly, int lz, uint8_t value = 1)
    {
        std::array<uint8_t, 64> bt{};
        const uint32_t n = MortonSlotTable[size_t(lx)] + MortonSlotTable[64 + size_t(ly)] +
                           MortonSlotTable[128 + size_t(lz)];
        const uint32_t bits = 1u << w;
        if (bits < 8)
            bt[n * bits / 8] = uint8_t(value << ((n * bits) & 7));
        else
            bt[n * bits / 8] = value;
        return bt;
    }
    _CopyStats Copy(const CellPos& cell, const std::array<uint8_t, 64>& bt, uint8_t test = 0)
    {
        spec.constraintTest = test;
        _CopyStats s;
        _GeometryCopyAgent::_CopyBTVoxels(context.msgLock, spec, cell, bt.data(), s, nullptr);
        return s;
    }
    // The local position of the one non-zero value of the destination BT.
    std::array<int, 3> Where(const CellPos& cell, uint32_t w)
    {
        const auto bts = Read(*b->GetLod(0));
        const auto it = bts.find({cell.x, cell.y, cell.z});
        if (it == bts.end())
            return {-1, -1, -1};
        const uint32_t bits = 1u << w;
        for (uint32_t n = 0; n < (512u >> w); ++n)
            if (((it->second[n * bits / 8] >> ((n * bits) & 7)) & ((1u << std::min(bits, 8u)) - 1)) != 0)
                return {int((n & 1) | ((n >> 2) & 2) | ((n >> 4) & 4)),
                        int(((n >> 1) & 1) | ((n >> 3) & 2) | ((n >> 5) & 4)),
                        int(((n >> 2) & 1) | ((n >> 4) & 2) | ((n >> 6) & 4))};
        return {-1, -1, -1};
    }
};

class VoxelCopyTest : public ke::test::LoggerFixture
{
};

TEST_F(VoxelCopyTest, PlacementsOfEachLayoutMovedByAVoxel)
{
    struct Case
    {
        uint32_t w;
        CellPos cell;
        std::array<int, 3> local;
        std::array<int32_t, 3> d; // world voxels
        CellPos toCell;
        std::array<int, 3> toLocal;
    };
    const Case cases[] = {
        {0, {0, 0, 0}, {7, 7, 7}, {1, 0, 0}, {1, 0, 0}, {0, 7, 7}},
        {0, {0, 0, 0}, {0, 0, 0}, {-1, 0, 0}, {-1, 0, 0}, {7, 0, 0}},
        // 2 bits: database voxel (0, 13, 3) is world (0, 3, 13); world +y is
        // database +z.
        {1, {0, 1, 0}, {0, 5, 3}, {0, 1, 0}, {0, 1, 1}, {0, 5, 0}},
        {1, {0, 1, 0}, {0, 5, 3}, {0, 0, 0}, {0, 1, 0}, {0, 5, 3}},
        // 16 bits (4, 4, 2): database voxel (1, 2, 1) is world (1, 1, 2).
        {4, {0, 0, 0}, {1, 2, 1}, {0, 1, 0}, {0, 0, 1}, {1, 2, 0}},
        {4, {0, 0, 0}, {3, 2, 1}, {1, 0, 0}, {1, 0, 0}, {0, 2, 1}},
    };
    for (const Case& c : cases)
    {
        VoxelFixture f(c.w);
        f.spec.transf.dPosWc = {c.d[0] * kVoxel, c.d[1] * kVoxel, c.d[2] * kVoxel};
        const _CopyStats s = f.Copy(c.cell, f.Bt(c.w, c.local[0], c.local[1], c.local[2]));
        EXPECT_EQ(s.code, 0);
        EXPECT_EQ(s.store_sep_vx_c, 1u) << c.w;
        EXPECT_EQ(f.Where(c.toCell, c.w), c.toLocal) << c.w << ": " << c.d[0] << "," << c.d[1] << "," << c.d[2];
    }
}

TEST_F(VoxelCopyTest, AVoxelMovedPastTheIntRangeIsNotWrappedAround)
{
    // The last voxel along x (8191 voxels of 2^13 DC make INT_MAX + 1 - 2^13)
    // moved on by one, and the first one moved back by one.
    for (const int32_t dx : {kVoxel, -kVoxel})
        for (uint32_t w : {0u, 5u})
        {
            _GeometryCopyAgent::ResetOnceFlags();
            VoxelFixture f(w);
            f.spec.transf.dPosWc = {dx, 0, 0};
            const int32_t ex = 8 >> (w / 3);
            const CellPos cell{dx > 0 ? INT32_MAX / (ex * kVoxel) : -(INT32_MAX / (ex * kVoxel)) - 1, 0, 0};
            kvtest::KvOutCapture capture;
            const _CopyStats s = f.Copy(cell, f.Bt(w, dx > 0 ? ex - 1 : 0, 0, 0));
            EXPECT_EQ(s.code, -1) << w << " " << dx;
            EXPECT_EQ(s.store_sep_vx_c, 0u) << w << " " << dx;
            EXPECT_EQ(f.b->GetLod(0)->GetBtCount(), 0u) << w << " " << dx;
            EXPECT_NE(capture.Text().find("Failed to copy voxel with vx_bits=" + std::to_string(1u << w)),
                      std::string::npos)
                << capture.Text();
        }
}

TEST_F(VoxelCopyTest, BoxTestsAndEmptyVoxels)
{
    // A full 32-bit BT at cell 0 (4 x 2 x 2 voxels); the box holds x < 2.
    VoxelFixture f(5);
    std::array<uint8_t, 64> full;
    for (int i = 0; i < 64; ++i)
        full[size_t(i)] = uint8_t(i | 1);
    f.spec.boxA = {0, 0, 0, 2 * kVoxel, 2 * kVoxel, 2 * kVoxel};
    f.spec.transf.kind = _Transf::NONE;
    EXPECT_EQ(f.Copy({0, 0, 0}, full, 2).store_sep_vx_c, 8u);
    EXPECT_EQ(f.Copy({0, 0, 0}, full, 4).store_sep_vx_c, 8u);
    f.spec.boxA = {0, 0, 0, 4 * kVoxel, 2 * kVoxel, 2 * kVoxel};
    EXPECT_EQ(f.Copy({0, 0, 0}, full, 4).store_sep_vx_c, 0u);
    // A voxel at the box's max counts as outside.
    f.spec.boxA = {0, 0, 0, 3 * kVoxel, 1 * kVoxel, 1 * kVoxel};
    EXPECT_EQ(f.Copy({0, 0, 0}, full, 2).store_sep_vx_c, 3u);

    // Empty source voxels keep the destination's values, also those sharing
    // a byte of the 4-bit layout.
    VoxelFixture g(2);
    g.b->GetLod(0)->GetCachedBtForWrite({0, 0, 0}).GetBtForWrite()[0] = 0x5A;
    const _CopyStats s = g.Copy({0, 0, 0}, g.Bt(2, 0, 0, 0, 3));
    EXPECT_EQ(s.store_sep_vx_c, 1u);
    EXPECT_EQ(Collections::Read(*g.b->GetLod(0)).at({0, 0, 0})[0], 0x53);
    VoxelFixture h(0);
    EXPECT_EQ(h.Copy({0, 0, 0}, {}).store_sep_vx_c, 0u);
    EXPECT_EQ(h.b->GetLod(0)->GetBtCount(), 0u);
}

TEST_F(VoxelCopyTest, WidthsThatCannotBeCopiedByVoxels)
{
    _GeometryCopyAgent::ResetOnceFlags();
    Collections f;
    ILayer* layer = Collections::Add(*f.src, "l", 0, 13, 1);
    for (const uint32_t k : {10u, 15u})
    {
        VLod lod(3, 13, layer, 0, k);
        _LODSpec spec;
        spec.srcVLod = &lod;
        spec.dstVLod = &lod;
        kvtest::KvOutCapture capture;
        _CopyStats s;
        const uint8_t bt[64] = {1};
        EXPECT_EQ(_GeometryCopyAgent::_CopyBTVoxels(f.context.msgLock, spec, {0, 0, 0}, bt, s, nullptr), -1);
        EXPECT_EQ(s.code, -1);
        EXPECT_EQ(capture.Text(), "Error: _GeometryCopyAgent::_CopyBTVoxels: Invalid voxel size spec (" +
                                      std::to_string(k) + ")!\n");
    }
    // 512 bits: a failure every call, each message once.
    VLod wide(3, 13, layer, 0, 9);
    _LODSpec spec;
    spec.srcVLod = &wide;
    spec.dstVLod = &wide;
    spec.transf.kind = _Transf::WCPOS;
    kvtest::KvOutCapture capture;
    for (int run = 0; run < 3; ++run)
    {
        _CopyStats s;
        const uint8_t bt[64] = {1};
        EXPECT_EQ(_GeometryCopyAgent::_CopyBTVoxels(f.context.msgLock, spec, {0, 0, 0}, bt, s, nullptr), 0);
        EXPECT_EQ(s.code, -1);
        EXPECT_EQ(s.store_sep_vx_c, 0u);
    }
    const std::string text = capture.Text();
    EXPECT_EQ(text.find("shouldn't get here"), text.rfind("shouldn't get here"));
    EXPECT_NE(text.find("vx_bits=512"), std::string::npos);
    EXPECT_EQ(text.find("ErrCode(-1)"), text.rfind("ErrCode(-1)"));
}
} // namespace
