// The Corvane's files: dated backups, deleting one of its assets, writing a
// prefab file, and resizing the terrain.

#include "Core/Asset/Asset.h"
#include "Core/Asset/Assets.h"
#include "Core/File/FileSystem.h"
#include "Core/File/Paths.h"
#include "Core/System/Log.h"
#include "Core/XNode/XNode.h"
#include "Scene/Object.h"
#include "Scene/Scene.h"
#include "Scene/ServerScene.h"
#include "Studio/App/Context.h"
#include "Studio/Kelvora/FirstScene.h"
#include "Studio/Server/Server.h"
#include "Studio/Server/ServerInternal.h"

#include <algorithm>
#include <array>
#include <ctime>
#include <filesystem>
#include <system_error>

namespace ke::studio
{
namespace
{
// Sub-folders that a backup leaves out: the voxel data is rebuilt or kept
// apart, the others are backups and transfer areas.
constexpr std::array<const char*, 4> kNotBackedUp = {"Voxels", "Backups", "!FileBox", "!FileSync"};

std::string LocalTimeStamp()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof(text), "%Y-%m-%d-%H-%M-%S", &local);
    return text;
}

// A file of the backup as the asset database's copy makes it: the copy,
// then its announcement as a new file.
bool CopyAnnounced(const FilePath& from, const FilePath& to)
{
    if (!FileSystem::CopyNewFile(to, from))
        return false;
    Assets::UpdateAssetByFile(PathToUtf8(to), AssetFileAdded);
    return true;
}

// Every regular file below a folder (links to files included, links to
// folders not entered), in one walk; a folder of the copy is made when its
// first file goes in, so folders without files are left out.
void CopyTreeAnnounced(const FilePath& from, const FilePath& to)
{
    FilePath madeFolder = to;
    const size_t prefix = from.native().size() + 1;
    try
    {
        FileSystem::IterateDirectoryEntries(from, [&](const std::filesystem::directory_entry& entry, int32_t) {
            std::error_code kindError;
            if (!entry.is_regular_file(kindError))
                return true;
            const FilePath target = JoinPath(to, entry.path().native().substr(prefix));
            if (FilePath folder = target.parent_path(); folder != madeFolder)
            {
                FileSystem::CreateDir(folder);
                madeFolder = std::move(folder);
            }
            CopyAnnounced(entry.path(), target);
            return true;
        });
    }
    catch (const std::exception& walkError)
    {
        KE_LOG_WARN("Assets: listing '{}' failed: {}", PathToUtf8(from), walkError.what());
    }
}
} // namespace

namespace detail
{
bool IsInFolder(const FilePath& file, const FilePath& folder)
{
    // Component by component: "Corvane2/x" shares the Corvane folder's bytes, not its folder.
    if (!IsSubPath(file, folder))
        return false;
    // A Corvane brings its own files, folder links among them.
    const FilePath parent = file.parent_path();
    return parent == folder || ConfinedPath(folder, PathToUtf8(GetRelativePath(parent, folder))).has_value();
}
} // namespace detail

void Server::BackupCorvane()
{
    if (!m_usesPersistFolder || GetContext().IsStandaloneServer())
        return;
    const FilePath backup = JoinPath(m_corvaneFolder.parent_path(), "Corvane Backup " + LocalTimeStamp());
    FileSystem::CreateDir(backup);
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(m_corvaneFolder, error))
    {
        const FilePath name = entry.path().filename();
        const FilePath to = JoinPath(backup, name);
        std::error_code kindError;
        // A folder link may lead anywhere, the whole disk included; its
        // tree is not the Corvane's own.
        if (entry.is_symlink(kindError) && entry.is_directory(kindError))
            continue;
        if (entry.is_directory(kindError))
        {
            if (std::find(kNotBackedUp.begin(), kNotBackedUp.end(), PathToUtf8(name)) != kNotBackedUp.end())
                continue;
            FileSystem::CreateDir(to);
            CopyTreeAnnounced(entry.path(), to);
        }
        else if (entry.is_regular_file(kindError))
            CopyAnnounced(entry.path(), to);
    }
}

bool Server::DeleteCorvaneAsset(const std::shared_ptr<Asset>& asset)
{
    if (!asset || asset->IsDeleted())
    {
        KE_LOG_ERROR("DeleteCorvaneAsset: no asset");
        return false;
    }
    const std::string& text = asset->filepath;
    const FilePath path = Utf8ToGenericPath(text);
    if (!detail::IsInFolder(path, m_corvaneFolder))
    {
        KE_LOG_ERROR("DeleteCorvaneAsset: asset is not in the corvane folder: {}", text);
        return false;
    }
    if (!IsRegularFile(path))
    {
        KE_LOG_ERROR("DeleteCorvaneAsset: file not found: {}", text);
        return false;
    }
    KE_LOG_INFO("Server::DeleteCorvaneAsset - deleting: {}", text);
    if (!FileSystem::Remove(path))
    {
        KE_LOG_ERROR("DeleteCorvaneAsset: failed to delete: {}", text);
        return false;
    }
    const FilePath side = Utf8ToGenericPath(text + ".zma");
    if (FileExists(side) && !FileSystem::Remove(side))
        KE_LOG_WARN("DeleteCorvaneAsset: failed to delete meta file: {}", PathToUtf8(side));
    Assets::UpdateAssetByFile(text, AssetFileRemoved);
    return true;
}

std::shared_ptr<Asset> Server::SavePrefabFile(const std::shared_ptr<scene::Object>& object, const std::string& path)
{
    if (!object)
        return nullptr;
    XNode node;
    node.Clear(false);
    object->XSer(node, "Obj");
    if (!node.SaveXMLFile(path, "Prefab"))
        return nullptr;
    return Assets::UpdateAssetByFile(path, AssetFileChanged);
}

void Server::ResizeTerrain(int potDelta)
{
    KE_LOG_INFO("Server::ResizeTerrain, PoT delta: {}", potDelta);
    auto* voxels = m_scene ? dynamic_cast<FirstScene*>(m_scene->GetVoxelScene()) : nullptr;
    if (!voxels)
    {
        KE_LOG_WARN("Server::ResizeTerrain: no scene loaded");
        return;
    }
    if (voxels->ResizeTerrain(potDelta))
        m_scene->OnCommonCollectionReload();
}

void Server::RunVoxelServerBenchmark()
{
    if (auto* scene = dynamic_cast<scene::ServerScene*>(m_scene.get()))
        scene->RunVoxelServerBenchmark();
}
} // namespace ke::studio
