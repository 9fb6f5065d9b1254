// Prefabs on the server: insertion with its statistics, the Lua bodies'
// refusals, making a prefab only inside the Corvane, writing one back, the
// "Editor Tools" prefab and the command-line prefabs.

#include "CorvaneServerFixture.h"
#include "FakeServerStream.h"

#include "Core/Asset/Asset.h"
#include "Core/KEType/KEType.h"
#include "Core/Script/Bind/LuaBind.h"
#include "Scene/Object.h"
#include "Support/FileText.h"
#include "Support/Thrown.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

namespace
{
namespace fs = std::filesystem;
using ke::scene::Object;
using ObjectPtr = std::shared_ptr<Object>;

// The cases drive one server and its live scene, and check the returned objects, the scene tree,
// the log and the files below `corvane`. Most first turn a throwaway object into a prefab asset
// with `Prefab`, then insert it, write it back or have it refused. A refusal shows in two ways:
// `InsertPrefab` and `LuaMakePrefab` return null, while `LuaInsertPrefab` and `LuaUpdatePrefab`
// throw a message. Steps within a case share the scene and the asset registry, so a name used
// earlier affects what a later step gets.
class ServerPrefabsTest : public ke::test::CorvaneServerFixture
{
protected:
    ke::scene::Scene& Scene() { return *server->GetScene(); }
    // A null parent means the scene root. The saved flag is set explicitly, so no case depends on
    // the value `CreateObject` leaves.
    ObjectPtr Make(const std::string& name, Object* parent = nullptr)
    {
        ObjectPtr object = Scene().CreateObject(parent ? parent : Scene().GetRoot().get(), name);
        object->SetSaved(true);
        return object;
    }
    // A prefab asset of that name in "<name>/<name>.kePrefab" of the Corvane,
    // with one child.
    std::shared_ptr<ke::Asset> Prefab(const std::string& name)
    {
        const ObjectPtr object = Make(name);
        Make("Part", object.get());
        const std::shared_ptr<ke::Asset> asset = server->LuaMakePrefab(object);
        // `LuaMakePrefab` links its source object to the new asset, so the source would itself
        // count as a copy in `CopiesOf` if it stayed in the scene.
        Scene().DestroyObject(object.get());
        return asset;
    }
    // Searches the whole tree, not just the root's children, so a copy moved below another object
    // still counts. Objects already marked destroyed are left out.
    size_t CopiesOf(const ke::Guid& prefab)
    {
        std::vector<ObjectPtr> all;
        Scene().GetRoot()->GetAllDescendants(all);
        return std::count_if(all.begin(), all.end(),
                             [&](const ObjectPtr& o) { return o->GetPrefab() == prefab && !o->IsDestroyed(); });
    }
};

TEST_F(ServerPrefabsTest, InsertionsNameSaveAndCountThemselves)
{
    const auto crate = Prefab("Crate");
    const auto barrel = Prefab("Barrel");
    ASSERT_TRUE(crate && barrel);

    // An empty name falls back to the prefab's own name. The last argument becomes the saved flag
    // of the new object.
    const ObjectPtr plain = server->LuaInsertPrefab(crate, "", false);
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->GetName(), "Crate");
    EXPECT_EQ(plain->GetPrefab(), crate->id);
    EXPECT_FALSE(plain->IsSaved());
    const ObjectPtr named = server->LuaInsertPrefab(crate, "Box", true);
    EXPECT_EQ(named->GetName(), "Box");
    EXPECT_TRUE(named->IsSaved());
    // The one child is the "Part" that `Prefab` put in. The saved flag has to reach it too, not
    // just the top object.
    ASSERT_EQ(named->GetChildren().size(), 1u);
    EXPECT_TRUE(named->GetChildren()[0]->IsSaved());
    ASSERT_NE(server->InsertPrefab(barrel, "", false, false), nullptr);

