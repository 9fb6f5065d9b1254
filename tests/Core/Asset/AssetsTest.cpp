#include "Core/Asset/Assets.h"

#include "Core/File/FileStream.h"
#include "Core/File/FileSystem.h"
#include "Support/LoggerFixture.h"
#include "Support/TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

namespace
{
using ::testing::UnorderedElementsAre;

class AssetsTest : public ::testing::Test
{
protected:
    void SetUp() override { ke::Assets::AddFolderSource(m_root.Path()); }
    void TearDown() override { ke::Assets::RemoveFolderSource(m_root.Path()); }

    std::string Write(const std::string& relpath, const std::string& text)
    {
        const ke::FilePath path = m_root / relpath;
        EXPECT_TRUE(ke::FileStream::WriteFile(path, text));
        return path.generic_string();
    }
    std::string Root() const { return m_root.Path().generic_string(); }

    ke::test::TempDir m_root;
};

TEST_F(AssetsTest, FindsAFileOfASourceByItsExactPath)
{
    const std::string path = Write("scripts/Door.Script.lua", "return {}");
    auto asset = ke::Assets::FindAssetByPath(path);
    ASSERT_TRUE(asset);
    EXPECT_EQ(asset->relpath, "scripts/Door.Script.lua");
    EXPECT_EQ(asset->filepath, path);
    EXPECT_EQ(asset->name, "Door.Script");
    EXPECT_EQ(asset->extension, "lua");
    EXPECT_EQ(asset->type, 152);
    EXPECT_NE(asset->source, nullptr);
    EXPECT_EQ(ke::Assets::FindAssetByPath(path), asset);

    for (const std::string& other : {Root() + "/scripts/./Door.Script.lua", Root() + "/scripts//Door.Script.lua",
                                     Root() + "/scripts/../scripts/Door.Script.lua", Root() + "/missing.lua",
                                     Root(), Root() + "/scripts"})
        EXPECT_FALSE(ke::Assets::FindAssetByPath(other)) << other;
}

TEST_F(AssetsTest, TheRecordFollowsItsFile)
{
    const std::string path = Write("a.lua", "first");
    auto asset = ke::Assets::FindAssetByPath(path);
    ASSERT_TRUE(asset && asset->ReadText());
    EXPECT_EQ(asset->text, "first");
    EXPECT_EQ(ke::Assets::FindAssetByPath(path), asset);
    EXPECT_EQ(asset->revision, 0u);

    // A changed file drops the text cache.
    Write("a.lua", "second, longer");
    std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now() + std::chrono::seconds(5));
    ASSERT_EQ(ke::Assets::FindAssetByPath(path), asset);
    ASSERT_TRUE(asset->ReadText());
    EXPECT_EQ(asset->text, "second, longer");
    EXPECT_EQ(asset->revision, 1u);

    ASSERT_TRUE(ke::FileSystem::Remove(path));
    EXPECT_EQ(ke::Assets::FindAssetByPath(path), asset);
    EXPECT_EQ(ke::Assets::FindAssetByPath(path), asset);
    EXPECT_TRUE(asset->deleted);
    EXPECT_EQ(asset->revision, 2u);
    EXPECT_FALSE(asset->ReadText());
    std::string text;
    EXPECT_FALSE(ke::Assets::ReadTextFile(path, text));

    Write("a.lua", "back");
    EXPECT_EQ(ke::Assets::FindAssetByPath(path), asset);
    EXPECT_FALSE(asset->deleted);
    EXPECT_EQ(asset->revision, 3u);
    EXPECT_TRUE(ke::Assets::ReadTextFile(path, text));
    EXPECT_EQ(text, "back");
}

TEST_F(AssetsTest, ARecordThatOutlivesItsSourceNoLongerPointsAtIt)
{
    auto asset = ke::Assets::FindAssetByPath(Write("kept.lua", ""));
    ASSERT_TRUE(asset && asset->source);
    ke::Assets::RemoveFolderSource(m_root.Path());
    EXPECT_EQ(asset->source, nullptr);
}

TEST_F(AssetsTest, ListFolderGivesTheAssetsOfOneExtension)
{
    Write("a.lua", "");
    Write("sub/b.lua", "");
    Write("sub/c.txt", "");
    auto names = [](const auto& assets) {
        std::vector<std::string> relpaths;
        for (const auto& asset : assets)
            relpaths.push_back(asset->relpath);
        return relpaths;
    };
    EXPECT_THAT(names(ke::Assets::ListFolder(Root(), "lua")), UnorderedElementsAre("a.lua", "sub/b.lua"));
    EXPECT_THAT(names(ke::Assets::ListFolder(Root() + "/sub/", "txt")), UnorderedElementsAre("sub/c.txt"));
    EXPECT_TRUE(ke::Assets::ListFolder("/no/source/here", "lua").empty());
}

