#include "Core/System/Log.h"
#include "game_volume/kvVolumePlotterHead/PlotterHead.h"
#include "kv_t/Geometry.h"
#include "kv_t/TruncToInt.h"

#include <algorithm>
#include <climits>

using ke::database::CellPos;
using ke::database::GridBox;
using ke::database::ILayer;
using ke::database::VLod;

namespace
{
bool Overlaps(const AABB3i& a, const AABB3i& b)
{
    return a.minX < b.maxX && b.minX < a.maxX && a.minY < b.maxY && b.minY < a.maxY && a.minZ < b.maxZ &&
           b.minZ < a.maxZ;
}

bool IsVolume(const AABB3i& b) { return b.minX < b.maxX && b.minY < b.maxY && b.minZ < b.maxZ; }

int32_t& Min(AABB3i& b, int axis) { return axis == 0 ? b.minX : axis == 1 ? b.minY : b.minZ; }
int32_t& Max(AABB3i& b, int axis) { return axis == 0 ? b.maxX : axis == 1 ? b.maxY : b.maxZ; }
int32_t Min(const AABB3i& b, int axis) { return axis == 0 ? b.minX : axis == 1 ? b.minY : b.minZ; }
int32_t Max(const AABB3i& b, int axis) { return axis == 0 ? b.maxX : axis == 1 ? b.maxY : b.maxZ; }

// The parts of the pieces outside c: per axis, the parts below and above c
// go to the result and the middle parts on to the next axis; what is left
// after z lies inside c.
std::vector<AABB3i> PartsOutside(const std::vector<AABB3i>& pieces, const AABB3i& c)
{
    std::vector<AABB3i> result, middle = pieces, next;
    for (int axis = 0; axis < 3 && !middle.empty(); ++axis)
    {
        next.clear();
        for (const AABB3i& piece : middle)
        {
            AABB3i below = piece, inside = piece, above = piece;
            Max(below, axis) = std::min(Max(piece, axis), Min(c, axis));
            Min(inside, axis) = std::max(Min(piece, axis), Min(c, axis));
            Max(inside, axis) = std::min(Max(piece, axis), Max(c, axis));
            Min(above, axis) = std::max(Min(piece, axis), Max(c, axis));
            for (const AABB3i& part : {below, above})
                if (IsVolume(part))
                    result.push_back(part);
            if (IsVolume(inside))
                next.push_back(inside);
        }
        middle.swap(next);
    }
    return result;
}
} // namespace

void _KvVPlotterHead::SpatialList::Merge()
{
    if (type != BOX_LIST)
        return;
    if (boxes.size() > 500)
        KE_LOG_INFO("SpatialList::Merge : list is too big to merge ({})", boxes.size());
    std::vector<AABB3i> input;
    input.swap(boxes);
    for (const AABB3i& p : input)
    {
        const size_t kept = boxes.size();
        size_t c = 0;
        while (c < kept && !Overlaps(boxes[c], p))
            ++c;
        if (c == kept)
        {
            boxes.push_back(p);
            continue;
        }
        std::vector<AABB3i> pieces{p};
        for (; c < kept && !pieces.empty(); ++c)
            pieces = PartsOutside(pieces, boxes[c]);
        boxes.insert(boxes.end(), pieces.begin(), pieces.end());
    }
}

namespace
{
// The cells of the level inside the filter (both corners inclusive; no
// filter unless it is a valid volume), in the iterator's order: those
// holding a BT or, with contentBelow, also those holding data only in finer
// levels.
std::vector<CellPos> LevelCells(VLod& lod, const GridBox& filter, bool contentBelow)
{
    const bool filtered = filter.minX < filter.maxX && filter.minY < filter.maxY && filter.minZ < filter.maxZ;
    const int32_t s = std::clamp(lod.GetBtShift(), 0, 62);
    const int64_t lo[3] = {filter.minX >> s, filter.minY >> s, filter.minZ >> s};
    const int64_t hi[3] = {filter.maxX >> s, filter.maxY >> s, filter.maxZ >> s};
    std::vector<CellPos> cells;
    for (auto it = lod.ReadBtIteratorAll(contentBelow); it.IsValid(); it.Next())
    {
        if (!contentBelow && !it.HasBt())
            continue;
        const CellPos c = it.GetBtPosition();
        if (!filtered ||
            (c.x >= lo[0] && c.x <= hi[0] && c.y >= lo[1] && c.y <= hi[1] && c.z >= lo[2] && c.z <= hi[2]))
            cells.push_back(c);
    }
    return cells;
}

// Which cells of a level a split counts to choose the level, and which it
// returns as the parts.
enum class Cells
{
    // Those holding a BT, both.
    Bts,
    // Counted by their BTs; the parts are every cell over data at the level
    // or below it.
    DataAtBtLevel,
    // Those over data at the level or below it, both.
    Data
};

// The parts of the coarsest level above lodIndex with at least threshold
// cells inside the filter, and lodIndex becomes that level. Without such a
// level: only the filter.
std::vector<GridBox> CoarsestParts(ILayer* layer, int& lodIndex, uint32_t threshold, const GridBox& filter,
                                   Cells which)
{
    for (int i = layer ? int(layer->GetLodCount()) - 1 : -1; i > lodIndex; --i)
    {
        VLod* lod = layer->GetLod(uint32_t(i));
        std::vector<CellPos> cells = LevelCells(*lod, filter, which == Cells::Data);
        if (cells.size() < threshold)
            continue;
        if (which == Cells::DataAtBtLevel)
            cells = LevelCells(*lod, filter, true);
        // c << s, held to the int64 range for a level coarser than any
        // coordinate.
        const int32_t s = std::clamp(lod->GetBtShift(), 0, 62);
        const int64_t limit = INT64_MAX >> s;
        const auto corner = [&](int64_t c) { return std::clamp(c, -limit, limit) << s; };
        std::vector<GridBox> result(cells.size());
        for (size_t k = 0; k < cells.size(); ++k)
        {
            const CellPos& c = cells[k];
            GridBox& b = result[k];
            b.minX = corner(c.x), b.minY = corner(c.y), b.minZ = corner(c.z);
            b.maxX = corner(int64_t(c.x) + 1), b.maxY = corner(int64_t(c.y) + 1), b.maxZ = corner(int64_t(c.z) + 1);
        }
        lodIndex = i;
        return result;
    }
    return {filter};
}
} // namespace

