/*
 * Tests prefabs from file to scene: instantiating and resetting them, loading them through the
 * asset database, converting legacy files, object links, and queuing voxel data for preloading.
 * The fixture writes one prefab file and replaces the asset lookup by id, so simple tests need no
 * database; the others fill a folder, add it as a source and reset the database at the end. Asset
 * hooks and database are shared by the whole process, so what a test changes there has to be
 * undone. Prefabs loaded outside a scene are released by hand.
 */
#include "Scene/Prefab.h"

#include "Core/Asset/Asset.h"
#include "Core/Asset/Assets.h"
#include "Core/File/Paths.h"
#include "Core/File/XFile.h"
#include "Core/Math/CommandLine.h"
#include "Core/XNode/XNode.h"
#include "Scene/SceneFixture.h"
#include "Scene/Script.h"
#include "Support/TempDir.h"
#include "Support/Thrown.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>

namespace
{
namespace fs = std::filesystem;
using ke::scene::Object;

// One instance has five ids: the objects Tree and Leaf, Tree's mesh and camera, and Leaf's mesh.
// The tests count on these numbers and on the mesh being Tree's first component.
constexpr const char* kPrefabFile = R"(<?xml version="1.0" encoding="utf-8"?>
<kelvora type="Prefab"><Obj><Name>Tree</Name><Active>true</Active><Save>true</Save>
<Transform><Pos><x>0</x><y>1</y><z>0</z></Pos></Transform>
<Components><v type="Mesh"/><v type="Camera"/></Components>
<ChildObjects><v><Name>Leaf</Name><Transform/><Components><v type="Mesh"/></Components><ChildObjects/></v></ChildObjects>
</Obj></kelvora>)";

class PrefabTest : public ke::test::SceneFixture
{
protected:
    // The asset is built by hand around the file, and the lookup knows its id alone. The hooks are
    // copied before the change, and the lambda holds this fixture, so it must not stay installed
    // after TearDown.
    void SetUp() override
    {
        SceneFixture::SetUp();
        std::ofstream(dir / "Tree.kePrefab") << kPrefabFile;
        asset = std::make_shared<ke::Asset>("Tree.kePrefab", (dir / "Tree.kePrefab").string(),
                                            ke::Guid{0x1234, 0x5678}, "Tree");
        asset->type = ke::scene::TypeId::Prefab;
        defaultHooks = ke::scene::GetAssetHooks();
        ke::scene::GetAssetHooks().findById = [this](const ke::Guid& id) {
            return id == asset->id ? asset : nullptr;
        };
    }
    void TearDown() override
    {
        // The database's own calls again, for the tests that run after.
        ke::scene::GetAssetHooks() = defaultHooks;
        SceneFixture::TearDown();
    }

    // Gathers the uids of objects and components over the whole subtree. Since a set drops
    // duplicates, an id used twice shows up as a size that is too small.
    static void Ids(const Object& object, std::set<std::string>& ids)
    {
        ids.insert(object.GetUid().ToHexString());
        for (const auto& component : object.GetComponents())
            ids.insert(component->GetUid().ToHexString());
        for (const auto& child : object.GetChildren())
            Ids(*child, ids);
    }

    ke::test::TempDir dir;
    std::shared_ptr<ke::Asset> asset;
    ke::scene::AssetHooks defaultHooks;
};

