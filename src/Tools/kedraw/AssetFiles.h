#pragma once

// The asset files that kedraw writes for a drawing: a written file added to
// the asset database, and a value saved as an XML asset file and added.

#include "Core/Asset/Asset.h"
#include "Core/Asset/Assets.h"
#include "Core/KEAny/KEAny.h"

#include <filesystem>
#include <memory>

namespace ke::kedraw
{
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
