/*
 * Tests the file side of the asset database on real folders: saving, copying, deleting, making
 * textures for images, and preloading. The fixture registers two folders of one temporary
 * directory as sources with different side-file rules, and the tests go through the static calls
 * of Assets. They then compare three things that must agree: the files on disk, the side files
 * with their ids, and the asset records in the database. Files written directly with FileStream
 * bypass the database, and several tests use that to set up names or targets it has not been told
 * of.
 */
#include "Core/Asset/Assets.h"

#include "Core/Asset/AssetDatabaseFixture.h"
#include "Core/Asset/TestAssetTypes.h"
#include "Core/File/FileStream.h"
#include "Core/Thread/ThreadPool.h"
#include "Support/TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace
{
using ke::Assets;
using ke::Guid;
namespace fs = std::filesystem;

// "App Data" writes no side files, "Corvane-Server" does.
class AssetFilesTest : public ke::test::AssetDatabaseFixture
{
protected:
    // The base goes first because it empties the database, which would drop sources added earlier.
    // The folders exist before they are registered.
    void SetUp() override
    {
        AssetDatabaseFixture::SetUp();
        fs::create_directories(m_root / "app");
        fs::create_directories(m_root / "corvane");
        app = Assets::AddSource(Abs("app"), "App Data", true, false, true, false);
        corvane = Assets::AddSource(Abs("corvane"), "Corvane-Server", false, true, true, false);
    }

    std::string Abs(const std::string& relpath) const { return (m_root / relpath).generic_string(); }
    std::string Read(const std::string& relpath) const
    {
        std::string text;
        ke::FileStream::ReadBinaryFile(m_root / relpath, text);
        return text;
    }
    // Reads the id from the .zma file beside an asset. The null id means that no side file could
    // be loaded, so a comparison with Guid{} tells whether there is one.
    Guid SideId(const std::string& relpath) const
    {
        ke::AssetMeta meta;
        return meta.LoadSidecar(Abs(relpath) + ".zma") ? meta.id : Guid{};
    }

    ke::test::TempDir m_root;
    ke::AssetSource* app = nullptr;
    ke::AssetSource* corvane = nullptr;
};

TEST_F(AssetFilesTest, WritesAnnounceTheirChangeAndAnUnchangedTextWritesNothing)
{
    std::shared_ptr<ke::Asset> asset;
    ASSERT_TRUE(Assets::SaveBinaryFile(Abs("app/a.png"), "png", &asset));
    ASSERT_TRUE(asset);
    EXPECT_EQ(SideId("app/a.png"), asset->id); // forced, though App Data writes none

    ASSERT_TRUE(Assets::SaveTextFile(Abs("app/s.lua"), "one"));
    const auto script = Assets::GetAssetByPath(Abs("app/s.lua"));
    // The text is read before any change, so that the later check for an empty text can tell a
    // dropped text from one never read.
    ASSERT_TRUE(script && script->ReadText());
    EXPECT_FALSE(fs::exists(m_root / "app/s.lua.zma"));
    // The file is dated an hour back, so that a rewrite shows in its time even where the file
    // system keeps coarse times.
    const auto stamp = fs::last_write_time(m_root / "app/s.lua") - std::chrono::hours(1);
    fs::last_write_time(m_root / "app/s.lua", stamp);
    // SaveFile compares first: the same text returns false and leaves both the file time and the
    // revision alone.
    EXPECT_FALSE(Assets::SaveFile(Abs("app/s.lua"), "one"));
    EXPECT_EQ(fs::last_write_time(m_root / "app/s.lua"), stamp);
    EXPECT_EQ(script->revision, 0u);
    // SaveTextFile does not compare. The same text counts as a change, raises the revision from 0
    // to 1 and drops the text held by the asset.
    EXPECT_TRUE(Assets::SaveTextFile(Abs("app/s.lua"), "one"));
    EXPECT_EQ(script->revision, 1u);
    EXPECT_TRUE(script->text.empty());
    EXPECT_TRUE(Assets::SaveFile(Abs("app/s.lua"), "two"));
    std::string text;
    EXPECT_TRUE(Assets::ReadTextFile(Abs("app/s.lua"), text));
    EXPECT_EQ(text, "two");

    // Deleted assets and files outside every source are read from disk.
    script->MarkDeleted();
    EXPECT_TRUE(Assets::ReadTextFile(Abs("app/s.lua"), text));
    EXPECT_TRUE(script->text.empty());
    ASSERT_TRUE(ke::FileStream::WriteFile(m_root / "outside.txt", std::string("plain")));
    EXPECT_TRUE(Assets::ReadTextFile(Abs("outside.txt"), text));
    EXPECT_EQ(text, "plain");
    EXPECT_TRUE(Assets::SaveTextFile(Abs("outside2.txt"), "x")); // written, announced to nobody
}

TEST_F(AssetFilesTest, CopiesOfFilesAndTrees)
{
    ASSERT_TRUE(Assets::SaveTextFile(Abs("app/t/a.lua"), "a"));
    ASSERT_TRUE(Assets::SaveTextFile(Abs("app/t/sub/b.lua"), "b"));
    // A copy onto itself succeeds even with no options, although the target exists; a missing
    // source fails.
    EXPECT_TRUE(Assets::CopyFile(Abs("app/t/a.lua"), Abs("app/t/a.lua"), 0));
    EXPECT_FALSE(Assets::CopyFile(Abs("app/none.lua"), Abs("app/x.lua"), 0));
    // The folders new/dir do not exist yet, so the copy has to create them.
    ASSERT_TRUE(Assets::CopyFile(Abs("app/t/a.lua"), Abs("corvane/new/dir/a.lua"), 0));
    const auto copy = Assets::GetAssetByPath(Abs("corvane/new/dir/a.lua"));
    ASSERT_TRUE(copy);
    // A copied file is a new asset with its own id, unlike the result of CopyAssetToSource further
    // down.
    EXPECT_NE(copy->id, Assets::GetAssetByPath(Abs("app/t/a.lua"))->id);

    // With option 8 the folder is copied with its subfolders and the copies are registered; with 0
    // the same folder is refused below.
    EXPECT_TRUE(Assets::Copy(Abs("app/t"), Abs("corvane/tree"), 8));
    EXPECT_EQ(Read("corvane/tree/sub/b.lua"), "b");
    EXPECT_TRUE(Assets::GetAssetByPath(Abs("corvane/tree/sub/b.lua")));
    fs::create_directories(m_root / "app/empty");
    EXPECT_TRUE(Assets::Copy(Abs("app/empty"), Abs("corvane/empty"), 8));
    EXPECT_FALSE(Assets::Copy(Abs("app/t"), Abs("corvane/flat"), 0)); // a folder is no file
}

// Every byte value, over more than one read of the copy.
std::string CopyBytes()
{
    // 3 MiB and 7 bytes, so that the last read of a copy in blocks is a short one.
    std::string bytes((size_t(3) << 20) + 7, '\0');
    // The i / 251 term keeps the pattern from repeating every 256 bytes. Bytes 1 MiB apart differ
    // by 81 or 82 modulo 256, so a block written twice or in the wrong place is noticed.
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i * 7 + i / 251);
    return bytes;
}

