#pragma once

// The level sample cache: the colour of voxel matter at an integer position
// and level of detail, also where that level holds no colour. A
// QvVolumeLodGrid samples the colour layers at the asked level and, where
// they hold nothing, blends the eight surrounding cells of the next coarser
// level (alpha-weighted, trilinear), recursively up to a maximum level.
// Every level from firstCached up keeps a toroidal window of 8 x 4 x 4 cached
// cells (a KvLevelBufferSet level record) that follows the queries, so neighbouring queries
// reuse coarse samples; a window move clears only the cells that enter it.
//
// A returned sample's level byte is 255 when nothing was found (its colour
// is then the caller's default) and the level of the colour otherwise; a
// cell cached after a search that found nothing answers later hits the same
// way, without resampling. Levels outside 0 to 14 find nothing, levels
// without a window are sampled uncached.
//
// A grid takes no locks: one thread queries one grid (the ray tracer keeps
// one per batch slot). An outermost call copies each BT it reads (through
// the calling thread's read handle of that level) and reads its voxels
// from the copy, reads nothing of a LOD that holds no BT at its first look
// at it, and, where it caches no level from L up, samples each corner of
// levels L and up that its blends share once; none of it outlives the
// call, so every call sees the database as it is then.

#include "kv_t/Geometry.h"

#include <climits>
#include <cstdint>

namespace ke::database
{
class ILayer;
class ReadBtHandle;
class VLod;
} // namespace ke::database

struct QvLodSample
{
    float rgba[4];
    uint8_t level; // 255: nothing found
    uint8_t kind;  // 32, 16 or 4 (ORed for blends), 0: none
};

struct QvLodCell
{
    uint32_t rgba; // red in bits 0-7 ... alpha in 24-31
    int8_t level;  // -1 (255): sample again
    uint8_t kind;
};

// Each channel x 256, truncated and clamped to 0..255 (NaN gives 0).
uint32_t QvLodPackColour(const float rgba[4]);
void QvLodUnpackColour(uint32_t packed, float rgba[4]);

// The per-level cache over levels of detail 0 to 14: for each level in use
// a window of 8 x 4 x 4 cells of lookup entries placed in that level's cell
// grid. A level's entries are owned by its record (bit 0 of flags) or lent
// by the caller of Setup (15 x 128 entries, level i of the range using block
// i - firstLevel), which must outlive the set's use of them; Clear never
// frees lent entries. The set is empty when lastLevel < firstLevel or no
// record holds entries (after Clear both are 0).
struct KvLevelBufferSet
{
    static constexpr int32_t kLevels = 15;
    static constexpr int32_t kLevelEntries = 128;

    struct LevelRecord
    {
        uint64_t lookups = 0, windowHits = 0, windowMoves = 0;
        uint64_t entriesReset = 0; // Setup and every window clear add one per entry
        // Further lookup state, zeroed by Setup.
        uint64_t fullResets = 0, clearedSlices = 0, clearedRows = 0, partialRows = 0;
        QvLodCell* entries = nullptr;
        // The window's corner cell; INT_MAX while it is not placed.
        int32_t originX = 0, originY = 0, originZ = 0;
        int32_t dimX = 0, dimY = 0, dimZ = 0;
        int32_t maskX = 0, maskY = 0, maskZ = 0;
        uint32_t flags = 0; // bit 0: entries owned

        LevelRecord() = default;
        // Frees owned entries.
        ~LevelRecord();
        LevelRecord(const LevelRecord&) = delete;
        LevelRecord& operator=(const LevelRecord&) = delete;

        // Every field zero, entries forgotten (the caller freed owned ones).
        void Zero();
        int32_t& Origin(int axis) { return axis == 0 ? originX : (axis == 1 ? originY : originZ); }
        int32_t Origin(int axis) const { return axis == 0 ? originX : (axis == 1 ? originY : originZ); }
        int32_t CellCount() const { return dimX * dimY * dimZ; }
        QvLodCell& At(int32_t x, int32_t y, int32_t z)
        {
            return entries[(x & maskX) + ((z & maskZ) * dimY + (y & maskY)) * dimX];
        }
        bool InWindow(const int32_t cell[3]) const;
        // The smallest shift that brings cell into the window.
        void Follow(const int32_t cell[3]);
        // A shift within the window's size clears the entering cells slab by
        // slab; a larger one resets every cell.
        void Scroll(const int32_t shift[3]);
        // Every cell to level byte 255 and kind 0, counted in entriesReset.
        void ClearAll();
    };

    int32_t firstLevel = 0, lastLevel = -1;
    LevelRecord levels[kLevels];

    KvLevelBufferSet() = default;
    ~KvLevelBufferSet() { Clear(); }
    KvLevelBufferSet(const KvLevelBufferSet&) = delete;
    KvLevelBufferSet& operator=(const KvLevelBufferSet&) = delete;

