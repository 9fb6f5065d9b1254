#pragma once

// _KEVVRendContext: the volume renderer's second process-wide object beside
// the renderer: the viewport, the foveated-rendering modes used in VR, the
// post-process and resolution settings, the detail setting and the PBR and
// RA grouping modes that the command line gives (-1 when it gives none)
// the load budget (KEVVLoadBudget.h) and the video memory (KEVVVram.h).
// The renderer's Init takes its address; the voxel scene configures it.
//
// Main thread only; nothing here locks. Report lines go to kvOut: an
// invalid foveated mode gives "Error: Cannot set foveated rendering mode,
// invalid mode specified.\n" (type 12) and changes nothing; a VR mode other
// than 0 or 1 gives the warning "Warning: The foveated rendering mode
// specified doesn't match any predefined mode for VR (" m " instead of 0 or
// 1).\n" (type 14) and is then taken.
//
// Also here, the small helpers of the subsystem that others call:
// GrowCapacity (the growth rule of its growable arrays) and Rgb565Dither.

#include "kvRendKEVV/KEVVLoadBudget.h"
#include "kvRendKEVV/KEVVVram.h"

#include <cstdint>

namespace KERendVolume
{

class _KEVVRendContext
{
public:
    // One foveated-rendering mode's parameters.
    struct FoveationModeParams
    {
        uint32_t flags;
        float values[6];
    };

    struct FoveationRecord
    {
        int32_t mode;
        FoveationModeParams params[4];
        float gazeOrigin[3];
        float gazeDirection[3];
        uint32_t flags;
        float gazeParams[4];
    };

    // The settings of the post-process and resolution passes.
    struct PostProcessSettings
    {
        bool outputEnabled;
        // Up to four characters, the first in the highest byte: 0, '1x1b',
        // '1.5', '2x2', '3x3', '4x4'.
        uint32_t resolutionMode;
        uint8_t scaleSettings[2];
        float renderScale;
        bool renderScaleOverride;
        uint32_t filter;
    };

    // The view camera of the process: pose rows x, y, z axis and position
    // (DC), fields of view in degrees, clip distances in DC.
    struct ViewCamera
    {
        float pose[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        float hFovDeg = 0.0f;
        float vFovDeg = 0.0f;
        float nearDist = 819.2f;
        float farDist = 16777216.0f;
    };

    _KEVVRendContext();

    // The process's context, built on first use and destroyed at exit.
    static _KEVVRendContext& Get();

    void SetFoveatedMode(bool vr, uint32_t mode);
    const FoveationRecord& GetFoveation() const { return m_foveation; }
    // The settings view tunes the records in place.
    FoveationRecord& GetFoveation() { return m_foveation; }

    // Viewport-relative coordinates of a screen point; applyResolution
    // scales them by the resolution mode's factor when a resolution pass is
    // needed.
    void ScreenToViewport(float x, float y, bool applyResolution, float out[2]) const;
    bool NeedsResolutionPass() const;

    // Stores the vertical field of view; alsoHorizontal derives the
    // horizontal one from the aspect: 2 atan(tan(vFov / 2) aspect).
    void SetViewFov(float vFovDegrees, float aspect, bool alsoHorizontal);
    // Sets the view: when recomputeAxes is asked the pose's axes are made
    // orthonormal again (the view direction kept), then the pose is taken
    // when one is given (16 floats, rows x, y, z axis and position). A
    // positive aspect derives the horizontal field of view from the
    // vertical one; a field of view that is not positive is derived from
    // the other (at 16:9 without an aspect, 30 degrees vertically when both
    // are missing), so both are set afterwards.
    void SetViewCamera(bool recomputeAxes, float aspect, const float* pose);
    // The unit direction through the viewport point (u, v), both 0..1 from
    // the top left, blended from the view's four corner directions.
    void ViewRayDirection(float u, float v, float out[3]) const;
    ViewCamera& GetViewCamera() { return m_viewCamera; }
    const ViewCamera& GetViewCamera() const { return m_viewCamera; }
    // The per-axis divisor of the viewport that the resolution mode gives
    // the LOD: '1.5' 1.5, '2x2' 2, '3x3' 3, '4x4' 4, anything else 1.
    float ResolutionDivisor() const;

    void SetViewport(int32_t width, int32_t height)
    {
        m_viewport[0] = width;
        m_viewport[1] = height;
    }
    const int32_t* GetViewport() const { return m_viewport; }
    PostProcessSettings& PostProcess() { return m_postProcess; }

    // The voxel scene's reset of the GPU-side managers: detail 400.
    void ResetRenderManagers();
    // The GPU-side state of the managers given back: every quad buffer's
    // contents and the buffer table, the TSegm materials and their slots.
    // Called after the renderer's RemoveAll, as nothing may hold a chunk or
    // a TSegm slot any more; a second call finds nothing to release.
    void ReleaseRenderData();
    void SetDetail(int32_t detail);
    int32_t GetDetail() const { return m_detail; }
    float GetDetailF() const { return m_detailF; }

    LoadBudget& GetLoadBudget() { return m_loadBudget; }
    KEVVVram& GetVram() { return m_vram; }

    // Subtracted from a node's SDP for the region invalidation's margin shift.
    const int32_t* GetInvalidationSdpBias() const { return m_invalidationSdpBias; }

    int32_t pbrMode = -1;
    int32_t raGroupingMode = -1;

private:
    int32_t m_invalidationSdpBias[2] = {1, 1};
    ViewCamera m_viewCamera;
    int32_t m_viewport[2] = {};
    FoveationRecord m_foveation{};
    PostProcessSettings m_postProcess{};
    int32_t m_detail = 3200;
    float m_detailF = 3200.0f;
    LoadBudget m_loadBudget;
    KEVVVram m_vram;
};

// The capacity to grow to for n elements (0 for n <= 0); the same rule
// rounds the renderer's hash-table sizes.
int64_t GrowCapacity(int64_t n);

// Rz(a.z) Rx(a.x) Ry(a.y) of the angles in radians, row-major.
void EulerRotation(const float angles[3], float out[9]);

// A colour in 0..1 as RGB565 (the third component in bits 11-15), each
// channel rounded up or down by one of three numbers of the engine's fixed
// random table at the counter, which advances by 3 modulo 4096. A result
// below minimum becomes minimum.
uint16_t Rgb565Dither(uint32_t& counter, const float colour[3], uint16_t minimum);

} // namespace KERendVolume
