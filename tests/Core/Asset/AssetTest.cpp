/*
 * Tests the asset record ke::Asset and its metadata ke::AssetMeta, from construction out of a path
 * to loading, stamping, deleting and saving. The first group builds records over made-up paths and
 * checks derived fields, ownership of the loaded object, value stamps and references. The metadata
 * group takes one record through its binary, node and side-file forms and then damages the bytes.
 * The AssetFileTest group writes real files into a temporary folder, so that loading by type,
 * image information and memory figures come from the disk. Types are registered in a process-wide
 * registry, so the tests that need the name maps or test types set them up first.
 */
#include "Core/Asset/Asset.h"

#include "Core/Asset/AssetLink.h"
#include "Core/Asset/TestAssetTypes.h"
#include "Core/File/FileStream.h"
#include "Core/File/XFile.h"
#include "Core/Image/Image.h"
#include "Core/Misc/MemoryUsageReport.h"
#include "Core/XNode/XNode.h"
#include "Support/LoggerFixture.h"
#include "Core/KEType/KEType.h"
#include "Support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace
{
// A loadable object whose frees are counted.
struct CountedResource
{
    // Shared by the whole process and not reset, so a test compares it with a value it took
    // beforehand.
    static inline int destroyed = 0;
};
constexpr KEType kCountedResourceId = 1250;

// Two tests call this in either order. The function-local static runs the lambda once per process,
// and the id check inside leaves an already filled registry entry alone.
void RegisterCountedResource()
{
    static const bool done = [] {
        // A free registry entry is recognised by its id of 0; the result is dereferenced at once,
        // so the lookup has to return an entry even for an id nobody registered.
        if (KETypeTryGetInfo(kCountedResourceId)->id == 0)
        {
            KETypeInfo* info = KETypeRegister<CountedResource>(kCountedResourceId, 0);
            // Create and Destroy are a pair over void*: what one makes with new CountedResource,
            // the other must cast back to that same type before delete. The count is raised there,
            // so it tells how often the registry's Destroy ran, not how often a destructor did.
            info->Create = [](void*& out) { out = new CountedResource; };
            info->Destroy = [](void* object) {
                ++CountedResource::destroyed;
                delete static_cast<CountedResource*>(object);
            };
        }
        return true;
    }();
    (void)done;
}

TEST(Asset, ConstructionDerivesNameExtensionAndType)
{
    // Must come before the case table, whose last row already calls KETypeFromName while it is
    // being built.
    KETypeInitNameMaps();
    struct Case
    {
        const char* relpath;
        const char* givenName;
        const char* name;
        const char* extension;
        KEType type;
    };
    // The last dot of the file name splits name from extension, so notes.tar.gz gives "notes.tar"
    // and "gz", and the dot in the folder old.d does not count. The extension is lowercased while
    // the name keeps its case. A given name replaces the derived one, and .hidden leaves an empty
    // name because its only dot is at the start.
    const Case cases[] = {
        {"Textures/Wall.PNG", "", "Wall", "png", 130},
        {"Docs/notes.tar.gz", "", "notes.tar", "gz", 0},
        {"old.d/README", "Readme file", "Readme file", "", 0},
        {"dir/.hidden", "", "", "hidden", 0},
        {"scripts/door.lua", "", "door", "lua", 152},
        {"Levels/Start.keScene", "", "Start", "kescene", KETypeFromName("Scene")},
    };
    const ke::Guid id{0x0123456789abcdefull, 0xfedcba9876543210ull};
    for (const Case& c : cases)
    {
        const std::string relpath = c.relpath;
        const ke::Asset asset(relpath, "/root/" + relpath, id, c.givenName);
        EXPECT_EQ(asset.id, id) << c.relpath;
        EXPECT_EQ(asset.relpath, relpath);
        EXPECT_EQ(asset.filepath, "/root/" + relpath);
        EXPECT_EQ(asset.name, c.name) << c.relpath;
        EXPECT_EQ(asset.extension, c.extension) << c.relpath;
        EXPECT_EQ(asset.type, c.type) << c.relpath;
    }
    // Without this the Start.keScene row would also pass if the name lookup and the constructor
    // both answered 0.
    EXPECT_NE(KETypeFromName("Scene"), 0);
}

TEST(Asset, EveryNewRecordStartsUnreadUnloadedAndUnowned)
{
    const ke::Asset built("a/b.png", "/r/a/b.png", ke::Guid{1, 2}, "");
    const ke::Asset plain;
    for (const ke::Asset* asset : {&built, &plain})
    {
        EXPECT_EQ(asset->revision, 0u);
        // Starts at -1, unlike revision, which starts at 0; the two differ, so the first
        // UpdateImageInfo has something to do.
        EXPECT_EQ(asset->imageInfoRevision, -1);
        EXPECT_EQ(asset->pixelFormat, 0u);
        EXPECT_EQ(asset->width, 0u);
        EXPECT_EQ(asset->height, 0u);
        EXPECT_FALSE(asset->deleted);
        EXPECT_EQ(asset->source, nullptr);
        EXPECT_TRUE(asset->text.empty());
        EXPECT_TRUE(asset->object.IsEmpty());
        EXPECT_TRUE(asset->meta.file.empty());
        EXPECT_TRUE(asset->meta.name.empty());
        EXPECT_EQ(asset->meta.id, ke::Guid{});
        EXPECT_EQ(asset->meta.type, 0);
    }
    EXPECT_EQ(plain.id, ke::Guid{});
    EXPECT_EQ(plain.type, 0);
    EXPECT_TRUE(plain.name.empty() && plain.relpath.empty() && plain.filepath.empty() && plain.extension.empty());
}

TEST(Asset, TheRecordFreesItsObjectThroughItsTypeOnce)
{
    RegisterCountedResource();
    // The counter may already have moved in an earlier test, so only the difference is checked.
    const int before = CountedResource::destroyed;
    {
        ke::Asset loaded("m/x.dat", "/r/m/x.dat", ke::Guid{}, "");
        ASSERT_TRUE(loaded.object.Create(kCountedResourceId));
    }
    EXPECT_EQ(CountedResource::destroyed, before + 1);

    {
        // A record that never got an object has nothing to free, so leaving this scope must not
        // reach Destroy and the count stays at before + 1.
        ke::Asset unloaded("m/y.dat", "/r/m/y.dat", ke::Guid{}, "");
    }
    EXPECT_EQ(CountedResource::destroyed, before + 1);
}

// A reader may keep what it found in an asset's value while the value's
// stamp stays, so every change of the value (on both sides of a move) must
// take a stamp that no value had before, and a copy gets one of its own.
TEST(Asset, EveryChangeOfTheValueTakesAStampNoValueHadBefore)
{
    RegisterCountedResource();
    ke::test::RegisterTestAssetTypes();
    ke::Asset first("m/x.dat", "/r/m/x.dat", ke::Guid{}, "");
    ke::Asset second("m/y.dat", "/r/m/y.dat", ke::Guid{}, "");
    // Collects every stamp met so far. Inserting one that is already there returns false in
    // .second, which is how a reused stamp shows up, even one last seen many steps earlier on the
    // other asset.
    std::set<uint64_t> seen{first.object.Stamp(), second.object.Stamp()};
    ASSERT_EQ(seen.size(), 2u);
    // The rows run in order and each builds on the state the previous ones left: the copy needs
    // the object made by the create row, and the move needs the link put in by Set. From the
    // cleared row on the value has already been destroyed, and it must still take a new stamp each
    // time.
    const struct
    {
        const char* what;
        // ASSERT_TRUE in such a function returns only from the function itself, so the loop goes
        // on and checks the stamps even after a failed create.
        std::function<void()> change;
        // Every value the step must restamp; the move lists both sides, since the emptied source
        // changed as well.
        std::vector<const ke::AssetValue*> changed;
    } changes[] = {
        {"create", [&] { ASSERT_TRUE(first.object.Create(kCountedResourceId)); }, {&first.object}},
        {"copy assigned", [&] { second.object = first.object; }, {&second.object}},
        {"set", [&] { first.object.Set(ke::AssetLink("Texture")); }, {&first.object}},
        {"moved", [&] { second.object = std::move(first.object); }, {&first.object, &second.object}},
        {"named", [&] { second.object.SetName("rock"); }, {&second.object}},
        {"destroyed", [&] { second.object.Destroy(); }, {&second.object}},
        {"cleared", [&] { second.object = {}; }, {&second.object}},
        {"value unloaded", [&] { second.UnloadValue(); }, {&second.object}},
        {"unloaded", [&] { second.Unload(); }, {&second.object}},
        {"deleted", [&] { second.MarkDeleted(); }, {&second.object}},
        {"undeleted", [&] { second.Undelete(); }, {&second.object}},
    };
    for (const auto& c : changes)
    {
        c.change();
        for (const ke::AssetValue* value : c.changed)
            EXPECT_TRUE(seen.insert(value->Stamp()).second) << c.what;
    }
    ke::Asset copy = first;
    EXPECT_TRUE(seen.insert(copy.object.Stamp()).second);
    const ke::Asset moved = std::move(copy);
    EXPECT_TRUE(seen.insert(moved.object.Stamp()).second);
    // Reading the moved-from record is intended here: its value has to carry a fresh stamp too, or
    // a reader would go on believing in what it had kept.
    EXPECT_TRUE(seen.insert(copy.object.Stamp()).second);
}

TEST(AssetMeta, NameIsTheFileUpToItsFirstDot)
{
    struct Case
    {
        const char* file;
        const char* name;
    };
    // The first dot decides, so notes.tar.gz becomes "notes" where the asset constructor above
    // derives "notes.tar". A leading dot is at position 0 and leaves nothing in front of it.
    const Case cases[] = {
        {"notes.tar.gz", "notes"}, {"README", "README"}, {".gitignore", ""}, {"", ""}, {"Wall.PNG", "Wall"},
    };
    const ke::Guid id{7, 9};
    for (const Case& c : cases)
    {
        const ke::AssetMeta meta(c.file, id, 130);
        EXPECT_EQ(meta.file, c.file);
        EXPECT_EQ(meta.name, c.name) << c.file;
        EXPECT_EQ(meta.id, id);
        EXPECT_EQ(meta.type, 130);
    }
}
TEST(Asset, ReferencesComeFromTheLoadedValueOfATypeThatCanHoldThem)
{
    ke::test::RegisterTestAssetTypes();
    ke::AssetLink first;
    first.id = ke::Guid{1, 1};
    first.type = 130;
    // Same id as the first link but another type, to show that the set tells links apart by id
    // alone.
    ke::AssetLink again = first;
    again.type = 901;
    ke::AssetLink second;
    second.id = ke::Guid{0, 2};

    auto holder = std::make_shared<ke::Asset>("a.bin", "/r/a.bin", ke::Guid{}, "");
    // Set by hand, because whether an asset can hold references is decided by the record's type,
    // not by the object it has loaded.
    holder->type = ke::test::kLinkHolderId;
    EXPECT_TRUE(holder->CanReferenceAssets());
    ke::AssetLinkSet links;
    holder->GetReferencedAssets(links); // nothing loaded
    EXPECT_TRUE(links.empty());

    ke::test::GiveLinks(*holder, {first, again, second});
    ke::Asset::CallTypeHandler(holder, links);
    // Three links go in and two come out, since two of them share Guid{1, 1}.
    ASSERT_EQ(links.size(), 2u);
    // The set is ordered by id with the first half leading, so Guid{0, 2} comes before Guid{1, 1}
    // although it was added last.
    EXPECT_EQ(links.begin()->id, second.id);
    EXPECT_EQ(std::next(links.begin())->type, 130); // the first link to an asset stays
    // A null asset is accepted and leaves the links already collected as they were.
    ke::Asset::CallTypeHandler(nullptr, links);
    EXPECT_EQ(links.size(), 2u);

    // A type without the operation reports nothing, whatever is loaded.
    holder->type = 130;
    EXPECT_FALSE(holder->CanReferenceAssets());
    ke::AssetLinkSet none;
    holder->GetReferencedAssets(none);
    EXPECT_TRUE(none.empty());
    holder->type = 4000; // beyond the registry
    EXPECT_FALSE(holder->CanReferenceAssets());
}

TEST(Asset, FileStatusComesFromTheDisk)
{
    const ke::test::TempDir root;
    const ke::FilePath path = root / "five.dat";
    ASSERT_TRUE(ke::FileStream::WriteFile(path, std::string("12345")));
    // The file gets 1700000000 seconds plus 750 ms and is expected to report 1700000000000, so the
    // time is in milliseconds but cut to whole seconds. Were the fraction kept, the result would
    // end in 750.
    const auto stamp = std::chrono::sys_seconds(std::chrono::seconds(1700000000));
    std::filesystem::last_write_time(path, std::chrono::file_clock::from_sys(stamp + std::chrono::milliseconds(750)));

    ke::Asset present("five.dat", path.generic_string(), ke::Guid{}, "");
    EXPECT_EQ(present.GetFileSize(), 5);
    EXPECT_EQ(present.GetLastModified(), 1700000000000);
    ke::Asset gone("gone.dat", (root / "gone.dat").generic_string(), ke::Guid{}, "");
    // A missing file is told by its size of -1, which an empty file cannot have; its time is 0.
    EXPECT_EQ(gone.GetFileSize(), -1);
    EXPECT_EQ(gone.GetLastModified(), 0);
    // The byte 0xff never occurs in valid UTF-8, so this path may not convert. The size query must
    // answer as for a missing file instead of letting an exception out.
    const ke::Asset notUtf8("x.dat", "/r/\xff.dat", ke::Guid{}, "");
    EXPECT_EQ(notUtf8.GetFileSize(), -1);

    // A record without a source counts as downloaded even when its file is missing, so Download
    // has nothing to fetch and progress is complete at once.
    EXPECT_TRUE(gone.IsDownloaded());
    gone.Download();
    EXPECT_EQ(gone.DownloadProgress(), 1.0f);
}
} // namespace

