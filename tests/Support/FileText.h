#pragma once

// Files of the tests as strings: the whole of a file's bytes, empty when
// it cannot be read, and a file written with the folders above it.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace ke::test
{
inline std::string ReadFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void WriteText(const std::filesystem::path& path, const std::string& text)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}
} // namespace ke::test