TEST_F(PrefabTest, InstancesShareNoIdAndResetRestoresContent)
{
    std::set<std::string> ids;
    std::vector<std::shared_ptr<Object>> instances;
    for (int i = 0; i < 3; ++i)
    {
        auto instance = scene->InstantiatePrefab(asset, i == 0 ? "" : "Copy", true, true);
        ASSERT_NE(instance, nullptr);
        EXPECT_EQ(instance->GetPrefab(), asset->id);
        Ids(*instance, ids);
        instances.push_back(instance);
    }
    // Three instances of five ids each give 15 only if no two share one.
    EXPECT_EQ(ids.size(), 3u * 5u);
    EXPECT_EQ(instances[0]->GetName(), "Tree");

    Object& first = *instances[0];
    first.SetName("Renamed");
    first.GetTransform()->SetLocalPosition({4, 5, 6});
    // The cast relies on the file's order, where the mesh comes first. With the mesh and the child
    // gone, only the camera is left for the reset to replace.
    scene->RemoveMesh(static_cast<ke::scene::Mesh*>(first.GetComponents()[0].get()));
    scene->DestroyObject(first.GetChildAt(0).get());
    ASSERT_TRUE(scene->ResetPrefab(&first));
    // Name and position belong to the instance and survive the reset; components and children come
    // from the prefab again.
    EXPECT_EQ(first.GetName(), "Renamed");
    EXPECT_FLOAT_EQ(first.GetTransform()->GetLocalPosition().z, 6);
    EXPECT_EQ(first.GetComponents().size(), 2u);
    ASSERT_EQ(first.GetChildCount(), 1u);
    EXPECT_EQ(first.GetChildAt(0)->GetName(), "Leaf");
    std::set<std::string> after;
    Ids(first, after);
    // The ids are new throughout, the instance's own uid included, so whoever remembers an id from
    // before the reset no longer finds this object by it.
    for (const auto& id : after)
        EXPECT_FALSE(ids.contains(id)) << id;
    scene->CheckObjsAndComponentsReg();
    EXPECT_FALSE(Logged("mismatch"));

    const auto missing = std::make_shared<Object>();
    // With the asset out of reach the reset must refuse before it clears anything, so the second
    // instance still has its child.
    ke::scene::GetAssetHooks().findById = [](const ke::Guid&) { return nullptr; };
    EXPECT_FALSE(scene->ResetPrefab(instances[1].get()));
    EXPECT_EQ(instances[1]->GetChildCount(), 1u);
}

// An instance finds its prefab through the asset lookup; a plain object, or
// an instance whose asset is gone, finds none.
TEST_F(PrefabTest, InstanceFindsItsPrefabAsset)
{
    auto instance = scene->InstantiatePrefab(asset, "", true, true);
    ASSERT_NE(instance, nullptr);
    EXPECT_EQ(instance->GetPrefabAsset(), asset);
    EXPECT_EQ(Make("Plain")->GetPrefabAsset(), nullptr);
    // An id that the lookup does not know gives a null asset, although the instance still names a
    // prefab.
    instance->SetPrefab(ke::Guid{0x99, 0x1});
    EXPECT_EQ(instance->GetPrefabAsset(), nullptr);
}

// A prefab asset of the database is read once, into the asset's runtime
// object: later instances come from it even when the file has gone since.
TEST_F(PrefabTest, APrefabAssetIsLoadedOnceAsItsRuntimeObject)
{
    const fs::path folder = dir / "Corvane";
    fs::create_directories(folder);
    std::ofstream(folder / "Tree.kePrefab") << kPrefabFile;
    // The file is written before the folder is added, so the database already knows it when it is
    // looked up by source name and relative path.
    ASSERT_TRUE(ke::Assets::AddSource(ke::PathToUtf8(folder), "Corvane", false, false, true, true));
    const auto tree = ke::Assets::GetAssetByRelPath("Corvane", "Tree.kePrefab");
    ASSERT_NE(tree, nullptr);

    const auto prefab = ke::scene::Prefab::FromAsset(tree);
    ASSERT_TRUE(prefab && prefab->object);
    EXPECT_EQ(tree->object.GetType(), ke::scene::TypeId::Prefab);
    // With the file removed, only the object kept by the asset can answer. The same pointer must
    // come back, and a full instance can still be made from it.
    fs::remove(folder / "Tree.kePrefab");
    EXPECT_EQ(ke::scene::Prefab::FromAsset(tree), prefab);
    const auto instance = scene->InstantiatePrefab(tree, "", true, true);
    ASSERT_NE(instance, nullptr);
    EXPECT_EQ(instance->GetName(), "Tree");
    ASSERT_EQ(instance->GetChildCount(), 1u);
    EXPECT_EQ(instance->GetChildAt(0)->GetName(), "Leaf");
    // The database outlives the test, so it is emptied for the ones that follow.
    ke::asset::detail::ResetDatabase();
}

TEST_F(PrefabTest, ResetIsRefusedOnTheClient)
{
    // The false before the last argument makes this a client scene. Instantiating is allowed
    // there, only the reset is refused.
    ke::scene::Scene client("ClientScene", nullptr, nullptr, nullptr, nullptr, false, nullptr);
    auto instance = client.InstantiatePrefab(asset, "", true, true);
    ASSERT_NE(instance, nullptr);
    EXPECT_FALSE(client.ResetPrefab(instance.get()));
    // The fixture knows nothing of this scene, so the test destroys its objects before the scene
    // goes out of scope.
    client.ForceDestroyAllObjects();
}

