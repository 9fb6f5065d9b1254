/*
 * Writes scenes as XML files and binary records, reads them back and compares the result, and
 * feeds the loaders damaged, outdated, too deeply nested and duplicate input. Most round trips
 * build objects in the fixture's scene, load them into a second one and compare names, registry
 * sizes or the bytes of another save. A refused load must leave the scene it was called on as it
 * was, so root, uids and object count are checked again afterwards. Second scenes are emptied with
 * ForceDestroyAllObjects before they go, as the fixture does with its own. The remaining tests
 * cover change reports against a stored state and smaller scene settings.
 */
#include "Scene/Scene.h"

#include "Core/File/XFile.h"
#include "Core/XNode/XNode.h"
#include "Scene/SceneFixture.h"
#include "Scene/Script.h"
#include "Scene/Transform.h"
#include "Support/TempDir.h"
#include "Support/Thrown.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

namespace
{
using ke::scene::Object;

class SceneSerialTest : public ke::test::SceneFixture
{
protected:
    // Root/Box (saved, with a mesh and a child), Root/Tmp (unsaved, with a
    // saved child that must not be written either).
    void Build()
    {
        box = Make("Box");
        box->SetSaved(true);
        box->GetTransform()->SetLocalPosition({1, 2, 3});
        // The flags of 5 and the priority of -3 are looked for again after loading; the negative
        // one also shows that the sign is kept.
        scene->AddMeshComponent(box.get())->flags = 5;
        auto script = scene->AddScriptComponent(box.get());
        script->name = "Spin";
        script->priority = -3;
        Make("Lid", box.get())->SetSaved(true);
        auto tmp = Make("Tmp");
        Make("Inner", tmp.get())->SetSaved(true);
    }

    static void WriteFile(const std::filesystem::path& path, const std::string& text)
    {
        // The temporary stream closes at the end of the statement, so the file is complete before
        // a loader opens it. Binary mode writes the bytes as given, including the invalid UTF-8 of
        // one case.
        std::ofstream(path, std::ios::binary) << text;
    }

