#pragma once

// _KvVPlotterHead: the plotter head of one voxel collection. It reaches the
// collection's layers (a ke::database::ILayerManager it does not own)
// through 92 numbered layer slots and keeps one pen per level, in which
// every slot names the level of its layer whose voxels have the size of that
// pen; pen j lines up with LOD j of the "volume" layer (slot 0).
//
// Standard slots 0..41 carry fixed layer names (GetStdLayerName); slot 42
// holds the "rend/color_BT8/16" layer; slots 41..91 double as auxiliary
// slots (auxiliary index a is slot 41 + a), taken by the material mask
// layers and by later tools.
//
// GenLODs builds the coarser levels of one layer from its finer ones. The
// logical sum of 1-bit layers is built here; a layer kind whose reduction
// rule this build lacks only gets its missing levels created, and the first
// such call logs that the rule is absent.
//
// Results: 0 success, negative codes as each operation states. Nothing here
// is locked: one operation at a time per head, on the thread that sets up or
// loads the collection.

#include "Database/Layer.h"
#include "game_volume/kvVolumePlotterHead/SkinWeights.h"
#include "kv_t/Geometry.h"
#include "kv_t/Vec3.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct _KvRendVolumeSettings;

class _KvVPlotterHead
{
public:
    static constexpr int kSlotCount = 92;
    static constexpr int kLodRecordCount = 20;
    static constexpr int kFirstAuxSlot = 41;
    static constexpr int kAuxCount = 51;
    static constexpr int kHighAuxFirst = 41;

    // A region of plotter work: all space, or the union of a list of boxes
    // (DC, exclusive max).
    struct SpatialList
    {
        enum Type
        {
            ALL_SPACE,
            BOX_LIST
        };
        Type type = ALL_SPACE;
        std::vector<AABB3i> boxes;
        // Ignores a box that is empty on any axis.
        void Add(const AABB3i& box);
        // A BOX_LIST becomes disjoint boxes covering the same space: each box
        // in turn loses its parts inside the boxes already kept, cut along x,
        // then y, then z. Quadratic in the count (more than 500 logs once per
        // call).
        void Merge();
    };

    // Not a valid volume: as a filter of FromLayerBts it filters nothing out.
    static constexpr AABB3i kAllSpaceMarker{0, 0, 0, -1, -1, -1};

    struct SlotLod
    {
        int32_t layerIndex = -1;
        int32_t lodIndex = 0;
        ke::database::ILayer* layer = nullptr;
        ke::database::VLod* lod = nullptr;
        int32_t voxelSdp = 0;
        int32_t voxelEdge = 1;
    };

    // One level of detail of the head: 92 slots, each the layer of the head's
    // slot with its VLod of this pen's LOD, through which the helpers below
    // write and read single voxels. Slot 0 ("volume") records the pen's voxel
    // shift and size. The pen owns nothing.
    //
    // Writers return the status of their attribute write (0) and, with
    // markModifications set, set the voxel's bit in "modBT" (slot 26) at the
    // position as given. They require the layers they write. The 16-bit
    // layers "rend/color16" and "rend/n16" are always handed (x, z, y). All
    // go through the calling thread's BT handle caches and take no lock:
    // threads may work on different pens or disjoint BTs at once.
    struct Pen
    {
        static constexpr int kVolumeSlot = 0;
        static constexpr int kColor16Slot = 5;
        static constexpr int kColor32Slot = 6;
        static constexpr int kColor32BckSlot = 8;
        static constexpr int kNormal16Slot = 11;
        static constexpr int kModBtSlot = 26;
        static constexpr int kSkinSlot = 39;

        int32_t lodIndex = 0;
        _KvVPlotterHead* head = nullptr;
        ke::database::ILayerManager* layerManager = nullptr;
        std::array<SlotLod, kSlotCount> slots{};
        // The lighting takes the lights' alternate colours.
        uint8_t useAltLightColors = 0;
        uint8_t markModifications = 0;
        // The head's lodFlag, read by the edit effects.
        uint8_t flag = 0;
        // The box an edit of this level must stay in (DC).
        AABB3i penBox{};
        std::array<float, 6> params{};

