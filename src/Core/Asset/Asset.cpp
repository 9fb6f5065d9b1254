/*
 * Builds, reads and writes the record of one asset file and loads its runtime value on demand. The
 * file's bytes pass through the `text` cache, which Load and LoadNode fill by ReadText and mostly
 * give up again once a value or node is built; `object` then holds the value that EnsureLoaded
 * keeps. The lower-case extension fixes the type, and the type picks the loader. Side files are
 * told apart by content, the XFile header or text, not by name. `revision` ties the image
 * information to the file's state, and `deleted` blocks reads until Undelete.
 */
#include "Core/Asset/Asset.h"

#include "Core/Asset/AssetContent.h"
#include "Core/Asset/AssetLink.h"
#include "Core/Asset/AssetSource.h"
#include "Core/File/FileInternal.h"
#include "Core/File/FileStream.h"
#include "Core/File/FileSystem.h"
#include "Core/File/Paths.h"
#include "Core/File/XFile.h"
#include "Core/Image/Image.h"
#include "Core/KEType/CoreTypeIds.h"
#include "Core/Misc/MemoryUsageReport.h"
#include "Core/Misc/StringUtils.h"
#include "Core/System/Log.h"
#include "Core/XNode/XNode.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <limits>
#include <optional>
#include <system_error>
#include <utility>

