/*
 * Runs small Lua expressions against the script classes Asset and AssetLink and compares each
 * result or error text. The fixture writes real files into a temporary folder, registers them as
 * assets in the process-wide database and hands some of them to the script as globals. The
 * database is reset before and after each test, so neither earlier assets nor these can leak into
 * another test. Links are the main subject: they may be empty, resolved, not yet resolved, or
 * point to an id that has no asset.
 */
#include "Core/Asset/Asset.h"

#include "Core/Asset/AssetLink.h"
#include "Core/Asset/Assets.h"
#include "Core/Asset/TestAssetTypes.h"
#include "Core/File/FileStream.h"
#include "Core/Lua/LuaCaseTable.h"
#include "Support/LuaClassFixture.h"
#include "Support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

namespace
{
using ke::Asset;
using ke::AssetLink;
using ke::Guid;

// The two halves print as one string of 32 hex digits, which the case for tex.id expects.
constexpr Guid kWallId{0x0123456789abcdefull, 0x00112233445566ffull};
constexpr Guid kUnknownId{0x7777ull, 0x1ull};

// One folder source with the texture "wall" (the global `tex`) and the
// asset "holder", whose loaded value refers to the wall twice and to an
// asset that no source has.
class LuaAssetTest : public ke::test::LuaClassFixture
{
protected:
    void SetUp() override
    {
        LuaClassFixture::SetUp();
        ke::test::RegisterTestAssetTypes();
        // The database is shared by the whole process, so this clears what earlier tests may have
        // left before the new source is added.
        ke::asset::detail::ResetDatabase();
        ke::Assets::AddSource(m_root.Path().generic_string(), "Lua Test", false, false, true, true);
        wall = Make("Textures/wall.keTexture", kWallId);
        holder = Make("Data/holder.bin", Guid{5, 5});
        AssetLink asImage(wall);
        // Same asset but another expected type, so the reference lists have to merge two links
        // that differ only in type.
        asImage.type = 130;
        AssetLink unknown;
        unknown.id = kUnknownId;
        unknown.type = 130;
        ke::test::GiveLinks(*holder, {AssetLink(wall), asImage, unknown});
        // A deleted asset that refers to the wall is not counted.
        const std::shared_ptr<Asset> old = Make("Data/old.bin", Guid{6, 6});
        ke::test::GiveLinks(*old, {AssetLink(wall)});
        // Its link to the wall would otherwise make two referrers, while the test expects holder
        // alone.
        old->deleted = true;

        BindClasses([this] {
            Asset::LuaReg(state);
            AssetLink::LuaReg(state);
        });
        state.Set("tex", wall);
        state.Set("holder", holder);
        // The folder differs between runs, so the script compares with these globals and not with
        // fixed text.
        state.Set("texPath", wall->filepath);
        state.Set("texModified", wall->GetLastModified());
        AssetLink missing;
        missing.id = kUnknownId;
        state.Set("missing", missing);
        AssetLink lazy;
        // Only the id is set, with neither asset nor type. The link has to find the wall by itself
        // when it is first asked for it.
        lazy.id = kWallId;
        state.Set("lazy", lazy);
    }
    void TearDown() override
    {
        ke::asset::detail::ResetDatabase();
        LuaClassFixture::TearDown();
    }

    // The directory must exist before the file can be written, and the file before the database is
    // told of it. The content "pixels!" is 7 bytes long, which the fileSize case relies on.
    std::shared_ptr<Asset> Make(const std::string& relpath, Guid id)
    {
        const ke::FilePath path = m_root / relpath;
        std::filesystem::create_directories(path.parent_path());
        EXPECT_TRUE(ke::FileStream::WriteFile(path, std::string("pixels!")));
        return ke::Assets::UpdateAssetByFile(path.generic_string(), ke::AssetFileAdded, {}, id);
    }

