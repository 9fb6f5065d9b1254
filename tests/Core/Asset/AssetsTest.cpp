/*
 * Tests the static asset database ke::Assets, where folders become sources and files below them
 * become records. Each test adds the sources it needs, creates files and registers them under
 * Guids of its own choice, then looks them up by id, path, name, type or legacy id. The order of
 * the sources decides which record wins when several match, so many expectations follow from the
 * source names. The database and the legacy id table are process-wide state; the remaining tests
 * cover what happens to records and late users once the database is gone.
 */
#include "Core/Asset/Assets.h"

#include "Core/Asset/AssetSourceNames.h"

#include "Core/Asset/AssetDatabaseFixture.h"
#include "Core/Asset/TestAssetTypes.h"
#include "Core/File/FileStream.h"
#include "Core/File/FileSystem.h"
#include "Core/Misc/MemoryUsageReport.h"
#include "Support/TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

namespace
{
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

// A database of its own per test: folders below the test's folder become
// sources on demand; a record gets its Guid from the test.
class AssetsTest : public ke::test::AssetDatabaseFixture
{
protected:
    std::string Folder(const std::string& name) const { return (m_root / name).generic_string(); }

    // Creates the folder before it is registered and returns null when the database refuses the
    // source. The server and client flags say for which side lookups may use it.
    ke::AssetSource* Add(const std::string& folder, const std::string& name, bool server = true, bool client = true)
    {
        std::filesystem::create_directories(m_root / folder);
        return ke::Assets::AddSource(Folder(folder), name, false, false, server, client);
    }

    std::string Write(const std::string& relpath, const std::string& text)
    {
        const ke::FilePath path = m_root / relpath;
        EXPECT_TRUE(ke::FileStream::WriteFile(path, text));
        return path.generic_string();
    }

    // The source containing relpath has to be added first, since a file outside every source
    // yields null. The content is the single byte "x", which the memory test counts on.
    std::shared_ptr<ke::Asset> Make(const std::string& relpath, ke::Guid id)
    {
        return ke::Assets::UpdateAssetByFile(Write(relpath, "x"), ke::AssetFileAdded, {}, id);
    }

