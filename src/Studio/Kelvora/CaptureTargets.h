#pragma once

// A screenshot target looked up in a session's scene, for the render
// frame's framing (the hook resolveCaptureTarget): the object of that id
// must exist and be active in its hierarchy, and a VoxelData component whose
// resource holds no voxels has nothing to frame.
//
// The focus, first that applies: the volume renderer's live bounds of the
// object's voxel entity (what it drew last frame, carried by the entity's
// pose) when their radius fits the given one (0.4 to 4 times; any without
// one), which also stores the box centre in the entity's own axes in the
// framing cache; else that cached offset carried by the entity's current
// pose; else the server-known hint with its radius. A VoxelData
// component's world bounds, when not empty, replace any of them. On a
// client the entity id is the server's, mapped to the client's entity
// first. The renderer works in DC (2^13 to the metre); the focus is in
// metres.
//
// The failure texts name the id in 32 lower-case hex digits and, for an
// object, its name; `onClient` selects the client's wording ("on this
// client", "is it replicated?") or the server's ("on the server"):
//   "no object with id <id>"[" on this client - is it replicated?"]
//   "object <id> (<name>) is not visible on this client|on the server -
//    inactive in hierarchy"
//   "object <id> (<name>) has no voxel content to frame"
//   "object <id> (<name>) is not streamed yet - retry" (VoxelData, no focus)
//   "object <id> (<name>) has no VoxelData to frame" (no focus)
//
// Main dispatcher thread, like the scene.

#include "Core/KEAny/Guid.h"

#include <array>
#include <cstdint>
#include <string>
#include <unordered_map>

namespace ke::scene
{
class Scene;
} // namespace ke::scene

namespace ke::studio
{
using FramingCache = std::unordered_map<int32_t, std::array<float, 3>>;

bool ResolveSceneCaptureTarget(const scene::Scene& scene, bool onClient, const Guid& id, bool hasHint,
                               const std::array<float, 3>& hint, float radius, FramingCache& framingCache,
                               std::array<float, 3>& focus, float& extent, std::string& error);
} // namespace ke::studio
