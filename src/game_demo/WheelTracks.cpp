/*
 * Turns the ground contact of a legacy vehicle's wheels into track segments, one step at a time.
 * UpdateWheelTracks finds or claims a record per wheel, compares the new contact point with the
 * one kept there, and hands the sink a segment or a restart. The records carry the state between
 * steps: the last contact point, the smoothed intensity and the flag for the start of a track. A
 * segment runs from the stored point to the current one, so the order in which a record is read
 * and overwritten matters.
 */
#include "game_demo/WheelTracks.h"

#include "game_demo/LegacyPhysicsVehicles/LegacyVehicleSetup.h"
#include "game_volume/kvVolumePlotterHead/PlotterHead.h"
#include "kvPhys/Joint.h"
#include "kvPhys/ObjWorld.h"
#include "kvPhys/PhysMath.h"
#include "kvPhys/PhysWorld.h"
#include "kvPhys/QvObj2.h"
#include "kv_t/KvTimer.h"

#include <algorithm>
#include <cmath>

namespace
{
using kvphys::kDcPerMetre;

// The index of the object's first car link, -1 for none.
int32_t CarPropsIndex(const _QvObj2_& object)
{
    for (const auto* link = object.specialProps; link; link = link->next)
        if (uint32_t(link->value.tag) == kQvSpecialCarProps)
            return link->value.value;
    return -1;
}

// The first level whose pen box holds p, -1 for none.
int32_t LevelOf(const _KvVPlotterHead* head, const int32_t p[3])
{
    if (!head)
        return -1;
    // Both limits apply, so a record count larger than the cache list cannot index past its end.
    // Levels get coarser with the index, which makes the first hit the finest level holding p; the
    // maximum corner counts as inside.
    for (int32_t i = 0; i < head->lodRecordCount && i < int32_t(head->levelCaches.size()); ++i)
    {
        const AABB3i& b = head->levelCaches[size_t(i)].penBox;
        if (p[0] >= b.minX && p[0] <= b.maxX && p[1] >= b.minY && p[1] <= b.maxY && p[2] >= b.minZ &&
            p[2] <= b.maxZ)
            return i;
    }
    return -1;
}

float Length3(const float v[3])
{
    return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
}
} // namespace

_WheelTrackRecord _WheelTrackRecord::Free()
{
    _WheelTrackRecord r{};
    r.vehicle = r.wheel = -1;
    r.segmentTimeUs = -100000000;
    r.segmentDirection[0] = 1.0f;
    r.segmentLength = r.segmentDepth = 1.0f;
    r.segmentWidth = 0.15f;
    r.lastUp[1] = r.previousUp[1] = 1.0f;
    r.newTrack = 1;
    return r;
}

WheelTrackTable::WheelTrackTable()
{
    records.fill(_WheelTrackRecord::Free());
}

// One pass does both searches: the first free record is only remembered, because the pair's own
// record may lie further on and has to win. Claiming writes just the two keys, so a fresh record
// starts from the values of Free(). The vehicle must not be -1, the mark of a free record.
_WheelTrackRecord* WheelTrackTable::FindWheelTrackRecord(int32_t vehicle, int32_t wheel)
{
    _WheelTrackRecord* free = nullptr;
    for (_WheelTrackRecord& r : records)
    {
        if (r.vehicle == vehicle && r.wheel == wheel)
            return &r;
        if (!free && r.vehicle == -1)
            free = &r;
    }
    if (free)
    {
        free->vehicle = vehicle;
        free->wheel = wheel;
    }
    return free;
}

