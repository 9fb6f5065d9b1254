/*
 * Converts, joins, compares and resolves paths, and makes unique, temporary and per-user ones.
 * Text enters through Utf8ToGenericPath, which throws on bad input, and then travels as FilePath.
 * Some functions work on the text alone while others ask the file system, and the two can disagree
 * where symbolic links are involved. Failures of the file system mostly come back as an empty
 * path, an empty optional or false instead of an exception. The one state shared between calls
 * here is the random generator for temporary names, which is used under a lock.
 */
#include "Core/File/Paths.h"

#include "Core/File/FileInternal.h"
#include "Core/File/FileSystem.h"
#include "Core/Misc/StringUtils.h"
#include "Core/System/Log.h"
#include "Core/System/PeerText.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <random>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

// On Linux the generic form of a path is its native form: '/' is the only
// separator, and a backslash is a file-name character that is rewritten only
// where text comes in (Utf8ToGenericPath, ToGenericSeparators).

namespace ke
{
namespace
{
[[noreturn]] void ThrowConversionError(std::errc code, const char* where)
{
    throw std::system_error(std::make_error_code(code), where);
}

// Seeded once, on first use. The generator is not thread-safe by itself, so callers must hold the
// lock in DrawTempLetters.
std::mt19937& TempNameGenerator()
{
    static std::mt19937 generator{std::random_device{}()};
    return generator;
}

std::string DrawTempLetters()
{
    // Guards the shared name generator while the letters are drawn.
    static std::mutex lock;
    std::uniform_int_distribution<int> letter('A', 'Z');
    std::string letters(15, 'A');
    const std::lock_guard guard(lock);
    for (char& c : letters)
        c = static_cast<char>(letter(TempNameGenerator()));
    return letters;
}

// "<system temporary folder>/kelvora-<uid>", owner-only; the empty path when
// it cannot be made or is not safely ours.
FilePath UserTempFolder()
{
    std::error_code ec;
    const FilePath systemTemp = fs::temp_directory_path(ec);
    if (ec)
    {
        KE_LOG_ERROR("MakeTempPath: no temporary folder: {}", ec.message());
        return {};
    }
    const uid_t user = geteuid();
    const FilePath folder = systemTemp / ("kelvora-" + std::to_string(user));
    // A folder left by an earlier run is fine here; whether it really is a folder of this user is
    // checked next.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
    {
        KE_LOG_ERROR("MakeTempPath: cannot create '{}': {}", file::detail::PathForLog(folder), std::strerror(errno));
        return {};
    }
    struct stat info {};
    // lstat does not follow links, so a symbolic link under this name fails the S_ISDIR test even
    // if it points to a folder.
    if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != user)
    {
        KE_LOG_ERROR("MakeTempPath: '{}' is not a folder of this user", file::detail::PathForLog(folder));
        return {};
    }
    // An existing folder keeps its old mode through mkdir. With 0755, for example, 0755 & 077 is
    // 055, so the mode is set to 0700.
    if ((info.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0)
    {
        KE_LOG_ERROR("MakeTempPath: cannot restrict '{}' to its owner", file::detail::PathForLog(folder));
        return {};
    }
    return folder;
}

// Trailing digits of a stem and their value; no number when there are no
// digits or they or the number after them do not fit 64 bits.
struct StemNumber
{
    // A view into the stem that was split, which must outlive it.
    std::string_view text;
    // An unnumbered name counts as the first, so its next variant gets 2.
    uint64_t number = 1;
};

// Walks back over the ASCII digits at the end: "scene 12" gives "scene " and 12, "scene" gives
// "scene" and 1, and "12" gives an empty text and 12.
StemNumber SplitStemNumber(std::string_view stem)
{
    size_t digitsStart = stem.size();
    while (digitsStart > 0 && stem[digitsStart - 1] >= '0' && stem[digitsStart - 1] <= '9')
        --digitsStart;
    if (digitsStart == stem.size())
        return {stem, 1};
    uint64_t value = 0;
    const char* first = stem.data() + digitsStart;
    const char* last = stem.data() + stem.size();
    // The largest 64-bit value is refused too, since adding one to it would wrap to 0. Such a stem
    // is kept whole and gets a new number behind it.
    if (std::from_chars(first, last, value).ec != std::errc{} || value == std::numeric_limits<uint64_t>::max())
        return {stem, 1};
    return {stem.substr(0, digitsStart), value};
}

// "tree.kv" becomes "tree 2.kv", and both "tree 9.kv" and "tree9.kv" become "tree 10.kv". Leading
// zeros are not kept: "tree 007.kv" becomes "tree 8.kv".
FilePath NextNumberedVariant(const FilePath& path)
{
    const std::string stem = path.stem().native();
    const StemNumber split = SplitStemNumber(stem);
    std::string newStem(split.text);
    if (!newStem.empty() && newStem.back() != ' ')
        newStem += ' ';
    newStem += std::to_string(split.number + 1);
    newStem += path.extension().native();
    return path.parent_path() / newStem;
}

// Absolute form of a path whose '.' and '..' are resolved textually; a
// trailing separator stays only when the path was written with one.
FilePath ResolveAbsolute(const FilePath& path)
{
    std::error_code ec;
    const FilePath absolute = fs::absolute(path, ec);
    if (ec)
        return {};
    std::string text = absolute.lexically_normal().native();
    const std::string& original = path.native();
    // Normalizing "a/." leaves a separator at the end that the caller did not write, so it is
    // dropped. The root "/" keeps its own. The path must not be empty, because back() is called on
    // it; GetAbsolutePath sees to that.
    if (text.size() > 1 && text.back() == '/' && original.back() != '/')
        text.pop_back();
    return FilePath(std::move(text));
}

// The environment goes first, so a user can redirect the folder; the password database serves when
// HOME is unset or empty.
FilePath HomeFolder()
{
    if (const char* home = std::getenv("HOME"); home && *home)
        return FilePath(home);
    std::vector<char> buffer(16384);
    passwd entry {};
    passwd* found = nullptr;
    // getpwuid_r also returns 0 when the user has no entry, and only found tells the difference.
    // The name it yields lies in buffer, so it is copied into the path before returning.
    if (::getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir)
        return FilePath(found->pw_dir);
    return {};
}
} // namespace

namespace file::detail
{
bool IsValidUtf8(std::string_view text)
{
    for (size_t i = 0; i < text.size();)
    {
        const size_t length = Utf8SequenceLength(text, i);
        if (length == 0)
            return false;
        i += length;
    }
    return true;
}

// Never throws over bad text, unlike PathToUtf8, so it can be used while reporting an error. A
// byte that starts no valid sequence is written as an escape, 0xE9 as \xE9, and reading goes on at
// the next byte.
std::string PathForLog(const FilePath& path)
{
    const std::string& text = path.native();
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();)
    {
        const size_t length = Utf8SequenceLength(text, i);
        if (length == 0)
        {
            static constexpr char kHex[] = "0123456789ABCDEF";
            // A plain char may be negative, which would give a wrong index into kHex.
            const auto value = static_cast<unsigned char>(text[i]);
            out += "\\x";
            out += kHex[value >> 4];
            out += kHex[value & 15];
            ++i;
            continue;
        }
        out.append(text, i, length);
        i += length;
    }
    return out;
}

// Draws names until one is new. The caller owns the returned descriptor and must close it; on
// failure errno tells why.
CreatedFile CreateUniqueFile(const FilePath& directory, std::string_view prefix, std::string_view suffix,
                             unsigned permissions)
{
    // 26^15 names: a clash is only ever a file made on purpose, so a few
    // draws settle it; the bound keeps a hostile folder from looping us.
    constexpr int kMaxDraws = 100;
    for (int draw = 0; draw < kMaxDraws; ++draw)
    {
        std::string name(prefix);
        name += DrawTempLetters();
        name += suffix;
        FilePath candidate = directory / name;
        CountStatOp();
        // O_EXCL makes the test for an existing name and the creation one step, so two processes
        // cannot both get the same file.
        const int fd = ::open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, permissions);
        if (fd >= 0)
            return {fd, std::move(candidate)};
        // Other errors, such as a missing folder, would come back with every name, so drawing
        // again is pointless.
        if (errno != EEXIST)
            return {};
    }
    // Callers print errno.
    errno = EEXIST;
    return {};
}
} // namespace file::detail

