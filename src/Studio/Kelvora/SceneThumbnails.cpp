// Scripts' thumbnails of scene objects and voxel assets: reading the Lua
// options, finding the target's voxel entity, and the temporary object an
// asset thumbnail shows its asset in.

#include "Studio/Kelvora/SceneThumbnails.h"

#include "kvRendKEVV/KEVVRenderer.h"

#include "Core/Asset/Asset.h"
#include "Core/Asset/AssetSource.h"
#include "Core/File/Paths.h"
#include "Core/KEType/CoreTypeIds.h"
#include "Core/KEType/KEType.h"
#include "Core/Math/Color.h"
#include "Core/Script/LuaVectorChecks.h"
#include "Core/System/Log.h"
#include "Scene/Component.h"
#include "Scene/Object.h"
#include "Scene/Scene.h"
#include "Scene/Transform.h"
#include "Studio/App/Captures.h"
#include "Studio/App/Context.h"
#include "Studio/App/SessionHooks.h"
#include "Studio/Kelvora/FirstScene.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace ke::studio
{
namespace
{
using Vec3 = TVector3<float>;
using ObjectPtr = std::shared_ptr<scene::Object>;

// The options table: a table, or a userdata that can be indexed.
std::optional<lua::Table> OptionsTable(const lua::Reference& options)
{
    // Everything else, nil included, means that no options were given.
    if (options.Type() != LUA_TTABLE && options.Type() != LUA_TUSERDATA)
        return std::nullopt;
    // Not every userdata can be indexed; one that cannot makes the conversion throw, and it then
    // counts as no options.
    try
    {
        return options.As<lua::Table>();
    }
    catch (const std::runtime_error&)
    {
        return std::nullopt;
    }
}

// Reads one option and gives nothing unless the value has the expected Lua type, so a wrong type
// is treated like a missing key. The type is tested strictly: the string "64" is not accepted as a
// number.
template <typename T>
std::optional<T> Field(const lua::Table& table, const char* key)
{
    const lua::Reference value = table.Get<lua::Reference>(key);
    // bool has to be handled before the arithmetic branch, because std::is_arithmetic_v is true
    // for bool as well.
    if constexpr (std::is_same_v<T, bool>)
    {
        if (value.Type() == LUA_TBOOLEAN)
            return value.As<bool>();
    }
    else if constexpr (std::is_same_v<T, std::string>)
    {
        if (value.Type() == LUA_TSTRING)
            return value.As<std::string>();
    }
    else if constexpr (std::is_arithmetic_v<T>)
    {
        if (value.Type() == LUA_TNUMBER && value.Is<T>())
            return value.As<T>();
    }
    else if (value.Type() == LUA_TUSERDATA && value.Is<T>())
        return value.As<T>();
    return std::nullopt;
}

std::array<float, 3> ToArray(const Vec3& v)
{
    return {v.x, v.y, v.z};
}

float LengthSquared(const Vec3& v)
{
    return v.x * v.x + v.y * v.y + v.z * v.z;
}

// Copies what the script gave and leaves the rest unset, so that the receiver can tell a missing
// option from a given one.
ObjectThumbnailOptions ReadObjectThumbnailOptions(const lua::Reference& options)
{
    ObjectThumbnailOptions read;
    const std::optional<lua::Table> table = OptionsTable(options);
    if (!table)
        return read;
    // The size may be a vector or a single number; 256 becomes 256 x 256.
    if (const auto size = Field<TVector2<float>>(*table, "size"))
        read.size = std::array<float, 2>{size->x, size->y};
    else if (const auto both = Field<double>(*table, "size"))
        read.size = std::array<float, 2>{static_cast<float>(*both), static_cast<float>(*both)};
    if (const auto colour = Field<Colorf>(*table, "bgColor"))
        read.background = std::array<float, 4>{colour->r, colour->g, colour->b, colour->a};
    read.jpg = Field<bool>(*table, "jpg");
    read.name = Field<std::string>(*table, "name");
    read.warmupFrames = Field<int64_t>(*table, "warmupFrames");
    const auto position = Field<Vec3>(*table, "camPos");
    const auto rotation = Field<Vec3>(*table, "camRot");
    // Position and rotation count only as a pair; one without the other is ignored. The same holds
    // for focus and radius below.
    if (position && rotation)
    {
        read.cameraPosition = ToArray(*position);
        read.cameraRotation = ToArray(*rotation);
    }
    const auto focus = Field<Vec3>(*table, "focus");
    const auto radius = Field<double>(*table, "radius");
    if (focus && radius)
    {
        read.focus = ToArray(*focus);
        read.radius = static_cast<float>(*radius);
    }
    return read;
}

// The owner of the first selected VoxelData below (and at) the object.
scene::Object* FindSelectedVoxelObject(const scene::Object& object)
{
    // The object's own components are tested before its children, and each child's whole subtree
    // before the next child, so the first match in tree order wins.
    for (const auto& component : object.GetComponents())
        if (component->GetType() == scene::TypeId::VoxelData &&
            static_cast<const scene::VoxelData&>(*component).GetOutline() && component->GetObject())
            return component->GetObject();
    for (const ObjectPtr& child : object.GetChildren())
        if (scene::Object* found = FindSelectedVoxelObject(*child))
            return found;
    return nullptr;
}

// The centre and radius (half the size's length, at least 0.05 m) of a
// VoxelData's bounds; false when the size sums to 0 or less.
bool VoxelBounds(const scene::VoxelData& data, std::array<float, 3>& centre, float& radius)
{
    Vec3 middle, size;
    data.GetAABounds(middle, size);
    // Both outputs are written before the size is judged, so a caller that ignores the result
    // still gets a centre and a radius of at least 0.05. A size of (2, 2, 1) has length 3 and
    // gives a radius of 1.5.
    centre = ToArray(middle);
    radius = std::max(0.05f, 0.5f * std::sqrt(LengthSquared(size)));
    return size.x + size.y + size.z > 0.0f;
}

FirstScene* VoxelSceneOf(scene::Scene& scene)
{
    // Null when the scene has no voxel scene or one of another class, so callers have to test the
    // result.
    return dynamic_cast<FirstScene*>(scene.GetVoxelScene());
}
} // namespace

std::string LuaRequestObjectThumbnail(scene::Scene* scene, const lua::Reference& target, const lua::Reference& options)
{
    int32_t entity = -1;
    // A target of the right type settles the matter even when it holds a null object: the entity
    // then stays -1, and the selection is not used in its place.
    if (target.Type() == LUA_TUSERDATA && target.Is<ObjectPtr>())
    {
        if (const ObjectPtr object = target.As<ObjectPtr>())
            entity = object->mEntityId;
    }
    else if (scene && scene->GetRoot())
    {
        if (const scene::Object* selected = FindSelectedVoxelObject(*scene->GetRoot()))
            entity = selected->mEntityId;
    }
    return RequestObjectThumbnail(ThumbnailRendererAvailable(), false, entity, ReadObjectThumbnailOptions(options));
}

std::optional<std::array<float, 3>> ThumbnailDirection(const TVector3<float>& v)
{
    // Infinite components have to go first, as they would turn into NaN when divided by the
    // length.
    if (!std::isfinite(v.x) || !std::isfinite(v.y) || !std::isfinite(v.z))
        return std::nullopt;
    // Squared as doubles because a float overflows early: 1e20 squared is 1e40, above the largest
    // float of about 3.4e38.
    const double x = v.x, y = v.y, z = v.z;
    const double lengthSquared = x * x + y * y + z * z;
    // Vectors of 0.01 or shorter are refused, since they give no dependable direction. (0, 3, 4)
    // passes and becomes (0, 0.6, 0.8).
    if (!(lengthSquared > 1e-4))
        return std::nullopt;
    const double length = std::sqrt(lengthSquared);
    return std::array<float, 3>{static_cast<float>(x / length), static_cast<float>(y / length),
                                static_cast<float>(z / length)};
}

// Checks the input, fills a request and submits it. The returned path is where the image is meant
// to go, not a sign that it is there already; an empty string means that nothing was submitted.
std::string LuaMakeAssetThumbnail(const std::shared_ptr<scene::Scene>& scene, const std::shared_ptr<Asset>& asset,
                                  const lua::Reference& options)
{
    if (!ThumbnailRendererAvailable())
        return kelogerr("MakeThumbnailForAsset: no renderer available (headless?)"), std::string();
    if (!scene || !asset)
    {
        KE_LOG_ERROR("MakeThumbnailForAsset: no {}", !scene ? "scene" : "asset");
        return {};
    }
    if (asset->type != CoreTypeId::VoxelFile)
    {
        KE_LOG_ERROR("MakeThumbnailForAsset: unsupported asset type {} of '{}' (only VoxelFile for now)",
                     KETypeToName(asset->type), asset->name);
        return {};
    }
    // The source's root decides the output folder below, so an asset without a source has nowhere
    // to put its thumbnail.
    if (!asset->GetSource())
    {
        KE_LOG_ERROR("MakeThumbnailForAsset: asset '{}' has no source", asset->name);
        return {};
    }

    ObjectThumbnailRequest request;
    request.warmupFrames = 20;
    request.width = request.height = 128;
    request.renderWidth = request.renderHeight = 512;
    // The id serves as the file name, so assets with equal names do not collide, and a repeated
    // request for the same asset names the same file.
    request.name = asset->id.ToHexString();
    request.outputFolder = PathToUtf8(Utf8ToGenericPath(asset->GetSource()->root) / ".ke-thumbnails");
    // A request that carries an asset is one for which MaterializeAssetThumbnail has to build a
    // temporary object.
    request.asset = asset;
    request.scene = scene;
    request.assetId = asset->id;

    if (const std::optional<lua::Table> table = OptionsTable(options))
    {
        const auto dir = Field<Vec3>(*table, "dir");
        // A direction that is missing, not finite or too short leaves the request's own view in
        // place, and "up" is then not read at all.
        if (const auto unit = dir ? ThumbnailDirection(*dir) : std::nullopt)
        {
            request.hasViewDirection = true;
            request.viewDirection = *unit;
            const auto up = Field<Vec3>(*table, "up");
            if (const auto unitUp = up ? ThumbnailDirection(*up) : std::nullopt)
                request.up = *unitUp;
        }
        const lua::Reference from = table->Get<lua::Reference>("fromObject");
        if (from.Type() == LUA_TUSERDATA && from.Is<ObjectPtr>())
        {
            const ObjectPtr object = from.As<ObjectPtr>();
            const scene::VoxelData* data = object ? object->GetVoxelDataComponent() : nullptr;
            // The entity id has to be valid as well, since it is what gets rendered; otherwise the
            // request keeps its asset and the file is shown.
            if (data && object->mEntityId >= 0)
            {
                request.entity = object->mEntityId;
                request.hasFocus = true;
                VoxelBounds(*data, request.focus, request.radius);
                // The entity already exists, so without the asset no temporary object is made for
                // it.
                request.asset.reset();
            }
            else
                KE_LOG_WARN("MakeThumbnailForAsset: fromObject has no live voxel entity - falling back to the asset's "
                            "file content");
        }
    }

    KE_LOG_INFO("MakeThumbnailForAsset: requested for '{}' ({}) -> {}", asset->name, request.name,
                request.outputFolder);
    // Built before the request is moved away below. The name is copied first because append would
    // otherwise change the request's own.
    const std::string path =
        PathToUtf8(Utf8ToGenericPath(request.outputFolder) / std::string(request.name).append(".png"));
    SubmitObjectThumbnail(std::move(request));
    return path;
}

bool MaterializeAssetThumbnail(ObjectThumbnailRequest& request)
{
    // Taken out of the request, so the asset is used once; a second call with the same request
    // finds none and returns false.
    const std::shared_ptr<Asset> asset = std::move(request.asset);
    request.asset.reset();
    // The request holds the scene weakly, so it may be gone by the time the thumbnail's turn
    // comes.
    const std::shared_ptr<scene::Scene> scene = request.scene.lock();
    if (!asset || !scene || !scene->GetRoot())
        return false;

    const ObjectPtr object = scene->CreateObject(scene->GetRoot().get(), "Asset Thumbnail Temp");
    if (!object)
        return false;
    // Keeps the helper object out of the saved scene.
    object->SetSaved(false);
    object->GetTransform()->SetWorldPosition({0.0f, 0.0f, 0.0f});
    const std::shared_ptr<scene::VoxelData> data = scene->AddVoxelDataComponent(object.get(), false);
    if (data)
    {
        // The asset has to be set before the refresh, which works from it; the resource tested
        // below is expected afterwards.
        data->dataAsset = AssetLink(asset);
        scene->RefreshStaticVoxelData(data.get());
    }
    // The voxel scene binds the file: its entity, and the content box that
    // becomes the resource's bounds.
    FirstScene* voxelScene = VoxelSceneOf(*scene);
    if (data && data->resource && voxelScene)
    {
        AABB3i box;
        object->mEntityId = voxelScene->AddVoxelFileEntity(asset->filepath, box);
        // A box whose minimum lies above its maximum is empty and would give meaningless bounds,
        // so none are set then.
        if (object->mEntityId >= 0 && box.minX <= box.maxX)
        {
            // 8192 units make one metre, so a box from 0 to 16384 becomes bounds from 0 to 2 m.
            constexpr float kMetresPerDC = 1.0f / 8192.0f;
            data->resource->hasBounds = true;
            data->resource->boundsMin = {box.minX * kMetresPerDC, box.minY * kMetresPerDC, box.minZ * kMetresPerDC};
            data->resource->boundsMax = {box.maxX * kMetresPerDC, box.maxY * kMetresPerDC, box.maxZ * kMetresPerDC};
        }
    }
    // Recorded before the check below, because DestroyThumbnailObject finds the object through the
    // request.
    request.temporaryObject = object;
    std::array<float, 3> centre{};
    float radius = 0.05f;
    // The order matters: data has to be known to exist before VoxelBounds reads it.
    if (!data || object->mEntityId < 0 || !VoxelBounds(*data, centre, radius))
    {
        KE_LOG_ERROR("MakeThumbnailForAsset: no voxel geometry for asset '{}' (entity={})", asset->name,
                     object->mEntityId);
        DestroyThumbnailObject(request);
        return false;
    }
    request.entity = object->mEntityId;
    request.hasFocus = true;
    request.focus = centre;
    request.radius = radius;
    KE_LOG_INFO("Asset thumbnail: materialized '{}' (entity={}, radius={:.2f}m), rendering {} warmup frames",
                asset->name, request.entity, request.radius, request.warmupFrames);
    return true;
}

// Can be called more than once: the link is cleared first, and an object that is gone or already
// destroyed ends the call. An entity taken from a script's fromObject is not touched, as only
// temporaryObject is looked at.
void DestroyThumbnailObject(ObjectThumbnailRequest& request)
{
    const ObjectPtr object = request.temporaryObject.lock();
    request.temporaryObject.reset();
    if (!object || object->IsDestroyed())
        return;
    scene::Scene* scene = object->GetScene();
    // The renderer's entity goes first, while the object that holds its id still exists.
    if (scene && object->mEntityId >= 0)
        if (FirstScene* voxelScene = VoxelSceneOf(*scene))
            voxelScene->RemoveRendEntity(object->mEntityId);
    if (scene)
        scene->DestroyObject(object.get());
}

void InstallSceneThumbnailHooks(SessionHooks& hooks)
{
    hooks.materializeAssetThumbnail = &MaterializeAssetThumbnail;
    hooks.destroyThumbnailObject = &DestroyThumbnailObject;
    hooks.volumeEntityBox = [](int32_t entity, std::array<float, 12>& box) {
        // The hook is given no scene, so it asks for the current voxel scene itself.
        FirstScene* voxelScene = FirstScene::Get();
        if (!voxelScene || entity < 0)
            return false;
        // A renderer entity's box as it lies in the world.
        if (!voxelScene->HasVoxelFileEntity(entity))
            return KERendVolume::_KEVVRenderer::Get().GetWorldBox(entity, box.data());
        const AABB3i b = voxelScene->GetRendEntityBox(entity);
        // An empty box on any axis has nothing to frame.
        if (b.minX > b.maxX || b.minY > b.maxY || b.minZ > b.maxZ)
            return false;
        const auto f = [](int32_t v) { return static_cast<float>(v); };
        // The twelve floats are the minimum corner followed by three edge vectors. As this box is
        // axis-aligned, each edge has one non-zero part at most: x from 100 to 300 gives the
        // corner 100 and the first edge (200, 0, 0).
        box = {f(b.minX), f(b.minY), f(b.minZ), f(b.maxX - b.minX), 0, 0, 0, f(b.maxY - b.minY), 0, 0, 0,
               f(b.maxZ - b.minZ)};
        return true;
    };
}
} // namespace ke::studio
