#pragma once

// Internals shared by the files of this folder; not for other modules.

#include "Core/File/FilePath.h"

#include <string>
#include <string_view>

namespace ke::file::detail
{
// The file-operation counters behind ke::FileSystem::GetOpStats.
void CountStatOp();
void CountOpenOp();
void CountDirOp();

bool IsValidUtf8(std::string_view text);
// The path's text for log lines and diagnostics; never raises: bytes that
// are not valid UTF-8 are written as \xNN.
std::string PathForLog(const FilePath& path);

// An open file descriptor and the path of the file just created for it.
struct CreatedFile
{
    int fd = -1;
    FilePath path;
};

// Creates a new file exclusively (O_EXCL) in the directory, named by the
// prefix, 15 random letters 'A'-'Z' and the suffix, drawing again while the
// name is taken. fd is -1 (errno kept) when no file could be created.
CreatedFile CreateUniqueFile(const FilePath& directory, std::string_view prefix, std::string_view suffix,
                             unsigned permissions);
} // namespace ke::file::detail