    ke::test::TempDir m_root;
    std::shared_ptr<Asset> wall;
    std::shared_ptr<Asset> holder;
};

TEST_F(LuaAssetTest, AssetPropertiesShowTheRecord)
{
    auto plain = std::make_shared<Asset>();
    // An id that the name table leaves unnamed, so typeStr gives "Invalid". The blank asset keeps
    // type 0 and gives "Unknown".
    plain->type = 1281;
    state.Set("plain", plain);
    state.Set("blank", std::make_shared<Asset>());
    // This file is never written, which shows the results for an absent one: size -1 and
    // modification time 0.
    state.Set("gone", std::make_shared<Asset>("gone.png", (m_root / "gone.png").generic_string(), Guid{}, ""));
    ke::test::ExpectLuaCases(state, R"lua({
        { "tex.name", "wall" }, { "tex.id", "0123456789abcdef00112233445566ff" },
        { "tex.type", 901 }, { "tex.typeStr", "Texture" }, { "tex.deleted", false },
        { "tex.filepath", texPath }, { "tex.relpath", "Textures/wall.keTexture" },
        { "tex.canReferenceAssets", true }, { "plain.canReferenceAssets", false }, { "holder.canReferenceAssets", true }, { "tex.cloud", false },
        { "tex.fileSize", 7 }, { "tex.lastModified", texModified }, { "tex.lastModified > 0", true },
        { "blank.id", string.rep("0", 32) }, { "blank.typeStr", "Unknown" }, { "plain.typeStr", "Invalid" },
        { "gone.fileSize", -1 }, { "gone.lastModified", 0 },
        { "Asset.ketype", 119 }, { "tex.ketypestr", "Asset" },
        { "local a = tex; a.name = 'x'", error = "sol: cannot write to a readonly property" },
        { "local a = tex; a.deleted = true", error = "sol: cannot write to a readonly property" },
        { "Asset.new()", errorHas = "Asset.new: the class has no constructor" },
        { "tex:IsDownloaded()", true }, { "tex:Download()", nil }, { "tex:IsDownloading()", false },
        { "tex:DownloadFailed()", false }, { "tex:DownloadProgress()", 1.0 },
    })lua");
}

// Holder has three links but two distinct ids, so the list with types has two rows. The unknown id
// starts with 0x7777 and sorts before the wall's 0x0123456789abcdef, which puts the row without an
// asset first. The plain list leaves that row out. GetAssetsReferencingAsset goes by its argument
// and not by the object it is called on, and counts holder once despite its two links to the wall.
TEST_F(LuaAssetTest, ReferencesAreListedInIdOrder)
{
    ke::test::ExpectLuaCases(state, R"lua({
        { "#holder:GetReferencedAssets()", 1 }, { "holder:GetReferencedAssets()[1].name", "wall" },
        { "#tex:GetReferencedAssets()", 0 },
        { "#holder:GetReferencedAssetsAndTypes()", 2 },
        { "holder:GetReferencedAssetsAndTypes()[1][1]", nil },
        { "holder:GetReferencedAssetsAndTypes()[1][2]", "Image" },
        { "holder:GetReferencedAssetsAndTypes()[2][1].name", "wall" },
        { "holder:GetReferencedAssetsAndTypes()[2][2]", "Texture" },
        { "#tex:GetAssetsReferencingAsset(tex)", 1 }, { "tex:GetAssetsReferencingAsset(tex)[1].name", "holder" },
        { "#holder:GetAssetsReferencingAsset(nil)", 0 }, { "#tex:GetAssetsReferencingAsset(holder)", 0 },
    })lua");
}

// A link counts as missing only if it has an id that leads to no asset, so an empty link is not
// missing. Assigning nil, or a value that is no asset such as 5, empties the link but keeps its
// type. Assigning an asset takes over that asset's type, while assigning an unresolvable link
// leaves the type as it was.
TEST_F(LuaAssetTest, AssetLinkConstructorsPropertiesAndText)
{
    // Wrapped in a function so that the two long error texts can be locals shared by the rows.
    ke::test::ExpectLuaCases(state, R"lua((function()
    local NOMATCH = "sol: no matching function call takes this number of arguments and the specified types"
    local READONLY = "sol: cannot write to a readonly property"
    return {
        { "tostring(AssetLink())", "AssetLink(Unknown)" }, { "AssetLink().isMissing", false },
        { "AssetLink().assetName", "" }, { "AssetLink().asset", nil },
        { "AssetLink('Texture').assetType", "Texture" }, { "AssetLink('Texture').isMissing", false },
        { "AssetLink('NoSuchType').assetType", "Unknown" },
        { "AssetLink(tex).assetName", "wall" }, { "AssetLink(tex).asset.id", tex.id },
        { "tostring(AssetLink.new(tex))", "AssetLink(Texture)" },
        { "missing.isMissing", true }, { "missing.asset", nil }, { "missing.assetName", "" },
        { "lazy.asset.name", "wall" },
        { "AssetLink.ketype", 136 }, { "AssetLink().ketypestr", "AssetLink" },
        { "AssetLink(1)", error = NOMATCH },
        { "local l = AssetLink(tex); l.asset = nil; return l.assetType", "Texture" },
        { "local l = AssetLink(tex); l.asset = nil; return l.assetName", "" },
        { "local l = AssetLink(tex); l.asset = nil; return l.isMissing", false },
        { "local l = AssetLink(tex); l.asset = 5; return tostring(l) .. l.assetName", "AssetLink(Texture)" },
        { "local l = AssetLink('Image'); l.asset = tex; return l.assetType", "Texture" },
        { "local l = AssetLink(); l.asset = AssetLink(tex); return l.assetName", "wall" },
        { "local l = AssetLink('Image'); l.asset = missing; return l.assetType", "Image" },
        { "local l = AssetLink(); l.assetType = 'x'", error = READONLY },
        { "local l = AssetLink(); l.assetName = 'x'", error = READONLY },
        { "local l = AssetLink(); l.isMissing = true", error = READONLY },
    } end)())lua");
}