    std::shared_ptr<Object> box;
    ke::test::TempDir dir;
};

TEST_F(SceneSerialTest, FileRoundTripKeepsSavedObjects)
{
    Build();
    const std::string path = (dir / "a.keScene").string();
    ASSERT_TRUE(scene->SaveToFile(path, true));
    // Needs xmllint on the machine: the result is also nonzero when the command cannot be found.
    EXPECT_EQ(std::system(("xmllint --noout " + path).c_str()), 0);

    ke::scene::Scene other("ServerScene", nullptr, nullptr, nullptr, nullptr, true, nullptr);
    ASSERT_TRUE(other.LoadFromFile(path));
    const Object* root = other.GetRoot().get();
    // Only Box arrives. Tmp is not saved, and it takes its saved child Inner with it.
    ASSERT_EQ(root->GetChildCount(), 1u);
    const Object& loaded = *root->GetChildAt(0);
    EXPECT_EQ(loaded.GetName(), "Box");
    EXPECT_FLOAT_EQ(loaded.GetTransform()->GetLocalPosition().z, 3);
    // The transform is not in the component list, so the mesh comes first and the script second,
    // in the order they were added; the casts below rely on that.
    ASSERT_EQ(loaded.GetComponents().size(), 2u);
    EXPECT_EQ(static_cast<ke::scene::Mesh&>(*loaded.GetComponents()[0]).flags, 5);
    EXPECT_EQ(static_cast<ke::scene::Script&>(*loaded.GetComponents()[1]).priority, -3);
    EXPECT_EQ(loaded.GetChildAt(0)->GetName(), "Lid");
    EXPECT_EQ(other.ComponentRegistrySize(), 2u);
    other.CheckObjsAndComponentsReg();
    // The registry check reports through the log, so the test has to look for its message there.
    EXPECT_FALSE(Logged("mismatch"));
    other.ForceDestroyAllObjects();
}

// A scene file whose root holds one child object with the given fields.
#define KE_TEST_ONE_CHILD(fields)                                                                                   \
    "<kelvora><Scene><Objects><Name>Root</Name><ChildObjects><v>" fields "<ChildObjects><v><Name>Deeper</Name>" \
    "</v></ChildObjects></v></ChildObjects></Objects></Scene></kelvora>"

// A bad file never costs the live scene: root, uids and registries stay.
TEST_F(SceneSerialTest, BadFilesLeaveTheSceneAsItWas)
{
    Build();
    const ke::Guid rootId = Root().GetUid();
    const size_t objects = scene->ObjectRegistrySize();
    struct Case
    {
        const char* name;
        const char* text;
        const char* line;
    };
    // The cases fail at different depths: in the parser, at missing nodes, at a file that is not
    // there (a null text means none is written) and at values read while objects are being built.
    // 1e999 is too large even for a double, whereas 1e39 fits a double but not a float, whose
    // largest value is about 3.4e38. The control character is logged in escaped form.
    const Case cases[] = {
        {"broken.keScene", "<kelvora><Scene><Objects>", "Failed to parse XML file"},
        {"noscene.keScene", "<kelvora><Objects/></kelvora>", "Scene::XSer: failed to load scene, missing nodes"},
        {"missing.keScene", nullptr, "Scene::LoadFromFile - cannot read"},
        {"nan.keScene", KE_TEST_ONE_CHILD("<Name>A</Name><Transform><Rot><y>nan</y></Rot></Transform>"),
         "Scene::XSer: failed to load scene, Transform Rot.y is not a finite number: nan"},
        {"inf.keScene", KE_TEST_ONE_CHILD("<Name>A</Name><Transform><Pos><x>-inf</x></Pos></Transform>"),
         "Transform Pos.x is not a finite number: -inf"},
        {"overflow.keScene", KE_TEST_ONE_CHILD("<Name>A</Name><Transform><Scale>1e999</Scale></Transform>"),
         "Transform Scale is not a finite number: 1e999"},
        {"floatrange.keScene", KE_TEST_ONE_CHILD("<Name>A</Name><Transform><Pos><z>1e39</z></Pos></Transform>"),
         "Transform Pos.z is not a finite number: 1e39"},
        {"control.keScene", KE_TEST_ONE_CHILD("<Name>a&#x1B;[2Jb</Name>"),
         "Object Name holds a control character or invalid UTF-8: a\\x1b[2Jb"},
        {"utf8.keScene", KE_TEST_ONE_CHILD("<Name>a\xC3(</Name>"),
         "Failed to parse XML file: invalid UTF-8 byte 0xC3 on line 1"},
        // Refused after earlier objects and their child lists were read.
        {"late.keScene",
         "<kelvora><Scene><Objects><Name>Root</Name><ChildObjects><v><Name>A</Name><ChildObjects><v><Name>A1"
         "</Name></v></ChildObjects></v><v><Name>B</Name><Transform><Scale>nan</Scale></Transform></v>"
         "</ChildObjects></Objects></Scene></kelvora>",
         "Transform Scale is not a finite number: nan"},
    };
    for (const Case& c : cases)
    {
        if (c.text)
            WriteFile(dir / c.name, c.text);
        EXPECT_FALSE(scene->LoadFromFile((dir / c.name).string())) << c.name;
        EXPECT_TRUE(Logged(c.line)) << c.name;
        // Checked after every case on the same scene, without building it again, so damage done by
        // one file cannot be hidden by the next.
        EXPECT_EQ(Root().GetUid(), rootId);
        EXPECT_EQ(scene->ObjectRegistrySize(), objects);
        EXPECT_EQ(scene->FindObjectByUid(box->GetUid()), box.get());
    }
}

// A file loads the objects that its parsed tree gives through XSer, in any
// order of an object's elements and at every depth; the file's loader lets
// go of each object's nodes once they are read.
TEST_F(SceneSerialTest, AFileLoadsAsItsParsedTreeDoes)
{
    // B has its children ahead of its own Save and Name, and C has an empty child list, so a
    // loader that expects a fixed order would lose something here.
    const std::string text = R"(<kelvora><Scene><Objects><Name>Root</Name><ChildObjects>
<v><Name>A</Name><Save>true</Save><ChildObjects>
  <v><Name>A1</Name><Save>true</Save><ChildObjects><v><Name>A1a</Name><Save>true</Save></v></ChildObjects></v>
  <v><Name>A2</Name><Save>true</Save><Transform><Pos><y>7</y></Pos></Transform></v></ChildObjects></v>
<v><ChildObjects><v><Name>B1</Name><Save>true</Save></v></ChildObjects><Save>true</Save><Name>B</Name>
  <Transform><Pos><x>5</x></Pos><Scale>2</Scale></Transform></v>
<v><Name>C</Name><Save>true</Save><ChildObjects/><Components><v type="Mesh"/></Components><Active>false</Active></v>
</ChildObjects></Objects></Scene></kelvora>)";
    const std::string path = (dir / "order.keScene").string();
    WriteFile(path, text);
    ASSERT_TRUE(scene->LoadFromFile(path));
    XNode document;
    ASSERT_TRUE(document.LoadXMLFile(path));
    ke::scene::Scene other("ServerScene", nullptr, nullptr, nullptr, nullptr, true, nullptr);
    // XSer starts from the kelvora node, one level below the parsed document.
    other.XSer(*document.FindChild("kelvora"));

