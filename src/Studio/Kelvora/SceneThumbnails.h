#pragma once

// Thumbnails of scene content for scripts: the bodies of the Lua calls
// CaptureObjectThumbnail (both sides) and MakeThumbnailForAsset (the
// server), and the scene work of an asset thumbnail, which the shell's
// thumbnail pipeline (Studio/App/Captures.h) calls through its hooks.
//
// - LuaRequestObjectThumbnail: the target is the Object given, or without
//   one the owner of the first VoxelData (depth first from the scene's
//   root, an object's own components before its children) whose outline is
//   set; its voxel entity and the options table (read only when it is a
//   table or a userdata; wrong types keep the defaults: "size" Vec2 or
//   number, "bgColor" Color, "jpg" boolean, "name" string, "warmupFrames"
//   integer, "camPos" + "camRot" Vec3, "focus" Vec3 + "radius" number) go to
//   RequestObjectThumbnail, whose refusals and path it gives.
// - LuaMakeAssetThumbnail: a 128 x 128 transparent PNG of a VoxelFile asset
//   named after its id (32 lower-case hex digits) in the folder
//   ".ke-thumbnails" of the asset's source root; "" with an error line when
//   there is no renderer ("MakeThumbnailForAsset: no renderer available
//   (headless?)"), no scene or asset ("MakeThumbnailForAsset: no scene" /
//   "... no asset"), another asset type ("MakeThumbnailForAsset:
//   unsupported asset type {} of '{}' (only VoxelFile for now)") or no
//   source ("MakeThumbnailForAsset: asset '{}' has no source"). Options:
//   "dir" (Vec3 longer than 0.01, normalised; ThumbnailDirection) with "up"
//   (the same test, else (0, 1, 0)); "fromObject" (an Object with a VoxelData and a voxel entity:
//   its live content is framed by the component's bounds and nothing is
//   materialised; otherwise the warning "MakeThumbnailForAsset: fromObject
//   has no live voxel entity - falling back to the asset's file content").
// - MaterializeAssetThumbnail (the hook before the first frame): makes
//   "Asset Thumbnail Temp" (not saved) at the origin under the scene's root
//   with a VoxelData showing the asset, gives it a voxel-file entity of the
//   voxel scene and frames its bounds; false with "MakeThumbnailForAsset: no
//   voxel geometry for asset '{}' (entity={})" (the object destroyed) when
//   there is no entity or the bounds are empty.
// - DestroyThumbnailObject: releases the temporary object's entity and
//   destroys the object in its scene.
//
// Main dispatcher thread only.

#include "Core/Math/Vector.h"
#include "Core/Script/Bind/LuaBind.h"

#include <array>
#include <memory>
#include <optional>
#include <string>

namespace ke
{
class Asset;
} // namespace ke

namespace ke::scene
{
class Scene;
} // namespace ke::scene

namespace ke::studio
{
struct ObjectThumbnailRequest;
struct SessionHooks;

std::string LuaRequestObjectThumbnail(scene::Scene* scene, const lua::Reference& target,
                                      const lua::Reference& options);
std::string LuaMakeAssetThumbnail(const std::shared_ptr<scene::Scene>& scene, const std::shared_ptr<Asset>& asset,
                                  const lua::Reference& options);
// A script's "dir" or "up" as a unit vector: none when its squared length
// is 1e-4 or less or a component is not finite. The length is taken in
// double, so a long vector (whose float square overflows) still points.
std::optional<std::array<float, 3>> ThumbnailDirection(const TVector3<float>& v);
bool MaterializeAssetThumbnail(ObjectThumbnailRequest& request);
void DestroyThumbnailObject(ObjectThumbnailRequest& request);
// Installs the scene hooks of the thumbnail pipeline: the two above and
// the entity boxes of the voxel scene's voxel-file entities.
void InstallSceneThumbnailHooks(SessionHooks& hooks);
} // namespace ke::studio