        void Init(int lod, ke::database::ILayerManager* manager, _KvVPlotterHead* owner);
        // Every slot from the head's slot table and the layer manager.
        void BindLayers(ke::database::ILayerManager* manager);
        // One slot from the head's slot table and the pen's layer manager.
        void BindSlot(int slot);
        int32_t VoxelShift() const { return slots[kVolumeSlot].voxelSdp; }
        int32_t VoxelSize() const { return slots[kVolumeSlot].voxelEdge; }
        ke::database::VLod* Lod(int slot) const { return slots[size_t(slot)].lod; }

        int SetNormal16(ke::database::CellPos p, uint16_t code);
        int SetColor16(ke::database::CellPos p, uint16_t value);
        int SetColor32(ke::database::CellPos p, uint32_t value);
        int SetColor32Bck(ke::database::CellPos p, uint32_t value);
        // max(PackVec3_11_11_10(rgb), minimum) into "rend/color32".
        int SetColorRGB(ke::database::CellPos p, const KvVec3f& rgb, uint8_t minimum);
        // The "volume" bit, then "rend/color32"; the or of both statuses.
        int SetVoxelColor32(ke::database::CellPos p, uint32_t value);
        int SetVoxelRGB(ke::database::CellPos p, const KvVec3f& rgb, uint8_t minimum);
        // The "volume" bit, SetColor32 and SetNormal16 on every voxel of the
        // pen from first to last (DC, both inclusive), whole BTs at a time.
        int FillVolume(ke::database::CellPos first, ke::database::CellPos last);
        int FillColor32(ke::database::CellPos first, ke::database::CellPos last, uint32_t value);
        int FillNormal16(ke::database::CellPos first, ke::database::CellPos last, uint16_t code);
        // "rend/color16" and "rend/color32" to 0; with onlyWhereSet a layer
        // whose value is absent or 0 is left alone (and nothing marked).
        int ClearColor(ke::database::CellPos p, bool onlyWhereSet);
        // The top 8 bits of each channel as 0x00BBGGRR, 0 without a BT; with
        // keepNonZero a non-zero word never reads 0 (it reads 1).
        uint32_t GetColorRGB888(ke::database::CellPos p, bool keepNonZero);
        // The 128-bit skin record of the voxel in the slot's layer; the
        // fallback when its BT holds no data or the layer's values are not
        // 128 bits.
        KvSkinWeights4 GetSkinRecord(int slot, ke::database::CellPos p, const KvSkinWeights4& fallback);
        // Packs the record (ids cut to 12 bits); never marks. -1, nothing
        // written, when the layer's values are not 128 bits.
        int SetSkinRecord(int slot, ke::database::CellPos p, const KvSkinWeights4& record);

        // The DC bounds (half-open; empty: min INT_MAX, max INT_MIN) of the
        // occupied "volume" voxels: whole BTs by default, voxels with exact,
        // BTs untransformed with coarse (also the iterator's flag). Content
        // that the finer pen holds (its BTs in exact mode, data below a BT
        // by default) is skipped; a limit box restricts the BTs walked and,
        // in exact mode, the voxels (a voxel overlapping it counts whole; an
        // inverted limit gives the empty box). A
        // transform (4 x 4 floats by columns) maps each corner, truncated.
        void CalcContentAABB(AABB3i& result, bool exact, Pen* finer, const AABB3i* limit, const float* transform,
                             bool coarse);

    private:
        void Mark(ke::database::CellPos p);
        void MarkBox(ke::database::CellPos first, ke::database::CellPos last);
    };

    explicit _KvVPlotterHead(int collectionId);

    static const char* GetStdLayerName(int slot);

    // Binding and layers.
    int Init(int id, _KvRendVolumeSettings* settings, ke::database::ILayerManager* layerManager,
             const std::string& prefix);
    // mode 0: layers by their full prefixed names; 1: by their bare standard
    // names as whole words (a stored database was loaded). The collection
    // set-up's entry; the layers are prepared by PrepareLayers.
    int InitLayers(int mode) { return PrepareLayers(mode); }
    int PrepareLayers(int mode);
    int PrepareLayer(int slot, const std::string& name, int sdp, int lodCount, int kind, int saveMode, int lodGenWord,
                     int existingLayerIndex);
    int CreateLayer(const std::string& name, int sdp, int lodCount, int kind, int saveMode, int lodGenWord);
    int GetAuxLayer(const std::string& name, bool highOnly, int sdpOffset, int lodCount, int kind, int saveMode,
                    int lodGenWord);
    int PrepareGetAuxLayer(const std::string& name, bool highOnly, int sdpOffset, int lodCount, int kind,
                           int saveMode);
    // Empties every slot; the layers stay in the layer manager.
    void CleanupData();
    // Releases the head's hold on its collection (slots and layer manager).
    void CleanupDataThunk();
    int ShiftLayerVoxelSdp(int slot, int voxelSdpDelta, int btShiftDelta);

