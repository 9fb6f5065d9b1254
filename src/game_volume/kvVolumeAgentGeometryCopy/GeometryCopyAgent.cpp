// The geometry copy agent's records, its entry points, the layer check and
// the per-SDP loop that sets up each level pair's spec.

#include "game_volume/kvVolumeAgentGeometryCopy/GeometryCopyAgent.h"

#include "Core/System/Log.h"
#include "Core/Thread/Thread.h"
#include "Database/KvScene.h"
#include "Database/VLod.h"
#include "game_volume/kvVolumeAgentGeometryCopy/OnceFlag.h"
#include "kv_t/PrintStream.h"
#include "kv_t/TruncToInt.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>

using ke::database::ILayer;
using ke::database::ILayerManager;
using ke::database::VLod;

// Turns a request to copy a layer into one spec per level pair and hands each spec to
// _DemoAtlasAgent::_CopyLOD, which does the copying. CopyLayer resolves a name to two layer
// indices, _CopyLayer packs the options and works out the SDP range, _CheckLayers decides whether
// anything may be copied, and _CopyLODs walks the range from fine to coarse. For each SDP the box
// and the translation are derived anew from the caller's world values, because rounding and
// alignment depend on the level. Statistics merge upwards through the same calls, and messages
// share the lock of the context.
void KERendContext::ResetCollectionSlots() { slots.fill({}); }