namespace ke
{
namespace
{
// The file of an asset; none for a path that is not UTF-8 or holds a NUL.
std::optional<FilePath> FileOf(const std::string& utf8Path)
{
    // A std::string may hold a NUL, but a system path ends there: "a.png\0x" would open "a.png",
    // another file than the one named.
    if (utf8Path.find('\0') != std::string::npos)
        return std::nullopt;
    try
    {
        return Utf8ToGenericPath(utf8Path);
    }
    catch (const std::system_error&)
    {
        return std::nullopt;
    }
}

// The binary record after the file header; false when it is damaged.
bool LoadBinaryRecord(AssetMeta& meta, std::string bytes)
{
    XFile file;
    file.data = std::move(bytes);
    try
    {
        if (!file.CheckHeader())
            return false;
        meta.XLoad(file);
        return true;
    }
    catch (const std::exception&)
    {
        return false;
    }
}

// Moves the cached bytes into a shared Content without copying them. A moved-from string has an
// unspecified value, so the explicit clear is what makes the cache count as empty for the next
// ReadText.
template <typename Content>
KEAny ByteContent(std::string& text)
{
    KEAny value;
    value.Set(std::make_shared<Content>(std::move(text)));
    text.clear();
    return value;
}

bool IsImageContainer(const std::string& extension)
{
    return extension == "dds" || extension == "pvr";
}

// -1 stands for never read and matches no revision.
bool ImageInfoIsCurrent(int32_t imageInfoRevision, uint32_t revision)
{
    // -1 must be ruled out before the cast: as an unsigned number it is 0xFFFFFFFF, which would
    // match an asset at that revision.
    return imageInfoRevision != -1 && static_cast<uint32_t>(imageInfoRevision) == revision;
}
} // namespace

// Process-wide: assets load on the pool's threads during the preload.
uint64_t AssetValue::NextStamp() noexcept
{
    // fetch_add gives the value before the addition, so the first stamp is 1 and 0 is never the
    // first one handed out. Relaxed order is enough because stamps only have to differ; they
    // publish no other data.
    static std::atomic<uint64_t> last{0};
    return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

bool IsXFileData(const std::string& bytes)
{
    if (bytes.size() < 8)
        return false;
    // The bytes are read as a little-endian number: FF 5B FF 01 gives 0x01FF5BFF, whose low 24
    // bits match and whose top byte 1 is a known version. FF 5B FF 02 fails on the version. memcpy
    // avoids an unaligned read.
    uint32_t head = 0;
    std::memcpy(&head, bytes.data(), sizeof head);
    return (head & 0xFFFFFFu) == 0xFF5BFFu && (head >> 24) <= 1;
}

// `name` is cut from the member `file`, since `fileIn` has been moved from by then. This relies on
// `file` being declared before `name`. Without a dot, find gives npos and the whole name is kept.
AssetMeta::AssetMeta(std::string fileIn, Guid idIn, KEType typeIn)
    : file(std::move(fileIn)), name(file.substr(0, file.find('.'))), id(idIn), type(typeIn)
{
}

void AssetMeta::XSave(std::string& bytes) const
{
    // Swapping the caller's bytes in makes the writes append to them; the second swap hands the
    // longer buffer back. The field order must match XLoad.
    XFile record;
    record.data.swap(bytes);
    record.SaveTypeVer(kTag, kVersion);
    record.WritePackedString(file);
    record.WritePackedString(name);
    id.SaveXFile(record.data);
    record.WriteUInt16(type);
    bytes.swap(record.data);
}

void AssetMeta::XLoad(XFile& xfile)
{
    xfile.LoadTypeVer(kTag, kVersion);
    xfile.ReadPackedString(file);
    xfile.ReadPackedString(name);
    id.LoadXFile(xfile);
    type = xfile.ReadUInt16();
}

void AssetMeta::XSer(XNode& node)
{
    node.XSerText(file, "file");
    node.XSerText(name, "name");
    // Unlike the binary record, which stores the type's number, this form stores its registered
    // name, so loading depends on that name still being registered.
    if (!node.loading)
    {
        node.AddChild("id").value.SetText(id.ToHexString());
        node.AddChild("type").value.SetText(KETypeToName(type));
        return;
    }
    XNode* idNode = node.FindChild("id");
    id = idNode ? Guid::FromHexString(idNode->value.GetText()) : Guid{};
    XNode* typeNode = node.FindChild("type");
    type = typeNode ? KETypeFromName(typeNode->value.GetText()) : 0;
}

bool AssetMeta::SaveSidecar(const std::string& path, bool binary, bool onlyIfChanged) const
{
    if (binary)
    {
        XFile record;
        XSave(record.data);
        return record.SaveToFile(path);
    }
    XNode node;
    node.Clear(false);
    // XSer serves both directions and so is not const. The cast holds only while the node is in
    // the saving direction, where the fields are read and not assigned.
    const_cast<AssetMeta*>(this)->XSer(node);
    // Any result but Written gives false, so false alone does not tell an unchanged file from a
    // failed write.
    if (onlyIfChanged)
        return node.SaveXMLFileIfChanged(path, "") == FileStream::WriteResult::Written;
    return node.SaveXMLFile(path, "");
}

namespace
{
// The tree form; false when it is damaged. Its text never holds a zero
// byte: one that does was zeroed or cut short by a crashed write, and read
// up to that byte, as a tree's text is, it would pass for a side file
// without an id, which its source replaces with a new id.
bool LoadTreeRecord(AssetMeta& meta, const std::string& bytes, const std::string& path)
{
    if (bytes.find('\0') != std::string::npos)
    {
        KE_LOG_ERROR("Side file '{}' holds a zero byte: it is damaged", path);
        return false;
    }
    XNode node;
    if (!node.LoadXMLFileStr(bytes, path))
        return false;
    meta.XSer(node.GetRoot());
    return true;
}
} // namespace

bool AssetMeta::LoadSidecar(const std::string& path)
{
    const std::optional<FilePath> file = FileOf(path);
    if (!file)
        return false;
    std::string bytes;
    // Once the header matches, the binary reader's verdict is final: a damaged binary record is
    // not tried as text.
    if (FileStream::ReadBinaryFile(*file, bytes, kMaxSidecarBytes) && IsXFileData(bytes))
        return LoadBinaryRecord(*this, std::move(bytes));
    if (bytes.empty())
        return false;
    return LoadTreeRecord(*this, bytes, path);
}

bool AssetMeta::LoadFromData(std::string bytes)
{
    if (bytes.empty())
        return false;
    if (IsXFileData(bytes))
        return LoadBinaryRecord(*this, std::move(bytes));
    return LoadTreeRecord(*this, bytes, "");
}

Asset::Asset(const std::string& relpathIn, const std::string& filepathIn, Guid idIn, const std::string& nameIn)
    : id(idIn), name(nameIn.empty() ? GetFileBaseName(relpathIn) : nameIn), relpath(relpathIn),
      filepath(filepathIn), extension(GetFileExtensionLower(relpathIn))
{
    // Set in the body because `type` is declared before `extension`: an initialiser for it would
    // read `extension` before it is constructed.
    type = KETypeFromExtension(extension);
}

bool Asset::ReadText()
{
    if (deleted)
        return false;
    // Emptiness is the only mark of "not read yet", so an empty file is read again on each call.
    if (!text.empty())
        return true;
    const std::optional<FilePath> file = FileOf(filepath);
    return file && FileStream::ReadTextFile(*file, text, kMaxTextBytes);
}

const std::string& Asset::GetText()
{
    ReadText();
    return text;
}

bool Asset::CopyText(std::string& out)
{
    if (!ReadText())
        return false;
    out = text;
    return true;
}

void Asset::ClearText()
{
    // clear() would keep the capacity; the swap hands the buffer to a temporary that frees it.
    std::string().swap(text);
}

KEAny Asset::Load()
{
    KEAny result;
    if (deleted)
        return result;
    switch (type)
    {
    case 0:
        return result;
    case CoreTypeId::Image:
    {
        // The container test comes first, so a DDS or PVR file is not even read.
        if (IsImageContainer(extension) || !ReadText())
            return result;
        auto image = std::make_shared<Image>(reinterpret_cast<const uint8_t*>(text.data()), text.size(), 0);
        pixelFormat = static_cast<uint32_t>(image->format);
        width = image->levels.empty() ? 0 : static_cast<uint32_t>(image->levels.front().width);
        height = image->levels.empty() ? 0 : static_cast<uint32_t>(image->levels.front().height);
        // Recording the revision here lets UpdateImageInfo return at once until the source raises
        // `revision`.
        imageInfoRevision = static_cast<int32_t>(revision);
        result.Set(std::move(image));
        ClearText();
        return result;
    }
    case CoreTypeId::BinData:
        if (ReadText())
        {
            result.Set(std::make_shared<BinData>(std::vector<uint8_t>(text.begin(), text.end())));
            ClearText();
        }
        return result;
    case CoreTypeId::FontFile:
        return ReadText() ? ByteContent<FontFile>(text) : result;
    case CoreTypeId::AudioFile:
        return ReadText() ? ByteContent<AudioFile>(text) : result;
    case CoreTypeId::ShaderFile:
        return ReadText() ? ByteContent<ShaderFile>(text) : result;
    case CoreTypeId::LuaFile:
        ReadText();
        return result;
    default:
        break;
    }
    if (text.empty())
        ReadText();
    if (IsXFileData(text))
    {
        XFile file;
        file.data = std::move(text);
        text.clear();
        file.CheckHeader();
        result.LoadXFileAs(file, type);
    }
    else
    {
        result.LoadXMLFile(text, filepath);
        ClearText();
    }
    // Only a loaded value is named; an empty result stays empty so that EnsureLoaded can see the
    // failure.
    if (!result.IsEmpty())
        result.SetName(name);
    return result;
}

bool Asset::EnsureLoaded()
{
    if (deleted)
        return false;
    if (!object.IsEmpty())
        return true;
    // Load runs before the assignment, so if it throws, `object` keeps its state and stamp. An
    // empty result still takes a new stamp.
    object = AssetValue(Load());
    return !object.IsEmpty();
}

bool Asset::LoadNode(XNode& node)
{
    if (deleted)
        return false;
    switch (type)
    {
    case 0:
    case CoreTypeId::Image:
    case CoreTypeId::BinData:
    case CoreTypeId::FontFile:
    case CoreTypeId::LuaFile:
    case CoreTypeId::AudioFile:
    case CoreTypeId::ShaderFile:
        return false;
    default:
        break;
    }
    if (text.empty())
        ReadText();
    if (text.empty() || IsXFileData(text))
        return false;
    const bool parsed = node.LoadXMLFileStr(text, filepath);
    ClearText();
    return parsed;
}

bool Asset::CanReferenceAssets() const
{
    const KETypeInfo* record = KETypeTryGetInfo(type);
    return record && record->ReferencedAssets;
}

void Asset::GetReferencedAssets(AssetLinkSet& links)
{
    // Tested before loading, so that collecting links does not load images, sounds or other values
    // whose type cannot hold any.
    if (!CanReferenceAssets())
        return;
    if (!deleted && object.IsEmpty())
        EnsureLoaded();
    if (!object.IsEmpty())
        object.GetReferencedAssets(links);
}

void Asset::CallTypeHandler(const std::shared_ptr<Asset>& asset, AssetLinkSet& links)
{
    if (asset)
        asset->GetReferencedAssets(links);
}

void Asset::UpdateImageInfo()
{
    if (deleted || type != CoreTypeId::Image || ImageInfoIsCurrent(imageInfoRevision, revision))
        return;
    // Recorded before the file is read: a file that fails is not tried again until its revision
    // changes. Zeroing the fields keeps the old revision's size from outliving it.
    imageInfoRevision = static_cast<int32_t>(revision);
    pixelFormat = width = height = 0;
    if (IsImageContainer(extension))
        return;
    const auto recognise = [this](const std::string& bytes) {
        TVector2<int> size;
        PixelFormat format = PixelFormat::Unknown;
        if (!Image::ReadInfoFromMemory(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), size, format))
            return false;
        width = static_cast<uint32_t>(size.x);
        height = static_cast<uint32_t>(size.y);
        pixelFormat = static_cast<uint32_t>(format);
        return true;
    };
    std::string head;
    if (const std::optional<FilePath> file = FileOf(filepath))
    {
        FileStream stream(*file);
        if (stream.IsOpen())
            if (const uint64_t size = stream.GetSize(); size != 0)
            {
                // A 200000-byte image is read up to 65536 bytes, a 3000-byte one whole. A failed
                // read empties `head`, which leads to the full read below.
                head.resize(static_cast<size_t>(std::min<uint64_t>(size, 65536)));
                if (!stream.Read(head.data(), head.size()))
                    head.clear();
            }
    }
    if (!head.empty() && recognise(head))
        return;
    // Text that was cached before this call belongs to another use and stays; only what this call
    // read is dropped.
    const bool wasEmpty = text.empty();
    if (ReadText())
        recognise(text);
    if (wasEmpty)
        ClearText();
}

int64_t Asset::GetFileSize() const
{
    const std::optional<FilePath> file = FileOf(filepath);
    if (!file)
        return -1;
    const uint64_t size = FileSystem::GetFileSize(*file);
    return size > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) ? -1 : static_cast<int64_t>(size);
}