    ke::test::TempDir m_root;
};

std::vector<std::string> RelPaths(const std::vector<std::shared_ptr<ke::Asset>>& assets)
{
    std::vector<std::string> relpaths;
    for (const auto& asset : assets)
        relpaths.push_back(asset->relpath);
    return relpaths;
}

TEST_F(AssetsTest, SourcesTakeTheirPlaceByNameAndARootOnlyOnce)
{
    Add("other", "Mine");
    Add("common", "Common Assets");
    Add("app", "App Data");
    Add("client", "Corvane-Client");
    // The sources were added in a different order; their names alone put them in this one.
    EXPECT_THAT(ke::Assets::GetSourceNames(), ElementsAre("Corvane-Client", "App Data", "Common Assets", "Mine"));
    // The same folder with a trailing slash is still the same root, so it is refused instead of
    // being registered twice.
    EXPECT_EQ(ke::Assets::AddSource(Folder("app") + "/", "Again", false, false, true, true), nullptr);
    EXPECT_EQ(ke::Assets::GetSource("App Data")->root, Folder("app") + "/");
    EXPECT_EQ(ke::Assets::GetSourceByRoot(Folder("app")), ke::Assets::GetAppDataSource());
    EXPECT_EQ(ke::Assets::GetClientCorvaneSource()->name, "Corvane-Client");
    // Only a client source was added, so the server query falls back to App Data.
    EXPECT_EQ(ke::Assets::GetServerCorvaneSource()->name, "App Data");
    EXPECT_EQ(ke::Assets::GetCommonAssetsSource()->name, "Common Assets");
    EXPECT_EQ(ke::Assets::FindSourceForPath(Folder("app") + "/x/y.png")->name, "App Data");
    // The folder appOld shares the first letters of app but not its root, which is stored with a
    // closing '/'. That slash keeps neighbouring folders apart.
    EXPECT_EQ(ke::Assets::FindSourceForPath(Folder("appOld") + "/y.png"), nullptr);
    EXPECT_EQ(ke::Assets::GetSourceByPathPrefix(Folder("app")), nullptr); // the root's '/' is part of the prefix
}

TEST_F(AssetsTest, NamesOutsideThePrecedenceKeepTheirOrderAfterTheNamedOnes)
{
    EXPECT_EQ(ke::AssetSourceRank("Common Assets"), 4);
    // Names must match exactly: a different case or a trailing space gives 5, the rank of an
    // unknown name, one behind Common Assets.
    EXPECT_EQ(ke::AssetSourceRank("app data"), 5);
    EXPECT_EQ(ke::AssetSourceRank("App Data "), 5);
    Add("b", "Zeta");
    Add("c", "app data");
    Add("d", "Common Assets");
    Add("e", "App Data");
    Add("f", "Alpha");
    // App Data and Common Assets move to the front although they were added late. Zeta, "app data"
    // and Alpha share the last rank and stay in the order they were added, not in alphabetical
    // order.
    EXPECT_THAT(ke::Assets::GetSourceNames(), ElementsAre("App Data", "Common Assets", "Zeta", "app data", "Alpha"));
}

TEST_F(AssetsTest, TheBetterSourceWinsAndSidesFilterTheSources)
{
    Add("app", "App Data", true, false);
    Add("client", "Corvane-Client", false, true);
    const ke::Guid id{0xabcull, 0xdefull};
    const auto inApp = Make("app/a.png", id);
    // Carries the same Guid as the App Data record, so the id alone is ambiguous and the source
    // order has to decide.
    const auto inClient = Make("client/copy/a.png", id);
    const auto onlyApp = Make("app/b.png", ke::Guid{5, 6});
    ASSERT_TRUE(inApp && inClient && onlyApp);
    EXPECT_EQ(ke::Assets::GetAssetById(id), inClient);
    // The client source ranks higher but was added with server set to false, so on the server side
    // the App Data record is found.
    EXPECT_EQ(ke::Assets::GetSideAssetById(id, true), inApp);
    EXPECT_EQ(ke::Assets::GetSideAssetById(id, false), inClient);
    EXPECT_FALSE(ke::Assets::GetSideAssetById(ke::Guid{5, 6}, false));
    EXPECT_FALSE(ke::Assets::GetAssetById(ke::Guid{9, 9}));

    EXPECT_EQ(ke::Assets::GetAssetByPath(inApp->filepath), inApp);
    EXPECT_EQ(ke::Assets::FindAssetByPath(inApp->filepath + "x"), nullptr);
    // An empty source name searches all sources, while an unknown one finds nothing.
    EXPECT_EQ(ke::Assets::GetAssetByRelPath("", "b.png"), onlyApp);
    EXPECT_EQ(ke::Assets::GetAssetByRelPath("App Data", "a.png"), inApp);
    EXPECT_EQ(ke::Assets::GetAssetByRelPath("Nobody", "a.png"), nullptr);
    // The record lies in the subfolder copy, so a lookup by file name searches below the given
    // folder and not just in it.
    EXPECT_EQ(ke::Assets::GetAssetByFileName(Folder("client"), "a.png"), inClient);
    EXPECT_EQ(ke::Assets::GetAssetByFileName("/elsewhere", "a.png"), nullptr);
    // Results come source by source in precedence order, which puts the client's copy in front.
    EXPECT_THAT(RelPaths(ke::Assets::GetAssetsByType(130)), ElementsAre("copy/a.png", "a.png", "b.png"));
    EXPECT_THAT(RelPaths(ke::Assets::GetAssetsByType(130, "Corvane-Client")), ElementsAre("copy/a.png"));
    EXPECT_THAT(RelPaths(ke::Assets::ListFolderByExtension(Folder("client") + "/copy", "png")),
                ElementsAre("copy/a.png"));
    EXPECT_TRUE(ke::Assets::ListFolderByExtension("/no/source/here", "png").empty());

    // A deleted record stays findable by its id, and the counter moved.
    const uint32_t before = ke::Assets::GetChangeCounter();
    ASSERT_TRUE(ke::Assets::DeletePath(inApp->filepath));
    EXPECT_EQ(ke::Assets::GetSideAssetById(id, true), inApp);
    EXPECT_TRUE(inApp->deleted);
    EXPECT_EQ(ke::Assets::GetChangeCounter(), before + 1);
    EXPECT_THAT(ke::Assets::GetAllAssets(), UnorderedElementsAre(inApp, inClient, onlyApp));
}

TEST_F(AssetsTest, UpdatesByAbsolutePathStayInsideTheSources)
{
    Add("src", "Mine");
    // The file does exist on disk, so the refusal comes only from its lying outside every source.
    EXPECT_FALSE(ke::Assets::UpdateAssetByFile(Write("outside.png", "x"), ke::AssetFileAdded));
    const auto moved = Make("src/a.png", ke::Guid{1, 2});
    ASSERT_TRUE(moved);
    // Moved out of every source: the rename finds the old path's source but
    // the new path lies outside it, so nothing changes.
    std::filesystem::rename(moved->filepath, m_root / "gone.png");
    // The old path is passed along because the file is already gone from there and the new path
    // alone leads to no record.
    EXPECT_FALSE(ke::Assets::UpdateAssetByFile(Folder("gone.png"), ke::AssetFileRenamed, moved->filepath));
    EXPECT_EQ(moved->relpath, "a.png");
    EXPECT_FALSE(moved->deleted);
}

TEST_F(AssetsTest, LegacyIdsGoThroughTheTableTheVoxelNamesAndTheAppDataPaths)
{
    Add("app", "App Data");
    const auto castle = Make("app/Worlds/castle.kv", ke::Guid{1, 1});
    const auto photo = Make("app/Sdk/Assets/Textures/photo.jpg", ke::Guid{2, 2});
    const auto data = Make("app/Sdk/Assets/Data/hu_set64k.dat", ke::Guid{3, 3});
    const auto material = Make("app/Sdk/Assets/skybox_material.Material", ke::Guid{4, 4});
    const auto font = Make("app/Sdk/Assets/Fonts/main.otf", ke::Guid{5, 5});
    // These rows go into the shared table, so the test takes them out again at its end; another
    // test counts the table's rows.
    ke::LegacyAssetIdTable()["Shaders/known.fs"] = ke::Guid{3, 3};
    ke::LegacyAssetIdTable()["Textures/photo.Image"] = ke::Guid{77, 77}; // in no source: the paths decide
    struct Case
    {
        const char* oldId;
        std::shared_ptr<ke::Asset> asset;
    };
    // castle.kv is found by file name alone although its folder differs, and known.fs reaches the
    // .dat record through the Guid in the table. The other hits are looked up below Sdk/Assets,
    // with a type name such as Image or FontFile standing for a real extension like jpg or otf.
    // Case matters, so "image" and "KV" find nothing.
    const Case cases[] = {
        {"Old/Place/castle.kv", castle},      {"Shaders/known.fs", data},     {"Textures/photo.Image", photo},
        {"Data/hu_set64k.BinData", data},     {"Fonts/main.FontFile", font},  {"skybox_material", material},
        {"skybox_material.Material", material}, {"Textures/photo.image", nullptr}, {"castle.KV", nullptr},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ke::Assets::GetAssetByOldId(c.oldId), c.asset) << c.oldId;
    EXPECT_EQ(CountLogged("AssetsReworkError: GetAssetByOldId err not found: Textures/photo.image"), 1u);
    EXPECT_EQ(CountLogged("AssetsReworkError: GetAssetByOldId err not found: castle.KV"), 1u);
    // The total equals the two misses above, so none of the successful lookups logged an error.
    EXPECT_EQ(CountLogged("GetAssetByOldId err not found"), 2u);
    ke::LegacyAssetIdTable().erase("Shaders/known.fs");
    ke::LegacyAssetIdTable().erase("Textures/photo.Image");
}

TEST_F(AssetsTest, TheBuiltInOldIdsCarryTheShippedGuids)
{
    const std::map<std::string, ke::Guid>& table = ke::LegacyAssetIdTable();
    // Pins the number of rows, so that adding or losing one is a deliberate change here as well.
    EXPECT_EQ(table.size(), 806u);
    // An id with a type name and one with the file's real extension can share a Guid, as the font
    // rows do. The zero rows are listed because such ids are known but have no Guid.
    const std::pair<const char*, const char*> rows[] = {
        {"skybox_material.Material", "d2aaf71559bc7c1e1521af1dff8f9c41"},
        {"Data/hu_set64k.BinData", "0221e5e1c95e0515ba3f7de19a5b8d46"},
        {"Data/hu_set64k.dat", "0221e5e1c95e0515ba3f7de19a5b8d46"},
        {"UI/Roboto-Medium.FontFile", "94c62d5f000107484ddc9184bac7b469"},
        {"UI/Roboto-Medium.ttf", "94c62d5f000107484ddc9184bac7b469"},
        {"UI/Sui Generis Rg.FontFile", "a7fb396b74158e83acea8f0b8fd6551a"},
        {"UI/Sui Generis Rg.otf", "a7fb396b74158e83acea8f0b8fd6551a"},
        {"light_probe_texture.LightProbeTexture", "0cbd9cc7b5c0f0830c915f54339fe871"},
        {"hu_normals_texture.HUNormalsTexture", "6041a832b2d5e4d1295e33c79db2bfe9"},
        {"vpuzzle_material_gs.Material", "00000000000000000000000000000000"},
        {"Textures/texpaint/bedrock_albedo", "00000000000000000000000000000000"},
    };
    for (const auto& [oldId, hex] : rows)
    {
        const auto found = table.find(oldId);
        ASSERT_NE(found, table.end()) << oldId;
        EXPECT_EQ(found->second.ToHexString(), hex) << oldId;
    }
    for (const char* absent : {"Skybox_material.Material", "skybox_material", "NewUI/ico/empty orig.Image"})
        EXPECT_EQ(table.count(absent), 0u) << absent;
    // The odd spelling is the real key. Old data refers to it that way, so correcting it would
    // break the lookup.
    EXPECT_EQ(table.count("NewUI/ico/emtpy orig.Image"), 1u);

    std::map<std::string, int> bySuffix;
    int zero = 0;
    for (const auto& [oldId, guid] : table)
    {
        // For an id without '/', rfind gives npos and adding 1 wraps to 0, so the whole id is
        // kept. Cutting the folders off first keeps a dot in a folder name from passing as a
        // suffix.
        const std::string name = oldId.substr(oldId.rfind('/') + 1);
        const size_t dot = name.rfind('.');
        ++bySuffix[dot == std::string::npos ? std::string() : name.substr(dot + 1)];
        zero += guid == ke::Guid{} ? 1 : 0;
    }
    EXPECT_EQ(zero, 59);
    // These add up to 785 of the 806 rows; the remaining suffixes are not pinned. A suffix that is
    // missing altogether shows as 0, because the map creates it on access.
    const std::pair<const char*, int> counts[] = {
        {"Image", 238}, {"ogg", 199}, {"Material", 61}, {"Effect", 61}, {"", 58}, {"fs", 53}, {"vs", 49},
        {"Texture", 33}, {"DepthStencilParameters", 12}, {"Sampler", 8}, {"glsl", 6}, {"dds", 6}, {"hdr", 1},
    };
    for (const auto& [suffix, count] : counts)
        EXPECT_EQ(bySuffix[suffix], count) << suffix;

    // Both ids of the normal set reach the asset that carries their Guid; a
    // zero Guid goes by path only.
    Add("app", "App Data");
    const ke::Guid normals = table.at("Data/hu_set64k.dat");
    // Neither folder nor file name resembles the old ids, so only the Guid from the table can lead
    // here.
    const auto data = Make("app/Elsewhere/normals.dat", normals);
    EXPECT_EQ(ke::Assets::GetAssetByOldId("Data/hu_set64k.dat"), data);
    EXPECT_EQ(ke::Assets::GetAssetByOldId("Data/hu_set64k.BinData"), data);
    const auto gs = Make("app/Sdk/Assets/vpuzzle_material_gs.Material", ke::Guid{9, 9});
    EXPECT_EQ(ke::Assets::GetAssetByOldId("vpuzzle_material_gs.Material"), gs);
    // The zero Guid means "no id" and must not match a record, or all the zero rows would lead to
    // the same asset.
    EXPECT_EQ(ke::Assets::GetAssetById(ke::Guid{}), nullptr);
}

// A legacy id comes from the binary form of a link in a downloaded Corvane,
// and a link that finds nothing asks again at every resolution: one id of
// megabytes must not cost a search per type name, each through a copy of it.
TEST_F(AssetsTest, ALegacyIdLongerThanAnyPathIsGivenUpAtOnce)
{
    Add("app", "App Data");
    Make("app/Sdk/Assets/skybox_material.Material", ke::Guid{4, 4});
    // Two shifted left by 20 is 2,097,152 characters.
    const std::string huge(size_t(2) << 20, 'a');
    EXPECT_EQ(ke::Assets::GetAssetByOldId(huge), nullptr);
    EXPECT_EQ(CountLogged("AssetsReworkError: GetAssetByOldId err not found: aaaa"), 1u);
}

TEST_F(AssetsTest, ARecordThatOutlivesItsDatabaseNoLongerPointsAtItsSource)
{
    Add("src", "Mine");
    auto asset = Make("src/kept.lua", ke::Guid{1, 9});
    ASSERT_TRUE(asset && asset->source);
    EXPECT_TRUE(ke::Assets::IsRegisteredAsset(asset));
    // The test's own shared_ptr keeps the record alive through this, so the reset has to clear its
    // source pointer, which would otherwise outlive what it points to.
    ke::asset::detail::ResetDatabase();
    EXPECT_EQ(asset->source, nullptr);
    EXPECT_FALSE(ke::Assets::IsRegisteredAsset(asset));
}

TEST_F(AssetsTest, TheMemoryReportCountsRecordsMapsAndLoadedValues)
{
    Add("src", "Mine");
    auto script = Make("src/a.lua", ke::Guid{1, 1});
    Make("src/b.png", ke::Guid{2, 2});
    Make("src/c.lua", ke::Guid{3, 3}); // a second asset of a type: one more type entry it is not
    ASSERT_TRUE(script->ReadText());
    ke::MemoryUsageReport report;
    ke::Assets::AddMemoryUsage(report);
    EXPECT_EQ(report.assetsAll, 3u);
    EXPECT_EQ(report.assetsCached, 1u);
    EXPECT_EQ(report.assetsCacheBytes, 1u);
    // Comes to 2260 bytes. The 3 follows the records and the 2 the distinct types, lua and png,
    // which is why the third file raises the first but not the second. Changing the size of a
    // counted structure means changing the figures here.
    EXPECT_EQ(report.assetsSysBytes, 568u + 3 * 360 + 9 * 48 + 2 * 26 + 128);
    // Reading a script's text fills its cache but loads no value, so the list of loaded assets
    // stays empty.
    EXPECT_TRUE(ke::Assets::GetLoadedAssetsMemory("LuaFile").empty());
}

// A user of the database destroyed at exit after it, as a renderer held by
// a static made before the first asset call is, finds an empty database
// where it once found a destroyed one.
TEST(AssetsTeardownTest, AUserDestroyedAfterTheDatabaseFindsItEmpty)
{
    // In this style the child process starts the test program afresh and runs only this test. That
    // way no earlier test has already created the database, and the order in which statics are
    // made is the one set up below.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            struct LateUser
            {
                // Statics are destroyed in reverse order of construction. This object is made
                // before the first call to ke::Assets, so its destructor runs after the database
                // has gone, and the queries here must still give empty results.
                ~LateUser()
                {
                    const bool empty = ke::Assets::GetSources().empty() &&
                                       ke::Assets::GetAssetsByType(ke::CoreTypeId::LuaFile).empty();
                    // The process is already exiting, so std::exit may not be called again; _Exit
                    // ends it at once with the verdict. The expected 7 can only come from here,
                    // which also proves that this destructor ran.
                    std::_Exit(empty ? 7 : 8);
                }
            };
            static LateUser user;
            static ke::test::TempDir folder;
            std::filesystem::create_directories(folder / "Scripts");
            ke::FileStream::WriteFile(folder / "Scripts/a.lua", std::string("return 1"));
            ke::Assets::AddSource((folder / "Scripts").generic_string(), "Late", false, false, true, true);
            std::exit(ke::Assets::GetSources().size() == 1 ? 0 : 9);
        },
        ::testing::ExitedWithCode(7), "");
}
} // namespace
