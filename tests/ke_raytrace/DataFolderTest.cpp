/*
 * Checks how a scene's sub-folder name is joined to the data path, and that a name leading outside
 * yields an empty path and a warning.
 */
#include "ke_raytrace/DataFolder.h"

#include "Support/TempDir.h"
#include "kv_t/OutputCapture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace
{
TEST(DataFolderTest, ASubFolderJoinsTheDataPath)
{
    const ke::test::TempDir temp;
    const std::string root = temp.Path().string();
    EXPECT_EQ(KvRaytraceDataFolder(root, ""), root);
    EXPECT_EQ(KvRaytraceDataFolder(root, "scene1"), root + "/scene1");
    // The folder need not exist for its path to be returned.
    EXPECT_EQ(KvRaytraceDataFolder(root, "not yet made"), root + "/not yet made");
}

TEST(DataFolderTest, ASubFolderLeadingOutsideIsRefusedWithOneWarning)
{
    const ke::test::TempDir temp;
    const std::string root = (temp / "data").string();
    std::filesystem::create_directories(root);
    // The name "link" looks harmless, but it resolves to the parent of the data folder, so
    // checking the text alone would miss it.
    std::filesystem::create_directory_symlink(temp.Path(), temp / "data" / "link");
    for (const char* name : {"../x", "..", ".", "a/b", "a\\b", "/etc", "x..y", "link"})
    {
        // A fresh capture per name lets the exact comparison prove there was one warning.
        const kvtest::KvOutCapture output;
        EXPECT_EQ(KvRaytraceDataFolder(root, name), "") << name;
        EXPECT_EQ(output.Text(), std::string("Warning: _KERaytrace::Bind: the scene sub-folder '") + name +
                                     "' leads outside the data folder; the direction sets are only computed.\n");
    }
}
} // namespace