TEST_F(AssetsTest, ReadTextFileReadsFilesOutsideEverySource)
{
    const ke::FilePath outside = m_root.Path().parent_path() / "AssetsTest-outside.txt";
    ASSERT_TRUE(ke::FileStream::WriteFile(outside, "plain file"));
    std::string text;
    EXPECT_TRUE(ke::Assets::ReadTextFile(outside.generic_string(), text));
    EXPECT_EQ(text, "plain file");
    EXPECT_FALSE(ke::Assets::FindAssetByPath(outside.generic_string()));
    ke::FileSystem::Remove(outside);
}
// Lookups across sources: "first" serves only the server side, "second"
// only the client side; a record gets its Guid from the test.
class AssetsByIdTest : public ke::test::LoggerFixture
{
protected:
    void SetUp() override
    {
        LoggerFixture::SetUp();
        std::filesystem::create_directories(m_root / "first");
        std::filesystem::create_directories(m_root / "second");
        ke::Assets::AddFolderSource(m_root / "first", true, false);
        ke::Assets::AddFolderSource(m_root / "second", false, true);
    }
    void TearDown() override
    {
        ke::Assets::RemoveFolderSource(m_root / "first");
        ke::Assets::RemoveFolderSource(m_root / "second");
        LoggerFixture::TearDown();
    }

    std::shared_ptr<ke::Asset> Make(const std::string& source, const std::string& relpath, ke::Guid id)
    {
        const ke::FilePath path = m_root / source / relpath;
        std::filesystem::create_directories(path.parent_path());
        EXPECT_TRUE(ke::FileStream::WriteFile(path, std::string("x")));
        auto asset = ke::Assets::FindAssetByPath(path.generic_string());
        if (asset)
            asset->id = id;
        return asset;
    }

    ke::test::TempDir m_root;
};

TEST_F(AssetsByIdTest, TheFirstSourceHoldingTheIdWinsAndSidesFilterTheSources)
{
    const ke::Guid id{0xabcull, 0xdefull};
    const auto inFirst = Make("first", "a.png", id);
    const auto inSecond = Make("second", "copy/a.png", id);
    const auto onlySecond = Make("second", "b.png", ke::Guid{5, 6});
    EXPECT_EQ(ke::Assets::GetAssetById(id), inFirst);
    EXPECT_EQ(ke::Assets::GetSideAssetById(id, true), inFirst);
    EXPECT_EQ(ke::Assets::GetSideAssetById(id, false), inSecond);
    EXPECT_EQ(ke::Assets::GetAssetById(ke::Guid{5, 6}), onlySecond);
    EXPECT_FALSE(ke::Assets::GetSideAssetById(ke::Guid{5, 6}, true));
    EXPECT_FALSE(ke::Assets::GetAssetById(ke::Guid{9, 9}));
    // Records without a side file carry the zero Guid, which names none.
    Make("first", "unnamed.png", ke::Guid{});
    EXPECT_FALSE(ke::Assets::GetAssetById(ke::Guid{}));
    EXPECT_FALSE(ke::Assets::GetSideAssetById(ke::Guid{}, true));

    EXPECT_TRUE(ke::Assets::SourceServes(inFirst->source, true));
    EXPECT_FALSE(ke::Assets::SourceServes(inFirst->source, false));
    EXPECT_FALSE(ke::Assets::SourceServes(nullptr, true));

    // A deleted record stays findable by its id.
    ASSERT_TRUE(ke::FileSystem::Remove(m_root / "first" / "a.png"));
    EXPECT_EQ(ke::Assets::GetAssetById(id), inFirst);
    EXPECT_TRUE(inFirst->deleted);
    EXPECT_THAT(ke::Assets::GetAllAssets(), ::testing::IsSupersetOf({inFirst, inSecond, onlySecond}));
}

TEST_F(AssetsByIdTest, LegacyIdsFindVoxelScenesByFileNameOnly)
{
    const auto castle = Make("second", "Worlds/castle.kv", ke::Guid{1, 1});
    EXPECT_EQ(ke::Assets::GetAssetByOldId("Old/Place/castle.kv"), castle);
    EXPECT_EQ(ke::Assets::GetAssetByOldId("castle.KV"), nullptr);
    EXPECT_FALSE(ke::Assets::GetAssetByOldId("Data/hu_set64k.BinData"));
    EXPECT_EQ(CountLogged("AssetsReworkError: GetAssetByOldId err not found: castle.KV"), 1u);
    EXPECT_EQ(CountLogged("AssetsReworkError: GetAssetByOldId err not found: Data/hu_set64k.BinData"), 1u);
    EXPECT_EQ(CountLogged("GetAssetByOldId err not found: Old/Place/castle.kv"), 0u);
}
} // namespace
