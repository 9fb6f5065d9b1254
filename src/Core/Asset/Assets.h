#pragma once

// Finding assets by path. Each asset source is a folder on disk; a file
// below it becomes an asset the first time it is looked up or listed, keeps
// its record while it exists, and is marked deleted when its file is gone
// (a file that comes back revives the same record). A changed file drops
// the asset's text cache; a change, a removal and a return each raise the
// asset's revision by one. Sources are asked in the order they were added,
// each under its own lock.

#include "Core/Asset/Asset.h"
#include "Core/File/FilePath.h"

#include <memory>
#include <string>
#include <vector>

namespace ke::Assets
{
// Adds a folder source (made absolute); a folder that is a source already
// is not added twice.
void AddFolderSource(const FilePath& root);
// Removes the source of that folder; its asset records stay alive with
// their other owners.
void RemoveFolderSource(const FilePath& root);

// The asset registered under exactly this absolute UTF-8 path (the first
// source that holds one), deleted or not; null when none.
std::shared_ptr<Asset> FindAssetByPath(const std::string& path);
// The assets with this extension (no dot) below the folder, from the
// source that holds the folder; empty when no source holds it.
std::vector<std::shared_ptr<Asset>> ListFolder(const std::string& folder, const std::string& extension);
// The text of the asset at the path when it exists, is not deleted and its
// text can be read; otherwise the file on disk. False when neither works.
bool ReadTextFile(const std::string& path, std::string& text);
} // namespace ke::Assets
