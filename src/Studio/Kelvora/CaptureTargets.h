#pragma once

// A screenshot target looked up in a session's scene, for the render
// frame's framing (the hook resolveCaptureTarget): the object of that id
// must exist and be active in its hierarchy, and a VoxelData component whose
// resource holds no voxels has nothing to frame. The focus is the
// server-known hint with its radius; without a hint the target is refused.
//
// The failure texts name the id in 32 lower-case hex digits and, for an
// object, its name; `onClient` selects the client's wording ("on this
// client", "is it replicated?") or the server's ("on the server"):
//   "no object with id <id>"[" on this client - is it replicated?"]
//   "object <id> (<name>) is not visible on this client|on the server -
//    inactive in hierarchy"
//   "object <id> (<name>) has no voxel content to frame"
//   "object <id> (<name>) is not streamed yet - retry" (VoxelData, no hint)
//   "object <id> (<name>) has no VoxelData to frame" (no hint)
//
// Main dispatcher thread, like the scene.

#include "Core/KEAny/Guid.h"

#include <array>
#include <string>

namespace ke::scene
{
class Scene;
} // namespace ke::scene

namespace ke::studio
{
bool ResolveSceneCaptureTarget(const scene::Scene& scene, bool onClient, const Guid& id, bool hasHint,
                               const std::array<float, 3>& hint, float radius, std::array<float, 3>& focus,
                               float& extent, std::string& error);
} // namespace ke::studio
