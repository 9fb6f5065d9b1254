#include "Studio/Kelvora/CaptureTargets.h"

#include "Scene/Component.h"
#include "Scene/Object.h"
#include "Scene/Scene.h"

namespace ke::studio
{
bool ResolveSceneCaptureTarget(const scene::Scene& scene, bool onClient, const Guid& id, bool hasHint,
                               const std::array<float, 3>& hint, float radius, std::array<float, 3>& focus,
                               float& extent, std::string& error)
{
    const std::string hex = id.ToHexString();
    scene::Object* object = scene.FindObjectByUid(id);
    if (!object)
    {
        error = std::string("no object with id ").append(hex);
        if (onClient)
            error.append(" on this client - is it replicated?");
        return false;
    }
    const std::string named = std::string("object ").append(hex).append(" (").append(object->GetName()).append(")");
    if (!object->IsActiveInHierarchy())
    {
        error = std::string(named)
                    .append(onClient ? " is not visible on this client" : " is not visible on the server")
                    .append(" - inactive in hierarchy");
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