    const std::string fromFile = (dir / "file.keScene").string();
    const std::string fromTree = (dir / "tree.keScene").string();
    ASSERT_TRUE(scene->SaveToFile(fromFile, false));
    ASSERT_TRUE(other.SaveToFile(fromTree, false));
    const auto read = [](const std::string& file) {
        std::ifstream stream(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(stream), {});
    };
    // Comparing the saved files covers every field that is written, without naming each of them.
    EXPECT_EQ(read(fromFile), read(fromTree));
    // The root counts too: Root, A, A1, A1a, A2, B, B1 and C.
    EXPECT_EQ(scene->GetRoot()->CountObjectsRecursive(), 8u);
    const Object& b = *Root().GetChildAt(1);
    EXPECT_EQ(b.GetName(), "B");
    EXPECT_FLOAT_EQ(b.GetTransform()->GetLocalPosition().x, 5);
    EXPECT_EQ(b.GetChildAt(0)->GetName(), "B1");
    EXPECT_EQ(Root().GetChildAt(0)->GetChildAt(1)->GetTransform()->GetLocalPosition().y, 7);
    EXPECT_FALSE(Root().GetChildAt(2)->IsActive());
    EXPECT_EQ(scene->ObjectRegistrySize(), 8u);
    EXPECT_EQ(scene->ComponentRegistrySize(), 1u);
    scene->CheckObjsAndComponentsReg();
    EXPECT_FALSE(Logged("mismatch"));
    other.ForceDestroyAllObjects();
}

