#include "Core/Asset/Asset.h"

#include "Core/File/FileStream.h"
#include "Core/File/Paths.h"
#include "Core/Misc/StringUtils.h"

#include <utility>

namespace ke
{
Asset::Asset(std::string relpathIn, std::string filepathIn)
    : name(GetFileBaseName(relpathIn)), relpath(std::move(relpathIn)), filepath(std::move(filepathIn))
{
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
