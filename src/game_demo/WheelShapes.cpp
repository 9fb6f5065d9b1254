/*
 * Builds maps of the outlines of a vehicle's wheels from the surface voxels of their volumes.
 * UpdateWheelShapes finds each wheel's body and allocates its map; _UpdateWheelShapeInfo follows
 * the body's attachment to an atlas element and picks a level of detail and a box around the
 * wheel; PlotSurface plots the voxels there into level 0, and Finish completes the map. A map
 * needs its data before plotting, and one already marked valid is not built again. Higher
 * verbosity adds progress text, then marks and bitmaps.
 */
#include "game_demo/WheelShapes.h"

#include "Core/Misc/StringUtils.h"
#include "Database/BtWindow.h"
#include "Database/Layer.h"
#include "Database/VLod.h"
#include "game_demo/LegacyPhysicsVehicles/LegacyVehicleSetup.h"
#include "game_demo/VehicleCtrl.h"
#include "game_volume/kvVolumeAgentAtlasGraph/AtlasGraphAgent.h"
#include "game_volume/kvVolumePlotterHead/PlotterHead.h"
#include "kvPhys/CarProps.h"
#include "kvPhys/ObjWorld.h"
#include "kvPhys/PhysMath.h"
#include "kvPhys/QvObj2.h"
#include "kv_t/Bitmap.h"
#include "kv_t/KvTimer.h"
#include "kv_t/PrintStream.h"
#include "kv_t/RandTable.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <numbers>
#include <string>

namespace
{
using kvphys::kDcPerMetre;
constexpr const char* kShapeFolder = "data/temp/wheel_shape/";

const _DbSegmPtr* AtlasSegment(const _QvObj2_& body)
{
    for (const auto* link = body.specialProps; link; link = link->next)
        if (uint32_t(link->value.tag) == KvLegacyAttachment::kAtlasTag)
            return static_cast<const _DbSegmPtr*>(link->value.userData);
    return nullptr;
}

// An element's top level: a signed 7-bit number in bits 0 to 6.
int32_t TopLevel(const KEVolume::_AtlasGraph::_Elm& elm)
{
    // Shifting left drops bit 7 and puts bit 6 in the sign place; the shift back extends it: 0x05
    // gives 5, 0x7F gives -1.
    return int32_t(int8_t(uint8_t(elm.terminalLevel << 1))) >> 1;
}

void SaveDebugMap(const KvWheelRadiusMap& map, int32_t wheel, const char* suffix)
{
    std::error_code error;
    std::filesystem::create_directories(kShapeFolder, error);
    char index[8];
    std::snprintf(index, sizeof index, "%02d", wheel);
    SaveRadiusMap(map, (std::string(kShapeFolder) + index + suffix).c_str());
}

// Plots the surface voxels of the volume level inside box into level 0 of
// the map; the sample count, and the sum of the squared weights in sumSq.
int PlotSurface(KvWheelRadiusMap& map, ke::database::ILayer& volume, uint32_t level, const AABB3i& box,
                const KvVec3i& centre, float radius, int verbosity, int64_t& sumSq)
{
    ke::database::VLod* lod = volume.GetLodChecked(level);
    const int32_t edge = lod->GetBtEdge(), btShift = lod->GetBtShift(), voxelShift = lod->GetVoxelShift();
    // Half a voxel moves a sample from its corner to its centre; voxels of size 1 have no half to
    // add.
    const int32_t half = voxelShift > 0 ? 1 << (voxelShift - 1) : 0;
    // The iterator takes corners on the BT grid and stops before the
    // maximum corner's cell: the box's last cell ends the aligned box.
    const AABB3i aligned{box.minX & -edge, box.minY & -edge, box.minZ & -edge,
                         (box.maxX & -edge) + edge, (box.maxY & -edge) + edge, (box.maxZ & -edge) + edge};
    ke::database::_KvVBTCache<4> window;
    window.Bind(&volume, level, false);
    int samples = 0;
    for (ke::database::ReadBtIterator it = lod->ReadBtIteratorAabb(aligned, false); it.IsValid(); it.Next())
    {
        if (!it.HasBt())
            continue;
        const ke::database::CellPos cell = it.GetBtPosition();
        window.SetCentre(cell, true);
        uint64_t mask[8];
        if (!window.GetSurfaceMask({0, 0, 0}, mask))
            continue;
        for (uint32_t n = 0; n < 512; ++n)
        {
            if (!((mask[n >> 6] >> (n & 63)) & 1))
                continue;
            // n interleaves the three coordinates, x in bits 0, 3 and 6, y in 1, 4 and 7, z in 2,
            // 5 and 8: n = 11 (binary 1011) is x = 3, y = 1, z = 0.
            int32_t local[3] = {0, 0, 0};
            for (uint32_t b = 0; b < 9; ++b)
                local[b % 3] |= int32_t((n >> b) & 1) << (b / 3);
            const KvVec3i p{int32_t(int64_t(cell.x) * (int64_t(1) << btShift)) + (local[0] << voxelShift) + half,
                            int32_t(int64_t(cell.y) * (int64_t(1) << btShift)) + (local[1] << voxelShift) + half,
                            int32_t(int64_t(cell.z) * (int64_t(1) << btShift)) + (local[2] << voxelShift) + half};
            // The aligned box reaches beyond the wanted one, so voxels in its margin are dropped
            // here.
            if (p.x < box.minX || p.x > box.maxX || p.y < box.minY || p.y > box.maxY || p.z < box.minZ ||
                p.z > box.maxZ)
                continue;
            // Distance from the axle, which runs along z. A voxel nearer to it spans a wider angle
            // and weighs more: at 0.4 of the radius the quotient 2.5 is floored to 2. The lower
            // bound of 1 on d covers a voxel on the axle itself.
            const float d = std::hypot(float(p.x - centre.x), float(p.y - centre.y));
            const int32_t weight =
                std::clamp(int32_t(std::floor(radius / std::max(d, 1.0f))), 1, KvWheelRadiusMap::kMaxWeight);
            // Above verbosity 2 some voxels, drawn at random, become marks instead; they still
            // count in both totals.
            if (verbosity > 2 && kvRandTableNext(0, -1) < 0.05f)
                map.PlotMark(p, centre);
            else
                map.PlotWeighted(p, centre, weight);
            sumSq += int64_t(weight) * weight;
            ++samples;
        }
    }
    return samples;
}
} // namespace

