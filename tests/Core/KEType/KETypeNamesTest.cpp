#include "Core/KEType/KEType.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace
{
class KETypeNames : public ::testing::Test
{
protected:
    void SetUp() override { KETypeInitNameMaps(); }
};

TEST_F(KETypeNames, NameOfAnIdComesFromTheTable)
{
    EXPECT_STREQ(KETypeToName(0), "Unknown");
    EXPECT_STREQ(KETypeToName(12), "string");
    EXPECT_STREQ(KETypeToName(609), "Scene");
    EXPECT_STREQ(KETypeToName(1218), "VoxVisualizationMode");
    for (KEType id : {128, 408, 411, 412, 413, 1020, 1299, 1300, 2000})
        EXPECT_STREQ(KETypeToName(id), "Invalid") << id;
}

TEST_F(KETypeNames, EveryNamedIdIsFoundByItsName)
{
    int named = 0;
    for (KEType id = 0; id < kKETypeCount; ++id)
    {
        const char* name = KETypeToName(id);
        if (std::string_view(name) == "Invalid")
            continue;
        ++named;
        EXPECT_EQ(KETypeFromName(name), id) << name;
    }
    EXPECT_EQ(named, 243);
}

TEST_F(KETypeNames, LookupByNameIsExact)
{
    EXPECT_EQ(KETypeFromName("Scene"), 609);
    EXPECT_EQ(KETypeFromName("scene"), 0);
    EXPECT_EQ(KETypeFromName("VoxelObj"), 151);
    EXPECT_EQ(KETypeFromName("VoxelObject"), 0);
    EXPECT_EQ(KETypeFromExtension(".voxelobj"), 151);
    EXPECT_EQ(KETypeFromName("MeshData"), 704);
    EXPECT_EQ(KETypeFromName("Invalid"), 0);
    EXPECT_EQ(KETypeFromName(""), 0);
    EXPECT_EQ(KETypeFromName(nullptr), 0);
}

TEST_F(KETypeNames, ExtensionsMapToFileTypes)
{
    const struct
    {
        std::string_view extension;
        KEType id;
    } cases[] = {
        {".keScene", 609}, {".KESCENE", 609}, {"scene", 609},   {".keMeshData", 704}, {".keMaterial", 902},
        {".kevv", 151},    {".KEVV", 151},    {".kv", 151},     {".PNG", 130},        {"jpeg", 130},
        {".float", 1},     {".frag", 1016},   {".rcall", 1016}, {".mp3", 502},        {".otf", 142},
        {".zma", 914},     {".lua", 152},     {".dat", 141},    {".ke", 0},           {"k", 0},
        {"", 0},           {".", 0},          {".txt", 0},      {"..png", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(KETypeFromExtension(c.extension), c.id) << c.extension;
}
} // namespace