TEST_F(AssetFilesTest, ASingleFileCopyHonoursItsOptionsForAnExistingTarget)
{
    using namespace ke::FileSystem;
    using namespace std::chrono_literals;
    const std::string bytes = CopyBytes();
    ASSERT_TRUE(ke::FileStream::WriteFile(m_root / "app/src.bin", bytes));
    // The source's own time is the reference: targets are dated one hour to either side of it,
    // which is what the update option compares.
    const auto now = fs::last_write_time(m_root / "app/src.bin");
    // Here copied is the expected return value and replaced the expected content. They differ when
    // an existing target is kept on purpose: skipping, or updating a newer target, reports success
    // and leaves "old" in place. Skip and overwrite together contradict each other and are
    // refused.
    const struct
    {
        uint32_t options;
        bool targetExists;
        bool targetNewer;
        bool copied;
        bool replaced;
    } cases[] = {
        {0, false, false, true, true},
        {CopyUpdateExisting, false, false, true, true},
        {0, true, false, false, false},
        {CopySkipExisting, true, false, true, false},
        {CopyOverwriteExisting, true, true, true, true},
        {CopyUpdateExisting, true, false, true, true},
        {CopyUpdateExisting, true, true, true, false},
        {CopySkipExisting | CopyOverwriteExisting, true, false, false, false},
        {CopyOverwriteExisting | CopyRecursive, true, false, true, true},
    };
    int n = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "options " << c.options << " exists " << c.targetExists << " newer "
                                        << c.targetNewer);
        // Each case gets a file name of its own, so no target or asset record carries over from
        // the case before.
        const std::string target = "corvane/copy" + std::to_string(n++) + ".bin";
        if (c.targetExists)
        {
            ASSERT_TRUE(ke::FileStream::WriteFile(m_root / target, std::string("old")));
            fs::last_write_time(m_root / target, now + (c.targetNewer ? 1h : -1h));
        }
        EXPECT_EQ(Assets::CopyFile(Abs("app/src.bin"), Abs(target), c.options), c.copied);
        const std::string there = Read(target);
        EXPECT_TRUE(c.replaced ? there == bytes : there == (c.targetExists ? "old" : "")) << there.size();
        // The old target was written behind the database's back, so an asset is found only if the
        // copy really wrote the file and announced it.
        EXPECT_EQ(Assets::GetAssetByPath(Abs(target)) != nullptr, c.replaced);
    }
}