    {
        const ke::lua::State lua;
        const ke::lua::Table stats = server->GetInsertPrefabStats(lua.Lua());
        // Three insertions of two prefabs give two rows: Crate with 2 and Barrel with 1. Barrel
        // comes first although Crate was inserted first, so rows do not follow the order of first
        // insertion. Lua tables count from 1.
        ASSERT_EQ(stats.Length(), 2u);
        const auto first = stats.Get<ke::lua::Table>(1);
        const auto second = stats.Get<ke::lua::Table>(2);
        EXPECT_EQ(first.Get<std::string>("name"), "Barrel");
        EXPECT_EQ(first.Get<lua_Integer>("cnt"), 1);
        EXPECT_EQ(second.Get<std::string>("name"), "Crate");
        EXPECT_EQ(second.Get<lua_Integer>("cnt"), 2);
        EXPECT_GE(second.Get<double>("time"), 0.0);
        // Timings differ from run to run, so only their relation is checked: the last total is the
        // sum of its object and init parts, within floating-point rounding.
        EXPECT_NEAR(second.Get<double>("lasttime"),
                    second.Get<double>("lastobjtime") + second.Get<double>("lastinittime"), 1e-12);
    }
}

TEST_F(ServerPrefabsTest, InsertRefusesWhatIsNoPrefabOfTheCorvane)
{
    const auto texture = AddFile("Textures/stone.png");
    const auto crate = Prefab("Crate");
    // The same prefab file in another source is no part of the Corvane.
    fs::create_directories(m_temp.Path() / "Outside/Crate");
    fs::copy_file(corvane / "Crate/Crate.kePrefab", m_temp.Path() / "Outside/Crate/Crate.kePrefab");
    ASSERT_NE(ke::Assets::AddSource(ke::PathToUtf8(m_temp.Path() / "Outside"), "Common Assets", false, false, true,
                                    false),
              nullptr);
    const auto outside = ke::Assets::GetAssetByPath(ke::PathToUtf8(m_temp.Path() / "Outside/Crate/Crate.kePrefab"));
    ASSERT_TRUE(texture && outside);

    EXPECT_EQ(server->InsertPrefab(nullptr, "", true, false), nullptr);
    EXPECT_EQ(server->InsertPrefab(texture, "", true, false), nullptr);
    EXPECT_EQ(server->InsertPrefab(outside, "", true, false), nullptr);
    // The three inputs refused with null above go through the Lua body here, which has to throw a
    // message naming the reason.
    const struct
    {
        std::shared_ptr<ke::Asset> asset;
        std::string error;
    } cases[] = {{nullptr, "Null asset."},
                 {texture, std::string("Asset is not a prefab. Its type is: ") + KETypeToName(texture->type)},
                 {outside, "Prefab is not in project, it must be imported first."}};
    for (const auto& c : cases)
        EXPECT_EQ(ke::test::ThrownMessage([&] { server->LuaInsertPrefab(c.asset, "", false); }), c.error);
    const ke::lua::State lua;
    // Six refused calls leave no row, and neither does making the Crate prefab: only insertions
    // that succeed are counted.
    EXPECT_EQ(server->GetInsertPrefabStats(lua.Lua()).Length(), 0u);
}

TEST_F(ServerPrefabsTest, MakePrefabWritesOnlyANewFolderBelowTheCorvane)
{
    const ObjectPtr lamp = Make("Lamp");
    const auto asset = server->LuaMakePrefab(lamp);
    ASSERT_NE(asset, nullptr);
    EXPECT_EQ(asset->filepath, Rel("Lamp/Lamp.kePrefab"));
    EXPECT_EQ(lamp->GetPrefab(), asset->id);
    // The first call stored the asset's id in the object, and that link is what makes a second
    // call on it return null.
    EXPECT_EQ(server->LuaMakePrefab(lamp), nullptr) << "already a prefab";
    // A different object with the same name is accepted. The "Lamp" folder is taken, so the number
    // goes into both folder and file name: "Lamp 2/Lamp 2.kePrefab".
    const auto second = server->LuaMakePrefab(Make("Lamp"));
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->filepath, Rel("Lamp 2/Lamp 2.kePrefab"));

    // Counted from the Corvane's parent, so that a file written one level too high would show as
    // well. The count is taken after both lamps exist, and the empty braces are the end iterator.
    const size_t entries = std::distance(fs::recursive_directory_iterator(corvane.parent_path()), {});
    for (const char* name : {"..", ".", "", "a/b", "c:d", "e\\f", "../../Escaped"})
        EXPECT_EQ(server->LuaMakePrefab(Make(name)), nullptr) << name;
    EXPECT_EQ(server->LuaMakePrefab(nullptr), nullptr);
    EXPECT_EQ(static_cast<size_t>(std::distance(fs::recursive_directory_iterator(corvane.parent_path()), {})),
              entries)
        << "nothing was written";
    // "../../Escaped" climbs two levels from the Corvane, above the folder counted here, so the
    // entry count alone could not reveal it.
    EXPECT_FALSE(fs::exists(m_temp.Path() / "Escaped"));
}