    // The range argument of Setup: first in the low 32 bits, last in the
    // high 32 bits.
    static uint64_t Range(int32_t first, int32_t last)
    {
        return static_cast<uint32_t>(first) | (static_cast<uint64_t>(static_cast<uint32_t>(last)) << 32);
    }
    // Clears, then windows for the levels first (clamped to 0..14) to last
    // (clamped to -1..14): origin INT_MAX, dims (8, 4, 4), every entry's
    // level byte 255 and state byte 0 (its colour left as it was, zero in
    // a fresh array). The entries come from storage when given, else are
    // allocated. 0 (also for an empty range, with no level set up), or -1
    // when an allocation fails, the set then cleared.
    int Setup(uint64_t range, QvLodCell* storage = nullptr);
    // Frees owned entries and zeroes the whole set.
    void Clear();
};

// A level buffer set with the context of one plotter head: its seven layers
// (slots 0 to 6 of the head's level-0 record, in the head's order), the
// flags word of level 0 of the first of them, the region of interest and
// five lookup counters per level. Every initialisation sets the box to
// everything and zeroes the counters before Setup.
struct KvLevelBufferSetEx
{
    static constexpr int32_t kLayers = 7;

    KvLevelBufferSet set;
    ke::database::ILayer* layers[kLayers] = {};
    uint64_t flags = 0;
    AABB3i box{};
    uint64_t statistics[KvLevelBufferSet::kLevels][5] = {};

    KvLevelBufferSetEx() = default;
    ~KvLevelBufferSetEx();
    KvLevelBufferSetEx(const KvLevelBufferSetEx&) = delete;
    KvLevelBufferSetEx& operator=(const KvLevelBufferSetEx&) = delete;

    // Stores the layers and the flags word, sets the box to everything,
    // zeroes the counters and sets up the range over storage (or owned
    // entries); Setup's result.
    int Init(ke::database::ILayer* const headLayers[kLayers], uint64_t levelFlags, uint64_t range, QvLodCell* storage);
};

struct QvLodRange
{
    int32_t low = -1, high = -1; // levels at which colour was found
};

struct QvVolumeLodGrid
{
    static constexpr uint32_t kColour32 = 0x20, kColour16 = 0x10, kPalette4 = 0x04;

    KvLevelBufferSet buffers;
    // A set lent by the grid's owner, used in place of buffers when set.
    KvLevelBufferSet* lentBuffers = nullptr;
    KvLevelBufferSet& Levels() { return lentBuffers ? *lentBuffers : buffers; }
    ke::database::ILayer* colour32 = nullptr;
    ke::database::ILayer* colour16 = nullptr;
    // 4 bits a voxel: per block of 4 x 2 x 2 voxels two RGB565 endpoints and
    // a 2-bit index into their four-colour palette.
    ke::database::ILayer* palette4 = nullptr;
    int32_t base = 0; // a level-L cell has edge 2^(L + base)
    int32_t bounds[6] = {INT_MIN, INT_MIN, INT_MIN, INT_MAX, INT_MAX, INT_MAX};
    // Indexed by level + 1.
    uint64_t layerHits[16] = {}, layerMisses[16] = {}, cacheHits[16] = {}, resamples[16] = {};

    // The colour layers at level L, the 32-bit, the 16-bit, then the 4-bit
    // palette one (as flags select): the first value found wins; a palette
    // block of 0 holds no value.
    QvLodSample& SampleLayers(QvLodSample& out, int32_t level, uint32_t flags, const int32_t position[3],
                              const float defaultColour[4]);
    QvLodRange LocateLevels(uint32_t flags, const int32_t position[3], int32_t level, int32_t maxLevel,
                            QvLodSample& out, int32_t firstCached, const float defaultColour[4]);
    QvLodRange Interpolate(uint32_t flags, const int32_t position[3], int32_t level, int32_t maxLevel,
                           QvLodSample scratch[8], QvLodSample& out, int32_t firstCached, const float colour[4]);

private:
    // Holds what one outermost call learns (LODs, BT copies) and drops it
    // when that call returns.
    class CallScope;

    // A layer's LODs are indexed below this (the database keeps 30).
    static constexpr int32_t kReadLevels = 32;
    static constexpr int32_t kLayerKinds = 3;

