#pragma once

// One key of a camera path: a pose, its angles, its lens and the view
// frustum derived from them. The demo's project core blends keys with the
// element-wise arithmetic below (Hermite weights, tangents half the
// difference of the neighbours) and then makes the blend consistent with
// Update.
//
// The arithmetic acts on the 23 values from matrix to farDist; its results
// start from the defaults and keep the default key's frustum until Update.
// A plain value type: no locks, any thread may use its own keys.

#include "kv_t/Geometry.h"

#include <cstdint>

namespace KEEntityPath
{
struct _CamPathElm
{
    // Row-vector pose: rows 0-2 the camera's x, y and z axes, row 3 the
    // position; the fourth column is carried along.
    float matrix[16];
    float pitch, yaw, roll; // radians
    float fovX; // horizontal, radians; 0 or less: derived from fovY
    float fovY; // vertical, radians
    float nearDist, farDist; // DC
    KvFrustumPlanes frustum;
    // Words of the path's user that interpolation carries along from the
    // segment's start key; the arithmetic below leaves them 0.
    int64_t carried64 = 0;
    int32_t carried32 = 0;

    static constexpr float kAspect = 1.7777778f;

    _CamPathElm() { SetDefaults(); }

    // Identity pose, no angles, fovX -1 degree (derived), fovY 33.75
    // degrees, near 0.5 m and far 2,000 m, then UpdateFrustum.
    void SetDefaults();
    // The frustum of pose, distances and angles at 16:9; the angles used
    // (a derived one filled in) are stored back.
    void UpdateFrustum();
    // Kind 0 derives pitch and yaw from the re-orthonormalised pose (roll 0);
    // kinds 1 to 3 rebuild the axis rows from the angles; every kind then
    // refreshes the frustum, so another kind only does that.
    void Update(int32_t kind);

    static _CamPathElm Sum(const _CamPathElm& a, const _CamPathElm& b);
    static _CamPathElm Difference(const _CamPathElm& a, const _CamPathElm& b);
    static _CamPathElm Scaled(const _CamPathElm& a, float s);
    static _CamPathElm Divided(const _CamPathElm& a, int32_t n);
};
} // namespace KEEntityPath
