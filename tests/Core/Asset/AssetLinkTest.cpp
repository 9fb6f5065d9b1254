/*
 * Checks how an asset link finds its record, how it is saved and loaded, and how links behave in
 * sets and KEAny values. A link names its asset by a Guid or by an older text id and caches the
 * record it finds, so many tests put a real file into one of two folder sources and then ask the
 * link for it. XSave and XLoad handle the binary form; XSer handles the node form and saves or
 * loads depending on the node's loading flag. Loading drops the cached record, since the id it was
 * found by may have changed.
 */
#include "Core/Asset/AssetLink.h"

#include "Core/Asset/Asset.h"
#include "Core/Asset/Assets.h"
#include "Core/Asset/AssetDatabaseFixture.h"
#include "Core/Asset/TestAssetTypes.h"
#include "Core/File/FileStream.h"
#include "Core/File/XFile.h"
#include "Core/KEAny/KEAny.h"
#include "Core/XNode/XNode.h"
#include "Support/TempDir.h"
#include "Support/Thrown.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace
{
using ke::Asset;
using ke::AssetLink;
using ke::Guid;
using ke::test::ThrownMessage;

// The sixteen bytes all differ, so a swapped half or a wrong byte order shows up in the text and
// binary checks below.
constexpr Guid kRockId{0x0123456789abcdefull, 0x00112233445566ffull};
constexpr Guid kUnknownId{0x7777ull, 0x1ull};
constexpr KEType kTextureId = 901;
constexpr KEType kMaterialId = 902;

// Turns a saved tree into one to load from.
void SetLoading(XNode& node)
{
    // Each node carries its own flag, so the children need it as well as the root.
    node.loading = true;
    for (auto& child : node.children)
        SetLoading(*child);
}

// Two folder sources below the test's folder: "server" serves only the
// server side, "client" only the client side.
class AssetLinkTest : public ke::test::AssetDatabaseFixture
{
protected:
    void SetUp() override
    {
        AssetDatabaseFixture::SetUp();
        std::filesystem::create_directories(m_root / "server");
        std::filesystem::create_directories(m_root / "client");
        // The flags stand for no asset list, no writing of side files, then server side and client
        // side. The server source goes in first, and the search without a side relies on that
        // order.
        ke::Assets::AddSource((m_root / "server").generic_string(), "Server Test", false, false, true, false);
        ke::Assets::AddSource((m_root / "client").generic_string(), "Client Test", false, false, false, true);
    }

    // The record of a new file of a source, given an id.
    std::shared_ptr<Asset> MakeAsset(const std::string& source, const std::string& relpath, Guid id)
    {
        const ke::FilePath path = m_root / source / relpath;
        std::filesystem::create_directories(path.parent_path());
        // EXPECT rather than ASSERT, because a fatal assertion needs a function that returns void.
        // The file must be on disk before it is announced: an added file that does not exist gets
        // no record.
        EXPECT_TRUE(ke::FileStream::WriteFile(path, std::string("data")));
        return ke::Assets::UpdateAssetByFile(path.generic_string(), ke::AssetFileAdded, {}, id);
    }

    ke::test::TempDir m_root;
};

TEST_F(AssetLinkTest, ConstructionSetsTypeIdAndCachedAsset)
{
    // With neither an id nor an old id the link names nothing, so it counts as empty rather than
    // missing.
    AssetLink empty;
    EXPECT_EQ(empty.GetAsset(), nullptr);
    EXPECT_FALSE(empty.IsMissing());
    EXPECT_EQ(empty.GetAssetName(), "");
    EXPECT_EQ(empty.ToString(), "AssetLink(Unknown)");

    const AssetLink texture("Texture");
    EXPECT_EQ(texture.type, kTextureId);
    EXPECT_EQ(texture.ToString(), "AssetLink(Texture)");
    EXPECT_EQ(AssetLink("NoSuchType").type, 0);
    AssetLink unregistered;
    unregistered.type = 1281;
    EXPECT_EQ(unregistered.GetTypeName(), "Invalid");

    const std::shared_ptr<Asset> rock = MakeAsset("server", "rock.keTexture", kRockId);
    ASSERT_TRUE(rock);
    AssetLink toRock(rock);
    EXPECT_EQ(toRock.asset, rock);
    EXPECT_EQ(toRock.id, kRockId);
    EXPECT_EQ(toRock.type, kTextureId);
    EXPECT_EQ(toRock.GetAssetName(), "rock");
    // The braces matter: with parentheses this line would declare a function instead of a link.
    const AssetLink none{std::shared_ptr<Asset>()};
    EXPECT_FALSE(none.asset);
    EXPECT_EQ(none.id, Guid{});

    // The old id is set first so that Clear has all four fields to reset.
    toRock.SetOldId("rock");
    toRock.Clear();
    EXPECT_FALSE(toRock.asset);
    EXPECT_EQ(toRock.id, Guid{});
    EXPECT_EQ(toRock.type, 0);
    EXPECT_EQ(toRock.oldId, "");
}

TEST_F(AssetLinkTest, ResolutionCachesAFoundAssetAndSearchesAgainUntilFound)
{
    AssetLink link;
    link.id = kRockId;
    EXPECT_TRUE(link.IsMissing());
    EXPECT_EQ(link.GetAsset(), nullptr);

    // A record that gets the id later is found by the next search.
    const std::shared_ptr<Asset> rock = MakeAsset("server", "rock.keTexture", kRockId);
    // The failed search above was not remembered; otherwise this call would still return null.
    EXPECT_EQ(link.GetAsset(), rock.get());
    EXPECT_FALSE(link.IsMissing());
    EXPECT_EQ(link.GetAssetName(), "rock");

    // The cached asset answers without the database, even for a deleted file.
    ke::asset::detail::ResetDatabase();
    EXPECT_EQ(link.GetSharedAsset(), rock);
    EXPECT_EQ(&link.Resolve(), &link);
    EXPECT_FALSE(Logged("AssetsReworkError"));
}

TEST_F(AssetLinkTest, SideRestrictedResolutionDropsAnAssetOfTheOtherSide)
{
    // Two sources may hold the same id, one record each, so the side decides which one the link
    // gets.
    const std::shared_ptr<Asset> onServer = MakeAsset("server", "rock.keTexture", kRockId);
    const std::shared_ptr<Asset> onClient = MakeAsset("client", "copy/rock.keTexture", kRockId);
    AssetLink link;
    link.id = kRockId;
    EXPECT_EQ(link.GetAsset(), onServer.get()); // the whole database: first source first
    // false asks for the client side, true for the server side. The cached server record does not
    // serve the client, so it is dropped and the id is searched again.
    EXPECT_EQ(link.GetAsset(false), onClient.get());
    EXPECT_EQ(link.GetAsset(false), onClient.get());
    EXPECT_EQ(link.GetAsset(true), onServer.get());
    EXPECT_EQ(&link.Resolve(false), &link);
    EXPECT_EQ(link.asset, onClient);

    // An asset without a source serves no side.
    AssetLink loose(std::make_shared<Asset>("x.keTexture", "/nowhere/x.keTexture", kRockId, ""));
    EXPECT_EQ(loose.GetAsset(true), onServer.get());

    AssetLink unknown;
    unknown.id = kUnknownId;
    EXPECT_EQ(unknown.GetAsset(false), nullptr);
}

TEST_F(AssetLinkTest, SetOldIdDerivesTypeOrAppendsItsName)
{
    AssetLink data;
    // The link has no type yet, so it takes one from the text after the dot: BinData is type 141.
    data.SetOldId("Data/hu_set64k.BinData");
    EXPECT_EQ(data.type, 141);
    EXPECT_EQ(data.oldId, "Data/hu_set64k.BinData");
    EXPECT_FALSE(Logged("AssetsReworkError"));

    // Again with another text: reported, stored, now with the type's name.
    data.SetOldId("Data/other");
    EXPECT_EQ(data.oldId, "Data/other.BinData");
    EXPECT_EQ(CountLogged("AssetsReworkError: AssetLink::SetOldId different id!"), 1u);
    // The name is appended before the comparison, so Data/other becomes Data/other.BinData, equals
    // the stored text and is not reported again.
    data.SetOldId("Data/other");
    EXPECT_EQ(CountLogged("AssetsReworkError: AssetLink::SetOldId different id!"), 1u);

    AssetLink voxels;
    // Type 151 is an exception: its old id is stored without the type's name.
    voxels.type = 151;
    voxels.SetOldId("Levels/castle");
    EXPECT_EQ(voxels.oldId, "Levels/castle");

    AssetLink material("Material");
    material.SetOldId("skybox_material");
    EXPECT_EQ(material.oldId, "skybox_material.Material");
    EXPECT_EQ(material.type, kMaterialId);

    AssetLink noDot;
    noDot.SetOldId("Textures/texpaint/bedrock_albedo");
    EXPECT_EQ(noDot.type, 0);
    EXPECT_EQ(noDot.oldId, "Textures/texpaint/bedrock_albedo");

    material.SetOldId("");
    EXPECT_EQ(material.oldId, "skybox_material.Material");
    EXPECT_TRUE(Logged("AssetsReworkError: AssetLink::SetOldId empty old id!"));
}

TEST_F(AssetLinkTest, LegacyLinksResolveAndBecomeIdLinksWhenSaved)
{
    const std::shared_ptr<Asset> castle = MakeAsset("client", "Worlds/castle.kv", kRockId);
    AssetLink link;
    // The folder differs from Worlds, so the file name has to lead to the record. IsMissing is
    // asked before anything is cached and has to search by itself.
    link.SetOldId("Old/castle.kv");
    EXPECT_FALSE(link.IsMissing());
    EXPECT_EQ(link.GetAsset(), castle.get());

    // A fresh link with nothing cached: saving looks up the old id, stores the found id in the
    // link and leaves the cache empty.
    AssetLink saved;
    saved.SetOldId("Old/castle.kv");
    XNode node;
    // Clear(false) prepares a node for saving, Clear(true) one for loading.
    node.Clear(false);
    saved.XSer(node);
    EXPECT_EQ(saved.id, kRockId);
    EXPECT_FALSE(saved.asset);
    ASSERT_NE(node.FindChild("id"), nullptr);
    EXPECT_EQ(node.FindChild("id")->value.GetText(), "0123456789abcdef00112233445566ff");

    AssetLink unknown;
    unknown.SetOldId("skybox_material.Material");
    EXPECT_EQ(unknown.GetAsset(), nullptr);
    XNode unknownNode;
    unknownNode.Clear(false);
    // An old id that is not found does not stop the save: the node gets a zero id and the type
    // taken from the suffix.
    unknown.XSer(unknownNode);
    EXPECT_TRUE(Logged("Unref asset: skybox_material.Material"));
    EXPECT_TRUE(Logged("AssetsReworkError: GetAssetByOldId err not found: skybox_material.Material"));
    EXPECT_EQ(unknownNode.FindChild("id")->value.GetText(), std::string(32, '0'));
    EXPECT_EQ(unknownNode.FindChild("type")->value.GetText(), "Material");
}

TEST_F(AssetLinkTest, BinaryFormRoundTripsWithoutTheCachedAsset)
{
    AssetLink link(MakeAsset("server", "rock.keTexture", kRockId));
    link.oldId = std::string(300, 'x');
    ke::XFile file;
    link.XSave(file);
    // The type number 136 and version 1 take two bytes each, low byte first. The id follows with
    // its low half first, then type 901 (0x0385) as 0x85, 0x03. A length of 300 does not fit one
    // byte, so 255 announces a four-byte length, 0x0000012c. That makes 27 bytes before the text.
    const std::string head = ke::test::Bytes({136, 0, 1, 0, 0xff, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11, 0x00, 0xef, 0xcd, 0xab,
                                    0x89, 0x67, 0x45, 0x23, 0x01, 0x85, 0x03, 255, 0x2c, 0x01, 0, 0});
    EXPECT_EQ(file.data.substr(0, head.size()), head);
    EXPECT_EQ(file.data.size(), head.size() + 300);

    // The copy starts with the cached record and a wrong id and type, so the load has to replace
    // all three.
    AssetLink loaded = link;
    loaded.id = kUnknownId;
    loaded.type = 0;
    loaded.XLoad(file);
    EXPECT_EQ(loaded.id, kRockId);
    EXPECT_EQ(loaded.type, kTextureId);
    EXPECT_EQ(loaded.oldId, link.oldId);
    EXPECT_FALSE(loaded.asset);
    EXPECT_EQ(file.Remaining(), 0u);
}

TEST_F(AssetLinkTest, DamagedBinaryFormThrowsTheXFileTexts)
{
    const std::string loadFailed = "XFile: File data load failed.";
    struct Case
    {
        std::string bytes;
        std::string error;
    };
    // In order: a type number cut in half, a wrong type number, a cut version, a version that is
    // too high, an id with 3 of its 16 bytes, and a text of length 5 with one character. The last
    // case has version 0, which passes the version check.
    const Case cases[] = {
        {ke::test::Bytes({136}), loadFailed},
        {ke::test::Bytes({137, 0, 1, 0}), "XFile: LoadTypeVer: Serializable type mismatch."},
        {ke::test::Bytes({136, 0, 1}), loadFailed},
        {ke::test::Bytes({136, 0, 2, 0}), "XFile: LoadTypeVer: Serializable version mismatch."},
        {ke::test::Bytes({136, 0, 1, 0, 1, 2, 3}), loadFailed},
        {ke::test::Bytes({136, 0, 0, 0}) + std::string(16, '\0') + ke::test::Bytes({1, 0, 5, 'a'}), loadFailed},
    };
    for (const Case& c : cases)
    {
        AssetLink link(MakeAsset("server", "rock.keTexture", kRockId));
        ke::XFile file(c.bytes.data(), c.bytes.size());
        EXPECT_EQ(ThrownMessage([&] { link.XLoad(file); }), c.error) << testing::PrintToString(c.bytes);
    }

    // Fields read before the cut keep their values, and the cache of the
    // old id goes with them.
    AssetLink link(MakeAsset("server", "rock.keTexture", kRockId));
    // Header, zero id and type 2 are complete; the data ends where the length of the old id should
    // start.
    const std::string cut = ke::test::Bytes({136, 0, 1, 0}) + std::string(16, '\0') + ke::test::Bytes({2, 0});
    ke::XFile file(cut.data(), cut.size());
    EXPECT_EQ(ThrownMessage([&] { link.XLoad(file); }), loadFailed);
    EXPECT_EQ(link.id, Guid{});
    EXPECT_EQ(link.type, 2);
    EXPECT_FALSE(link.asset);
}

TEST_F(AssetLinkTest, NodeFormHoldsIdAndTypeOnly)
{
    AssetLink link(MakeAsset("server", "rock.keTexture", kRockId));
    link.oldId = "legacy";
    XNode node;
    node.Clear(false);
    link.XSer(node);
    ASSERT_EQ(node.children.size(), 2u);
    EXPECT_EQ(node.children[0]->name, "id");
    EXPECT_EQ(node.children[1]->name, "type");
    EXPECT_EQ(node.children[1]->value.GetText(), "Texture");

    SetLoading(node);
    // The target starts with another id, another type and a cached record, so no check can pass on
    // leftover values.
    AssetLink loaded(MakeAsset("client", "other.keMaterial", kUnknownId));
    loaded.XSer(node);
    EXPECT_EQ(loaded.id, kRockId);
    EXPECT_EQ(loaded.type, kTextureId);
    EXPECT_EQ(loaded.oldId, "");
    EXPECT_FALSE(loaded.asset);

    // Missing children keep their fields; an id that is no Guid is zero.
    XNode bare;
    bare.Clear(true);
    // The cache is filled again to show that a load empties it even when the node has nothing to
    // read.
    loaded.Resolve();
    loaded.XSer(bare);
    EXPECT_EQ(loaded.id, kRockId);
    EXPECT_EQ(loaded.type, kTextureId);
    EXPECT_FALSE(loaded.asset);

    XNode bad;
    bad.Clear(true);
    bad.AddChild("id").value.SetText("not a guid");
    // A child that is present but unreadable overwrites its field with zero, unlike one that is
    // absent.
    bad.AddChild("type").value.SetText("NoSuchType");
    loaded.XSer(bad);
    EXPECT_EQ(loaded.id, Guid{});
    EXPECT_EQ(loaded.type, 0);
}

TEST_F(AssetLinkTest, SetsHoldOneLinkPerIdOrderedByUnsignedHalves)
{
    auto linkTo = [](uint64_t hi, uint64_t lo, KEType type) {
        AssetLink link;
        link.id = Guid{hi, lo};
        link.type = type;
        return link;
    };
    ke::AssetLinkSet links;
    // The types only label the links. As a signed number this high half would be negative and sort
    // first; unsigned, it sorts last.
    links.insert(linkTo(0x8000000000000000ull, 0, 1));
    links.insert(linkTo(1, 0xffffffffffffffffull, 2));
    links.insert(linkTo(1, 2, 3));
    // Same id as the link before: the type does not take part in the comparison, so the set keeps
    // type 3 and label 4 never appears.
    links.insert(linkTo(1, 2, 4));
    std::vector<KEType> order;
    for (const AssetLink& link : links)
        order.push_back(link.type);
    EXPECT_EQ(order, (std::vector<KEType>{3, 2, 1}));
}

TEST_F(AssetLinkTest, TypeRecordOperationsUseTheLinksForms)
{
    AssetLink link;
    link.id = kRockId;
    link.type = kTextureId;
    link.oldId = "old";
    ke::KEAny value;
    value.Set(link);

    ke::XFile file;
    value.SaveXFile(file);
    ke::KEAny loaded;
    loaded.LoadXFile(file);
    const AssetLink copy = loaded.AsAssetLink();
    EXPECT_EQ(copy.id, kRockId);
    EXPECT_EQ(copy.type, kTextureId);
    EXPECT_EQ(copy.oldId, "old");

    XNode node;
    node.Clear(false);
    value.XSer(node);
    SetLoading(node);
    ke::KEAny fromNode;
    fromNode.XSer(node);
    EXPECT_EQ(fromNode.AsAssetLink().id, kRockId);

    ke::AssetLinkSet links;
    // The old id checked below shows that the whole link goes into the set, not just its id.
    value.GetReferencedAssets(links);
    ASSERT_EQ(links.size(), 1u);
    EXPECT_EQ(links.begin()->oldId, "old");
}
} // namespace