std::vector<GridBox> _KvVPlotterHead::FromLayerBts(ILayer* layer, int& lodIndex, uint32_t threshold,
                                                   const GridBox& filter)
{
    return CoarsestParts(layer, lodIndex, threshold, filter, Cells::Bts);
}

std::vector<AABB3i> _KvVPlotterHead::FromLayerBts(ILayer* layer, int& lodIndex, uint32_t threshold,
                                                  const AABB3i& filter)
{
    std::vector<AABB3i> result;
    for (const GridBox& b : FromLayerBts(layer, lodIndex, threshold, GridBox::Scaled(filter, 1, 1, 1)))
        result.push_back({SaturateToInt(b.minX), SaturateToInt(b.minY), SaturateToInt(b.minZ), SaturateToInt(b.maxX),
                          SaturateToInt(b.maxY), SaturateToInt(b.maxZ)});
    return result;
}

std::vector<GridBox> _KvVPlotterHead::ContentParts(ILayer* layer, int& lodIndex, uint32_t threshold,
                                                   const GridBox& filter)
{
    return CoarsestParts(layer, lodIndex, threshold, filter, Cells::DataAtBtLevel);
}

std::vector<GridBox> _KvVPlotterHead::LodBuildParts(ILayer* layer, int level, uint32_t threshold,
                                                    const GridBox& filter)
{
    const bool below = layer && level >= 1 && layer->GetLodChecked(uint32_t(level)) &&
                       layer->GetLodChecked(uint32_t(level - 1));
    int settled = level;
    return below ? CoarsestParts(layer, settled, threshold, filter, Cells::Data) : std::vector<GridBox>{filter};
}

int _KvVPlotterHead::SplitBoxGrid(const AABB3i& box, const KvVec3i& shifts, int m, AABB3i* out)
{
    const int64_t k = int64_t(1) << m;
    int64_t lo[3], cells[3];
    for (int axis = 0; axis < 3; ++axis)
    {
        const int64_t edge = int64_t(1) << shifts[axis];
        lo[axis] = int64_t(Min(box, axis)) & -edge;
        const int64_t hi = (int64_t(Max(box, axis)) + edge - 1) & -edge;
        cells[axis] = hi > lo[axis] ? (hi - lo[axis]) >> shifts[axis] : 0;
    }
    // The first cell and the cell count of part j along an axis.
    auto part = [&](int axis, int64_t j, int64_t& first, int64_t& count) {
        const int64_t share = cells[axis] / k, extra = cells[axis] % k;
        first = j * share + std::min(j, extra);
        count = share + (j < extra ? 1 : 0);
    };
    int written = 0;
    for (int64_t pz = 0; pz < k; ++pz)
        for (int64_t py = 0; py < k; ++py)
            for (int64_t px = 0; px < k; ++px)
            {
                int64_t first[3], count[3];
                part(0, px, first[0], count[0]);
                part(1, py, first[1], count[1]);
                part(2, pz, first[2], count[2]);
                if (count[0] == 0 || count[1] == 0 || count[2] == 0)
                    continue;
                int32_t bounds[6];
                for (int axis = 0; axis < 3; ++axis)
                {
                    bounds[axis] = SaturateToInt(lo[axis] + (first[axis] << shifts[axis]));
                    bounds[3 + axis] = SaturateToInt(lo[axis] + ((first[axis] + count[axis]) << shifts[axis]));
                }
                out[written++] = {bounds[0], bounds[1], bounds[2], bounds[3], bounds[4], bounds[5]};
            }
    return written;
}
