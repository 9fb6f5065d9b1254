// The VoxelData component's binary and tree forms: everything it stores comes
// back, older versions read what they held, and a damaged record is refused
// with the XFile texts.

#include "Core/Asset/Asset.h"
#include "Core/Asset/Assets.h"
#include "Core/File/XFile.h"
#include "Core/XNode/XNode.h"
#include "Core/KEType/KEType.h"
#include "Core/Lua/CoreTypes.h"
#include "Scene/Component.h"
#include "Scene/Scene.h"
#include "Support/TempDir.h"
#include "Support/Thrown.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <string>

namespace
{
using ke::XFile;
using ke::scene::VoxelData;
using ke::scene::VoxelDataParams;

// The real values are exact in binary, so a round trip can be compared with plain equality.
VoxelDataParams OddParams()
{
    VoxelDataParams params;
    params.potScale = -3;
    params.paused = true;
    // Minus 2 to the power 40 does not fit in 32 bits, so a form that narrowed the value would
    // fail the comparison.
    params.startAtMs = -(int64_t{1} << 40);
    params.startAtFrame = 12.5;
    params.playbackSpeed = 0.25f;
    params.ramCopy = true;
    params.releaseResources = false;
    params.unpackOnLoad = true;
    params.enforceReplaceRendSourceAndEntity = true;
    return params;
}

// The tree form names the link's type, which the core's type names give.
class VoxelDataFormsTest : public ::testing::Test
{
protected:
    // Runs once, before the first test of the suite.
    static void SetUpTestSuite() { RegisterCoreTypes(); }
};

// A component with every stored field away from its default.
void Change(VoxelData& data)
{
    data.save = false;
    data.editable = false;
    data.params = OddParams();
    data.outline = true;
    data.syncToClients = false;
    data.lodBias = -2.5f;
    data.dataAsset.id = ke::Guid{0x12, 0x34};
    data.isStatic = true;
    // Set although neither form stores it: ExpectStoredFields wants alpha 0 after a load, so a
    // tint that leaked into a form would show up as 0.5.
    data.tintColor = {1.0f, 0.0f, 0.0f, 0.5f};
}

// The tree form carries no component id.
void ExpectStoredFields(const VoxelData& loaded, const VoxelData& saved)
{
    EXPECT_EQ(loaded.save, saved.save);
    EXPECT_EQ(loaded.editable, saved.editable);
    EXPECT_EQ(loaded.params, saved.params);
    EXPECT_EQ(loaded.outline, saved.outline);
    EXPECT_EQ(loaded.syncToClients, saved.syncToClients);
    EXPECT_EQ(loaded.lodBias, saved.lodBias);
    EXPECT_EQ(loaded.dataAsset.id, saved.dataAsset.id);
    // Change sets only the link's id, so the type must come from the component itself.
    EXPECT_EQ(loaded.dataAsset.type, ke::CoreTypeId::VoxelFile);
    EXPECT_EQ(loaded.isStatic, saved.isStatic);
    // Callers set staticLoaded to true before loading, so this checks that the load clears it.
    EXPECT_FALSE(loaded.staticLoaded);
    EXPECT_EQ(loaded.tintColor.a, 0.0f) << "the tint is held at run time only";
}

// XSer both writes and reads a tree, and the loading flag on the node selects which. Every node
// has its own flag, so the whole tree is marked, after the save and before the load.
void MarkLoading(XNode& node)
{
    node.loading = true;
    for (auto& child : node.children)
        MarkLoading(*child);
}

TEST_F(VoxelDataFormsTest, BothFormsKeepEveryStoredField)
{
    VoxelData saved;
    Change(saved);
    XFile bytes;
    saved.XSave(bytes);
    VoxelData fromBytes;
    fromBytes.staticLoaded = true;
    fromBytes.XLoad(bytes);
    // Nothing left over means the reader took exactly the bytes the writer produced.
    EXPECT_EQ(bytes.Remaining(), 0u);
    EXPECT_EQ(fromBytes.GetUid(), saved.GetUid());
    {
        SCOPED_TRACE("binary form");
        ExpectStoredFields(fromBytes, saved);
    }

    XNode tree;
    saved.XSer(tree);
    MarkLoading(tree);
    VoxelData fromTree;
    fromTree.staticLoaded = true;
    fromTree.XSer(tree);
    // This trace lasts to the end of the test; the one for the binary form sits in its own block
    // so that it does not label these failures too.
    SCOPED_TRACE("tree form");
    ExpectStoredFields(fromTree, saved);
}

TEST_F(VoxelDataFormsTest, TheTreeWritesStaticOnlyWhenSetAndReadsItsAbsenceAsNotStatic)
{
    VoxelData plain;
    XNode tree;
    plain.XSer(tree);
    EXPECT_EQ(tree.FindChild("Static"), nullptr);
    EXPECT_EQ(tree.FindChild("File"), nullptr) << "a link names the file";
    for (const char* key : {"Data", "Save", "Params", "Editable", "Outline", "Sync", "LodBias"})
        EXPECT_NE(tree.FindChild(key), nullptr) << key;
    MarkLoading(tree);
    VoxelData wasStatic;
    // Starting from true makes the missing "Static" child matter: the load has to reset the flag,
    // not just leave it alone.
    wasStatic.isStatic = true;
    wasStatic.XSer(tree);
    EXPECT_FALSE(wasStatic.isStatic);
}

// A real field past the float range would load as an infinity that the
// tree form writes as null: the load refuses it, naming the field.
TEST_F(VoxelDataFormsTest, TheTreeRefusesRealsNoFloatHolds)
{
    for (const char* key : {"LodBias", "playbackSpeed"})
    {
        VoxelData saved;
        XNode tree;
        saved.XSer(tree);
        // LodBias is a child of the root, while playbackSpeed lies one level down under "Params".
        XNode* holder = std::string(key) == "LodBias" ? &tree : tree.FindChild("Params");
        ASSERT_NE(holder, nullptr);
        // 1e39 is a valid double but lies above the largest float, about 3.4e38.
        holder->FindChild(key)->value.SetDouble(1e39);
        MarkLoading(tree);
        VoxelData loaded;
        // ThrownMessage gives the text of the exception, or "no throw" when the call returns
        // normally.
        EXPECT_EQ(ke::test::ThrownMessage([&] { loaded.XSer(tree); }),
                  std::string(key) + " is not a finite number: 1e+39");
    }
}

// Scripts may set a NaN LOD bias; the saved tree must still load.
TEST_F(VoxelDataFormsTest, ANaNLodBiasIsSavedAsNoBias)
{
    VoxelData saved;
    saved.lodBias = std::numeric_limits<float>::quiet_NaN();
    XNode tree;
    saved.XSer(tree);
    MarkLoading(tree);
    VoxelData loaded;
    // A start value other than 0 shows that the 0 checked below comes from the tree and is not the
    // default left in place.
    loaded.lodBias = 3.0f;
    EXPECT_EQ(ke::test::ThrownMessage([&] { loaded.XSer(tree); }), "no throw");
    EXPECT_EQ(loaded.lodBias, 0.0f);
}

// Older records, written field by field as their versions held them.
TEST_F(VoxelDataFormsTest, OlderVersionsReadTheFieldsTheyHeld)
{
    VoxelData source;
    Change(source);
    // Each pass builds the record by hand, in the order the reader expects. Versions 0 to 2 name
    // the file by path, version 2 adds outline, sync flag and LOD bias, and version 3 replaces the
    // path with an asset link after those three.
    for (uint16_t version = 0; version <= 3; ++version)
    {
        XFile bytes;
        bytes.SaveTypeVer(706, version);
        source.SaveHeader(bytes);
        if (version < 3)
            bytes.WritePackedString("Voxels/Terrain/Hill.kv");
        bytes.WriteBool(false);
        bytes.WriteBool(false);
        // The parameters are written by their own XSave, with their own tag and version, so here
        // only the component's version changes.
        source.params.XSave(bytes);
        if (version >= 2)
        {
            // These three values differ from what versions 0 and 1 must yield (no outline, synced,
            // bias 0), so the checks below can tell a field that was read from one left at its
            // default.
            bytes.WriteBool(true);
            bytes.WriteBool(false);
            bytes.WriteFloat(3.0f);
        }
        if (version >= 3)
            source.dataAsset.XSave(bytes);
        VoxelData loaded;
        // Unlike the tree form, where a missing "Static" child means false, an old binary record
        // leaves the flag as it was before the load.
        loaded.isStatic = true;
        loaded.XLoad(bytes);
        EXPECT_EQ(bytes.Remaining(), 0u) << version;
        EXPECT_EQ(loaded.GetUid(), source.GetUid()) << version;
        EXPECT_FALSE(loaded.save) << version;
        EXPECT_EQ(loaded.params, source.params) << version;
        EXPECT_EQ(loaded.outline, version >= 2) << version;
        EXPECT_EQ(loaded.syncToClients, version < 2) << version;
        EXPECT_EQ(loaded.lodBias, version >= 2 ? 3.0f : 0.0f) << version;
        EXPECT_EQ(loaded.file, version < 3 ? "Voxels/Terrain/Hill.kv" : "") << version;
        EXPECT_EQ(loaded.dataAsset.id, version >= 3 ? source.dataAsset.id : ke::Guid{}) << version;
        EXPECT_TRUE(loaded.isStatic) << "no static byte before version 4";
    }
}

// A path of the forms before asset links finds its file by name among the
// assets; a name no asset has stays the link's legacy id.
TEST_F(VoxelDataFormsTest, ALegacyPathLinksTheAssetOfItsFileName)
{
    ke::test::TempDir root;
    std::filesystem::create_directories(root / "Voxels/Terrain");
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the source is added.
    std::ofstream(root / "Voxels/Terrain/Hill.kv") << "kv";
    // The asset database outlives a single test, so it is reset here and again at the end;
    // otherwise assets of the temporary folder would remain for later tests.
    ke::asset::detail::ResetDatabase();
    ke::Assets::AddSource(root.Path().string(), "App Data", false, false, true, true);
    const struct
    {
        const char* path;
        bool linked;
        const char* legacyId;
    } cases[] = {
        {"Voxels/Terrain/Hill.kv", true, ""},
        {"Hill.kv", true, ""},
        {"Voxels/Terrain/Dale.kv", false, "Dale.kv"},
    };
    for (const auto& c : cases)
    {
        VoxelData source;
        XFile bytes;
        // Version 2 is the last one that holds a path.
        bytes.SaveTypeVer(706, 2);
        source.SaveHeader(bytes);
        bytes.WritePackedString(c.path);
        bytes.WriteBool(true);
        bytes.WriteBool(true);
        source.params.XSave(bytes);
        bytes.WriteBool(false);
        bytes.WriteBool(true);
        bytes.WriteFloat(0.0f);
        VoxelData loaded;
        loaded.XLoad(bytes);
        const std::shared_ptr<ke::Asset> asset = loaded.dataAsset.GetSharedAsset();
        EXPECT_EQ(asset != nullptr, c.linked) << c.path;
        // The third case has no asset, so the path is checked only where there is one.
        if (asset)
        {
            EXPECT_EQ(asset->relpath, "Voxels/Terrain/Hill.kv");
        }
        // Only the file name is kept: "Voxels/Terrain/Dale.kv" leaves "Dale.kv". A link that found
        // its asset has an empty legacy id.
        EXPECT_EQ(loaded.dataAsset.oldId, c.legacyId) << c.path;
    }
    ke::asset::detail::ResetDatabase();
}

// The parameters as a registered value: made, copied and stored in both forms
// through the type registry, which the scene registers itself.
TEST_F(VoxelDataFormsTest, TheParametersAreARegisteredValue)
{
    ke::scene::RegisterSceneTypes();
    const KETypeInfo* info = KETypeTryGetInfo(712);
    ASSERT_NE(info, nullptr);
    const VoxelDataParams source = OddParams();
    // Copy, XFileLoad and Create each get a null pointer and hand back a new value through it,
    // which the test must give to Destroy at the end.
    void* copy = nullptr;
    info->Copy(copy, &source);
    EXPECT_EQ(*static_cast<VoxelDataParams*>(copy), source);
    XFile bytes;
    info->XFileSave(copy, bytes);
    // 33 bytes: 4 for tag and version, 4 for potScale, 1 for paused, 8 each for startAtMs and
    // startAtFrame, 4 for playbackSpeed and one for each of the four remaining flags.
    EXPECT_EQ(bytes.data.size(), 4u + 4u + 1u + 8u + 8u + 4u + 4u);
    void* loaded = nullptr;
    info->XFileLoad(loaded, bytes);
    EXPECT_EQ(*static_cast<VoxelDataParams*>(loaded), source);
    XNode tree;
    info->XSer(tree, copy);
    MarkLoading(tree);
    void* fresh = nullptr;
    info->Create(fresh);
    // Checks that the new value holds the defaults, so that the comparison after XSer proves the
    // tree filled it.
    EXPECT_EQ(*static_cast<VoxelDataParams*>(fresh), VoxelDataParams{});
    info->XSer(tree, fresh);
    EXPECT_EQ(*static_cast<VoxelDataParams*>(fresh), source);
    // The values are known only as void pointers, so the type's own Destroy has to free them; a
    // plain delete could not run the right destructor.
    for (void* value : {copy, loaded, fresh})
        info->Destroy(value);
}

TEST_F(VoxelDataFormsTest, DamagedRecordsAreRefusedWithTheXFileTexts)
{
    VoxelData changed;
    Change(changed);
    XFile good;
    changed.XSave(good);
    const struct
    {
        const char* what;
        // Byte position in the current record. Tag and version take bytes 0 to 3, the component
        // base the next 21, the save and editable flags bytes 25 and 26; the parameters' tag
        // therefore starts at 27 and their version at 29. A field added before the parameters
        // shifts the last two offsets.
        size_t offset;
        uint16_t value;
        const char* text;
    } patches[] = {
        {"component tag", 0, 705, "XFile: LoadTypeVer: Serializable type mismatch."},
        {"component version", 2, 5, "XFile: LoadTypeVer: Serializable version mismatch."},
        {"params tag", 27, 711, "XFile: LoadTypeVer: Serializable type mismatch."},
        {"params version", 29, 2, "XFile: LoadTypeVer: Serializable version mismatch."},
    };
    for (const auto& c : patches)
    {
        XFile bad;
        // Each case patches its own copy, so an earlier patch cannot cause a later refusal.
        bad.data = good.data;
        bad.PatchUInt16(c.offset, c.value);
        VoxelData loaded;
        EXPECT_EQ(ke::test::ThrownMessage([&] { loaded.XLoad(bad); }), c.text) << c.what;
    }
    // Tries every proper prefix, from no bytes at all to one byte short; the full length is left
    // out because it loads.
    for (size_t cut = 0; cut < good.data.size(); ++cut)
    {
        XFile shortened;
        shortened.data = good.data.substr(0, cut);
        VoxelData loaded;
        EXPECT_EQ(ke::test::ThrownMessage([&] { loaded.XLoad(shortened); }), "XFile: File data load failed.")
            << "cut at " << cut;
    }
}
} // namespace
