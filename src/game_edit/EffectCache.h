#pragma once

// EffectCache<64>: a private working copy of a box of at most 64 x 64 x 64
// voxels of one volume at one level of detail, reached through a plotter
// pen, so that an edit effect reads and changes plain tables instead of the
// voxel database; the flush writes the changed cells back in one pass.
//
// Units: DC positions; the cache works at its pen's voxel size v = 1 << s.
// Local voxel coordinates are (p - fullBox.min) >> s, 0 .. 63. The full box
// (BT-aligned) is what the cache holds, the core box what it may change.
//
// Cell tables cover the full box; per cell a u32 brick offset (kNoBrick: no
// brick) and a flags byte (state in bits 0-1: 0 not loaded, 1 empty, 2 full,
// 3 mixed with the data in the brick; bits 2 and 3 pending for the first and
// second layer of the cell's flush; a cell is modified when either is set):
//   volume and visibility masks: 8 x 8 x 8 cells of 8^3 voxels, index
//     (x>>3) + 8 (y>>3) + 64 (z>>3), bricks of 64 bytes in the 1-bit BT's
//     Morton order;
//   colour and albedo: 16 x 32 x 32 cells of 4 x 2 x 2 voxels, index
//     (x>>2) + 16 (y>>1) + 512 (z>>1), bricks of 16 11:11:10 words, slot
//     x + 4y + 8z inside the cell (linear, unlike the database's Morton BTs);
//   normal: 16 x 32 x 16 cells of 4 x 2 x 4 voxels, index (x>>2) + 16 (y>>1)
//     + 512 (z>>2), bricks of 32 u16, slot x + 4y + 8z;
//   roughness and metallicity: 8 x 16 x 16 cells of 8 x 4 x 4 voxels, index
//     (x>>3) + 8 (y>>2) + 128 (z>>2), bricks of 128 bytes (value in the high
//     nibble), byte x + 8y + 32z.
//
// Bricks come from an arena of 1 MiB pages kept across edits; an offset is
// page << 20 | byte. Init discards every cell without writing anything back.
//
// One thread at a time per cache. Different caches may Init, load and run
// effects on different threads at once: each reads the database only
// through its own windows and handles (the calling thread's) and writes only
// its own tables. Flushes write the database, one cache after another on
// one thread.

#include "Database/BtWindow.h"
#include "game_edit/EffectCacheLayout.h"
#include "game_edit/EditTypes.h"
#include "game_volume/kvVolumePlotterHead/PlotterHead.h"
#include "kv_t/KvTimer.h"

#include <array>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

// What an effect changed in one cache. Boxes 0 and 1 bound volume-mask
// changes (1: removed voxels), 2 and 3 attribute changes (2: recoloured
// voxels); 4 and 5 stay empty. An empty box has min.x > max.x.
struct EffectResult
{
    std::array<AABB3i, 6> boxes;
    uint64_t removedVoxels = 0;

    EffectResult() { Reset(); }
    void Reset();
    // Unites every non-empty box of from into this; adds the counts.
    void Merge(const EffectResult& from);
};

// Elapsed microseconds per phase of an edit: Init, the mask load, the
// effect, writing cells into BTs, publishing the edit bounds.
struct EffectTiming
{
    uint64_t init = 0;
    uint64_t load = 0;
    uint64_t effect = 0;
    uint64_t flushModif = 0;
    uint64_t flushDb = 0;

    uint64_t Sum() const { return init + load + effect + flushModif + flushDb; }
    void Add(const EffectTiming& from);
    // Each slot divided by count; all 0 for a count of 0.
    EffectTiming Average(uint64_t count) const;
    // One line on kvOut: "init=<ms>ms=<percent>% load=... sum=<ms>ms", the
    // milliseconds with two decimals, the shares of the sum with one.
    void Print() const;
};

struct ExplosionParams;

// The value tables of the attribute flush: 32-bit colour and albedo cells of
// 4 x 2 x 2 voxels, 16-bit normal cells of 4 x 2 x 4.
enum class FlushTable
{
    COLOR,
    ALBEDO,
    NORMAL
};

template <int N>
class EffectCache
{
    static_assert(N == 64, "the tables are sized for caches of 64 voxels per axis");

public:
    static constexpr uint32_t kNoBrick = 0xFFFFFFFFu;
    static constexpr uint32_t kPageSize = 0x100000;
    static constexpr uint8_t kStateMask = 3;
    static constexpr uint8_t kNotLoaded = 0, kEmpty = 1, kFull = 2, kMixed = 3;
    static constexpr uint8_t kPendingFirst = 4, kPendingSecond = 8;

    template <int Cells>
    struct CellTable
    {
        std::array<uint32_t, Cells> brick;
        std::array<uint8_t, Cells> flags;
        void Reset()
        {
            brick.fill(kNoBrick);
            flags.fill(0);
        }
    };
    using MaskTable = CellTable<512>;
    using ColorTable = CellTable<16 * 32 * 32>;
    using NormalTable = CellTable<16 * 32 * 16>;
    using MaterialTable = CellTable<8 * 16 * 16>;

