/*
 * Expands a shader and its includes depth first into one growing string. LoadRecursive scans a
 * text line by line, copies ordinary lines, and for an include asks CalcIncludePath for the file
 * and calls itself on the result, which LoadShaderFile then reads. All levels of one expansion
 * share the output string and the set of included paths, so a file met twice adds its text once. A
 * failure at any level ends the whole expansion.
 */
#include "Renderer/ShaderFileLoader.h"

#include "Core/Asset/Asset.h"
#include "Core/Asset/AssetContent.h"
#include "Core/Asset/Assets.h"
#include "Core/KEType/CoreTypeIds.h"
#include "Core/System/Log.h"
#include "Core/System/PeerText.h"

#include <fmt/format.h>

#include <memory>
#include <string_view>
#include <system_error>

namespace ke::renderer
{
namespace
{
// The newline is left out on purpose, so skipping blanks stops at the line end, while the '\r' of
// a "\r\n" ending is passed over.
bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r';
}

// Returns line.size() when only blanks remain, which is still a valid start for substr but not for
// indexing.
size_t SkipBlanks(std::string_view line, size_t at)
{
    while (at < line.size() && IsBlank(line[at]))
        ++at;
    return at;
}

std::string PathText(const std::filesystem::path& path)
{
    return path.generic_string();
}

// Shader files and their names come from a server's assets: what a message
// quotes of them (a path, an include name, a line) is escaped so that it can
// neither start a log record of its own nor drive a terminal.
std::string LogPath(const std::filesystem::path& path)
{
    return EscapePeerText(PathText(path));
}

// The line without its line end, for messages.
std::string_view WithoutLineEnd(std::string_view line)
{
    if (!line.empty() && line.back() == '\n')
        line.remove_suffix(1);
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    return line;
}
} // namespace

ShaderFileLoader::ShaderFileLoader(std::vector<std::filesystem::path> searchRoots) : m_roots(std::move(searchRoots))
{
}

bool ShaderFileLoader::Expand(const std::filesystem::path& path, std::string& out)
{
    IncludedSet included;
    return LoadRecursive(path, 0, out, included, nullptr);
}

bool ShaderFileLoader::Expand(const std::filesystem::path& path, const std::string& text, std::string& out)
{
    IncludedSet included;
    // The given text replaces loading for the top level only; the path still names it in #line
    // comments and is where the search for its includes begins.
    return LoadRecursive(path, 0, out, included, &text);
}

bool ShaderFileLoader::Expand(const std::filesystem::path& path, const std::string& text, std::string& out,
                              std::vector<std::filesystem::path>& includeFiles)
{
    IncludedSet included;
    if (!LoadRecursive(path, 0, out, included, &text))
        return false;
    // Merging waits until the expansion has succeeded, which keeps the caller's list untouched on
    // failure. The set is unordered, so the order of the added files is not fixed.
    for (const std::filesystem::path& file : included)
    {
        bool listed = false;
        for (const std::filesystem::path& known : includeFiles)
        {
            std::error_code error;
            // Compares the files themselves, so two spellings of one file match. An error counts
            // as different, and the file is then listed.
            if (std::filesystem::equivalent(known, file, error) && !error)
            {
                listed = true;
                break;
            }
        }
        if (!listed)
            includeFiles.push_back(file);
    }
    return true;
}