TEST_F(PrefabTest, LegacyFilesAreConvertedOnlyOnceRegistered)
{
    // The legacy form has Objects as its top element, carries the prefab's id inside the file and
    // names the script by path. The new form takes none of these over: the id goes to the
    // registration and the script is kept by asset id.
    const std::string legacy = R"(<kelvora><Objects><Name>Old</Name><Prefab>000000000000000a000000000000000b</Prefab>
<Components><v type="Script"><Name>S</Name><File>s.lua</File></v></Components><ChildObjects/></Objects></kelvora>)";
    const fs::path folder = dir / "Corvane";
    fs::create_directories(folder);
    // Each legacy file gets a ".zma" file beside it, since a successful conversion has to remove
    // both and a failed one has to keep both.
    const auto writeLegacy = [&](const std::string& name, const std::string& text) {
        std::ofstream(folder / name) << text;
        std::ofstream(folder / (name + ".zma")) << "side";
    };
    writeLegacy("Old.prefab", legacy);
    writeLegacy("Plain.prefab", "<kelvora><Objects><Name>Plain</Name></Objects></kelvora>");
    std::ofstream(folder / "s.lua") << "return {}";
    ASSERT_TRUE(ke::Assets::AddSource(ke::PathToUtf8(folder), "Corvane", false, false, true, true));
    const ke::scene::AssetHooks kept = ke::scene::GetAssetHooks();

    // Registration fails: the new file goes, both old files stay.
    ke::scene::GetAssetHooks().fileAdded = [](const std::string&, const ke::Guid&) { return false; };
    // The first run fails at the registration, which comes after the new file is written. Because
    // it puts everything back, the second run can convert the same file.
    ke::scene::ConvertOldPrefabs(folder.string());
    EXPECT_TRUE(Logged("not converted: the new file could not be registered"));
    EXPECT_TRUE(fs::exists(folder / "Old.prefab") && fs::exists(folder / "Old.prefab.zma"));
    EXPECT_FALSE(fs::exists(folder / "Old.kePrefab"));

    ke::Guid registered;
    // Answers true and keeps the id, which must be the one written in the legacy file, so that
    // instances naming that prefab still find it.
    ke::scene::GetAssetHooks().fileAdded = [&](const std::string&, const ke::Guid& id) {
        registered = id;
        return true;
    };
    ke::scene::ConvertOldPrefabs(folder.string());
    EXPECT_EQ(registered.ToHexString(), "000000000000000a000000000000000b");
    EXPECT_FALSE(fs::exists(folder / "Old.prefab") || fs::exists(folder / "Old.prefab.zma"));
    ASSERT_TRUE(fs::exists(folder / "Old.kePrefab"));
    // The converted file is read back through the normal loader to show that it is a valid prefab
    // and not just present.
    const auto prefab = ke::scene::Prefab::LoadFile((folder / "Old.kePrefab").string());
    ASSERT_TRUE(prefab && prefab->object);
    EXPECT_EQ(prefab->object->GetName(), "Old");
    ASSERT_EQ(prefab->object->GetComponents().size(), 1u);
    // The script is kept by its file's asset: the new form has no path.
    const auto script = ke::Assets::GetAssetByPath(ke::PathToUtf8(folder / "s.lua"));
    ASSERT_NE(script, nullptr);
    EXPECT_EQ(static_cast<ke::scene::Script&>(*prefab->object->GetComponents()[0]).luaFile.id, script->id);
    // LoadFile gives an object that belongs to no scene, so it is released by hand.
    prefab->object->ReleaseDetached();
    // No prefab id: neither converted nor removed.
    EXPECT_TRUE(fs::exists(folder / "Plain.prefab") && !fs::exists(folder / "Plain.kePrefab"));
    // The hook above refers to a local variable, so it is taken out before the test returns.
    ke::scene::GetAssetHooks() = kept;
    ke::asset::detail::ResetDatabase();
}

