#include "Core/Asset/Asset.h"

#include "Core/KEType/KEType.h"

#include <gtest/gtest.h>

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
        EXPECT_EQ(asset.extension, c.extension) << c.relpath;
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
        EXPECT_EQ(asset->revision, 0u);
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
} // namespace
