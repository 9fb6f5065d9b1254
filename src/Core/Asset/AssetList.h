#pragma once

// ke::AssetList: the list of the files of one asset source, as its
// "assets.list" cache names them, each with the bytes of its ".zma" side file
// when the cache carries them.
//
// Tree form: a child "assets" with one child "v" per entry, in order, each
// holding a child "path" with the entry's relative path. It carries no
// side-file bytes and leaves `complete` alone.

#include "Core/KEType/DataFwd.h"

#include <string>
#include <vector>

namespace ke
{
struct AssetListEntry
{
    // Relative to the source root, '/' separated.
    std::string relPath;
    // The entry carries a valid side-file column.
    bool hasSidecarBytes = false;
    // The exact bytes of the side file; empty when the file has none.
    std::string sidecarBytes;
};

class AssetList
{
public:
    // Saving writes every entry's path. Loading replaces the entries with one
    // per child of "assets" (whatever its name) that has a non-empty "path",
    // without side-file bytes; no "assets" child gives no entries.
    void XSer(XNode& node);

    std::vector<AssetListEntry> entries;
    // Every entry is known to name an existing file.
    bool complete = false;
};
} // namespace ke
