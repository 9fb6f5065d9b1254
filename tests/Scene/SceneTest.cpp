/*
 * Drives a server scene from the shared fixture, and client and server scenes built on the spot,
 * then checks registries, object lifetime, update results and log text. Objects are made under the
 * root or a given parent, receive components, and are changed through scene calls whose effects
 * show up in getters, counters or logged messages. Fake voxel classes stand in for the renderer
 * and record what a scene sends them. Some tests set state outside their own scene, such as the
 * leak detector's measurement sources and the thumbnail camera, and put it back at the end.
 * Locally built scenes are emptied with ForceDestroyAllObjects before they go out of scope.
 */
#include "Scene/Scene.h"

#include "Core/Asset/Asset.h"
#include "Core/Thread/AsyncCallScheduler.h"
#include "Scene/SceneFixture.h"
#include "Scene/Script.h"
#include "Scene/ServerScene.h"
#include "Scene/Transform.h"
#include "Support/TempDir.h"
#include "Support/Thrown.h"

#include <cmath>
#include <fstream>
#include <memory>
#include <string>
#include <vector>
#include <map>

namespace
{
using ke::scene::Object;

// Adds no members. The scene, the view and helpers such as Make, Root, Logged and CountLogged come
// from the fixture base.
class SceneTest : public ke::test::SceneFixture
{
};

TEST_F(SceneTest, FreshSceneHasOnlyItsRoot)
{
    EXPECT_EQ(Root().GetName(), "Root");
    EXPECT_TRUE(Root().IsActive());
    EXPECT_TRUE(Root().IsSaved());
    EXPECT_EQ(Root().GetTransform(), nullptr);
    EXPECT_EQ(scene->ObjectRegistrySize(), 1u);
    EXPECT_EQ(scene->ComponentRegistrySize(), 0u);
    // The check reports through the log, so it passes when no message carries its name.
    scene->CheckObjsAndComponentsReg();
    EXPECT_FALSE(Logged("CheckObjsAndComponentsReg"));
    EXPECT_TRUE(scene->IsServer());
}

TEST_F(SceneTest, RegistryRules)
{
    auto a = Make("A");
    auto b = Make("B");
    // A default id draws no complaint, even though A is already registered under its own id.
    scene->RegisterObjectUid(ke::Guid{}, a);
    EXPECT_FALSE(Logged("RegisterObjectUid"));
    // A taken id is refused with a message and the first holder keeps it, so the lookup below
    // still finds A, not B.
    scene->RegisterObjectUid(a->GetUid(), b);
    EXPECT_TRUE(Logged("RegisterObjectUid - object already registered. id: " + a->GetUid().ToHexString()));
    EXPECT_EQ(scene->FindObjectByUid(a->GetUid()), a.get());
    // Only the given object's entry goes: another's stays.
    scene->UnregisterObjectUid(a->GetUid(), b.get());
    EXPECT_TRUE(Logged("UnregisterObjectUid - object not found. id: " + a->GetUid().ToHexString()));
    EXPECT_EQ(scene->FindObjectByUid(a->GetUid()), a.get());
    scene->UnregisterObjectUid(a->GetUid(), a.get());
    EXPECT_EQ(scene->FindObjectByUid(a->GetUid()), nullptr);
    // Puts A back under its id, so the component part below works on a registered object again.
    scene->RegisterObjectUid(a->GetUid(), a);

    // Adding a component already registers it. The explicit second registration is therefore a
    // duplicate: it is logged, and the voxel data count stays at 1.
    auto data = scene->AddVoxelDataComponent(a.get(), false);
    scene->RegisterComponentUid(data);
    EXPECT_TRUE(Logged("RegisterComponentUid - component already registered. id: "));
    EXPECT_EQ(scene->VoxelDataCount(), 1u);
    // An object takes one VoxelData; asking for a second gives null instead of the existing one.
    EXPECT_EQ(scene->AddVoxelDataComponent(a.get(), false), nullptr);
}

TEST_F(SceneTest, RootSetupAndClearing)
{
    // The id is copied because SetupRootObject replaces the root object, after which Root() means
    // the new one.
    const ke::Guid old = Root().GetUid();
    Make("A");
    scene->SetupRootObject();
    EXPECT_TRUE(Logged("Root object already exists!"));
    EXPECT_NE(Root().GetUid(), old);
    // Going from two entries to one shows that A went together with the old root, leaving just the
    // new root registered.
    EXPECT_EQ(scene->ObjectRegistrySize(), 1u);

    // With false no new root is made. Without a root, CreateObject has nothing to attach to and
    // returns null, and there is no active camera; with true a fresh root is registered again.
    scene->ClearObjectsById(false);
    EXPECT_EQ(scene->GetRoot(), nullptr);
    EXPECT_EQ(scene->ObjectRegistrySize(), 0u);
    EXPECT_EQ(scene->CreateObject(nullptr, "X"), nullptr);
    EXPECT_EQ(scene->GetActiveCamera(), nullptr);
    scene->ClearObjectsById(true);
    EXPECT_EQ(scene->ObjectRegistrySize(), 1u);
    EXPECT_FALSE(Logged("mismatch"));
}

// Children before their parent's components, each subtree before the next.
TEST_F(SceneTest, DestructionOrder)
{
    // The tree is P with children First and Second, and Grand below First. With the root that
    // makes five registered objects, which must fall to one after P is destroyed.
    auto parent = Make("P");
    auto first = Make("First", parent.get());
    auto grand = Make("Grand", first.get());
    auto second = Make("Second", parent.get());
    auto own = scene->AddCameraComponent(parent.get());
    auto grandSky = scene->AddSkyComponent(grand.get());
    auto secondSky = scene->AddSkyComponent(second.get());
    scene->DestroyObject(parent.get());
    // The local shared pointers keep the destroyed objects alive, so their flags can still be read
    // here and P can be passed to DestroyObject a second time.
    for (const auto* object : {parent.get(), first.get(), grand.get(), second.get()})
        EXPECT_TRUE(object->IsDestroyed());
    EXPECT_TRUE(own->IsDestroyed() && grandSky->IsDestroyed() && secondSky->IsDestroyed());
    EXPECT_EQ(scene->ObjectRegistrySize(), 1u);
    EXPECT_EQ(scene->ComponentRegistrySize(), 0u);
    scene->DestroyObject(parent.get()); // again: nothing
    scene->CheckObjsAndComponentsReg();
    EXPECT_FALSE(Logged("mismatch"));

    // DestroyAllObjects empties the root's children but spares the root itself and its components,
    // so this camera survives while Z goes.
    auto keep = scene->AddCameraComponent(&Root());
    Make("Z");
    scene->DestroyAllObjects();
    EXPECT_EQ(Root().GetChildCount(), 0u);
    EXPECT_FALSE(keep->IsDestroyed());
}

// A destroyed subtree goes with its last holders: the objects only the tree
// held are freed, and one held from outside stays, destroyed and unlinked.
TEST_F(SceneTest, DestroyedObjectsGoWithTheirLastHolder)
{
    // P holds Held, Second and Third; Leaf sits below Held and Grand below Third. Held has an
    // outside owner, while the others belong to the tree once parent is reset.
    auto parent = Make("P");
    const auto held = Make("Held", parent.get());
    // Weak pointers do not count as holders, and the shared pointers returned by Make die at the
    // end of this statement. Keeping any of them in a local would make the expired checks fail.
    const std::vector<std::weak_ptr<Object>> treeOnly{parent, Make("Leaf", held.get()), Make("Second", parent.get()),
                                                      Make("Grand", Make("Third", parent.get()).get())};
    // The raw pointer is taken before the reset because DestroyObject needs it while the tree is
    // the last owner. It dangles after the call and must not be used again.
    Object* const top = parent.get();
    parent.reset();
    scene->DestroyObject(top);
    for (const auto& object : treeOnly)
        EXPECT_TRUE(object.expired());
    EXPECT_TRUE(held->IsDestroyed());
    EXPECT_EQ(held->GetParent(), nullptr);
    // Leaf was a child of Held. The link is cut even though Held lives on, otherwise Held would
    // keep Leaf from being freed.
    EXPECT_EQ(held->GetChildCount(), 0u);
    EXPECT_EQ(held->GetSelf(), nullptr);
    EXPECT_EQ(scene->ObjectRegistrySize(), 1u);
    EXPECT_FALSE(Logged("Unlink"));
}

TEST_F(SceneTest, ActiveCameraAndClone)
{
    // This camera comes first in the tree and its own object is active, but the parent is not, so
    // the search must pass over it and return A's camera.
    auto off = Make("Off");
    off->SetActive(false);
    scene->AddCameraComponent(Make("Hidden", off.get()).get());
    auto a = Make("A");
    auto camera = scene->AddCameraComponent(a.get());
    EXPECT_EQ(scene->GetActiveCamera(), camera);
    auto b = Make("B");
    auto other = scene->AddCameraComponent(b.get());
    // The active camera is looked up among what is left: once A is gone, B's camera takes over
    // without any call to select it.
    scene->DestroyObject(a.get());
    EXPECT_EQ(scene->GetActiveCamera(), other);

    b->SetSaved(true);
    Make("Child", b.get())->SetSaved(true);
    // The fourth argument decides the saved flag for the whole copy. Source and child are both
    // saved, yet with false both copies come out unsaved; with true the child's copy stays saved.
    auto unsaved = scene->CloneObject(b.get(), nullptr, "Copy", false, true);
    EXPECT_EQ(unsaved->GetName(), "Copy");
    EXPECT_FALSE(unsaved->IsSaved());
    EXPECT_FALSE(unsaved->GetChildAt(0)->IsSaved());
    auto saved = scene->CloneObject(b.get(), nullptr, "", true, true);
    EXPECT_TRUE(saved->GetChildAt(0)->IsSaved());
    EXPECT_EQ(saved->GetName(), "B");
}

// A clone goes last under the given parent, else under the source's; a
// link without a parent leaves the object where it is.
TEST_F(SceneTest, LinkObjectAppendsUnderAParentOnly)
{
    auto a = Make("A");
    Make("First", a.get());
    auto b = Make("B");
    // A already has First at index 0, so a clone that is appended must be found at index 1.
    auto copy = scene->CloneObject(b.get(), a.get(), "Copy", true, false);
    EXPECT_EQ(copy->GetParent(), a.get());
    EXPECT_EQ(a->GetChildAt(1), copy);
    EXPECT_EQ(scene->CloneObject(b.get(), nullptr, "Sibling", true, false)->GetParent(), &Root());

    // Built directly instead of through CreateObject, so it starts without a parent, and the link
    // call must not put it under the root.
    auto loose = std::make_shared<ke::scene::Object>();
    scene->LinkObject(loose, nullptr);
    EXPECT_EQ(loose->GetParent(), nullptr);
    // The three are A, B and Sibling; Copy went under A and the loose object was not added.
    EXPECT_EQ(Root().GetChildCount(), 3u);
}

TEST_F(SceneTest, ScriptsRunByPriorityInTreeOrder)
{
    // Lower priority runs first, and equal priorities keep tree order: B with -1 leads, then A and
    // C, both 5, in the order they were made, giving "BAC".
    const std::pair<const char*, int> scripts[] = {{"A", 5}, {"B", -1}, {"C", 5}};
    for (const auto& [name, priority] : scripts)
    {
        auto script = scene->AddScriptComponent(Make(name).get());
        script->name = name;
        script->priority = priority;
    }
    auto hidden = Make("H");
    hidden->SetActive(false);
    // Inner's own object is active but its parent is not, which is enough to leave the script out
    // of the collected list.
    scene->AddScriptComponent(Make("Inner", hidden.get()).get())->name = "Inner";
    std::string order;
    for (const auto& script : scene->CollectScriptsByPriority())
        order += script->name;
    EXPECT_EQ(order, "BAC");
}

TEST_F(SceneTest, TransientObjectsGoAfterALuaReset)
{
    auto saved = Make("Saved");
    saved->SetSaved(true);
    auto scratch = Make("Scratch");
    // Kept sits below an object that is about to be destroyed, so it has to be moved out to the
    // root before its parent goes.
    auto kept = Make("Kept", scratch.get());
    kept->SetPreserveOnLuaReset(true);
    kept->GetTransform()->SetLocalPosition({1, 2, 3});
    scratch->GetTransform()->SetLocalPosition({10, 0, 0});
    auto tools = Make("Editor Tools");
    auto script = scene->AddScriptComponent(saved.get());
    // Attached by hand so that the later IsAttached check sees the reset's effect: the script is
    // detached although its saved object survives.
    script->Attach();
    scene->DestroyTransientObjects(true);
    EXPECT_TRUE(scratch->IsDestroyed());
    EXPECT_FALSE(kept->IsDestroyed());
    EXPECT_EQ(kept->GetParent(), &Root());
    // Moving to the root keeps the world position: local x 1 plus the old parent's 10 gives 11.
    EXPECT_FLOAT_EQ(kept->GetTransform()->GetWorldPosition().x, 11);
    EXPECT_FALSE(tools->IsDestroyed());
    EXPECT_FALSE(script->IsAttached());
    // The argument decides the fate of the object named "Editor Tools": it is spared with true and
    // destroyed with false.
    scene->DestroyTransientObjects(false);
    EXPECT_TRUE(tools->IsDestroyed());

    // Saved was made before Kept and so stood ahead of it under the root. The root has no siblings
    // to move among, so the same call on it returns false.
    EXPECT_TRUE(scene->MoveObjectToFirst(kept.get()));
    EXPECT_EQ(Root().GetChildAt(0), kept);
    EXPECT_FALSE(scene->MoveObjectToFirst(&Root()));
}

// Stores what the scene sets so that a test can read it back. The flags start false, so a true one
// proves that the scene made the call.
struct FakeRendEntity : ke::scene::IRendEntity
{
    uint32_t GetIndex() const override { return index; }
    void SetActive(bool on) override { active = on; }
    void SetSelected(bool on) override { selected = on; }
    void SetReceiveTransform(bool on) override { receiveTransform = on; }
    bool GetReceiveTransform() const override { return receiveTransform; }
    uint32_t index = 0;
    bool active = false;
    bool selected = false;
    bool receiveTransform = false;
};

// Server index i is client entity 100 + i.
struct FakeVoxelWorld : ke::scene::IVoxelWorld
{
    ke::scene::IRendEntity* GetRendEntityByServerIndex(int32_t id) override
    {
        // Checks before indexing, because operator[] on the map would create an entity for an
        // unknown id. The returned pointer stays good when more entities are added, as map nodes
        // do not move.
        return entities.contains(id) ? &entities[id] : nullptr;
    }
    int SetRendEntityTransform(int32_t index, const ke::scene::Mat4& transform) override
    {
        // Keeps the matrix under whatever index it was given, without checking for an entity, so a
        // transform sent to the server id instead of the client index shows up under the wrong
        // key.
        moved[index] = transform;
        return 0;
    }
    bool LoadStaticVoxelData(const std::string& path) override
    {
        // Records the path without opening the file, so each entry stands for one load request and
        // a repeated load is visible as a second entry.
        loaded.push_back(path);
        return true;
    }
    void ClearStaticVoxelData() override { ++cleared; }
    std::map<int32_t, FakeRendEntity> entities;
    std::map<int32_t, ke::scene::Mat4> moved;
    std::vector<std::string> loaded;
    int cleared = 0;
};

// A static component loads its file into the voxel world once, when it
// first attaches; a missing file leaves the terrain empty and is tried again.
TEST_F(SceneTest, StaticVoxelDataLoadsOnceWhenItAttaches)
{
    FakeVoxelWorld world;
    scene->SetVoxelScene(&world);
    const ke::test::TempDir dir;
    const std::string terrain = (dir.Path() / "terrain.kv").string();
    // The temporary stream closes at the end of the statement, so the file is on disk before the
    // refresh looks for it.
    std::ofstream(terrain) << "kv";
    auto ground = Make("Ground");
    auto data = scene->AddVoxelDataComponent(ground.get(), true);
    data->file = terrain;
    scene->RefreshStaticVoxelData(data.get());
    EXPECT_TRUE(data->IsAttached() && data->staticLoaded);
    // Attaching a second time after a detach must not load again: staticLoaded is still set, so
    // the list keeps its single path.
    scene->DetachVoxelData(data.get());
    scene->RefreshStaticVoxelData(data.get());
    EXPECT_EQ(world.loaded, std::vector<std::string>{terrain});
    EXPECT_EQ(CountLogged("VoxelData::LoadStatic: " + terrain), 1u);

    // A second static VoxelData after the first in the tree is not the
    // scene's: it leaves the terrain alone, also when its asset changes.
    auto second = scene->AddVoxelDataComponent(Make("Second").get(), true);
    second->file = (dir.Path() / "other.kv").string();
    scene->RefreshStaticVoxelData(second.get());
    EXPECT_TRUE(second->IsAttached());
    EXPECT_FALSE(second->staticLoaded);
    // Calling LoadStatic directly does not get round the rule: the component is not the scene's
    // terrain, so it fails without clearing or loading anything.
    EXPECT_FALSE(second->LoadStatic());
    EXPECT_EQ(world.loaded, std::vector<std::string>{terrain});
    EXPECT_EQ(world.cleared, 0);
    EXPECT_TRUE(data->staticLoaded);
    // Both earlier components are switched off so that the next static one becomes the scene's
    // terrain. The same is done to Missing before Unresolved takes its turn.
    ground->SetActive(false);
    second->GetObject()->SetActive(false);

    auto missing = scene->AddVoxelDataComponent(Make("Missing").get(), true);
    missing->file = (dir.Path() / "gone.kv").string();
    scene->RefreshStaticVoxelData(missing.get());
    EXPECT_TRUE(missing->IsAttached());
    EXPECT_FALSE(missing->staticLoaded);
    // The failed load still clears the old terrain, which takes the counter from 0 to 1; each of
    // the two unresolved attempts below adds one more.
    EXPECT_EQ(world.cleared, 1);
    EXPECT_TRUE(Logged("VoxelData::LoadStatic: voxel data file not found: " + missing->file));
    missing->GetObject()->SetActive(false);

    // A link that names no asset leaves the path empty: no file, no file
    // warning, whether the link holds an old id text or an asset id.
    auto unresolved = scene->AddVoxelDataComponent(Make("Unresolved").get(), true);
    unresolved->file = std::string(32, 'a');
    scene->RefreshStaticVoxelData(unresolved.get());
    EXPECT_FALSE(unresolved->staticLoaded);
    EXPECT_EQ(world.cleared, 2);
    // The path text is emptied so that the asset id is what gets resolved this time.
    unresolved->file.clear();
    unresolved->dataAsset.id = ke::Guid::FromHexString(std::string(32, 'b'));
    EXPECT_FALSE(unresolved->LoadStatic());
    EXPECT_EQ(world.cleared, 3);
    EXPECT_EQ(CountLogged("VoxelData::LoadStatic: unable to resolve static voxel data asset"), 2u);
    // The one match is from Missing above; neither unresolved attempt added a file warning.
    EXPECT_EQ(CountLogged("voxel data file not found"), 1u);
    // The fixture's scene outlives this test's local world, so the pointer must be dropped before
    // world is destroyed.
    scene->SetVoxelScene(nullptr);
}

// The loaded flag belongs to the file that was loaded: an asset set while
// the component is not the terrain loads when it next becomes the terrain.
TEST_F(SceneTest, AnAssetSetWhileNotTheTerrainLoadsWhenItBecomesIt)
{
    FakeVoxelWorld world;
    scene->SetVoxelScene(&world);
    const ke::test::TempDir dir;
    const std::string first = (dir.Path() / "first.kv").string();
    const std::string second = (dir.Path() / "second.kv").string();
    for (const std::string& path : {first, second})
        std::ofstream(path) << "kv";
    auto data = scene->AddVoxelDataComponent(Make("Ground").get(), true);
    data->file = first;
    scene->RefreshStaticVoxelData(data.get());
    // While the component is not static, SetAsset just stores the new asset. SetStatic(true) then
    // loads it without a refresh call, although the first file had already been loaded.
    data->SetStatic(false);
    data->SetAsset(std::make_shared<ke::Asset>("second.kv", second, ke::Guid{5, 6}, "second"));
    data->SetStatic(true);
    EXPECT_EQ(world.loaded, (std::vector<std::string>{first, second}));
    EXPECT_TRUE(data->staticLoaded);
    scene->ForceDestroyAllObjects();
    scene->SetVoxelScene(nullptr);
}

// Loading the terrain runs the scene's reload hook; a client scene has no
// static VoxelData, so its flagged component loads nothing.
TEST_F(SceneTest, StaticVoxelDataLoadRunsTheReloadHookOnServersOnly)
{
    FakeVoxelWorld world;
    ke::scene::ServerScene server("ServerScene", nullptr, nullptr, nullptr, nullptr, nullptr);
    server.SetVoxelScene(&world);
    auto data = server.AddVoxelDataComponent(server.CreateObject(nullptr, "Ground").get(), true);
    // No file or asset is set, so the load fails, yet the terrain is cleared and the reload hook
    // still runs once.
    EXPECT_FALSE(data->LoadStatic());
    EXPECT_EQ(world.cleared, 1);
    EXPECT_EQ(CountLogged("ServerScene::OnCommonCollectionReload"), 1u);

    FakeVoxelWorld clientWorld;
    ke::scene::ClientScene client("ClientScene", nullptr, nullptr, nullptr, nullptr, false, nullptr);
    client.SetVoxelScene(&clientWorld);
    auto flagged = client.AddVoxelDataComponent(client.CreateObject(nullptr, "Ground").get(), true);
    flagged->file = "terrain.kv";
    client.RefreshStaticVoxelData(flagged.get());
    EXPECT_TRUE(flagged->IsAttached());
    EXPECT_FALSE(flagged->staticLoaded);
    EXPECT_EQ(clientWorld.cleared, 0);
    // The prefix is matched over both scenes, and the one message is from the server's failed
    // load; the client attaches without trying.
    EXPECT_EQ(CountLogged("VoxelData::LoadStatic: "), 1u);
    server.SetVoxelScene(nullptr);
    client.SetVoxelScene(nullptr);
    // The sessions cut the scenes' self references before deleting them.
    server.ForceDestroyAllObjects();
    client.ForceDestroyAllObjects();
}

TEST_F(SceneTest, ClientVoxelEntitiesFollowTheirObjects)
{
    ke::scene::ClientScene client("ClientScene", nullptr, nullptr, nullptr, nullptr, false, nullptr);
    FakeVoxelWorld world;
    client.SetVoxelScene(&world);
    const auto make = [&](const char* name, int32_t id, bool receive) {
        auto object = client.CreateObject(nullptr, name);
        object->mEntityId = id;
        // A nonzero owner lets the later check for 0 show that Update released it.
        object->SetOwnerId(7);
        object->GetTransform()->SetLocalPosition({1, 2, 3});
        auto data = client.AddVoxelDataComponent(object.get(), false);
        data->receiveTransform = receive;
        data->outline = true;
        world.entities[id].index = uint32_t(100 + id);
        return object;
    };
    auto moving = make("Moving", 1, false);
    auto streamed = make("Streamed", 2, true);
    streamed->SetActive(false);
    client.Update();
    EXPECT_TRUE(world.entities[1].active && world.entities[1].selected);
    EXPECT_FALSE(world.entities[2].active);
    EXPECT_TRUE(world.entities[2].receiveTransform);
    // The transform goes to the entity's own index.
    ASSERT_TRUE(world.moved.contains(101));
    // Just Moving sends a transform. Streamed receives its transform and is inactive as well, and
    // nothing is sent for it.
    EXPECT_EQ(world.moved.size(), 1u);
    // Row 3 of the matrix holds the translation, and 8192 DC make one scene unit, so z = 3 becomes
    // 24576. The corner element must stay 1 and not be scaled with it.
    EXPECT_FLOAT_EQ(world.moved[101](3, 2), 3 * 8192.0f);
    EXPECT_FLOAT_EQ(world.moved[101](3, 3), 1.0f);
    EXPECT_EQ(moving->GetOwnerId(), 0);
    // An id of -1 means no entity, so the objects are no longer tied to the fake world's entities
    // while they are destroyed.
    for (auto* object : {moving.get(), streamed.get()})
        object->mEntityId = -1;
    client.ForceDestroyAllObjects();
    EXPECT_EQ(scene->GetStaticVoxelData(), nullptr); // no voxel world on the server scene
}

// A deactivated parent clears the active flag below it; an object without
// an entity keeps its owner; scale reaches the entity unchanged and only the
// translation turns into DC.
TEST_F(SceneTest, ClientVoxelEntitiesFollowParentsAndSkipObjectsWithoutEntity)
{
    ke::scene::ClientScene client("ClientScene", nullptr, nullptr, nullptr, nullptr, false, nullptr);
    FakeVoxelWorld world;
    client.Update();
    EXPECT_TRUE(world.moved.empty()) << "no voxel scene yet";
    client.SetVoxelScene(&world);
    auto parent = client.CreateObject(nullptr, "Shelf");
    auto child = client.CreateObject(parent.get(), "Crate");
    child->mEntityId = 4;
    child->SetOwnerId(9);
    // Scale and position are chosen to tell the two rules apart: the scale must arrive as 2, while
    // x = 0.5 must arrive as 4096.
    child->GetTransform()->SetLocalScale(2.0f);
    child->GetTransform()->SetLocalPosition({0.5f, 0, 0});
    client.AddVoxelDataComponent(child.get(), false)->receiveTransform = false;
    world.entities[4].index = 104;
    auto loose = client.CreateObject(nullptr, "Loose");
    loose->mEntityId = -1;
    loose->SetOwnerId(9);
    client.AddVoxelDataComponent(loose.get(), false);
    client.Update();
    EXPECT_TRUE(world.entities[4].active);
    EXPECT_EQ(child->GetOwnerId(), 0);
    EXPECT_EQ(loose->GetOwnerId(), 9);
    ASSERT_TRUE(world.moved.contains(104));
    EXPECT_FLOAT_EQ(world.moved[104](0, 0), 2.0f);
    EXPECT_FLOAT_EQ(world.moved[104](3, 0), 0.5f * 8192.0f);
    EXPECT_FLOAT_EQ(world.moved[104](3, 3), 1.0f);
    // The child's own flag is not touched; its entity goes inactive because Update takes the
    // parents into account.
    parent->SetActive(false);
    client.Update();
    EXPECT_FALSE(world.entities[4].active);
    for (auto* object : {child.get(), loose.get()})
        object->mEntityId = -1;
    client.ForceDestroyAllObjects();
}

TEST_F(SceneTest, MemoryFiguresByType)
{
    auto a = Make("A");
    scene->AddMeshComponent(a.get());
    std::map<std::string, uint64_t> bytes, counts;
    scene->AddMemoryUsage(bytes, counts);
    // Two objects, because the root is counted along with A.
    EXPECT_EQ(counts["Scene - Objects"], 2u);
    EXPECT_EQ(counts["Scene - Mesh"], 1u);
    EXPECT_GT(bytes["Scene - Sys"], 0u);
}

// The registry, list and pool figures by their formulas; "Memory KE" is a
// new measurement's total.
TEST_F(SceneTest, SystemPoolAndLegacyMemoryFigures)
{
    using Detector = ke::scene::DebugLegacyCodeMemLeakDetector;
    auto a = Make("A");
    scene->AddMeshComponent(a.get());
    scene->AddVoxelDataComponent(Make("V").get(), false);
    // The sources are shared by the whole detector, not tied to this scene. One made-up 5000-byte
    // record gives the total a known lower bound, and the empty set below removes it again.
    Detector::SetMeasurementSources({
        .geometry = {},
        .streaming = [](std::vector<Detector::ClassRec>& misc) { misc.push_back({"buffer", 5000, 1, 1}); },
        .volumeRendererBytes = {},
        .rendererEntities = {},
        .legacyPhysicsObjects = {},
    });
    // A render hook's slot counts with the scene's own lists.
    scene->renderHooks.reserve(3);
    std::map<std::string, uint64_t> bytes, counts;
    scene->AddMemoryUsage(bytes, counts);
    // Measured while the fake source is still installed; after the reset the total would lack the
    // 5000 bytes and differ from the scene's figure.
    const uint64_t measured = Detector::Measurement(Detector::Measurement::MeasureNow{}, 0.0).TotalAllocatedBytes();
    Detector::SetMeasurementSources({});
    // Lists count by capacity, not size, so the reserved but unused hook slots add at least 3 * 8
    // = 24 bytes. The objects add 64 each: root, A and V make 192.
    EXPECT_EQ(bytes["Scene - Sys"], 16 * scene->GetInvalidatedMeshes().capacity() + 48 * scene->VoxelDataCount() +
                                        64 * scene->ObjectRegistrySize() + 64 * scene->ComponentRegistrySize() +
                                        8 * scene->renderHooks.capacity());
    EXPECT_GE(scene->renderHooks.capacity(), 3u);
    EXPECT_EQ(scene->VoxelDataCount(), 1u);
    EXPECT_EQ(bytes["Scene - VDR Pool"], 88u) << "an empty pool and queue";
    EXPECT_EQ(counts["Scene - VDR Pooled Objects"], 0u);
    EXPECT_EQ(bytes["Memory KE"], measured);
    EXPECT_GE(measured, 5000u);
}

TEST_F(SceneTest, LogCounterRowsOfAMeasurement)
{
    using Detector = ke::scene::DebugLegacyCodeMemLeakDetector;
    Detector::Measurement m(-1.0);
    // The last number of a record is its count, here 10. The row name drops each "class " and
    // gains "ke ", so this one turns into "ke Pool<Elm>".
    m.mRecs = {{"class Pool<class Elm>", 32, 256, 10}};
    m.mCoders = {"CoderMan::Coder", 4200, 32, 4};
    m.mMiscRecs = {{"kv_streaming.msgComprBuff", 100, 1, 1}, {"kevv_rend", 7, 1, 1}};
    for (const bool physics : {false, true})
    {
        Detector::SetMeasurementSources({
            .geometry = {},
            .streaming = {},
            .volumeRendererBytes = {},
            .rendererEntities = [] { return int64_t{3}; },
            .legacyPhysicsObjects = [physics] { return physics ? std::optional<int64_t>(2) : std::nullopt; },
        });
        const std::vector<ke::scene::LogCounterRow> rows = scene->CollectLogCounterRows(m);
        std::vector<std::string> names;
        for (const auto& row : rows)
            names.push_back(row.name + "|" + row.group.value_or("-") + "|" + std::to_string(row.count));
        std::vector<std::string> expected = {
            "ke Pool<Elm>|legacy|10",    "ke geom mCoders|geom|4",           "ke geom mSizedElmPages|geom|0",
            "ke geom mSizedElms|geom|0", "ke geom mEntities|geom|0",         "ke geom mSources|geom|0",
            "ke misc kv_streaming.msgComprBuff|misc|1", "ke misc kevv_rend|misc|1", "Entity|counter|3"};
        if (physics)
            expected.push_back("QvObj2|counter|2");
        EXPECT_EQ(names, expected);
        // Rows point into the measurement itself, so m must outlive them. Row 8 is the Entity
        // counter, which comes from a source callback and has no record to point to.
        EXPECT_EQ(rows[0].classRec, &m.mRecs[0]);
        EXPECT_EQ(rows[1].classRec, &m.mCoders);
        EXPECT_EQ(rows[8].classRec, nullptr);
    }
    Detector::SetMeasurementSources({});
}
// Each constructed scene takes a channel of its own; a value scene none.
TEST_F(SceneTest, ConstructionTakesAnAsyncChannel)
{
    ke::AsyncCallScheduler scheduler;
    // Channel numbers are compared with this starting count, so the test does not depend on how
    // many channels a new scheduler already has.
    const size_t before = scheduler.GetChannelCount();
    ke::scene::Scene first("ClientScene", nullptr, nullptr, &scheduler, nullptr, false, nullptr);
    ke::scene::Scene second("ServerScene", nullptr, nullptr, &scheduler, nullptr, true, nullptr);
    EXPECT_EQ(first.GetAsyncChannel(), before);
    EXPECT_EQ(second.GetAsyncChannel(), before + 1);
    EXPECT_EQ(scheduler.GetChannelCount(), before + 2);
    EXPECT_EQ(scheduler.GetChannelLimit(first.GetAsyncChannel()), 0);
    EXPECT_EQ(first.GetAsyncScheduler(), &scheduler);
    ke::scene::Scene value;
    EXPECT_EQ(scheduler.GetChannelCount(), before + 2);
    EXPECT_EQ(value.GetRoot(), nullptr);
    first.ForceDestroyAllObjects();
    second.ForceDestroyAllObjects();
}

// The capture's camera wins while it frames; otherwise the active camera's
// pose, with the view's projection copied into the camera at every pass.
TEST_F(SceneTest, ViewFollowsTheThumbnailCaptureThenTheActiveCamera)
{
    auto holder = Make("Eye");
    holder->GetTransform()->SetLocalPosition({1.0f, 2.0f, 3.0f});
    auto camera = scene->AddCameraComponent(holder.get());
    view.GetProjection().SetAspectRatio(2.0f);
    scene->FixedUpdate();
    EXPECT_EQ(view.position, (ke::scene::Vec3{1.0f, 2.0f, 3.0f}));
    EXPECT_FLOAT_EQ(camera->GetProjection().GetAspectRatio(), 2.0f);

    ke::scene::ThumbnailCamera& thumbnail = ke::scene::GetThumbnailCamera();
    // A nonzero frame counter makes the capture's camera take over the view. It stays in charge
    // until released is set below, and then the holder's pose returns.
    thumbnail.frameCounter = 3;
    thumbnail.position = {5.0f, 6.0f, 7.0f};
    thumbnail.eulerAngles = {0.0f, 90.0f, 0.0f};
    // The view's aspect ratio changes during the capture so that a copy would be noticed: the
    // camera must stay at 2 until the pass after the release brings it to 4.
    view.GetProjection().SetAspectRatio(4.0f);
    scene->LateUpdate();
    ke::CameraView expected;
    expected.SetEulerAngles({0.0f, 90.0f, 0.0f});
    EXPECT_EQ(view.position, (ke::scene::Vec3{5.0f, 6.0f, 7.0f}));
    // A quaternion and its negative describe the same rotation, so the components are compared
    // without their signs.
    EXPECT_NEAR(std::abs(view.rotation.y), std::abs(expected.rotation.y), 1e-6f);
    EXPECT_NEAR(std::abs(view.rotation.w), std::abs(expected.rotation.w), 1e-6f);
    EXPECT_FLOAT_EQ(camera->GetProjection().GetAspectRatio(), 2.0f); // not copied while capturing

    thumbnail.released = true;
    scene->OnUpdate();
    EXPECT_EQ(view.position, (ke::scene::Vec3{1.0f, 2.0f, 3.0f}));
    EXPECT_FLOAT_EQ(camera->GetProjection().GetAspectRatio(), 4.0f);
    // The thumbnail camera is shared state reached through a global getter; left as it is, it
    // would affect the view in later tests.
    thumbnail = {};
}

// References by id that the side cannot resolve, in pre-order; the zero id
// is never missing.
TEST_F(SceneTest, MissingAssetRefsOfTheTree)
{
    auto a = Make("A");
    auto b = Make("B", a.get());
    scene->AddVoxelDataComponent(a.get(), false);
    auto broken = scene->AddVoxelDataComponent(b.get(), false);
    // A's component keeps its default id and is not reported, so the one entry must be this one.
    // The id prints as two 16-digit halves, 0x11 first and 0x22 second.
    broken->dataAsset.id = ke::Guid{0x11, 0x22};
    // The reported asset type comes from the reference, not from the kind of component that holds
    // it, which is why a VoxelData can report "Prefab".
    broken->dataAsset.type = ke::scene::TypeId::Prefab;
    const auto refs = scene->CollectMissingAssetRefs();
    ASSERT_EQ(refs.size(), 1u);
    EXPECT_EQ(refs[0].object, "B");
    EXPECT_EQ(refs[0].objectId, b->GetUid().ToHexString());
    EXPECT_EQ(refs[0].component, "VoxelData");
    EXPECT_EQ(refs[0].assetType, "Prefab");
    EXPECT_EQ(refs[0].assetId, "00000000000000110000000000000022");
    scene->RebuildLighting(); // no lighting objects: nothing happens
    scene->CreateLighting("Voxel", "Flood");
    EXPECT_EQ(scene->GetCommonLighting(), nullptr);
    EXPECT_EQ(scene->GetAtlasLighting(), nullptr);
}
} // namespace
