// A screenshot target in the client scene. The client has no volume
// renderer in this build, so no live bounds of a voxel entity: a target is
// framed from the server-known hint, and refused with the reason a user can
// act on otherwise.

#include "Scene/Component.h"
#include "Scene/Object.h"
#include "Scene/Scene.h"
#include "Studio/Client/Client.h"

namespace ke::studio
{
bool Client::ResolveCaptureTarget(const Guid& id, bool hasHint, const std::array<float, 3>& hint, float radius,
                                  std::array<float, 3>& focus, float& extent, std::string& error) const
{
    const std::string hex = id.ToHexString();
    if (!mScene)
    {
        error = "no scene to resolve target_object_id " + hex + " against";
        return false;
    }
    scene::Object* object = mScene->FindObjectByUid(id);
    if (!object)
    {
        error = "no object with id " + hex + " on this client - is it replicated?";
        return false;
    }
    const std::string named = "object " + hex + " (" + object->GetName() + ")";
    if (!object->IsActiveInHierarchy())
    {
        error = named + " is not visible on this client - inactive in hierarchy";
        return false;
    }
    const scene::VoxelData* voxels = object->GetVoxelDataComponent();
    if (voxels && voxels->resource && voxels->resource->voxelCount == 0)
    {
        error = named + " has no voxel content to frame";
        return false;
    }
    if (!hasHint)
    {
        error = named + (voxels ? " is not streamed yet - retry" : " has no VoxelData to frame");
        return false;
    }
    focus = hint;
    extent = radius;
    return true;
}
} // namespace ke::studio
