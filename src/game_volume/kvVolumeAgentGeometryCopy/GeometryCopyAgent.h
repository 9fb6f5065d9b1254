#pragma once

// The geometry copy agent: copies one layer of a source voxel collection
// into the layer of the same name (or index) of a destination collection,
// level by level for each SDP both layers have, optionally inside or
// outside a box, translated by a world offset, and moving (deleting from
// the source what it copied). A translation that is a whole number of BTs,
// or none, moves whole BTs; other translations and boxes that cut BTs go
// voxel by voxel. A collection is reached only through its layer manager.
//
// A level's logical space: y and z exchanged for 2-, 16- and 128-bit
// layers, then each axis scaled by the BTs per 8-voxel cube; a BT cell of
// the level spans 2^(BT shift) logical DC.
//
// Results are _CopyStats: code 0 or -1 (merged by OR) and counters. A copy
// runs on its calling thread; copies with their own contexts and
// destination layers may read one source at once. Messages go to the print
// stream under the context's lock, by the flags: bit 0 errors, 1 warnings,
// 2 notes, 4 debug drawing and trace letters (a message is written when its
// bit or a more talkative one is set). Moving copies must be the only user
// of the source level.

#include "Database/Layer.h"
#include "kv_t/Geometry.h"

#include <array>
#include <cstdint>
#include <mutex>

// The context of one agent run: the message lock and four collection slots.
struct KERendContext
{
    struct Slot
    {
        ke::database::ILayerManager* collection = nullptr;
        int32_t id = -1;
    };
    std::mutex msgLock;
    std::array<Slot, 4> slots{};

    void ResetCollectionSlots();
};

namespace KEPlotterAgent
{
struct _CopyStats
{
    int32_t code = 0;
    uint32_t lodMask = 0;
    uint64_t load_sep_vx_c = 0;
    uint64_t store_sep_vx_c = 0;
    uint64_t removed_bt_c = 0;
    uint64_t load_bt_vx_c = 0;
    uint64_t store_bt_vx_c = 0;
    uint64_t store_bt_c = 0;

    // Codes and masks by OR, counters added.
    void Merge(const _CopyStats& other);
};

struct _LayerPair
{
    int32_t createMode = 0;
    int32_t srcSlot = 0;
    ke::database::ILayerManager* srcCollection = nullptr;
    int32_t srcLayerIndex = -1;
    ke::database::ILayer* srcLayer = nullptr;
    // Bits 0-3 src_BT_op (1: move), 4-8 first source LOD, 9-16 min SDP,
    // 17-24 max SDP.
    uint32_t flags = 0;
    ke::database::ILayerManager* dstCollection = nullptr;
    int32_t dstLayerIndex = -1;
    ke::database::ILayer* dstLayer = nullptr;
    int32_t firstSdp = 0;
    int32_t lastSdp = -1;
    void* userData = nullptr;
    // Applied to the debug drawing (column-major, translation in 12..14).
    std::array<float, 16> debugMatrix{};

    void Reset();
    uint32_t SrcBtOp() const { return flags & 15; }
    uint32_t FirstSrcLod() const { return (flags >> 4) & 31; }
    uint32_t MinSdp() const { return (flags >> 9) & 255; }
    uint32_t MaxSdp() const { return (flags >> 17) & 255; }
};

struct _Constraint
{
    // Bit 0 check the higher LOD, bit 1 move, bits 2-6 first source LOD,
    // bit 7 kept by Reset and not read.
    uint8_t options = 0;
    uint8_t minSdp = 0;
    uint8_t maxSdp = 255;
    // 0: no box; otherwise box1 (world DC of the source) restricts the copy.
    uint8_t boxKind = 0;
    AABB3i box1{};
    AABB3i box2{};
    AABB3i box3{};

    void Reset();
};

struct _Transf
{
    enum Kind : uint32_t
    {
        NONE = 0,
        LOGPOS = 1, // whole BT cells
        WCPOS = 2,  // whole voxels, not whole BTs
        CUSTOM = 3, // copies nothing
    };
    uint32_t kind = NONE;
    std::array<int32_t, 3> dPosWc{};
    std::array<int32_t, 3> scaledDPosWc{};
    std::array<int32_t, 3> scaledDPosLog{};