    static int MaskCell(int x, int y, int z) { return (x >> 3) + 8 * (y >> 3) + 64 * (z >> 3); }
    static int ColorCell(int x, int y, int z) { return (x >> 2) + 16 * (y >> 1) + 512 * (z >> 1); }
    static int ColorSlot(int x, int y, int z) { return (x & 3) + 4 * (y & 1) + 8 * (z & 1); }
    static int NormalCell(int x, int y, int z) { return (x >> 2) + 16 * (y >> 1) + 512 * (z >> 2); }
    static int MaterialCell(int x, int y, int z) { return (x >> 3) + 8 * (y >> 2) + 128 * (z >> 2); }

    // The read handles of Init, by colour layer.
    enum ColorHandle
    {
        COLOR4,
        COLOR4BCK,
        COLOR32,
        COLOR32BCK,
        COLOR_HANDLE_COUNT
    };

    EffectCache();
    EffectCache(const EffectCache&) = delete;
    EffectCache& operator=(const EffectCache&) = delete;

    // Binds the cache to the pen of the head (which must exist) and the boxes
    // of one layout cell, and discards every loaded cell; 0.
    int Init(_KvVPlotterHead* head, int penIndex, const EffectCacheBoxes& boxes);
    // A brick of n bytes (at most kPageSize): its offset and its memory.
    std::pair<uint32_t, uint8_t*> AllocBrick(uint32_t n);
    // The memory of an offset, null when its page is missing or it lies at or
    // beyond the used size.
    uint8_t* Brick(uint32_t offset) const;

    _KvVPlotterHead* Head() const { return m_head; }
    _KvVPlotterHead::Pen* Pen() const { return m_pen; }
    // The pen three levels coarser, null when the head has none.
    _KvVPlotterHead::Pen* CoarsePen() const { return m_coarsePen; }
    const AABB3i& FullBox() const { return m_fullBox; }
    const AABB3i& CoreBox() const { return m_coreBox; }
    size_t PageCount() const { return m_pages.size(); }
    uint64_t UsedBytes() const { return m_used; }

    // Microseconds since the last call (the first call starts the watch).
    uint64_t LapUs();

    // Fills the colour (or albedo) cell of the local voxel from the pen's
    // "rend/color4" and "rend/color32" (or their "bck" layers): the block's
    // palette, then the non-zero full colours over it; with a visibility
    // brick, voxels whose bit is clear read 0 once either layer had data.
    // The cell becomes mixed; its pending bits are left to the effect.
    void LoadColorCell(int x, int y, int z, const uint8_t* visibilityBrick, bool albedoTable);
    // The scorch of Explosion.h over the core box, after LoadMask; resets
    // the result first and adds its time to the effect slot.
    void ApplyExplosionEffect(EffectResult& result, const EditSphere& outer, const EditSphere& inner,
                              const ExplosionParams& params);

    // The flush of the effect's changes (Flush.cpp, where FlushChangesToDB
    // drives them). Updates the existing BTs of one layer inside the box
    // (layerBit 1: the list's first layer, 2: its second); a box that is not
    // a valid volume (or whose aligned or scaled form is not) is logged once
    // per value width (16 or 32 bits) and layer width and skipped.
    void FlushLayerChanges(FlushTable table, const AABB3i& box, ke::database::VLod* layer, int layerBit);
    // FlushLayerChanges for each layer of the list, then the creation of
    // missing BTs of the first layer for modified cells.
    void FlushLayerListChanges(FlushTable table, const AABB3i& box, ke::database::VLod* first,
                               ke::database::VLod* second);
    // The roughness (metallicity false) or metallicity cells into their
    // 4-bit layer, nibble 0 standing for defaultValue.
    void FlushAuxLayerChanges(const AABB3i& box, bool metallicity, ke::database::VLod* layer, uint8_t defaultValue);
    // Hands the union of all caches' changes of one edit to
    // ProcessEditBounds: box 0 the attribute changes, 1 the volume changes,
    // 2 the removed voxels.
    void PublishEditBounds(const EffectResult& merged);

    MaskTable volume;
    MaskTable visibility;
    ColorTable color;
    ColorTable albedo;
    NormalTable normal;
    MaterialTable roughness;
    MaterialTable metallicity;
    // Window A: "volume" at the pen's LOD, falling back on LOD + 1; window
    // B: "volume" at LOD + 3 when the head has that pen.
    ke::database::_KvVBTCache<6> windowA;
    ke::database::_KvVBTCache<6> windowB;
    bool windowABound = false, windowAFallback = false, windowBBound = false;
    std::array<ke::database::ReadBtHandle, COLOR_HANDLE_COUNT> colorHandles;
    EffectTiming timing;

private:
    // One roughness or metallicity cell whose flags are pending, into the
    // layer's BT at its corner: a mixed cell's nibbles written (the BT
    // erased when all are 0), an empty cell's BT erased.
    void FlushAuxCell(int cell, const ke::database::CellPos& corner, ke::database::VLod& layer,
                      ke::database::BtHandle& handle, bool metallicity, uint8_t defaultValue);

    _KvVPlotterHead* m_head = nullptr;
    _KvVPlotterHead::Pen* m_pen = nullptr;
    _KvVPlotterHead::Pen* m_coarsePen = nullptr;
    AABB3i m_fullBox{};
    AABB3i m_coreBox{};
    std::vector<std::unique_ptr<uint8_t[]>> m_pages;
    uint64_t m_used = 0;
    _KvTimer m_watch;
    int64_t m_lastLapUs = 0;
};

extern template class EffectCache<64>;
