#pragma once

// The records the asset database keeps per asset file.
//
// ke::Asset is one asset: its identity, type, names and paths, the record of
// its ".zma" side file, a text cache, image information and the loaded
// runtime object. Asset sources create one per file and hold it, like every
// other owner, through std::shared_ptr; the last owner to go frees it. The
// record has no lock: its source builds and registers it under the source's
// lock, and the asset database updates it afterwards.
//
// ke::AssetMeta is the record of one side file: the file name, the name, the
// Guid and the type, copied into the asset it belongs to.

#include "Core/KEAny/KEAny.h"
#include "Core/KEType/KEType.h"
#include "Core/Misc/Guid.h"

#include <cstdint>
#include <memory>
#include <string>

namespace ke
{
class AssetSource;

namespace lua
{
class Reference;
using Object = Reference;
class StateView;
} // namespace lua

struct AssetMeta
{
    // Both texts empty, the zero Guid, type 0.
    AssetMeta() = default;
    // Takes over `file`; `name` is `file` up to its first '.', so
    // "notes.tar.gz" is named "notes" and ".gitignore" has no name.
    AssetMeta(std::string file, Guid id, KEType type);

    // The file name, extension included.
    std::string file;
    std::string name;
    Guid id;
    KEType type = 0;
};

class Asset
{
public:
    // Every field at its construction value: zero id, type 0, empty texts.
    Asset() = default;
    // The record of one file. `relpath` is '/'-separated below the root of
    // the asset's source, `filepath` the absolute path (the source's root
    // text followed by `relpath`). An empty `name` gives the file name of
    // `relpath` without the text from its last '.' on ("notes.tar.gz" is
    // "notes.tar"). The type comes from the lower-case extension; 0 when no
    // type claims it. Reads no file and leaves `source` null.
    Asset(const std::string& relpath, const std::string& filepath, Guid id, const std::string& name);

    // False when the asset is deleted; true at once when the text cache
    // holds text; otherwise reads the file into the cache.
    bool ReadText();

    // The asset's type record has a ReferencedAssets operation.
    bool CanReferenceAssets() const;
    // Adds the links that the loaded value holds to the set (a link whose id
    // is in the set already is not added again). Nothing for a type that
    // cannot refer to assets or while no value is loaded.
    void GetReferencedAssets(AssetLinkSet& links);
    // GetReferencedAssets of the asset; a null pointer adds nothing.
    static void CallTypeHandler(const std::shared_ptr<Asset>& asset, AssetLinkSet& links);

    // Size of the file in bytes; -1 when it cannot be examined.
    int64_t GetFileSize() const;
    // Modification time of the file in milliseconds since 1970-01-01 UTC,
    // whole seconds only; 0 when it cannot be examined.
    int64_t GetLastModified() const;
    // Every source of this program keeps its files on disk: an asset is
    // always downloaded, and a download request has nothing to do.
    bool IsDownloaded() const { return true; }
    void Download() {}
    float DownloadProgress() const { return IsDownloaded() ? 1.0f : 0.0f; }

    // The asset a Lua value names: the asset of an Asset, the asset that an
    // AssetLink resolves to (resolving it in place); empty for anything
    // else. Never raises.
    static std::shared_ptr<Asset> FromLuaObj(const lua::Object& value);

    // The Lua class "Asset" with its documentation record.
    static void LuaReg(lua::StateView lua);

    // The members are released in reverse order of declaration: `object`
    // first (through its type's Destroy), then `text`, `meta`, `extension`,
    // `filepath`, `relpath` and `name`.
    Guid id;
    // The display name: the file name without its extension.
    std::string name;
    KEType type = 0;
    std::string relpath;
    std::string filepath;
    // Lower case, without the dot; empty when the file name has none.
    std::string extension;
    // Raised by one whenever the file behind the asset is changed, removed
    // or comes back.
    uint32_t revision = 0;
    // The asset's side-file record.
    AssetMeta meta;
    // The text cache: the file's content once read.
    std::string text;
    // The loaded runtime object; owned.
    KEAny object;
    // Image information of an Image asset, read from the file's header at
    // the revision `imageInfoRevision`; -1 means never read.
    uint32_t pixelFormat = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    int32_t imageInfoRevision = -1;
    // The file was removed; the record stays with its source, and a file
    // that comes back with the same Guid revives it.
    bool deleted = false;
    // The source that holds the asset; not owned.
    AssetSource* source = nullptr;
};
} // namespace ke

// Reports an inconsistency of the asset model: one error line
// "AssetsReworkError: <message>". Changes nothing and never throws.
void AssetsReworkError(std::string message);
