#pragma once

// _DemoInteract: the context of one matter operation, built afresh on the
// caller's stack for every call and bound to one voxel collection and one
// LOD. It holds the 14 material mask slots in a fixed order, each bound to
// its layer's VLod of that LOD with a 4x4x4 BT window and a material colour:
//   0 "/volume", 1 "/surfmask" (the collection's own volume and surface mask
//   layers), 2 "rock mask", 3 "sand mask", 4 "concrete mask", 5 "stone mask",
//   6 "plaster mask", 7 "wall_paint mask", 8 "mortar mask", 9 "brick mask",
//   10 "gold mask", 11 "copper mask", 12 "silver mask", 13 "bronze mask"
// (layers found by name as a whole word). A missing layer or LOD leaves the
// slot without VLod; the first binding in the process prints
// "WARN: _DemoInteract: material mask '<name>' not loaded!\n" or
// "NOTE: _DemoInteract: material mask '<name>' highest LOD not present.\n".
//
// Every colour and normal write sets its voxel's change mark in "modBT"
// when the pen has that layer.
//
// The operations extend the caller's change boxes through the box pointers
// and reset the windows (writing back what they changed) before returning,
// so the voxel database holds every change when a call returns.
//
// Runs on the thread that executes interaction events; contexts are not
// shared.

#include "Database/BtWindow.h"
#include "proj_demo_interact/PrimGeometry.h"
#include "proj_demo_interact/PrimVolumeIsectAgent.h"

#include <array>
#include <cstdint>
#include <vector>

class _KvProjCore;
class _KvVPlotterHead;

// The five boxes the matter operations extend with the voxels they changed
// (DC; created empty: min INT_MAX, max INT_MIN).
struct ContentChangeBoxes
{
    AABB3i colour = Empty();
    AABB3i added = Empty();
    AABB3i removed = Empty();
    AABB3i material = Empty();
    AABB3i normal = Empty();

    static AABB3i Empty() { return {INT32_MAX, INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN, INT32_MIN}; }
};

constexpr int32_t kDemoMaskSlots = 14;
enum : int32_t
{
    kMaskVolume = 0,
    kMaskSurface = 1,
    kMaskRock = 2,
    kMaskSand = 3,
    kMaskConcrete = 4,
    kMaskStone = 5,
    kMaskPlaster = 6,
    kMaskWallPaint = 7,
    kMaskMortar = 8,
    kMaskBrick = 9,
    kMaskGold = 10,
    kMaskCopper = 11,
    kMaskSilver = 12,
    kMaskBronze = 13,
};

const char* DemoMaskSlotName(int32_t slot);

// The removal capsule of each LOD grown by the inflation, made once per LOD.
struct DemoInflatedPrimTable
{
    static constexpr int32_t kLods = 20;
    std::array<BrushCapsule, kLods> capsules{};
    std::array<bool, kLods> filled{};
};

// The table's capsule of the LOD: on first use a copy of capsule with its
// radius increased by amount, later the stored copy.
const BrushCapsule& DemoGetInflatedPrim(DemoInflatedPrimTable& table, int32_t lod, const BrushCapsule& capsule,
                                        float amount);

// The Brush tool's paint: colour (the fourth component is not read), the
// material mask to mark (2..13, else none), the normal jitter amplitude of
// newly marked voxels and the colour-skip threshold (colour is written only
// below 0.99).
struct DemoPaintParams
{
    float colour[4] = {};
    int32_t materialIndex = -1;
    float normalJitter = 0.0f;
    float colourSkip = 0.0f;
};

// The Blob tool's plot: tool colour, tint strength (above 0 the skin takes
// 1.9 x its luminance x the tool colour), the material mask that gets the
// new voxels (2..13, else none), the normal jitter amplitude and the
// colour-source threshold (above 0.99 the existing colour is not looked up).
struct DemoPlotParams
{
    float colour[3] = {};
    float tint = 0.0f;
    int32_t materialIndex = -1;
    float normalJitter = 0.0f;
    float colourSource = 0.0f;
};

namespace demo_interact_detail
{
struct DemoColourSet;
}

class _DemoInteract
{
public:
    struct MaskSlot
    {
        int32_t layerId = -1;
        int32_t lod = 0;
        ke::database::ILayer* layer = nullptr;
        ke::database::VLod* vlod = nullptr;
        ke::database::_KvVBTCache<4> window;
        float colour[3] = {};
    };

    explicit _DemoInteract(const _KvProjCore& core);
    ~_DemoInteract();
    _DemoInteract(const _DemoInteract&) = delete;
    _DemoInteract& operator=(const _DemoInteract&) = delete;

    // The Brush tool's colour from the tool table and the material colours.
    void InitMaterialColors();
    void BindMaterialMasks(int32_t lod);
    // Writes back and clears the 14 windows, which then hold no binding.
    void ResetWindows();
    // Binds every window whose slot has a VLod to that layer and LOD.
    void BindWindows();

    // Deletes the matter inside capsule on the pen: BTs wholly inside go at
    // once; the voxels within the capsule grown by
    // 1.9 voxel edges stay and are recoloured, their normals pointing
    // towards the capsule's axis (into the hole).
    void RemoveMatterBT(int32_t pen, const BrushCapsule& capsule);