    // One layer at one level as the current call reads it: the LOD (null
    // when the layer lacks it), whether it holds any BT (its storage counts
    // them: an empty LOD needs no seek), the thread's read handle once
    // fetched, and the LOD's addressing.
    struct LayerLevel
    {
        uint32_t call = 0;
        ke::database::VLod* lod = nullptr;
        bool holdsBts = false;
        ke::database::ReadBtHandle* handle = nullptr;
        int32_t cellShift[3] = {0, 0, 0};
        int32_t voxelShift = 0;
        uint32_t voxelMask[3] = {0, 0, 0};
    };
    // A BT the current call has read, copied so that no later seek of the
    // handle (which may let a paged storage unload its page) can change it.
    struct BtCopy
    {
        uint32_t call = 0;
        int32_t level = 0;
        int32_t cell[3] = {0, 0, 0};
        bool present = false;
        alignas(16) uint8_t bytes[64]; // read only once copied in this call
    };
    // One level of the lattice that an uncached blend spreads over: per
    // axis the distinct corner coordinates met at that level (the corners
    // of a level span at most two lattice steps an axis, so three), the
    // corners that are needed and those that blend (a bit per node, node
    // x + 3 y + 9 z), and what each answers.
    struct LatticeLevel
    {
        int32_t along[3][3];
        int32_t count[3];
        // Of the blend at the next level around each coordinate: its lower
        // and upper corner coordinates there, as their part of a node's
        // number (index times 1, 3 or 9), and their weights.
        int32_t next[3][3][2];
        float weightOf[3][3][2];
        uint32_t needed, blends;
        alignas(16) float weighed[27][4]; // red, green and blue times alpha, then alpha
        // Where a node holds colour: its lowest level's kinds as three bits
        // at 3 x that level (32, 16, 4 as bits 2, 1, 0), and a bit at 48 +
        // its highest level; 0 without colour. A blend ORs its corners'.
        uint64_t bits[27];
    };

    QvLodSample& SampleAt(QvLodSample& out, int32_t level, uint32_t flags, const int32_t position[3],
                          const float defaultColour[4]);
    QvLodRange LocateAt(uint32_t flags, const int32_t position[3], int32_t level, int32_t top, QvLodSample& out,
                        int32_t firstCached, const float defaultColour[4]);
    // scratch (eight samples) may be null where the caller needs no corners;
    // kScratch says whether it is given (the recursion never gives one, and
    // then makes no test of it per corner).
    template <bool kScratch>
    QvLodRange InterpolateAt(uint32_t flags, const int32_t position[3], int32_t level, int32_t top,
                             QvLodSample* scratch, QvLodSample& out, int32_t firstCached, const float colour[4]);
    // On one axis the lower and upper corner coordinates of the blend at
    // the level around p, clamped to the bounds, and their weights 1 - w
    // and w.
    void CornersAround(int32_t p, int32_t level, int axis, int32_t corner[2], float weightOf[2]) const;
    // InterpolateAt where nothing is cached from the level up: every corner
    // of every level below it is sampled once, level by level, then the
    // blends are made from the top level down.
    QvLodRange BlendUncached(uint32_t flags, const int32_t position[3], int32_t level, int32_t top,
                             QvLodSample* scratch, QvLodSample& out, const float colour[4]);
    // What a cached level's slot answers, resampling it where it holds
    // nothing yet.
    QvLodRange FromSlot(uint32_t flags, const int32_t position[3], int32_t level, int32_t top, QvLodCell& slot,
                        QvLodSample& out, int32_t firstCached, const float defaultColour[4]);
    // Every tag stale, once the call numbers wrap.
    void ForgetAllCalls();
    // The layer's LOD at the level for this call; null without one.
    LayerLevel* Reads(int32_t layerKind, int32_t level);
    // Reads' first look at a layer and level in a call.
    void FindLod(LayerLevel& reads, int32_t layerKind, int32_t level);
    // SampleAt for each needed node of a lattice level, layer by layer: the
    // nodes with a value; the others take the colour nothing.
    uint32_t SampleLattice(LatticeLevel& at, int32_t level, uint32_t flags, const float nothing[4]);
    // SampleLattice's reads of one layer that holds BTs at the level, over
    // the nodes left: those it gives a value.
    template <int32_t kLayerKind>
    uint32_t SampleLatticeLayer(LatticeLevel& at, LayerLevel& reads, int32_t level, uint32_t left);
    // SampleLatticeLayer's reads of the nodes that one BT holds, each
    // coordinate's part of the slot in slots: the nodes it gives the bits.
    template <int32_t kLayerKind>
    static uint32_t SampleBt(LatticeLevel& at, const uint8_t* bt, int32_t voxelShift, const uint32_t (&slots)[3][3],
                             uint64_t bits, uint32_t nodes);
    // The bytes of the BT holding the position, null when it holds none.
    const uint8_t* BtBytes(LayerLevel& reads, int32_t layerKind, int32_t level, const int32_t position[3]);
    // BtBytes for a position in the cell of BTs.
    const uint8_t* BtBytesOfCell(LayerLevel& reads, int32_t layerKind, int32_t level, const int32_t cell[3]);
    // BtBytes' first read of a BT in a call.
    void CopyBt(LayerLevel& reads, BtCopy& copy, int32_t level, const int32_t cell[3]);
    uint32_t SlotOf(const LayerLevel& reads, const int32_t position[3]) const;

    int32_t m_depth = 0;
    int32_t m_uncachedFrom = INT_MAX; // the lowest level of the outermost call with nothing cached from it up
    uint32_t m_call = 0;              // numbers the outermost calls: what is tagged with another is stale
    LayerLevel m_layerLevels[kLayerKinds][kReadLevels];
    // By the parity of the cell on each axis and the level mod 4.
    BtCopy m_bts[kLayerKinds][32];
    LatticeLevel m_lattice[KvLevelBufferSet::kLevels];
};