// A copy that fails part way (a file-size limit in a child process) leaves
// the old target whole and no temporary file beside it.
TEST_F(AssetFilesTest, ACopyThatFailsPartWayLeavesTheOldTarget)
{
    ASSERT_TRUE(ke::FileStream::WriteFile(m_root / "app/src.bin", CopyBytes()));
    ASSERT_TRUE(ke::FileStream::WriteFile(m_root / "corvane/target.bin", std::string("old")));
    const std::string from = Abs("app/src.bin");
    const std::string to = Abs("corvane/target.bin");
    // Runs in the child process of the exit test, so neither the limit nor the ignored signal
    // reaches the other tests.
    const auto limitedCopy = [&from, &to] {
        // Going over the file-size limit would kill the process by default. With the signal
        // ignored the write fails with an error, which the copy has to handle.
        std::signal(SIGXFSZ, SIG_IGN);
        // The limit is 1 MiB and the source a little over 3 MiB, so the copy breaks off after it
        // has written a part.
        const rlimit limit{1 << 20, 1 << 20};
        setrlimit(RLIMIT_FSIZE, &limit);
        // _Exit skips destructors and exit handlers, so the child does not clean up what it shares
        // with the parent. Code 3 means that the copy returned false.
        std::_Exit(Assets::CopyFile(from, to, ke::FileSystem::CopyOverwriteExisting) ? 0 : 3);
    };
    EXPECT_EXIT(limitedCopy(), ::testing::ExitedWithCode(3), "");
    const std::string there = Read("corvane/target.bin");
    EXPECT_TRUE(there == "old") << there.size() << " bytes";
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(m_root / "corvane"))
        names.push_back(entry.path().filename().string());
    EXPECT_THAT(names, ::testing::ElementsAre("target.bin"));
}

TEST_F(AssetFilesTest, AnAssetCopiedToASourceKeepsItsIdUnderAFreeName)
{
    // These names are taken on disk only. With "stone.png" and "stone 2.png" in use, the next free
    // name for the stone is "stone 3.png".
    for (const char* file : {"stone.png", "stone 2.png", "a.b.png"})
        ASSERT_TRUE(ke::FileStream::WriteFile(m_root / "corvane" / file, std::string("taken")));
    std::shared_ptr<ke::Asset> stone;
    ASSERT_TRUE(Assets::SaveBinaryFile(Abs("app/stone.png"), "stone", &stone));
    std::shared_ptr<ke::Asset> dotted;
    ASSERT_TRUE(Assets::SaveBinaryFile(Abs("app/a.b.png"), "dotted", &dotted));
    // With its meta blank, the id written to the copy's side file has to come from the asset
    // itself.
    dotted->meta = ke::AssetMeta(); // as if it had no side file

    // An asset cannot be copied into the source it already belongs to.
    EXPECT_FALSE(Assets::CopyAssetToSource(stone, app, ""));
    const auto copied = Assets::CopyAssetToSource(stone, corvane, "");
    ASSERT_TRUE(copied);
    EXPECT_EQ(copied->relpath, "stone 3.png");
    EXPECT_EQ(copied->id, stone->id);
    EXPECT_EQ(Read("corvane/stone 3.png"), "stone");
    // The id already has a live record in this source, so that record is returned and no "stone
    // 4.png" is made.
    EXPECT_EQ(Assets::CopyAssetToSource(stone, corvane, ""), copied); // there already
    // The name is taken at the top of the source but free in folder x, so it stays as it is.
    const auto second = Assets::CopyAssetToSource(dotted, corvane, "x");
    ASSERT_TRUE(second);
    EXPECT_EQ(second->relpath, "x/a.b.png");
    EXPECT_EQ(SideId("corvane/x/a.b.png"), dotted->id);
    ASSERT_TRUE(ke::FileStream::WriteFile(m_root / "corvane/x/c.png", std::string("c")));
    dotted->relpath = "a.b.png";
    // Deleting marks the record but leaves its id known, which the next copy depends on.
    ASSERT_TRUE(Assets::DeletePath(Abs("corvane/x/a.b.png")));
    ASSERT_TRUE(second->deleted);
    // A deleted record of the id comes back under the new copy's path.
    const auto revived = Assets::CopyAssetToSource(dotted, corvane, "");
    EXPECT_EQ(revived, second);
    // The number goes before the first dot of the name, not before the last extension: a.b.png
    // becomes "a 2.b.png".
    EXPECT_EQ(second->relpath, "a 2.b.png");

    // A voxel file is imported into the Corvane's voxel folder.
    ASSERT_TRUE(Assets::SaveBinaryFile(Abs("corvane/w.kv"), "kv"));
    // The reset drops the sources too, so both folders are added again. The second is now called
    // Library, so the voxel file to import no longer lies in a source named Corvane-Server.
    ke::asset::detail::ResetDatabase();
    app = Assets::AddSource(Abs("app"), "App Data", true, false, true, false);
    Assets::AddSource(Abs("corvane"), "Library", false, true, true, false);
    const auto imported = Assets::ImportAssetToCorvane(Assets::GetAssetByPath(Abs("corvane/w.kv")));
    ASSERT_TRUE(imported);
    EXPECT_EQ(imported->relpath, "Sdk/Corvane/Voxels/w.kv");
}