namespace
{
using ke::AssetMeta;

// Gives the bare record. The side file puts four header bytes in front of it, so an offset here is
// 4 higher in a side file.
std::string MetaBytes(const AssetMeta& meta)
{
    std::string bytes;
    meta.XSave(bytes);
    return bytes;
}

// The XFile error text of loading the bytes as a record; empty on success.
std::string LoadError(const std::string& bytes, AssetMeta& meta)
{
    // The size is passed along because the record contains zero bytes and cannot be treated as a
    // terminated string.
    ke::XFile file(bytes.data(), bytes.size());
    try
    {
        meta.XLoad(file);
        return "";
    }
    catch (const std::runtime_error& error)
    {
        return error.what();
    }
}

TEST(AssetMeta, BinaryRecordRoundTripsWithPackedLengths)
{
    KETypeInitNameMaps();
    const AssetMeta meta("rock.png", ke::Guid{0x0102030405060708ull, 0x1112131415161718ull}, 130);
    const std::string bytes = MetaBytes(meta);
    // Two tag bytes, the version as 01 00, then each text behind a length byte: 08 rock.png and 04
    // rock. The Guid's second half follows first, lowest byte leading, so 0x1112131415161718
    // starts with 18 17. The length of 24 stops the comparison after six of the Guid's bytes.
    const std::string expectedHead("\x92\x03\x01\x00\x08rock.png\x04rock\x18\x17\x16\x15\x14\x13\x12\x11", 24);
    EXPECT_EQ(bytes.substr(0, 24), expectedHead);
    // Tag and version take 4 bytes, the file name 1 + 8, the name 1 + 4, the Guid 16 and the type
    // 2, which makes 36.
    EXPECT_EQ(bytes.size(), 4u + 9 + 5 + 16 + 2);
    AssetMeta loaded;
    EXPECT_EQ(LoadError(bytes, loaded), "");
    EXPECT_EQ(loaded.file, "rock.png");
    EXPECT_EQ(loaded.name, "rock");
    EXPECT_EQ(loaded.id, meta.id);
    EXPECT_EQ(loaded.type, 130);

    // The two sides of the length limit. 254 still fits in the single byte at offset 4; from 255
    // on that byte is a marker and the real length follows as four bytes, lowest first, so 255 is
    // written as ff ff 00 00 00.
    for (const size_t length : {254u, 255u})
    {
        const std::string record = MetaBytes(AssetMeta(std::string(length, 'f'), ke::Guid{1, 1}, 0));
        EXPECT_EQ(static_cast<uint8_t>(record[4]), length == 254 ? 254 : 255) << length;
        if (length == 255)
        {
            EXPECT_EQ(record.substr(5, 4), std::string("\xff\x00\x00\x00", 4));
        }
    }

    struct Case
    {
        std::string bytes;
        const char* error;
    };
    // Byte 0 belongs to the tag and byte 2 to the version, so each copy breaks exactly one check
    // and must produce that check's own message.
    std::string wrongTag = bytes;
    wrongTag[0] = static_cast<char>(136);
    std::string version2 = bytes;
    version2[2] = 2;
    // The two shortened rows end inside the tag and inside the type at the very end, so running
    // out of data has to be noticed at both ends of the record.
    const Case cases[] = {
        {wrongTag, "XFile: LoadTypeVer: Serializable type mismatch."},
        {version2, "XFile: LoadTypeVer: Serializable version mismatch."},
        {bytes.substr(0, 1), "XFile: File data load failed."},
        {bytes.substr(0, bytes.size() - 1), "XFile: File data load failed."},
    };
    for (const Case& c : cases)
    {
        AssetMeta damaged;
        EXPECT_EQ(LoadError(c.bytes, damaged), c.error) << c.bytes.size();
    }
}

TEST(AssetMeta, NodeFormReadsGuidTextsAndTypeNames)
{
    KETypeInitNameMaps();
    const ke::Guid id{0x0123456789abcdefull, 0xfedcba9876543210ull};
    struct Case
    {
        const char* idText;
        ke::Guid id;
    };
    // Braces, a dash between the halves and capital digits are accepted. A text of 31 digits or
    // one with a letter that is no hex digit gives the zero Guid as a whole, not a partly read
    // one, and so does a missing child.
    const Case cases[] = {
        {"0123456789abcdeffedcba9876543210", id},
        {"{0123456789abcdef-FEDCBA9876543210}", id},
        {"0123456789abcdeffedcba987654321", ke::Guid{}},
        {"0123456789abcdeffedcba987654321g", ke::Guid{}},
        {nullptr, ke::Guid{}},
    };
    for (const Case& c : cases)
    {
        XNode node;
        node.Clear(true);
        node.AddChild("file").value.SetText("a.png");
        if (c.idText)
            node.AddChild("id").value.SetText(c.idText);
        node.AddChild("type").value.SetText("Image");
        AssetMeta meta;
        // The node has no name child, so this value has to survive the read.
        meta.name = "kept";
        meta.XSer(node);
        EXPECT_EQ(meta.id, c.id) << (c.idText ? c.idText : "(none)");
        EXPECT_EQ(meta.file, "a.png");
        EXPECT_EQ(meta.name, "kept");
        EXPECT_EQ(meta.type, 130);
    }
    XNode noType;
    noType.Clear(true);
    AssetMeta meta;
    // Not 0 beforehand, so that the 0 afterwards proves a missing type child resets the field,
    // where a missing name is left alone.
    meta.type = 5;
    meta.XSer(noType);
    EXPECT_EQ(meta.type, 0);
}

TEST(AssetMeta, SideFilesAreWrittenAsXmlAndReadInBothForms)
{
    KETypeInitNameMaps();
    const ke::test::TempDir root;
    const std::string path = (root / "rock.png.zma").generic_string();
    const AssetMeta meta("rock.png", ke::Guid{0xaull, 0xbull}, 130);
    // The second argument picks the form, false for XML and true for binary. The third asks to
    // skip the write when the file already holds this content, and the result says whether
    // something was written.
    ASSERT_TRUE(meta.SaveSidecar(path, false, false));
    std::string text;
    ASSERT_TRUE(ke::FileStream::ReadTextFile(root / "rock.png.zma", text));
    const size_t file = text.find("<file>rock.png</file>");
    const size_t name = text.find("<name>rock</name>");
    // Both halves are padded to 16 digits with the first half in front, so 0xa and 0xb keep their
    // places.
    const size_t id = text.find("<id>000000000000000a000000000000000b</id>");
    const size_t type = text.find("<type>Image</type>");
    EXPECT_NE(text.find("<kelvora>"), std::string::npos) << text;
    // find answers npos, the largest value, for a missing tag. The chain of < together with the
    // last test therefore proves the order and also that all four are present.
    EXPECT_TRUE(file < name && name < id && id < type && type != std::string::npos) << text;
    EXPECT_FALSE(meta.SaveSidecar(path, false, true)); // unchanged: nothing written

    AssetMeta fromXml;
    EXPECT_TRUE(fromXml.LoadSidecar(path));
    EXPECT_EQ(fromXml.id, meta.id);
    EXPECT_EQ(fromXml.name, "rock");
    AssetMeta fromText;
    EXPECT_TRUE(fromText.LoadFromData(text));
    EXPECT_EQ(fromText.id, meta.id);

    // Overwrites the XML under the same name, so LoadSidecar can only tell the form from the
    // content.
    ASSERT_TRUE(meta.SaveSidecar(path, true, false));
    AssetMeta fromBinary;
    EXPECT_TRUE(fromBinary.LoadSidecar(path));
    EXPECT_EQ(fromBinary.type, 130);
    std::string binary;
    ASSERT_TRUE(ke::FileStream::ReadBinaryFile(root / "rock.png.zma", binary));
    // These four bytes mark the binary form and stand in front of the record.
    EXPECT_EQ(binary.substr(0, 4), std::string("\xff\x5b\xff\x01", 4));
    AssetMeta fromBinaryData;
    EXPECT_TRUE(fromBinaryData.LoadFromData(binary));
    EXPECT_EQ(fromBinaryData.id, meta.id);

    // Damaged forms are refused, never thrown.
    std::string version2 = binary;
    // Offset 6 is the version byte: 4 header bytes and then offset 2 of the record.
    version2[6] = 2;
    // Nothing at all, a record that stops after its version's first byte, one that lost its last 3
    // bytes, a foreign version, and XML that is never closed.
    for (const std::string& bad : {std::string(), std::string("\xff\x5b\xff\x01\x92\x03\x01", 7),
                                   binary.substr(0, binary.size() - 3), version2, std::string("<kelvora><file>")})
    {
        AssetMeta damaged;
        EXPECT_FALSE(damaged.LoadFromData(bad)) << bad.size();
    }
    AssetMeta missing;
    EXPECT_FALSE(missing.LoadSidecar((root / "none.zma").generic_string()));
    // The fourth byte may be 0 or 1, and at least 8 bytes are needed, so the last string fails
    // with 7 although its header is right. The lengths are spelled out because a literal with a
    // zero byte would otherwise end there.
    EXPECT_TRUE(ke::IsXFileData(std::string("\xff\x5b\xff\x00xxxx", 8)));
    EXPECT_FALSE(ke::IsXFileData(std::string("\xff\x5b\xff\x02xxxx", 8)));
    EXPECT_FALSE(ke::IsXFileData(std::string("\xff\x5b\xff\x01xxx", 7)));
}

// An asset record over a file of a temporary folder, without a source.
class AssetFileTest : public ke::test::LoggerFixture
{
protected:
    void SetUp() override
    {
        LoggerFixture::SetUp();
        ke::test::RegisterTestAssetTypes();
    }
    // Writes the file first and returns a fresh record that has read nothing yet. It uses
    // EXPECT_TRUE because the fatal ASSERT macros only work in functions that return void.
    std::shared_ptr<ke::Asset> File(const std::string& relpath, const std::string& bytes)
    {
        EXPECT_TRUE(ke::FileStream::WriteFile(m_root / relpath, bytes));
        return std::make_shared<ke::Asset>(relpath, (m_root / relpath).generic_string(), ke::Guid{1, 1}, "");
    }
    // Encodes a real picture, so that the sizes a test reads back come from decoding and not from
    // the record.
    static std::string Png(int width, int height)
    {
        ke::Image image({width, height}, ke::PixelFormat::RGBA8888);
        std::vector<uint8_t> bytes;
        EXPECT_TRUE(image.SaveAsPNG(0, 0, bytes));
        return std::string(bytes.begin(), bytes.end());
    }
    // Builds a binary texture file by hand so the caller can choose the fourth header byte. The
    // header has to be in file.data before XFileSave, which adds the object behind it. Type 901
    // must be registered by then, which SetUp sees to.
    static std::string TextureBytes(uint8_t headerVersion)
    {
        ke::XFile file;
        ke::test::TestTexture texture;
        texture.image.id = ke::Guid{4, 4};
        texture.usage = "Static";
        file.data.assign("\xff\x5b\xff", 3);
        file.data.push_back(static_cast<char>(headerVersion));
        KETypeTryGetInfo(901)->XFileSave(&texture, file);
        return file.data;
    }