    // Parameters.
    void SetLevels(int baseSdp, int averageDepth, int layerSdpOffset, int auxSdpOffset);
    void SetLodParams(int a, int b, int c);
    void SetLodExtParams(int a, float scale, int b, bool flag);
    void SetLodBrightnessRange(float first, float second);
    void SetLodRangeB(float first, float second);
    void SetLodRangeC(float first, float second);
    void SetLodFlag(bool flag);
    // Centre in metres, half extent in voxels of record 0, SDP growth per record.
    void SetPenAabbs(const ke::database::CellPos& centre, const ke::database::CellPos& halfExtent, int sdpStep);
    void ShiftAllVoxelSdp(int delta);

    // LOD generation: levels fromLevel + 1 .. toLevel of the layer of that
    // database index. 0, -3 no layer, -2 a source level missing, -4 a level
    // that cannot be added.
    int GenLODs(int layerIndex, int fromLevel, int toLevel, bool clear, const SpatialList* list, bool gradientMethod,
                int verbose);
    int GenLODsInBox(int layerIndex, int fromLevel, int toLevel, bool clear, const AABB3i* box, bool gradientMethod,
                     int verbose);
    // The logical sum rule of 1-bit layers: level from level - 1 (added when
    // missing). Without a box the whole level is rewritten, split into
    // FramePool jobs when the source has more than 100 BTs per worker (not
    // from a FramePool worker); with a box (DC, aligned to the level's BTs)
    // only the octants over children meeting it, all eight in a new BT.
    // flag is unused. verbose > 0 prints and logs the BTs downsampled. 0, or
    // -1 for a missing layer or level.
    int _CalcLodLogicalSum(ke::database::ILayer* layer, int level, bool flag, const AABB3i* box, int verbose);
    // The material value rule of 4-bit layers (kind 110), on the calling
    // thread: a voxel set in the volume layer (slot 0) at the level gets the
    // truncated mean of its children, those off the volume counting 0 and
    // the divisor the children set in it (at least 1); other voxels of a
    // rewritten BT get 0. A BT whose values all come out 0, or without its
    // volume BTs, is left as it was. The number of non-zero values written,
    // 0 for an inverted box, -1 for a missing layer or level.
    int64_t _CalcLodMaterialAverage(int layerIndex, int level, const AABB3i* box);
    // The skin influence rule of 128-bit layers (kind 120), through the
    // pens of both levels and the slot of the layer: a voxel of the level
    // gets the bones of its eight children, each with its heaviest weight,
    // the four heaviest kept; a group without influences writes nothing.
    // With a box, groups whose first voxel lies in it. 0, or -1 for a
    // missing layer, level, slot or pen that does not line up.
    int _CalcLodSkinInfluences(int layerIndex, int level, const AABB3i* box);
    // The colour average of 4-bit colour block layers (kind 12): the
    // present voxels of each 2 x 2 x 2 group (set in the volume layer, or
    // not black without one) average into one colour, and the colours of a
    // child BT are encoded into the target's block over that child; a child
    // without colours leaves its block as it was. Jobs as below, a single
    // small box queued like any other. -1 for a level below 1 or missing.
    static int CalcAverage4bitRGB(ke::database::ILayer* target, ke::database::ILayer* volume, int level,
                                  const SpatialList& list);
    // The colour average of 32-bit layers (kind 15): each 2 x 2 x 2 group of
    // non-zero child voxels becomes their mean (1 when that rounds to 0);
    // a visited target BT without populated children is removed. Split into
    // FramePool jobs like every colour rule; a list of one small box runs on
    // the calling thread. -1 for a level below 1 or missing, else 0.
    static int _CalcAverage32bitRGBFast(ke::database::ILayer* target, int level, const SpatialList& list);
    // The brightness method over "rend/color32" (slot 6) and "rend/n16"
    // (slot 11) together: levels fromLevel + 1 .. toLevel of both, each
    // child weighted by max(its normal . the brightest colour child's
    // normal, 0.01). Boxes align to each level's BTs and merge; with clear
    // the BTs in them are removed first (not once a level had to be added).
    // Whole space counts as one box over the int32 range. 0, -3 either
    // layer missing, -2 a source level missing, -4 a level not added.
    int GenLODsBrightnessInBox(int fromLevel, int toLevel, bool clear, const AABB3i* box);
    int GenLODsBrightness(int fromLevel, int toLevel, bool clear, const SpatialList& list);
    // One level of the layer (kind 22: N16 codes, otherwise C32) from the
    // level below inside a box list, on the calling thread. Children that
    // are all 0 leave a voxel as it is; a weighted normal sum of no length
    // falls back to the plain one, and so do normals without C32 children
    // (also without a C32 layer). depth has no effect. 0, or -1 for a
    // whole-space list (logged) or a missing layer or level.
    int CalcLodBrightnessWeightedAverage(int layerIndex, int level, int depth, const SpatialList& list);
    // The same weighted by max(normal . g, 0.01), g the outward gradient of
    // the per-BT occupancy density of "volume" around the voxel (plain when
    // the densities are equal); the C32 variant draws g into the plotter's
    // debug-draw sink. GenLODs runs it for kinds 15 and 22 with gradientMethod.
    int CalcLodGradientWeightedAverage(int layerIndex, int level, int depth, const SpatialList& list);
    // A whole-space list as one box over the int32 range; a box list as it is.
    static SpatialList WholeSpaceAsBox(const SpatialList& list);
    // Whether the layer may get one more level (its last voxel shift is below
    // the coarsest one a level may have).
    static bool CanAddLevel(ke::database::ILayer& layer);
    // The neighbourhood average of 16-bit layers: N16 normals (Kind 22) or
    // C16 colours (Kind 14, packed with the settings' dither source, a
    // process-wide one without settings). Plain mode: a voxel of the level
    // gets the mean of its non-empty children, each child of a chain of up
    // to depth finer levels standing for the mean of its own subtree
    // (normals normalised). Radius mode (radiusFactor > 0, one level): the
    // children of the voxel's cell and its 26 neighbours whose centres lie
    // within radiusFactor x 2.6 child edges of its centre, weighted by the
    // inverse cube of their distance. A voxel without children is left as
    // it was. From 50 BT cells on, one FramePool job per worker (inline on
    // a worker). 0, or -1 for a missing layer, level or level below, or
    // levels whose values are not 16 bits.
    template <int Kind>
    static int _CalcLodAverageRGB(_KvRendVolumeSettings* settings, ke::database::ILayerManager* layerManager,
                                  int layerIndex, int level, int depth, const SpatialList& list, float radiusFactor);
    // The BTs of the level meeting the box (DC) removed; -1 for a missing
    // level or a kind without a box conversion.
    int64_t _ClearLodInBox(ke::database::ILayer* layer, int level, const AABB3i& box);

