#pragma once

// Developer render settings: rendering parameters tuned at run time through
// named KELog values, read and applied to the renderer every frame (by
// Studio::ApplyDevRenderSettings in the pre-update). A value the registry
// does not hold reads as its default:
//
//   "Dev/EnableShadows"      the renderer's Shadows flag; > 0.5 is on
//   "Dev/ShadowQuality"      level 0..5 (table below), truncated toward 0;
//                            any other level changes nothing
//   "Dev/ShadowIntensity"    the cascades' shadow intensity
//   "Dev/SunAzimuth",
//   "Dev/SunAltitude"        the sun's direction, degrees
//   "Dev/Fog/Density"        fog is on above 0.001 (0.001 itself is off)
//   "Dev/Fog/HeightOffset", "Dev/Fog/HeightFalloff"
//   "DevRend/Z-Force"        not 0: "DevRend/Z-Near" and "DevRend/Z-Far"
//                            replace the main projection's planes (never
//                            while an object thumbnail renders)
//
// Shadow quality: level -> cascades, map size, voxels per texel: 0: 1, 1024,
// 2; 1: 1, 1024, 1; 2: 2, 2048, 2; 3: 3, 2048, 1; 4: 3, 4096, 2; 5: 3, 4096,
// 1. A new level releases the previous shadow target and makes
// "cascade_shadowmap_<level>", size x size, one Depth32 layer per cascade.
//
// The volume renderer's part: its command-line render modes (held by the
// volume renderer, read through the session's `voxelRenderModes`), which set
// renderer flags here, and the depth range of
// the voxel nodes it drew since its last render start (the session's
// `voxelDepthRange`), which tightens the main projection's planes; the far
// plane never exceeds 2000.
//
// Main dispatcher thread only.

#include "Core/Math/Camera.h"
#include "Core/Math/Matrix.h"

#include <array>
#include <cstdint>
#include <memory>

namespace ke
{
class CommandLine;
} // namespace ke

namespace ke::renderer
{
class Renderer;
class RenderTarget;
} // namespace ke::renderer

namespace ke::studio
{
struct ShadowQualityLevel
{
    int32_t cascades = 1;
    int32_t mapSize = 1024;
    float voxelsPerTexel = 2.0f;
};
// The level's row; null outside 0..5.
const ShadowQualityLevel* FindShadowQualityLevel(int32_t level);

// The volume renderer's command-line modes ("pbr",
// "kevvrend-ra-sibling-grouping"); -1 where not set.
struct VoxelRenderModes
{
    int32_t pbrMode = -1;
    int32_t raSiblingGrouping = -1;
    bool operator==(const VoxelRenderModes&) const = default;
};
// Start-up: the modes from "pbr" and "kevvrend-ra-sibling-grouping". With a
// server both are set (absent: 0), modes other than 0 and 2 with a warning;
// without one only the options present are, and a mode left at -1 takes
// the server's when it arrives. Each setting is logged and written to the
// engine's report stream.
VoxelRenderModes ReadVoxelRenderModes(const CommandLine& commandLine, bool runsServer);

// What the voxel scene's statistics line shows of the shadows.
struct ShadowSummary
{
    bool enabled = false;
    int32_t quality = -1;
    int32_t cascades = 0;
    float voxelsPerTexel = 0.0f;
    int32_t mapSize = 0;
};
const ShadowSummary& GetShadowSummary();

namespace detail
{
// The studio's shadow fields, by reference.
struct ShadowFields
{
    int32_t& appliedQuality;
    int32_t& cascadeCount;
    int32_t& mapSize;
    float& voxelsPerTexel;
    std::shared_ptr<renderer::RenderTarget>& target;
};

void ApplyShadowQuality(renderer::Renderer& renderer, ShadowFields shadow);
// `backgroundColor` is the fog colour (bytes / 255); PBR mode 1 and an RA
// grouping mode above 0 set their renderer flags.
void ApplyDevRenderSettings(renderer::Renderer& renderer, ShadowFields shadow, bool iblEnabled,
                            const std::array<uint8_t, 4>& backgroundColor, const VoxelRenderModes& modes);

struct MainProjectionInput
{
    // The running object thumbnail's projection, if one renders.
    const TMatrix4<float>* thumbnailProjection = nullptr;
    bool useUIViewRect = true;
    // The current viewport size (UI view rectangle mode).
    float viewportWidth = 0.0f;
    float viewportHeight = 0.0f;
    // The framebuffer size times the viewport scales (otherwise).
    float renderWidth = 0.0f;
    float renderHeight = 0.0f;
    // The client scene's current camera, if there is one.
    const CameraProjection* sceneCamera = nullptr;
    CameraProjection mainCamera;
    // The voxel depth range (DC); empty while upper < lower.
    float depthLower = 1.0e38f;
    float depthUpper = 0.0f;
};
// The main projection, the "DevRend/Z-*" values read from KELog.
CameraProjection ComputeMainProjection(const MainProjectionInput& input);
} // namespace detail
} // namespace ke::studio
