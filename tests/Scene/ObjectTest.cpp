/*
 * Exercises the scene's object tree: linking and moving, numbers cached per subtree, lookups,
 * components, copies and the uid shared with legacy physics. The tests build small trees with
 * Make, which links under the root when no parent is given, change them through the scene or the
 * objects themselves, and compare the outcome with a written expectation or a plain model kept
 * beside the tree. Where a call is refused, the log and the tree are often read as well as the
 * return value. The step and case tables run in order on one tree, so an entry starts from what
 * the previous one left.
 */
#include "Scene/Object.h"

#include "Scene/LegacyPhysics.h"
#include "Scene/SceneFixture.h"
#include "Scene/Transform.h"
#include "Support/TempDir.h"
#include "Support/Thrown.h"

#include <functional>

namespace
{
using ke::scene::Object;

class ObjectTest : public ke::test::SceneFixture
{
protected:
    // Lists direct children only, in the order that iterating GetChildren yields, so one
    // comparison with a list of names checks both membership and order.
    std::vector<std::string> Names(const Object& parent)
    {
        std::vector<std::string> names;
        for (const auto& child : parent.GetChildren())
            names.push_back(child->GetName());
        return names;
    }
};

// B already hangs under the root, so linking it to A must fail without taking it from there; a
// null child is refused with a text of its own.
TEST_F(ObjectTest, LinkRefusalsAreLoggedInOrder)
{
    auto a = Make("A");
    auto b = Make("B");
    EXPECT_FALSE(a->Link(b));
    EXPECT_TRUE(Logged("Object Link child Object call on Object that is already linked."));
    EXPECT_EQ(b->GetParent(), &Root());
    EXPECT_FALSE(a->Link(nullptr));
    EXPECT_TRUE(Logged("Object Link child Object call with nil object."));

    // This object comes from make_shared and not from the scene, so the test sets its self pointer
    // by hand and clears it again at the end.
    auto stray = std::make_shared<Object>();
    stray->SetSelf(stray);
    // B is a child of the root and not of A, so A has no such sibling to insert after, and the
    // stray must stay without a parent. Unlinking B from A fails for the same reason.
    EXPECT_FALSE(a->LinkAfter(stray, b));
    EXPECT_TRUE(Logged("Object LinkAfter child Object not found."));
    EXPECT_EQ(stray->GetParent(), nullptr);
    EXPECT_FALSE(a->Unlink(b));
    EXPECT_TRUE(Logged("Object Unlink Object failed."));
    stray->SetSelf(nullptr);
}

// A script can chain objects as deep as it likes; every walk of the tree
// recurses once per level, so the tree stops at kMaxTreeDepth levels below
// the root: creating, moving and cloning past it are refused and change
// nothing, and the deepest tree allowed still runs its passes and goes.
TEST_F(ObjectTest, TreesStopAtTheirMaximumDepth)
{
    constexpr size_t kDepth = Object::kMaxTreeDepth;
    std::vector<std::shared_ptr<Object>> chain;
    // The first object has no parent in the chain and goes under the root, so chain[i] lies i + 1
    // levels below the root and the last one lies exactly at the limit.
    for (size_t i = 0; i < kDepth; ++i)
        chain.push_back(Make("d", chain.empty() ? nullptr : chain.back().get()));
    ASSERT_NE(chain.back(), nullptr);
    // The registry counts the root too. The refused creation and the refused clone must leave no
    // entry behind, so later only "pair" and "below" are added to this number.
    const size_t objects = scene->ObjectRegistrySize();

    EXPECT_EQ(Make("deeper", chain.back().get()), nullptr);
    EXPECT_TRUE(Logged("Object Link child Object call deeper than 1000 levels."));
    auto pair = Make("pair");
    Make("below", pair.get());
    // The whole moved subtree has to fit, not just its top. With a limit of 1000, chain[998] is at
    // level 999, so "pair" would land at 1000 and "below" at 1001. Placing "pair" next to the last
    // link gives the same levels.
    EXPECT_FALSE(scene->MoveObject(pair.get(), chain[kDepth - 2].get()));
    EXPECT_FALSE(scene->MoveObjectNextTo(pair.get(), chain.back().get(), true));
    EXPECT_EQ(pair->GetParent(), &Root());
    EXPECT_EQ(scene->CloneObject(pair.get(), chain.back().get(), "", true, false), nullptr);
    EXPECT_EQ(chain.back()->GetChildCount(), 0u);
    EXPECT_EQ(scene->ObjectRegistrySize(), objects + 2);
    // One level higher it fits: chain[997] is at level 998, "pair" goes to 999 and "below" to
    // 1000.
    EXPECT_TRUE(scene->MoveObject(pair.get(), chain[kDepth - 3].get()));

    scene->OnUpdate();
    scene->Update();
    // Destroying the top takes the chain and the pair moved into it, which leaves the root as the
    // one registered object.
    scene->DestroyObject(chain.front().get());
    EXPECT_TRUE(chain.back()->IsDestroyed());
    EXPECT_EQ(scene->ObjectRegistrySize(), 1u);
}

// Linking D under C raises the version by exactly one on C and on the root, however many levels
// lie between. S, beside the new object, keeps its number, and D starts at 0 because its own
// linking counts for those above it and not for itself.
TEST_F(ObjectTest, SubtreeVersionCountsLinksAboveOnly)
{
    auto a = Make("A");
    auto b = Make("B", a.get());
    auto c = Make("C", b.get());
    auto sibling = Make("S", c.get());
    const uint32_t rootBefore = Root().GetSubtreeVersion(), siblingBefore = sibling->GetSubtreeVersion();
    const uint32_t cBefore = c->GetSubtreeVersion();
    auto d = Make("D", c.get());
    EXPECT_EQ(Root().GetSubtreeVersion(), rootBefore + 1);
    EXPECT_EQ(c->GetSubtreeVersion(), cBefore + 1);
    EXPECT_EQ(sibling->GetSubtreeVersion(), siblingBefore);
    EXPECT_EQ(d->GetSubtreeVersion(), 0u);
}

// Each object's mesh count is the number of Mesh components in its subtree
// through every change of the tree: new meshes deep down, links, re-parenting,
// removal, clones, a save and load, destruction.
TEST_F(ObjectTest, SubtreeMeshCountsFollowEveryChangeOfTheTree)
{
    // Recounts the meshes from the components, bottom up, and compares the result with the stored
    // count at each object on the way, so a wrong number deep down is reported by name even if the
    // root's total is right. It is a std::function because the lambda calls itself.
    const std::function<uint32_t(const Object&)> expectCounts = [&](const Object& object) {
        uint32_t count = 0;
        for (const auto& component : object.GetComponents())
            count += component->GetType() == ke::scene::TypeId::Mesh ? 1 : 0;
        for (const auto& child : object.GetChildren())
            count += expectCounts(*child);
        EXPECT_EQ(object.GetSubtreeMeshCount(), count) << object.GetName();
        return count;
    };
    auto a = Make("A");
    auto b = Make("B", a.get());
    auto c = Make("C", b.get());
    auto d = Make("D");
    const ke::test::TempDir dir;
    const std::string file = (dir.Path() / "counts.keScene").string();
    // Filled by the first step and used by the "removed" step, so the steps cannot be reordered
    // freely.
    std::shared_ptr<ke::scene::Mesh> mesh;
    struct Step
    {
        const char* what;
        std::function<void()> run;
        uint32_t root;
    };
    // After three additions C holds two meshes and B one. The moves keep the total at 3, the
    // removal leaves one on each, and cloning D with B and C below it doubles 2 to 4. Destroying
    // the original B takes two away, so the copy under A holds the last two when the scene is
    // saved.
    const Step steps[] = {
        {"a mesh deep down", [&] { mesh = scene->AddMeshComponent(c.get()); }, 1},
        {"a second one on the same object", [&] { scene->AddMeshComponent(c.get()); }, 2},
        {"one above", [&] { scene->AddMeshComponent(b.get()); }, 3},
        {"re-parented", [&] { ASSERT_TRUE(scene->MoveObject(b.get(), d.get())); }, 3},
        {"moved next to another", [&] { ASSERT_TRUE(scene->MoveObjectNextTo(c.get(), a.get(), true)); }, 3},
        {"linked back", [&] { ASSERT_TRUE(scene->MoveObject(c.get(), b.get())); }, 3},
        {"removed", [&] { ASSERT_TRUE(scene->RemoveMesh(mesh.get())); }, 2},
        {"cloned", [&] { ASSERT_NE(scene->CloneObject(d.get(), a.get(), "Copy", true, true), nullptr); }, 4},
        {"a subtree destroyed", [&] { scene->DestroyObject(b.get()); }, 2},
        {"saved and loaded",
         [&] {
             // Marks the whole tree for saving first, so that the count after the load can be
             // compared with the one before it.
             Root().SetSavedRecursive(true);
             ASSERT_TRUE(scene->SaveToFile(file, false));
             ASSERT_TRUE(scene->LoadFromFile(file));
         },
         2},
    };
    for (const Step& step : steps)
    {
        SCOPED_TRACE(step.what);
        step.run();
        // The recount visits the tree after each step, and the root's total is also held against
        // the written number, so a stored count and a recount that agree on a wrong tree still
        // fail.
        EXPECT_EQ(expectCounts(Root()), step.root);
    }
    // A move of the loaded tree's top still reaches the meshes deep in it.
    scene->FlushInvalidatedMeshes();
    // The flush comes first so that the set read at the end shows what the move invalidated. The
    // loaded tree is reached through the root again, since the earlier pointers belong to objects
    // from before the load; A is child 0 and has both meshes in the copy below it.
    ASSERT_EQ(Root().GetChildCount(), 2u);
    Object& loadedA = *Root().GetChildAt(0);
    loadedA.GetTransform()->SetLocalPosition({1, 0, 0});
    EXPECT_EQ(scene->GetInvalidatedMeshes().size(), 2u);
}

TEST_F(ObjectTest, SiblingIndexMoves)
{
    auto a = Make("A");
    auto b = Make("B");
    auto c = Make("C");
    struct Case
    {
        std::shared_ptr<Object> object;
        int64_t index;
        std::vector<std::string> order;
    };
    // Positions count from 1, and what lies outside the range is clamped: 0 puts C first, 9 puts
    // it last among three. Cut to 32 bits, 2^31 would turn negative and INT64_MAX would become -1,
    // and both would land at the front instead of the end.
    const Case cases[] = {
        {c, 0, {"C", "A", "B"}},
        {c, 9, {"A", "B", "C"}},
        {a, 2, {"B", "A", "C"}},
        {c, 1, {"C", "B", "A"}},
        // Whatever integer a script assigns, also past 32 bits.
        {c, int64_t{1} << 31, {"B", "A", "C"}},
        {c, INT64_MIN, {"C", "B", "A"}},
        {b, -(int64_t{1} << 31), {"B", "C", "A"}},
        {b, INT64_MAX, {"C", "A", "B"}},
    };
    for (const Case& k : cases)
    {
        k.object->SetSiblingIndex(k.index);
        EXPECT_EQ(Names(Root()), k.order);
    }
    // C ends up first, which is index 1 and not 0; the root has no siblings to be counted among
    // and answers -1.
    EXPECT_EQ(c->GetSiblingIndex(), 1);
    EXPECT_EQ(Root().GetSiblingIndex(), -1);
}

// Unlinking leaves holes that nobody sees: after every step the children,
// their indices and their sibling indices match a plain list, through moves
// away, destruction, and moves next to siblings, from the front, the back
// and the middle (enough to squeeze the holes out more than once).
TEST_F(ObjectTest, ChildrenStayInOrderWhateverIsUnlinked)
{
    auto parent = Make("P");
    auto away = Make("Away");
    std::vector<std::shared_ptr<Object>> model;
    for (int i = 0; i < 60; ++i)
        model.push_back(Make(std::to_string(i), parent.get()));
    // GetChildAt counts from 0 and GetSiblingIndex from 1, hence the i + 1. The size is asserted
    // before the loop so that the indices used there are valid in both lists.
    const auto check = [&](const char* step) {
        SCOPED_TRACE(step);
        ASSERT_EQ(parent->GetChildCount(), model.size());
        std::vector<std::string> expected;
        for (size_t i = 0; i < model.size(); ++i)
        {
            expected.push_back(model[i]->GetName());
            EXPECT_EQ(parent->GetChildAt(i), model[i]);
            EXPECT_EQ(model[i]->GetSiblingIndex(), int(i) + 1);
        }
        EXPECT_EQ(Names(*parent), expected);
    };
    // Taking the front child each time leaves "40" to "59" in the parent and appends "0" to "39"
    // to the other object in that order, which the last two checks rely on.
    for (int i = 0; i < 40; ++i)
    {
        ASSERT_TRUE(scene->MoveObject(model.front().get(), away.get()));
        model.erase(model.begin());
    }
    check("forty moved away from the front");
    for (int i = 0; i < 5; ++i)
    {
        scene->DestroyObject(model.back().get());
        model.pop_back();
    }
    check("five destroyed at the back");
    // The model keeps its pointers during this loop, so its indices do not shift while objects go.
    // Of the 15 left, the seven at odd indices are destroyed and eight stay, and the destroyed
    // ones can still be asked for their state because the model holds them.
    for (size_t i = 1; i < model.size(); i += 2)
        scene->DestroyObject(model[i].get());
    std::erase_if(model, [](const auto& o) { return o->IsDestroyed(); });
    check("every other one destroyed");
    // False places the object before the sibling, true after it. "46" goes in front of "40", then
    // "40", now second, goes behind the last one; each rotate makes the same move in the model.
    ASSERT_TRUE(scene->MoveObjectNextTo(model[3].get(), model[0].get(), false));
    std::rotate(model.begin(), model.begin() + 3, model.begin() + 4);
    ASSERT_TRUE(scene->MoveObjectNextTo(model[1].get(), model.back().get(), true));
    std::rotate(model.begin() + 1, model.begin() + 2, model.end());
    check("moved next to siblings");
    // Child 5 of the other object is "5". It goes behind the third child, so the model gets it at
    // index 3, and "6" moves up into its old place.
    auto back = away->GetChildAt(5);
    ASSERT_TRUE(scene->MoveObjectNextTo(back.get(), model[2].get(), true));
    model.insert(model.begin() + 3, back);
    check("one back from elsewhere");
    EXPECT_EQ(away->GetChildCount(), 39u);
    EXPECT_EQ(away->GetChildAt(5)->GetName(), "6");
}

TEST_F(ObjectTest, LookupsAndTexts)
{
    auto a = Make("A");
    auto deep = Make("X", a.get());
    auto x = Make("X");
    EXPECT_EQ(Root().FindChildByName("X", true), x.get()); // direct child before grandchild
    EXPECT_EQ(a->FindChildByName("X", false), deep.get());
    // The path holds the object and its ancestors without the root: two entries for the X under A,
    // one for A.
    ASSERT_EQ(deep->GetHierarchyPath().size(), 2u);
    EXPECT_EQ(a->GetHierarchyPath().size(), 1u);
    EXPECT_EQ(Root().GetChildAt(Root().GetChildCount()), nullptr);
    EXPECT_EQ(a->ToString(), "Object (A)");
    // The test's own pointer keeps A readable after its destruction, so the name still appears in
    // the text.
    scene->DestroyObject(a.get());
    EXPECT_EQ(a->ToString(), "Destroyed Object (A)");
    EXPECT_EQ(ke::test::ThrownMessage([&] { a->CheckAlive(); }), "Object is destroyed already.");
    // Being destroyed is a state of its own before destroyed, and CheckAlive refuses both with
    // different messages.
    x->MarkBeingDestroyed();
    EXPECT_EQ(ke::test::ThrownMessage([&] { x->CheckAlive(); }), "Object is being destroyed.");
}

// Both descendant lists are the subtree in pre-order without the object
// itself: a child, its subtree, then the next child.
TEST_F(ObjectTest, DescendantListsAgreeInPreOrder)
{
    auto a = Make("A");
    auto a1 = Make("A1", a.get());
    auto a11 = Make("A11", a1.get());
    auto a2 = Make("A2", a.get());
    auto b = Make("B");
    const std::vector<Object*> expected{a.get(), a1.get(), a11.get(), a2.get(), b.get()};
    EXPECT_EQ(Root().GetAllDescendantPointers(), expected);
    std::vector<std::shared_ptr<Object>> shared;
    Root().GetAllDescendants(shared);
    ASSERT_EQ(shared.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(shared[i].get(), expected[i]) << i;
    EXPECT_EQ(a1->GetAllDescendantPointers(), std::vector<Object*>{a11.get()});
    EXPECT_TRUE(b->GetAllDescendantPointers().empty());
}

TEST_F(ObjectTest, ComponentFactoryAndRemoval)
{
    auto a = Make("A");
    for (KEType retired : {KEType{700}, KEType{702}, KEType{705}})
        EXPECT_EQ(a->AddComponentRaw(retired), nullptr);
    EXPECT_TRUE(Logged("Unknown component type"));
    auto b = Make("B");
    auto camera = scene->AddCameraComponent(b.get());
    // An object removes only a component of its own. The refused call leaves the camera on B, so
    // the second call can still remove it.
    EXPECT_FALSE(a->RemoveComponent(camera.get()));
    EXPECT_TRUE(b->RemoveComponent(camera.get()));
    EXPECT_TRUE(camera->IsDestroyed());
    EXPECT_EQ(scene->ComponentRegistrySize(), 0u);
}

// Pre-order over the subtree whatever the objects' flags, an object's own
// VoxelData first, appended after what the list held; the count is this
// call's.
TEST_F(ObjectTest, CollectVoxelDataWalksTheSubtreeInPreOrder)
{
    auto a = Make("A");
    auto child = Make("Child", a.get());
    auto b = Make("B");
    child->SetActive(false);
    // The child's data is added before A's and the child is inactive, so the expected order can
    // come from the tree alone and not from creation order or flags.
    auto inChild = scene->AddVoxelDataComponent(child.get(), false);
    auto inA = scene->AddVoxelDataComponent(a.get(), false);
    scene->AddCameraComponent(a.get());
    auto inB = scene->AddVoxelDataComponent(b.get(), false);
    std::vector<std::shared_ptr<ke::scene::Component>> found{inB};
    // The list already holds B's data and gets it once more, since nothing is filtered for
    // duplicates: 3 are added and counted, 4 are in the list. The camera is passed over.
    EXPECT_EQ(Root().CollectVoxelData(found), 3u);
    ASSERT_EQ(found.size(), 4u);
    EXPECT_EQ(found[1], inA);
    EXPECT_EQ(found[2], inChild);
    EXPECT_EQ(found[3], inB);
    EXPECT_EQ(child->CollectVoxelData(found), 1u);
    EXPECT_EQ(Make("Empty")->CollectVoxelData(found), 0u);
}

// A copy carries the source's ids, its unsaved children too, and belongs
// to no scene; CopyInto makes the target that object in place.
TEST_F(ObjectTest, CloneAndCopyIntoTakeTheWholeSubtree)
{
    auto a = Make("A");
    scene->AddMeshComponent(a.get());
    auto child = scene->CreateObject(a.get(), "Kid");
    child->SetSaved(false);
    a->GetTransform()->SetLocalScale(2.0f);

    const std::shared_ptr<Object> clone = a->Clone();
    auto target = std::make_shared<Object>();
    a->CopyInto(target);
    // Both ways of copying must give the same result. The target's self pointer was not set by the
    // test, so CopyInto has to do it. No scene owns the copies, and each is released here.
    for (const std::shared_ptr<Object>& copy : {clone, target})
    {
        EXPECT_EQ(copy->GetSelf(), copy);
        EXPECT_EQ(copy->GetScene(), nullptr);
        EXPECT_EQ(copy->GetName(), "A");
        EXPECT_EQ(copy->GetUid(), a->GetUid());
        ASSERT_EQ(copy->GetChildren().size(), 1u);
        EXPECT_EQ(copy->GetChildren()[0]->GetUid(), child->GetUid());
        ASSERT_EQ(copy->GetComponents().size(), 1u);
        EXPECT_EQ(copy->GetComponents()[0]->GetUid(), a->GetComponents()[0]->GetUid());
        EXPECT_EQ(copy->GetTransform()->GetLocalScale(), 2.0f);
        copy->ReleaseDetached();
    }
}

TEST_F(ObjectTest, AddToSceneRegeneratesOnlyWhenAsked)
{
    auto a = Make("A");
    scene->AddMeshComponent(a.get());
    auto copy = scene->CloneObject(a.get(), nullptr, "", true, false);
    // Unlike Object::Clone, this clone through the scene gets new ids, for its components too,
    // because source and copy are registered side by side and a lookup by uid must find the right
    // one.
    EXPECT_NE(copy->GetUid(), a->GetUid());
    EXPECT_NE(copy->GetComponents()[0]->GetUid(), a->GetComponents()[0]->GetUid());
    EXPECT_EQ(scene->FindObjectByUid(copy->GetUid()), copy.get());
    scene->CheckObjsAndComponentsReg();
    EXPECT_FALSE(Logged("mismatch"));
}
// The legacy physics object of mQvObjId carries the object's uid: copied
// when a rigid body or non-static voxel data attaches and on every SetUid.
TEST_F(ObjectTest, PhysicsEntityCarriesTheObjectUid)
{
    // The physics' table: objects 0 to 32 but 5.
    static ke::Guid identities[64];
    // The table is static, so the lambda reaches it without a capture. It has more slots than the
    // lookup admits: 33 lies inside the array and is still refused.
    const ke::scene::LegacyPhysicsLookup lookup = [](int32_t index) -> ke::Guid* {
        return index >= 0 && index <= 32 && index != 5 ? &identities[index] : nullptr;
    };
    auto a = Make("A");
    a->mQvObjId = 0;
    // Without a lookup even a valid index finds no entity, and syncing reports failure.
    EXPECT_EQ(a->GetPhysEntity(), nullptr); // no table installed
    EXPECT_FALSE(scene->SyncEntityUid(a.get()));
    ke::scene::SetLegacyPhysicsLookup(lookup);
    for (int32_t index : {-1, 5, 33, 64})
    {
        a->mQvObjId = index;
        EXPECT_EQ(a->GetPhysEntity(), nullptr) << index;
    }
    a->mQvObjId = 32;
    ASSERT_EQ(a->GetPhysEntity(), &identities[32]);
    EXPECT_TRUE(scene->AttachRigidBody(scene->AddRigidBodyComponent(a.get()).get()));
    EXPECT_EQ(identities[32], a->GetUid());
    a->SetUid(ke::Guid{7, 8});
    EXPECT_EQ(identities[32], (ke::Guid{7, 8}));
    // The entry is cleared so that the next comparison can only hold if switching the rigid body
    // off writes the uid again.
    identities[32] = {};
    a->GetRigidBodyComponent()->SetActive(false);
    EXPECT_EQ(identities[32], (ke::Guid{7, 8}));

    auto b = Make("B");
    b->mQvObjId = 2;
    auto data = scene->AddVoxelDataComponent(b.get(), false);
    scene->RefreshStaticVoxelData(data.get());
    EXPECT_TRUE(data->IsAttached());
    EXPECT_NE(data->GetResourceRef(), nullptr);
    EXPECT_EQ(identities[2], b->GetUid());
    // The lookup is global. It is removed so that later tests start without one, as the first
    // checks here require.
    a->mQvObjId = b->mQvObjId = -1;
    ke::scene::SetLegacyPhysicsLookup(nullptr);
}
} // namespace
