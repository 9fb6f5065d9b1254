#pragma once

// Turns one shader source file into one text: the file is copied line by line,
// each #include line ("name" or <name>) is replaced by the expansion of the
// named file, every file is included at most once per expansion, and #line
// directives keep compiler messages pointing at the right file and line (the
// source-string number is the include depth, the comment names the file).
//
// Include names resolve next to the including file first, then under each
// search root in order. File contents are read only through the asset
// database ("ShaderFile" assets), so a name that leads outside the asset
// sources ("/etc/passwd", "../../x") reads nothing; the file system is only
// asked whether a candidate exists.
//
// Failures log their lines and give false; the output keeps what was appended
// before the failure. Used on the main thread only; no locks.

#include <cstddef>
#include <filesystem>
#include <string>
#include <unordered_set>
#include <vector>

namespace ke::renderer
{
class ShaderFileLoader
{
public:
    struct PathHash
    {
        size_t operator()(const std::filesystem::path& path) const { return std::filesystem::hash_value(path); }
    };
    using IncludedSet = std::unordered_set<std::filesystem::path, PathHash>;
    // Deepest include level an expansion follows; an include below it fails.
    static constexpr uint64_t kMaxIncludeDepth = 64;

    explicit ShaderFileLoader(std::vector<std::filesystem::path> searchRoots);

    // Each appends the expansion to `out`. The path form loads the top-level
    // text through the asset database; the others take it as given.
    bool Expand(const std::filesystem::path& path, std::string& out);
    bool Expand(const std::filesystem::path& path, const std::string& text, std::string& out);
    // On success adds every included file to `includeFiles` unless it names a
    // file already listed; on failure the list is unchanged.
    bool Expand(const std::filesystem::path& path, const std::string& text, std::string& out,
                std::vector<std::filesystem::path>& includeFiles);

    bool LoadRecursive(const std::filesystem::path& path, uint64_t depth, std::string& out, IncludedSet& included,
                       const std::string* text);
    bool CalcIncludePath(const std::filesystem::path& including, const std::string& name,
                         std::filesystem::path& out) const;
    // True when the path names a "ShaderFile" asset whose text loaded.
    static bool LoadShaderFile(const std::filesystem::path& path, std::string& out);

    const std::vector<std::filesystem::path>& SearchRoots() const { return m_roots; }

private:
    std::vector<std::filesystem::path> m_roots;
};
} // namespace ke::renderer