// What saves loads: a chain of objects as deep as the file's nesting allows
// round-trips, one deeper is refused at save and writes nothing.
TEST_F(SceneSerialTest, ChainsRoundTripUpToTheNestingLimitAndAreRefusedPastIt)
{
    // Each object nests two elements (ChildObjects, v) below its parent's,
    // under kelvora, Scene and Objects; the last one's Transform, Pos and x
    // go three further.
    const size_t limit = (XNode::kMaxParseDepth - 3 - 3) / 2;
    // With the depth of 512 that the expected log line names, limit is (512 - 6) / 2 = 253. A
    // chain of 253 needs 3 + 2 * 253 + 3 = 512 levels and just fits; 254 would need 514.
    Object* parent = &Root();
    for (size_t length = 1; length <= limit + 1; ++length)
    {
        // Each new object hangs below the previous one, so a single chain grows by one link per
        // round instead of being rebuilt.
        parent = Make("Link", parent).get();
        parent->SetSaved(true);
        // Only the lengths around the limit are written: 252 and 253 must round-trip, 254 must be
        // refused.
        if (length < limit - 1)
            continue;
        const std::string path = (dir / ("chain" + std::to_string(length) + ".keScene")).string();
        ke::scene::Scene other("ServerScene", nullptr, nullptr, nullptr, nullptr, true, nullptr);
        if (length <= limit)
        {
            ASSERT_TRUE(scene->SaveToFile(path, false)) << length;
            ASSERT_TRUE(other.LoadFromFile(path)) << length;
            // One more than the chain, for the root.
            EXPECT_EQ(other.GetRoot()->CountObjectsRecursive(), length + 1);
        }
        else
        {
            EXPECT_FALSE(scene->SaveToFile(path, false));
            EXPECT_TRUE(Logged("XNode: " + path + " not written: elements nested deeper than 512"));
            // The file name contains the length, so a file from an earlier round cannot be
            // mistaken for this one.
            EXPECT_FALSE(std::filesystem::exists(path));
        }
        other.ForceDestroyAllObjects();
    }
}

TEST_F(SceneSerialTest, TreeItemsOfOlderFiles)
{
    const std::string text = R"(<kelvora><Scene><Objects><Name>Root</Name><Components/><ChildObjects>
<v><Name>Old</Name><Save>true</Save><Components>
<v type="Transform"><Pos><x>4</x></Pos></v>
<v type="Prefab"><mId>000000000000000a000000000000000b</mId></v>
<v type="Nonsense"><active>true</active></v>
<v type="Mesh"/>
<v type="MeshRenderer"><Enabled>true</Enabled></v>
<v><type>StaticVoxelData</type><File>t.kv</File></v>
<v type="VoxelRenderer"><Outline>true</Outline></v>
</Components></v></ChildObjects></Objects></Scene></kelvora>)";
    WriteFile(dir / "old.keScene", text);
    ASSERT_TRUE(scene->LoadFromFile((dir / "old.keScene").string()));
    EXPECT_TRUE(Logged("Unknown component type"));
    // Items in the old component list do not all become components. Transform and Prefab end up in
    // the object itself, Nonsense is logged and skipped, and MeshRenderer and VoxelRenderer add
    // their settings to the mesh and the voxel data. That leaves two components.
    const Object& old = *Root().GetChildAt(0);
    EXPECT_FLOAT_EQ(old.GetTransform()->GetLocalPosition().x, 4);
    // lo is the second half of the 32 hex digits, which ends in b.
    EXPECT_EQ(old.GetPrefab().lo, 0xbu);
    ASSERT_EQ(old.GetComponents().size(), 2u);
    EXPECT_EQ(static_cast<ke::scene::Mesh&>(*old.GetComponents()[0]).flags, ke::scene::kMeshEnabled);
    // This item names its type in a child element instead of an attribute, and both spellings have
    // to work. StaticVoxelData becomes ordinary voxel data with isStatic set.
    const auto& data = static_cast<ke::scene::VoxelData&>(*old.GetComponents()[1]);
    EXPECT_TRUE(data.isStatic);
    EXPECT_EQ(data.file, "t.kv");
    EXPECT_TRUE(data.outline);
    // Not mentioned in the file, so this is the value that older files end up with.
    EXPECT_TRUE(data.syncToClients);
}