    // Work items for a pool of threshold workers: one box (DC) per occupied
    // BT of the coarsest level above lodIndex that holds at least threshold
    // BTs whose cells lie in the filter's cells (both corners inclusive; no
    // filter unless it is a valid volume), in the iterator's order, and
    // lodIndex becomes that level. Without such a level: only the filter,
    // lodIndex unchanged.
    static std::vector<AABB3i> FromLayerBts(ke::database::ILayer* layer, int& lodIndex, uint32_t threshold,
                                            const AABB3i& filter);
    // The same in the 1-bit grid in 64 bits, for a filter scaled for a layer
    // of wider values: neither the filter nor a cell's box saturates.
    static std::vector<ke::database::GridBox> FromLayerBts(ke::database::ILayer* layer, int& lodIndex,
                                                           uint32_t threshold, const ke::database::GridBox& filter);
    // The level FromLayerBts settles on, cut into its cells over data at it
    // or below it, not only its own BTs: the parts of a pass over levels
    // lodIndex up to that level, which may not yet hold what the finer ones
    // do (edits before a LOD rebuild). Without such a level: the filter.
    static std::vector<ke::database::GridBox> ContentParts(ke::database::ILayer* layer, int& lodIndex,
                                                           uint32_t threshold, const ke::database::GridBox& filter);
    // Work items for rebuilding level from level - 1 on a pool of threshold
    // workers: FromLayerBts counting, at each coarser level, every cell
    // that holds data at that level or below it, not only its own BTs.
    // While a rebuild goes up, the coarser levels still hold old content
    // or none, and their BTs alone would leave out the cells over new
    // content. Only the filter without both levels.
    static std::vector<ke::database::GridBox> LodBuildParts(ke::database::ILayer* layer, int level,
                                                            uint32_t threshold, const ke::database::GridBox& filter);
    // The box aligned outward to BT edges 2^shifts per axis and cut into
    // 2^m parts per axis with the cells dealt out evenly (the first ones get
    // the remainder), z outermost, then y, then x; a part without a cell is
    // skipped. Writes at most 8^m boxes to out and returns their count.
    static int SplitBoxGrid(const AABB3i& box, const KvVec3i& shifts, int m, AABB3i* out);

