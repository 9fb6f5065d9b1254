/*
 * Turns an object id into a focus point and an extent in metres for framing a picture.
 * ResolveSceneCaptureTarget finds the object, asks RendererFocus for a position from the volume
 * renderer, falls back on the caller's hint, and lets the component's own bounds override both.
 * The caller's framing cache links the calls: fitting live bounds store an offset in it, and a
 * later call without them rebuilds the focus from that offset. The focus and extent are written
 * only on success, the error text only on failure.
 */
#include "Studio/Kelvora/CaptureTargets.h"

#include "Scene/Component.h"
#include "Scene/Object.h"
#include "Scene/Scene.h"
#include "Studio/App/Captures.h"
#include "Studio/Kelvora/FirstScene.h"

#include <cmath>
#include <optional>

namespace ke::studio
{
namespace
{
constexpr float kMetresPerDC = 1.0f / 8192.0f;

using Vec3 = std::array<float, 3>;

float Dot(const Vec3& a, const Vec3& b)
{
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

float Length(const Vec3& a)
{
    return std::sqrt(Dot(a, a));
}

// The entity's world pose: three unit axes, the scale of the first and the
// translation (DC).
struct Pose
{
    std::array<Vec3, 3> axes{};
    float scale = 0.0f;
    Vec3 translation{};
};

std::optional<Pose> EntityPose(FirstScene& voxels, int32_t entity)
{
    scene::Mat4 matrix;
    if (!voxels.GetRendEntityTransform(entity, matrix))
        return std::nullopt;
    Pose pose;
    for (int row = 0; row < 3; ++row)
    {
        // The matrix holds its axes in rows, with the translation in row 3. Only the first row's
        // length is kept as the scale, so the pose describes a uniformly scaled entity.
        pose.axes[row] = {matrix(row, 0), matrix(row, 1), matrix(row, 2)};
        const float length = Length(pose.axes[row]);
        if (row == 0)
            pose.scale = length;
        // An axis of length zero stays zero instead of being divided into NaN values.
        if (length > 0.0f)
            for (float& value : pose.axes[row])
                value /= length;
    }
    pose.translation = {matrix(3, 0), matrix(3, 1), matrix(3, 2)};
    return pose;
}

// The focus from the volume renderer: its live bounds, else the cached
// offset under the current pose.
std::optional<Vec3> RendererFocus(FirstScene& voxels, int32_t entity, float radius, FramingCache& cache,
                                  float& extent)
{
    const std::optional<Pose> pose = EntityPose(voxels, entity);
    std::array<float, 12> box{};
    if (voxels.GetRendEntityLiveBox(entity, box))
    {
        const BoundingSphere sphere = GetBoundingSphere(box);
        const float live = sphere.radius * kMetresPerDC;
        // A given radius of 2 m accepts live radii strictly between 0.8 m and 8 m; bounds outside
        // that range neither give the focus nor touch the cache.
        if (radius <= 0.0f || (0.4f * radius < live && live < 4.0f * radius))
        {
            // The offset is divided by the scale, so a missing pose or a scale near zero stores
            // nothing. The live focus is still returned.
            if (pose && pose->scale > 1e-6f)
            {
                const Vec3 away{pose->translation[0] - sphere.centre[0], pose->translation[1] - sphere.centre[1],
                                pose->translation[2] - sphere.centre[2]};
                // With unit axes, scale 2, translation x 8192 and box centre 0, the stored offset
                // is 4096. If the entity then moves to x 16384, the code below gives 16384 - 2 *
                // 4096 = 8192 DC, a focus at 1 m.
                cache[entity] = {Dot(pose->axes[0], away) / pose->scale, Dot(pose->axes[1], away) / pose->scale,
                                 Dot(pose->axes[2], away) / pose->scale};
            }
            extent = live;
            return Vec3{sphere.centre[0] * kMetresPerDC, sphere.centre[1] * kMetresPerDC,
                        sphere.centre[2] * kMetresPerDC};
        }
    }
    const auto cached = cache.find(entity);
    if (!pose || cached == cache.end())
        return std::nullopt;
    const Vec3& o = cached->second;
    Vec3 focus{};
    for (int i = 0; i < 3; ++i)
        focus[i] = (pose->translation[i] -
                    pose->scale * (o[0] * pose->axes[0][i] + o[1] * pose->axes[1][i] + o[2] * pose->axes[2][i])) *
                   kMetresPerDC;
    extent = radius;
    return focus;
}
} // namespace

bool ResolveSceneCaptureTarget(const scene::Scene& scene, bool onClient, const Guid& id, bool hasHint,
                               const std::array<float, 3>& hint, float radius, FramingCache& framingCache,
                               std::array<float, 3>& focus, float& extent, std::string& error)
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

    std::optional<Vec3> found;
    float length = 0.0f;
    int32_t entity = object->mEntityId;
    FirstScene* voxels = dynamic_cast<FirstScene*>(scene.GetVoxelScene());
    // The cache is keyed by the mapped index, and a negative index skips the renderer lookup
    // altogether.
    if (voxels && onClient && entity >= 0)
        entity = voxels->GetClientRendEntityIndex(entity);
    if (voxels && entity >= 0)
        found = RendererFocus(*voxels, entity, radius, framingCache, length);
    if (!found && hasHint)
    {
        found = hint;
        length = radius;
    }

    const std::string named = std::string("object ").append(hex).append(" (").append(object->GetName()).append(")");
    // This check comes after the renderer lookup, so an inactive object can still refresh its
    // cache entry before the call fails.
    if (!object->IsActiveInHierarchy())
    {
        error = std::string(named)
                    .append(onClient ? " is not visible on this client" : " is not visible on the server")
                    .append(" - inactive in hierarchy");
        return false;
    }
    const scene::VoxelData* data = object->GetVoxelDataComponent();
    if (data && data->resource && data->resource->voxelCount == 0)
    {
        error = std::string(named).append(" has no voxel content to frame");
        return false;
    }
    if (data)
    {
        TVector3<float> centre;
        TVector3<float> size;
        data->GetAABounds(centre, size);
        // Half the box diagonal is the radius of the sphere around it: a size of 2, 3, 6 has the
        // diagonal 7 and gives 3.5. An empty box gives 0 and leaves the earlier focus in place.
        const float half = std::sqrt(size.x * size.x + size.y * size.y + size.z * size.z) / 2.0f;
        if (half > 0.0f)
        {
            found = Vec3{centre.x, centre.y, centre.z};
            length = half;
        }
    }
    if (!found)
    {
        error = std::string(named).append(data ? " is not streamed yet - retry" : " has no VoxelData to frame");
        return false;
    }
    focus = *found;
    extent = length;
    return true;
}
} // namespace ke::studio
