// The script component's life cycle, its saved forms and its Lua members.

#include "Scene/Script.h"

#include "Core/Asset/Asset.h"
#include "Core/Asset/Assets.h"
#include "Core/File/XFile.h"
#include "Core/Script/ScriptVars.h"
#include "Core/Time/FrameBudget.h"
#include "kv_t/PrintStream.h"
#include "Core/XNode/XNode.h"
#include "Scene/ScriptFixture.h"
#include "Support/TempDir.h"
#include "Support/Thrown.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace
{
using ke::XFile;
using ke::scene::Script;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Prints every callback it gets, with the delta time where one comes.
constexpr const char* kRecorder = R"lua(
local R = {}
for _, name in ipairs({"Attach", "Detach", "Start", "FixedUpdate", "Update", "LateUpdate", "OnActivate",
                       "OnDeactivate"}) do
    R[name] = function(self, dt) print(name .. (dt and " dt" or "")) end
    R["Editor" .. name] = function(self, dt) print("Editor" .. name .. (dt and " dt" or "")) end
end
return R
)lua";

// Shared base of the component tests. Their expectations lean on `Prints()` handing back what Lua
// printed since the previous call, so one test can check several phases in turn.
class ScriptTest : public ke::test::ScriptFixture
{
protected:
    void SetUp() override
    {
        // The qualified call is not dispatched virtually: it runs the logger fixture's step and
        // bypasses any `SetUp` declared between that class and this one. `Open(true)` then follows
        // explicitly, on top of the logging that the `Logged` checks need.
        LoggerFixture::SetUp();
        Open(true);
    }
};

TEST_F(ScriptTest, FilesThatReturnNoTableLeaveAnEmptyInstance)
{
    // Five ways to end up without a table: a number, a chunk with no return value, a string, a
    // runtime error and a syntax error. Each must lead to the same state.
    for (const char* text : {"return 5", "local x = 1", "return 'text'", "error('boom')", "this is not Lua"})
    {
        auto script = AddScript("bad.lua", text);
        EXPECT_FALSE(script->IsValid()) << text;
        // A second compile without a release answers the first one's result.
        EXPECT_FALSE(script->Compile()) << text;
        // Lua promises no order when walking a table, so the keys are collected and sorted before
        // they are compared with a fixed list.
        std::vector<std::string> keys;
        script->GetInstance().As<ke::lua::Table>().ForEach(
            [&](const ke::lua::Reference& key, const ke::lua::Reference&) { keys.push_back(key.As<std::string>()); });
        std::sort(keys.begin(), keys.end());
        // These seven names come from the component, not from the file, so the instance is a
        // usable table even though the script gave nothing.
        EXPECT_THAT(keys, ElementsAre("RPC", "com", "component", "obj", "object", "onClient", "onServer")) << text;
        // A script that is not valid refuses to attach, and the scene pass that follows must not
        // start it either.
        EXPECT_FALSE(script->Attach());
        scene->OnUpdate();
        EXPECT_FALSE(script->IsStarted());
        // Removing the object ends this round before the next one reuses the file name "bad.lua"
        // with other text.
        scene->DestroyObject(script->GetObject());
    }
    size_t reports = 0;
    // Comparing with `npos` gives 0 or 1, so the sum counts the recorded errors that carry this
    // message.
    for (const std::string& error : lua->GetErrorsBySessionId(0))
        reports += error.find("Script 'bad.lua' did not return a table instance. A script file must return its 'self' "
                              "table.") != std::string::npos;
    EXPECT_GE(reports, 1u);
    // No text is given here, so no file of that name exists and the asset lookup itself fails,
    // before there is anything to compile.
    auto missing = AddScript("missing.lua");
    EXPECT_FALSE(missing->IsValid());
    EXPECT_TRUE(Logged("Script::GetLuaAsset - can't find script asset: missing.lua"));
    EXPECT_TRUE(Logged("Script::Compile() Wrong filename: missing.lua"));
}

TEST_F(ScriptTest, CallbacksRunEditorTwinFirstAndStartOnce)
{
    auto script = AddScript("objects/Player.lua", kRecorder);
    // The component's name is the file name without folder and extension: "objects/Player.lua"
    // gives "Player", while the path stays whole.
    EXPECT_EQ(script->name, "Player");
    EXPECT_EQ(script->GetLuaFilePath(), "objects/Player.lua");
    ASSERT_TRUE(script->IsValid());
    EXPECT_TRUE(script->Compile());
    // The first pass attaches, starts and activates; the second must add nothing. The callbacks
    // below are then called directly, one line pair each.
    scene->OnUpdate();
    scene->OnUpdate();
    script->FixedUpdate();
    script->Update();
    script->LateUpdate();
    // In each pair the Editor twin comes first. The " dt" suffix shows which callbacks receive a
    // delta time: the three update kinds do, while attach, start and activation do not.
    EXPECT_THAT(Prints(), ElementsAre("EditorAttach", "Attach", "EditorStart", "Start", "EditorOnActivate", "OnActivate",
                                      "EditorFixedUpdate dt", "FixedUpdate dt", "EditorUpdate dt", "Update dt",
                                      "EditorLateUpdate dt", "LateUpdate dt"));
    // Detach clears started: the next pass attaches and starts again.
    script->Detach();
    scene->OnUpdate();
    // No activation pair this time: attaching again is not a change of the object's active state,
    // so OnActivate is not repeated.
    EXPECT_THAT(Prints(), ElementsAre("EditorDetach", "Detach", "EditorAttach", "Attach", "EditorStart", "Start"));
    // Deactivation once, and activation again.
    script->GetObject()->SetActive(false);
    // The first pass notices the change and reports it; the second finds nothing new. The direct
    // `Update` after them prints nothing either, because the object is inactive.
    scene->OnUpdate();
    scene->OnUpdate();
    script->Update();
    script->GetObject()->SetActive(true);
    scene->OnUpdate();
    EXPECT_THAT(Prints(), ElementsAre("EditorOnDeactivate", "OnDeactivate", "EditorOnActivate", "OnActivate"));
}

