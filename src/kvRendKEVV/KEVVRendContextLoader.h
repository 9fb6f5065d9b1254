#pragma once

// The per-frame render context of a voxel volume: _KERendContextLoader::
// LoadContext rebuilds a _RendContext from the volume render scene and its
// camera record: state 2 is the main camera, states 0 and 1 the left and
// right eye in a stereo mode (from the camera's eye poses, or, on the older
// path, placed eyeOffset x 8192 DC to either side of the camera and turned
// by the stereo angle about the vertical axis; side by side splits the view
// in halves). Matrices are 4 x 4 floats, rows in order, translation in
// elements 12 to 14 (row vectors); a plane (a, b, c, d) holds the points p
// with (a, b, c) . p + d = 0.
//
// One thread at a time (the renderer's); the older stereo path's warning
// ("Warning: This code is deprecated and can't be used in VR!\n", first
// load and then every 1000th) and the eye-pose note (once) are
// process-wide.

#include "Core/Math/Matrix.h"
#include "kv_t/Geometry.h"

#include <array>
#include <cstdint>

using KvPlanes = std::array<std::array<float, 4>, 6>;

// The viewport and projection data of a view.
struct KvViewRecord
{
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;
    std::array<float, 16> projection{};
};

// A rigid placement: the position (DC) and the three axis rows. (The
// physics module's transform, held here: kvPhys includes this folder.)
struct KvRigidTransform
{
    TVector3<float> position;
    TVector3<float> axes[3];

    // Axes in rows 0-2, the position in row 3, the fourth column (0, 0, 0, 1).
    TMatrix4<float> ToMatrix4() const;
};

struct KvStereoBlock
{
    // Half the eye distance in metres and the eyes' toe-in in radians.
    float eyeOffset = 0.0f;
    float stereoAngle = 0.0f;
    uint32_t words[2] = {};
    // Bits 0-1 the mode (0 mono, 2 side by side), bit 2 eye poses given.
    uint32_t flags = 0;
    uint32_t word = 0;

    uint32_t Mode() const { return flags & 3; }
    bool EyePoses() const { return (flags & 4) != 0; }
};

struct KvSceneCamera
{
    struct Eye
    {
        std::array<double, 16> matrix{};
        std::array<double, 3> position{};
        KvPlanes planes{};
    };
    KvStereoBlock stereo;
    KvRigidTransform transform;
    std::array<float, 16> matrix{};
    KvPlanes planes{};
    Eye eyes[2];
};

struct KvVolumeRenderScene
{
    std::array<float, 16> matrix{};
    KvViewRecord view;
    KvPlanes planes{};
    uint32_t tag = 0;
    uint32_t value = 0;
    KvSceneCamera camera;
};

// Each plane carried by the matrix: its normal by the upper 3 x 3 (not
// renormalised), the origin's foot -d n as a point with the translation,
// the distance -(foot' . n').
KvPlanes KvTransformFrustumPlanes(const KvPlanes& planes, const std::array<float, 16>& matrix);
std::array<float, 16> KvMatrix4dToFloat(const std::array<double, 16>& matrix);

// The voxel scene's level-of-detail settings as the loading context keeps
// them: biasing on or off, the bias b, the scale s and two values only the
// scene reads.
struct KvLodSettings
{
    bool on = false;
    float bias = 0.0f;
    float scale = 1.0f;
    float extra[2] = {};
};

struct _RendContext
{
    struct CamState
    {
        KvViewRecord view;
        std::array<float, 16> matrix{};
        std::array<int32_t, 3> position{};
        AABB3i box{};
        KvPlanes planes{};
    };

    uint32_t sceneTag = 0;
    const KvSceneCamera* camera = nullptr;
    KvStereoBlock stereo;
    const KvVolumeRenderScene* scene = nullptr;
    // Spanned by the eye positions; empty in mono mode.
    AABB3i viewBox{};
    // 0 left eye, 1 right eye, 2 main camera.
    CamState camStates[3];
    int32_t camStateCount = 0;
    uint32_t sceneValue = 0;
    std::array<float, 4> rangeSteps{};
    std::array<int32_t, 3> pixelScale{};
    std::array<float, 3> pixelScaleStep{};
    KvLodSettings lod;
    // The point the levels of detail are measured from (DC) and its radius,
    // as floats and truncated to integers.
    std::array<float, 3> lodPoint{};
    float lodRadius = 0.0f;
    std::array<int32_t, 3> lodPointDc{};
    int32_t lodRadiusDc = 0;
    std::array<float, 16> transform{};

    // State id's view, matrix and planes; its position the matrix
    // translation truncated, its box the given one or, when that is empty,
    // the point at the position. Refused (logged) above three states.
    void SetCamState(int id, const KvViewRecord& view, const std::array<float, 16>& matrix, const KvPlanes& planes,
                     const AABB3i& box);
};

struct _KERendContextLoader
{
    const KvVolumeRenderScene* scene = nullptr;
    _RendContext* context = nullptr;
    int32_t verbosity = 0;
    void* streaming = nullptr;

    void LoadContext();
    void SetupCamStates();
    // The older stereo path warns again on its next load.
    static void ResetOnceFlags();
};

// The voxel scene's preparation of the loading context before its
// prerender: LoadContext, the scene's LOD settings copied in, the transform
// the identity, and the LOD reference point. With biasing on, for the eye E
// and view direction D (unit) of the view: dist = min(lodFactor x s,
// lodLimit when lodLimit >= 0) x 8192 DC, P0 = E - D dist, k = 1.05 /
// (b + 0.05), P = P0 + (E - P0) k, the radius |P0 - P|; with it off, E and 0.
void PrepareRendContext(_KERendContextLoader& loader, const KvLodSettings& lod, const TVector3<float>& eye,
                        const TVector3<float>& direction, float lodFactor, float lodLimit);
