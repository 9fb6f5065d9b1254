/*
 * Checks how a folder source turns files into asset records and keeps their ids stable. A scan, or
 * an announced file change, leads to a record that is indexed by id, relative path, file name and
 * type, and a source that may write stores the id in a ".zma" side file next to the asset. The
 * tests put files into a temporary folder, let the source react, and then compare the records, the
 * side files on disk and the change counter. Removed files keep their record, marked as deleted,
 * so a file that returns gets its old id back. An asset list can stand in for looking at the files
 * themselves.
 */
#include "Core/Asset/AssetSource.h"

#include "Core/Asset/Assets.h"
#include "Core/Asset/AssetDatabaseFixture.h"
#include "Core/Asset/TestAssetTypes.h"
#include "Core/File/FileStream.h"
#include "Core/File/FileSystem.h"
#include "Core/Thread/ThreadPool.h"
#include "Support/TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace
{
using ke::AssetSource;
using ke::Guid;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;
namespace fs = std::filesystem;

TEST(AssetSourcePaths, SegmentsAndIgnoredFolders)
{
    struct Case
    {
        const char* path;
        bool ignored;
    };
    // A folder name counts only as a whole path segment, with either kind of slash. So .github,
    // my.git and Agent Logs2 stay allowed, while a path that ends in the ignored name is caught as
    // well.
    const Case cases[] = {
        {".git/hooks/post-checkout", true}, {"a/.git/config", true},     {"a\\.git\\config", true},
        {"x/Agent Logs/today.txt", true},   {"Agent Logs", true},        {"a/.git", true},
        {".github/workflows/a.yml", false}, {"my.git/a.png", false},     {"Agent Logs2/a.txt", false},
        {"a/b.png", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ke::IsIgnoredAssetPath(c.path), c.ignored) << c.path;
    EXPECT_TRUE(ke::PathHasSegment("a/b/c", "b"));
    EXPECT_FALSE(ke::PathHasSegment("a/bb/c", "b"));
}

TEST(AssetListFile, LinesColumnsAndCompleteness)
{
    ke::AssetList list;
    // Eight lines give six entries, since the comment and the blank line are skipped. The space
    // around a line and the carriage return go, the space inside "c d.png" stays, and backslashes
    // become slashes. The last line needs no line break.
    list.Parse("# comment\r\n"
               "  a.png\t-\r\n"
               "\t \n"
               "sub\\b.lua\t4142\n"
               "c d.png\tAaFf\n"
               "odd.png\t414\n"
               "bad.png\t4g\n"
               "plain.png");
    ASSERT_EQ(list.entries.size(), 6u);
    struct Expected
    {
        const char* path;
        bool column;
        std::string bytes;
    };
    // The column flag means the list knows the side file's content. A "-" is a valid column with
    // no bytes, and 4142 decodes to "AB". An odd digit count (414) or a bad digit (4g) leaves the
    // entry as if it had no column, but keeps its path.
    const Expected expected[] = {
        {"a.png", true, ""},     {"sub/b.lua", true, "AB"},   {"c d.png", true, "\xaa\xff"},
        {"odd.png", false, ""}, {"bad.png", false, ""},      {"plain.png", false, ""},
    };
    for (size_t i = 0; i < list.entries.size(); ++i)
    {
        EXPECT_EQ(list.entries[i].relPath, expected[i].path);
        EXPECT_EQ(list.entries[i].hasSidecarBytes, expected[i].column) << expected[i].path;
        EXPECT_EQ(list.entries[i].sidecarBytes, expected[i].bytes) << expected[i].path;
    }
}

// Gives each test a folder of its own and helpers that take paths relative to it. Nothing is
// scanned until Add is called, so files written before that are found by the scan, and later ones
// have to be passed to Announce.
class AssetSourceTest : public ke::test::AssetDatabaseFixture
{
protected:
    std::string Root() const { return m_root.Path().generic_string(); }
    std::string Abs(const std::string& relpath) const { return (m_root / relpath).generic_string(); }
    void Write(const std::string& relpath, const std::string& text = "x") const
    {
        ASSERT_TRUE(ke::FileStream::WriteFile(m_root / relpath, text));
    }
    bool Exists(const std::string& relpath) const { return fs::exists(m_root / relpath); }
    // The id in the asset's side file, or a zero Guid when there is no readable side file.
    Guid SideId(const std::string& relpath) const
    {
        ke::AssetMeta meta;
        return meta.LoadSidecar(Abs(relpath) + ".zma") ? meta.id : Guid{};
    }
    // Serves both sides; by default it scans the folder without a list and writes side files.
    AssetSource* Add(bool useList = false, bool writes = true)
    {
        return ke::Assets::AddSource(Root(), "Test Source", useList, writes, true, true);
    }
    std::shared_ptr<ke::Asset> Announce(const std::string& relpath, int32_t kind, const std::string& old = {})
    {
        // An empty old path is passed on as it is, because Abs would turn it into the path of the
        // root.
        return ke::Assets::UpdateAssetByFile(Abs(relpath), kind, old.empty() ? old : Abs(old));
    }

    ke::test::TempDir m_root;
};

TEST_F(AssetSourceTest, AScanWritesSideFilesAndASecondScanKeepsTheIds)
{
    Write("a.png");
    Write("Scripts/door.lua");
    Write("notes.unknownext");
    AssetSource* source = Add();
    ASSERT_TRUE(source);
    EXPECT_EQ(source->root, Root() + "/");
    // The file with the unknown extension counts as the third asset, even though it gets no side
    // file.
    EXPECT_TRUE(Logged("AssetSource 'Test Source' initialized with root folder '" + Root() + "/' and 3 assets"));
    const auto a = source->GetAssetByRelPath("a.png");
    ASSERT_TRUE(a);
    EXPECT_EQ(SideId("a.png"), a->id);
    EXPECT_EQ(a->meta.id, a->id);
    EXPECT_NE(SideId("Scripts/door.lua"), Guid{});
    EXPECT_FALSE(Exists("notes.unknownext.zma")); // type 0: no side file
    EXPECT_EQ(source->GetAssetByFileName("door.lua"), source->GetAssetByRelPath("Scripts/door.lua"));
    EXPECT_EQ(source->GetAssetByAbsPath(Abs("a.png")), a);
    // 130 is the type that the png extension leads to; the tests below use the number again.
    EXPECT_THAT(source->GetAssetsByType(130), ElementsAre(a));

    const Guid door = SideId("Scripts/door.lua");
    fs::remove(m_root / "notes.unknownext");
    // The second scan has to find the same record objects, not equal copies. The removed file's
    // record is flagged and can still be found by its path.
    ke::Assets::ReinitSource(Root());
    EXPECT_EQ(source->GetAssetByRelPath("a.png"), a);
    EXPECT_FALSE(a->deleted);
    EXPECT_EQ(source->GetAssetByRelPath("Scripts/door.lua")->id, door);
    EXPECT_TRUE(source->GetAssetByRelPath("notes.unknownext")->deleted);
}

// Every payload is the source's own file: held locally, sized as the file.
TEST_F(AssetSourceTest, PayloadsAreTheLocalFiles)
{
    Write("Textures/a.png", std::string(3000, 'p'));
    AssetSource* source = Add();
    ASSERT_TRUE(source);
    EXPECT_TRUE(source->IsPayloadCached("Textures/a.png"));
    EXPECT_EQ(source->GetPayloadSize("Textures/a.png"), 3000u);
    EXPECT_EQ(source->GetPayloadSize("Textures/none.png"), 0u);
    // Neither a file that is there nor an unknown path leaves anything to fetch.
    EXPECT_EQ(source->FetchPayloads({"Textures/a.png", "Textures/none.png"}), 0u);
}

TEST_F(AssetSourceTest, ARenamedAssetRewritesItsSideFileAndMovesTheCounter)
{
    Write("Levels/start.keScene", "<kelvora/>");
    AssetSource* source = Add();
    const auto scene = source->GetAssetByRelPath("Levels/start.keScene");
    ASSERT_TRUE(scene);
    const int32_t counter = source->changeCounter;
    // Setting the name it already has is no change, so the counter must stay where it is.
    scene->SetName(scene->name);
    EXPECT_EQ(source->changeCounter, counter);
    scene->SetName("Opening");
    EXPECT_EQ(source->changeCounter, counter + 1);
    ke::AssetMeta meta;
    ASSERT_TRUE(meta.LoadSidecar(Abs("Levels/start.keScene.zma")));
    EXPECT_EQ(meta.name, "Opening");
    EXPECT_EQ(meta.id, scene->id);
    // Only the display name changes; the side file goes on naming the file on disk.
    EXPECT_EQ(meta.file, "start.keScene");
}

TEST_F(AssetSourceTest, FilesThatAreNeverAssets)
{
    // ".tmp" is refused anywhere in the name, in all lower or all upper case, so a.tmp.png is out
    // while the mixed a.Tmp.png gets in. The list file itself is an ordinary asset of type 0.
    for (const char* file : {"x.png.zma", "x.tmp", "x.TMP", "a.tmp.png", ".git/hooks/post-checkout",
                             "Agent Logs/log.txt", "sub/.gitignore", "a.Tmp.png", "assets.list"})
        Write(file);
    AssetSource* source = Add();
    std::vector<std::string> relpaths;
    for (const auto& asset : source->GetAllAssets())
        relpaths.push_back(asset->relpath);
    EXPECT_THAT(relpaths, UnorderedElementsAre("a.Tmp.png", "assets.list"));
    EXPECT_EQ(source->GetAssetByRelPath("assets.list")->type, 0);
}

// A path that climbs out of the root names no asset of the source, and no
// side file is written beside the file it reaches.
TEST_F(AssetSourceTest, PathsThatLeaveTheRootAreNeverAssets)
{
    Write("outside.lua");
    Write("Source/inside.lua");
    // The root is the subfolder, so outside.lua exists on disk but lies one level above the
    // source.
    AssetSource* source = ke::Assets::AddSource(Root() + "/Source", "Test Source", false, true, true, true);
    ASSERT_TRUE(source);
    EXPECT_FALSE(ke::Assets::UpdateAssetByFile(Abs("Source/../outside.lua"), ke::AssetFileAdded));
    // The same attempt made directly on the source with a relative path, which has to be refused
    // there too.
    EXPECT_FALSE(source->UpdateAssetByFile("../outside.lua", ke::AssetFileAdded, {}, false, Guid{}, true, true, nullptr));
    EXPECT_FALSE(Exists("outside.lua.zma"));
    // Folded together this path would name inside.lua, yet it gives no asset, and the count below
    // shows that no second record was made.
    EXPECT_FALSE(ke::Assets::UpdateAssetByFile(Abs("Source/Sub/../inside.lua"), ke::AssetFileAdded));
    EXPECT_EQ(source->GetAllAssets().size(), 1u);
}

TEST_F(AssetSourceTest, ACompleteListSparesTheStatAndTheOpenOfEveryFile)
{
    std::string list = "# listing\nassets.list\t-\n";
    for (uint64_t i = 0; i < 50; ++i)
    {
        const std::string file = fmt::format("f{}.png", i);
        Write(file);
        // The four leading bytes come first in a binary side file; XSave appends the meta data to
        // them.
        std::string bytes("\xff\x5b\xff\x01", 4);
        ke::AssetMeta(file, Guid{7, i + 1}, 130).XSave(bytes);
        std::string hex;
        for (const char byte : bytes)
            hex += i % 2 ? fmt::format("{:02X}", static_cast<uint8_t>(byte)) : fmt::format("{:02x}", static_cast<uint8_t>(byte));
        list += file + "\t" + hex + "\n";
    }
    Write("assets.list", list);
    AssetSource* source = ke::Assets::AddSource(Root(), "Listed", true, false, true, true);
    ASSERT_TRUE(source);
    EXPECT_EQ(source->assetsById.size(), 51u);
    // The id can only come from the list, as no side file was written: file 7 has the low half 7 +
    // 1 = 8.
    EXPECT_EQ(source->GetAssetByRelPath("f7.png")->id, (Guid{7, 8}));
    EXPECT_TRUE(Logged("Loaded 51 entries from asset list '" + Root() + "/assets.list'"));
    // This check also protects the loop below, which would pass without comparing anything if no
    // such line were logged.
    EXPECT_TRUE(Logged("AssetSource 'Listed' - processed 51 assets in"));
    for (const std::string& line : LoggedLines())
    {
        if (line.find("- processed 51 assets in") != std::string::npos)
        {
            EXPECT_THAT(line, ::testing::HasSubstr("0 fs ops (0 stat, 0 open, 0 dir)")) << line;
        }
    }
}

TEST_F(AssetSourceTest, AnInvalidColumnSendsItsEntryToTheSideFileOnDisk)
{
    Write("a.png");
    Write("b.png");
    // Both side files are on disk with known ids. If the source skipped them, it would give the
    // assets new ids and the checks below would fail.
    ASSERT_TRUE(ke::AssetMeta("a.png", Guid{1, 2}, 130).SaveSidecar(Abs("a.png.zma"), false, false));
    ASSERT_TRUE(ke::AssetMeta("b.png", Guid{3, 4}, 130).SaveSidecar(Abs("b.png.zma"), false, false));
    Write("assets.list", "a.png\t4g\nb.png\t-\n");
    // This source may write side files, unlike the listed one in the test before, so a "-" does
    // not keep it from looking at the disk.
    AssetSource* source = ke::Assets::AddSource(Root(), "Listed", true, true, true, true);
    EXPECT_EQ(source->GetAssetByRelPath("a.png")->id, (Guid{1, 2}));
    // A '-' column never overwrites a side file that is there: it is read.
    EXPECT_EQ(source->GetAssetByRelPath("b.png")->id, (Guid{3, 4}));
    EXPECT_EQ(SideId("b.png"), (Guid{3, 4}));
}

TEST_F(AssetSourceTest, ADamagedSideFileGivesATemporaryIdAndIsKept)
{
    const std::string tagged = [] {
        std::string bytes("\xff\x5b\xff\x01", 4);
        ke::AssetMeta("d.png", Guid{1, 1}, 130).XSave(bytes);
        return bytes;
    }();
    std::string badTag = tagged;
    // Offset 4 is the first byte that XSave wrote after the four leading ones, and offset 6 is the
    // third. Each copy has one of them changed, and the rest stays valid.
    badTag[4] = 0x01;
    std::string version2 = tagged;
    version2[6] = 2;
    // A side file zeroed by a crashed write, one with its id's element cut
    // off by a zero byte, and one longer than a side file can be.
    const std::pair<const char*, std::string> damaged[] = {
        {"tag.png", badTag},
        {"version.png", version2},
        {"xml.png", "<kelvora><file>"},
        {"zeroed.png", std::string(180, '\0')},
        {"cut.png", std::string("<kelvora/>\0<id>", 15)},
        {"long.png", "<kelvora><id>0101</id></kelvora>" + std::string(1 << 20, ' ')}};
    for (const auto& [file, bytes] : damaged)
    {
        Write(file);
        Write(std::string(file) + ".zma", bytes);
    }
    // The source may write side files here, so the unchanged bytes below show that it holds back
    // when one exists that it cannot read.
    AssetSource* source = Add();
    for (const auto& [file, bytes] : damaged)
    {
        const auto asset = source->GetAssetByRelPath(file);
        ASSERT_TRUE(asset) << file;
        EXPECT_NE(asset->id, Guid{});
        std::string kept;
        ASSERT_TRUE(ke::FileStream::ReadBinaryFile(m_root / (std::string(file) + ".zma"), kept));
        EXPECT_EQ(kept, bytes) << file;
        EXPECT_TRUE(Logged("AssetSource 'Test Source': sidecar '" + Abs(file) +
                           ".zma' exists but could not be read - keeping it, asset gets a temporary id this run"))
            << file;
    }
}

TEST_F(AssetSourceTest, AFileCopiedWithItsSideFileGetsNoAsset)
{
    Write("a.png");
    AssetSource* source = Add();
    const auto original = source->GetAssetByRelPath("a.png");
    fs::copy_file(m_root / "a.png", m_root / "b.png");
    // The copied side file brings the original's id along. An id can belong to only one live
    // record of a source, so the copy is refused and the original keeps its place.
    fs::copy_file(m_root / "a.png.zma", m_root / "b.png.zma");
    const int32_t counter = source->changeCounter;
    EXPECT_FALSE(Announce("b.png", ke::AssetFileAdded));
    EXPECT_EQ(source->changeCounter, counter);
    EXPECT_EQ(source->GetAssetById(original->id), original);
    EXPECT_EQ(original->relpath, "a.png");
}

TEST_F(AssetSourceTest, ChangesRemovalsAndReturnsKeepTheRecord)
{
    Write("a.png");
    Write("t.keTexture", "<kelvora/>");
    AssetSource* source = Add();
    const auto a = source->GetAssetByRelPath("a.png");
    // Loads the text so that there is something for the change to throw away.
    ASSERT_TRUE(a->ReadText());
    EXPECT_EQ(Announce("a.png", ke::AssetFileChanged), a);
    EXPECT_EQ(a->revision, 1u);
    EXPECT_TRUE(a->text.empty());

    const auto texture = source->GetAssetByRelPath("t.keTexture");
    // Gives the record a value by hand, to see whether announcing a known file again discards it.
    texture->object.Create(901);
    EXPECT_EQ(Announce("t.keTexture", ke::AssetFileAdded), texture);
    EXPECT_FALSE(texture->object.IsEmpty()); // a texture keeps its value

    fs::remove(m_root / "a.png");
    EXPECT_EQ(Announce("a.png", ke::AssetFileRemoved), a);
    EXPECT_TRUE(a->deleted);
    // A deleted record can still be found by its id. The removal raises the revision as well, from
    // 1 to 2.
    EXPECT_EQ(source->GetAssetById(a->id), a);
    EXPECT_EQ(a->revision, 2u);
    Write("a.png");
    EXPECT_EQ(Announce("a.png", ke::AssetFileAdded), a);
    EXPECT_FALSE(a->deleted);

    // A Changed file without a record is registered as new.
    Write("new.png");
    const auto created = Announce("new.png", ke::AssetFileChanged);
    ASSERT_TRUE(created);
    EXPECT_EQ(SideId("new.png"), created->id);
    // A file that is not on disk gets no record, and the kind None does nothing even for a file
    // that has one.
    EXPECT_FALSE(Announce("missing.png", ke::AssetFileAdded));
    EXPECT_FALSE(Announce("new.png", ke::AssetFileNone));
}

TEST_F(AssetSourceTest, RenamesKeepTheIdUnlessTheExtensionChanges)
{
    Write("a.png");
    Write("b.lua");
    AssetSource* source = Add();
    const auto a = source->GetAssetByRelPath("a.png");
    const Guid id = a->id;
    // The test moves only the asset. The source has to bring the side file along, which is why
    // a.png.zma must be gone afterwards.
    fs::rename(m_root / "a.png", m_root / "c.png");
    EXPECT_EQ(Announce("c.png", ke::AssetFileRenamed, "a.png"), a);
    EXPECT_EQ(a->id, id);
    EXPECT_EQ(a->relpath, "c.png");
    EXPECT_EQ(a->name, "c");
    EXPECT_EQ(SideId("c.png"), id);
    EXPECT_FALSE(Exists("a.png.zma"));
    EXPECT_FALSE(source->GetAssetByRelPath("a.png"));
    EXPECT_EQ(source->GetAssetByFileName("c.png"), a);

    const auto b = source->GetAssetByRelPath("b.lua");
    // A new extension can mean a new type, so the old record is marked as deleted and the file
    // starts over with its own id.
    fs::rename(m_root / "b.lua", m_root / "b.txt");
    const auto renamed = Announce("b.txt", ke::AssetFileRenamed, "b.lua");
    ASSERT_TRUE(renamed);
    EXPECT_NE(renamed, b);
    EXPECT_TRUE(b->deleted);
    EXPECT_NE(renamed->id, b->id);
}

TEST_F(AssetSourceTest, AFileMovedWithoutItsSideFileKeepsItsId)
{
    Write("a.png");
    Write("notes.lua");
    AssetSource* source = Add();
    const auto a = source->GetAssetByRelPath("a.png");
    ASSERT_TRUE(a->ReadText());
    fs::create_directories(m_root / "sub");
    // The side file stays behind, and the file is announced as added, without its old path. The
    // source has to work out that this is the asset whose own file has gone.
    fs::rename(m_root / "a.png", m_root / "sub" / "b.png");
    EXPECT_EQ(Announce("sub/b.png", ke::AssetFileAdded), a);
    EXPECT_EQ(a->relpath, "sub/b.png");
    // The text read before the move is dropped, so the next reader gets it from the new path.
    EXPECT_TRUE(a->text.empty());
    EXPECT_EQ(SideId("sub/b.png"), a->id);
    EXPECT_FALSE(Exists("a.png.zma"));

    // Only a record of the same extension can be the moved file.
    const auto notes = source->GetAssetByRelPath("notes.lua");
    // Neither removal is announced, so both records still count as present while their files are
    // gone and their side files are left as orphans.
    fs::remove(m_root / "sub" / "b.png");
    Write("other.txt");
    fs::remove(m_root / "notes.lua");
    Write("notes2.png");
    const auto fresh = Announce("notes2.png", ke::AssetFileAdded);
    ASSERT_TRUE(fresh);
    EXPECT_EQ(fresh->id, a->id); // the png's orphan side file
    const auto text = Announce("other.txt", ke::AssetFileAdded);
    ASSERT_TRUE(text);
    EXPECT_NE(text->id, notes->id);
    EXPECT_TRUE(Exists("notes.lua.zma")); // the orphan stays where it was
}

TEST_F(AssetSourceTest, RegistrationRevivesADeletedRecordUnderItsNewPath)
{
    AssetSource* source = Add();
    std::shared_ptr<ke::Asset> first;
    // RegisterAsset works on the maps alone: none of these paths exists on disk.
    ASSERT_TRUE(source->RegisterAsset("old/a.png", Guid{1, 1}, "", &first));
    const int32_t counter = source->changeCounter;
    // The id is taken by a live record here, and the path on the next line. A refused registration
    // must not move the counter.
    EXPECT_FALSE(source->RegisterAsset("other.png", Guid{1, 1}, ""));
    EXPECT_FALSE(source->RegisterAsset("old/a.png", Guid{2, 2}, ""));
    EXPECT_EQ(source->changeCounter, counter);
    // A path entry without a record counts as free.
    source->assetsByRelPath["empty.png"] = nullptr;
    EXPECT_TRUE(source->RegisterAsset("empty.png", Guid{3, 3}, ""));

    first->MarkDeleted();
    // The value belongs to the png type. The record comes back as a lua file of type 152, so the
    // value must be gone, and the path, file name and type indexes must all let go of the old
    // keys.
    ASSERT_TRUE(first->object.Create(130));
    std::shared_ptr<ke::Asset> again;
    ASSERT_TRUE(source->RegisterAsset("new/a.lua", Guid{1, 1}, "", &again));
    EXPECT_EQ(again, first);
    EXPECT_FALSE(first->deleted);
    EXPECT_TRUE(first->object.IsEmpty());
    EXPECT_EQ(first->type, 152);
    EXPECT_FALSE(source->GetAssetByRelPath("old/a.png"));
    EXPECT_FALSE(source->GetAssetByFileName("a.png"));
    EXPECT_THAT(source->GetAssetsByType(152), ElementsAre(first));
    EXPECT_EQ(source->GetAssetsByType(130).size(), 1u); // empty.png only
}

TEST_F(AssetSourceTest, AMovedRecordLeavesTheKeysThatAnotherRecordTookOver)
{
    Write("one/a.png");
    Write("two/a.png");
    AssetSource* source = Add();
    // Both files are called a.png, but the file name index holds one record per name. Which one
    // the scan leaves there is not fixed, so the test sets it by hand.
    const auto first = source->GetAssetByRelPath("one/a.png");
    const auto second = source->GetAssetByRelPath("two/a.png");
    ASSERT_TRUE(first && second);
    source->assetsByFileName["a.png"] = second; // the last registered of the name holds it
    fs::rename(m_root / "one/a.png", m_root / "one/b.png");
    ASSERT_EQ(Announce("one/b.png", ke::AssetFileRenamed, "one/a.png"), first);
    // Moving the first record may remove the old name only if the entry still points to that
    // record; otherwise the second would no longer be found by its name.
    EXPECT_EQ(source->GetAssetByFileName("a.png"), second);
    EXPECT_EQ(source->GetAssetByFileName("b.png"), first);

    // The same for a deleted record that comes back under another path.
    fs::remove(m_root / "one/b.png");
    Announce("one/b.png", ke::AssetFileRemoved);
    source->assetsByFileName["b.png"] = second;
    std::shared_ptr<ke::Asset> revived;
    ASSERT_TRUE(source->RegisterAsset("three/c.png", first->id, "", &revived));
    EXPECT_EQ(revived, first);
    EXPECT_EQ(source->GetAssetByFileName("b.png"), second);
}

TEST_F(AssetSourceTest, ListingsOfFoldersAndSubfolders)
{
    AssetSource* source = Add();
    int n = 0;
    for (const char* path : {"Textures/a.png", "Textures/stone/b.png", "Textures/stone/c/d.png", "TexturesOld/e.png"})
        ASSERT_TRUE(source->RegisterAsset(path, Guid{1, static_cast<uint64_t>(++n)}, ""));
    // Only direct subfolders are listed, so stone/c does not appear, and TexturesOld is not taken
    // for a part of Textures.
    EXPECT_THAT(source->ListSubfolders("Textures"), ElementsAre("stone"));
    EXPECT_THAT(source->ListSubfolders(""), ElementsAre("Textures", "TexturesOld"));
    source->GetAssetByRelPath("TexturesOld/e.png")->MarkDeleted();
    // "/" stands for the root like the empty path. A folder that holds only deleted assets is no
    // longer listed.
    EXPECT_THAT(source->ListSubfolders("/"), ElementsAre("Textures"));
    // This listing goes down into subfolders and, unlike the one above, still counts the deleted
    // e.png.
    EXPECT_EQ(source->ListFolder(".").size(), 4u);
    EXPECT_EQ(source->ListFolder("Textures/stone").size(), 2u);
    EXPECT_EQ(source->FindAssetsByExtension("Textures", "png").size(), 3u);
    // The extension is compared with its case.
    EXPECT_TRUE(source->FindAssetsByExtension("Textures", "PNG").empty());
    source->WaitReady(); // a folder source is ready at once
    EXPECT_TRUE(source->IsReady());
}

// Thousands of files registered on every "LongPool" worker at once; run
// under the tsan preset it shows the maps and counters are guarded.
TEST_F(AssetSourceTest, AScanOnEveryWorkerRegistersEveryFileOnce)
{
    // Created before Add, because the scan that runs there needs the workers.
    auto* pools = new ke::ThreadPools(true);
    constexpr int kFiles = 2000;
    for (int i = 0; i < 37; ++i)
        fs::create_directories(m_root / fmt::format("d{}", i));
    // Spreads the files over the folders: i % 37 puts f0 into d0, f1 into d1 and f37 into d0
    // again, so each folder gets 54 or 55.
    for (int i = 0; i < kFiles; ++i)
        std::ofstream(m_root / fmt::format("d{}/f{}.png", i % 37, i)) << i;
    // Without side files the ids live only in the records, so the second scan can keep them only
    // by finding those records again.
    AssetSource* source = Add(false, false);
    EXPECT_EQ(source->assetsById.size(), static_cast<size_t>(kFiles));
    EXPECT_EQ(source->assetsByRelPath.size(), static_cast<size_t>(kFiles));
    // Each registration moves the counter by exactly one, so a lost or doubled update shows up
    // here.
    EXPECT_EQ(source->changeCounter, kFiles);
    EXPECT_EQ(source->GetAssetsByType(130).size(), static_cast<size_t>(kFiles));

    // A second scan on the workers revives every record under its id, and
    // the file removed in between stays deleted.
    const Guid first = source->GetAssetByRelPath("d0/f0.png")->id;
    fs::remove(m_root / "d1/f1.png");
    std::ofstream(m_root / "d2/new.png") << "new";
    source->Init(Root(), "Test Source", false, false);
    // The 2,000 old records, including the deleted one, plus new.png.
    EXPECT_EQ(source->assetsById.size(), static_cast<size_t>(kFiles + 1));
    EXPECT_EQ(source->GetAssetByRelPath("d0/f0.png")->id, first);
    EXPECT_FALSE(source->GetAssetByRelPath("d0/f0.png")->deleted);
    EXPECT_TRUE(source->GetAssetById(source->GetAssetByRelPath("d1/f1.png")->id)->deleted);
    EXPECT_FALSE(source->GetAssetByRelPath("d2/new.png")->deleted);
    // The first scan's 2,000 stay in the counter. The file found to be gone adds nothing.
    EXPECT_EQ(source->changeCounter, 2 * kFiles); // 1,999 revived, 1 new
    // Let go only at the end, after the last scan that uses the workers.
    pools->Release();
}
} // namespace
