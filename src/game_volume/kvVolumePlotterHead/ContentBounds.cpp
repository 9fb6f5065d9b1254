// The content bounds of a head's volume layer over a range of levels, from
// each pen's content box, with a warning when a scan takes long.

#include "Core/System/Log.h"
#include "Core/Time/Clock.h"
#include "game_volume/kvVolumePlotterHead/PlotterHead.h"

#include <algorithm>
#include <cstdint>

namespace
{
// Seconds above which a scan is reported as suspiciously long.
constexpr double kLongScan = 0.75;

KvContentScanClockFn g_clock = nullptr;

double Now() { return g_clock ? g_clock() : ke::SecondsSinceStartup(); }

// The time runs from construction to destruction, so the timer must be the first local of a scan
// to cover all of it. Only the name's pointer is kept, so the text must outlive the timer.
class ScanTimer
{
public:
    explicit ScanTimer(const char* name) : m_name(name) {}
    ~ScanTimer()
    {
        const double seconds = Now() - m_start;
        if (seconds > kLongScan)
            KE_LOG_WARN("_KvVPlotterHead::{} : duration is suspiciously long ({} s)", m_name, seconds);
    }

private:
    const char* m_name;
    double m_start = Now();
};

// g must be a power of two for the mask to work. Negative values round towards minus infinity: -5
// with g = 8 gives -8.
int32_t AlignDown(int32_t v, int64_t g) { return int32_t(std::max<int64_t>(int64_t(v) & ~(g - 1), INT32_MIN)); }
// The sum is formed in 64 bits because v + g - 1 can pass INT32_MAX, where the result is then
// held.
int32_t AlignUp(int32_t v, int64_t g) { return int32_t(std::min<int64_t>((int64_t(v) + g - 1) & ~(g - 1), INT32_MAX)); }
} // namespace

void KvSetContentScanClock(KvContentScanClockFn clock) { g_clock = clock; }

// Unites the valid boxes of the levels. An empty range leaves out empty, and filter must not point
// to out, which is reset before filter is read.
AABB3i& _KvVPlotterHead::GetContentAABB(AABB3i& out, int firstLod, int lastLod, bool voxelExact,
                                        const AABB3i* filter, const float* transform, bool brickExact)
{
    const ScanTimer timer("GetContentAABB");
    out.InitEmpty(true);
    firstLod = std::max(firstLod, 0);
    lastLod = std::min(lastLod, lodRecordCount - 1);
    for (int i = firstLod; i <= lastLod; ++i)
    {
        AABB3i box;
        Pen* finer = i > firstLod ? &levelCaches[size_t(i - 1)] : nullptr;
        levelCaches[size_t(i)].CalcContentAABB(box, voxelExact, finer, filter, transform, brickExact);
        if (box.IsValid(false))
            out.Extend(box);
    }
    return out;
}

// A coarser level's box is often larger only through rounding, so a side of out moves only where
// the box passes the previous level's box rounded outwards to the current grid. With g = 8 and a
// previous minX of 5, a minX of 0 changes nothing, but -8 is taken.
AABB3i& _KvVPlotterHead::GetContentAABBDcFast(AABB3i& out, int firstLod, int lastLod, bool voxelExact,
                                              const AABB3i* filter, bool brickExact)
{
    const ScanTimer timer("GetContentAABBDcFast");
    out.InitEmpty(true);
    firstLod = std::max(firstLod, 0);
    lastLod = std::min(lastLod, lodRecordCount - 1);
    AABB3i previous;
    previous.InitEmpty(true);
    for (int i = firstLod; i <= lastLod; ++i)
    {
        Pen& pen = levelCaches[size_t(i)];
        if (!pen.Lod(Pen::kVolumeSlot))
            continue;
        AABB3i box;
        pen.CalcContentAABB(box, voxelExact, nullptr, filter, nullptr, brickExact);
        if (!box.IsValid(false))
            continue;
        if (!previous.IsValid(false))
            out = box;
        else
        {
            const int64_t g = int64_t(pen.VoxelSize()) * (voxelExact ? 1 : 8);
            if (box.minX < AlignDown(previous.minX, g))
                out.minX = box.minX;
            if (box.minY < AlignDown(previous.minY, g))
                out.minY = box.minY;
            if (box.minZ < AlignDown(previous.minZ, g))
                out.minZ = box.minZ;
            if (box.maxX > AlignUp(previous.maxX, g))
                out.maxX = box.maxX;
            if (box.maxY > AlignUp(previous.maxY, g))
                out.maxY = box.maxY;
            if (box.maxZ > AlignUp(previous.maxZ, g))
                out.maxZ = box.maxZ;
        }
        // Updated even if no side moved: the next level is measured against this box, not against
        // out.
        previous = box;
    }
    return out;
}
