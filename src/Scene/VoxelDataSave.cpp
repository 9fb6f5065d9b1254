// Saving a VoxelData's content as a .kv file under the Corvane's Voxels
// folder. Scripts and tools name the target, so every path is confined to
// that folder before anything touches the disk.

#include "Core/Asset/Asset.h"
#include "Core/System/Log.h"
#include "Scene/Component.h"
#include "Scene/Scene.h"
#include "Scene/VoxelDataPath.h"

#include <filesystem>
#include <stdexcept>

namespace ke::scene
{
const Scene& VoxelData::RequireServerScene(const char* member) const
{
    const Scene* scene = GetScene();
    if (!scene || !scene->IsServer())
        throw std::runtime_error(std::string("VoxelData::") + member + ": Not a server scene");
    return *scene;
}

std::shared_ptr<Asset> VoxelData::Save()
{
    const Scene& scene = RequireServerScene("Save");
    const std::shared_ptr<Asset> asset = dataAsset.GetSharedAsset();
    if (!asset)
        throw std::runtime_error("VoxelData::Save: no asset linked - pick a target with SaveAs(path) first");
    std::string folder = scene.GetCorvaneFolderPath();
    while (!folder.empty() && folder.back() == '/')
        folder.pop_back();
    folder += "/Voxels";
    const std::string& filePath = asset->filepath;
    if (filePath.size() <= folder.size() + 1 || filePath.compare(0, folder.size(), folder) != 0 ||
        filePath[folder.size()] != '/')
        throw std::runtime_error(
            "VoxelData::Save: linked asset is outside the corvane Voxels folder - use SaveAs(path): " + filePath);
    return SaveAs(filePath.substr(folder.size() + 1), true);
}

std::shared_ptr<Asset> VoxelData::SaveAs(const std::string& path, bool overwrite)
{
    const Scene& scene = RequireServerScene("SaveAs");
    if (!VoxelPathStaysInFolder(scene.GetCorvaneFolderPath(), path))
        throw std::runtime_error("VoxelData::SaveAs: Path leaves the Voxels folder");
    if (isStatic)
        throw std::runtime_error("VoxelData::SaveAs: voxel DB not available in this build");
    if (!resource)
        throw std::runtime_error("VoxelData::SaveAs: No resource");
    // A resource that no tool bound to atlas content belongs to the scene
    // of its component.
    if (!resource->scene)
        resource->scene = GetScene();
    std::string error;
    std::shared_ptr<Asset> asset = resource->SaveAs(path, overwrite, error);
    if (error == "File already exists")
        return nullptr;
    if (!error.empty() || !asset)
        throw std::runtime_error("VoxelData::SaveAs: " + error);
    // The file matches memory: relinked without a reload.
    LinkAsset(asset);
    return asset;
}

bool VoxelData::SaveAsFileExists(const std::string& path) const
{
    const Scene& scene = RequireServerScene("SaveAsFileExists");
    if (!VoxelPathStaysInFolder(scene.GetCorvaneFolderPath(), path))
        throw std::runtime_error("VoxelData::SaveAs: Path leaves the Voxels folder");
    std::error_code error;
    return std::filesystem::is_regular_file(
        std::filesystem::u8path(ResolveVoxelPath(scene.GetCorvaneFolderPath(), path)), error);
}

void VoxelData::LinkAsset(const std::shared_ptr<Asset>& asset)
{
    dataAsset = asset ? AssetLink(asset) : AssetLink();
}

void VoxelData::SetAsset(const std::shared_ptr<Asset>& asset)
{
    if (asset == dataAsset.GetSharedAsset())
        return;
    dataAsset = asset ? AssetLink(asset) : AssetLink();
    dataAsset.type = CoreTypeId::VoxelFile;
    file.clear();
    // The loaded flag names the old file's load: a component that is not
    // the terrain now (static off, or its object inactive) loads the new
    // file when it next attaches as the terrain.
    staticLoaded = false;
    if (isStatic)
        staticLoaded = LoadStatic();
    else
        resource = std::make_shared<VoxelDataResource>();
}
} // namespace ke::scene