TEST_F(ScriptTest, InactiveObjectsStartOnlyOnceActive)
{
    WriteFile("rec.lua", kRecorder);
    auto object = scene->CreateObject(nullptr, "Off");
    // The object is switched off before the component exists, so no pass ever sees this script on
    // an active object before the check below.
    object->SetActive(false);
    auto script = scene->AddScriptComponent(object.get());
    script->SetFile("rec.lua");
    // Compiling does not depend on the object being active. That rules out a failed compile as the
    // reason for the missing callbacks.
    ASSERT_TRUE(script->Compile());
    scene->OnUpdate();
    scene->OnUpdate();
    // Even Attach waits: two passes over an inactive object run no callback at all, not just no
    // updates.
    EXPECT_TRUE(Prints().empty());
    object->SetActive(true);
    scene->OnUpdate();
    EXPECT_THAT(Prints(), ElementsAre("EditorAttach", "Attach", "EditorStart", "Start", "EditorOnActivate", "OnActivate"));
}

TEST_F(ScriptTest, AnEditorUpdateThatDestroysItsComponentEndsTheUpdate)
{
    // EditorUpdate runs before Update, so destroying the object there must stop the second half of
    // the same call. If Update still ran, its print would show up in the check below.
    auto script = AddScript("self.lua", R"lua(
        local S = {}
        function S:EditorUpdate() Scene:DestroyObject(self.obj) end
        function S:Update() print("Update") end
        function S:EditorFixedUpdate() end
        function S:FixedUpdate() end
        function S:LateUpdate() end
        return S
    )lua");
    auto other = AddScript("time.lua", "local T = {} function T:Update() end function T:LateUpdate() end "
                                       "function T:FixedUpdate() end return T");
    // The switch is reached through a static function and outlives this test's scene, so it is
    // turned off again at the end, as is the frame's delta time. Left set, they would change the
    // timings and flow of later tests.
    ke::scene::Scene::ScriptProfiling() = true;
    scene->OnUpdate();
    // Two seconds are more than the one-second flow window, so a single completed update is enough
    // to close it.
    ke::FrameBudget::Get().realDeltaTime = 2.0;
    script->AddStats(10);
    script->Update();
    EXPECT_TRUE(script->IsDestroyed());
    EXPECT_TRUE(Prints().empty());
    // The update broke off before its bookkeeping: no time was added, and the 10 passed to
    // `AddStats` was not turned into a flow text.
    EXPECT_EQ(script->GetUpdateTime(), 0.0);
    EXPECT_EQ(script->GetNetworkFlow(), "");
    // Update and LateUpdate add to one time, FixedUpdate to its own.
    other->Update();
    const double afterUpdate = other->GetUpdateTime();
    other->LateUpdate();
    EXPECT_GT(afterUpdate, 0.0);
    EXPECT_GT(other->GetUpdateTime(), afterUpdate);
    double fixed = 0.0;
    // `AddFixedUpdateTime` adds to the variable passed in. It is still 0.0 here because Update and
    // LateUpdate have gone into the other total.
    other->AddFixedUpdateTime(fixed);
    EXPECT_EQ(fixed, 0.0);
    other->FixedUpdate();
    other->AddFixedUpdateTime(fixed);
    EXPECT_GT(fixed, 0.0);
    // The flow window rolled over after the second of real time.
    other->AddStats(10);
    other->Update();
    // One `AddStats(10)` gives amount 10 and count 1. The amount is the plain sum, not divided by
    // the two seconds of delta time.
    EXPECT_EQ(other->GetNetworkFlow(), "in: 10 / 1 out: 0 / 0");
    ke::scene::Scene::ScriptProfiling() = false;
    ke::FrameBudget::Get().realDeltaTime = 0.0;
}