// Returns the number of voxels plotted, 0 also for a map that is already valid, or -1 when the
// wheel, its map or its volume data cannot be reached. The progress text builds up on one line,
// which fail ends.
int _DemoVehicleCtrl::_UpdateWheelShapeInfo(_DemoVehicleCtrl& ctrl, const _QvObj2_& object, KvPhysCarProps& car,
                                            const _QvObj2_& wheelBody, int32_t wheel, int verbosity)
{
    (void)object;
    const bool steps = verbosity >= 2;
    auto mark = [&](const char* text) {
        if (steps)
            kvOut.WriteStr(text);
    };
    if (steps)
        kvOut.WriteStr("Wheel #").WriteInt(wheel).WriteStr(":'").WriteStrHandle(wheelBody.name).WriteStr("'");
    auto fail = [&] {
        mark("\n");
        return -1;
    };
    // The index is tested first because the same condition then reads car.wheels[wheel].
    if (wheel < 0 || wheel >= KvPhysCarProps::kMaxWheels || !car.wheels[wheel].radiusMap.HasData())
        return fail();
    KvPhysCarProps::Wheel& entry = car.wheels[wheel];
    KvWheelRadiusMap& map = entry.radiusMap;
    if (map.valid)
    {
        mark("\n");
        return 0;
    }
    mark(" -> shape");
    const _DbSegmPtr* segment = AtlasSegment(wheelBody);
    if (!segment)
        return fail();
    mark(" -> ptr");
    if (segment->collectionId < 0 || segment->collectionId >= ctrl.collectionCount || !ctrl.collections)
        return fail();
    _KvVPlotterHead* head = ctrl.collections[segment->collectionId];
    ke::database::ILayer* volume =
        head && head->layerManager ? head->layerManager->GetLayerChecked(head->slotLayer[0]) : nullptr;
    if (!volume)
        return fail();
    const KEVolume::_AtlasGraph::_Elm elm = KEPlotterAgent::_AtlasGraphAgent::GetAtlasElmCopy(segment, head, 0);
    if (elm.state != 2)
    {
        if (verbosity != 0)
            kvOut.SetMsgType(kvMsgRed)
                .WriteStr("Error: _DemoVehicleCtrl::_UpdateWheelShapeInfo(..): db_segm_ptr points to non-existent "
                          "atlas elm!\n")
                .SetMsgType(kvMsgGrey);
        return -1;
    }
    mark(" -> elm");

    const float radius = entry.radius * kDcPerMetre, halfWidth = entry.width * kDcPerMetre / 2.0f;
    // The sum is taken in 64 bits, so two large corners of the same sign do not overflow before
    // halving.
    const KvVec3i centre{int32_t((int64_t(elm.boxMin[0]) + elm.boxMax[0]) >> 1),
                         int32_t((int64_t(elm.boxMin[1]) + elm.boxMax[1]) >> 1),
                         int32_t((int64_t(elm.boxMin[2]) + elm.boxMax[2]) >> 1)};
    // The cap keeps the float within int range. The box reaches a radius each way in x and y and
    // half the wheel's width along z, the axle.
    const int32_t r = int32_t(std::min(radius, 1.0e9f)), w = int32_t(std::min(halfWidth, 1.0e9f));
    const AABB3i box{centre.x - r, centre.y - r, centre.z - w, centre.x + r, centre.y + r, centre.z + w};

    const int32_t base = segment->lodIndex;
    ke::database::VLod* baseLod = base >= 0 ? volume->GetLodChecked(uint32_t(base)) : nullptr;
    if (!baseLod)
        return fail();
    const float columnVoxels =
        std::ldexp(radius, -baseLod->GetVoxelShift()) * 2.0f * std::numbers::pi_v<float> / float(map.width);
    // Goes coarser while a column still spans a whole voxel: 1024 base voxels round the wheel over
    // 256 columns are 4 per column, so at most 2 levels up. The element's top level limits this
    // further; with top 6 and base 4 the result is -1, and the level stays at base.
    const int32_t above = std::min(TopLevel(elm) - base - 3, int32_t(std::floor(std::log2(std::max(columnVoxels, 1.0f)))));
    const int32_t level = std::clamp(base + std::max(above, 0), base, int32_t(volume->GetLodCount()) - 1);
    if (steps)
        kvOut.WriteStr(" -> dlod=").WriteInt(level);
    mark(" -> plot:");

    map.ClearLevel(0);
    int64_t sumSq = 0;
    const int samples = PlotSurface(map, *volume, uint32_t(level), box, centre, radius, verbosity, sumSq);
    if (steps)
        kvOut.WriteStr(" ").WriteInt64(sumSq).WriteStr(" samples in ").WriteInt(samples).WriteStr("vx\n");
    // Saved before Finish, so this file shows the samples as plotted and the second one the map
    // after it.
    if (verbosity >= 4)
        SaveDebugMap(map, wheel, "_raw.bmp");
    map.Finish();
    if (verbosity >= 4)
        SaveDebugMap(map, wheel, "_fixed.bmp");
    return samples;
}

