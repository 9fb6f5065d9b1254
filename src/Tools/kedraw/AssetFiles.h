#pragma once

// The asset files that kedraw writes for a drawing: the private folder they
// go in, a written file added to the asset database, and a value saved as an
// XML asset file and added.

#include "Core/Asset/Asset.h"
#include "Core/Asset/Assets.h"
#include "Core/KEAny/KEAny.h"

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

namespace ke::kedraw
{
// A new folder "<temporary folder>/<prefix>-XXXXXX" that only this user may
// enter, made by mkdtemp: a name fixed in advance (the process id) could be
// taken first by another user of the machine, with a link to a folder of
// ours whose files the drawing would then overwrite. Empty when none can be
// made.
inline std::filesystem::path MakeScratchFolder(const std::string& prefix)
{
    std::error_code error;
    const std::filesystem::path temp = std::filesystem::temp_directory_path(error);
    if (error)
        return {};
    std::string pattern = (temp / (prefix + "-XXXXXX")).string();
    return ::mkdtemp(pattern.data()) ? std::filesystem::path(pattern) : std::filesystem::path();
}

// The asset of the file at `path`, null when the database takes none.
inline std::shared_ptr<Asset> AddAsset(const std::filesystem::path& path)
{
    return Assets::UpdateAssetByFile(path.generic_string(), AssetFileAdded);
}

// Saves `value` as the XML file `path` and adds it; null when either fails.
template <typename T>
std::shared_ptr<Asset> SaveAsset(const std::filesystem::path& path, const T& value)
{
    KEAny any;
    any.Set(value);
    if (!any.SaveXMLFile(path.generic_string()))
        return nullptr;
    return AddAsset(path);
}
} // namespace ke::kedraw