bool ShaderFileLoader::LoadRecursive(const std::filesystem::path& path, uint64_t depth, std::string& out,
                                     IncludedSet& included, const std::string* text)
{
    std::string loaded;
    if (text == nullptr)
    {
        if (!LoadShaderFile(path, loaded))
        {
            KE_LOG_ERROR("Failed to load shader file '{}'", LogPath(path));
            return false;
        }
        // From here both sources are read alike. The views below point into this string, which
        // each level keeps alive in its own frame during the recursion.
        text = &loaded;
    }
    const std::string pathText = PathText(path);
    // Escaped only for a message: most files expand without one.
    const auto logPath = [&] { return EscapePeerText(pathText); };
    out.append(fmt::format("#line 1 {0} // {0} refers to file '{1}'\n", depth, pathText));

    const std::string_view all(*text);
    size_t begin = 0;
    uint64_t lineNumber = 1;
    while (begin < all.size())
    {
        const size_t end = all.find('\n', begin);
        // The line keeps its newline so that copying preserves the text exactly: "a\nb" gives
        // "a\n" and then "b", the last one running to the end of the text.
        const size_t next = end == std::string_view::npos ? all.size() : end + 1;
        const std::string_view line = all.substr(begin, next - begin);
        begin = next;
        const uint64_t thisLine = lineNumber++;

        size_t at = SkipBlanks(line, 0);
        if (at >= line.size() || line[at] != '#')
        {
            out.append(line);
            continue;
        }
        at = SkipBlanks(line, at + 1);
        // No state is kept for comments or #if blocks, so an include line inside an inactive block
        // is expanded as well.
        if (line.substr(at, 7) != "include")
        {
            out.append(line);
            continue;
        }
        at = SkipBlanks(line, at + 7);
        const char open = at < line.size() ? line[at] : '\0';
        // The opening character decides which closing one is searched for; '\0' marks neither form
        // and leads to the parse error below.
        const char close = open == '"' ? '"' : (open == '<' ? '>' : '\0');
        size_t closing = std::string_view::npos;
        if (close != '\0')
            closing = line.find(close, at + 1);
        if (closing == std::string_view::npos)
        {
            std::string message =
                fmt::format("Could not parse the include directive '{}' on line '{}' when loading shader file '{}'. Missing ",
                            EscapePeerText(WithoutLineEnd(line)), thisLine, logPath());
            if (open == '"')
                message.append("'\"'.");
            else if (open == '<')
                message.append("'>'.");
            else
                message.append("\" and \" or < and > pair around the include path.");
            kelogerr(message);
            return false;
        }
        const std::string_view rest = line.substr(closing + 1);
        // Even a blank or a // comment after the closing character triggers this warning. It does
        // not stop the expansion.
        if (!rest.empty() && rest != "\n" && rest != "\r\n")
            KE_LOG_WARN("Characters trailing after the include directive on line '{}' in file '{}' will be stripped.",
                        thisLine, logPath());

        // For #include "a.glsl" the quotes are at 9 and 16, so the name is the 6 characters from
        // 10.
        const std::string name(line.substr(at + 1, closing - at - 1));
        std::filesystem::path located;
        if (!CalcIncludePath(path, name, located))
            return false;
        // The included set keys on the normal form: "./a.glsl" inside a.glsl
        // names a new path text at every level ("x/./a.glsl", "x/././a.glsl"),
        // which the asset lookup resolves to the same file, so a set of raw
        // texts let one file include itself until the stack ran out.
        located = located.lexically_normal();
        // Also reached when two files include the same third one without any cycle. The expansion
        // goes on, with only the #line directive below added.
        if (included.count(located) != 0)
            KE_LOG_WARN("Detected recursion. File '{}' was already included, skipping ...", LogPath(located));
        else if (depth + 1 > kMaxIncludeDepth)
        {
            // Every file is included once, but a server can ship a chain of
            // thousands of files that each include the next: one stack frame
            // per level would run the stack out long before the chain ends.
            KE_LOG_ERROR("Shader include nesting deeper than {} levels on line '{}' of shader file '{}'",
                         kMaxIncludeDepth, thisLine, logPath());
            return false;
        }
        else
        {
            // Must come before the recursive call: a file that includes itself then finds its own
            // path and is skipped.
            included.insert(located);
            if (!LoadRecursive(located, depth + 1, out, included, nullptr))
            {
                KE_LOG_ERROR("Failed to load the include file '{}'", LogPath(located));
                return false;
            }
        }
        // The leading newline keeps the directive on a line of its own when the included text does
        // not end with one. The directive resets the numbering, so the extra line shifts nothing.
        out.append(fmt::format("\n#line {0} {1} // {1} refers to file '{2}'\n", lineNumber, depth, pathText));
    }
    return true;
}

bool ShaderFileLoader::CalcIncludePath(const std::filesystem::path& including, const std::string& name,
                                       std::filesystem::path& out) const
{
    std::string generic = name;
    // Lets names written with backslashes resolve on platforms where only '/' separates
    // directories.
    for (char& c : generic)
        if (c == '\\')
            c = '/';
    const std::filesystem::path relative(generic);

    std::filesystem::path directory = including.parent_path();
    // Joining with an absolute name yields that name alone, so such a name is tested as it stands.
    const std::filesystem::path beside = directory / relative;
    std::error_code error;
    // With an error code, exists does not throw; a failed query answers false and the search moves
    // on to the roots.
    if (std::filesystem::exists(beside, error))
    {
        out = beside;
        return true;
    }
    // The first root holding the file wins, so the order of the roots matters when several contain
    // the same name.
    for (const std::filesystem::path& root : m_roots)
    {
        std::filesystem::path candidate = std::filesystem::absolute(root / relative, error);
        if (error)
            continue;
        candidate = std::filesystem::path(candidate.generic_string());
        if (std::filesystem::exists(candidate, error))
        {
            out = candidate;
            return true;
        }
    }
    KE_LOG_ERROR("Failed to locate shader include file '{}'", EscapePeerText(name));
    return false;
}

bool ShaderFileLoader::LoadShaderFile(const std::filesystem::path& path, std::string& out)
{
    // The lookup key is normalized, with forward slashes: "x/../y/a.glsl" is looked up as
    // "y/a.glsl".
    const std::string key = path.lexically_normal().generic_string();
    Asset* asset = Assets::FindAssetByPath(key);
    if (asset == nullptr)
    {
        KE_LOG_ERROR("Failed to locate shader file '{}'", LogPath(path));
        return false;
    }
    // EnsureLoaded has to run before the object is examined. The object's own type is checked too,
    // because the cast below verifies nothing at run time.
    if (asset->type == CoreTypeId::ShaderFile && asset->EnsureLoaded() &&
        asset->object.GetType() == CoreTypeId::ShaderFile)
    {
        const auto* holder = static_cast<const std::shared_ptr<ShaderFile>*>(asset->object.GetObject());
        if (holder != nullptr && *holder)
        {
            // Replaces what out held, unlike the expansion, which appends.
            out = (*holder)->content;
            return true;
        }
    }
    KE_LOG_ERROR("Failed to load shader file '{}'", LogPath(path));
    return false;
}
} // namespace ke::renderer
