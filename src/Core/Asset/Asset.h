#pragma once

// The records the asset database keeps per asset file.
//
// ke::Asset is one asset: its identity, type, names and paths, the record of
// its ".zma" side file, a text cache, image information and the runtime value
// loaded from the file on demand. Asset sources create one per file and hold
// it, like every other owner, through std::shared_ptr. The record has no
// lock: its source builds and registers it under the source's lock, and it is
// used on one thread at a time afterwards (the main thread, or the one pool
// task that loads it during the start-up preload).
//
// ke::AssetMeta is the identity record kept in the side file (F + ".zma"), in
// a source's "assets.list" and in the headers of the asset transfer.
//
// Binary form (an XFile record): u16 tag 914, u16 version 1, the file name
// and the name as packed strings, the Guid (16 bytes, `lo` first), u16 type.
// Node form: the children "file", "name", "id" (32 hex digits) and "type"
// (the registered type name). Side files are written in the XML form of the
// node form (root "kelvora"); readers take both forms.

#include "Core/KEAny/KEAny.h"
#include "Core/KEType/KEType.h"
#include "Core/KEAny/Guid.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

namespace ke
{
class AssetSource;
struct MemoryUsageReport;

namespace lua
{
class Reference;
using Object = Reference;
class StateView;
} // namespace lua

// The XFile file header FF 5B FF with version byte 0 or 1, and at least 8
// bytes in all.
bool IsXFileData(const std::string& bytes);

struct AssetMeta
{
    static constexpr uint16_t kTag = 914;
    static constexpr uint16_t kVersion = 1;

    // Both texts empty, the zero Guid, type 0.
    AssetMeta() = default;
    // Takes over `file`; `name` is `file` up to its first '.', so
    // "notes.tar.gz" is named "notes" and ".gitignore" has no name.
    AssetMeta(std::string file, Guid id, KEType type);

    // Appends the binary record.
    void XSave(std::string& bytes) const;
    // Reads the binary record at the read position. Throws
    // "XFile: LoadTypeVer: Serializable type mismatch." for another tag,
    // "...version mismatch." above version 1 and "XFile: File data load
    // failed." when cut short; fields read before the error keep their values.
    void XLoad(XFile& file);
    // Loads or saves the node form by the node's direction. Loading leaves
    // `file` and `name` alone when their child is missing; a missing or bad
    // "id" gives the zero Guid, a missing or unknown "type" gives 0.
    void XSer(XNode& node);

    // Writes the record to the file: binary (with the file header) or XML;
    // the XML form is left alone when `onlyIfChanged` and the file holds it
    // already (false then). True when written.
    bool SaveSidecar(const std::string& path, bool binary, bool onlyIfChanged) const;
    // Reads a side file in either form; false when it is missing, damaged,
    // not XML or longer than kMaxSidecarBytes (a side file holds a few short
    // fields). Read into a fresh record: a failed read may change fields.
    static constexpr uint64_t kMaxSidecarBytes = uint64_t{1} << 20;
    bool LoadSidecar(const std::string& path);
    // The same from bytes (an "assets.list" column); false for no bytes.
    bool LoadFromData(std::string bytes);

    // The file name, extension included.
    std::string file;
    std::string name;
    Guid id;
    KEType type = 0;
};

// An asset's runtime value: a KEAny that takes a new stamp with every change
// of what it holds (Set, Create, Destroy, naming, an assignment, a copy or a
// move, on either side). Stamps are process-wide and never handed out
// twice, so a reader that keeps what it found in the value (a material its
// effect) may keep it while the stamp it saw stays, whichever asset it then
// finds. The reading operations are KEAny's own; Value() hands the whole
// value out read-only. A change made through the object that GetObject
// points to is the type's business and takes no stamp.
class AssetValue : private KEAny
{
public:
    AssetValue() noexcept = default;
    // Takes over the value, leaving it empty.
    explicit AssetValue(KEAny&& value) noexcept : KEAny(std::move(value)) {}
    ~AssetValue() = default;
    AssetValue(const AssetValue& other) : KEAny(other.Value()) {}
    AssetValue(AssetValue&& other) noexcept : KEAny(std::move(other))
    {
        other.Restamp();
    }
    AssetValue& operator=(const AssetValue& other)
    {
        KEAny::operator=(other.Value());
        Restamp();
        return *this;
    }
    AssetValue& operator=(AssetValue&& other) noexcept
    {
        KEAny::operator=(std::move(other));
        other.Restamp();
        Restamp();
        return *this;
    }

