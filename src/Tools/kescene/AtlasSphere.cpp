/*
 * Turns a NAME=RADIUS text into a sphere of atlas voxels tied to a scene object. ParseAtlasSphere
 * validates the text; BindAtlasSphere finds the object, takes or adds its VoxelData and resource,
 * plots the sphere and hands the resulting box to the resource. Binding comes last, so a failure
 * binds nothing, though a component or resource added on the way stays.
 */
#include "Tools/kescene/AtlasSphere.h"

#include "Scene/Component.h"
#include "Scene/Object.h"
#include "Scene/Scene.h"
#include "Scene/Transform.h"
#include "Studio/Kelvora/FirstScene.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace ke::kescene
{
namespace
{
// Atlas units in a metre: a radius of 1.5 becomes 12288.
constexpr double kDcPerMetre = 8192.0;
// Spheres beyond this radius would not fit the atlas's coordinates.
constexpr double kLargestRadius = 1000.0;

ke::scene::Object* FindByName(ke::scene::Object& root, const std::string& name)
{
    if (root.GetName() == name)
        return &root;
    return root.FindChildByName(name, true);
}
} // namespace

bool ParseAtlasSphere(const std::string& text, std::string& name, double& radius)
{
    // The last '=' splits the text, so a name may contain one: "a=b=2" gives "a=b" and 2.
    const size_t equals = text.rfind('=');
    if (equals == std::string::npos || equals == 0)
        return false;
    const std::string value = text.substr(equals + 1);
    char* end = nullptr;
    radius = std::strtod(value.c_str(), &end);
    // An empty value needs its own test, since strtod then also stops at the terminator. The
    // negated comparison refuses NaN too. A refused text has already overwritten radius, but not
    // name.
    if (value.empty() || *end != '\0' || !(radius > 0.0) || radius > kLargestRadius)
        return false;
    name = text.substr(0, equals);
    return true;
}

bool BindAtlasSphere(ke::scene::Scene& scene, ke::studio::FirstScene& voxels, const std::string& name,
                     double radius)
{
    ke::scene::Object* object = scene.GetRoot() ? FindByName(*scene.GetRoot(), name) : nullptr;
    if (!object)
    {
        std::fprintf(stderr, "kescene: cannot bind a sphere to %s: no object of that name\n", name.c_str());
        return false;
    }
    std::shared_ptr<ke::scene::VoxelData> data =
        std::dynamic_pointer_cast<ke::scene::VoxelData>(object->FindComponent(ke::scene::TypeId::VoxelData));
    if (!data)
        data = scene.AddVoxelDataComponent(object, false);
    if (!data || data->isStatic)
    {
        std::fprintf(stderr, "kescene: cannot bind a sphere to %s: it has the static voxel data\n", name.c_str());
        return false;
    }
    if (!data->resource)
        data->resource = std::make_shared<ke::scene::VoxelDataResource>();
    // Stays at zero when the object has no transform.
    std::array<int32_t, 3> centre{};
    if (const ke::scene::Transform* transform = object->GetTransform())
    {
        const auto at = transform->GetWorldPosition();
        centre = {int32_t(std::lround(at.x * kDcPerMetre)), int32_t(std::lround(at.y * kDcPerMetre)),
                  int32_t(std::lround(at.z * kDcPerMetre))};
    }
    ke::scene::AtlasContent content;
    content.scene = &scene;
    content.path = name;
    content.origin = centre;
    content.contentBox = voxels.PlotAtlasSphere(centre, int32_t(std::lround(radius * kDcPerMetre)));
    // A minimum above the maximum marks an empty box.
    if (content.contentBox.minX > content.contentBox.maxX)
    {
        std::fprintf(stderr, "kescene: cannot bind a sphere to %s: the atlas collection holds no voxels\n",
                     name.c_str());
        return false;
    }
    data->resource->BindAtlasContent(content);
    return true;
}
} // namespace ke::kescene
