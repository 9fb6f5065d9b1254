#pragma once

// The studio's pictures: the geometry of framing a target for a screenshot
// and the object-thumbnail pipeline.
//
// Framing: GetBoundingSphere gives the centre (o + s / 2) and radius (|s| /
// 2, half the diagonal) of a box given as origin o and three edges a, b, c
// (s = a + b + c). FrameCaptureFocus places the camera on the direction
// normalize(0, 0.55, 1) from the focus, at the distance given or, for 0
// (or one that is no finite length), at max(0.05, extent) / sin(20 degrees)
// x 1.05, looking at the focus (Euler
// degrees: heading, elevation, roll 0).
//
// Object thumbnails: one runs at a time, the rest wait oldest first (the
// context's ObjectThumbnails).
// - RequestObjectThumbnail: the script call's body. Without a renderer, or
//   on the null adapter: "CaptureObjectThumbnail: no renderer available
//   (headless?)" and "". A negative entity: "CaptureObjectThumbnail: no
//   target object (pass an Object or select a voxel object)" and "". The
//   name must be a plain file name (no '/', '\', NUL, "." or ".."), else
//   "CaptureObjectThumbnail: invalid name '{}' (a plain file name is
//   required)" and "". A size above 4,096 is clamped to 4,096 with the
//   warning "CaptureObjectThumbnail: size {}x{} clamped to {}x{}". Without a
//   name: "thumb {:%Y-%m-%d %H-%M-%S}", with " (2)", " (3)" ... appended
//   while that file exists or is already asked for, so each returned path
//   holds its own picture. Render size: the size times max(1, min(4, 4096 /
//   max(width, height))). Returns the UTF-8 path of the file to be written.
// - SubmitObjectThumbnail starts the request or queues it ("Object
//   thumbnail: starting '{}'", "Object thumbnail: queued '{}' ({} waiting)").
// - An asset thumbnail (a request with an asset) first shows the asset in a
//   temporary object of its scene (the session's materializeAssetThumbnail
//   hook, once; a failure ends the request), and its capture tells the
//   session (assetThumbnailReady). Start and queue lines name the asset.
// - FinishObjectThumbnail ends the running one, destroying its temporary
//   object through the session ("Object thumbnail: finished
//   '{}'"), and starts the oldest queued ("Object thumbnail: starting queued
//   '{}' ({} more waiting)").
// - FrameObjectThumbnail sets the running request's pose and projection for
//   this frame: its own camera, else its bounds (or its entity's box) framed.
//   An entity the volume renderer lacks ("Object thumbnail: entity {} not
//   found") or bounds that frame nothing, being NaN, so large that a plane
//   lands at infinity or so far out that the camera and the centre are one
//   float ("Object thumbnail: entity {} has no finite bounds to frame"),
//   give false: the request is then finished uncaptured.
// - SaveObjectThumbnailRT reads the main render target's colour back, scales
//   it to the request's size, encodes PNG (or JPEG at quality 92) and writes
//   it; each failure logs its own line and the thumbnail still finishes.
//
// Main dispatcher thread only.

#include "Core/File/FilePathFwd.h"
#include "Studio/App/CaptureRequests.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace ke::graphics
{
class IAdapter;
class IRenderTarget;
} // namespace ke::graphics

namespace ke::studio
{
struct BoundingSphere
{
    std::array<float, 3> centre{};
    float radius = 0.0f;
};
BoundingSphere GetBoundingSphere(const std::array<float, 12>& box);

void FrameCaptureFocus(const std::array<float, 3>& focus, float extent, float distance,
                       std::array<float, 3>& position, std::array<float, 3>& rotation);

// What a session's scene lookup gives for a capture target: the point to
// look at and its extent l, both in metres.
struct CaptureTargetFocus
{
    std::array<float, 3> centre{};
    float extent = 0.0f;
};

// The fields of the script call's options table that the call reads.
struct ObjectThumbnailOptions
{
    std::optional<std::array<float, 2>> size;
    std::optional<std::array<float, 4>> background;
    std::optional<bool> jpg;
    std::optional<std::string> name;
    std::optional<int64_t> warmupFrames;
    std::optional<std::array<float, 3>> cameraPosition;
    std::optional<std::array<float, 3>> cameraRotation;
    std::optional<std::array<float, 3>> focus;
    std::optional<float> radius;
};

inline constexpr int32_t kMaxThumbnailSize = 4096;
// Captures that scripts may leave waiting behind the running one: a script
// asking every frame would otherwise queue pictures, and files, without end.
inline constexpr size_t kMaxWaitingThumbnails = 64;

// True while the process has a renderer whose adapter is not the null one:
// only then can a thumbnail be rendered.
bool ThumbnailRendererAvailable();

// The thumbnail screenshot folder: the application data folder, "Studio",
// "Screenshots".
FilePath ThumbnailScreenshotFolder();
std::string RequestObjectThumbnail(bool haveRenderer, bool nullAdapter, int32_t entity,
                                   const ObjectThumbnailOptions& options);
void SubmitObjectThumbnail(ObjectThumbnailRequest request);
void FinishObjectThumbnail();
bool FrameObjectThumbnail(ObjectThumbnailRequest& request);
void SaveObjectThumbnailRT(graphics::IAdapter* adapter, graphics::IRenderTarget* target);
} // namespace ke::studio