int64_t Asset::GetLastModified() const
{
    file::detail::CountStatOp();
    const std::optional<FilePath> file = FileOf(filepath);
    if (!file)
        return 0;
    std::error_code ec;
    const std::filesystem::file_time_type modified = std::filesystem::last_write_time(*file, ec);
    if (ec)
        return 0;
    // The file clock's epoch depends on the platform, hence the conversion to system time. floor
    // rounds towards the past: 1.9 s gives 1000, and 0.5 s before 1970 gives -1000.
    const auto sinceEpoch = std::chrono::file_clock::to_sys(modified).time_since_epoch();
    return std::chrono::floor<std::chrono::seconds>(sinceEpoch).count() * 1000;
}

void Asset::MarkDeleted()
{
    deleted = true;
    ClearText();
    object.Destroy();
}

void Asset::Undelete()
{
    if (!deleted)
        return;
    deleted = false;
    ClearText();
    object.Destroy();
}

void Asset::Unload()
{
    ClearText();
    object.Destroy();
}

void Asset::UnloadValue()
{
    object.Destroy();
}

void Asset::SetName(const std::string& newName)
{
    if (newName == name)
        return;
    // A value already loaded keeps the name Load gave it; the new one reaches it with the next
    // load.
    name = newName;
    meta.name = newName;
    // The side-file record may still be blank, so file, id and type are filled in first; otherwise
    // the side file would be written without an identity. Values already there are kept.
    if (meta.file.empty())
        meta.file = GetFileName(relpath);
    if (meta.id == Guid{})
        meta.id = id;
    if (meta.type == 0)
        meta.type = type;
    if (source && source->writesSideFiles && type != 0)
        meta.SaveSidecar(filepath + ".zma", false, false);
    if (source)
        ++source->changeCounter;
}

void Asset::AddMemoryStats(MemoryUsageReport& report) const
{
    // Counts the characters held, not the string's capacity. Text and value are counted
    // separately, so an asset with both adds to both totals.
    report.assetsCacheBytes += text.size();
    if (!text.empty())
        ++report.assetsCached;
    const uint64_t size = object.GetMemorySize();
    report.assetsResourceBytes += size;
    if (object.IsEmpty())
        return;
    ++report.assetsLoaded;
    MemoryUsageReport::TypeResources& entry = report.resourcesByType[KETypeToName(type)];
    entry.bytes += size;
    ++entry.count;
}
} // namespace ke

void AssetsReworkError(std::string message)
{
    // The message is passed as an argument, not as the format, so braces in it are printed as they
    // are.
    KE_LOG_ERROR("AssetsReworkError: {}", message);
}