TEST_F(SceneSerialTest, BinaryRoundTripAndDamagedRecords)
{
    Build();
    ke::XFile bytes;
    // With true, unsaved objects are left out, which makes the 3 below Root, Box and Lid. The test
    // for duplicate uids passes false and gets its unsaved objects written.
    scene->XSave(bytes, true);
    ke::scene::Scene copy;
    ke::XFile reader;
    reader.data = bytes.data;
    copy.XLoad(reader);
    EXPECT_EQ(copy.GetRoot()->GetUid(), Root().GetUid());
    // The root has no transform, yet its record still takes up the 36 bytes for one, as the
    // offsets further down count on.
    EXPECT_EQ(copy.GetRoot()->GetTransform(), nullptr);
    EXPECT_EQ(copy.FindObjectByUid(box->GetUid())->GetName(), "Box");
    EXPECT_EQ(copy.ObjectRegistrySize(), 3u);
    ke::XFile again;
    copy.XSave(again, true);
    // Saving the loaded copy must give the same bytes, which also covers fields that are not
    // compared one by one.
    EXPECT_EQ(again.data, bytes.data);

    // Cut at every offset: the Part's text, and the live scene untouched.
    const ke::Guid copyRoot = copy.GetRoot()->GetUid();
    // Loads into a scene that already holds objects, so that a cut record which replaced even some
    // of them would show in the checks after the loop.
    for (size_t cut = 0; cut < bytes.data.size(); ++cut)
    {
        ke::XFile part;
        part.data = bytes.data.substr(0, cut);
        EXPECT_EQ(ke::test::ThrownMessage([&] { copy.XLoad(part); }), "XFile: File data load failed.") << cut;
    }
    EXPECT_EQ(copy.GetRoot()->GetUid(), copyRoot);
    EXPECT_EQ(copy.ObjectRegistrySize(), 3u);

    // The object record starts at byte 4; its components after name, ids,
    // flags and the 36-byte transform.
    const size_t object = 4;
    // 4 + 79 = 83 for the root, whose name takes one length byte and four letters. The root has no
    // components, so these two bytes stand where a component's type would, and 777 is read as one.
    const size_t components = object + 4 + 1 + 4 + 16 + 2 + 16 + 36;
    struct Case
    {
        size_t offset;
        uint16_t value;
        const char* text;
    };
    const Case cases[] = {
        {object, 601, "XFile: LoadTypeVer: Serializable type mismatch."},
        {object + 2, 3, "XFile: LoadTypeVer: Serializable version mismatch."},
        {components, 777, "Object XLoad failed, unknown component type"},
    };
    for (const Case& c : cases)
    {
        ke::XFile bad;
        bad.data = bytes.data;
        bad.PatchUInt16(c.offset, c.value);
        EXPECT_EQ(ke::test::ThrownMessage([&] { copy.XLoad(bad); }), c.text);
        EXPECT_EQ(copy.GetRoot()->GetUid(), copyRoot);
    }
    copy.ForceDestroyAllObjects();

    // A clone whose record does not read back (a chain deeper than the
    // reader takes, built as a loader builds it: the links refuse one that
    // deep) is refused whole; the leak check at exit sees that no copy stays
    // behind holding itself.
    auto deep = std::make_shared<Object>();
    deep->SetSelf(deep);
    Object* link = deep.get();
    for (int i = 0; i < 1001; ++i)
        link = &link->CreateChildForLoad();
    EXPECT_EQ(ke::test::ThrownMessage([&] { deep->Clone(); }), "Object XLoad failed");
    // The chain was made outside any scene, so no scene's cleanup will take it down.
    deep->ReleaseDetached();
}

TEST_F(SceneSerialTest, DuplicateUidsAreLoggedAndReplaced)
{
    auto a = Make("A");
    auto b = Make("B");
    scene->AddCameraComponent(a.get());
    ke::XFile bytes;
    scene->XSave(bytes, false);
    // B's uid becomes A's: the scene's tag and version, then the root's own
    // record (name "Root", ids, flags, transform, no components), then A's.
    const size_t rootRecord = 4 + 4 + 5 + 16 + 2 + 16 + 36 + 2;
    // 85 + 6 = 91: A's record starts with 4 bytes of type and version and 2 for its one-letter
    // name, and the uid follows.
    const size_t aUid = rootRecord + 4 + 2;
    // A's camera record: tag, version, the base header, the 20-byte projection.
    const size_t aRecord = 4 + 2 + 16 + 2 + 16 + 36 + 4 + 21 + 20 + 2 + 2;
    // A's record is 125 bytes long, so B's uid lies at 85 + 125 + 6 = 216. Any change to the
    // object or camera record moves this and has to be followed here.
    const size_t bUid = rootRecord + aRecord + 4 + 2;
    // Both uids are 16 bytes, so nothing behind them shifts and the record stays readable.
    bytes.data.replace(bUid, 16, bytes.data.substr(aUid, 16));
    ke::scene::Scene copy;
    copy.XLoad(bytes);
    EXPECT_TRUE(Logged("RegisterObjectUid - object already registered. id: " + a->GetUid().ToHexString()));
    // All three objects are registered, so B was kept under another uid instead of being dropped
    // or taking A's place.
    EXPECT_EQ(copy.ObjectRegistrySize(), 3u);
    copy.CheckObjsAndComponentsReg();
    EXPECT_FALSE(Logged("mismatch"));
    copy.ForceDestroyAllObjects();
}

