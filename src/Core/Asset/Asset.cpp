#include "Core/Asset/Asset.h"

#include "Core/Asset/AssetLink.h"
#include "Core/File/FileStream.h"
#include "Core/File/FileSystem.h"
#include "Core/File/Paths.h"
#include "Core/Misc/StringUtils.h"
#include "Core/System/Log.h"

#include <chrono>
#include <filesystem>
#include <limits>
#include <optional>
#include <system_error>
#include <utility>

namespace ke
{
namespace
{
// The file of an asset; none for a path that is not UTF-8.
std::optional<FilePath> FileOf(const std::string& utf8Path)
{
    try
    {
        return Utf8ToGenericPath(utf8Path);
    }
    catch (const std::system_error&)
    {
        return std::nullopt;
    }
}
} // namespace

AssetMeta::AssetMeta(std::string fileIn, Guid idIn, KEType typeIn)
    : file(std::move(fileIn)), name(file.substr(0, file.find('.'))), id(idIn), type(typeIn)
{
}

Asset::Asset(const std::string& relpathIn, const std::string& filepathIn, Guid idIn, const std::string& nameIn)
    : id(idIn), name(nameIn.empty() ? GetFileBaseName(relpathIn) : nameIn), relpath(relpathIn),
      filepath(filepathIn), extension(GetFileExtensionLower(relpathIn))
{
    type = KETypeFromExtension(extension);
}

bool Asset::ReadText()
{
    if (deleted)
        return false;
    if (!text.empty())
        return true;
    return FileStream::ReadTextFile(Utf8ToGenericPath(filepath), text);
}

bool Asset::CanReferenceAssets() const
{
    const KETypeInfo* record = KETypeTryGetInfo(type);
    return record && record->ReferencedAssets;
}

void Asset::GetReferencedAssets(AssetLinkSet& links)
{
    if (CanReferenceAssets())
        object.GetReferencedAssets(links);
}

void Asset::CallTypeHandler(const std::shared_ptr<Asset>& asset, AssetLinkSet& links)
{
    if (asset)
        asset->GetReferencedAssets(links);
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
    const std::optional<FilePath> file = FileOf(filepath);
    if (!file)
        return 0;
    std::error_code ec;
    const std::filesystem::file_time_type modified = std::filesystem::last_write_time(*file, ec);
    if (ec)
        return 0;
    const auto sinceEpoch = std::chrono::file_clock::to_sys(modified).time_since_epoch();
    return std::chrono::floor<std::chrono::seconds>(sinceEpoch).count() * 1000;
}
} // namespace ke

void AssetsReworkError(std::string message)
{
    KE_LOG_ERROR("AssetsReworkError: {}", message);
}
