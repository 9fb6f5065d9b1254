#pragma once

// ke::AssetList: the list of the files of one asset source, as its
// "assets.list" cache names them, each with the bytes of its ".zma" side file
// when the cache carries them, brought in line with the files on disk when
// the source is initialised. The program reads the file and never writes it.
//
// The file: UTF-8 lines separated by '\n'; trailing blanks, tabs and '\r' and
// leading blanks and tabs are dropped; empty lines and lines starting with
// '#' are skipped. A data line is a relative path (backslashes read as '/'),
// optionally followed by one tab and a column: '-' (the file has no side
// file) or the side file's bytes as pairs of hex digits. A column of odd
// length or with a non-hex character counts as no column.
//
// Tree form: a child "assets" with one child "v" per entry, in order, each
// holding a child "path" with the entry's relative path. It carries no
// side-file bytes and leaves `complete` alone.

#include "Core/KEType/DataFwd.h"

#include <string>
#include <string_view>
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

    // Replaces the entries with the data lines of the text, in order (a
    // path listed twice gives two entries). `complete` is left alone.
    void Parse(std::string_view text);

    // Empties the list; with `load`, reads "<root>/assets.list" (a missing
    // or empty file gives nothing); with `rebuild`, walks the root folder and
    // drops the entries whose file is not there, appends the files that no
    // entry names (without column), marks the list complete and sorts it by
    // path when anything changed. A walk that finds no file leaves the loaded
    // entries as they are. Returns true.
    bool LoadAndBuild(const std::string& root, bool load, bool rebuild);

    std::vector<AssetListEntry> entries;
    // Every entry is known to name an existing file.
    bool complete = false;
};
} // namespace ke
