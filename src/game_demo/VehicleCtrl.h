#pragma once

// The per-step control of one legacy vehicle: the driver's inputs into its
// car properties, the turret and cannon aim of tank-like vehicles, its
// wheel tracks, and putting a vehicle that fell out of the world (or that
// the user asks to move) back on the ground. GameMoveObj moves an object
// with everything jointed to it, each object once however the joints
// loop. Positions DC (8192 per metre) unless stated in metres.
//
// Missing objects, car properties or joints end a step silently, but for
// two messages on kvOut that repeat only every 1000th or 100th time. Main
// dispatcher thread only; the message counters are process-wide.

#include "Core/Math/Matrix.h"
#include "game_demo/WheelTracks.h"
#include "kv_t/Vec3.h"

#include <cstdint>
#include <functional>

struct KvPhysCarProps;
struct _KvPhysJoint;
class _KvVPlotterHead;
struct _QvObj2_;
struct _VehicleMan;

// The driver's (or the path driving's) inputs of one vehicle.
struct _DemoVehicleInput
{
    int32_t repositionKey = 82;
    float fallHeight = -5.0f; // m
    float rayLength = 200.0f; // m
    float steerLeft = 0.0f;
    float steerRight = 0.0f;
    float accelerate = 0.0f;
    float decelerate = 0.0f;
    bool forceRepositioning = false;
    // The spawn position, or the position-change ray's origin.
    float position[3] = {};
    float rayDirection[3] = {};
    float rayLengthDC = 0.0f;
    bool spawnPositionGiven = false;
};

// What one control step works with, built by the caller.
struct _DemoVehicleCtrl
{
    _VehicleMan* vehicles = nullptr;
    WheelTrackTable* tracks = nullptr;
    WheelTrackSink* sink = nullptr;
    WheelTrackParams trackParams;
    // The project's wheel-track switch.
    bool wheelTracks = false;
    // Collection 0's plotter head and the renderer's frame counter.
    _KvVPlotterHead* head = nullptr;
    int64_t frameCounter = 0;
    // The project's voxel collections by id, where wheels find their voxels.
    _KvVPlotterHead* const* collections = nullptr;
    int32_t collectionCount = 0;
    // The voxel scene's ray test that places a repositioned vehicle: origin
    // and unit direction (DC) and length (DC) in, the hit voxel (DC) out;
    // false for no hit. Without one no ray hits.
    std::function<bool(const KvVec3f& origin, const KvVec3f& direction, float length, KvVec3f& hit)> sceneRay;
    // The ray of the volume renderer's view camera through the middle of its
    // viewport, origin (DC) and unit direction out, taken when the input's
    // position-change ray has no direction; false without a view.
    std::function<bool(KvVec3f& origin, KvVec3f& direction)> cameraRay;

    // Wheel a's radius map from its voxels (see game_demo/WheelShapes.h):
    // 0 when the map is already valid, -1 when the wheel cannot be sampled
    // (no map image, no "mxv" property, a collection outside the
    // collections or without a volume layer, no atlas element), else the
    // number of voxels sampled.
    static int _UpdateWheelShapeInfo(_DemoVehicleCtrl& ctrl, const _QvObj2_& object, KvPhysCarProps& car,
                                     const _QvObj2_& wheelBody, int32_t wheel, int verbosity);
};

// Positions the object at position (or by it, relative), with rotation when
// given and the object is simulated (after the current one, relative),
// re-orthonormalised when asked; then every object jointed to it (as the
// first object of a joint in its own or unowned groups, at most 4 groups of
// 128 joints) moves by the same distance, each object once. The OR of the
// scene-cell insertions' results, -1 for an index that names no object.
int GameMoveObj(int32_t object, const int32_t position[3], const TMatrix3<float>* rotation, bool relative,
                bool orthonormalise);
// GameMoveObj to the pose of a transform record, a 4 x 4 matrix whose rows
// 0-2 are the rotation and row 3 the position (DC, cut to integers).
int GameMoveObjTransform(int32_t object, const float matrix[16], bool relative, bool orthonormalise);

// The Catmull-Rom value between p1 and p2 at t.
float ScalarCatmullRom(float p0, float p1, float p2, float p3, float t);

// The yaw of aim in the turret body's frame plus the joint's angle, less
// the vehicle's yaw rate over 30 steps, clamped to the joint's limits when
// they span a range; fixed replaces it. Written as articulation index's
// target angle.
void TurretYawTarget(const _QvObj2_& turret, const _KvPhysJoint& joint, const KvVec3f& aim, const _QvObj2_& vehicle,
                     KvPhysCarProps& car, int32_t index, const float* fixed);
// The cannon's elevation towards aim, less the vehicle's pitch rate over
// 30 steps, within a limit that depends on the turret's azimuth (a
// Catmull-Rom over 12 sectors, written as the cannon joint's upper limit).
void CannonElevationTarget(const _QvObj2_& turret, const _KvPhysJoint& turretJoint, _KvPhysJoint& cannonJoint,
                           const KvVec3f& aim, const _QvObj2_& vehicle, KvPhysCarProps& car, int32_t index);
// Aims the vehicle's PIVOTED parts: the first as a turret, the second as
// its cannon (an APC's two turrets are held at 0).
void CtrlMMTankProc(int32_t object, KvPhysCarProps& car);
// Puts a falling (or, forced, the selected) vehicle back: at the spawn
// position, or where the input's position-change ray (the camera's ray for
// one without a direction, as long as the input's ray length in metres)
// meets the voxel scene (ctrl's sceneRay), or at the first ground found
// under random places near the origin; then at rest 0.7 x its height above
// it.
void FixFreeFall(const _DemoVehicleCtrl& ctrl, int32_t object, bool selected, const _DemoVehicleInput& input);
// One step of the vehicle: inputs when it is the selected slot's, the tank
// aim, the wheel tracks when enabled, and the free-fall fix.
void VehicleControlStep(_DemoVehicleCtrl& ctrl, int32_t object, const _DemoVehicleInput& input);