    void SetWcPos(const std::array<int32_t, 3>& log, const std::array<int32_t, 3>& scaled,
                  const std::array<int32_t, 3>& wc);
    // "KIND: dPosWc=(x,y,z) scaledDPosWc=(..) scaledDPosLog=(..)\n".
    void Print(KERendContext& context) const;
};

// The copy of one level pair.
struct _LODSpec
{
    _LayerPair pair;
    // 0 no box, 1 inside a BT-aligned box, 2 inside a box cutting BTs,
    // 3 and 4 outside such boxes, 5 like 0 (like 1 with useBoxWalk).
    uint8_t constraintTest = 0;
    uint8_t useBoxWalk = 0;
    AABB3i boxA{}; // world DC
    AABB3i boxB{}; // boxA in the source level's logical space
    AABB3i boxC{}; // boxB in BT cells
    _Transf transf;
    int32_t sdp = 0;
    int32_t srcLodIndex = -1;
    ke::database::VLod* srcVLod = nullptr;
    int32_t dstLodIndex = -1;
    ke::database::VLod* dstVLod = nullptr;
    const _LODSpec* hlodSpec = nullptr;

    _LODSpec() { pair.Reset(); }
    // Both need pair.srcLayer and srcVLod.
    void SetConstraint(const _Constraint& constraint);
    // d rounded to whole source voxels (ties up): NONE when 0, LOGPOS when
    // it is whole BT cells in the logical space, else WCPOS.
    void SetTransf(const std::array<int32_t, 3>& d);
};

// The DC vector or box in the logical space of a layer of that width.
std::array<int32_t, 3> KvToLogicalSpace(const std::array<int32_t, 3>& v, uint32_t bitsPerVoxel);

struct _GeometryCopyAgent
{
    static _CopyStats CopyLayer(KERendContext& context, ke::database::ILayerManager* dstCollection,
                                const char* layerName, int32_t srcSlot, int32_t matchKind, int32_t createMode,
                                const _Constraint& constraint, const _Transf& transf, int32_t flags, void* userData);
    static _CopyStats _CopyLayer(KERendContext& context, ke::database::ILayerManager* dstCollection,
                                 int32_t dstLayerIndex, int32_t createMode, int32_t srcSlot, int32_t srcLayerIndex,
                                 const _Constraint& constraint, const _Transf& transf, int32_t flags,
                                 void* userData);
    // Code -1, destination untouched, for a missing layer (no layer is ever
    // created), an empty or out-of-range source slot, layers of different
    // widths, or the source as destination.
    static _CopyStats _CheckLayers(KERendContext& context, const _LayerPair& pair, int32_t flags);
    static _CopyStats _CopyLODs(KERendContext& context, const _LayerPair& pair, const _Constraint& constraint,
                                const _Transf& transf, int32_t flags);
    // Whether v is a whole number of BT extents of a level of that SDP and
    // width along each axis (extents exchanged for 2, 16 and 128 bits when
    // asked).
    static bool _IsBTAligned(int32_t sdp, int32_t bitsPerVoxel, bool exchangeYZ, const std::array<int32_t, 3>& v);
    // The voxel-by-voxel copy of one source BT (cell in the source level's
    // grid, its 64 bytes): non-empty voxels passing the level's voxel test
    // are stored at their translated position and counted in store_sep_vx_c.
    // With remaining given, each copied voxel's bits are cleared in it.
    // 0, or -1 for a width code outside 0..9 (logged every time).
    static int _CopyBTVoxels(std::mutex& msgLock, const _LODSpec& spec, const ke::database::CellPos& cell,
                             const uint8_t* data, _CopyStats& stats, uint8_t* remaining);

    // What the per-BT copy did with one source BT.
    enum class BtCopy
    {
        Skipped,
        Whole,
        Voxels
    };
    // One source BT of a level walk (cell, its 64 bytes) by the walk's
    // transform kind and constraint test: skipped, stored whole through dst,
    // or handed to _CopyBTVoxels with remaining.
    template <uint32_t Kind, uint8_t Test>
    static BtCopy _CopyBTTempl(KERendContext& context, const _LODSpec& spec, const ke::database::CellPos& cell,
                               const uint8_t* data, ke::database::BtHandle& dst, _CopyStats& stats, int32_t flags,
                               uint8_t* remaining);
    // The outline of one source BT (slightly shrunk, coloured by the level's
    // index) and, when given, of the walk's box, into the debug-draw sink.
    static void _DebugDrawBT(KERendContext& context, const ke::database::VLod& srcVLod,
                             const ke::database::CellPos& cell, const float* matrix, const AABB3i* walkBox);
    // Lets the once-per-process notes of the copy be written again.
    static void ResetOnceFlags();
};

struct _DemoAtlasAgent
{
    // One level pair by its _LODSpec's transform kind and constraint test:
    // whole BTs, voxels or nothing per BT; moving copies remove a source BT
    // only once it was copied whole and clear only the voxels they copied.
    // A spec with a higher-LOD spec fails (code -1): that test does not
    // exist. Invalid kinds and tests log and give code -1.
    static _CopyStats _CopyLOD(KERendContext& context, const _LODSpec& spec, int32_t flags);
};
} // namespace KEPlotterAgent