// Calling Asset builds an AssetLink, as the ketype 136 shows, although Asset.new is refused.
TEST_F(LuaAssetTest, CallingTheAssetClassMakesLinks)
{
    ke::test::ExpectLuaCases(state, R"lua({
        { "tostring(Asset())", "AssetLink(Unknown)" }, { "Asset().ketype", 136 },
        { "Asset('AudioFile').assetType", "AudioFile" }, { "Asset('AudioFile').isMissing", false },
        { "Asset(tex).assetName", "wall" },
        { "Asset(1, 2)",
          error = "sol: no matching function call takes this number of arguments and the specified types" },
    })lua");
}

TEST_F(LuaAssetTest, FromLuaObjGivesTheNamedAssetOrNothing)
{
    struct Case
    {
        const char* code;
        std::shared_ptr<Asset> expected;
    };
    // Anything but an asset or a link that resolves gives null without an error. A plain table
    // that merely carries the ketype 119 is not taken for an asset.
    const Case cases[] = {
        {"return tex", wall}, {"return AssetLink(tex)", wall}, {"return lazy", wall}, {"return missing", nullptr},
        {"return AssetLink()", nullptr}, {"return 5", nullptr}, {"return 'x'", nullptr},
        {"return {ketype = 119}", nullptr}, {"return nil", nullptr},
    };
    for (const Case& c : cases)
    {
        ke::lua::ProtectedResult result = state.Run(c.code);
        ASSERT_TRUE(result.ok) << result.error;
        EXPECT_EQ(Asset::FromLuaObj(result.values.at(0)), c.expected) << c.code;
    }
    // The script's own link keeps what it resolved to.
    EXPECT_EQ(state.Get<AssetLink>("lazy").asset, wall);
}

// The records are addressed by position, counted from 1 as in Lua, so inserting a property,
// function or constructor ahead of a tested one shifts the numbers here.
TEST_F(LuaAssetTest, DocumentationRecords)
{
    ke::test::ExpectLuaCases(state, R"lua({
        { "docs.Classes.Asset.properties[2].description",
          "Asset GUID as a hex string. Stable across renames and moves; use it to reference an asset durably." },
        { "docs.Classes.Asset.properties[11].name", "lastModified" },
        { "docs.Classes.Asset.properties[10].type", "integer" },
        { "docs.Classes.Asset.functions[3].params[1].name", "asset" },
        { "docs.Classes.Asset.functions[5].name", "Download" }, { "#docs.Classes.Asset.functions[5].returns", 0 },
        { "docs.Classes.Asset.functions[8].description", "Download progress 0..1, 1 when downloaded." },
        { "docs.Classes.AssetLink.constructors[2].description",
          "Creates an empty link expecting the given asset type." },
        { "docs.Classes.AssetLink.constructors[3].params[1].type", "Asset" },
        { "docs.Classes.AssetLink.properties[1].readonly", false },
        { "docs.Classes.AssetLink.properties[4].readonly", true },
        { "docs.Classes.AssetLink.onServer and docs.Classes.AssetLink.onClient", true },
    })lua");
}
} // namespace
