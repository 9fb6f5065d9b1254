#pragma once

// Free functions over ke::FilePath. Every path the program builds uses '/' as
// its only separator (the generic form) and crosses into text as UTF-8; every
// function here that returns a path returns it in generic form.

#include "Core/File/FilePath.h"

#include <optional>
#include <string>
#include <string_view>

namespace ke
{
// Conversions. Text that is not valid UTF-8 raises std::system_error
// (illegal byte sequence), in both directions.
FilePath Utf8ToGenericPath(std::string_view utf8);
// The same for the file functions that fail softly: a text that names no
// file (not UTF-8, or holding a NUL) gives nullopt and one error line
// "<what> is not valid UTF-8: <text>" instead of raising.
std::optional<FilePath> TryUtf8ToGenericPath(const std::string& utf8, std::string_view what);
std::string PathToUtf8(const FilePath& path);
void ToGenericSeparators(FilePath& path);
FilePath JoinPath(const FilePath& first, const FilePath& second);
FilePath JoinPath(const FilePath& first, const std::string& utf8Second);
FilePath JoinPath(const FilePath& first, const char* utf8Second);

// Taking paths apart.
FilePath GetPathStem(const FilePath& path);
std::string GetPathExtension(const FilePath& path);      // without the dot
std::string GetPathExtensionLower(const FilePath& path); // ASCII lower case
FilePath GetPathExtensionWithDot(const FilePath& path);
FilePath RemoveFileName(const FilePath& path); // 'a/b/c.txt' gives 'a/b/'
void ReplaceExtension(FilePath& path, std::string_view utf8Extension);
FilePath NormalizePath(const FilePath& path);

// Absolute and relative paths. '.' and '..' are resolved textually before
// anything is compared, so 'base/../x' is never taken to be inside 'base'.
// Failures give the empty path.
FilePath GetAbsolutePath(const FilePath& path);
void MakeAbsolutePath(FilePath& path);
FilePath GetRelativePath(const FilePath& path, const FilePath& base);
// The text of a path below a folder, both as UTF-8 text in generic form:
// with the folder's trailing '/' removed, true when the folder is a prefix
// of the path and the path ends there (relative becomes empty) or goes on
// with '/' (relative becomes the rest after it); false otherwise, relative
// untouched. Compares text only: no '.' or ".." is resolved.
bool MakePathRelative(std::string_view path, std::string_view folder, std::string& relative);
// True when the path lies strictly inside the base (the base itself is not);
// every path is inside the empty base.
bool IsSubPath(const FilePath& path, const FilePath& base);
// The file that a relative path from a peer names inside `folder`, the one
// check for every path a peer supplies. nullopt for an empty path, one that
// is absolute (after backslashes became '/'), is no valid UTF-8, has a ':'
// (a drive letter or a stream name), a NUL or another control character, a
// ".." part or a trailing '/', names the folder itself, or passes a symbolic
// link below the folder (a link could lead the write anywhere). '.' parts
// and doubled separators are dropped.
std::optional<FilePath> ConfinedPath(const FilePath& folder, std::string_view relativeUtf8);

// Queries of the file system; each counts one stat operation and never raises.
bool FileExists(const FilePath& path);
bool IsDirectory(const FilePath& path);
bool IsRegularFile(const FilePath& path);

// New names. MakeUniquePath creates nothing: it gives the wanted path or its
// first numbered variant ('Scene 2.keScene') that does not exist.
FilePath MakeUniquePath(const FilePath& wanted);
// Creates a new empty file (exclusively, owner-only permissions) named by
// the prefix and 15 random letters 'A'-'Z', and returns its path: in the
// given directory, or else in a per-user folder below the system's temporary
// folder. The empty path when no file could be created.
FilePath MakeTempPath(std::string_view utf8Prefix, const FilePath& directory = {});
// The per-user data folder of the application ($XDG_DATA_HOME/org/app/, or
// ~/.local/share/org/app/), created when missing, with a trailing '/'. The
// empty path when it cannot be found or made.
FilePath GetPrefPath(std::string_view utf8Organisation, std::string_view utf8Application);
} // namespace ke