// A ".kePrefab" of the legacy file's name may be the user's own, or one an
// earlier conversion wrote before the old file could not be removed: it is
// never written over, and the old files wait beside it.
TEST_F(PrefabTest, LegacyFileBesideAPrefabOfItsNameIsNotConverted)
{
    const fs::path folder = dir / "Corvane";
    fs::create_directories(folder);
    const std::string legacy = R"(<kelvora><Objects><Name>Old</Name><Prefab>000000000000000a000000000000000b</Prefab>
</Objects></kelvora>)";
    std::ofstream(folder / "Tree.prefab") << legacy;
    std::ofstream(folder / "Tree.prefab.zma") << "side";
    std::ofstream(folder / "Tree.kePrefab") << kPrefabFile;
    ASSERT_TRUE(ke::Assets::AddSource(ke::PathToUtf8(folder), "Corvane", false, false, true, true));
    const ke::scene::AssetHooks kept = ke::scene::GetAssetHooks();
    bool registered = false;
    // The assignment is also the returned value: a call would be recorded and answered with
    // success, so a false flag later proves that registration was never reached.
    ke::scene::GetAssetHooks().fileAdded = [&](const std::string&, const ke::Guid&) { return registered = true; };

    ke::scene::ConvertOldPrefabs(folder.string());
    EXPECT_TRUE(Logged("Tree.kePrefab exists already"));
    EXPECT_FALSE(registered);
    const auto read = [](const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    // The contents are compared and not only the files' existence, since an overwritten prefab
    // would exist as well.
    EXPECT_EQ(read(folder / "Tree.kePrefab"), kPrefabFile);
    EXPECT_EQ(read(folder / "Tree.prefab"), legacy);
    EXPECT_TRUE(fs::exists(folder / "Tree.prefab.zma"));
    ke::scene::GetAssetHooks() = kept;
    ke::asset::detail::ResetDatabase();
}

// A prefab whose object a load refuses (a transform number that no float
// holds) is no prefab: the loader and the conversion of a legacy file say
// so and go on, and the legacy file stays for the user to mend.
TEST_F(PrefabTest, FilesWhoseObjectIsRefusedAreReportedNotThrown)
{
    const fs::path folder = dir / "Corvane";
    fs::create_directories(folder);
    // 1e39 is beyond the largest float, about 3.4e38, so it cannot be stored as a finite value.
    // The message names the file and the field, which lets the user find the number.
    std::ofstream(folder / "Bad.kePrefab")
        << R"(<kelvora type="Prefab"><Obj><Name>Bad</Name><Transform><Pos><y>1e39</y></Pos></Transform>)"
           R"(<ChildObjects><v><Name>Child</Name></v></ChildObjects></Obj></kelvora>)";
    EXPECT_EQ(ke::scene::Prefab::LoadFile((folder / "Bad.kePrefab").string()), nullptr);
    EXPECT_TRUE(Logged("Bad.kePrefab: Transform Pos.y is not a finite number: 1e39"));

    // Here the bad number is "nan", which parses but is not finite, and the refusal must come from
    // the conversion instead of the loader.
    const std::string legacy = R"(<kelvora><Objects><Name>Old</Name><Prefab>000000000000000a000000000000000b</Prefab>
<Transform><Scale>nan</Scale></Transform></Objects></kelvora>)";
    std::ofstream(folder / "Old.prefab") << legacy;
    // The new form names a script by its file's asset alone: a script file
    // that is not found would be forgotten with the legacy file.
    std::ofstream(folder / "Lost.prefab")
        << R"(<kelvora><Objects><Name>Lost</Name><Prefab>000000000000000a000000000000000c</Prefab>)"
           R"(<Components><v type="Script"><File>gone.lua</File></v></Components></Objects></kelvora>)";
    ASSERT_TRUE(ke::Assets::AddSource(ke::PathToUtf8(folder), "Corvane", false, false, true, true));
    ke::scene::ConvertOldPrefabs(folder.string());
    // Both messages come from one run, so a refused file does not stop the conversion of the next
    // one.
    EXPECT_TRUE(Logged("Old.prefab not converted: Transform Scale is not a finite number: nan"));
    EXPECT_TRUE(Logged("Lost.prefab not converted: script file gone.lua not found"));
    // A refused conversion leaves the old file and no new one, so it can be tried again once the
    // cause is mended.
    for (const char* name : {"Old", "Lost"})
    {
        EXPECT_TRUE(fs::exists(folder / (std::string(name) + ".prefab"))) << name;
        EXPECT_FALSE(fs::exists(folder / (std::string(name) + ".kePrefab"))) << name;
    }
    ke::asset::detail::ResetDatabase();
}