// A script whose Attach destroys its own object while the object's subtree
// is being initialised (a clone, a prefab instance) or while Lua adds it:
// the scripts after it are not attached and the call ends without its scene.
TEST_F(ScriptTest, AnAttachThatDestroysItsObjectEndsTheInitialisation)
{
    // This script comes first on the object, and the recorder below is added after it. Whether the
    // recorder prints tells if initialisation went on past the destroyed object.
    auto first = AddScript("gone.lua", "local S = {} function S:Attach() Scene:DestroyObject(self.obj) end return S");
    WriteFile("rec.lua", kRecorder);
    auto second = scene->AddScriptComponent(first->GetObject());
    second->SetFile("rec.lua");
    const auto copy = scene->CloneObject(first->GetObject(), nullptr, "Copy", true, true);
    // The caller still gets the copy's pointer although the copy is already destroyed, so a
    // returned object says nothing about its being alive; `IsDestroyed` has to be asked.
    ASSERT_TRUE(copy);
    EXPECT_TRUE(copy->IsDestroyed());
    EXPECT_TRUE(Prints().empty());
    // The copy has left the scene's lookup by uid, even while this test still holds a pointer to
    // it.
    EXPECT_EQ(scene->FindObjectByUid(copy->GetUid()), nullptr);
    // The source keeps living because no scene pass has run, so its own Attach has not been
    // called. Cloning initialises the copy's scripts, not the source's.
    EXPECT_FALSE(first->GetObject()->IsDestroyed());
    // The same script added from Lua: the call returns with the object gone.
    EXPECT_EQ(Run("local host = Scene:CreateObject('Host') host:AddScript('gone.lua') "
                  "assert(host.isDestroyed)"),
              "");
}

// Resetting a prefab instance first takes its components off; a script's
// Detach that destroys the instance then leaves nothing to reset.
TEST_F(ScriptTest, AResetWhoseDetachDestroysTheInstanceFails)
{
    // The prefab carries a Mesh component so that a reset which wrongly went on would leave a
    // component behind for the registry check to find.
    WriteFile("Tree.kePrefab", R"(<kelvora type="Prefab"><Obj><Name>Tree</Name><Transform/>)"
                               R"(<Components><v type="Mesh"/></Components><ChildObjects/></Obj></kelvora>)");
    const auto prefab = ke::Assets::GetAssetByRelPath("Corvane", "Tree.kePrefab");
    ASSERT_TRUE(prefab);
    ASSERT_EQ(prefab->type, ke::scene::TypeId::Prefab);
    auto script = AddScript("quit.lua", "local S = {} function S:Detach() Scene:DestroyObject(self.obj) end return S");
    // The shared pointer keeps the object's memory valid after the scene has dropped it, so
    // `IsDestroyed` can still be asked afterwards.
    const std::shared_ptr<ke::scene::Object> instance = script->GetObject()->GetSelf();
    instance->SetPrefab(prefab->id);
    // The script has to be attached first: its Detach, which destroys the instance, is what the
    // reset must trigger by removing the components.
    ASSERT_TRUE(script->Attach());
    EXPECT_FALSE(scene->ResetPrefab(instance.get()));
    EXPECT_TRUE(instance->IsDestroyed());
    // One object remains, the one the scene holds besides those a test creates, and no component:
    // the prefab's Mesh was not put on the destroyed instance.
    EXPECT_EQ(scene->ObjectRegistrySize(), 1u);
    EXPECT_EQ(scene->ComponentRegistrySize(), 0u);
}

// A Detach that runs while its object is being destroyed cannot hang new
// objects under it: the clone is refused and the registries keep holding
// exactly the tree.
TEST_F(ScriptTest, NothingLinksUnderAnObjectBeingDestroyed)
{
    // The object to clone stands apart from the one being destroyed and has a mesh, so a clone
    // that slipped through would raise both registry counts.
    auto source = scene->CreateObject(nullptr, "Source");
    scene->AddMeshComponent(source.get());
    auto script = AddScript("late.lua", R"lua(
        local S = {}
        function S:Detach() print(tostring(Scene:CloneObject(Scene:GetObjectByName("Source"), self.obj))) end
        return S
    )lua");
    // Without this call the script would not be attached, and destroying its object would give no
    // Detach in which to try the clone.
    ASSERT_TRUE(script->Attach());
    scene->DestroyObject(script->GetObject());
    // The refused clone reaches Lua as nil, which `tostring` turns into the text "nil"; no error
    // is raised.
    EXPECT_THAT(Prints(), ElementsAre("nil"));
    // What is left is Source's mesh, and as objects Source plus the scene's own one. The destroyed
    // object and its script are gone from both counts.
    EXPECT_EQ(scene->ComponentRegistrySize(), 1u);
    EXPECT_EQ(scene->ObjectRegistrySize(), 2u);
    EXPECT_FALSE(Logged("DestroyObject - failed on child objects."));
}