void UpdateWheelShapes(_DemoVehicleCtrl& ctrl, int32_t object, KvPhysCarProps& car, int verbosity)
{
    const _QvObj2_* vehicle = QvObjArray::GetValid(QvObjWorld::Get().objects, object);
    if (!vehicle)
        return;
    const int32_t wheels = std::clamp(car.wheelCount, 0, KvPhysCarProps::kMaxWheels);
    for (int32_t i = 0; i < wheels; ++i)
    {
        const LegacyPhysics::LegacyJointHit hit =
            LegacyPhysics::GetLegacyJoint(object, i, -1, -1, LegacyPhysics::kJointMaskWheel);
        // A missing joint ends the loop, whereas a missing body or a failed allocation skips only
        // that wheel.
        if (!hit.joint)
            break;
        const _QvObj2_* body = QvObjArray::GetValid(QvObjWorld::Get().objects, hit.value);
        KvWheelRadiusMap& map = car.wheels[i].radiusMap;
        // Allocate runs only for a map without data, so later calls reuse the buffer.
        if (!body || (!map.HasData() && !map.Allocate(kWheelShapeColumns, kWheelShapeDilations,
                                                      car.wheels[i].radius * kDcPerMetre,
                                                      car.wheels[i].width * kDcPerMetre / 2.0f)))
            continue;
        const int64_t start = kvTimeNowUs();
        const int result = _DemoVehicleCtrl::_UpdateWheelShapeInfo(ctrl, *vehicle, car, *body, i, verbosity);
        // Maps already valid return 0 and failures -1, so neither is reported as an update.
        if (verbosity != 0 && result > 0)
            kvOut.WriteStr(" .. shape updated in ")
                .WriteStr(ke::FormatThousands(float(kvTimeNowUs() - start), 0).c_str())
                .WriteStr("us \n");
    }
}

int SaveRadiusMap(const KvWheelRadiusMap& map, const char* path)
{
    if (!map.HasData())
    {
        kvOut.WriteStr("Error saving invalid radius map!\n");
        return -1;
    }
    TBitmap8 image;
    image.Init(map.width, KvWheelRadiusMap::kImageRows, false, map.Data());
    // Replaces the row spacing left by Init with the map's own, so that rows are read where the
    // map keeps them.
    image.stride = map.stride;
    return image.WriteBMP8(path, true, false);
}
