#pragma once

// ke::Assets: the process-wide asset database. It owns every asset source in
// a fixed priority order ("Corvane-Client", "Corvane-Server", "App Data",
// "Common Assets-Client", "Common Assets", then any other name; equal
// priorities in the order of addition) and answers, across the sources, which
// asset a Guid, a path, a relative path in a named source, a file name, a
// legacy id or a type stands for: the first source in order that has one
// wins. It keeps no assets of its own. Lookups by Guid and path ignore the
// deleted flag; callers that care test it.
//
// Sources are added during start-up and never removed; the list is read
// without a lock afterwards. Each lookup holds one source's mutex at a time,
// so lookups are safe from any thread. The image-texture index, the texture
// creation and the file operations are for the main thread.
//
// Paths are UTF-8 with '/' separators. Shared pointers are empty for not
// found; the Find forms return plain pointers, valid while the asset stays
// registered. Nothing here throws for a missing asset or source.

#include "Core/Asset/Asset.h"
#include "Core/Asset/AssetSource.h"

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace ke
{
struct MemoryUsageReport;

// The legacy asset ids of the built-in assets (old relative names, as a rule
// with a type name or extension as suffix) and their Guids: the SDK
// content's rows (BuiltInAssetIds.h), built while the process starts. A zero
// Guid finds nothing by id, so such an old id resolves by path. Only
// Assets::GetAssetByOldId reads it, by exact match; tests add rows of their
// own and take them out again.
std::map<std::string, Guid>& LegacyAssetIdTable();

class Assets
{
public:
    using AssetPtr = std::shared_ptr<Asset>;

    // Sources. AddSource scans the folder before it returns; null (after its
    // first log line) when a source has that root already, with or without a
    // trailing '/'.
    static AssetSource* AddSource(const std::string& root, std::string name, bool useAssetList,
                                  bool writesSideFiles, bool servesServer, bool servesClient);
    static AssetSource* GetSource(const std::string& name);
    static AssetSource* GetSourceByRoot(const std::string& folder);
    // The source of that root, else the first whose root folder holds the path.
    static AssetSource* FindSourceForPath(const std::string& path);
    // The first source whose root (with its '/') is a byte prefix of the path.
    static AssetSource* GetSourceByPathPrefix(const std::string& path);
    static AssetSource* GetAppDataSource();
    static AssetSource* GetCommonAssetsSource();
    // "Corvane-Client" (or "Corvane-Server"), else "App Data", else null.
    static AssetSource* GetClientCorvaneSource();
    static AssetSource* GetServerCorvaneSource();
    static std::vector<std::string> GetSourceNames();
    static std::vector<AssetSource*> GetSources();

    // File changes by absolute path: the source whose root prefixes the path
    // (or the old path) applies the change. Empty when no source holds it.
    static AssetPtr UpdateAssetByFile(const std::string& absPath, int32_t kind, const std::string& oldAbsPath = {},
                                      Guid guid = {}, bool forceSidecar = false);
    // Initialises the source of that root again with its own name and options.
    static void ReinitSource(const std::string& root);

    // Single assets.
    static AssetPtr GetAssetById(const Guid& guid);
    // Only among the sources serving the server side (true) or the client.
    static AssetPtr GetSideAssetById(const Guid& guid, bool serverSide);
    static AssetPtr GetAssetByPath(const std::string& absolutePath);
    static Asset* FindAssetByPath(const std::string& absolutePath);
    // An empty source name searches every source.
    static AssetPtr GetAssetByRelPath(const std::string& sourceName, const std::string& relativePath);
    static Asset* FindAssetByRelPath(const std::string& sourceName, const std::string& relativePath);
    // In the one source that FindSourceForPath gives for the path.
    static AssetPtr GetAssetByFileName(const std::string& path, const std::string& fileName);
    static Asset* FindAssetByFileName(const std::string& path, const std::string& fileName);
    // The legacy table, then a ".kv" file by name, then the "App Data" paths
    // below "Sdk/Assets/"; a miss is reported as an asset-model error.
    static AssetPtr GetAssetByOldId(const std::string& oldId);
    // The relative path of an asset's thumbnail texture:
    // ".ke-thumbnails/<32 lower-case hex digits of the id>.png.keTexture";
    // empty for the zero id.
    static std::string MakeTexturePathForImage(const Guid& guid);
    // The asset at MakeTexturePathForImage in any source; empty for zero.
    static AssetPtr GetThumbnailTexture(const Guid& guid);
    static bool IsRegisteredAsset(const AssetPtr& asset);
    // The texture asset that uses the image (a lazily rebuilt index).
    static AssetPtr GetTextureForImage(const AssetPtr& image);

    // Sets of assets, source after source in priority order.
    static std::vector<AssetPtr> GetAssetsByType(KEType type);
    static std::vector<AssetPtr> GetAssetsByType(KEType type, const std::string& sourceName);
    static std::vector<AssetPtr> GetAllAssets();
    static std::vector<AssetPtr> ListFolderByExtension(const std::string& folderPath, const std::string& extension);

    // Statistics.
    static uint32_t GetChangeCounter();
    static std::vector<std::pair<std::string, int64_t>> GetLoadedAssetsMemory(const std::string& typeName);
    static void AddMemoryUsage(MemoryUsageReport& report);

    // File writes through the database: each announces a successful write as
    // Added or Changed. SaveBinaryFile forces a new asset's side file and
    // hands the asset back; SaveFile writes (and returns true) only when the
    // file does not hold the text already.
    static bool ReadTextFile(const std::string& path, std::string& text);
    static void ReloadText(const std::string& path);
    static bool SaveBinaryFile(const std::string& path, const std::string& bytes, AssetPtr* asset = nullptr);
    static bool SaveTextFile(const std::string& path, const std::string& text);
    static bool SaveFile(const std::string& path, const std::string& text);
    // One file, creating the target's folders; the copy is a new asset (its
    // side file is not copied). The same path is true at once. The bytes go
    // through a replacement of the target, so a failure or crash leaves the
    // old target whole. An existing target fails without one of
    // FileSystem::CopySkipExisting (kept, true), CopyOverwriteExisting or
    // CopyUpdateExisting (replaced when the source is newer, else kept,
    // true); other bits are ignored.
    static bool CopyFile(const std::string& fromPath, const std::string& toPath, uint32_t copyOptions);

    // Texture assets: "<image file>.keTexture" beside an image, a "Texture"
    // value with the default sampler and the image's link.
    static AssetPtr GetOrCreateTextureAsset(const AssetPtr& image);
    static AssetPtr MakeTextureForImage(const AssetPtr& image);
    static bool WriteTextureAssetFile(const std::string& path, const Guid& imageId);
    // Loads the values of every asset of the types (empty: all) on the
    // "LongPool" workers and returns when all are done. A load that throws
    // is logged with its file; the others go on.
    static void PreloadAssets(const std::set<KEType>& types);

    // File operations. Copy takes a folder tree with bit 8 of the options;
    // CopyAssetToSource copies an asset under a free name ("stone 2.png")
    // with a side file that keeps its Guid; ImportAssetToCorvane copies into
    // "Corvane-Server" (else "App Data" below "Sdk/Corvane/"); DeletePath
    // removes a file or a tree and reports every removed file.
    static bool Copy(const std::string& sourcePath, const std::string& destinationPath, uint32_t copyOptions);
    static AssetPtr CopyAssetToSource(const AssetPtr& asset, AssetSource* destination, const std::string& folder);
    static AssetPtr ImportAssetToCorvane(const AssetPtr& asset);
    static bool DeletePath(const std::string& path);
};

namespace asset::detail
{
// Drops every source, the index and its state, for tests and tools that
// start over within one process. Records that outlive it lose their source.
void ResetDatabase();
} // namespace asset::detail
} // namespace ke
