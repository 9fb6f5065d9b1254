// The reserved-path check of the Corvane's AI tool files: no path whose
// normal form (as the file system reads it) names a reserved file or lies
// under a reserved folder passes.

#include "Core/Asset/AIToolFiles.h"
#include "FuzzCheck.h"

#include <cstdint>
#include <filesystem>
#include <string>

namespace
{
// The path as std::filesystem normalises it, relative to the Corvane folder:
// separators unified, "." and empty parts gone, ".." applied, what climbs
// above the folder or names the root dropped.
std::string NormalForm(std::string path)
{
    for (char& c : path)
        if (c == '\\')
            c = '/';
    std::string result;
    for (const auto& part : std::filesystem::path(path).lexically_normal().relative_path())
    {
        const std::string text = part.generic_string();
        if (text == ".." || text == "." || text.empty())
            continue;
        if (!result.empty())
            result.push_back('/');
        result.append(text);
    }
    return result;
}

bool Reserved(const std::string& normal)
{
    for (const char* folder : {".claude", ".cursor", "Skills", ".mcp.json", ".cursorrules"})
        if (normal == folder || normal.starts_with(std::string(folder).append("/")))
            return true;
    for (const char* name : {"CLAUDE.md", "CLAUDE.local.md"})
        if (normal == name || normal.ends_with(std::string("/").append(name)))
            return true;
    for (const ke::AIToolFile& file : ke::AIToolFiles())
        if (normal == file.destination || normal.starts_with(std::string(file.destination).append("/")))
            return true;
    return false;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string path(reinterpret_cast<const char*>(data), size);
    if (!ke::IsReservedAIToolPath(path))
        KE_FUZZ_CHECK(!Reserved(NormalForm(path)));
    return 0;
}
