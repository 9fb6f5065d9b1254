#include "Core/Asset/Asset.h"

#include "Core/File/FileStream.h"
#include "Core/File/Paths.h"
#include "Core/Misc/StringUtils.h"

#include <utility>

namespace ke
{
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
} // namespace ke
