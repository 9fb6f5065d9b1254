// The copy of one level pair: a walk over the source level's BTs (all, or
// those of the box) per transform kind and constraint test, each BT skipped,
// copied whole or handed to the voxel copy, and, when moving, removed from
// the source once copied whole or cleared of the voxels that were copied.

#include "Database/KvScene.h"
#include "Database/VLod.h"
#include "game_volume/kvVolumeAgentGeometryCopy/GeometryCopyAgent.h"
#include "game_volume/kvVolumeAgentGeometryCopy/OnceFlag.h"
#include "game_volume/kvVolumePlotterHead/DebugDrawSink.h"
#include "kv_t/Geometry.h"
#include "kv_t/PrintStream.h"

#include <algorithm>
#include <cmath>
#include <cstring>

using ke::database::BtHandle;
using ke::database::CellPos;
using ke::database::VLod;

namespace KEPlotterAgent
{
namespace
{
// Shared by the walks of all transform kinds and tests, because the higher-LOD branch of _CopyLOD
// is taken before the template dispatch.
OnceFlag g_hlodNote;

// Takes context.msgLock itself, and that is a plain std::mutex, so a caller already holding it
// would deadlock. The lock covers the switch to red and back to grey, so no other message written
// under it picks up the colour.
void Write(KERendContext& context, const char* text, bool red = false)
{
    std::lock_guard guard(context.msgLock);
    if (red)
        kvOut.SetMsgType(kvMsgRed).WriteStr(text).SetMsgType(kvMsgGrey);
    else
        kvOut.WriteStr(text);
}

// One letter of the walk's trace, for the levels 4 to 6 under flag 16.
void Trace(KERendContext& context, const _LODSpec& spec, int32_t flags, const char* letter)
{
    if ((flags & 16) != 0 && spec.srcLodIndex >= 4 && spec.srcLodIndex <= 6)
        Write(context, letter);
}

// The twelve edges of a box through the debug-draw sink, its corners mapped by
// the matrix (column-major, translation in 12..14).
void DrawBox(KvDebugDrawSink& sink, const AABB3i& b, const float* m, const float colour[3])
{
    const float rgba[4] = {colour[0], colour[1], colour[2], 1.0f};
    float corner[8][3];
    for (int c = 0; c < 8; ++c)
    {
        // Bit 0 of the corner index selects the x face, bit 1 the y face and bit 2 the z face. The
        // edge table below relies on this: the two corners of an edge differ in exactly one bit,
        // as 5 (x and z high) and 7 do in y.
        const float p[3] = {float((c & 1) ? b.maxX : b.minX), float((c & 2) ? b.maxY : b.minY),
                            float((c & 4) ? b.maxZ : b.minZ)};
        for (int r = 0; r < 3; ++r)
            corner[c][r] = m[r] * p[0] + m[4 + r] * p[1] + m[8 + r] * p[2] + m[12 + r];
    }
    static constexpr int kEdges[12][2] = {{0, 1}, {2, 3}, {4, 5}, {6, 7}, {0, 4}, {1, 5},
                                          {2, 6}, {3, 7}, {0, 2}, {1, 3}, {4, 6}, {5, 7}};
    for (const auto& e : kEdges)
        sink.DrawLine(corner[e[0]], corner[e[1]], rgba, rgba, 1.0f, 1000000);
}

// Half-open on the three axes: a cell equal to the box's maximum lies outside.
bool InsideCells(const AABB3i& c, const CellPos& p)
{
    return p.x >= c.minX && p.x < c.maxX && p.y >= c.minY && p.y < c.maxY && p.z >= c.minZ && p.z < c.maxZ;
}
} // namespace

// Draws the outline of one source BT in the colour of its level and, if walkBox is given, the
// walk's box in a dimmed shade. Does nothing when no sink is installed.
void _GeometryCopyAgent::_DebugDrawBT(KERendContext& context, const VLod& lod, const CellPos& cell, const float* matrix,
                                      const AABB3i* walkBox)
{
    KvDebugDrawSink* sink = KvGetDebugDrawSink();
    if (!sink)
        return;
    // The message lock is held until the end of the method, so nothing below may call Write or
    // Trace.
    std::lock_guard guard(context.msgLock);
    static constexpr float kColours[6][3] = {{1, 0, 0}, {0.7f, 0.7f, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {0, 1, 1}};
    const float* colour = kColours[lod.GetIndex() % 6];
    const uint32_t bits = 1u << lod.GetValueWidthCode();
    const CellPos f = ke::database::GridDimsForPartCount({1, 1, 1}, bits);
    const int32_t b = lod.GetBtShift();
    // BT coordinates are turned into world ones: divided by the per-axis grid factor of the value
    // width, then y and z swapped for the widths that store them exchanged. The inputs are 64-bit
    // because a cell shifted by the BT shift may exceed the int range before the division brings
    // it back.
    const auto world = [&](int64_t x, int64_t y, int64_t z) {
        const bool exchange = ke::database::ExchangesYZ(bits);
        x /= f.x, y /= f.y, z /= f.z;
        return exchange ? std::array<int64_t, 3>{x, z, y} : std::array<int64_t, 3>{x, y, z};
    };
    const auto lo = world(int64_t(cell.x) << b, int64_t(cell.y) << b, int64_t(cell.z) << b);
    const auto hi = world((int64_t(cell.x) + 1) << b, (int64_t(cell.y) + 1) << b, (int64_t(cell.z) + 1) << b);
    AABB3i box{int32_t(lo[0]), int32_t(lo[1]), int32_t(lo[2]), int32_t(hi[0]), int32_t(hi[1]), int32_t(hi[2])};
    // Moves both ends inward by half the factor times the extent, truncated to whole units, so
    // outlines of neighbouring boxes do not coincide. An extent of 512 with a factor near 0.02
    // gives 5, turning 0..512 into 5..507; an extent of 64 gives 0 and stays as it is.
    const auto shrink = [](int32_t& mn, int32_t& mx, float factor) {
        const int32_t e = int32_t(std::trunc(float(int64_t(mx) - mn) * factor * 0.5f));
        mn += e;
        mx -= e;
    };
    shrink(box.minX, box.maxX, 0.01999998f);
    shrink(box.minY, box.maxY, 0.01999998f);
    shrink(box.minZ, box.maxZ, 0.01999998f);
    DrawBox(*sink, box, matrix, colour);
    if (walkBox)
    {
        AABB3i w = *walkBox;
        shrink(w.minX, w.maxX, 0.01f);
        shrink(w.minY, w.maxY, 0.01f);
        shrink(w.minZ, w.maxZ, 0.01f);
        const float dim[3] = {colour[0] * 0.7f, colour[1] * 0.7f, colour[2] * 0.7f};
        DrawBox(*sink, w, matrix, dim);
    }
}

// Decides the fate of one BT and tells the walk through BtCopy what may leave the source: nothing
// for Skipped, the entire BT for Whole, and for Voxels whatever was cleared in remaining. Kind and
// Test are template arguments, so the branches are settled at compile time.
template <uint32_t Kind, uint8_t Test>
_GeometryCopyAgent::BtCopy _GeometryCopyAgent::_CopyBTTempl(KERendContext& context, const _LODSpec& spec,
                                                            const CellPos& cell, const uint8_t* data, BtHandle& dst,
                                                            _CopyStats& stats, int32_t flags, uint8_t* remaining)
{
    constexpr bool fullWalkTest = Test == 0 || Test == 3 || Test == 4 || Test == 5;
    Trace(context, spec, flags, "a");
    if constexpr (fullWalkTest)
        Trace(context, spec, flags, "b");
    // Tests 3 and 4 walk the entire level and leave out the cells of boxC here, before the load
    // counters are touched.
    if constexpr (Test == 3 || Test == 4)
        if (InsideCells(spec.boxC, cell))
            return BtCopy::Skipped;
    if constexpr (fullWalkTest)
        Trace(context, spec, flags, "c");
    // A custom transform copies nothing, and since it reports Skipped a move leaves the source BT
    // in place.
    if constexpr (Kind == _Transf::CUSTOM)
        return BtCopy::Skipped;
    else
    {
        Trace(context, spec, flags, Kind == 0 ? "f" : Kind == 1 ? "h" : "j");
        // A BT is 64 bytes, or 512 bits, and the width code is the log2 of the bits per voxel:
        // code 0 gives 512 voxels, code 4 gives 32, code 9 gives 1. Empty voxels are counted too.
        const uint64_t n = 512u >> spec.srcVLod->GetValueWidthCode();
        stats.load_bt_vx_c += n;
        // A BT can go over in one piece if its voxels keep their slots and need no test of their
        // own. A WCPOS translation may shift voxels between slots, and tests 2 and 4 decide voxel
        // by voxel.
        constexpr bool whole = Kind != _Transf::WCPOS && Test != 2 && Test != 4;
        if constexpr (whole)
        {
            Trace(context, spec, flags, Kind == 0 ? "g" : "i");
            const auto& d = spec.transf.scaledDPosLog;
            dst.Seek(Kind == _Transf::LOGPOS ? CellPos{cell.x + d[0], cell.y + d[1], cell.z + d[2]} : cell);
            // This replaces the destination BT entirely, so empty source voxels do clear the
            // destination here, unlike in the voxel copy.
            std::memcpy(dst.GetBtForWrite(), data, 64);
            stats.store_bt_vx_c += n;
            ++stats.store_bt_c;
            return BtCopy::Whole;
        }
        else
        {
            // The return value is not needed: failures are recorded in stats.code, and voxels that
            // could not be placed stay set in remaining.
            _CopyBTVoxels(context.msgLock, spec, cell, data, stats, remaining);
            return BtCopy::Voxels;
        }
    }
}

namespace
{
using BtCopy = _GeometryCopyAgent::BtCopy;

template <uint32_t Kind, uint8_t Test>
void CopyLODTempl(KERendContext& context, const _LODSpec& spec, _CopyStats& stats, int32_t flags)
{
    // A static of a template, so there is one flag for each pair of Kind and Test.
    static OnceFlag moveNote;
    VLod& src = *spec.srcVLod;
    VLod& dst = *spec.dstVLod;
    // Tests 1 and 2 walk just the BTs of boxB, test 5 does so on request, and the others visit the
    // entire level.
    const bool boxWalk = Test == 1 || Test == 2 || (Test == 5 && spec.useBoxWalk != 0);
    AABB3i rounded = spec.boxB;
    // Past an int BT edge the box still rounds out to whole cells (to the
    // int range's ends and 0), and its corner lies in cell -1 or 0.
    rounded.AlignToStep(src.GetBtEdge64());
    const int32_t b2 = ke::database::IntShift(dst.GetBtShift());
    // One write handle serves the entire walk. _CopyBTTempl seeks it to the right cell before a
    // whole copy, so the position given here is merely a start; the voxel copy uses the level's
    // own cached handle instead.
    BtHandle handle =
        dst.GetBtForWrite(boxWalk ? CellPos{rounded.minX >> b2, rounded.minY >> b2, rounded.minZ >> b2} : CellPos{});
    const bool move = spec.pair.SrcBtOp() == 1;
    bool first = true;
    for (auto it = boxWalk ? src.BtIteratorAabb(rounded, false) : src.BtIteratorAll(false); it.IsValid(); it.Next())
    {
        if (!it.HasBt())
            continue;
        const CellPos cell = it.GetBtPosition();
        // The walk's box is handed over with the first BT alone, so it is drawn once per walk.
        if ((flags & 16) != 0)
            _GeometryCopyAgent::_DebugDrawBT(context, src, cell, spec.pair.debugMatrix.data(),
                                             boxWalk && first ? &rounded : nullptr);
        first = false;
        uint8_t data[64], remaining[64];
        // data stays as it was read while remaining loses the voxels that get copied. Comparing
        // the two afterwards shows whether the source has to change.
        std::memcpy(data, it.GetBt(), 64);
        std::memcpy(remaining, data, 64);
        const BtCopy outcome =
            _GeometryCopyAgent::_CopyBTTempl<Kind, Test>(context, spec, cell, data, handle, stats, flags, remaining);
        if (!move || outcome == BtCopy::Skipped)
            continue;
        static constexpr uint8_t kZero[64] = {};
        // An all-zero remaining means that nothing is left to keep. This also holds for a BT that
        // was empty from the start, so a move removes those as well when they reach the voxel
        // copy.
        if (outcome == BtCopy::Whole || std::memcmp(remaining, kZero, 64) == 0)
        {
            it.RemoveBt();
            ++stats.removed_bt_c;
        }
        else if (std::memcmp(remaining, data, 64) != 0)
            // Only the voxels that were copied leave the source.
            std::memcpy(it.GetBtForWrite(), remaining, 64);
    }
    if (move && moveNote.First() && flags != 0)
        Write(context,
              "TODO: _GeometryCopyAgent::_CopyLODTempl: Nonzero spec.src_BT_op should invoke hash elm deletion (use "
              "the appropriate iterator).\n",
              true);
}

using Walk = void (*)(KERendContext&, const _LODSpec&, _CopyStats&, int32_t);

// The position in the array is the constraint test number, so the order must follow the values
// tested in CopyLODTempl and _CopyBTTempl.
template <uint32_t Kind>
constexpr std::array<Walk, 6> WalksOfKind()
{
    return {&CopyLODTempl<Kind, 0>, &CopyLODTempl<Kind, 1>, &CopyLODTempl<Kind, 2>,
            &CopyLODTempl<Kind, 3>, &CopyLODTempl<Kind, 4>, &CopyLODTempl<Kind, 5>};
}

// Indexed by transform kind, then by constraint test, with no bounds check of its own; _CopyLOD
// rejects larger values first.
constexpr std::array<std::array<Walk, 6>, 4> kWalks = {WalksOfKind<0>(), WalksOfKind<1>(), WalksOfKind<2>(),
                                                       WalksOfKind<3>()};
} // namespace

// Checks the specification, then runs the walk picked by kind and test. A rejected specification
// returns code -1 with nothing copied; failures during the walk arrive through stats.code while
// the other BTs are still processed.
_CopyStats _DemoAtlasAgent::_CopyLOD(KERendContext& context, const _LODSpec& spec, int32_t flags)
{
    _CopyStats stats;
    if (spec.transf.kind > _Transf::CUSTOM)
    {
        Write(context, "Error: _DemoAtlasAgent::_CopyLOD: Invalid transform!\n");
        stats.code = -1;
        return stats;
    }
    if (spec.constraintTest > 5)
    {
        Write(context, "Error: _DemoAtlasAgent::_CopyLODTransfTempl: Invalid constraint test!\n");
        stats.code = -1;
        return stats;
    }
    // The higher-LOD test does not exist: such a level fails rather than
    // copy nothing and report success.
    if (spec.hlodSpec)
    {
        Trace(context, spec, flags, "d");
        if (g_hlodNote.First())
            Write(context,
                  "TODO: _GeometryCopyAgent::_IsHLODDataPresent: this does not work for other than 1-bit voxels! "
                  "Needs to be fixed before used on variable-LOD data!\n",
                  true);
        stats.code = -1;
        return stats;
    }
    kWalks[spec.transf.kind][spec.constraintTest](context, spec, stats, flags);
    // The level is marked if at least one voxel slot was stored, even when other voxels failed.
    // The modulo keeps the shift below 32, so level 33 shares bit 1 with level 1.
    if (stats.store_bt_vx_c + stats.store_sep_vx_c > 0)
        stats.lodMask |= 1u << (uint32_t(spec.dstLodIndex) % 32);
    return stats;
}
} // namespace KEPlotterAgent
