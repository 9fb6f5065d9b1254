#pragma once

// Shared inside Studio/Server only.

#include "Core/File/FilePath.h"
#include "Studio/App/TimerScope.h"

#include <string>

namespace ke
{
class CommandLine;
}

namespace ke::studio::detail
{
// A folder as asset sources name it: UTF-8 with '/' separators and one
// trailing '/'.
std::string FolderText(const FilePath& folder);

// Whether the file lies in the folder's own sub-folders: below it by its
// path, and through no link to a folder, which would lead out of it.
bool IsInFolder(const FilePath& file, const FilePath& folder);

// The kv file named by `option` (or, without it, `fallbackOption`, which may
// be null) with '/' separators; a name that is no file is taken under the
// common assets folder. Empty when no option names one.
std::string KvSourcePath(const CommandLine& commandLine, const char* option, const char* fallbackOption);
} // namespace ke::studio::detail