TEST_F(AssetFilesTest, DeletingAFolderReportsEveryFile)
{
    ASSERT_TRUE(Assets::SaveBinaryFile(Abs("corvane/d/a.png"), "a"));
    ASSERT_TRUE(Assets::SaveBinaryFile(Abs("corvane/d/e/b.png"), "b"));
    // Both records are fetched before the deletion, so their flags can be read afterwards. The
    // second lies one folder deeper and shows that the whole tree is reported.
    const auto a = Assets::GetAssetByPath(Abs("corvane/d/a.png"));
    const auto b = Assets::GetAssetByPath(Abs("corvane/d/e/b.png"));
    EXPECT_FALSE(Assets::DeletePath(Abs("corvane/missing")));
    EXPECT_FALSE(Assets::DeletePath(""));
    ASSERT_TRUE(Assets::DeletePath(Abs("corvane/d")));
    EXPECT_TRUE(a->deleted && b->deleted);
    EXPECT_FALSE(fs::exists(m_root / "corvane/d"));
}

TEST_F(AssetFilesTest, TextureAssetsForImages)
{
    std::shared_ptr<ke::Asset> image;
    ASSERT_TRUE(Assets::SaveBinaryFile(Abs("corvane/stone.png"), "png", &image));
    const auto texture = Assets::MakeTextureForImage(image);
    ASSERT_TRUE(texture);
    // The suffix is added to the full file name, extension included, so stone.png and a stone.jpg
    // would get different textures.
    EXPECT_EQ(texture->relpath, "stone.png.keTexture");
    EXPECT_NE(SideId("corvane/stone.png.keTexture"), Guid{});
    // The object has to be loaded before it is cast and read.
    ASSERT_TRUE(texture->EnsureLoaded());
    const auto& value = *static_cast<ke::test::TestTexture*>(texture->object.GetObject());
    EXPECT_EQ(value.image.id, image->id);
    EXPECT_EQ(value.sampler.id.ToHexString(), "c08029ec70ec16fd32fea1e427b6f7d0");
    EXPECT_EQ(value.usage, "Static");
    // Asking again returns the same asset, and the single log line below confirms that nothing was
    // created twice.
    EXPECT_EQ(Assets::MakeTextureForImage(image), texture);
    EXPECT_EQ(Assets::GetTextureForImage(image), texture);
    EXPECT_EQ(CountLogged("Assets: created texture 'stone.png.keTexture' for image 'stone'"), 1u);

    // A texture elsewhere that uses an image is preferred, and nothing is written.
    std::shared_ptr<ke::Asset> other;
    ASSERT_TRUE(Assets::SaveBinaryFile(Abs("corvane/other.png"), "png", &other));
    ASSERT_TRUE(Assets::WriteTextureAssetFile(Abs("corvane/elsewhere.keTexture"), other->id));
    // Writing the texture file does not register it. This call does, and without it the search for
    // a texture that uses the image would not find this one.
    const auto elsewhere = Assets::UpdateAssetByFile(Abs("corvane/elsewhere.keTexture"), ke::AssetFileAdded);
    EXPECT_EQ(Assets::MakeTextureForImage(other), elsewhere);
    EXPECT_FALSE(fs::exists(m_root / "corvane/other.png.keTexture"));
    EXPECT_FALSE(Assets::MakeTextureForImage(nullptr));
    EXPECT_FALSE(Assets::GetThumbnailTexture(Guid{}));
}