FilePath Utf8ToGenericPath(std::string_view utf8)
{
    if (!file::detail::IsValidUtf8(utf8))
        ThrowConversionError(std::errc::illegal_byte_sequence, "Utf8ToGenericPath");
    // The system would end the name at a NUL byte, behind the back of every
    // check made on the whole text.
    if (utf8.find('\0') != std::string_view::npos)
        ThrowConversionError(std::errc::invalid_argument, "Utf8ToGenericPath");
    std::string text(utf8);
    ToForwardSlashes(text);
    return FilePath(std::move(text));
}

// For callers that want no exception: malformed text and text with a NUL byte both end as an error
// in the log and an empty optional. What names the text in that message.
std::optional<FilePath> TryUtf8ToGenericPath(const std::string& utf8, std::string_view what)
{
    try
    {
        return Utf8ToGenericPath(utf8);
    }
    catch (const std::system_error&)
    {
        KE_LOG_ERROR("{} is not valid UTF-8: {}", what, utf8);
        return std::nullopt;
    }
}

std::string PathToUtf8(const FilePath& path)
{
    if (!file::detail::IsValidUtf8(path.native()))
        ThrowConversionError(std::errc::illegal_byte_sequence, "PathToUtf8");
    return path.native();
}

void ToGenericSeparators(FilePath& path)
{
    std::string text = path.native();
    ToForwardSlashes(text);
    path = std::move(text);
}

