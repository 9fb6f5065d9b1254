/*
 * Manages the private working copy of a volume box that an edit effect changes, and adds up the
 * changed boxes and phase times of edits. Init ties the cache to one level of a plotter head,
 * opens its read windows and handles, and empties the cell tables. AllocBrick then hands out cell
 * memory from reusable pages, and Brick turns a stored offset back into a pointer. Offsets hold
 * until the next Init, which rewinds the arena.
 */
#include "game_edit/EffectCache.h"

#include "kv_t/Assert.h"
#include "kv_t/NumFormat.h"
#include "kv_t/PrintStream.h"

#include <algorithm>

using ke::database::ILayer;
using ke::database::VLod;

void EffectResult::Reset()
{
    for (AABB3i& box : boxes)
        box.InitEmpty(true);
    removedVoxels = 0;
}

void EffectResult::Merge(const EffectResult& from)
{
    for (size_t i = 0; i < boxes.size(); ++i)
        if (from.boxes[i].minX <= from.boxes[i].maxX)
            boxes[i].Extend(from.boxes[i]);
    removedVoxels += from.removedVoxels;
}

void EffectTiming::Add(const EffectTiming& from)
{
    init += from.init;
    load += from.load;
    effect += from.effect;
    flushModif += from.flushModif;
    flushDb += from.flushDb;
}

EffectTiming EffectTiming::Average(uint64_t count) const
{
    if (count == 0)
        return {};
    return {init / count, load / count, effect / count, flushModif / count, flushDb / count};
}

void EffectTiming::Print() const
{
    const uint64_t sum = Sum();
    // With nothing timed the divisor becomes 1 and the shares come out as 0. A slot of 1500 us in
    // a sum of 6000 gives 1.5 ms and 25 %.
    const double whole = sum > 0 ? double(sum) : 1.0;
    const auto part = [&](const char* name, uint64_t us) {
        kvOut.WriteStr(name)
            .WriteStr(kvFloatToStrPrec(float(double(us) / 1000.0), 2, false))
            .WriteStr("ms=")
            .WriteStr(kvFloatToStrPrec(float(double(us) * 100.0 / whole), 1, false))
            .WriteStr("% ");
    };
    part("init=", init);
    part("load=", load);
    part("effect=", effect);
    part("flushModif=", flushModif);
    part("flushDb=", flushDb);
    kvOut.WriteStr("sum=").WriteStr(kvFloatToStrPrec(float(double(sum) / 1000.0), 2, false)).WriteStr("ms\n");
}

template <int N>
EffectCache<N>::EffectCache()
{
    // AllocBrick indexes the current page without a check, so page 0 has to exist from the start.
    m_pages.push_back(std::make_unique<uint8_t[]>(kPageSize));
    volume.Reset();
    visibility.Reset();
    color.Reset();
    albedo.Reset();
    normal.Reset();
    roughness.Reset();
    metallicity.Reset();
    m_fullBox.InitEmpty(true);
    m_coreBox.InitEmpty(true);
}

template <int N>
uint64_t EffectCache<N>::LapUs()
{
    m_watch.Measure();
    const int64_t now = m_watch.m_elapsedUs;
    const int64_t lap = now - m_lastLapUs;
    m_lastLapUs = now;
    return lap > 0 ? uint64_t(lap) : 0;
}

template <int N>
int EffectCache<N>::Init(_KvVPlotterHead* head, int penIndex, const EffectCacheBoxes& boxes)
{
    KE_ASSERT(head != nullptr && penIndex >= 0 && penIndex < head->lodRecordCount);
    m_head = head;
    m_pen = &head->levelCaches[size_t(penIndex)];
    m_coarsePen = penIndex + 3 < head->lodRecordCount ? &head->levelCaches[size_t(penIndex + 3)] : nullptr;
    m_fullBox = boxes.fullBox;
    m_coreBox = boxes.coreBox;
    // Drops the time since the previous lap, so that the lap at the end measures Init alone.
    LapUs();

    ILayer* layer = head->layerManager ? head->layerManager->GetLayerChecked(head->slotLayer[0]) : nullptr;
    windowA.Reset();
    const bool finerHasCoarser = penIndex + 1 < head->lodRecordCount;
    VLod* next = finerHasCoarser ? head->levelCaches[size_t(penIndex + 1)].Lod(_KvVPlotterHead::Pen::kVolumeSlot)
                                 : nullptr;
    // Decided before the bind, which takes it as an argument: the next level serves as fallback
    // only if it holds BTs.
    windowAFallback = next && next->GetBtCount() != 0;
    windowABound = windowA.Bind(layer, uint32_t(penIndex), windowAFallback) == 0;
    windowB.Reset();
    windowBBound = m_coarsePen && windowB.Bind(layer, uint32_t(penIndex + 3), false) == 0;

    // Listed in the order of ColorHandle, because the loop index is also the handle's index.
    const int slots[COLOR_HANDLE_COUNT] = {3, 7, _KvVPlotterHead::Pen::kColor32Slot,
                                           _KvVPlotterHead::Pen::kColor32BckSlot};
    for (int i = 0; i < COLOR_HANDLE_COUNT; ++i)
    {
        VLod* lod = m_pen->Lod(slots[i]);
        colorHandles[size_t(i)] = lod ? lod->GetBtForRead({0, 0, 0}) : ke::database::ReadBtHandle();
    }

    volume.Reset();
    visibility.Reset();
    color.Reset();
    albedo.Reset();
    normal.Reset();
    roughness.Reset();
    metallicity.Reset();
    // Rewinds the arena but keeps its pages. The tables have to be reset along with it, since
    // later bricks overwrite the memory their old offsets name.
    m_used = 0;
    timing.init += LapUs();
    return 0;
}

// The memory is not cleared: a reused page still holds bytes of earlier edits, so the caller must
// fill the whole brick.
template <int N>
std::pair<uint32_t, uint8_t*> EffectCache<N>::AllocBrick(uint32_t n)
{
    KE_ASSERT(n <= kPageSize);
    const uint64_t b = m_used & 0xFFFFF;
    const uint64_t page = m_used >> 20;
    // Also true for an exact fit. At byte 0xFFFC0, 64 bytes fit and stay, while 128 bytes move to
    // the start of the next page and leave 64 unused. Adding the page here keeps the page of
    // m_used present for the next call.
    if (b + n > 0xFFFFF)
    {
        // A brick that ends exactly at the page end stays in its page; the
        // next page is made ready early all the same. Pages of earlier edits
        // are reused.
        if (b + n != kPageSize)
            m_used = (page + 1) << 20;
        if (m_pages.size() < page + 2)
            m_pages.push_back(std::make_unique<uint8_t[]>(kPageSize));
    }
    const uint32_t offset = uint32_t(m_used);
    m_used += n;
    // The memory follows from the offset: for a brick that fills its page
    // the last page is already the next one.
    return {offset, m_pages[offset >> 20].get() + (offset & 0xFFFFF)};
}

template <int N>
uint8_t* EffectCache<N>::Brick(uint32_t offset) const
{
    if (offset >= m_used || (offset >> 20) >= m_pages.size())
        return nullptr;
    return m_pages[offset >> 20].get() + (offset & 0xFFFFF);
}

// Pairs with the extern template in the header: the member bodies above are visible only in this
// translation unit, so others link to this instantiation.
template class EffectCache<64>;
