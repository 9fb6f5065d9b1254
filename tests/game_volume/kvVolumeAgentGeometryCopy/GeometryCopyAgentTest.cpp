// The geometry copy agent: the rounding and kinds of translations, BT
// alignment and constraint tests, the SDP range and alignment gate over
// whole layers, round trips by a voxel, moves that keep what they did not
// copy, and the layer checks that refuse a copy.

#include "game_volume/kvVolumeAgentGeometryCopy/GeometryCopyAgent.h"

#include "CopyFixture.h"
#include "Support/LoggerFixture.h"
#include "kv_t/OutputCapture.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <thread>

namespace
{
using namespace copytest;
using Vec = std::array<int32_t, 3>;

// Adds no state of its own: each test builds its own collections, so no voxels carry over from one
// test to the next.
class GeometryCopyAgentTest : public ke::test::LoggerFixture
{
};

TEST_F(GeometryCopyAgentTest, TranslationsRoundToVoxelsAndTakeTheirKind)
{
    Collections f;
    ILayer* one = Collections::Add(*f.src, "volume", 0);
    ILayer* sixteen = Collections::Add(*f.src, "rend/n16", 4);
    struct Case
    {
        ILayer* layer;
        Vec d;
        uint32_t kind;
        Vec wc, scaled, log;
    };
    // A voxel at SDP 13 is 8192 DC, and an offset goes to the nearest multiple with halves rounded
    // up: 4096 becomes 8192, but -4096 becomes 0. A BT of one-bit voxels has an edge of 65536, so
    // 65536 is LOGPOS while 24576, three voxels, stays WCPOS. The log column is the scaled offset
    // divided by 65536 and rounded down, hence -1 for -8192.
    const Case cases[] = {
        {one, {4095, 0, 0}, _Transf::NONE, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}},
        {one, {4096, 0, 0}, _Transf::WCPOS, {8192, 0, 0}, {8192, 0, 0}, {0, 0, 0}},
        {one, {-4096, 0, 0}, _Transf::NONE, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}},
        {one, {-4097, 0, 0}, _Transf::WCPOS, {-8192, 0, 0}, {-8192, 0, 0}, {-1, 0, 0}},
        {one, {24576, 0, 0}, _Transf::WCPOS, {24576, 0, 0}, {24576, 0, 0}, {0, 0, 0}},
        {one, {65536, 0, 0}, _Transf::LOGPOS, {65536, 0, 0}, {65536, 0, 0}, {1, 0, 0}},
        // 16 bits: y and z exchanged, then scaled by (2, 2, 4).
        {sixteen, {0, 16384, 0}, _Transf::LOGPOS, {0, 16384, 0}, {0, 0, 65536}, {0, 0, 1}},
    };
    for (const Case& c : cases)
    {
        _LODSpec spec;
        spec.pair.srcLayer = c.layer;
        spec.srcVLod = c.layer->GetLod(0);
        spec.SetTransf(c.d);
        EXPECT_EQ(spec.transf.kind, c.kind) << c.d[0] << "," << c.d[1];
        EXPECT_EQ(spec.transf.dPosWc, c.wc) << c.d[0];
        EXPECT_EQ(spec.transf.scaledDPosWc, c.scaled) << c.d[0];
        EXPECT_EQ(spec.transf.scaledDPosLog, c.log) << c.d[0];
    }
    kvtest::KvOutCapture capture;
    _LODSpec spec;
    spec.pair.srcLayer = sixteen;
    spec.srcVLod = sixteen->GetLod(0);
    // Exchanging y and z gives (0, -8192, 16384), and scaling by (2, 2, 4) gives (0, -16384,
    // 65536). Only z is a whole BT, so the kind is WCPOS, and -16384 rounds down to cell -1.
    spec.SetTransf({0, 16384, -8192});
    spec.transf.Print(f.context);
    EXPECT_EQ(capture.Text(), "WCPOS: dPosWc=(0,16384,-8192) scaledDPosWc=(0,-16384,65536) scaledDPosLog=(0,-1,1)\n");
}