// An absolute second path replaces the first instead of being appended: "/a" and "/b" give "/b".
// The overloads below behave the same after conversion, and throw on bad UTF-8.
FilePath JoinPath(const FilePath& first, const FilePath& second)
{
    return first / second;
}

FilePath JoinPath(const FilePath& first, const std::string& utf8Second)
{
    return first / Utf8ToGenericPath(utf8Second);
}

FilePath JoinPath(const FilePath& first, const char* utf8Second)
{
    return first / Utf8ToGenericPath(utf8Second);
}

FilePath GetPathStem(const FilePath& path)
{
    return path.stem();
}

// Only the last extension counts: "a.tar.gz" gives "gz". A name such as ".profile" has none, and
// "a." gives an empty string as well.
std::string GetPathExtension(const FilePath& path)
{
    std::string extension = PathToUtf8(path.extension());
    if (!extension.empty())
        extension.erase(0, 1);
    return extension;
}

std::string GetPathExtensionLower(const FilePath& path)
{
    std::string extension = GetPathExtension(path);
    // Only ASCII letters change, so the bytes of longer UTF-8 sequences stay intact and the locale
    // plays no part.
    for (char& c : extension)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return extension;
}

FilePath GetPathExtensionWithDot(const FilePath& path)
{
    return path.extension();
}

FilePath RemoveFileName(const FilePath& path)
{
    FilePath result = path;
    result.remove_filename();
    return result;
}

void ReplaceExtension(FilePath& path, std::string_view utf8Extension)
{
    // Converted before the path is touched, so a throw leaves the path as it was.
    const FilePath extension = Utf8ToGenericPath(utf8Extension);
    path.replace_extension();
    if (extension.empty())
        return;
    // Added as text, since the / operator would put a separator in between. "a.tar.gz" becomes
    // "a.tar.zip" for both "zip" and ".zip".
    std::string text = path.native();
    if (extension.native().front() != '.')
        text += '.';
    text += extension.native();
    path = std::move(text);
}

FilePath NormalizePath(const FilePath& path)
{
    return path.lexically_normal();
}

FilePath GetAbsolutePath(const FilePath& path)
{
    if (path.empty())
        return {};
    return ResolveAbsolute(path);
}

void MakeAbsolutePath(FilePath& path)
{
    path = GetAbsolutePath(path);
}

// Tries a plain text comparison first and asks the file system only when that finds no match. An
// empty base returns the path unchanged.
FilePath GetRelativePath(const FilePath& path, const FilePath& base)
{
    if (base.empty())
        return path;

    // Compare normal forms, so that 'base/../x' is not read as lying in base.
    std::string baseText = NormalizePath(base).native();
    // The closing separator keeps "/a/bc" from being taken as lying in "/a/b".
    if (baseText.back() != '/')
        baseText += '/';
    const std::string pathText = NormalizePath(path).native();
    if (pathText.starts_with(baseText))
        return FilePath(pathText.substr(baseText.size()));

    std::error_code ec;
    // Resolves links in the part that exists, so two spellings of one place can still be related.
    const FilePath resolvedPath = fs::weakly_canonical(fs::absolute(path, ec), ec);
    if (ec)
        return {};
    const FilePath resolvedBase = fs::weakly_canonical(fs::absolute(base, ec), ec);
    if (ec)
        return {};
    // May climb out of the base: "/a/c" relative to "/a/b" is "../c".
    return resolvedPath.lexically_relative(resolvedBase);
}

// Compares text only, so '.', '..' and doubled separators are not resolved. "maps/town/a.kv" in
// "maps/" gives "town/a.kv", and a path equal to the folder gives an empty string. When the result
// is false, relative is left untouched.
bool MakePathRelative(std::string_view path, std::string_view folder, std::string& relative)
{
    while (!folder.empty() && folder.back() == '/')
        folder.remove_suffix(1);
    if (!path.starts_with(folder))
        return false;
    if (path.size() == folder.size())
    {
        relative.clear();
        return true;
    }
    // The match must end at a separator: "mapsold/a" starts with "maps" but does not lie in it.
    if (path[folder.size()] != '/')
        return false;
    relative = path.substr(folder.size() + 1);
    return true;
}

