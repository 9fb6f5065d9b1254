#pragma once

// The project's vehicle manager: 16 slots that bind legacy physics vehicles
// (hulls of LegacyPhysicsVehicles) to users and to one of 20 camera paths,
// and the driving step that turns a slot's place on its path into
// accelerate, decelerate and steer inputs and advances it along the path.
// Distances in DC (8192 per metre) unless stated in metres.
//
// Invalid slots, paths or parameters give the zero output or -1; a path
// of 3 keys or fewer is never driven, one shorter than 20 m neither, and a
// speed or a distance to the target below 1e-6 gives the zero output. The
// only message is the noise range line on kvOut, once per computation.
// Main dispatcher thread only.

#include "kvPhys/EntityPath.h"
#include "kv_t/Vec3.h"

#include <cstdint>

// Where the path display draws: lines and labels at DC positions, RGB
// colours.
struct VehiclePathCanvas
{
    virtual ~VehiclePathCanvas() = default;
    virtual void Line(const KvVec3f& from, const KvVec3f& to, const float colour[3]) = 0;
    virtual void Label(const KvVec3f& at, const char* text, const float colour[3]) = 0;
};

struct _VehicleMan
{
    static constexpr int kSlots = 16;
    static constexpr int kPaths = 20;
    // Bound long ago, whenever the clock started.
    static constexpr int32_t kUnboundTime = -268435455;

    struct Slot
    {
        // The vehicle's legacy object; -1 marks a free slot.
        int32_t objectId;
        int32_t secondId;
        int64_t reserved;
        // Milliseconds of the latest binding of a user.
        int32_t bindTime;
        int32_t word;
        // -2 the server's user, else a client id; -1 none.
        int64_t owner;
        int32_t path;
        // In [0, 0.9999]; negative: the slot does not drive.
        float param;
    };

    struct DriveOutput
    {
        float accelerate;   // 0 to 1
        float decelerate;   // 0 to 1
        float steerLeft;    // 0 to 2
        float steerRight;   // 0 to 2
        float forwardSpeed; // m/s along the body's first axis
        // Cosine between the body's horizontal heading and the path.
        float pathAlignment;
    };

    _VehicleMan() { ResetVehicleMan(); }

    // Used slots from slot 0 up to the first free one.
    int32_t CountVehicles() const;
    int32_t FindVehicleSlot(int32_t objectId) const;
    int32_t GetVehicleObject(int32_t slot) const;
    // 0, or -1 for a slot outside 0 to 15.
    int SelectVehicle(int32_t slot);
    // Every slot free, every path reset, the defaults below, the noise range
    // forgotten and the stopwatch restarted.
    void ResetVehicleMan();
    // Every path's keys freed and names renewed, then ResetVehicleMan.
    void ClearPaths();

    // The path's pose at the wrapped parameter; identity at (0, 0, 0) for a
    // path outside 0 to 19 or of 3 keys or fewer.
    KEEntityPath::_CamPathElm GetPathPoint(int32_t path, float param) const;
    // The parameter at about distance (DC) from start, searched in
    // iterations steps in direction +1 or -1 and wrapped; -1 for a path
    // that cannot be driven (3 keys or fewer, or no length).
    // With a debug canvas each iteration draws its line from the start and
    // its parameter, step, error and distance, and the start its label.
    float FindPathParamAtDistance(int32_t path, float start, float distance, int32_t direction, int32_t iterations,
                                  VehiclePathCanvas* debug = nullptr) const;
    // The slot's sideways offset from its path, up to half width (DC) to
    // the side of direction d, from noise that closes around the path and
    // drifts once every 1200 s. The first call measures the noise range.
    KvVec3f GetPathLeftRightOffset(int32_t slot, float param, const KvVec3f& d, float halfWidth,
                                   float frequency);
    // The slot's inputs towards a target frame time x speed x timeScale
    // further along its path (beside it by the sideways offset), and the
    // slot's parameter moved to the target while the vehicle keeps up.
    // With a debug canvas it draws the driving logic: the heading, the axle,
    // the lines to the path point and the point 10 m ahead, and the inputs
    // as text above the vehicle; every fourth such call also the sideways
    // offset and speed above the path point. The target search draws too.
    DriveOutput DrivePathStep(int32_t slot, float timeScale, VehiclePathCanvas* debug = nullptr);

    // Every path of more than 3 keys through DrawPath, the selected one in
    // magenta (1, 0, 1) and the others in colour; then each component of the
    // key move velocity is multiplied by 0.1^dt, dt the seconds since the
    // previous call in the process (0 on the first).
    void DrawPaths(VehiclePathCanvas& canvas, bool drawKeys, const float colour[3], int32_t selected,
                   float stepMetres);
    // The path as max(3, trunc(length / step) + 1) points at the parameters
    // j / (n - 1) joined by lines. Its selected key, when this is the
    // selected path, first moves to (its position in metres + 2 x the key
    // move velocity) x 8192, on each axis where that is finite. With
    // drawKeys each key gets an upright line of 0.3 m (0.6 m for the
    // selected key) with a white label at its top: "#" and its number, or
    // for the selected key a framed "| #j" and "| @x,y,z" (metres, 1
    // decimal). A path outside 0 to 19 draws nothing.
    void DrawPath(VehiclePathCanvas& canvas, int32_t path, bool drawKeys, const float colour[3], float stepMetres);

    // The noise of slot a at parameter x, time (us) and frequency.
    static float NoiseSample(int32_t a, float x, double timeUs, float frequency);

    int32_t selectedSlot;
    Slot slots[kSlots];
    KEEntityPath::CamPath paths[kPaths];
    int32_t selectedPath;
    int32_t selectedKey;
    float keyMoveVelocity[3];
    float pathWidth[kPaths];         // m
    float sidewaysFrequency[kPaths];
    // m/s along the path; negative drives it backwards.
    float speed;
    int64_t stopwatchStartUs;
    float noiseMin;
    float noiseMax;
    uint8_t showPaths;
    uint8_t showPathLogic;
    // The latest renderer frame's seconds, installed by the voxel scene
    // object; none, or a value not above 0, counts as 0.03 s.
    float (*frameSeconds)() = nullptr;
    // Debug drawn driving steps, for the every-fourth offset label.
    uint32_t pathLogicDraws = 0;
};

// While above 0.9999 subtract 1 (below 0 becomes 0); while below 0 add 1
// (above 0.9999 becomes 0.9999). Not finite: 0.
float WrapPathParam(float param);