namespace KEPlotterAgent
{
namespace
{
using Vec = std::array<int32_t, 3>;

// The masks nest: flags 4 passes all three tests, flags 2 passes errors and warnings, and flags 1
// passes errors alone.
bool Errors(int32_t flags) { return (flags & 7) != 0; }
bool Warnings(int32_t flags) { return (flags & 6) != 0; }
bool Notes(int32_t flags) { return (flags & 4) != 0; }

// The lock covers one call, so a message that must stay in one piece has to be built as one string
// first.
void Write(KERendContext& context, const std::string& text)
{
    std::lock_guard guard(context.msgLock);
    kvOut.WriteStr(text.c_str());
}

uint32_t BitsOf(const VLod& lod) { return 1u << lod.GetValueWidthCode(); }


// The level of SDP sdp in the layer and its index, or -1.
VLod* LevelOfSdp(ILayer* layer, int32_t sdp, int32_t& index)
{
    index = -1;
    VLod* first = layer ? layer->GetLodChecked(0) : nullptr;
    if (!first)
        return nullptr;
    // The index assumes that each level's voxel shift is one above the last: with a first shift of
    // 2, SDP 5 is looked for at index 3. The subtraction is done in 64 bits so that it cannot
    // overflow.
    const int64_t i = int64_t(sdp) - first->GetVoxelShift();
    VLod* lod = i >= 0 && i <= INT32_MAX ? layer->GetLodChecked(uint32_t(i)) : nullptr;
    // Confirms the assumption behind the index; a layer whose shifts have gaps gives no level here
    // rather than a wrong one.
    if (!lod || lod->GetVoxelShift() != sdp)
        return nullptr;
    index = int32_t(i);
    return lod;
}

// A spec of the level pair of SDP sdp, false when either level is missing.
bool BuildSpec(_LODSpec& spec, const _LayerPair& pair, int32_t sdp, const _Constraint& constraint,
               const _Transf& transf)
{
    // On false the spec is left half filled and must not be used.
    spec.pair = pair;
    spec.sdp = sdp;
    spec.srcVLod = LevelOfSdp(pair.srcLayer, sdp, spec.srcLodIndex);
    if (!spec.srcVLod)
        return false;
    spec.dstVLod = LevelOfSdp(pair.dstLayer, sdp, spec.dstLodIndex);
    if (!spec.dstVLod)
        return false;
    // Both setters read srcVLod, so they come after the lookups. Only dPosWc is taken from the
    // caller's transform; its kind and scaled fields are worked out again for this level.
    spec.SetConstraint(constraint);
    spec.SetTransf(transf.dPosWc);
    return true;
}

std::string Text(const Vec& v)
{
    return "(" + std::to_string(v[0]) + "," + std::to_string(v[1]) + "," + std::to_string(v[2]) + ")";
}
} // namespace

std::atomic<uint32_t>& CopyOnceGeneration()
{
    // A function-local static is initialised on first use, also when several threads arrive at
    // once.
    static std::atomic<uint32_t> generation{1};
    return generation;
}

void _GeometryCopyAgent::ResetOnceFlags() { CopyOnceGeneration().fetch_add(1); }

void _CopyStats::Merge(const _CopyStats& o)
{
    // The OR makes a failure stick: 0 | -1 is -1, and later successes cannot clear it.
    code |= o.code;
    lodMask |= o.lodMask;
    load_sep_vx_c += o.load_sep_vx_c;
    store_sep_vx_c += o.store_sep_vx_c;
    removed_bt_c += o.removed_bt_c;
    load_bt_vx_c += o.load_bt_vx_c;
    store_bt_vx_c += o.store_bt_vx_c;
    store_bt_c += o.store_bt_c;
}

void _LayerPair::Reset()
{
    *this = _LayerPair{};
    // Opens the SDP range to 0..255. With plain zero flags MaxSdp() would be 0 and the range would
    // be cut down to nothing.
    flags = (0u << 9) | (255u << 17);
    debugMatrix = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
}

void _Constraint::Reset()
{
    options &= 0x80;
    minSdp = 0;
    maxSdp = 255;
    boxKind = 0;
    for (AABB3i* b : {&box1, &box2, &box3})
        b->InitEmpty(true);
}

// Stores the three vectors as given, without checking that they agree, and sets the kind even for
// a zero move.
void _Transf::SetWcPos(const Vec& log, const Vec& scaled, const Vec& wc)
{
    scaledDPosLog = log;
    scaledDPosWc = scaled;
    dPosWc = wc;
    kind = WCPOS;
}

void _Transf::Print(KERendContext& context) const
{
    static const char* const kNames[] = {"NONE", "LOGPOS", "WCPOS", "CUSTOM"};
    // The bound on kind keeps a value outside the enum from reading past the name table.
    Write(context, std::string(kind < 4 ? kNames[kind] : "ERROR") + ": dPosWc=" + Text(dPosWc) +
                       " scaledDPosWc=" + Text(scaledDPosWc) + " scaledDPosLog=" + Text(scaledDPosLog) + "\n");
}

// The axes are exchanged before scaling, so f.y applies to the world z of an exchanging layer.
// Products are formed in 64 bits and saturated, so a far corner sticks at the int limit instead of
// wrapping to the other side.
Vec KvToLogicalSpace(const Vec& v, uint32_t bits)
{
    const bool exchange = ke::database::ExchangesYZ(bits);
    const ke::database::CellPos f = ke::database::GridDimsForPartCount({1, 1, 1}, bits);
    const int64_t x = v[0], y = exchange ? v[2] : v[1], z = exchange ? v[1] : v[2];
    return {SaturateToInt(x * f.x), SaturateToInt(y * f.y), SaturateToInt(z * f.z)};
}

// Any non-zero boxKind is handled alike, and only box1 is used. The result is test 0, 1 or 2; the
// outside tests are not chosen here.
void _LODSpec::SetConstraint(const _Constraint& constraint)
{
    constraintTest = 0;
    for (AABB3i* b : {&boxA, &boxB, &boxC})
        b->InitEmpty(true);
    if (constraint.boxKind == 0)
        return;
    boxA = constraint.box1;
    // Starts from the general case, a box that cuts BTs; the check at the end lowers it to 1 when
    // all six bounds lie on BT edges.
    constraintTest = 2;
    const uint32_t bits = BitsOf(*srcVLod);
    const Vec lo = KvToLogicalSpace({boxA.minX, boxA.minY, boxA.minZ}, bits);
    const Vec hi = KvToLogicalSpace({boxA.maxX, boxA.maxY, boxA.maxZ}, bits);
    boxB = {lo[0], lo[1], lo[2], hi[0], hi[1], hi[2]};
    // The cells through the database's capped shift (past an int BT edge
    // an int corner lies in cell -1 or 0); the grid test by the exact one.
    const int32_t b = srcVLod->GetBtShift(), cb = ke::database::IntShift(b);
    boxC = {boxB.minX >> cb, boxB.minY >> cb, boxB.minZ >> cb, boxB.maxX >> cb, boxB.maxY >> cb, boxB.maxZ >> cb};
    const int32_t bounds[6] = {boxB.minX, boxB.minY, boxB.minZ, boxB.maxX, boxB.maxY, boxB.maxZ};
    // Shifting down and up again keeps only multiples of the BT edge: with a BT shift of 5 a bound
    // of 64 comes back as 64, but 70 comes back as 64 and leaves the test at 2. One such bound is
    // enough.
    if (std::all_of(std::begin(bounds), std::end(bounds),
                    [b](int32_t v) { return ((int64_t(v) >> b) << b) == int64_t(v); }))
        constraintTest = 1;
}

void _LODSpec::SetTransf(const Vec& d)
{
    // Clears the previous result, so the early return for a zero move leaves kind NONE.
    transf = _Transf{};
    const int64_t e = int64_t(1) << srcVLod->GetVoxelShift();
    Vec r;
    // Adds half a voxel and clears the low bits. With an edge of 8, 11 becomes 8, 12 becomes 16
    // and -12 becomes -8.
    for (int a = 0; a < 3; ++a)
        r[size_t(a)] = SaturateToInt((int64_t(d[size_t(a)]) + e / 2) & ~(e - 1));
    // A move of less than half a voxel vanishes at this level: with an edge of 8, 3 rounds to 0.
    // The same move can still count at a finer level.
    if (r == Vec{0, 0, 0})
        return;
    const Vec l = KvToLogicalSpace(r, BitsOf(*srcVLod));
    const int32_t b = srcVLod->GetBtShift(), cb = ke::database::IntShift(b);
    const Vec c{l[0] >> cb, l[1] >> cb, l[2] >> cb};
    transf.dPosWc = r;
    transf.scaledDPosWc = l;
    transf.scaledDPosLog = c;
    bool whole = true;
    // Each axis must survive the round trip through cells: with a BT shift of 5, 64 is cell 2 and
    // returns as 64, while 72 is also cell 2 and fails. One failing axis makes the move WCPOS, and
    // scaledDPosLog then holds only the cell rounded down. The 64-bit shift keeps large cells from
    // overflowing.
    for (int a = 0; a < 3; ++a)
        whole = whole && (int64_t(c[size_t(a)]) << b) == l[size_t(a)];
    transf.kind = whole ? _Transf::LOGPOS : _Transf::WCPOS;
}

bool _GeometryCopyAgent::_IsBTAligned(int32_t sdp, int32_t bits, bool exchangeYZ, const Vec& v)
{
    ke::database::CellPos f = ke::database::GridDimsForPartCount({1, 1, 1}, uint32_t(std::max(bits, 1)));
    // v stays in world axes, so the grid counts are exchanged instead of the vector.
    if (exchangeYZ && ke::database::ExchangesYZ(uint32_t(bits)))
        std::swap(f.y, f.z);
    // An 8-voxel cube is split into f BTs per axis. At SDP 2 the cube spans 32, so four BTs along
    // x are 8 each: x = 24 passes and 20 fails.
    const int64_t e = int64_t(8) << sdp;
    const int64_t extent[3] = {e / f.x, e / f.y, e / f.z};
    // A zero extent counts as unaligned, which also avoids dividing by it. Truncating division
    // suits negative values as well: -24 returns as -24, but -20 returns as -16. A zero component
    // passes for any non-zero extent.
    for (int a = 0; a < 3; ++a)
        if (extent[a] == 0 || int64_t(v[size_t(a)]) / extent[a] * extent[a] != v[size_t(a)])
            return false;
    return true;
}

_CopyStats _GeometryCopyAgent::CopyLayer(KERendContext& context, ILayerManager* dstCollection, const char* layerName,
                                         int32_t srcSlot, int32_t matchKind, int32_t createMode,
                                         const _Constraint& constraint, const _Transf& transf, int32_t flags,
                                         void* userData)
{
    ILayerManager* source =
        srcSlot >= 0 && srcSlot < int32_t(context.slots.size()) ? context.slots[size_t(srcSlot)].collection : nullptr;
    // A missing collection gives index -1 and no message here; the verdict is left to
    // _CheckLayers.
    const int32_t srcIndex = source ? int32_t(source->FindLayerIndex(layerName, matchKind)) : -1;
    const int32_t dstIndex = dstCollection ? int32_t(dstCollection->FindLayerIndex(layerName, matchKind)) : -1;
    if (Notes(flags))
        Write(context, std::string("Copying layer '") + layerName + "', src=#" + std::to_string(srcIndex) +
                           " dst=#" + std::to_string(dstIndex) + "\n");
    return _CopyLayer(context, dstCollection, dstIndex, createMode, srcSlot, srcIndex, constraint, transf, flags,
                      userData);
}

_CopyStats _GeometryCopyAgent::_CopyLayer(KERendContext& context, ILayerManager* dstCollection,
                                          int32_t dstLayerIndex, int32_t createMode, int32_t srcSlot,
                                          int32_t srcLayerIndex, const _Constraint& constraint,
                                          const _Transf& transf, int32_t flags, void* userData)
{
    _LayerPair pair;
    pair.Reset();
    pair.createMode = createMode;
    pair.srcSlot = srcSlot;
    pair.srcCollection =
        srcSlot >= 0 && srcSlot < int32_t(context.slots.size()) ? context.slots[size_t(srcSlot)].collection : nullptr;
    pair.srcLayerIndex = srcLayerIndex;
    pair.srcLayer = pair.srcCollection ? pair.srcCollection->GetLayerChecked(srcLayerIndex) : nullptr;
    pair.dstCollection = dstCollection;
    pair.dstLayerIndex = dstLayerIndex;
    pair.dstLayer = dstCollection ? dstCollection->GetLayerChecked(dstLayerIndex) : nullptr;
    pair.userData = userData;
    // Moves the constraint's option bits to their places in the pair and replaces the defaults
    // from Reset. Options 0x0A, for instance, gives move (bit 1) and first source LOD 2 (0x0A >>
    // 2), so the low part becomes 1 | 2 << 4 = 33.
    pair.flags = uint32_t((constraint.options >> 1) & 1) | uint32_t((constraint.options >> 2) & 31) << 4 |
                 uint32_t(constraint.minSdp) << 9 | uint32_t(constraint.maxSdp) << 17;

    // Has to come first: everything below dereferences both layers, and code 0 is what guarantees
    // that they exist.
    _CopyStats stats = _CheckLayers(context, pair, flags);
    if (stats.code < 0)
        return stats;
    if (Notes(flags))
        Write(context, "Source and destination layers seem to be O.K.\n");

    // These start values form an empty range. If no level qualifies, firstSdp ends up above
    // lastSdp, no level is visited and the copy returns code 0 with zero counters.
    int32_t lo = INT_MAX, hi = INT_MIN + 1;
    const auto take = [&](ILayer* layer, uint32_t first) {
        for (uint32_t i = first; i < layer->GetLodCount(); ++i)
            if (const int32_t sdp = layer->GetLod(i)->GetVoxelShift(); sdp > 0)
            {
                lo = std::min(lo, sdp);
                hi = std::max(hi, sdp);
            }
    };
    // The range spans the SDPs of either layer, not only the shared ones; BuildSpec later skips an
    // SDP that one side lacks. Levels with voxel shift 0 do not widen the range.
    take(pair.srcLayer, pair.FirstSrcLod());
    take(pair.dstLayer, 0);
    pair.firstSdp = std::max(lo, int32_t(pair.MinSdp()));
    pair.lastSdp = std::min(hi, int32_t(pair.MaxSdp()));

    const char* function = "KEPlotterAgent::_GeometryCopyAgent::_CopyLayer";
    if (Notes(flags))
    {
        // A thread id can only be turned into text through a stream.
        std::ostringstream thread;
        thread << std::this_thread::get_id();
        KE_LOG_INFO("{}: Thread #{} ({}) copying from {} ({}/{}) to {} ({}/{})", function, thread.str(),
                    ke::Thread::GetCurrentThreadName(), pair.srcLayer->name, srcLayerIndex,
                    static_cast<const void*>(pair.srcLayer), pair.dstLayer->name, dstLayerIndex,
                    static_cast<const void*>(pair.dstLayer));
    }
    stats.Merge(_CopyLODs(context, pair, constraint, transf, flags));
    if (Notes(flags))
        KE_LOG_INFO("{}: Copy stats (dest = {}) : code={}, store_bt_c={}, store_bt_vx_c={}, store_sep_vx_c={}",
                    function, pair.dstLayer->name, stats.code, stats.store_bt_c, stats.store_bt_vx_c,
                    stats.store_sep_vx_c);
    return stats;
}

_CopyStats _GeometryCopyAgent::_CheckLayers(KERendContext& context, const _LayerPair& pair, int32_t flags)
{
    _CopyStats stats;
    // Failure is the default; a single path below, with both layers present, distinct and of
    // matching width, sets the code to 0.
    stats.code = -1;
    if (pair.srcSlot < 0 || pair.srcSlot >= int32_t(context.slots.size()) || !pair.srcCollection)
    {
        if (Errors(flags))
            Write(context, "Error: _GeometryCopyAgent::_CheckLayers: Source collection slot " +
                               std::to_string(pair.srcSlot) + " is empty or out of range.\n");
        return stats;
    }
    if (pair.dstLayer)
    {
        // A missing source layer is reported only as a note, yet it still returns -1, so a caller
        // cannot tell it from an error by the code.
        if (!pair.srcLayer)
        {
            if (Notes(flags))
                Write(context, "Source layer doesn't exist, nothing to copy.\n");
            return stats;
        }
        if (pair.srcLayer == pair.dstLayer)
        {
            if (Errors(flags))
                Write(context, "Error: _GeometryCopyAgent::_CheckLayers: Source and destination are one layer.\n");
            return stats;
        }
        VLod* src = pair.srcLayer->GetLodChecked(0);
        VLod* dst = pair.dstLayer->GetLodChecked(0);
        // Only the first levels are compared. A layer without levels passes, and later yields no
        // level pair to copy.
        if (src && dst && src->GetValueWidthCode() != dst->GetValueWidthCode())
        {
            if (Errors(flags))
                Write(context, "Error: _GeometryCopyAgent::_CheckLayers: Source and destination layers differ in "
                               "voxel width.\n");
            return stats;
        }
        stats.code = 0;
        return stats;
    }
    // createMode only selects the message; without a destination layer the code stays -1 in each
    // case.
    if (pair.createMode == 0)
    {
        if (Warnings(flags))
            Write(context, "Warning: Destination layer doesn't exist and is not allowed to be created.\n");
    }
    else if (pair.createMode == 1 && !pair.srcLayer)
    {
        if (Warnings(flags))
            Write(context, "Warning: Both source and destination layers don't exist.\n");
    }
    else if (Errors(flags))
        Write(context, "ERROR: Layer-creating code not yet implemented!\n");
    return stats;
}

_CopyStats _GeometryCopyAgent::_CopyLODs(KERendContext& context, const _LayerPair& pair,
                                         const _Constraint& constraint, const _Transf& transf, int32_t flags)
{
    _CopyStats stats;
    // Only decides whether the transform is printed for each level; the copy itself does not
    // depend on it.
    const bool isVolume = std::strstr(pair.srcLayer->name.c_str(), "volume") != nullptr;
    for (int32_t L = pair.firstSdp; L <= pair.lastSdp; ++L)
    {
        _LODSpec a;
        if (!BuildSpec(a, pair, L, constraint, transf))
            continue;
        // Declared in the loop body because a.hlodSpec points to it and it has to live until
        // _CopyLOD returns. It describes the next finer pair, L - 1, which the first SDP does not
        // look for.
        _LODSpec b;
        if ((constraint.options & 1) != 0 && L != pair.firstSdp && BuildSpec(b, pair, L - 1, constraint, transf))
            a.hlodSpec = &b;
        // Past the first SDP only translations of whole BTs in both levels,
        // and at most two SDPs more.
        const bool srcOk = _IsBTAligned(a.srcVLod->GetVoxelShift(), int32_t(BitsOf(*a.srcVLod)), true,
                                        transf.dPosWc) &&
                           L <= pair.firstSdp + 2;
        const bool dstOk = _IsBTAligned(a.dstVLod->GetVoxelShift(), int32_t(BitsOf(*a.dstVLod)), true,
                                        transf.dPosWc);
        // Stopping instead of skipping loses nothing, since BT extents double with each SDP: a
        // move of 24 fits extent 8 but not 16, and so not 32 either. The first SDP is exempt and
        // may be copied voxel by voxel. With a first SDP of 2, SDP 4 is the last one copied, even
        // for a zero move.
        if (!(srcOk && dstOk) && L != pair.firstSdp)
            break;
        if (Notes(flags) && isVolume)
        {
            Write(context, " vlod#" +
                               std::to_string(a.srcVLod->GetVoxelShift() - pair.srcLayer->GetLod(0)->GetVoxelShift()) +
                               ": ");
            // Prints the move as rounded for this level, which can differ from the one the caller
            // passed.
            a.transf.Print(context);
        }
        // A failed level does not end the loop; its code stays in the merged result while coarser
        // levels are still tried.
        stats.Merge(_DemoAtlasAgent::_CopyLOD(context, a, flags));
    }
    if (Notes(flags))
        Write(context, " .. " + pair.srcLayer->name + "\n");
    return stats;
}
} // namespace KEPlotterAgent
