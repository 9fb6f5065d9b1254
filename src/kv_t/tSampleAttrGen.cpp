/*
 * Builds nested sets of evenly spread unit directions, each level about twice the size of the one
 * before. PrepareSet takes a level through a fixed order: _Alloc sizes the arrays and the grid,
 * new samples are seeded, _CalcHyperuniformSubset pushes them apart, then DistributeToHalfspaces
 * and Interleave arrange them by the sign of z. The samples array is the lasting result, while the
 * cell arrays are scratch that SortIntoCells refills for each pass. The steps after seeding change
 * the new index range alone, so earlier levels keep their values and places.
 */
#include "kv_t/tSampleAttrInternal.h"

#include "kv_t/NumFormat.h"
#include "kv_t/PrintStream.h"
#include "kv_t/RandTable.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <new>
#include <optional>
#include <utility>

namespace KE_SAMPLE_ATTR
{
void _DirSetHelper::Free()
{
    samples.reset();
    cellSamples.reset();
    cellStart.reset();
    cellOf.reset();
    nearSlots.reset();
    count = res = res2 = 0;
}

// A unit component stays between 0.01 res and 0.99 res before the floor, so with res = 10 the ends
// -1 and 1 land in cells 0 and 9. The clamp keeps other values from indexing outside cellStart.
int32_t _DirSetHelper::CellIndex(float x, float y, float z) const
{
    const int32_t cx = std::clamp(HUCellCoord(x, res), 0, res - 1);
    const int32_t cy = std::clamp(HUCellCoord(y, res), 0, res - 1);
    const int32_t cz = std::clamp(HUCellCoord(z, res), 0, res - 1);
    return cx + cy * res + cz * res2;
}

// New arrays are held in locals and moved into the members once the last allocation has succeeded.
// A failure calls Free, so the previous level is lost too and count is 0.
int _DirSetHelper::_Alloc(int32_t n)
{
    std::unique_ptr<Sample[]> grown(new (std::nothrow) Sample[n]);
    if (!grown)
    {
        kvOut.SetMsgType(kvMsgRed)
            .WriteStr("Error: _DirSetHelper::_Alloc: Can't prepare array of ")
            .WriteInt(n)
            .WriteStr(" hyperuniform unit direction samples.\n")
            .SetMsgType(kvMsgGrey);
        Free();
        return -1;
    }
    const int32_t kept = std::min(count, n);
    std::copy(samples.get(), samples.get() + kept, grown.get());
    std::fill(grown.get() + kept, grown.get() + n, Sample{0.0f, 0.0f, 0.0f});

    // The grid is chosen so that the influence radius 2 / res is at least three average spacings.
    // For n = 511 the spacing is about 0.157 and 2 / 0.470 is 4.25, which gives 4 cells per axis
    // and a radius of 0.5. The cap of 100 bounds cellStart at 1000001 entries.
    const float spacing = std::sqrt(kvHUSphereArea / static_cast<float>(n));
    const int32_t cells = std::clamp(static_cast<int32_t>(std::floor(2.0f / (3.0f * spacing))), 1, 100);
    std::unique_ptr<CellSample[]> sorted(new (std::nothrow) CellSample[n]);
    std::unique_ptr<int32_t[]> starts(new (std::nothrow) int32_t[static_cast<size_t>(cells) * cells * cells + 1]);
    std::unique_ptr<int32_t[]> sampleCells(new (std::nothrow) int32_t[n]);
    std::unique_ptr<int32_t[]> near(new (std::nothrow) int32_t[n]);
    if (!sorted || !starts || !sampleCells || !near)
    {
        Free();
        return -1;
    }
    samples = std::move(grown);
    cellSamples = std::move(sorted);
    cellStart = std::move(starts);
    cellOf = std::move(sampleCells);
    nearSlots = std::move(near);
    count = n;
    res = cells;
    res2 = cells * cells;
    return 0;
}

int _DirSetHelper::PrepareSet(int32_t minPow, int32_t maxPow, uint32_t flags)
{
    int32_t previous = 0;
    for (int32_t pow = minPow; pow <= maxPow; ++pow)
    {
        const int32_t n = (1 << pow) - 1;
        const int32_t s = previous;
        std::optional<TPrintIndentScope> scope;
        if (HUVerbose(flags))
            scope.emplace(kvOut, 1,
                          kvStrCat5("Prepare hyperuniform set for ", HUPlain(n - s), " out of ", HUPlain(n),
                                    " samples"));
        if (_Alloc(n) != 0)
        {
            if (HUVerbose(flags))
                HUErrorLine("Error: _HUSet::Init: Failed to initialize HU dir set helper.\n");
            return -1;
        }

        // A level adds s + 1 samples to s old ones, so the modulo wraps once: going from 255 to
        // 511 copies samples 0 to 254 into 255 to 509 and sample 0 again into 510. For s = 1 the
        // test 2 < 2 fails and the level is seeded from the random table.
        if (pow != minPow && n - s < 2 * s)
        {
            if (HUVerbose(flags))
                kvOut.WriteStr("Adding ").WriteInt(n - s).WriteStr(" samples by cloning old samples.\n");
            for (int32_t j = 0; j < n - s; ++j)
                samples[s + j] = samples[j % s];
        }
        else
        {
            if (HUVerbose(flags))
                kvOut.WriteStr("Adding random ").WriteInt(n - s).WriteStr(" samples.\n");
            for (int32_t j = s; j < n; ++j)
            {
                const KvVec3f d = kvRandTableDirection(j);
                samples[j] = {d.x, d.y, d.z};
            }
        }

        // Relaxing can carry samples across z = 0, so balancing has to follow it, and Interleave
        // needs the balanced counts to fill its alternating places. Range 0..254 has 128 even and
        // 127 odd places, 255..510 has 128 of each, which is why one extra negative sample is
        // accepted.
        _CalcHyperuniformSubset(s, n - 1, kRelaxPasses, flags);
        DistributeToHalfspaces(s, n - 1, flags);
        Interleave(s, n - 1, 1);
        previous = n;
    }
    return 0;
}

namespace
{
// Moves the sample in slot along the sphere away from every other sample
// within radius r, weighted by 1 - distance/r, and stores it normalised.
// Returns the number of such neighbours. The neighbours are gathered first
// without a branch per candidate, then their pushes are summed in candidate
// order. Plain scalar code: this loop is most of the generation time.
int32_t RelaxSample(_DirSetHelper::CellSample* cells, int32_t slot, const int32_t* rangeBegin,
                    const int32_t* rangeEnd, int32_t rangeCount, double r, int32_t* nearSlots)
{
    _DirSetHelper::CellSample& p = cells[slot];
    const double px = p.x, py = p.y, pz = p.z;
    const double r2 = r * r;
    int32_t near = 0;
    for (int32_t range = 0; range < rangeCount; ++range)
        for (int32_t other = rangeBegin[range]; other < rangeEnd[range]; ++other)
        {
            const _DirSetHelper::CellSample& q = cells[other];
            const double dx = px - q.x, dy = py - q.y, dz = pz - q.z;
            // The entry is written before it is known to be a neighbour; near advances by 0 or 1,
            // so a rejected one is overwritten by the next. near cannot exceed the candidates
            // already visited, so count entries are enough.
            nearSlots[near] = other;
            near += (dx * dx + dy * dy + dz * dz < r2) & (other != slot);
        }

    double weight = 0.0, vx = 0.0, vy = 0.0, vz = 0.0;
    for (int32_t i = 0; i < near; ++i)
    {
        const _DirSetHelper::CellSample& q = cells[nearSlots[i]];
        const double dx = px - q.x, dy = py - q.y, dz = pz - q.z;
        // The weight falls linearly from 1 on the spot to 0.5 at r / 2 and 0 at r. Removing the
        // part of d along p leaves the tangential push, scaled to length 0.1 w. A fresh clone lies
        // exactly on its original: the push is zero, 1e-18 prevents 0 / 0, and other neighbours
        // have to part the two.
        const double w = std::clamp(1.0 - std::sqrt(dx * dx + dy * dy + dz * dz) / r, 0.0, 1.0);
        const double along = dx * px + dy * py + dz * pz;
        const double tx = dx - px * along, ty = dy - py * along, tz = dz - pz * along;
        const double scale = 0.1 * w / (std::sqrt(tx * tx + ty * ty + tz * tz) + 1e-18);
        weight += w;
        vx += tx * scale;
        vy += ty * scale;
        vz += tz * scale;
    }
    // Dividing by the summed weight makes the step a weighted mean of about 0.1 at most. Opposite
    // neighbours with weights 0.8 and 0.2 give (0.08 - 0.02) / 1.0 = 0.06, away from the nearer
    // one. Without neighbours 1e-6 keeps the division defined and p stays put.
    const double denominator = weight + 1e-6;
    const double mx = px + vx / denominator, my = py + vy / denominator, mz = pz + vz / denominator;
    double length = std::sqrt(mx * mx + my * my + mz * mz);
    if (length == 0.0)
        length = 1.0;
    p.x = static_cast<float>(mx / length);
    p.y = static_cast<float>(my / length);
    p.z = static_cast<float>(mz / length);
    return near;
}
} // namespace

// Every sample goes to the cell of its position; within a cell the most
// recently inserted (the highest index) comes first.
void _DirSetHelper::SortIntoCells()
{
    // This is a counting sort with the counts stored one place late, so that the running sum makes
    // cellStart[c + 1] the end of cell c. Two samples in cell 0 and one in cell 1 give 0,2,1, then
    // 0,2,3; filling lowers it to 0,0,2 and the shift restores 0,2,3.
    const int32_t cells = res * res2;
    std::fill(cellStart.get(), cellStart.get() + cells + 1, 0);
    for (int32_t i = 0; i < count; ++i)
    {
        const int32_t cell = CellIndex(samples[i].x, samples[i].y, samples[i].z);
        cellOf[i] = cell;
        ++cellStart[cell + 1];
    }
    for (int32_t c = 0; c < cells; ++c)
        cellStart[c + 1] += cellStart[c];
    // Filling from the back of each cell with increasing indices leaves the
    // highest index at the front.
    for (int32_t i = 0; i < count; ++i)
    {
        const int32_t slot = --cellStart[cellOf[i] + 1];
        cellSamples[slot] = {samples[i].x, samples[i].y, samples[i].z, i};
    }
    // cellStart[c + 1] now holds the start of cell c; shift back by one.
    for (int32_t c = 0; c < cells; ++c)
        cellStart[c] = cellStart[c + 1];
    cellStart[cells] = count;
}

void _DirSetHelper::_CalcHyperuniformSubset(int32_t moveBegin, int32_t moveEnd, int32_t passes, uint32_t flags)
{
    const int32_t n = count;
    // A cell is 1 / (0.49 res), about 2.04 / res, wide and so a little wider than r. Samples
    // within r of each other when sorted are therefore at most one cell apart, and a block of 27
    // cells covers them.
    const double r = 2.0 / res;
    std::optional<TPrintIndentScope> scope;
    if (HUVerbose(flags))
    {
        scope.emplace(kvOut, 1, "_DirSetHelper::_CalcHyperuniformSubset");
        kvOut.WriteStr("Cell res: ").WriteInt(res).WriteStr(" (total count: ").WriteInt(res * res2).WriteStr(")\n");
        kvOut.WriteStr("Avg sample spacing: ")
            .WriteStr(kvFloatToStrPrec(std::sqrt(kvHUSphereArea / static_cast<float>(n)), 3, false))
            .WriteStr("\n");
        kvOut.WriteStr("Max sample influence dist: ").WriteStr(kvDoubleToStrPrec(r, 3, false)).WriteStr("\n");
    }

    int64_t examined = 0, influenced = 0, moved = 0;
    for (int32_t pass = 0; pass < passes; ++pass)
    {
        // The cells are built once per pass; a sample that moves stays in its
        // cell until the next pass, but every later sample sees where it is.
        SortIntoCells();
        examined = influenced = moved = 0;
        for (int32_t cz = 0; cz < res; ++cz)
            for (int32_t cy = 0; cy < res; ++cy)
                for (int32_t cx = 0; cx < res; ++cx)
                {
                    const int32_t cell = cx + cy * res + cz * res2;
                    if (cellStart[cell] == cellStart[cell + 1])
                        continue;
                    int32_t rangeBegin[27], rangeEnd[27];
                    int32_t rangeCount = 0, candidates = 0;
                    for (int32_t z = std::max(cz - 1, 0); z <= std::min(cz + 1, res - 1); ++z)
                        for (int32_t y = std::max(cy - 1, 0); y <= std::min(cy + 1, res - 1); ++y)
                            for (int32_t x = std::max(cx - 1, 0); x <= std::min(cx + 1, res - 1); ++x)
                            {
                                const int32_t c = x + y * res + z * res2;
                                if (cellStart[c] == cellStart[c + 1])
                                    continue;
                                rangeBegin[rangeCount] = cellStart[c];
                                rangeEnd[rangeCount++] = cellStart[c + 1];
                                candidates += cellStart[c + 1] - cellStart[c];
                            }

                    for (int32_t slot = cellStart[cell]; slot < cellStart[cell + 1]; ++slot)
                    {
                        const int32_t index = cellSamples[slot].index;
                        // Samples outside the moving range stay in the neighbour ranges, so older
                        // levels push the new ones while keeping their own places.
                        if (index < moveBegin || index > moveEnd)
                            continue;
                        influenced += RelaxSample(cellSamples.get(), slot, rangeBegin, rangeEnd, rangeCount, r,
                                                  nearSlots.get());
                        // The new position goes back into samples because the next SortIntoCells
                        // rebuilds the sorted copy from there.
                        const CellSample& sp = cellSamples[slot];
                        samples[index] = {sp.x, sp.y, sp.z};
                        examined += candidates - 1;
                        ++moved;
                    }
                }
    }

    if (HUVerbose(flags))
    {
        const double m = static_cast<double>(std::max<int64_t>(moved, 1));
        {
            TPrintIndentScope statistics(kvOut, 1, "");
            kvOut.WriteStr("Each of ")
                .WriteInt64(moved)
                .WriteStr(" samples passed about ")
                .WriteStr(kvDoubleToStrPrec(static_cast<double>(examined) / m, 1, false))
                .WriteStr(" interactions with about ")
                .WriteStr(kvDoubleToStrPrec(static_cast<double>(influenced) / m, 1, false))
                .WriteStr(" non-zero influences in the last pass.\n");
        }
        PrintCellCounts();
    }
}

void _DirSetHelper::PrintCellCounts() const
{
    // Bucket 99 also collects fuller cells. The counts come from cellStart and so show the grid as
    // sorted at the start of the last pass, not the final positions.
    const int32_t cells = res * res2;
    int32_t cellsWithCount[100] = {};
    for (int32_t c = 0; c < cells; ++c)
        ++cellsWithCount[std::min(cellStart[c + 1] - cellStart[c], 99)];

    TPrintIndentScope scope(kvOut, 1, "_DirSetHelper cell sample counts: SAMPLE_COUNT:CELLS (% of all cells)");
    int32_t items = 0;
    for (int32_t c = 0; c < 100; ++c)
    {
        if (cellsWithCount[c] == 0)
            continue;
        const double percent = 100.0 * cellsWithCount[c] / cells;
        kvOut.WriteStr(kvIntToStrGrouped(c, 3, '0', 0))
            .WriteStr(":")
            .WriteStr(kvIntToStrGrouped(cellsWithCount[c], 4, '0', 0))
            .WriteStr(" (")
            .WriteStr(kvDoubleToStrPrec(percent, 1, false))
            .WriteStr("%)    ");
        ++items;
        if (items == 4 || (items > 4 && (items - 4) % 8 == 0))
            kvOut.WriteStr("\n");
    }
}

void _DirSetHelper::DistributeToHalfspaces(int32_t begin, int32_t end, uint32_t flags)
{
    int32_t negative = 0, positive = 0;
    for (int32_t i = begin; i <= end; ++i)
        ++(samples[i].z < 0.0f ? negative : positive);
    const int32_t difference = std::abs(negative - positive) / 2;
    const bool balanced = negative == positive || negative == positive + 1;
    const bool fromNegative = negative > positive + 1;
    // With 130 negative and 125 positive samples, 5 / 2 = 2 moves end at 128 and 127. With 125 and
    // 130, (5 + 1) / 2 = 3 moves reach the same result; rounding up leaves the odd sample on the
    // negative side.
    int32_t moves = 0;
    if (fromNegative)
        moves = difference;
    else if (positive > negative)
        moves = (positive - negative + 1) / 2;

    if (HUVerbose(flags))
    {
        if (balanced)
            kvOut.WriteStr("Even Z+/- distribution was found after ").WriteInt(0).WriteStr(" iterations, delta was ");
        else
            kvOut.WriteStr("Even Z+/- distribution was NOT found, closest candidate had the difference of ")
                .WriteInt(difference)
                .WriteStr(" samples in the halfspaces (0 is best), delta was ");
        kvOut.WriteStr(kvFloatToStrPrec(0.0f, 4, false)).WriteStr("dg.\n");
        if (moves > 0)
            kvOut.WriteStr("Moving closest ").WriteInt(moves).WriteStr(" samples to the other Z halfspace.\n");
    }
    for (int32_t i = 0; i < moves; ++i)
        MoveClosestToOtherHalfspace(begin, end, fromNegative);
}

void _DirSetHelper::MoveClosestToOtherHalfspace(int32_t begin, int32_t end, bool fromNegative)
{
    int32_t highestNegative = -1, lowestPositive = -1;
    for (int32_t i = begin; i <= end; ++i)
    {
        const float z = samples[i].z;
        if (z < 0.0f)
        {
            if (highestNegative < 0 || z > samples[highestNegative].z)
                highestNegative = i;
        }
        else if (lowestPositive < 0 || z < samples[lowestPositive].z)
            lowestPositive = i;
    }
    const int32_t chosen = fromNegative ? highestNegative : lowestPositive;
    if (chosen < 0)
        return;
    Sample& s = samples[chosen];
    // z is set just across the plane, so the next call, which searches the side this sample left,
    // cannot pick it again. The fixed z also keeps the length above zero: a pole at z = 1 turns
    // into the one at z = -1.
    KvVec3f v{s.x, s.y, fromNegative ? 0.001f : -0.001f};
    v = v / KvLength(v);
    s.x = v.x;
    s.y = v.y;
    s.z = v.z;
}

void _DirSetHelper::Interleave(int32_t begin, int32_t end, int32_t parity)
{
    for (int32_t j = begin; j <= end; ++j)
    {
        // Swapping reorders the samples without altering a direction, so the spread is untouched.
        // For A+ B- C- D+ from j = 0, B and then C are swapped in, giving C A B D, which already
        // alternates. If one sign runs out, the tail keeps what is left.
        const bool wantNegative = ((j & 1) == 0) == (parity == 1);
        if ((samples[j].z < 0.0f) == wantNegative)
            continue;
        // Every later match is swapped in: j ends up with the last one and
        // each earlier match moves on to the next matching position.
        for (int32_t k = j + 1; k <= end; ++k)
            if ((samples[k].z < 0.0f) == wantNegative)
                std::swap(samples[j], samples[k]);
    }
}

} // namespace KE_SAMPLE_ATTR
