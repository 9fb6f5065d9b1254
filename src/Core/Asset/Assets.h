#pragma once

// Finding assets by path. Each asset source is a folder on disk; a file
// below it becomes an asset the first time it is looked up or listed, keeps
// its record while it exists, and is marked deleted when its file is gone
// (a file that comes back revives the same record). A changed file drops
// the asset's text cache; a change, a removal and a return each raise the
// asset's revision by one. Sources are asked in the order they were added,
// each under its own lock.

#include "Core/Asset/Asset.h"
#include "Core/File/FilePathFwd.h"

#include <memory>
#include <string>
#include <vector>

namespace ke::Assets
{
// Adds a folder source (made absolute) that serves the server side, the
// client side or both; a folder that is a source already is not added twice.
void AddFolderSource(const FilePath& root, bool servesServer = true, bool servesClient = true);
// Removes the source of that folder; its asset records stay alive with
// their other owners.
void RemoveFolderSource(const FilePath& root);

// The asset registered under exactly this absolute UTF-8 path (the first
// source that holds one), deleted or not; null when none.
std::shared_ptr<Asset> FindAssetByPath(const std::string& path);
// The asset with this Guid in the first source that holds one, deleted or
// not; null for the zero Guid, which names no asset.
std::shared_ptr<Asset> GetAssetById(const Guid& id);
// The same among the sources that serve the server side (serverSide true)
// or the client side (false).
std::shared_ptr<Asset> GetSideAssetById(const Guid& id, bool serverSide);
// Whether the source serves that side; false for no source.
bool SourceServes(const AssetSource* source, bool serverSide);
// The asset of a legacy asset id. A voxel scene file (".kv") is found by its
// file name in any source; every other legacy id, and a ".kv" id that no
// source holds, is reported as an asset-model error and gives null.
std::shared_ptr<Asset> GetAssetByOldId(const std::string& oldId);
// Every asset record the sources have made so far (a file becomes a record
// when it is first looked up or listed), deleted ones included, source after
// source in the order they were added.
std::vector<std::shared_ptr<Asset>> GetAllAssets();

// The assets with this extension (no dot) below the folder, from the
// source that holds the folder; empty when no source holds it.
std::vector<std::shared_ptr<Asset>> ListFolder(const std::string& folder, const std::string& extension);
// The text of the asset at the path when it exists, is not deleted and its
// text can be read; otherwise the file on disk. False when neither works.
bool ReadTextFile(const std::string& path, std::string& text);
} // namespace ke::Assets
