// The database's file writes, texture assets, preloading and file
// operations: each changes files on disk and then announces the change, so
// the records follow.

#include "Core/Asset/AssetSourceNames.h"
#include "Core/Asset/Assets.h"

#include "Core/File/FileReplacement.h"
#include "Core/File/FileStream.h"
#include "Core/File/FileSystem.h"
#include "Core/File/Paths.h"
#include "Core/KEType/CoreTypeIds.h"
#include "Core/Misc/StringUtils.h"
#include "Core/System/Log.h"
#include "Core/Thread/ThreadPool.h"
#include "Core/Time/Clock.h"
#include "Core/XNode/XNode.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <latch>
#include <optional>
#include <system_error>
#include <vector>

namespace ke
{
namespace asset::detail
{
void NoteTextureForImage(const Guid& imageId, const std::shared_ptr<Asset>& texture);
}

namespace
{
// Callers test the optional before they touch the disk: an empty one means failure, or, where a
// folder is to be created, that the step is skipped.
std::optional<FilePath> PathOf(const std::string& utf8Path)
{
    return TryUtf8ToGenericPath(utf8Path, "Assets: path");
}

// A path that does not convert gives false just as a folder or an absent file does, so CopyFile
// refuses all three as a source.
bool IsFile(const std::string& utf8Path)
{
    const std::optional<FilePath> path = PathOf(utf8Path);
    return path && IsRegularFile(*path);
}

// Whether the source was written after the target; a time that cannot be
// read counts as newer, so the copy goes ahead and meets the fault itself.
bool IsNewer(const FilePath& source, const FilePath& target)
{
    std::error_code sourceError;
    std::error_code targetError;
    const auto sourceTime = std::filesystem::last_write_time(source, sourceError);
    const auto targetTime = std::filesystem::last_write_time(target, targetError);
    // Equal times are not newer, so an update copy leaves a target with the same time alone.
    return sourceError || targetError || sourceTime > targetTime;
}

// The source's bytes go to a replacement of the target, so that the target
// is the old file or the whole copy at every moment, never a cut one.
bool CopyBytes(const FilePath& source, const FilePath& target)
{
    FileStream in(source);
    if (!in.IsOpen())
    {
        KE_LOG_ERROR("Assets: cannot open '{}' for copying", PathToUtf8(source));
        return false;
    }
    // Begun only once the source is open, so an unreadable source does not start a replacement.
    FileReplacement replacement(target);
    if (!replacement.IsOpen())
        return false; // it logged why
    std::vector<char> buffer(size_t(1) << 20);
    // The size is taken once and copied in pieces of at most 1 MiB: 2.5 MiB takes three rounds of
    // 1, 1 and 0.5 MiB. Bytes added to the source meanwhile are left out. An empty source skips
    // the loop and still commits, which gives an empty target.
    for (uint64_t left = in.GetSize(); left > 0;)
    {
        const size_t count = static_cast<size_t>(std::min<uint64_t>(left, buffer.size()));
        if (!in.Read(buffer.data(), count))
        {
            KE_LOG_ERROR("Assets: cannot read '{}' for copying", PathToUtf8(source));
            return false;
        }
        if (std::fwrite(buffer.data(), 1, count, replacement.GetFile()) != count)
        {
            KE_LOG_ERROR("Assets: cannot write the copy '{}': {}", PathToUtf8(target), std::strerror(errno));
            return false;
        }
        left -= count;
    }
    return replacement.Commit();
}

// The regular files below a folder, relative to it, as '/' text.
std::vector<std::string> FilesBelow(const std::string& folder)
{
    // A listing that throws is logged and the names gathered so far are returned, so to the
    // callers it looks like an empty or shorter folder.
    std::vector<std::string> files;
    const std::optional<FilePath> path = PathOf(folder);
    if (!path)
        return files;
    try
    {
        for (const FilePath& file : FileSystem::GetFiles(*path, {}, 1000000))
            files.push_back(PathToUtf8(file));
    }
    catch (const std::exception& error)
    {
        KE_LOG_WARN("Assets: listing '{}' failed: {}", folder, error.what());
    }
    return files;
}

// Puts exactly one '/' between the parts when the base may or may not end in one: "a" and "a/"
// with "b" both give "a/b". An empty base must not add a '/', or a relative name would become a
// path from the root.
std::string Join(const std::string& base, const std::string& relative)
{
    if (base.empty())
        return relative;
    if (relative.empty())
        return base;
    return base.ends_with('/') ? base + relative : base + "/" + relative;
}

// The shared pattern of the writes: announce Added or Changed after a
// successful write.
template <typename Write>
bool WriteAndAnnounce(const std::string& path, bool forceSidecar, Write write, Assets::AssetPtr* asset)
{
    // Asked before the write, because afterwards the file exists either way and Added could no
    // longer be told from Changed.
    const bool existed = IsFile(path);
    const std::optional<FilePath> file = PathOf(path);
    // A failed write returns before the announcement, so it changes no record and leaves the
    // caller's asset pointer as it was.
    if (!file || !write(*file))
        return false;
    Assets::AssetPtr announced =
        Assets::UpdateAssetByFile(path, existed ? AssetFileChanged : AssetFileAdded, {}, Guid{}, forceSidecar);
    if (asset)
        *asset = std::move(announced);
    return true;
}
} // namespace

bool Assets::ReadTextFile(const std::string& path, std::string& text)
{
    // The text held by a live asset is preferred. The disk is read when no asset has the path, the
    // asset is marked deleted or it has no text to copy out.
    if (AssetPtr asset = GetAssetByPath(path); asset && !asset->deleted && asset->CopyText(text))
        return true;
    const std::optional<FilePath> file = PathOf(path);
    return file && FileStream::ReadTextFile(*file, text);
}

void Assets::ReloadText(const std::string& path)
{
    if (AssetPtr asset = GetAssetByPath(path))
        asset->ReadText();
}

// Unlike the two text saves, this one forces a side file and can hand the announced asset back; a
// null asset pointer means the caller does not want it.
bool Assets::SaveBinaryFile(const std::string& path, const std::string& bytes, AssetPtr* asset)
{
    return WriteAndAnnounce(
        path, true, [&](const FilePath& file) { return FileStream::WriteFile(file, bytes.data(), bytes.size()); },
        asset);
}

// Writes and announces even if the text is the same as before; SaveFile is the variant that
// compares first.
bool Assets::SaveTextFile(const std::string& path, const std::string& text)
{
    return WriteAndAnnounce(
        path, false, [&](const FilePath& file) { return FileStream::WriteFile(file, text); }, nullptr);
}

bool Assets::SaveFile(const std::string& path, const std::string& text)
{
    return WriteAndAnnounce(
        path, false,
        [&](const FilePath& file) {
            // Any result but Written becomes false and is not announced, so a false from SaveFile
            // does not by itself mean that the write failed.
            return FileStream::WriteFileIfChanged(file, text) == FileStream::WriteResult::Written;
        },
        nullptr);
}

bool Assets::CopyFile(const std::string& fromPath, const std::string& toPath, uint32_t copyOptions)
{
    // This test comes before the comparison of the two paths, so copying a file onto itself
    // succeeds only if the file is there.
    if (fromPath.empty() || toPath.empty() || !IsFile(fromPath))
        return false;
    if (fromPath == toPath)
        return true;
    // Needed twice, for the choice of how to treat the target and for Added or Changed at the end,
    // so it is read before the copy creates the file.
    const bool existed = IsFile(toPath);
    const std::optional<FilePath> from = PathOf(fromPath);
    const std::optional<FilePath> to = PathOf(toPath);
    if (!from || !to)
        return false;
    if (existed)
    {
        constexpr uint32_t kExisting =
            FileSystem::CopySkipExisting | FileSystem::CopyOverwriteExisting | FileSystem::CopyUpdateExisting;
        const uint32_t existing = copyOptions & kExisting;
        // Exactly one of the three flags must be set. Subtracting one and masking clears the
        // lowest set bit, so anything left means two or more flags: 0110 & 0101 leaves 0100, while
        // 0100 & 0011 leaves 0. Options without any of them allow a copy only to a free path.
        if (existing == 0 || (existing & (existing - 1)) != 0)
        {
            KE_LOG_ERROR("Assets: cannot copy '{}' to '{}': {}", fromPath, toPath,
                         existing == 0 ? "the target exists" : "more than one way to treat the target was asked for");
            return false;
        }
        // Leaving the target alone counts as success, and nothing is announced because nothing
        // changed.
        if (existing == FileSystem::CopySkipExisting ||
            (existing == FileSystem::CopyUpdateExisting && !IsNewer(*from, *to)))
            return true;
    }
    // Keeps the text up to and including the last '/': "a/b.txt" gives "a/". Without a '/' rfind
    // returns npos, npos + 1 wraps to 0 and the folder is empty, so none is created.
    if (const std::string folder = toPath.substr(0, toPath.rfind('/') + 1); !folder.empty())
        if (const std::optional<FilePath> dir = PathOf(folder))
            FileSystem::CreateDir(*dir);
    if (!CopyBytes(*from, *to))
        return false;
    UpdateAssetByFile(toPath, existed ? AssetFileChanged : AssetFileAdded);
    return true;
}

// Describes the texture as a tree, lets a KEAny load itself from it and saves that value, so the
// file has the form the type itself writes. The "sampler" and "image" children have the shape of
// AssetLink's tree form, an "id" and a "type".
bool Assets::WriteTextureAssetFile(const std::string& path, const Guid& imageId)
{
    XNode node;
    node.Clear(true);
    node.SetAttribute("type", "Texture");
    XNode& sampler = node.AddChild("sampler");
    // Fixed, so all textures made here link to the same sampler.
    sampler.AddChild("id").value.SetText("c08029ec70ec16fd32fea1e427b6f7d0");
    sampler.AddChild("type").value.SetText("Sampler");
    XNode& image = node.AddChild("image");
    image.AddChild("id").value.SetText(imageId.ToHexString());
    image.AddChild("type").value.SetText("Image");
    node.AddChild("usage").value.SetText("Static");
    KEAny texture;
    texture.XSer(node);
    // If the tree produced no value, no file is written.
    return !texture.IsEmpty() && texture.SaveXMLFile(path);
}

Assets::AssetPtr Assets::GetOrCreateTextureAsset(const AssetPtr& image)
{
    if (!image)
        return nullptr;
    AssetSource* source = GetSourceByPathPrefix(image->filepath);
    if (!source)
        return nullptr;
    // Appended to the whole file name, so "b.png" and "b.jpg" in one folder get separate textures,
    // "b.png.keTexture" and "b.jpg.keTexture".
    const std::string texturePath = image->filepath + ".keTexture";
    std::string textureRel;
    if (!MakePathRelative(texturePath, source->root, textureRel))
        return nullptr;
    // A record marked deleted gives null instead of a new file, so a texture that was removed is
    // not brought back from here.
    if (AssetPtr existing = source->GetAssetByRelPath(textureRel))
        return existing->deleted ? nullptr : existing;
    if (!WriteTextureAssetFile(texturePath, image->id))
        return nullptr;
    return source->UpdateAssetByFile(textureRel, AssetFileAdded, {}, false, Guid{}, true, false, nullptr);
}

Assets::AssetPtr Assets::MakeTextureForImage(const AssetPtr& image)
{
    // Only an image gets a texture file beside it: any other asset, a texture
    // made here among them, would have scripts write a ".keTexture" next to
    // whatever they name, and a chain of them without end.
    if (!image || image->deleted || image->type != CoreTypeId::Image)
        return nullptr;
    // A texture already known for the image wins, whatever its file is called; only without one is
    // the file beside the image looked up or written.
    if (AssetPtr used = GetTextureForImage(image))
        return used;
    AssetPtr texture = GetOrCreateTextureAsset(image);
    if (!texture)
        return nullptr;
    asset::detail::NoteTextureForImage(image->id, texture);
    KE_LOG_INFO("Assets: created texture '{}' for image '{}'", texture->relpath, image->name);
    return texture;
}

// Collects the assets of the given types from all sources, an empty set meaning every type, and
// loads them on a thread pool, or one by one on the calling thread when there are no pools. It
// returns only after each load has ended or failed.
void Assets::PreloadAssets(const std::set<KEType>& types)
{
    const Stopwatch watch;
    std::vector<AssetPtr> chosen;
    for (AssetSource* source : GetSources())
        for (AssetPtr& asset : source->GetAllAssets())
            if (asset && (types.empty() || types.contains(asset->type)))
                chosen.push_back(std::move(asset));
    // A value that cannot be loaded must not stop the start-up: the error is
    // logged with its file and the other assets load.
    const auto load = [](Asset& asset) {
        // In a pool task an exception that got past this would also skip the count_down, and the
        // wait at the end would not return.
        try
        {
            asset.EnsureLoaded();
        }
        catch (const std::exception& error)
        {
            KE_LOG_ERROR("PreloadAssets: loading '{}' failed: {}", asset.filepath, error.what());
        }
    };
    ThreadPools* pools = ThreadPools::Global();
    if (!pools)
        for (const AssetPtr& asset : chosen)
            load(*asset);
    else
    {
        ThreadPool& pool = pools->GetPool(true);
        // One count for each chosen asset; with none chosen the wait returns at once.
        std::latch done(static_cast<std::ptrdiff_t>(chosen.size()));
        for (const AssetPtr& asset : chosen)
        {
            // The asset is held by value, but load and done are locals captured by reference. They
            // stay valid because the function does not go on before the latch reaches zero.
            const auto task = [asset, &load, &done] {
                load(*asset);
                done.count_down();
            };
            // A task the pool does not accept runs right here, so its count is still taken off.
            if (!pool.Push(task))
                task();
        }
        done.wait();
    }
    KE_LOG_INFO("PreloadAssets loaded {} assets in {} sec", chosen.size(), watch.ElapsedSeconds());
}

bool Assets::Copy(const std::string& sourcePath, const std::string& destinationPath, uint32_t copyOptions)
{
    if ((copyOptions & FileSystem::CopyRecursive) == 0)
        return CopyFile(sourcePath, destinationPath, copyOptions);
    bool allCopied = true;
    // The relative names carry their subfolders, which CopyFile creates on the way, so folders
    // without files do not appear in the copy. One failed file makes the result false, but the
    // rest are still copied and announced.
    for (const std::string& relative : FilesBelow(sourcePath))
        if (!CopyFile(Join(sourcePath, relative), Join(destinationPath, relative), copyOptions))
            allCopied = false;
    return allCopied;
}

Assets::AssetPtr Assets::CopyAssetToSource(const AssetPtr& asset, AssetSource* destination, const std::string& folder)
{
    if (!asset || !destination || asset->source == destination)
        return nullptr;
    // An asset the destination already has under this Guid is returned as it is, without a second
    // file; a deleted record does not count.
    if (AssetPtr there = destination->GetAssetById(asset->id); there && !there->deleted)
        return there;
    if (!IsFile(asset->filepath))
    {
        KE_LOG_WARN("Assets: cannot copy '{}' to '{}', source file not available (not downloaded?)", asset->name,
                    destination->name);
        return nullptr;
    }
    const std::string prefix = folder.empty() ? std::string() : folder + "/";
    // The root is joined without a separator, so it must bring its own trailing '/'.
    const std::string directory = destination->root + prefix;
    if (const std::optional<FilePath> dir = PathOf(directory))
        FileSystem::CreateDir(*dir);
    std::string chosen = GetFileName(asset->relpath);
    // Cuts at the first dot, not the last, so that compound extensions stay whole: if
    // "b.png.keTexture" is taken, the stem "b" and the extension ".png.keTexture" give "b
    // 2.png.keTexture", then "b 3.png.keTexture".
    const size_t dot = chosen.find('.');
    const std::string stem = chosen.substr(0, dot);
    const std::string extension = dot == std::string::npos ? std::string() : chosen.substr(dot);
    for (int n = 2; IsFile(directory + chosen); ++n)
        chosen = stem + " " + std::to_string(n) + extension;
    const std::string destinationPath = directory + chosen;
    // The side file goes first: the copy's own announcement then registers
    // the file under the kept Guid instead of a new one.
    AssetMeta meta = asset->meta;
    meta.file = chosen;
    // A meta record without an id would lose the asset's identity, so one is built from the
    // asset's own id and type.
    if (meta.id == Guid{})
        meta = AssetMeta(chosen, asset->id, asset->type);
    const std::string sidecarPath = destinationPath + ".zma";
    meta.SaveSidecar(sidecarPath, false, false);
    // With options 0 a file that has appeared under the chosen name since the check makes the copy
    // fail instead of being overwritten.
    if (!CopyFile(asset->filepath, destinationPath, 0))
    {
        // Without its file the side file would keep the Guid tied to a name that holds nothing.
        if (const std::optional<FilePath> sidecar = PathOf(sidecarPath))
            FileSystem::Remove(*sidecar);
        KE_LOG_ERROR("Assets: copying '{}' to '{}' failed", asset->filepath, destinationPath);
        return nullptr;
    }
    // CopyFile has announced the path already, but returns only a bool; this call on the
    // destination itself yields the record to return.
    AssetPtr copy = destination->UpdateAssetByFile(prefix + chosen, AssetFileAdded, {}, false, Guid{}, false, false,
                                                   nullptr);
    if (copy)
        KE_LOG_INFO("Assets: copied '{}' into '{}' as '{}'", asset->name, destination->name, prefix + chosen);
    else
        KE_LOG_ERROR("Assets: copied '{}' to '{}' but registering it failed", asset->name, destinationPath);
    return copy;
}

Assets::AssetPtr Assets::ImportAssetToCorvane(const AssetPtr& asset)
{
    if (!asset)
        return nullptr;
    // The server source is preferred and the application data source is the fallback, each with
    // its own folder for voxel files. Other types go to the root of the source.
    AssetSource* destination = GetSource(kCorvaneServerSource);
    std::string voxelFolder = "Voxels";
    if (!destination)
    {
        destination = GetSource(kAppDataSource);
        voxelFolder = "Sdk/Corvane/Voxels";
    }
    if (!destination)
        return nullptr;
    // Gives null for an asset that already belongs to the chosen source, since CopyAssetToSource
    // refuses to copy within one source.
    return CopyAssetToSource(asset, destination, asset->type == CoreTypeId::VoxelFile ? voxelFolder : std::string());
}

bool Assets::DeletePath(const std::string& path)
{
    if (path.empty())
        return false;
    const std::optional<FilePath> file = PathOf(path);
    if (!file)
        return false;
    if (IsRegularFile(*file))
    {
        if (!FileSystem::Remove(*file))
            return false;
        // Announced only once the file is gone, so a failed removal leaves the record alone.
        UpdateAssetByFile(path, AssetFileRemoved);
        return true;
    }
    if (!IsDirectory(*file))
        return false;
    // The names must be gathered before the removal, since afterwards there is no folder left to
    // walk and the records below it could not be told.
    const std::vector<std::string> files = FilesBelow(path);
    if (!FileSystem::Remove(*file))
        return false;
    for (const std::string& relative : files)
        UpdateAssetByFile(Join(path, relative), AssetFileRemoved);
    return true;
}
} // namespace ke