    void Destroy() noexcept
    {
        KEAny::Destroy();
        Restamp();
    }
    // Taken first: the old value is gone before the type's Create runs,
    // which may throw.
    bool Create(KEType id)
    {
        Restamp();
        return KEAny::Create(id);
    }
    // A Set that throws leaves the value as it was.
    template <typename T>
    void Set(T value)
    {
        KEAny::Set(std::move(value));
        Restamp();
    }
    void SetName(const std::string& name)
    {
        KEAny::SetName(name);
        Restamp();
    }

    const KEAny& Value() const { return *this; }
    using KEAny::AsAssetLink;
    using KEAny::GetInfo;
    using KEAny::GetMemorySize;
    using KEAny::GetObject;
    using KEAny::GetReferencedAssets;
    using KEAny::GetTotalMemorySize;
    using KEAny::GetType;
    using KEAny::IsEmpty;
    using KEAny::IsType;
    using KEAny::SaveXFile;
    using KEAny::SaveXMLFile;
    using KEAny::ToLuaObj;
    using KEAny::ToString;

    uint64_t Stamp() const { return stamp; }

private:
    static uint64_t NextStamp() noexcept;
    void Restamp() noexcept { stamp = NextStamp(); }

    uint64_t stamp = NextStamp();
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
    // holds text; otherwise reads the file into the cache, unless it holds
    // more than kMaxTextBytes (a script's text stays far below this).
    static constexpr uint64_t kMaxTextBytes = uint64_t{64} << 20;
    bool ReadText();
    // ReadText, then the cache, whatever the read gave.
    const std::string& GetText();
    // ReadText; on success copies the cache into `out`.
    bool CopyText(std::string& out);
    // Empties the cache and gives its memory back.
    void ClearText();

    // A new runtime value built from the file; `object` is not touched.
    // Empty for a deleted asset, type 0, a DDS or PVR image, a Lua script
    // (its text stays cached), an unreadable file or a type without a loader.
    // Images always give an image (of format Unknown when the bytes do not
    // decode) and refresh the image information. Other types load the binary
    // form when the file starts with the XFile header, else the XML form of
    // the type of the file's extension; a damaged binary file throws the
    // loader's XFile text.
    KEAny Load();
    // Makes sure `object` holds a value (Load once, kept); false when
    // deleted or when nothing came out, which is tried again next time.
    bool EnsureLoaded();
    // Parses the asset's XML text into the node; false for a deleted asset,
    // the byte types (0, 130, 141, 142, 152, 502, 1016), binary files and
    // text that does not parse (the parser logs). Drops the text cache.
    bool LoadNode(XNode& node);

    // The asset's type record has a ReferencedAssets operation.
    bool CanReferenceAssets() const;
    // Adds the links that the value holds to the set, loading the value first
    // when the type can hold links and nothing is loaded (a link whose id is
    // in the set already is not added again).
    void GetReferencedAssets(AssetLinkSet& links);
    // GetReferencedAssets of the asset; a null pointer adds nothing.
    static void CallTypeHandler(const std::shared_ptr<Asset>& asset, AssetLinkSet& links);

    // Refreshes the image information of an image asset once per revision,
    // from the first 64 KiB of the file (the whole file when the header is
    // not recognised there). DDS and PVR files stay at 0.
    void UpdateImageInfo();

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

    bool IsDeleted() const { return deleted; }
    AssetSource* GetSource() const { return source; }
    // Sets `deleted` and drops the text and the value.
    void MarkDeleted();
    // Only for a deleted asset: clears `deleted` and drops the text and the
    // value. A live asset keeps both.
    void Undelete();
    // Drops the text and the value.
    void Unload();
    // Drops the value; the text stays.
    void UnloadValue();
    // Renames the asset and its side-file record; a source that writes side
    // files rewrites the side file, and the source's change counter moves.
    // The current name changes nothing.
    void SetName(const std::string& newName);
    // Adds the text cache and the loaded value to the memory report.
    void AddMemoryStats(MemoryUsageReport& report) const;

    // The asset a Lua value names: the asset of an Asset, the asset that an
    // AssetLink resolves to (resolving it in place); empty for anything
    // else. Never raises.
    static std::shared_ptr<Asset> FromLuaObj(const lua::Object& value);

    // The Lua class "Asset" with its documentation record.
    static void LuaReg(lua::StateView lua);

    // The members are released in reverse order of declaration: `object`
    // first (through its type's Destroy), then `text`, `meta` and the texts.
    Guid id;
    // The display name: the file name without its extension.
    std::string name;
    KEType type = 0;
    std::string relpath;
    std::string filepath;
    // Lower case, without the dot; empty when the file name has none.
    std::string extension;
    // Raised by one whenever the source finds the file removed, changed or
    // moved; the image information and the transfer's stamps follow it.
    uint32_t revision = 0;
    // The asset's side-file record as last read or written.
    AssetMeta meta;
    // The text cache: the file's content once read.
    std::string text;
    // The loaded runtime value; owned.
    AssetValue object;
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