TEST_F(ServerPrefabsTest, UpdatePrefabWritesAnInstanceBackOrSaysWhyNot)
{
    const ObjectPtr lamp = Make("Lamp");
    const auto asset = server->LuaMakePrefab(lamp);
    ASSERT_NE(asset, nullptr);
    // Added after the prefab file was written, so finding "Shade" in the file proves that the
    // update wrote it again.
    Make("Shade", lamp.get());
    EXPECT_TRUE(server->LuaUpdatePrefab(lamp));
    EXPECT_NE(ke::test::ReadFile(corvane / "Lamp/Lamp.kePrefab").find("Shade"), std::string::npos);

    const ObjectPtr stray = Make("Stray");
    // An id that belongs to no registered asset: the object claims to be a prefab, but the lookup
    // finds nothing.
    stray->SetPrefab(ke::Guid{1, 2});
    // A prefab of another source is no file of the Corvane to write.
    ke::test::WriteText(m_temp.Path() / "Outside/Crate/Crate.kePrefab",
                        ke::test::ReadFile(corvane / "Lamp/Lamp.kePrefab"));
    ASSERT_NE(ke::Assets::AddSource(ke::PathToUtf8(m_temp.Path() / "Outside"), "Common Assets", false, false, true,
                                    false),
              nullptr);
    const auto outside = ke::Assets::GetAssetByPath(ke::PathToUtf8(m_temp.Path() / "Outside/Crate/Crate.kePrefab"));
    ASSERT_NE(outside, nullptr);
    // Read before any refused update, to be compared with the file at the end.
    const std::string outsideText = ke::test::ReadFile(m_temp.Path() / "Outside/Crate/Crate.kePrefab");
    const ObjectPtr foreign = Make("Foreign");
    foreign->SetPrefab(outside->id);
    // Nor is one reached through a folder link below the Corvane.
    fs::create_directory_symlink(m_temp.Path() / "Outside", corvane / "Linked");
    // The path text lies below the Corvane while the file itself lies in "Outside". Comparing path
    // text alone would accept it, so the refusal depends on following the link.
    const auto linked =
        ke::Assets::UpdateAssetByFile(ke::PathToUtf8(corvane / "Linked/Crate/Crate.kePrefab"), ke::AssetFileAdded);
    ASSERT_NE(linked, nullptr);
    const ObjectPtr throughLink = Make("ThroughLink");
    throughLink->SetPrefab(linked->id);
    // The checks build on each other: first a usable object, then a prefab id, then an asset for
    // that id, then a file inside the Corvane. The scene root is refused just as null is.
    const struct
    {
        ObjectPtr object;
        const char* error;
    } cases[] = {{nullptr, "Invalid object"},
                 {Scene().GetRoot(), "Invalid object"},
                 {Make("Plain"), "Object is not a prefab"},
                 {stray, "Prefab asset not found"},
                 {foreign, "Prefab is not in project, it must be imported first."},
                 {throughLink, "Prefab is not in project, it must be imported first."}};
    for (const auto& c : cases)
        EXPECT_EQ(ke::test::ThrownMessage([&] { server->LuaUpdatePrefab(c.object); }), c.error);
    EXPECT_TRUE(Logged("LuaUpdatePrefab: prefab asset not found for object 'Stray'"));
    EXPECT_EQ(ke::test::ReadFile(m_temp.Path() / "Outside/Crate/Crate.kePrefab"), outsideText);
}

