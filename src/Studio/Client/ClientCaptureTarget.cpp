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
        error = std::string("no scene to resolve target_object_id ").append(hex).append(" against");
        return false;
    }
    scene::Object* object = mScene->FindObjectByUid(id);
    if (!object)
    {
        error = std::string("no object with id ").append(hex).append(" on this client - is it replicated?");
        return false;
    }
    const std::string named = std::string("object ").append(hex).append(" (").append(object->GetName()).append(")");
    if (!object->IsActiveInHierarchy())
    {
        error = std::string(named).append(" is not visible on this client - inactive in hierarchy");
        return false;
    }
    const scene::VoxelData* voxels = object->GetVoxelDataComponent();
    if (voxels && voxels->resource && voxels->resource->voxelCount == 0)
    {
        error = std::string(named).append(" has no voxel content to frame");
        return false;
    }
    if (!hasHint)
    {
        error = std::string(named).append(voxels ? " is not streamed yet - retry" : " has no VoxelData to frame");
        return false;
    }
    focus = hint;
    extent = radius;
    return true;
}
} // namespace ke::studio