    // Recolours the surface voxels whose centres lie inside capsule, marks
    // them in the material mask and jitters the normals of those it newly
    // marks; the colour, material and normal boxes grow by what changed
    // (their maxima by one voxel edge at the end).
    void PaintMatterBT(int32_t pen, const BrushCapsule& capsule, const DemoPaintParams& params);

    // Adds the matter inside the sphere (y from 0 up): whole BTs and 4x4x4
    // blocks that lie inside at once, the voxels of the rest one by one; the
    // skin within 1.5 x 1.74 voxel edges of the surface gets colour and
    // normal. The added and colour boxes grow by what changed, by one voxel
    // edge on every side.
    void PlotMatter(int32_t pen, const KvVec3f& centre, float radius, const DemoPlotParams& params);
    // One fine BT of the material removal under the windows' offset:
    // pass 0 clears the voxels of removable materials within the sphere,
    // pass 1 renews the surface mask and colours the newly exposed voxels.
    void DemoRemoveMaterialBt(int32_t pen, const ke::database::CellPos& offset, const KvVec3i& cell, int pass);

    const _KvProjCore& core;
    _KvVPlotterHead* collection = nullptr;
    float brushColour[3] = {};
    std::array<MaskSlot, kDemoMaskSlots> slots;
    float inflationFactor = 1.9f;
    AABB3i currentBtBox = ContentChangeBoxes::Empty();
    AABB3i primBox = ContentChangeBoxes::Empty();
    DemoInflatedPrimTable* inflated = nullptr;
    AABB3i* addedBox = nullptr;
    AABB3i* removedBox = nullptr;
    AABB3i* colourBox = nullptr;
    AABB3i* materialBox = nullptr;
    AABB3i* normalBox = nullptr;
    uint8_t updateSurfaceMask = 0;
    // The material removal's sphere (DC) and removable masks (bit k: slot k).
    KvVec3f sphereCentre{0, 0, 0};
    float sphereRadius = 0.0f;
    uint32_t removableMasks = 0;
    int32_t result[8] = {0, 0, 0, 0, 0, 0, -1, 0};

private:
    // The pen's volume BTs the walk visits inside the box of work: directly,
    // or through the pen four levels coarser when the box is large.
    std::vector<KvVec3i> WalkBts(int32_t pen, const AABB3i& work);
    void PaintBtVoxels(int32_t pen, const KvVec3i& cell, const uint64_t surface[8], const BrushCapsule& capsule,
                       const DemoPaintParams& params, bool& anyWritten);
    // Shell colours come from the current colour layers and their backups.
    void RemoveBtVoxels(int32_t pen, const KvVec3i& cell, const BrushCapsule& capsule, const BrushCapsule& inflatedPrim,
                        demo_interact_detail::DemoColourSet& current, demo_interact_detail::DemoColourSet& backup);
};

// Removal through the capsule on LOD lod of the hit collection (collection
// 0 when the hit names none); the normal is not used.
void DemoRemoveMatter(const _KvProjCore& core, const KESceneIsect::_VolumeIsectInfo& hit, int32_t lod,
                      const BrushCapsule& capsule, AABB3i& removed, AABB3i& colour);

// Paint through the capsule on LOD lod of the hit collection (collection 0
// when the hit names none). The result record's word 6 is the layer id of
// the material mask marked, -1 when none was.
std::array<int32_t, 8> DemoPaintMatter(const _KvProjCore& core, const KESceneIsect::_VolumeIsectInfo& hit, int32_t lod,
                                       const BrushCapsule& capsule, const DemoPaintParams& params, AABB3i& colour,
                                       AABB3i& material, AABB3i& normal);

// The mask bits (bit k: slot k) that the material removal of a removal kind
// may remove: kind 0 sand; 1 and plaster; 2 sand, plaster, brick; 3 sand,
// plaster, mortar; 4 and brick; 5 and stone; 6 and concrete; 8..15 and rock
// (kind 7 removes all matter through DemoRemoveMatter, 0 here).
uint32_t DemoRemovableMasks(uint32_t removalKind);

// Material removal: the voxels of the kind's removable materials whose
// centres lie within radius of centre, on LOD lod of the hit collection,
// walked through the pen four levels coarser; the surface it uncovers gets
// its surface mask and colours. Without that coarser pen it prints
// "WARN: Material RM Tool: cannot load matter mask low-LOD pen #<lod + 4>!\n"
// and changes nothing.
void DemoRemoveMaterialMatter(const _KvProjCore& core, const KESceneIsect::_VolumeIsectInfo& hit, int32_t lod,
                              const KvVec3f& centre, float radius, AABB3i& removed, AABB3i& colour,
                              uint32_t removalKind);

// Plot through the sphere on LOD lod of the hit collection (collection 0
// when the hit names none); word 6 of the result is the layer id of the
// material mask filled, -1 when none.
std::array<int32_t, 8> DemoPlotMatter(const _KvProjCore& core, const KESceneIsect::_VolumeIsectInfo& hit, int32_t lod,
                                      const KvVec3f& centre, float radius, const DemoPlotParams& params,
                                      AABB3i& added, AABB3i& colour);