// What scripts insert reaches "Callbacks.onPrefabInserted" once, in the next
// early update, in insertion order; the default prefabs of a load do not.
TEST_F(ServerPrefabsTest, ScriptInsertionsReachOnPrefabInsertedOnce)
{
    const auto crate = Prefab("Crate");
    ASSERT_NE(crate, nullptr);
    ke::Assets::UpdateAssetByFile(ke::PathToUtf8(InstallErrorHandler()), ke::AssetFileAdded);
    ke::test::FakeServerStream::GiveTo(*server);
    server->RegisterLua();
    // This views the server's own Lua state, where its callbacks run, unlike the separate states
    // other cases create to hold the statistics.
    const ke::lua::StateView lua(server->GetLua().state->Lua());
    ASSERT_TRUE(lua.Run("seen = {} Callbacks = Callbacks or {} "
                        "function Callbacks.onPrefabInserted(o) seen[#seen + 1] = o and o.name or 'nil' end"));
    ASSERT_NE(server->LuaInsertPrefab(crate, "Box", false), nullptr);
    ASSERT_NE(server->LuaInsertPrefab(crate, "", false), nullptr);
    // This insertion passes true as its last argument and is missing from the expected list, while
    // the script insertions around it appear.
    ASSERT_NE(server->InsertPrefab(crate, "Default", false, true), nullptr);
    // One gone before the frame comes as nil.
    const ObjectPtr gone = server->LuaInsertPrefab(crate, "Gone", false);
    Scene().DestroyObject(gone.get());
    // The first frame delivers "Box", then "Crate" for the unnamed one, then "nil" for the
    // destroyed one. The second must add nothing, or the joined text would grow.
    for (int frame = 0; frame < 2; ++frame)
    {
        server->EarlyUpdate();
        ASSERT_TRUE(lua.Run("joined = table.concat(seen, ',')"));
        EXPECT_EQ(lua.Get<std::string>("joined"), "Box,Crate,nil") << frame;
    }
}

TEST_F(ServerPrefabsTest, EditorToolsAreReplacedAtTheRootsFirstPlace)
{
    server->InsertEditorTools(false);
    EXPECT_TRUE(Logged("Editor Tools prefab not found."));

    const auto tools = Prefab("Editor Tools");
    ASSERT_NE(tools, nullptr);
    const ObjectPtr holder = Make("Holder");
    const ObjectPtr moved = server->InsertPrefab(tools, "", false, true);
    // Moved below "Holder" so that the replacement has to find the old copy anywhere in the tree,
    // not just among the root's children.
    Scene().MoveObject(moved.get(), holder.get());
    server->InsertEditorTools(false);
    EXPECT_TRUE(moved->IsDestroyed());
    EXPECT_EQ(CopiesOf(tools->id), 1u);
    // "Holder" was already a child of the root, so a copy that was merely appended would not be at
    // the front.
    const ObjectPtr first = Scene().GetRoot()->GetChildren().front();
    EXPECT_EQ(first->GetName(), "Editor Tools");
    EXPECT_EQ(first->GetPrefab(), tools->id);
    EXPECT_TRUE(first->IsSaved());
}

TEST_F(ServerPrefabsTest, CommandLinePrefabsStopAtTheFirstGapAndAreInsertedOnce)
{
    const auto a = Prefab("A");
    const auto b = Prefab("B");
    const auto c = Prefab("C");
    // The plain option comes first, then 1, 2 and so on. A and B are taken, "2x" does not count as
    // 2, and so the gap at 2 ends the search before C at 3.
    m_commandLine = ke::CommandLine(
        "--insert-prefab A --insert-prefab1 B --insert-prefab3 C --insert-prefab2x Nope --deactivate-prefab B "
        "--activate-prefab Missing",
        "kelvora-server");
    server->InsertPrefabsByCLI(false);
    // The repeated call has to find the copies already made, or A and B would each be counted
    // twice below.
    server->InsertPrefabsByCLI(false);
    EXPECT_EQ(CopiesOf(a->id), 1u);
    EXPECT_EQ(CopiesOf(b->id), 1u);
    EXPECT_EQ(CopiesOf(c->id), 0u);
    for (const ObjectPtr& child : Scene().GetRoot()->GetChildren())
    {
        // Among the root's children only B's copy is inactive. Activating "Missing", which matches
        // nothing, changes no other object.
        EXPECT_EQ(child->IsActive(), child->GetPrefab() != b->id) << child->GetName();
    }

    // The earlier runs do not stop a new command line from being read: its unknown name is still
    // looked up and logged.
    m_commandLine = ke::CommandLine("--insert-prefab Unknown", "kelvora-server");
    server->InsertPrefabsByCLI(false);
    EXPECT_TRUE(Logged("InsertPrefabsByCLI: prefab 'Unknown' not found"));
}
} // namespace