TEST_F(ScriptTest, SerializeTablesBecomeVariablesThatSurviveRecompiles)
{
    auto script = AddScript("vars.lua", R"lua(
        local V = { speed = 2, _serialize = { "speed", 5, "missing" }, _tooltip = { speed = "fast", [1] = "x" } }
        return V
    )lua");
    ASSERT_TRUE(script->GetVars());
    const auto& vars = *script->GetVars();
    // Of the three `_serialize` entries one becomes a variable: 5 is not a name and "missing" has
    // no value in the table. The tooltip under key 1 is dropped in the same way.
    ASSERT_EQ(vars.values.size(), 1u);
    EXPECT_EQ(vars.values.at("speed")->As<int64_t>(), 2);
    EXPECT_THAT(vars.editOrder, ElementsAre("speed"));
    EXPECT_EQ(vars.tooltips.at("speed"), "fast");
    // An edited value is written into the instance and survives a recompile.
    ASSERT_EQ(Run("Scene:GetObjectByName('O'):FindScript('vars').com:setSerializeVar('speed', 9)"), "");
    EXPECT_EQ(Field<int64_t>(*script, "speed"), 9);
    // The variables live in the component, not in the Lua instance. Dropping the instance and
    // compiling again gives speed = 2 from the file, and the stored 9 is then written over it.
    script->ReleaseLuaRefs();
    ASSERT_TRUE(script->Compile());
    EXPECT_EQ(Field<int64_t>(*script, "speed"), 9);
    // ... and a save and load of the scene.
    XFile bytes;
    script->XSave(bytes);
    // Empty text reuses the file already written, and the last argument names the new object, so
    // both components share one script.
    auto copy = AddScript("vars.lua", {}, "Copy");
    // Adding the script has already compiled it, and a second compile without a release just
    // repeats the first result. The release makes the compile after the load build a new instance
    // that takes the loaded 9.
    copy->ReleaseLuaRefs();
    copy->XLoad(bytes);
    ASSERT_TRUE(copy->Compile());
    EXPECT_EQ(Field<int64_t>(*copy, "speed"), 9);
    // A table that contains itself is reported, not followed.
    auto self = AddScript("selfish.lua", "local S = { _serialize = { 'me' } } S.me = S return S");
    // The cycle costs the script that one variable at most; the script itself stays valid.
    EXPECT_TRUE(self->IsValid());
    EXPECT_TRUE(Logged("VarTable: table contains itself"));
}

TEST_F(ScriptTest, AVariableLuaCannotTakeBackLeavesTheOthersTheirValues)
{
    // A uint64 beyond Lua's integers (which a loaded scene can hold) has no
    // Lua value: it is reported and the script keeps its own; the variables
    // after it in name order still get theirs.
    auto script = AddScript("bare.lua", "return { a = 5, speed = 2, _serialize = { 'a', 'speed' } }");
    ke::KEAny huge;
    // This is 2^64 - 1, while Lua's integers end at 2^63 - 1.
    huge.Set(uint64_t{UINT64_MAX});
    ke::KEAny nine;
    nine.Set(int64_t{9});
    // The values are put straight into the component's map, past the Lua setters, to reach a state
    // that otherwise comes from a loaded scene. `InjectVars` then writes them into the live
    // instance.
    script->Vars().values["a"] = std::make_shared<ke::AnyVar>(huge);
    script->Vars().values["speed"] = std::make_shared<ke::AnyVar>(nine);
    script->InjectVars();
    // The field still holds the 5 from the file, as the value that does not fit was skipped rather
    // than wrapped or truncated.
    EXPECT_EQ(Field<int64_t>(*script, "a"), 5);
    EXPECT_EQ(Field<int64_t>(*script, "speed"), 9);
    EXPECT_TRUE(Logged("integer value will be misrepresented in lua"));
}

TEST_F(ScriptTest, AnEmptyTableVariableIsHandedBackAsItsMarker)
{
    // An empty table is kept as a bare "LuaTable" value; saved with the
    // scene and loaded again, it reaches the script as the marker's userdata.
    auto script = AddScript("bare.lua", "return { a = {}, speed = 2, _serialize = { 'a', 'speed' } }");
    ASSERT_EQ(script->GetVars()->values.at("a")->GetType(), 133);
    ASSERT_EQ(Run("Scene:GetObjectByName('O'):FindScript('bare').com:setSerializeVar('speed', 9)"), "");
    XFile bytes;
    script->XSave(bytes);
    auto copy = AddScript("bare.lua", {}, "Copy");
    copy->ReleaseLuaRefs();
    copy->XLoad(bytes);
    ASSERT_TRUE(copy->Compile());
    // The marker keeps its type number through save and load, so the variable is still recognised
    // as an empty table when saved again.
    EXPECT_EQ(copy->GetVars()->values.at("a")->GetType(), 133);
    const ke::lua::Reference a = copy->GetInstance().As<ke::lua::Table>().Get("a");
    // The script sees userdata here, not the `{}` it wrote, so code that indexes the field as a
    // table has to expect this after a load.
    EXPECT_EQ(a.Type(), LUA_TUSERDATA);
    EXPECT_EQ(Field<int64_t>(*copy, "speed"), 9);
    EXPECT_THAT(lua->GetErrorsBySessionId(0), ElementsAre());
    EXPECT_FALSE(Logged("class not bound"));
}