    ke::test::TempDir m_root;
};

TEST_F(AssetFileTest, ValuesLoadByTypeAndTheTextCacheIsGivenUp)
{
    const auto dds = File("a.dds", "DDS whatever");
    EXPECT_TRUE(dds->Load().IsEmpty());
    EXPECT_FALSE(dds->EnsureLoaded());
    dds->UpdateImageInfo();
    // The revision is noted even though no size was found, so a picture that cannot be read is not
    // tried again until its revision changes.
    EXPECT_EQ(dds->imageInfoRevision, 0);
    EXPECT_EQ(dds->width, 0u);

    const auto png = File("a.png", Png(3, 2));
    ASSERT_TRUE(png->EnsureLoaded());
    EXPECT_EQ(png->object.GetType(), 130);
    EXPECT_EQ(png->width, 3u);
    EXPECT_EQ(png->height, 2u);
    // Once the value exists the file's bytes are dropped, so they are not held twice.
    EXPECT_TRUE(png->text.empty());
    const auto broken = File("b.png", "not a picture");
    ASSERT_TRUE(broken->EnsureLoaded()); // an invalid image is still a value
    EXPECT_EQ(broken->pixelFormat, 0u);

    const auto script = File("a.lua", "return 1");
    // A script has no value object; its text is the content. EnsureLoaded therefore answers false
    // yet keeps the text, and the second call must not lose it.
    EXPECT_FALSE(script->EnsureLoaded());
    EXPECT_FALSE(script->EnsureLoaded());
    EXPECT_EQ(script->text, "return 1");
    // A script file that claims more than a text may hold is not read.
    const auto sparse = File("sparse.lua", "return 1");
    // Grows the file to one byte over the limit without writing the content, which keeps the test
    // cheap.
    std::filesystem::resize_file(m_root / "sparse.lua", ke::Asset::kMaxTextBytes + 1);
    EXPECT_FALSE(sparse->ReadText());
    EXPECT_TRUE(sparse->text.empty());

    const auto data = File("a.dat", "12345");
    ASSERT_TRUE(data->EnsureLoaded());
    EXPECT_EQ(static_cast<ke::BinData*>(data->object.GetObject()) == nullptr, false);
    EXPECT_TRUE(data->text.empty());
    const auto sound = File("a.ogg", "OggS");
    ASSERT_TRUE(sound->EnsureLoaded());
    // The object of a sound is itself a shared_ptr to the AudioFile, so GetObject points at that
    // shared_ptr and needs a second dereference.
    EXPECT_EQ((*static_cast<std::shared_ptr<ke::AudioFile>*>(sound->object.GetObject()))->content, "OggS");
    EXPECT_TRUE(sound->text.empty());

    // Binary texture files load through the binary loader; with the header's
    // version byte 2 the same bytes are XML text, which does not parse.
    const auto binary = File("t.keTexture", TextureBytes(1));
    ASSERT_TRUE(binary->EnsureLoaded());
    EXPECT_EQ(static_cast<ke::test::TestTexture*>(binary->object.GetObject())->usage, "Static");
    EXPECT_TRUE(File("u.keTexture", TextureBytes(2))->Load().IsEmpty());
    EXPECT_TRUE(Logged("Failed to parse XML file"));
    std::string cut = TextureBytes(1);
    cut.resize(cut.size() - 2);
    const auto damaged = File("d.keTexture", cut);
    // A cut binary value throws to the caller, unlike damaged metadata, which is refused with
    // false. The record must be left without a half-read object.
    EXPECT_THROW(damaged->EnsureLoaded(), std::runtime_error);
    EXPECT_TRUE(damaged->object.IsEmpty());

    // XML loads as the type of the file's extension, whatever `type` says.
    const auto xml = File("x.keTexture", "<kelvora><Texture type=\"Texture\"><usage>Dynamic</usage></Texture></kelvora>");
    xml->type = ke::test::kLinkHolderId;
    // Held in a local so the object is alive while its usage is read below.
    const ke::KEAny value = xml->Load();
    ASSERT_EQ(value.GetType(), 901);
    EXPECT_EQ(static_cast<ke::test::TestTexture*>(value.GetObject())->usage, "Dynamic");

    // The file is still on disk, so the three refusals come from the deleted flag alone.
    xml->MarkDeleted();
    EXPECT_TRUE(xml->Load().IsEmpty());
    EXPECT_FALSE(xml->EnsureLoaded());
    EXPECT_FALSE(xml->ReadText());
}

TEST_F(AssetFileTest, NodesImageInformationAndTheDeletedState)
{
    const auto xml = File("n.keTexture", "<kelvora><usage>Static</usage></kelvora>");
    XNode node;
    ASSERT_TRUE(xml->LoadNode(node));
    EXPECT_NE(node.GetRoot().FindChild("usage"), nullptr);
    EXPECT_TRUE(xml->text.empty());
    XNode other;
    // Refused although the content is XML, because a script is not a node type; the next one has
    // the right extension but binary content.
    EXPECT_FALSE(File("n.lua", "<kelvora/>")->LoadNode(other));
    EXPECT_FALSE(File("m.keTexture", TextureBytes(1))->LoadNode(other));

    const auto png = File("i.png", Png(5, 4));
    png->UpdateImageInfo();
    EXPECT_EQ(png->width, 5u);
    EXPECT_EQ(png->height, 4u);
    EXPECT_EQ(png->pixelFormat, static_cast<uint32_t>(ke::PixelFormat::RGBA8888));
    EXPECT_EQ(png->imageInfoRevision, 0);
    // The picture on disk is now 7 by 1, yet the record keeps 5 by 4 until its revision is raised:
    // a changed file is noticed through revision, not through the disk.
    ASSERT_TRUE(ke::FileStream::WriteFile(m_root / "i.png", Png(7, 1)));
    png->UpdateImageInfo(); // same revision: not read again
    EXPECT_EQ(png->width, 5u);
    ++png->revision;
    png->UpdateImageInfo();
    EXPECT_EQ(png->width, 7u);
    EXPECT_TRUE(png->text.empty());

    // Undelete of a live asset keeps what it holds.
    ASSERT_TRUE(png->EnsureLoaded());
    ASSERT_TRUE(png->ReadText());
    png->Undelete();
    EXPECT_FALSE(png->object.IsEmpty());
    EXPECT_FALSE(png->text.empty());
    png->MarkDeleted();
    EXPECT_TRUE(png->object.IsEmpty() && png->text.empty() && png->IsDeleted());
    png->Undelete();
    EXPECT_FALSE(png->IsDeleted());

    // SetName without a source touches the record only.
    png->SetName("Photo");
    EXPECT_EQ(png->name, "Photo");
    // The metadata was empty until now, so a rename also has to fill in the file name and id from
    // the record, or a later save would write a blank entry.
    EXPECT_EQ(png->meta.name, "Photo");
    EXPECT_EQ(png->meta.file, "i.png");
    EXPECT_EQ(png->meta.id, png->id);
    EXPECT_FALSE(std::filesystem::exists(m_root / "i.png.zma"));
}

// The script holds only its text, the 8 bytes of "return 1". The data file gave its text up when
// it loaded, so it counts as loaded and not as cached, and each asset lands in one column.
TEST_F(AssetFileTest, TheMemoryReportTakesTextsAndLoadedValues)
{
    const auto script = File("a.lua", "return 1");
    ASSERT_TRUE(script->ReadText());
    const auto data = File("a.dat", "12345");
    ASSERT_TRUE(data->EnsureLoaded());
    ke::MemoryUsageReport report;
    script->AddMemoryStats(report);
    data->AddMemoryStats(report);
    EXPECT_EQ(report.assetsCacheBytes, 8u);
    EXPECT_EQ(report.assetsCached, 1u);
    EXPECT_EQ(report.assetsLoaded, 1u);
    EXPECT_EQ(report.resourcesByType.at("BinData").count, 1u);
}
} // namespace