    // Hidden-voxel removal: values of an attribute layer on voxels that are
    // not surface voxels of the volume layer (slot 0) are cleared, LOD by
    // LOD over the range, on FramePool jobs: a box (DC) is cut into 8 parts
    // (64 from an edge of 2048 DC), without one the layer is split at the
    // coarsest level with a BT per worker, into its cells over data
    // (ContentParts), and the levels above it run on the calling thread; a
    // layer too small for that gets one whole pass.
    // An attribute BT without surface voxels counts 1 cleared, otherwise
    // each non-zero value cleared (1-bit layers: 1 per changed BT); with
    // removeEmpty, BTs left all zero go. The surface-LOD request only warns.
    struct LodRange
    {
        int first = 0;
        int last = 0;
    };
    struct HiddenVoxelCounts
    {
        // -1 for a missing attribute or volume layer.
        int32_t cleared = 0;
        int32_t removed = 0;
        int32_t visited = 0;
        int32_t unused = 0;
    };
    HiddenVoxelCounts RemoveHiddenVoxels(LodRange range, int layerIndex, bool useSurfaceLod, const AABB3i* box,
                                         bool removeEmpty, int bindNext);
    // The same over the given layers or, without them, those of slots 6, 11,
    // 31 and 34, with includeMasks also every base material's mask layer;
    // the sum of the layers that exist.
    HiddenVoxelCounts RemoveHiddenVoxelsInLayers(LodRange range, const int* layers, int layerCount, bool includeMasks,
                                                 bool useSurfaceLod, const AABB3i* box, bool removeEmpty,
                                                 int bindNext);
    // Lets the next call warn again about an untested attribute width.
    static void ResetHiddenVoxelWarnings();
    // Every once-per-process note of the head (rules absent by kind, the
    // hidden-voxel width warning) may be given again, and the "printed 1x
    // in 8" counts start over.
    static void ResetOnceFlags();

    // The level-0 normals of "rend/n16" (slot 11): every voxel with a value
    // in the first of "rend/color32", "rend/color16", "rend/color8" and
    // "volume" that holds a BT (in that layer's BTs that meet the box, when
    // given: a box that cuts BTs takes in their other voxels too, whose
    // neighbours inside it may have changed) gets the N16
    // code of the direction to its empty face neighbours in the first pen's
    // volume, none when they cancel. The written box, aligned to the normal
    // layer's BTs, then loses its hidden normals and, with genLods, gets its
    // coarser levels; it goes to written (empty when nothing was written).
    // False without a normal layer (logged) or a source.
    bool GenNormals(const AABB3i* box, bool genLods, AABB3i* written);