TEST_F(SceneSerialTest, DirtyReportLines)
{
    Build();
    scene->StoreSavedState();
    EXPECT_FALSE(scene->IsModified());
    EXPECT_EQ(scene->GetDirtyReport(), "clean");

    box->GetTransform()->SetLocalPosition({7, 7, 7});
    EXPECT_EQ(scene->GetDirtyReport(), "changed: Root/Box\n");
    // Reports compare with the last stored state. Without storing again here, the moved box would
    // also turn up in the next report.
    scene->StoreSavedState();

    auto other = Make("Other");
    other->SetSaved(true);
    EXPECT_EQ(scene->GetDirtyReport(), "added:   Root/Other\n");
    scene->StoreSavedState();

    // The local shared pointer keeps the object alive while it is linked nowhere. Moving it
    // changes no object's own bytes, which is why the report needs a separate text for a changed
    // order.
    Root().Unlink(other);
    Root().LinkBefore(other, box);
    EXPECT_EQ(scene->GetDirtyReport(), "dirty, but every object's own bytes match - child ORDER changed");

    // Read before the object is destroyed. A removed object is reported by uid, not by path as in
    // the other lines.
    const ke::Guid gone = other->GetUid();
    scene->DestroyObject(other.get());
    EXPECT_EQ(scene->GetDirtyReport(), "removed: uid " + gone.ToHexString() + "\n");

    // An unsaved object changes nothing.
    scene->StoreSavedState();
    Make("Scratch");
    EXPECT_FALSE(scene->IsModified());
}

TEST_F(SceneSerialTest, FingerprintsSkipUnsavedSubtrees)
{
    Build();
    // The object passed in is taken even when it is unsaved itself; the saved flag decides only
    // for what lies below it. Tmp is skipped together with its saved child Inner.
    Root().SetSaved(false);
    std::unordered_map<ke::Guid, uint64_t, ke::scene::GuidHash> map;
    scene->CollectFingerprints(&Root(), map);
    EXPECT_EQ(map.size(), 3u); // Root, Box, Lid
    EXPECT_TRUE(map.contains(Root().GetUid()));
}

TEST_F(SceneSerialTest, CorvaneFolderText)
{
    scene->SetCorvaneFolder("/data/world/");
    // A slash is appended without looking for one already there, hence the two at the end; the
    // folder given without a slash below ends in one.
    EXPECT_EQ(scene->GetCorvaneFolderPath(), "/data/world//");
    // The info form sets the same folder texts and keeps the name.
    scene->SetCorvaneInfo("/data/other", "Other");
    EXPECT_EQ(scene->GetCorvaneFolderPath(), "/data/other/");
    EXPECT_EQ(scene->GetCorvaneName(), "Other");
}

TEST_F(SceneSerialTest, NoVoxelDatabaseIsEverMade)
{
    std::string error;
    EXPECT_EQ(scene->CreateVoxelDatabase("Terrain/A Terrain.kv", 1, &error), nullptr);
    EXPECT_EQ(error, "voxel DB not available in this build");
    // Without an error text to fill it still makes none.
    EXPECT_EQ(scene->CreateVoxelDatabase("Terrain/A Terrain.kv", 1), nullptr);
}
} // namespace
