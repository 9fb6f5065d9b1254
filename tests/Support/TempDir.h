#pragma once

// A fresh folder per test below the build tree's test-tmp folder, removed when
// the test ends. Compiled once in TempDir.cpp, for the many tests that make
// one.

#include <filesystem>
#include <string>

namespace ke::test
{
class TempDir
{
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& Path() const { return m_path; }
    std::filesystem::path operator/(const std::string& name) const { return m_path / name; }

private:
    std::filesystem::path m_path;
};
} // namespace ke::test