// A variable may hold the scene, an object or a component while the script
// runs; none is saved (the scene's form would hold the variable again), and
// the script's other variables save, load and clone as ever.
TEST_F(ScriptTest, VariablesHoldingSceneObjectsAreNotSaved)
{
    auto script = AddScript("held.lua", R"lua(
        local H = { n = 3, scene = Scene, other = Scene:CreateObject('Other'), scenes = { Scene },
                    _serialize = { 'n', 'scene', 'other', 'scenes' } }
        return H
    )lua");
    // All four are accepted while the script runs; the filtering happens when they are saved.
    ASSERT_EQ(script->GetVars()->values.size(), 4u);
    Script& held = *script;
    held.GetObject()->SetSaved(true);
    ke::test::TempDir folder;
    const std::string path = ke::PathToUtf8(folder.Path() / "held.keScene");
    // Both flags start with the value that fails, so an exception before they are assigned cannot
    // pass for success.
    bool modified = true;
    bool written = false;
    EXPECT_EQ(ke::test::ThrownMessage([&] {
                  scene->StoreSavedState();
                  // The state was stored one line earlier, so the comparison must find no
                  // difference even though the variables hold live scene objects.
                  modified = scene->IsModified();
                  written = scene->SaveToFile(path, false);
              }),
              "no throw");
    EXPECT_FALSE(modified);
    EXPECT_TRUE(written);
    ASSERT_EQ(Run("C = Scene:CloneObject(Scene:GetObjectByName('O'))"), "");

    XFile bytes;
    held.XSave(bytes);
    auto copy = AddScript("held.lua", {}, "Copy");
    copy->ReleaseLuaRefs();
    XFile in(bytes.data.data(), bytes.data.size());
    copy->XLoad(in);
    const auto& values = copy->GetVars()->values;
    // Four variables went in and two come out: `n` and `scenes`. The two that held the scene and
    // an object directly are left out entirely.
    EXPECT_EQ(values.size(), 2u);
    EXPECT_EQ(values.at("n")->As<int64_t>(), 3);
    // The list itself is kept, but its `byVar` comes back with type 0 instead of a scene.
    EXPECT_EQ(values.at("scenes")->AsRef<ke::scene::VarList>()->byVar.GetType(), 0);

    XNode node;
    node.Clear(false);
    held.XSer(node);
    XNode* vars = node.FindChild("Vars");
    ASSERT_NE(vars, nullptr);
    EXPECT_NE(vars->FindChild("n"), nullptr);
    EXPECT_EQ(vars->FindChild("scene"), nullptr);
    EXPECT_EQ(vars->FindChild("other"), nullptr);
    ASSERT_TRUE(scene->LoadFromFile(path));
}

TEST_F(ScriptTest, SavedFormsOfTheComponent)
{
    auto script = AddScript("a/Door.lua", "return { open = true, _serialize = { 'open' } }");
    // Neither value is what a new component starts with, so finding them after the load below
    // proves they were read from the record.
    script->priority = -3;
    script->syncToClients = false;
    XNode node;
    node.Clear(false);
    script->XSer(node);
    // The file path is not written as "File" any more; that form is only read, as the old node
    // further down shows.
    EXPECT_EQ(node.FindChild("File"), nullptr);
    EXPECT_EQ(node.FindChild("Name")->value.GetText(), "Door");
    EXPECT_EQ(node.FindChild("type")->value.GetText(), "LuaFile");
    EXPECT_NE(node.FindChild("Vars")->FindChild("open"), nullptr);
    // A script pointed at an asset of another kind still links a Lua file.
    WriteFile("notes.dat", "n");
    const auto notes = ke::Assets::GetAssetByPath(scene->GetCorvaneFolderPath() + "notes.dat");
    ASSERT_NE(notes, nullptr);
    Script relinked;
    relinked.SetLuaFileAsset(notes);
    XNode relinkedNode;
    relinkedNode.Clear(false);
    relinked.XSer(relinkedNode);
    // The written type is fixed and does not follow the linked asset, while the id of notes.dat is
    // kept as it is.
    EXPECT_EQ(relinkedNode.FindChild("type")->value.GetText(), "LuaFile");
    EXPECT_EQ(relinked.luaFile.id, notes->id);
    // A node with "File" and no "Name" names the script after the file.
    Script fresh;
    XNode old;
    old.Clear(true);
    old.AddChild("File").value.SetText("x/Lamp.lua");
    // `XSer` serves both directions, and this flag makes it read the node instead of filling it.
    old.loading = true;
    fresh.XSer(old);
    EXPECT_EQ(fresh.name, "Lamp");
    EXPECT_EQ(fresh.file, "x/Lamp.lua");
    EXPECT_TRUE(fresh.syncToClients);

    // Version 2 carries the variables (an empty table without any); version
    // 1 records end before them.
    XFile v2;
    Script().XSave(v2);
    // The explicit length is needed because the bytes contain zeros: taken as a C string, the text
    // would end at the first of them.
    const std::string emptyVars("\x6a\x02\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00", 16);
    EXPECT_EQ(v2.data.substr(v2.data.size() - 16), emptyVars);
    XFile saved;
    script->XSave(saved);
    std::string v1 = saved.data.substr(0, saved.data.size());
    // The byte at index 2 holds the record's version and the one at index 0 its type, as the two
    // refusals below show. Changing the version alone is not enough; the variables must be cut off
    // as well.
    v1[2] = 1;
    // The 4 is the start position, not a length, so the search skips the record's first bytes. As
    // a C string the pattern ends at its zero byte, so three bytes are compared.
    const size_t varsAt = v1.find("\x6a\x02\x01\x00", 4);
    ASSERT_NE(varsAt, std::string::npos);
    v1.resize(varsAt);
    XFile in(v1.data(), v1.size());
    Script loaded;
    loaded.XLoad(in);
    EXPECT_EQ(loaded.name, "Door");
    EXPECT_EQ(loaded.priority, -3);
    EXPECT_FALSE(loaded.syncToClients);
    // An old record leaves no variable table at all, unlike a version 2 record without variables,
    // which carries an empty one.
    EXPECT_FALSE(loaded.GetVars());
    // Foreign and newer records, and every cut, are refused.
    std::string foreign = saved.data;
    foreign[0] = 1;
    XFile f(foreign.data(), foreign.size());
    EXPECT_EQ(ke::test::ThrownMessage([&] { loaded.XLoad(f); }), "XFile: LoadTypeVer: Serializable type mismatch.");
    std::string newer = saved.data;
    newer[2] = 3;
    XFile n(newer.data(), newer.size());
    EXPECT_EQ(ke::test::ThrownMessage([&] { loaded.XLoad(n); }), "XFile: LoadTypeVer: Serializable version mismatch.");
    // Every proper prefix is tried, from zero bytes to one short of the whole. The full length is
    // left out because it loads.
    for (size_t cut = 0; cut < saved.data.size(); ++cut)
    {
        XFile c(saved.data.data(), cut);
        EXPECT_EQ(ke::test::ThrownMessage([&] { loaded.XLoad(c); }), "XFile: File data load failed.") << cut;
    }
    EXPECT_EQ(loaded.name, "Door");
}

