// The voxel-by-voxel copy of one source BT: one kernel per value width and
// mode (translated or in place; no voxel test, inside or outside the
// constraint box). Values pass bit for bit; empty source voxels never
// clear the destination.

#include "Database/VLod.h"
#include "game_volume/kvVolumeAgentGeometryCopy/GeometryCopyAgent.h"
#include "game_volume/kvVolumeAgentGeometryCopy/OnceFlag.h"
#include "kv_t/PrintStream.h"

#include <cstring>

using ke::database::CellPos;
using ke::database::MortonSlotTable;
using ke::database::VLod;

namespace KEPlotterAgent
{
namespace
{
// Which voxels pass, judged by their position in the source before translation.
enum class VoxelTest
{
    None,
    Inside,
    Outside
};

// Takes the lock itself, so it must not be called with it held.
void Report(std::mutex& lock, const char* text)
{
    std::lock_guard guard(lock);
    kvOut.WriteStr(text);
}

void ReportFailure(std::mutex& lock, const _LODSpec& spec, int code, uint32_t bits)
{
    // Held across the entire chain of writes, so the pieces of one message are not mixed with
    // messages of concurrent copies that take the same lock.
    std::lock_guard guard(lock);
    kvOut.WriteStr("Error: _GeometryCopyAgent::_CopyBTVoxelsSized: ErrCode(")
        .WriteInt64(code)
        .WriteStr("): Failed to copy voxel with vx_bits=")
        .WriteUInt64(bits)
        .WriteStr(", SDP=")
        .WriteInt64(spec.sdp)
        .WriteStr(" at src/dest lod_i:")
        .WriteInt64(spec.srcLodIndex)
        .WriteStr(":")
        .WriteInt64(spec.dstLodIndex)
        .WriteStr("!\n");
}

bool Passes(VoxelTest test, const AABB3i& box, int64_t x, int64_t y, int64_t z)
{
    if (test == VoxelTest::None)
        return true;
    // Half-open box: with minX 0 and maxX 8, x = 7 is inside and x = 8 is outside. Inside and
    // Outside are therefore exact complements, and a voxel on the border passes one of them, not
    // both.
    const bool inside =
        x >= box.minX && x < box.maxX && y >= box.minY && y < box.maxY && z >= box.minZ && z < box.maxZ;
    return (test == VoxelTest::Inside) == inside;
}

// Copies one BT of voxels of 1 << K bits. The return value is 0 on every path; errors go to
// stats.code. remaining may be null; otherwise the voxels that were stored are zeroed in it, which
// lets a move drop exactly those from the source.
template <int K, bool Translate, VoxelTest Test>
int CopySized(std::mutex& lock, const _LODSpec& spec, const CellPos& cell, const uint8_t* data, _CopyStats& stats,
              uint8_t* remaining)
{
    // The halvings per axis add up to K, so the voxels fill the 512 bits at each width. For K = 4
    // they are 1, 1 and 2, giving 4 x 4 x 2 = 32 voxels of 16 bits.
    constexpr int hx = K / 3, hy = (K + 1) / 3, hz = (K + 2) / 3;
    constexpr int ex = 8 >> hx, ey = 8 >> hy, ez = 8 >> hz;
    // For these widths the stored y and z axes are exchanged against the world's, so positions are
    // swapped before the box test and translation and swapped back for addressing.
    constexpr bool exchange = K == 1 || K == 4 || K == 7;
    constexpr uint32_t bits = 1u << K;
    const VLod& src = *spec.srcVLod;
    VLod& dst = *spec.dstVLod;
    const int32_t s = src.GetVoxelShift(), b = src.GetBtShift();
    const int32_t s2 = dst.GetVoxelShift(), b2 = dst.GetBtShift();
    // The BT's corner in storage axis order. With b = 3 and K = 4, cell (1, 1, 1) begins at (4, 4,
    // 2). The shift is done in 64 bits, as the intermediate value may pass the int range.
    const int64_t bx = (int64_t(cell.x) << b) >> hx, by = (int64_t(cell.y) << b) >> hy,
                  bz = (int64_t(cell.z) << b) >> hz;
    const auto& d = spec.transf.dPosWc;
    if constexpr (K == 9)
    {
        // A 512-bit voxel fills its BT: a voxel-aligned translation is
        // BT-aligned too, so the BT should have been moved whole.
        static OnceFlag aligned, failed;
        // A BT that fails the box test is no error: it simply does not take part in the copy.
        if (!Passes(Test, spec.boxA, bx, by, bz))
            return 0;
        if (aligned.First())
            Report(lock, "Error: _GeometryCopyAgent::_CopyBTVoxelsSized: shouldn't get here if transf correctly "
                         "voxel-aligned because it would be BT aligned, too!\n");
        // Set each time this point is reached, whereas the messages are limited by their flags.
        // remaining is left untouched, so a move keeps the voxel in the source.
        stats.code = -1;
        if (failed.First())
            ReportFailure(lock, spec, -1, bits);
        return 0;
    }
    else
    {
        static OnceFlag unplaced;
        for (int lz = 0; lz < ez; ++lz)
            for (int ly = 0; ly < ey; ++ly)
                for (int lx = 0; lx < ex; ++lx)
                {
                    const int64_t dbx = bx + (int64_t(lx) << s), dby = by + (int64_t(ly) << s),
                                  dbz = bz + (int64_t(lz) << s);
                    // World axis order from here, which is what boxA and the translation are
                    // compared and added in.
                    const int64_t px = dbx, py = exchange ? dbz : dby, pz = exchange ? dby : dbz;
                    if (!Passes(Test, spec.boxA, px, py, pz))
                        continue;
                    // The slot of the voxel in its BT is the sum of three table entries, one per
                    // axis, found in consecutive runs of 64.
                    const uint32_t n = MortonSlotTable[size_t(lx)] + MortonSlotTable[64 + size_t(ly)] +
                                       MortonSlotTable[128 + size_t(lz)];
                    const int64_t qx = Translate ? px + d[0] : px, qy = Translate ? py + d[1] : py,
                                  qz = Translate ? pz + d[2] : pz;
                    // Moved past the int range a voxel has no place in the
                    // destination (it would wrap to the far side of the
                    // world): it stays in the source and the copy fails.
                    if (Translate && (qx != int32_t(qx) || qy != int32_t(qy) || qz != int32_t(qz)))
                    {
                        stats.code = -1;
                        if (unplaced.First())
                            ReportFailure(lock, spec, -1, bits);
                        continue;
                    }
                    // Back to the storage order. The source's K is used for the destination as
                    // well, so both levels must have the same value width.
                    const CellPos q{int32_t(qx), int32_t(exchange ? qz : qy), int32_t(exchange ? qy : qz)};
                    const CellPos dcell{q.x >> (b2 - hx), q.y >> (b2 - hy), q.z >> (b2 - hz)};
                    // The mask also works below zero: with s2 = 0 and ex = 4, x = -1 gives slot
                    // coordinate 3, the last one of the cell before 0.
                    const uint32_t m = MortonSlotTable[size_t((q.x >> s2) & (ex - 1))] +
                                       MortonSlotTable[64 + size_t((q.y >> s2) & (ey - 1))] +
                                       MortonSlotTable[128 + size_t((q.z >> s2) & (ez - 1))];
                    if constexpr (bits < 8)
                    {
                        const uint8_t mask = uint8_t((1u << bits) - 1);
                        // Several voxels share a byte. With 2 bits a voxel, slot 5 starts at bit
                        // 10, which is byte 1, shift 2.
                        const uint32_t shift = (n * bits) & 7, shift2 = (m * bits) & 7;
                        // The value is checked before the destination is asked for a BT to write,
                        // so an empty voxel requests none.
                        const uint8_t value = uint8_t((data[n * bits / 8] >> shift) & mask);
                        if (value == 0)
                            continue;
                        uint8_t& out = dst.GetCachedBtForWrite(dcell).GetBtForWrite()[m * bits / 8];
                        // The old value's bits are cleared first; a plain OR would blend the two
                        // values. Neighbours in the same byte are kept.
                        out = uint8_t((out & ~(mask << shift2)) | (value << shift2));
                        if (remaining)
                            remaining[n * bits / 8] &= uint8_t(~(mask << shift));
                    }
                    else
                    {
                        constexpr uint32_t bytes = bits / 8;
                        const uint8_t* value = data + n * bytes;
                        bool empty = true;
                        // A wide voxel counts as empty only if its bytes are all zero, so the scan
                        // stops at the first one set.
                        for (uint32_t i = 0; i < bytes && empty; ++i)
                            empty = value[i] == 0;
                        if (empty)
                            continue;
                        std::memcpy(dst.GetCachedBtForWrite(dcell).GetBtForWrite() + m * bytes, value, bytes);
                        if (remaining)
                            std::memset(remaining + n * bytes, 0, bytes);
                    }
                    ++stats.store_sep_vx_c;
                }
        return 0;
    }
}

using Kernel = int (*)(std::mutex&, const _LODSpec&, const CellPos&, const uint8_t*, _CopyStats&, uint8_t*);

// The order must match the numbers returned by ModeOf.
template <int K>
constexpr std::array<Kernel, 5> KernelsOfWidth()
{
    return {&CopySized<K, true, VoxelTest::None>, &CopySized<K, true, VoxelTest::Inside>,
            &CopySized<K, false, VoxelTest::Inside>, &CopySized<K, true, VoxelTest::Outside>,
            &CopySized<K, false, VoxelTest::Outside>};
}

constexpr std::array<std::array<Kernel, 5>, 10> kKernels = {
    KernelsOfWidth<0>(), KernelsOfWidth<1>(), KernelsOfWidth<2>(), KernelsOfWidth<3>(), KernelsOfWidth<4>(),
    KernelsOfWidth<5>(), KernelsOfWidth<6>(), KernelsOfWidth<7>(), KernelsOfWidth<8>(), KernelsOfWidth<9>()};

// The mode of a (transform kind, constraint test) pair that copies voxels:
// translated unless in place (kind 0), the voxel test of tests 2 and 4.
int ModeOf(uint32_t kind, uint8_t test)
{
    if (test == 2)
        return kind == 0 ? 2 : 1;
    if (test == 4)
        return kind == 0 ? 4 : 3;
    // Given the choice made in _CopyBTTempl, the other tests come here just for WCPOS, which is
    // translated and has no test per voxel.
    return 0;
}
} // namespace

// Picks the kernel for the level's value width and the specification's mode. The width is checked
// first because it indexes kKernels directly; outside 0 to 9 nothing is copied and both the return
// value and stats.code are -1.
int _GeometryCopyAgent::_CopyBTVoxels(std::mutex& msgLock, const _LODSpec& spec, const CellPos& cell,
                                      const uint8_t* data, _CopyStats& stats, uint8_t* remaining)
{
    const int32_t k = int32_t(spec.srcVLod->GetValueWidthCode());
    if (k < 0 || k > 9)
    {
        std::lock_guard guard(msgLock);
        kvOut.WriteStr("Error: _GeometryCopyAgent::_CopyBTVoxels: Invalid voxel size spec (")
            .WriteInt64(k)
            .WriteStr(")!\n");
        stats.code = -1;
        return -1;
    }
    return kKernels[size_t(k)][size_t(ModeOf(spec.transf.kind, spec.constraintTest))](msgLock, spec, cell, data,
                                                                                      stats, remaining);
}
} // namespace KEPlotterAgent