// Resolves '..' textually before comparing, so "/data/../etc" is not below "/data". Links are not
// followed, and an empty base accepts every path.
bool IsSubPath(const FilePath& path, const FilePath& base)
{
    if (base.empty())
        return true;
    const std::string pathText = GetAbsolutePath(path).native();
    std::string baseText = GetAbsolutePath(base).native();
    if (pathText.empty() || baseText.empty())
        return false;
    if (baseText.back() != '/')
        baseText += '/';
    return pathText.starts_with(baseText);
}

// Builds the target part by part and gives up at the first part that breaks a rule. Empty parts
// and '.' are skipped, so "a//./b" ends as a/b below the folder.
std::optional<FilePath> ConfinedPath(const FilePath& folder, std::string_view relativeUtf8)
{
    std::string relative(relativeUtf8);
    ToForwardSlashes(relative);
    // A leading separator has to be refused, because appending an absolute path would discard the
    // folder.
    if (relative.empty() || relative.front() == '/' || relative.back() == '/')
        return std::nullopt;
    for (const unsigned char c : relative)
        if (c < 0x20 || c == 0x7F || c == ':')
            return std::nullopt;
    // A name that is no UTF-8 could be written but never named again: every
    // later step (side file, asset database, log line) would throw on it.
    if (!file::detail::IsValidUtf8(relative))
        return std::nullopt;
    fs::path target = folder;
    bool below = false;
    size_t start = 0;
    while (start < relative.size())
    {
        const size_t end = std::min(relative.find('/', start), relative.size());
        const std::string_view part(relative.data() + start, end - start);
        start = end + 1;
        if (part.empty() || part == ".")
            continue;
        // Refused even where it would stay inside, as in "a/../b".
        if (part == "..")
            return std::nullopt;
        target /= fs::path(part);
        below = true;
        file::detail::CountStatOp();
        std::error_code error;
        // Looks at the entry itself, not at what a link points to. A part that does not exist yet
        // passes, so the path of a file still to be created can be asked for.
        if (fs::is_symlink(fs::symlink_status(target, error)))
            return std::nullopt;
    }
    // Text such as "./." names nothing below the folder.
    if (!below)
        return std::nullopt;
    return FilePath(target);
}

// Follows links, so a dangling one counts as missing, and so does a path whose status cannot be
// read. The two tests below treat errors the same way.
bool FileExists(const FilePath& path)
{
    file::detail::CountStatOp();
    std::error_code ec;
    return fs::exists(fs::status(path, ec));
}

bool IsDirectory(const FilePath& path)
{
    file::detail::CountStatOp();
    std::error_code ec;
    return fs::is_directory(fs::status(path, ec));
}

bool IsRegularFile(const FilePath& path)
{
    file::detail::CountStatOp();
    std::error_code ec;
    return fs::is_regular_file(fs::status(path, ec));
}

// Counts up from the last candidate: "a.kv", "a 2.kv", "a 3.kv". Nothing is created, so the name
// is free only at the moment of the test.
FilePath MakeUniquePath(const FilePath& wanted)
{
    FilePath candidate = wanted;
    while (FileExists(candidate))
        candidate = NextNumberedVariant(candidate);
    return candidate;
}

// The empty file stays on disk after its descriptor is closed, which keeps the name taken;
// removing it is up to the caller. An invalid prefix throws, while other failures are logged and
// return an empty path.
FilePath MakeTempPath(std::string_view utf8Prefix, const FilePath& directory)
{
    const FilePath prefix = Utf8ToGenericPath(utf8Prefix);
    const FilePath folder = directory.empty() ? UserTempFolder() : directory;
    if (folder.empty())
        return {};
    file::detail::CreatedFile file = file::detail::CreateUniqueFile(folder, prefix.native(), {}, 0600);
    if (file.fd < 0)
    {
        KE_LOG_ERROR("MakeTempPath: cannot create a file in '{}': {}", file::detail::PathForLog(folder),
                     std::strerror(errno));
        return {};
    }
    ::close(file.fd);
    return file.path;
}

FilePath GetPrefPath(std::string_view utf8Organisation, std::string_view utf8Application)
{
    FilePath base;
    // A relative XDG_DATA_HOME is ignored, as it would depend on the current directory.
    if (const char* dataHome = std::getenv("XDG_DATA_HOME"); dataHome && dataHome[0] == '/')
        base = dataHome;
    else if (const FilePath home = HomeFolder(); !home.empty())
        base = home / ".local/share";
    else
        return {};
    const FilePath folder = base / Utf8ToGenericPath(utf8Organisation) / Utf8ToGenericPath(utf8Application);
    if (!FileSystem::CreateDir(folder))
        return {};
    // The result ends in a separator, so callers can append a file name as plain text.
    std::string text = folder.lexically_normal().native();
    if (text.back() != '/')
        text += '/';
    return FilePath(std::move(text));
}
} // namespace ke