TEST_F(GeometryCopyAgentTest, AlignmentAndConstraintTests)
{
    struct Case
    {
        int32_t sdp, bits;
        bool exchange;
        Vec v;
        bool aligned;
    };
    // An offset is aligned when it is a whole number of BTs on each axis, and the BT's shape
    // follows from the voxel width. At 16 bits with the exchange a BT is 4 x 2 x 4 voxels, so
    // 16384 in y is one BT. Without the exchange y is scaled by 2 and not 4, which gives 32768,
    // half a BT. At 512 bits a BT is a single voxel, so 8192 is enough.
    const Case cases[] = {
        {13, 1, true, {65536, -65536, 0}, true},  {13, 1, true, {24576, 0, 0}, false},
        {13, 16, true, {0, 16384, 0}, true},      {13, 16, false, {0, 16384, 0}, false},
        {13, 16, true, {32768, 0, 32768}, true},  {13, 32, true, {32768, 16384, -16384}, true},
        {13, 512, true, {8192, 8192, 8192}, true}, {13, 512, true, {4096, 0, 0}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(_GeometryCopyAgent::_IsBTAligned(c.sdp, c.bits, c.exchange, c.v), c.aligned)
            << c.bits << ": " << c.v[0] << "," << c.v[1] << "," << c.v[2];

    Collections f;
    ILayer* one = Collections::Add(*f.src, "volume", 0);
    _LODSpec spec;
    spec.pair.srcLayer = one;
    spec.srcVLod = one->GetLod(0);
    _Constraint c = NoBox();
    spec.SetConstraint(c);
    EXPECT_EQ(spec.constraintTest, 0);
    c.boxKind = 2;
    // Each side is a multiple of 65536, so the box is made of whole BTs and test 1 is chosen. In
    // cells, -65536 becomes -1 and 131072 becomes 2.
    c.box1 = {0, -65536, 0, 131072, 65536, 65536};
    spec.SetConstraint(c);
    EXPECT_EQ(spec.constraintTest, 1);
    EXPECT_EQ(spec.boxC.minY, -1);
    EXPECT_EQ(spec.boxC.maxX, 2);
    // One voxel less puts the upper x side at 122880, inside a BT, and the test changes to 2.
    c.box1.maxX -= 8192;
    spec.SetConstraint(c);
    EXPECT_EQ(spec.constraintTest, 2);

    // A level scaled past an int BT edge (voxel shift 30, BT shift 33):
    // int corners lie in cells -1 and 0, and only 0 is on its BT grid.
    spec.srcVLod->ShiftLevel(17, 17);
    c.box1 = {-65536, 0, 0, 65536, 65536, 65536};
    spec.SetConstraint(c);
    EXPECT_EQ(spec.constraintTest, 2);
    EXPECT_EQ(spec.boxC, (AABB3i{-1, 0, 0, 0, 0, 0}));
    // Zero lies on the grid of a level of any size, so even this empty box counts as made of whole
    // BTs.
    c.box1 = {0, 0, 0, 0, 0, 0};
    spec.SetConstraint(c);
    EXPECT_EQ(spec.constraintTest, 1);
    // The rounding of -4097 again at a voxel of 2^30: one past half a voxel goes down to -2^30.
    // That is an eighth of a BT, so the kind is WCPOS and the cell offset rounds down to -1.
    spec.SetTransf({-(1 << 29) - 1, 0, 0});
    EXPECT_EQ(spec.transf.kind, _Transf::WCPOS);
    EXPECT_EQ(spec.transf.dPosWc, (Vec{-(1 << 30), 0, 0}));
    EXPECT_EQ(spec.transf.scaledDPosLog, (Vec{-1, 0, 0}));
}

TEST_F(GeometryCopyAgentTest, WholeLayersCopyUpToThreeSdpsWhileTheOffsetIsWholeBts)
{
    Collections f;
    ILayer* a = Collections::Add(*f.src, "volume", 0);
    ILayer* b = Collections::Add(*f.dst, "volume", 0);
    uint64_t firstThree = 0;
    // The fourth level is filled too, so that its empty counterpart in the destination shows the
    // limit of three SDPs and not a lack of data. The seeds run from 1 to 12, so no two BTs hold
    // the same bytes.
    for (uint32_t l = 0; l < 4; ++l)
        for (int32_t x = 0; x < 3; ++x)
            Collections::Fill(*a->GetLod(l), {x, int32_t(l), 0}, uint8_t(l * 3 + uint32_t(x) + 1));
    for (uint32_t l = 0; l < 3; ++l)
        firstThree += a->GetLod(l)->GetBtCount();
    _CopyStats s = f.Copy("volume", NoBox(), {0, 0, 0});
    EXPECT_EQ(s.code, 0);
    EXPECT_EQ(s.store_bt_c, firstThree);
    EXPECT_EQ(s.lodMask, 7u);
    for (uint32_t l = 0; l < 3; ++l)
        EXPECT_EQ(Collections::Read(*b->GetLod(l)), Collections::Read(*a->GetLod(l))) << l;
    EXPECT_EQ(b->GetLod(3)->GetBtCount(), 0u);

    // 65536 DC is one BT at SDP 13 but half of one at SDP 14: SDP 13 only.
    Collections g;
    ILayer* c = Collections::Add(*g.src, "volume", 0);
    ILayer* d = Collections::Add(*g.dst, "volume", 0);
    Collections::Fill(*c->GetLod(0), {5, 2, 3}, 9);
    // Gives SDP 14 something to copy: its empty destination below is then due to the alignment and
    // not to an empty source.
    Collections::Fill(*c->GetLod(1), {5, 2, 3}, 9);
    s = g.Copy("volume", NoBox(), {65536, 0, 0});
    EXPECT_EQ(s.store_bt_c, 1u);
    EXPECT_EQ(Collections::Read(*d->GetLod(0)).at({6, 2, 3}), Collections::Read(*c->GetLod(0)).at({5, 2, 3}));
    EXPECT_EQ(d->GetLod(1)->GetBtCount(), 0u);
}

TEST_F(GeometryCopyAgentTest, AVoxelThereAndBackGivesTheSameBts)
{
    std::mt19937 rng(117);
    Collections f;
    ILayer* a = Collections::Add(*f.src, "volume", 0, 13, 1);
    // A set, because two draws can hit the same position, and the copy counts a voxel once however
    // often it was set.
    std::set<std::tuple<int32_t, int32_t, int32_t>> voxels;
    for (int i = 0; i < 300; ++i)
    {
        std::uniform_int_distribution<int32_t> c(-20, 20);
        const CellPos p{c(rng) * 8192, c(rng) * 8192, c(rng) * 8192};
        a->GetLod(0)->SetVoxel(p);
        voxels.insert({p.x, p.y, p.z});
    }
    auto there = LayerManager::CreateInMemory(13);
    auto back = LayerManager::CreateInMemory(13);
    Collections::Add(*there, "volume", 0, 13, 1);
    ILayer* last = Collections::Add(*back, "volume", 0, 13, 1);
    // 8192 is one voxel, an eighth of a BT edge, so voxels are stored one by one and no BT is
    // stored whole.
    const _CopyStats s = f.Copy("volume", NoBox(), {8192, 0, 0}, 0, there.get());
    EXPECT_EQ(s.store_sep_vx_c, voxels.size());
    EXPECT_EQ(s.store_bt_c, 0u);
    // The source of a copy is named by its context slot, so the intermediate collection needs a
    // slot before it can be read back.
    f.context.slots[1] = {there.get(), 1};
    _Transf t;
    t.dPosWc = {-8192, 0, 0};
    const _CopyStats r =
        _GeometryCopyAgent::CopyLayer(f.context, back.get(), "volume", 1, 0, 0, NoBox(), t, 0, nullptr);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.store_sep_vx_c, s.store_sep_vx_c);
    // The maps hold the cells as well as the bytes, so a BT left behind at a shifted cell would
    // fail this even if it were all zero.
    EXPECT_EQ(Collections::Read(*last->GetLod(0)), Collections::Read(*a->GetLod(0)));
}

TEST_F(GeometryCopyAgentTest, AMoveWithABoxKeepsWhatItDidNotCopy)
{
    for (const bool translated : {false, true})
    {
        Collections f;
        ILayer* a = Collections::Add(*f.src, "rend/color32", 5, 13, 1);
        ILayer* b = Collections::Add(*f.dst, "rend/color32", 5, 13, 1);
        int inside = 0;
        for (int32_t z = 0; z < 8; ++z)
            for (int32_t y = 0; y < 8; ++y)
                for (int32_t x = 0; x < 8; ++x)
                {
                    // The values run from 1 to 512 without repeats. None is 0, so a read of 0
                    // means that the voxel is gone, and a misplaced voxel shows by its value.
                    a->GetLod(0)->SetVoxelAttr32({x << 13, y << 13, z << 13}, uint32_t(1 + x + 8 * y + 64 * z));
                    inside += x >= 1 && x < 6 && y < 3 ? 1 : 0;
                }
        _Constraint c = NoBox();
        c.options = 2;
        c.boxKind = 2;
        // The upper sides are exclusive: x from 1 to 5 and y up to 2, with z left open, which
        // makes 5 * 3 * 8 = 120 voxels. A 32-bit BT is 4 x 2 x 2 voxels, so the box cuts through
        // BTs in x and y, and the untranslated run goes voxel by voxel too.
        c.box1 = {1 << 13, -(1 << 20), -(1 << 20), 6 << 13, 3 << 13, 1 << 20};
        const int32_t dx = translated ? 8192 * 5 : 0;
        const _CopyStats s = f.Copy("rend/color32", c, {dx, 0, 0});
        EXPECT_EQ(s.code, 0);
        EXPECT_EQ(s.store_sep_vx_c, uint64_t(inside)) << translated;
        for (int32_t z = 0; z < 8; ++z)
            for (int32_t y = 0; y < 8; ++y)
                for (int32_t x = 0; x < 8; ++x)
                {
                    const bool in = x >= 1 && x < 6 && y < 3;
                    const uint32_t v = uint32_t(1 + x + 8 * y + 64 * z);
                    // Option 2 makes the copy a move: voxels inside the box leave the source,
                    // while the others must survive even where they share a BT with a moved one.
                    EXPECT_EQ(a->GetLod(0)->GetVoxelAttr32({x << 13, y << 13, z << 13}, 0), in ? 0u : v);
                    if (in)
                    {
                        EXPECT_EQ(b->GetLod(0)->GetVoxelAttr32({(x << 13) + dx, y << 13, z << 13}, 0), v);
                    }
                }
    }
}

TEST_F(GeometryCopyAgentTest, LayerChecksRefuseAndLeaveTheDestinationUntouched)
{
    struct Case
    {
        const char* what;
        int32_t slot;
        uint32_t dstWidth;
        bool sameLayer, noDst;
        int32_t createMode, flags;
        const char* message;
    };
    // Each case breaks one condition. The two quiet and warned cases differ only in flags: 2
    // prints the refusal and 1 keeps it silent, yet both return -1.
    const Case cases[] = {
        {"empty slot", 2, 0, false, false, 0, 1, "slot 2"},
        {"slot out of range", 7, 0, false, false, 0, 1, "slot 7"},
        {"other width", 0, 5, false, false, 0, 1, "voxel width"},
        {"one layer", 0, 0, true, false, 0, 1, "one layer"},
        {"no destination, warned", 0, 0, false, true, 0, 2, "not allowed to be created"},
        {"no destination, quiet", 0, 0, false, true, 0, 1, nullptr},
        {"creating", 0, 0, false, true, 2, 1, "Layer-creating code not yet implemented"},
    };
    for (const Case& c : cases)
    {
        Collections f;
        ILayer* a = Collections::Add(*f.src, "volume", 0);
        Collections::Fill(*a->GetLod(0), {0, 0, 0}, 1);
        ILayer* b = c.noDst ? nullptr : Collections::Add(*f.dst, "volume", c.dstWidth);
        kvtest::KvOutCapture capture;
        _Transf t;
        // The destination collection has no layers in these cases, so index 5 finds none.
        const int32_t dstIndex = c.noDst ? 5 : 0;
        const _CopyStats s = _GeometryCopyAgent::_CopyLayer(
            f.context, c.sameLayer ? f.src.get() : f.dst.get(), dstIndex, c.createMode, c.slot, 0, NoBox(), t,
            c.flags, nullptr);
        EXPECT_EQ(s.code, -1) << c.what;
        EXPECT_EQ(s.store_bt_c + s.store_sep_vx_c + s.load_bt_vx_c, 0u) << c.what;
        if (b)
        {
            EXPECT_EQ(b->GetLod(0)->GetBtCount(), 0u) << c.what;
        }
        // When source and destination are one layer, this count is also the check that the
        // destination was left alone.
        EXPECT_EQ(a->GetLod(0)->GetBtCount(), 1u) << c.what;
        if (c.message)
        {
            EXPECT_NE(capture.Text().find(c.message), std::string::npos) << c.what << ": " << capture.Text();
        }
        else
        {
            EXPECT_EQ(capture.Text(), "") << c.what;
        }
    }
}

TEST_F(GeometryCopyAgentTest, TheHigherLodTestFailsInsteadOfCopyingNothing)
{
    // The message is written once until the flags are reset, so an earlier use in the same process
    // would otherwise leave the captured text empty.
    _GeometryCopyAgent::ResetOnceFlags();
    Collections f;
    ILayer* a = Collections::Add(*f.src, "volume", 0);
    ILayer* b = Collections::Add(*f.dst, "volume", 0);
    Collections::Fill(*a->GetLod(0), {0, 0, 0}, 1);
    Collections::Fill(*a->GetLod(1), {0, 0, 0}, 2);
    _Constraint c = NoBox();
    c.options = 1;
    kvtest::KvOutCapture capture;
    // The failure must repeat although its message does not. Both runs copy the first level, which
    // gives mask 1, and then stop with -1 before the second level is written.
    for (int run = 0; run < 2; ++run)
    {
        const _CopyStats s = f.Copy("volume", c, {0, 0, 0});
        EXPECT_EQ(s.code, -1);
        EXPECT_EQ(s.lodMask, 1u);
    }
    EXPECT_EQ(b->GetLod(0)->GetBtCount(), 1u);
    EXPECT_EQ(b->GetLod(1)->GetBtCount(), 0u);
    const std::string text = capture.Text();
    EXPECT_NE(text.find("_IsHLODDataPresent: this does not work"), std::string::npos);
    // The first and the last occurrence are the same one, so two runs wrote the message once.
    EXPECT_EQ(text.find("_IsHLODDataPresent"), text.rfind("_IsHLODDataPresent"));
}

TEST_F(GeometryCopyAgentTest, EightCopiesReadOneSourceAtOnce)
{
    // As a save does: each copy with its own context and destination.
    Collections f;
    ILayer* a = Collections::Add(*f.src, "rend/color32", 5, 13, 2);
    // Even i go to level 0 and odd i to level 1, 100 voxels each. The pair (i % 13, i / 13)
    // differs for each i, so no voxel overwrites another.
    for (int32_t i = 0; i < 200; ++i)
        a->GetLod(i & 1)->SetVoxelAttr32({(i % 13) << 14, (i / 13) << 14, (i % 7) << 14}, uint32_t(i + 1));
    std::vector<std::unique_ptr<LayerManager>> targets;
    std::vector<std::thread> threads;
    std::vector<_CopyStats> stats(8);
    // The destinations are all in place before the first thread starts, since a push_back could
    // move the vector's storage while a thread reads from it.
    for (int t = 0; t < 8; ++t)
    {
        targets.push_back(LayerManager::CreateInMemory(13));
        Collections::Add(*targets.back(), "rend/color32", 5, 13, 2);
    }
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            // The source manager is the one collection the threads share. The context is local,
            // and each thread writes to its own element of the presized stats, so no lock is taken
            // here.
            KERendContext context;
            context.ResetCollectionSlots();
            context.slots[0] = {f.src.get(), 0};
            _Transf transf;
            transf.dPosWc = {3 * 8192, 0, 0};
            stats[size_t(t)] = _GeometryCopyAgent::CopyLayer(context, targets[size_t(t)].get(), "color32", 0, 3, 0,
                                                             NoBox(), transf, 0, nullptr);
        });
    for (std::thread& t : threads)
        t.join();
    // Three voxels is no whole BT: the first SDP only, voxel by voxel.
    const Bts first = Collections::Read(*targets[0]->GetLayer(0)->GetLod(0));
    // Pins the result to a known voxel before the copies are compared with each other: i = 12 lies
    // at x 12, y 0, z 12 % 7 = 5 and has the value 13. Without it, eight equally wrong copies
    // would pass.
    EXPECT_EQ(targets[0]->GetLayer(0)->GetLod(0)->GetVoxelAttr32({(12 << 14) + 3 * 8192, 0, 5 << 14}, 0), 13u);
    for (int t = 0; t < 8; ++t)
    {
        EXPECT_EQ(stats[size_t(t)].code, 0) << t;
        EXPECT_EQ(stats[size_t(t)].store_sep_vx_c, 100u) << t;
        EXPECT_EQ(Collections::Read(*targets[size_t(t)]->GetLayer(0)->GetLod(0)), first) << t;
    }
}
} // namespace
