#include "Core/Asset/Asset.h"

#include "Core/Asset/AssetLink.h"
#include "Core/Asset/TestAssetTypes.h"
#include "Core/File/FileStream.h"
#include "Core/KEType/KEType.h"
#include "Support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

namespace
{
// A loadable object whose frees are counted.
struct CountedResource
{
    static inline int destroyed = 0;
};
constexpr KEType kCountedResourceId = 1250;

void RegisterCountedResource()
{
    static const bool done = [] {
        if (KETypeTryGetInfo(kCountedResourceId)->id == 0)
        {
            KETypeInfo* info = KETypeRegister<CountedResource>(kCountedResourceId, 0);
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
    KETypeInitNameMaps();
    struct Case
    {
        const char* relpath;
        const char* givenName;
        const char* name;
        const char* extension;
        KEType type;
    };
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
        EXPECT_EQ(asset.ext, c.extension) << c.relpath;
        EXPECT_EQ(asset.type, c.type) << c.relpath;
    }
    EXPECT_NE(KETypeFromName("Scene"), 0);
}

TEST(Asset, EveryNewRecordStartsUnreadUnloadedAndUnowned)
{
    const ke::Asset built("a/b.png", "/r/a/b.png", ke::Guid{1, 2}, "");
    const ke::Asset plain;
    for (const ke::Asset* asset : {&built, &plain})
    {
        EXPECT_EQ(asset->changeCount, 0);
        EXPECT_EQ(asset->imageInfoCount, -1);
        EXPECT_EQ(asset->imageFormat, 0u);
        EXPECT_EQ(asset->imageWidth, 0u);
        EXPECT_EQ(asset->imageHeight, 0u);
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
    EXPECT_TRUE(plain.name.empty() && plain.relpath.empty() && plain.filepath.empty() && plain.ext.empty());
}

TEST(Asset, TheRecordFreesItsObjectThroughItsTypeOnce)
{
    RegisterCountedResource();
    const int before = CountedResource::destroyed;
    {
        ke::Asset loaded("m/x.dat", "/r/m/x.dat", ke::Guid{}, "");
        ASSERT_TRUE(loaded.object.Create(kCountedResourceId));
    }
    EXPECT_EQ(CountedResource::destroyed, before + 1);

    {
        ke::Asset unloaded("m/y.dat", "/r/m/y.dat", ke::Guid{}, "");
    }
    EXPECT_EQ(CountedResource::destroyed, before + 1);
}

TEST(AssetMeta, NameIsTheFileUpToItsFirstDot)
{
    struct Case
    {
        const char* file;
        const char* name;
    };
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
    ke::AssetLink again = first;
    again.type = 901;
    ke::AssetLink second;
    second.id = ke::Guid{0, 2};

    auto holder = std::make_shared<ke::Asset>("a.bin", "/r/a.bin", ke::Guid{}, "");
    holder->type = ke::test::kLinkHolderId;
    EXPECT_TRUE(holder->CanReferenceAssets());
    ke::AssetLinkSet links;
    holder->GetReferencedAssets(links); // nothing loaded
    EXPECT_TRUE(links.empty());

    ke::test::GiveLinks(*holder, {first, again, second});
    ke::Asset::CallTypeHandler(holder, links);
    ASSERT_EQ(links.size(), 2u);
    EXPECT_EQ(links.begin()->id, second.id);
    EXPECT_EQ(std::next(links.begin())->type, 130); // the first link to an asset stays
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
    const auto stamp = std::chrono::sys_seconds(std::chrono::seconds(1700000000));
    std::filesystem::last_write_time(path, std::chrono::file_clock::from_sys(stamp + std::chrono::milliseconds(750)));

    ke::Asset present("five.dat", path.generic_string(), ke::Guid{}, "");
    EXPECT_EQ(present.GetFileSize(), 5);
    EXPECT_EQ(present.GetLastModified(), 1700000000000);
    ke::Asset gone("gone.dat", (root / "gone.dat").generic_string(), ke::Guid{}, "");
    EXPECT_EQ(gone.GetFileSize(), -1);
    EXPECT_EQ(gone.GetLastModified(), 0);
    const ke::Asset notUtf8("x.dat", "/r/\xff.dat", ke::Guid{}, "");
    EXPECT_EQ(notUtf8.GetFileSize(), -1);

    EXPECT_TRUE(gone.IsDownloaded());
    gone.Download();
    EXPECT_EQ(gone.DownloadProgress(), 1.0f);
}
} // namespace