void WheelTrackTable::UpdateWheelTracks(_KvVPlotterHead* head, int64_t frameCounter, int32_t vehicle,
                                        WheelTrackSink* sink, const WheelTrackParams& params)
{
    const _QvObj2_* object = QvObjArray::GetValid(QvObjWorld::Get().objects, vehicle);
    KvPhysCarProps* car = LegacyPhysics::GetLegacyCarProps(vehicle);
    if (!object || !car)
        return;
    const int64_t k = std::max(params.onceInFrames, 1);
    // The XOR spreads vehicles over the frames: with k = 3, index 5 is on schedule in frame 6 (5 ^
    // 6 = 3), index 4 is not (4 ^ 6 = 2). Restart events and the time stamp wait for the schedule;
    // segments go out regardless and carry the flag.
    const bool onSchedule = (int64_t(CarPropsIndex(*object)) ^ frameCounter) % k == 0;

    KvPhysWorld& physics = KvPhysWorld::Get();
    float load[3] = {};
    const KvPhysDynamicProps* props = LegacyPhysics::GetLegacyDynProps(*object);
    // The reference load is the vehicle's weight split evenly over its wheels. Without kinetic or
    // dynamic properties, wheels or gravity it stays zero, and the intensity below falls to its
    // floor instead of dividing by zero.
    if (object->kineticProps && props && car->wheelCount > 0 && physics.gravity)
        for (int i = 0; i < 3; ++i)
            load[i] = physics.gravity->vector[i] * props->mass / float(car->wheelCount);
    const float loadLength = Length3(load);
    const float depthCf = physics.scheduler.params.wheelTracksDepthCf;
    const float* body = object->frame ? &object->frame->matrix(0, 0) : nullptr;
    const float up[3] = {body ? body[4] : 0.0f, body ? body[5] : 1.0f, body ? body[6] : 0.0f};

    auto restart = [&](_WheelTrackRecord& r, int32_t wheel) {
        if (!onSchedule || !sink)
            return;
        _WheelTrackEvent event{};
        event.kind = _WheelTrackEvent::kRestart;
        event.vehicle = uint16_t(vehicle);
        event.wheel = uint8_t(wheel);
        sink->OnWheelTrack(event);
        ++r.restartsThisStep;
    };
    auto shiftUp = [&](_WheelTrackRecord& r) {
        std::copy_n(r.lastUp, 3, r.previousUp);
        std::copy_n(up, 3, r.lastUp);
    };

    const int32_t wheels = std::clamp(car->wheelCount, 0, KvPhysCarProps::kMaxWheels);
    for (int32_t i = 0; i < wheels; ++i)
    {
        _WheelTrackRecord* record = FindWheelTrackRecord(vehicle, i);
        if (!record)
            continue;
        _WheelTrackRecord& r = *record;
        const KvPhysCarProps::Wheel& w = car->wheels[i];
        r.lengthThisStep = 0.0f;
        r.segmentsThisStep = r.restartsThisStep = 0;
        if (w.geometryMarker < 0)
        {
            // lastContact is left alone, so after landing the distance is measured from the last
            // point taken on the ground.
            r.inContact = 0;
            r.newTrack = 1;
            restart(r, i);
            continue;
        }
        int32_t p[3];
        for (int a = 0; a < 3; ++a)
            p[a] = kvphys::RoundToInt(w.contactCentre[a] * kDcPerMetre - w.width * 0.5f * kDcPerMetre * up[a]);
        // At a depthCf of 1, a wheel carrying its even share gives 0.1; twice the share gives 0.2
        // and is capped at 0.16.
        const float h = loadLength > 0.0f ? w.contactLoad / loadLength * 0.1f * depthCf : 0.0f;
        const float intensity = h < 0.02f ? 0.02f : std::clamp(std::min(0.16f * depthCf, h), 0.0f, 1.0f);
        // Halves the distance to the target each step: from 0 towards 0.1 it passes 0.05, then
        // 0.075.
        r.intensity = (intensity + r.intensity) / 2.0f;
        float delta[3];
        // Subtracts in 64 bits, since two int32 positions can lie further apart than an int32
        // holds.
        for (int a = 0; a < 3; ++a)
            delta[a] = float(int64_t(p[a]) - r.lastContact[a]);
        const float m = Length3(delta);

        // The default 10 m is 81920 DC. The point becomes the new start without a segment, so a
        // jump of the vehicle draws no line.
        if (m > params.maxLength * kDcPerMetre)
        {
            std::copy_n(p, 3, r.lastContact);
            shiftUp(r);
            r.newTrack = 1;
            restart(r, i);
            continue;
        }
        r.inContact = 1;
        r.penOwner = head;
        r.lodIndex = LevelOf(head, p);
        // A level is found only with a non-null head, so the dereference is valid; -1 stays -1.
        if (r.lodIndex >= 0)
            r.lodIndex = std::max(r.lodIndex, head->lowestUsableLod);
        // The 0.1 floor avoids dividing by zero at standstill. A ratio of 1 or more doubles the
        // track: a 0.2 m wheel leaves 0.4 m at widthCf 1.
        const float slide = w.contactSlide / std::max(Length3(w.contactVelocity), 0.1f);
        r.segmentWidth = w.width * kDcPerMetre / 2.0f * params.widthCf * (1.0f + std::clamp(slide, 0.0f, 1.0f));
        const float travel = (w.damperValue - w.travel[0]) * w.invTravelRange;
        // Full depth is reached at a quarter of the damper's range: 0.25 * 2.8 + 0.3 = 1.
        r.segmentDepth = std::clamp(travel * 0.7f * 4.0f + 0.3f, 0.3f, 1.0f) * r.segmentWidth;
        for (int a = 0; a < 3; ++a)
        {
            // Must be read before lastContact takes the new point below, or the segment would
            // start at its own end.
            r.segmentStart[a] = float(r.lastContact[a]);
            // A contact that did not move keeps the last direction.
            if (m > 0.0f)
                r.segmentDirection[a] = delta[a] / m;
        }
        r.segmentLength = m;
        std::copy_n(p, 3, r.lastContact);
        shiftUp(r);
        if (onSchedule)
            r.segmentTimeUs = kvTimeNowUs();
        if (sink)
        {
            _WheelTrackEvent event{};
            event.kind = _WheelTrackEvent::kSegment;
            event.onSchedule = onSchedule ? 1 : 0;
            event.newTrack = r.newTrack;
            for (int a = 0; a < 3; ++a)
            {
                event.start[a] = r.segmentStart[a] / kDcPerMetre;
                event.up[a] = up[a];
                event.direction[a] = r.segmentDirection[a];
            }
            event.width = 2.0f * r.segmentWidth / kDcPerMetre;
            event.intensity = r.intensity;
            event.length = m / kDcPerMetre;
            event.depth = r.segmentDepth / kDcPerMetre;
            event.vehicle = uint16_t(vehicle);
            event.wheel = uint8_t(i);
            sink->OnWheelTrack(event);
        }
        r.lengthThisStep += m / kDcPerMetre;
        ++r.segmentsThisStep;
        // Cleared after the event is filled, so just the first segment after a restart carries the
        // flag.
        r.newTrack = 0;
    }
}