TEST_F(ScriptTest, LuaMembers)
{
    // The variables cover a number, an enum, a list, a nested table and a text. The 0 in `l` is
    // not an element: after a single add the list's length is 1.
    auto script = AddScript("m.lua", R"lua(
        return { n = 1, e = VarEnum({"a", "b"}, "a"), l = { 0 }, r = { x = 1 }, other = "o",
                 _serialize = { "n", "e", "l", "r", "other" } }
    )lua");
    auto twin = AddScript("m.lua", {}, "Twin");
    // The script is attached here so that the later check after setting `luaFile` to nil sees it
    // become detached.
    script->Attach();
    ke::lua::StateView(L()).Set("s", script);
    ke::lua::StateView(L()).Set("t", twin);
    // Unfit values and paths change nothing and raise nothing. Setting `n` writes just that field,
    // so `other` keeps the "kept" put directly into the instance. List positions start at 1: with
    // one element, removing 0, 2, 1.5, "1" or nothing leaves the length at 1, and integer 1
    // empties the list.
    EXPECT_EQ(Run(R"lua(
        assert(s == s.obj:FindScript("m").com and s ~= t)
        assert(s.instance.n == 1 and s.varsTable ~= nil and s.luaFilePath == "m.lua" and not s.assetMissing)
        s:setSerializeVar("n", "text")           -- another type: nothing
        s:setSerializeVar("n", 1.5)              -- float for int64: nothing
        s.instance.other = "kept"
        s:setSerializeVar("n", 4)
        assert(s.instance.n == 4 and s.instance.other == "kept")
        s:setSerializeVar("e", "b")
        assert(s.instance.e == "b")
        s:setSerializeVar("e", "z")
        assert(s.instance.e == "b")
        s:setVarByPath({ "r", "x" }, 7)
        assert(s.instance.r.x == 7)
        s:setVarByPath({ "r", "y" }, 7)          -- no such name
        s:setVarByPath({ "l", 1 }, 3)            -- no element yet
        s:varListAddByPath({ "l" })
        s:setVarByPath({ "l", 1 }, 3)
        assert(#s.instance.l == 1 and s.instance.l[1] == 3)
        s:varListRemoveByPath({ "l" }, 0)
        s:varListRemoveByPath({ "l" }, 2)
        s:varListRemoveByPath({ "l" }, 1.5)
        s:varListRemoveByPath({ "l" }, "1")
        s:varListRemoveByPath({ "l" })
        assert(#s.instance.l == 1)
        s:varListRemoveByPath({ "l" }, 1)
        assert(#s.instance.l == 0)
        s:setVarByPath({}, 1)
        s:setVarByPath({ "n", "deeper" }, 1)
        assert(s.instance.n == 4)
    )lua"), "");
    // syncToClients: the same value sends nothing, a change sends the add or
    // delete record.
    lua->ResetSyncBuffers(0);
    EXPECT_EQ(Run("s.syncToClients = true"), "");
    EXPECT_TRUE(lua->clientSyncBuffers[1].data.empty());
    EXPECT_EQ(Run("s.syncToClients = false"), "");
    // A copy is read, so the buffer keeps its own position. The header has to be consumed first,
    // as the records follow it.
    XFile message = lua->clientSyncBuffers[2];
    ke::ReadSyncHeader(message);
    ke::SyncRecord record;
    ke::ReadSyncRecord(message, record);
    EXPECT_EQ(record.type, ke::SyncRecordType::DeleteScriptComponent);
    // Without sync, RegisterInstance withdraws from every client whatever
    // the id.
    lua->ResetSyncBuffers(0);
    script->RegisterInstance(3);
    EXPECT_FALSE(lua->clientSyncBuffers[1].data.empty());
    EXPECT_EQ(Run("s.syncToClients = true"), "");
    XFile add = lua->clientSyncBuffers[1];
    ke::ReadSyncHeader(add);
    ke::ReadSyncRecord(add, record);
    // The first record is the withdrawal that `RegisterInstance` left in the same buffer, which
    // was not reset in between. The second read replaces it with the add record.
    ke::ReadSyncRecord(add, record);
    EXPECT_EQ(record.type, ke::SyncRecordType::AddScriptComponent);
    EXPECT_EQ(record.scriptFile, "m.lua");
    ASSERT_EQ(record.path.size(), 1u);
    EXPECT_EQ(record.path[0].name, "O");
    // Setting luaFile to nil leaves a detached script without file or name.
    EXPECT_EQ(Run("s.luaFile = nil"), "");
    EXPECT_FALSE(script->IsAttached());
    EXPECT_EQ(script->file, "");
    EXPECT_EQ(script->name, "");
    // A destroyed component refuses what needs it alive.
    scene->RemoveScript(twin.get());
    for (const char* member : {"return t.instance", "return t.luaFilePath", "return t.varsTable", "t.syncToClients = true",
                               "t:setSerializeVar('n', 1)", "t:RPC('x')", "return t:GetNetworkFlow()",
                               "return t:GetScriptUpdateTime()", "return t.luaFile"})
        EXPECT_THAT(Run(member), HasSubstr("Component is destroyed")) << member;
    // These read plain values kept in the component or compare it with itself, so they still
    // answer after its destruction.
    for (const char* member : {"return t.name", "return t.file", "return t.priority", "return t:GetScriptCompileTime()",
                               "return t:GetScriptAttachTime()", "return t:GetScriptStartTime()", "return t == t"})
        EXPECT_EQ(Run(member), "") << member;
}

// A link variable takes links, and an empty link clears it to an empty link
// of its own asset type; keys, links and variables of other kinds change
// nothing and raise nothing.
TEST_F(ScriptTest, LinkVariablesTakeOnlyLinks)
{
    auto script = AddScript("linked.lua", "return { tex = AssetLink('Texture'), n = 1, _serialize = { 'tex', 'n' } }");
    ke::lua::StateView(L()).Set("s", script);
    // The value is fetched anew on each call, so every check sees the variable as the preceding
    // Lua call left it.
    const auto link = [&] { return script->GetVars()->values.at("tex")->As<ke::AssetLink>(); };
    EXPECT_EQ(Run("s:setSerializeVarAsset('tex', AssetLink())"), "");
    // The link passed in is empty and the variable keeps the "Texture" it was declared with,
    // rather than losing its type.
    EXPECT_EQ(link().GetTypeName(), "Texture");
    EXPECT_EQ(Run("s:setSerializeVarAsset('tex', AssetLink(s.luaFile))"), "");
    EXPECT_EQ(link().id, script->luaFile.id);
    EXPECT_EQ(Run("assert(s.instance.tex ~= nil)"), "");
    for (const char* ignored : {"s:setSerializeVarAsset('tex', 5)", "s:setSerializeVarAsset('tex')",
                                "s:setSerializeVarAsset(5, AssetLink())", "s:setSerializeVarAsset('n', AssetLink())",
                                "s:setVarAssetByPath({ 'tex' }, 'x')", "s:setVarAssetByPath({ 'n' }, AssetLink())",
                                "s:setSerializeVar(5, 1)"})
        EXPECT_EQ(Run(ignored), "") << ignored;
    EXPECT_EQ(link().id, script->luaFile.id);
    EXPECT_EQ(Run("assert(s.instance.n == 1)"), "");
    EXPECT_EQ(Run("s:setVarAssetByPath({ 'tex' }, AssetLink())"), "");
    EXPECT_EQ(link().id, ke::Guid());
    // The type follows the last link taken: the variable began as "Texture", then took a Lua file,
    // so clearing it now leaves an empty "LuaFile" link. In Lua such an empty link reads as nil.
    EXPECT_EQ(link().GetTypeName(), "LuaFile");
    EXPECT_EQ(Run("assert(s.instance.tex == nil)"), "");
}

TEST_F(ScriptTest, ALuaResetDetachesTheScriptsThatStay)
{
    auto script = AddScript("keep.lua", kRecorder);
    // Marking the object as saved is what lets it outlive `DestroyTransientObjects`; the test is
    // about scripts that stay.
    script->GetObject()->SetSaved(true);
    scene->OnUpdate();
    // Throws away the attach and start lines, so the next check sees just what the reset prints.
    Prints();
    scene->DestroyTransientObjects(true);
    EXPECT_THAT(Prints(), ElementsAre("EditorDetach", "Detach"));
    EXPECT_FALSE(script->IsAttached());
    // The file is sound, but its instance has been released, so the script has to be compiled
    // again before it can run.
    EXPECT_FALSE(script->IsValid());
}

TEST_F(ScriptTest, ProfilingClearsTheTimesOfScriptsBelowInactiveObjects)
{
    auto script = AddScript("busy.lua", "local B = {} function B:Update() for i = 1, 20000 do end end return B");
    scene->SetScriptProfiling(true);
    scene->OnUpdate();
    script->Update();
    ASSERT_GT(script->GetUpdateTime(), 0.0);
    // Left out of the passes, the script no longer runs; a time it kept
    // would be summed into every later profile.
    script->GetObject()->SetActive(false);
    // The time is cleared by the scene pass that skips the object, not by `SetActive` itself.
    scene->OnUpdate();
    EXPECT_EQ(script->GetUpdateTime(), 0.0);
    scene->SetScriptProfiling(false);
}

TEST_F(ScriptTest, ProfilingSumsInstancesOfOneScriptName)
{
    auto a = AddScript("busy.lua", "local B = {} function B:Update() for i = 1, 20000 do end end return B", "A");
    auto b = AddScript("busy.lua", {}, "B");
    // A script without any Update still gets its own row, with a count of 1.
    auto idle = AddScript("idle.lua", "return {}", "C");
    scene->SetScriptProfiling(true);
    scene->OnUpdate();
    scene->Update();
    a->AddStats(100);
    // One second closes the flow window during A's next update, which makes the 100 visible in the
    // profile. The value goes back to 0 straight after.
    ke::FrameBudget::Get().realDeltaTime = 1.0;
    a->Update();
    ke::FrameBudget::Get().realDeltaTime = 0.0;
    // A and B share the name "busy" and so form one row with a count of 2. With a single sample
    // average, maximum and time are equal, and asking again must not add another sample.
    EXPECT_EQ(Run(R"lua(
        local p = Scene:GetScriptsProfiling()
        assert(#p == 2 and p[1].name == "busy" and p[1].cnt == 2 and p[2].name == "idle" and p[2].cnt == 1)
        assert(p[1].time > 0 and p[1].avg == p[1].time and p[1].max == p[1].time and p[1].netInB == 100)
        assert(p[1].netInN == 1 and p[2].netInN == 0)
        local again = Scene:GetScriptsProfiling()
        assert(again[1].avg == p[1].avg and again[1].max == p[1].max)
        local flow = Scene:GetObjectByName("A"):GetNetworkFlow()
        assert(flow == "in: 100 / 1 out: 0 / 0", flow)
        assert(Scene:GetObjectByName("A"):GetScriptUpdateTime() ~= "")
        Scene:SetProfileScriptsUpdate(false)
        assert(Scene:GetObjectByName("A"):GetScriptUpdateTime() == "")
    )lua"),
              "");
}

// The output callback is a plain function pointer and cannot carry state, so the captured text
// sits in a global.
std::string g_printed;
void CapturePrint(const char* text)
{
    g_printed.append(text);
}

// The search resumes one character after each hit, so overlapping matches count too: "aa" occurs
// twice in "aaa".
size_t CountOf(const std::string& text, const std::string& piece)
{
    size_t count = 0;
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1))
        ++count;
    return count;
}

TEST_F(ScriptTest, SlowUpdatesReportOneAnomalyPerFiveSeconds)
{
    // Sleeping makes the update's duration depend on the clock rather than on how fast the machine
    // runs a Lua loop.
    ke::lua::StateView(L()).SetFunction("Stall", [](double seconds) {
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    });
    // 0.55 s lies just above the 0.5 s limit that the report names.
    auto slow = AddScript("slow.lua", "local S = {} function S:Update() Stall(0.55) end return S", "Slow");
    auto other = AddScript("slow.lua", {}, "Other");
    scene->OnUpdate();
    // Cleared right before the capture begins; the callback is removed again before the checks, so
    // their own output is not recorded.
    g_printed.clear();
    kvOut.SetOutputCallback(&CapturePrint);
    slow->Update();
    other->Update();
    kvOut.SetOutputCallback(nullptr);
    // The second slow script within 5 s adds no line.
    EXPECT_EQ(CountOf(g_printed, "Execution time anomaly"), 1u) << g_printed;
    EXPECT_THAT(g_printed, HasSubstr("in func `Update`"));
    EXPECT_THAT(g_printed, HasSubstr("> maxTime=0.50000s info: Script::Update"));
}

TEST(ScriptTiming, MicrosecondsWithThousandsSeparators)
{
    // The input is in seconds: 0.00125 s is 1250 microseconds, written "1,250". Zero stays a bare
    // "0" without a separator.
    EXPECT_EQ(Script::TimingText(0.00125), "1,250");
    EXPECT_EQ(Script::TimingText(1.5), "1,500,000");
    EXPECT_EQ(Script::TimingText(0.0), "0");
}
} // namespace