TEST_F(AssetFilesTest, OnlyAnImageGetsATextureFileBesideIt)
{
    std::shared_ptr<ke::Asset> script;
    ASSERT_TRUE(Assets::SaveBinaryFile(Abs("corvane/main.lua"), "return 1", &script));
    EXPECT_FALSE(Assets::MakeTextureForImage(script));
    EXPECT_FALSE(fs::exists(m_root / "corvane/main.lua.keTexture"));

    // The texture made for an image is no image: asking again for it writes
    // no texture of the texture.
    std::shared_ptr<ke::Asset> image;
    ASSERT_TRUE(Assets::SaveBinaryFile(Abs("corvane/moss.png"), "png", &image));
    const auto texture = Assets::MakeTextureForImage(image);
    ASSERT_TRUE(texture);
    EXPECT_FALSE(Assets::MakeTextureForImage(texture));
    EXPECT_FALSE(fs::exists(m_root / "corvane/moss.png.keTexture.keTexture"));

    // The deletion marks the shared record, so the pointer held here sees it and the next request
    // is refused.
    ASSERT_TRUE(Assets::DeletePath(Abs("corvane/moss.png")));
    std::shared_ptr<ke::Asset> gone = image;
    ASSERT_TRUE(gone->deleted);
    EXPECT_FALSE(Assets::MakeTextureForImage(gone));
}

TEST_F(AssetFilesTest, AThumbnailTextureIsFoundAtThePathMadeForItsAsset)
{
    const Guid id = Guid::FromHexString("0123456789abcdef00000000000000ff");
    EXPECT_EQ(Assets::MakeTexturePathForImage(id), ".ke-thumbnails/0123456789abcdef00000000000000ff.png.keTexture");
    EXPECT_EQ(Assets::MakeTexturePathForImage(Guid{}), "");

    // Nothing is registered under the path yet, so the lookup must come back empty instead of
    // making a texture.
    EXPECT_FALSE(Assets::GetThumbnailTexture(id));
    std::shared_ptr<ke::Asset> image;
    ASSERT_TRUE(
        Assets::SaveBinaryFile(Abs("corvane/.ke-thumbnails/0123456789abcdef00000000000000ff.png"), "png", &image));
    const std::string texturePath = Abs("corvane/" + Assets::MakeTexturePathForImage(id));
    // Two ids are in play: the file name carries the id of the asset shown, while the texture
    // refers to the id of the thumbnail image.
    ASSERT_TRUE(Assets::WriteTextureAssetFile(texturePath, image->id));
    const auto texture = Assets::UpdateAssetByFile(texturePath, ke::AssetFileAdded);
    ASSERT_TRUE(texture);
    EXPECT_EQ(Assets::GetThumbnailTexture(id), texture);
}

TEST_F(AssetFilesTest, PreloadLoadsTheChosenTypesAndLogsADamagedFile)
{
    // The pools exist before the preload and are given up with Release at the end, not with
    // delete.
    auto* pools = new ke::ThreadPools(false);
    ASSERT_TRUE(Assets::SaveBinaryFile(Abs("corvane/a.dat"), "12"));
    ASSERT_TRUE(Assets::SaveBinaryFile(Abs("corvane/b.dat"), "34"));
    ASSERT_TRUE(Assets::SaveBinaryFile(Abs("corvane/s.ogg"), "ogg"));
    // The length is passed because the sixth byte is zero; without it the string would end after
    // five bytes.
    ASSERT_TRUE(Assets::SaveBinaryFile(Abs("corvane/bad.keTexture"), std::string("\xff\x5b\xff\x01\x88\x00", 6) + "xx"));
    // The two type numbers cover the .dat files and the texture, so the .ogg file must stay
    // unloaded.
    Assets::PreloadAssets({141, 901});
    EXPECT_FALSE(Assets::GetAssetByPath(Abs("corvane/a.dat"))->object.IsEmpty());
    EXPECT_FALSE(Assets::GetAssetByPath(Abs("corvane/b.dat"))->object.IsEmpty());
    EXPECT_TRUE(Assets::GetAssetByPath(Abs("corvane/s.ogg"))->object.IsEmpty());
    EXPECT_TRUE(Logged("PreloadAssets: loading '" + Abs("corvane/bad.keTexture") + "' failed: XFile:"));
    // The damaged texture is counted as well: two .dat files and the texture make 3, and its
    // failure does not stop the others.
    EXPECT_TRUE(Logged("PreloadAssets loaded 3 assets in"));
    // An empty list sets no filter, so the .ogg file is loaded this time.
    Assets::PreloadAssets({});
    EXPECT_FALSE(Assets::GetAssetByPath(Abs("corvane/s.ogg"))->object.IsEmpty());
    pools->Release();
}
} // namespace