    // The content of the source layer into the target layer (layer-manager
    // indices), LOD first..last (CopyVLodContent: "rend/color32" into
    // "rend/color4"), inside the box (DC) or everywhere. The levels up to the
    // one ContentParts settles on (a BT per FramePool worker) run as pool
    // tasks over its cells, the rest on the calling thread; a source too small
    // to split runs in one sequential pass. With emptySource a source level
    // loses the BTs it copied (inside the box aligned to its BTs) once all
    // of its copies succeeded. 0, -1 for a missing layer, or the first
    // negative result of a copy (nothing more is emptied).
    int CompressC32ToC4(int sourceLayer, int targetLayer, int firstLod, int lastLod, bool emptySource,
                        const AABB3i* box);

    // Content bounds of the volume layer over LOD records first..last
    // (clamped), DC: the union of each pen's CalcContentAABB (voxelExact,
    // the filter, the transform, brickExact as its coarse flag), each pen
    // after the first skipping what the finer one holds; empty when nothing
    // is occupied. A scan of more than 0.75 s is logged.
    AABB3i& GetContentAABB(AABB3i& out, int firstLod, int lastLod, bool voxelExact, const AABB3i* filter = nullptr,
                           const float* transform = nullptr, bool brickExact = false);
    // The same without transform or finer pen, each level scanned once: a
    // coarser level extends the result only where it reaches beyond the
    // previous level's box aligned out to its own granularity (its voxel
    // edge when voxel-exact, else its BT edge).
    AABB3i& GetContentAABBDcFast(AABB3i& out, int firstLod, int lastLod, bool voxelExact,
                                 const AABB3i* filter = nullptr, bool brickExact = false);

    // Every pen's slots from slotLayer and the layer manager, for a caller
    // that filled the slot table itself.
    void BindPens();

    int collectionId = -1;
    _KvRendVolumeSettings* settings = nullptr;
    ke::database::ILayerManager* layerManager = nullptr;
    uint8_t lodFlag = 0;
    int32_t baseSdp = 0;
    int32_t averageDepth = 0;
    float averageRadius = 0.0f;
    int32_t layerSdpOffset = 0;
    int32_t auxSdpOffset = 0;
    AABB3i contentBox{};
    int32_t atlasGraphLayer = -1;
    uint8_t lodExtFlag = 1;
    int32_t lodExtA = 0;
    float lodExtScale = 1.5f;
    int32_t lodExtB = 1;
    float lodExtFloat = 0.0f;
    int32_t lodParamA = 0, lodParamB = 0, lodParamC = 0;
    float lodRangeA0 = 0, lodRangeA1 = 0, lodRangeB0 = 0, lodRangeB1 = 0, lodRangeC0 = 0, lodRangeC1 = 0;
    std::array<int32_t, kSlotCount> slotLayer{};
    std::array<std::string, kSlotCount> slotName{};
    std::string namePrefix;
    // Pen j is level of detail j.
    std::array<Pen, kLodRecordCount> levelCaches{};
    int32_t lodRecordCount = 0;
    // Edits never go to a finer pen than this one.
    int32_t lowestUsableLod = 0;

};

// Seconds on the clock the content-bound scans are timed by; null puts the
// process clock back.
using KvContentScanClockFn = double (*)();
void KvSetContentScanClock(KvContentScanClockFn clock);

// The plotter heads of the voxel collections, one per collection index.
// The unit vector from the voxel at p towards its empty neighbours (the 6
// face neighbours, with all26 also the 12 edge and 8 corner ones), or
// (0, 0, 0) when they cancel or none is empty. Neighbours outside the box
// (half-open; used only when min < max on every axis) count as filled.
KvVec3f EstimateVoxelNormal(_KvVPlotterHead::Pen& pen, const KvVec3i& p, bool all26,
                            const AABB3i* box = nullptr);
// The same through a reader of the pen's volume level (voxel shift shift),
// for loops that estimate the normals of many neighbouring voxels.
KvVec3f EstimateVoxelNormal(ke::database::VoxelReader& volume, int32_t shift, const KvVec3i& p, bool all26,
                            const AABB3i* box = nullptr);

class KvVPlotterHeadArray
{
public:
    int Count() const { return int(m_heads.size()); }
    // The head of the index, null when there is none.
    _KvVPlotterHead* Get(int index) const;
    // The head of the index, made (unbound) when missing.
    _KvVPlotterHead& Ensure(int index);
    // Cleans up and deletes every head, last to first.
    void CleanupAll();

private:
    std::vector<std::unique_ptr<_KvVPlotterHead>> m_heads;
};