TEST_F(PrefabTest, ObjectLinkForms)
{
    auto object = std::make_shared<Object>();
    object->SetSelf(object);
    // A link made from an object takes over its uid, which must not be the empty one, or the link
    // could not be resolved after a save.
    ke::scene::ObjectLink link(object);
    EXPECT_NE(link.id, ke::Guid{});
    EXPECT_EQ(object->GetUid(), link.id);
    ke::XFile bytes;
    link.XSave(bytes);
    // Two bytes of type, two of version and sixteen of id. The object itself is not stored, so a
    // loaded link has an id and no object until it is resolved.
    EXPECT_EQ(bytes.data.size(), 20u);
    ke::scene::ObjectLink back;
    back.XLoad(bytes);
    EXPECT_EQ(back.id, link.id);
    EXPECT_EQ(back.object, nullptr);

    // Each case cuts the valid bytes to a length, writes one 16-bit value at an offset and names
    // the error expected.
    struct Case
    {
        size_t offset;
        uint16_t value;
        size_t cut;
        const char* text;
    };
    // Offset 0 is the type and offset 2 the version. The last case writes a version that is
    // accepted and cuts at 12, which leaves 8 of the id's 16 bytes, so the failure comes from the
    // missing data and not from the header.
    const Case cases[] = {
        {0, 616, 20, "XFile: LoadTypeVer: Serializable type mismatch."},
        {2, 2, 20, "XFile: LoadTypeVer: Serializable version mismatch."},
        {2, 1, 12, "XFile: File data load failed."},
    };
    for (const Case& c : cases)
    {
        ke::XFile bad;
        bad.data = bytes.data.substr(0, c.cut);
        bad.PatchUInt16(c.offset, c.value);
        ke::scene::ObjectLink target;
        EXPECT_EQ(ke::test::ThrownMessage([&] { target.XLoad(bad); }), c.text);
    }

    auto inScene = Make("Linked");
    ke::scene::ObjectLink byId;
    byId.id = inScene->GetUid();
    // Resolve finds the object by the link's id among those of the given scene.
    byId.Resolve(scene.get());
    EXPECT_EQ(byId.object, inScene);
    XNode node;
    // XSer writes or reads depending on the node's loading flag. The tree just written is turned
    // into one to read from by setting the flag on the node and on its children, as each carries
    // its own.
    node.Clear(false);
    byId.XSer(node);
    node.loading = true;
    for (auto& child : node.children)
        child->loading = true;
    ke::scene::ObjectLink fromTree;
    fromTree.XSer(node);
    EXPECT_EQ(fromTree.id, inScene->GetUid());
    object->SetSelf(nullptr);
}
// The prefab's voxel data resources go to the front of the preload queue,
// its objects' descendants before the object; server scenes only, and not
// with "disable-preloading".
TEST_F(PrefabTest, VoxelDataResourcesAreQueuedForPreloading)
{
    const fs::path folder = dir / "AppData";
    fs::create_directories(folder / "Props");
    // Rock has voxel data and a rigid body, its child Pebble has voxel data only, so the two
    // resources can be told apart by the rigid body flag.
    std::ofstream(folder / "Props" / "Rock.kePrefab")
        << R"(<kelvora type="Prefab"><Obj><Name>Rock</Name><Components><v type="VoxelData"/><v type="RigidBody"/>)"
        << R"(</Components><ChildObjects><v><Name>Pebble</Name><Transform/><Components><v type="VoxelData"/>)"
        << R"(</Components><ChildObjects/></v></ChildObjects></Obj></kelvora>)";
    ASSERT_TRUE(ke::Assets::AddSource(ke::PathToUtf8(folder), "App Data", false, false, true, true));
    const auto rock = ke::Assets::GetAssetByRelPath("App Data", "Props/Rock.kePrefab");
    ASSERT_TRUE(rock);
    rock->type = ke::scene::TypeId::Prefab;
    // The loaded prefab carries the resources its voxel data would load.
    const auto prefab = ke::scene::Prefab::LoadFile(rock->filepath);
    ASSERT_TRUE(prefab && prefab->object);
    Object& pebble = *prefab->object->GetChildAt(0);
    // The file names no resources, so the test supplies them and then sets the prefab as the
    // asset's runtime object, where preloading finds it without reading the file again.
    const auto rockData = std::make_shared<ke::scene::VoxelDataResource>();
    const auto pebbleData = std::make_shared<ke::scene::VoxelDataResource>();
    prefab->object->GetVoxelDataComponent()->resource = rockData;
    pebble.GetVoxelDataComponent()->resource = pebbleData;
    rock->object.Set(prefab);

    ke::scene::Scene client("ClientScene", nullptr, nullptr, nullptr, nullptr, false, nullptr);
    // A client ignores the request even though the prefab exists, and a server ignores one for a
    // prefab that it cannot find. Neither leaves an entry in the pool.
    client.PreloadVDRsForPrefab("Props/Rock", 3);
    EXPECT_TRUE(client.GetVdrPool().empty());
    scene->PreloadVDRsForPrefab("Props/Missing", 3);
    EXPECT_TRUE(scene->GetVdrPool().empty());

    // A count of 0 is raised to 1, so each of the two resources is queued once.
    scene->PreloadVDRsForPrefab("Props/Rock", 0);
    ASSERT_EQ(scene->GetVdrPreloadQueue().size(), 2u);
    EXPECT_EQ(scene->GetVdrPreloadQueue()[0], rockData); // listed last, queued at the front
    EXPECT_EQ(scene->GetVdrPreloadQueue()[1], pebbleData);
    EXPECT_EQ(scene->GetVdrPool().at(rockData).targetCount, 1u);
    EXPECT_TRUE(scene->GetVdrPool().at(rockData).hasRigidBody);
    // The flag describes the object that holds the voxel data: Pebble has no rigid body of its
    // own, and its parent's does not count.
    EXPECT_FALSE(scene->GetVdrPool().at(pebbleData).hasRigidBody);
    // A larger request raises the target of a resource already in the pool, here from 1 to 4.
    scene->PreloadVDRsForPrefab("Props/Rock", 4);
    EXPECT_EQ(scene->GetVdrPool().at(pebbleData).targetCount, 4u);
    std::map<std::string, uint64_t> bytes, counts;
    scene->AddMemoryUsage(bytes, counts);
    // Nothing has been built yet: the resources only wait in the queue.
    EXPECT_EQ(counts["Scene - VDR Pooled Objects"], 0u);
    EXPECT_EQ(bytes["Scene - VDR Pool"], 8u * 4 + 88 + 2 * 72);
    // A script asking every frame queues each resource up to its target,
    // not once per call; asking for ever more instances meets the bound, so
    // the queue's growth of one entry a call ends there.
    for (int frame = 0; frame < 100; ++frame)
        scene->PreloadVDRsForPrefab("Props/Rock", 4);
    // Two resources with a target of 4 each stop at 8 entries, however often the call is repeated.
    EXPECT_EQ(scene->GetVdrPreloadQueue().size(), 8u);
    // Frame 0 asks for 4 again and adds nothing. The other 99 calls ask for more and add one entry
    // per resource, hence 2 * 99. The largest request, 4 + 99 * 40000000 = 3960000004, still fits
    // in 32 bits, so it does not wrap to a small number.
    for (uint32_t frame = 0; frame < 100; ++frame)
        scene->PreloadVDRsForPrefab("Props/Rock", 4 + frame * 40000000u);
    EXPECT_EQ(scene->GetVdrPool().at(pebbleData).targetCount, ke::scene::kMaxPreloadedInstances);
    EXPECT_EQ(scene->GetVdrPreloadQueue().size(), 8u + 2 * 99);

    const ke::CommandLine off("--disable-preloading 1", "kelvora");
    // This is a server scene and the prefab is known, so the command line option alone accounts
    // for the empty pool.
    ke::scene::Scene quiet("ServerScene", nullptr, nullptr, nullptr, nullptr, true, &off);
    quiet.PreloadVDRsForPrefab("Props/Rock", 1);
    EXPECT_TRUE(quiet.GetVdrPool().empty());
    client.ForceDestroyAllObjects();
    quiet.ForceDestroyAllObjects();
    // The asset gives up the prefab before its object is released, so the database does not hold a
    // released prefab when it is reset.
    rock->object = {};
    prefab->object->ReleaseDetached();
    ke::asset::detail::ResetDatabase();
}
} // namespace
