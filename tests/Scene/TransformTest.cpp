#include "Scene/Transform.h"

#include "Core/File/XFile.h"
#include "Core/XNode/XNode.h"
#include "Scene/SceneFixture.h"
#include "Support/Thrown.h"

#define GLM_ENABLE_EXPERIMENTAL
#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>
#include <glm/gtx/euler_angles.hpp>

#include <array>
#include <cmath>
#include <cstring>

namespace
{
using ke::scene::Mat4;
using ke::scene::Object;
using ke::scene::Transform;
using ke::scene::Vec3;

void ExpectNear(const Vec3& a, const Vec3& b, float tolerance = 1e-5f)
{
    EXPECT_NEAR(a.x, b.x, tolerance);
    EXPECT_NEAR(a.y, b.y, tolerance);
    EXPECT_NEAR(a.z, b.z, tolerance);
}

// Up to sign: q and -q are the same rotation.
void ExpectSameRotation(const ke::Quatf& q, const glm::quat& g, float tolerance = 1e-5f)
{
    const float sign = (q.x * g.x + q.y * g.y + q.z * g.z + q.w * g.w) < 0 ? -1.0f : 1.0f;
    EXPECT_NEAR(q.x, sign * g.x, tolerance);
    EXPECT_NEAR(q.y, sign * g.y, tolerance);
    EXPECT_NEAR(q.z, sign * g.z, tolerance);
    EXPECT_NEAR(q.w, sign * g.w, tolerance);
}

// Euler angles on a grid against GLM's ZYX decomposition (R = Rz Ry Rx),
// the quaternion-matrix conversions both ways.
TEST(TransformTest, ConversionsMatchGlmOnAGrid)
{
    for (float x = -170; x <= 170; x += 34)
        for (float y = -80; y <= 80; y += 20)
            for (float z = -170; z <= 170; z += 34)
            {
                const ke::Quatf q = Transform::EulerDegreesToQuat({x, y, z});
                const glm::mat4 r = glm::eulerAngleZYX(glm::radians(z), glm::radians(y), glm::radians(x));
                ExpectSameRotation(q, glm::quat_cast(glm::mat3(r)));

                const Vec3 e = Transform::QuatToEulerRadians(q);
                float gz = 0, gy = 0, gx = 0;
                glm::extractEulerAngleZYX(r, gz, gy, gx);
                ExpectNear(e, {gx, gy, gz}, 1e-4f);

                const ke::scene::Mat4 m = Transform::QuatToMatrix(q);
                const glm::mat3 g = glm::mat3_cast(glm::quat(q.w, q.x, q.y, q.z));
                for (int c = 0; c < 3; ++c)
                    for (int row = 0; row < 3; ++row)
                        EXPECT_NEAR(m(c, row), g[c][row], 1e-5f);
                ExpectSameRotation(Transform::MatrixToQuat({m(0, 0), m(0, 1), m(0, 2)}, {m(1, 0), m(1, 1), m(1, 2)},
                                                           {m(2, 0), m(2, 1), m(2, 2)}),
                                   glm::quat_cast(g));
            }
}

TEST(TransformTest, NormalisationRules)
{
    struct Case
    {
        ke::Quatf in;
        ke::Quatf out;
    };
    const Case cases[] = {
        {{0, 0, 0, 0}, {0, 0, 0, 1}},
        {{0, 0, 0, 2}, {0, 0, 0, 1}},
        {{0, 0, 0, 1.00004f}, {0, 0, 0, 1.00004f}},
        {{0, 0, 0, 0.05f}, {0, 0, 0, 1}},
        // Its squared length overflows a float: still a unit rotation.
        {{0, 0, 0, 3e32f}, {0, 0, 0, 1}},
        // An infinite component is the turn it leans to, not a NaN.
        {{0, 0, 0, INFINITY}, {0, 0, 0, 1}},
        {{-INFINITY, 0, 0, 1}, {-1, 0, 0, 0}},
        {{INFINITY, 0, 0, INFINITY}, {0.70710677f, 0, 0, 0.70710677f}},
    };
    for (const Case& c : cases)
    {
        Transform t;
        t.SetLocalRotation(c.in);
        EXPECT_FLOAT_EQ(t.GetLocalRotation().w, c.out.w);
        EXPECT_FLOAT_EQ(t.GetLocalRotation().x, c.out.x);
    }
    Transform t;
    t.SetLocalRotation({0, 0, 0, 1.001f});
    EXPECT_FLOAT_EQ(t.GetLocalRotation().w, 1.0f);
}

class TransformTreeTest : public ke::test::SceneFixture
{
};

TEST_F(TransformTreeTest, WorldFollowsParentsAndSettersInvert)
{
    auto parent = Make("P");
    auto child = Make("C", parent.get());
    Transform& p = *parent->GetTransform();
    Transform& c = *child->GetTransform();
    p.SetLocalPosition({1, 2, 3});
    p.SetLocalEulerAngles({0, 90, 0});
    p.SetLocalScale(2);
    c.SetLocalPosition({1, 0, 0});
    // Rotating +X by 90 degrees about Y gives -Z; scaled by 2.
    ExpectNear(c.GetWorldPosition(), {1, 2, 1});
    c.SetWorldPosition({5, 5, 5});
    ExpectNear(c.GetWorldPosition(), {5, 5, 5});
    ExpectNear(c.WorldToLocal(c.LocalToWorld({0.5f, 1, 2})), {0.5f, 1, 2});
    c.SetWorldEulerAngles({10, 20, 30});
    ExpectNear(c.GetWorldEulerAngles(), {10, 20, 30}, 1e-3f);
    EXPECT_TRUE(c.SetWorldScale(2));
    EXPECT_FLOAT_EQ(c.GetLocalScale(), 1);
    p.SetLocalScale(0);
    EXPECT_FALSE(c.SetWorldScale(3));
}

// At a pitch of +-90 degrees yaw and roll turn about one axis: the angles
// read back must still give the same rotation when assigned again.
TEST_F(TransformTreeTest, GimbalLockedEulerAnglesRebuildTheRotation)
{
    const Vec3 cases[] = {{10, 90, 30}, {0, 90, 45}, {30, -90, 0}, {0, -90, 120}, {170, 90, -170}, {20, 90, 0}};
    auto a = Make("A");
    auto b = Make("B");
    for (const Vec3& angles : cases)
    {
        a->GetTransform()->SetWorldEulerAngles(angles);
        b->GetTransform()->SetWorldEulerAngles(a->GetTransform()->GetWorldEulerAngles());
        const Mat4& want = a->GetTransform()->GetWorldMatrix();
        const Mat4& got = b->GetTransform()->GetWorldMatrix();
        for (int r = 0; r < 3; ++r)
            for (int k = 0; k < 3; ++k)
                EXPECT_NEAR(got(r, k), want(r, k), 1e-3) << angles.x << " " << angles.y << " " << angles.z;
    }
}

// Lengths above about 1.8e19 overflow a float's squared sum; the directions,
// the world scale and the world rotation still come from the true length.
TEST_F(TransformTreeTest, HugeLengthsKeepDirectionsAndRotations)
{
    auto parent = Make("P");
    auto child = Make("C", parent.get());
    Transform& p = *parent->GetTransform();
    Transform& c = *child->GetTransform();
    p.SetLocalScale(1e20f);
    p.SetLocalEulerAngles({0, 0, 90});
    EXPECT_NEAR(p.GetWorldScale() / 1e20f, 1, 1e-5);
    EXPECT_NEAR(p.GetWorldEulerAngles().z, 90, 1e-3);
    ExpectNear(p.GetRight(), {0, 1, 0});
    ExpectNear(p.GetUp(), {-1, 0, 0});
    ExpectNear(p.GetForward(), {0, 0, -1});
    EXPECT_TRUE(c.SetWorldScale(1e20f));
    EXPECT_NEAR(c.GetLocalScale(), 1, 1e-5);

    struct Case
    {
        Vec3 target;
        Vec3 up;
        Vec3 forward;
        Vec3 upAfter;
    };
    const Case cases[] = {
        {{0, 0, -1e20f}, {0, 1, 0}, {0, 0, -1}, {0, 1, 0}},
        {{3e19f, 0, 0}, {0, 1, 0}, {1, 0, 0}, {0, 1, 0}},
        {{0, 0, -5}, {0, 1e30f, 0}, {0, 0, -1}, {0, 1, 0}},
    };
    auto looker = Make("L");
    Transform& l = *looker->GetTransform();
    for (const Case& k : cases)
    {
        l.LookAt(k.target, k.up);
        ExpectNear(l.GetForward(), k.forward);
        ExpectNear(l.GetUp(), k.upAfter);
    }
}

// Under a parent of world scale 0 no world position or rotation can be
// reached: the setters keep the local values, as the scale setter does,
// instead of storing the NaN of the singular inverse, which would stay in the
// whole subtree after the parent grows again.
TEST_F(TransformTreeTest, WorldSettersUnderAZeroScaleParentKeepTheLocalValues)
{
    auto parent = Make("P");
    auto child = Make("C", parent.get());
    auto grandchild = Make("G", child.get());
    Transform& p = *parent->GetTransform();
    Transform& c = *child->GetTransform();
    c.SetLocalPosition({1, 2, 3});
    c.SetLocalEulerAngles({0, 30, 0});
    const ke::Quatf rotation = c.GetLocalRotation();
    p.SetLocalScale(0);
    c.SetWorldPosition({5, 5, 5});
    c.SetWorldRotation(Transform::EulerDegreesToQuat({10, 0, 0}));
    c.SetWorldEulerAngles({0, 0, 10});
    c.LookAt({0, 0, -10});
    ExpectNear(c.GetLocalPosition(), {1, 2, 3}, 0);
    EXPECT_EQ(c.GetLocalRotation().y, rotation.y);
    EXPECT_EQ(c.GetLocalRotation().w, rotation.w);

    auto elsewhere = Make("E");
    elsewhere->GetTransform()->SetLocalScale(0);
    EXPECT_TRUE(scene->MoveObjectKeepWorld(grandchild.get(), elsewhere.get()));
    elsewhere->GetTransform()->SetLocalScale(1);
    const Mat4& world = grandchild->GetTransform()->GetWorldMatrix();
    for (int r = 0; r < 4; ++r)
        for (int k = 0; k < 3; ++k)
            EXPECT_TRUE(std::isfinite(world(r, k))) << r << k;
}

// Moving a parent keeps the matrices below it exact: each world matrix after
// the moves is bit for bit the one a tree built at the end computes afresh.
TEST_F(TransformTreeTest, WorldMatricesAfterMovesMatchAFreshTree)
{
    const auto chain = [&](const char* prefix) {
        auto a = Make(std::string(prefix) + "A");
        auto b = Make(std::string(prefix) + "B", a.get());
        auto c = Make(std::string(prefix) + "C", b.get());
        return std::array{a, b, c};
    };
    const auto moved = chain("m");
    Transform& a = *moved[0]->GetTransform();
    Transform& b = *moved[1]->GetTransform();
    Transform& c = *moved[2]->GetTransform();
    b.SetLocalEulerAngles({0, 30, 0});
    c.SetLocalPosition({0, 1, 2});
    (void)c.GetWorldMatrix();
    a.SetLocalPosition({3, 0, 0});
    (void)c.GetWorldMatrix();
    a.SetLocalEulerAngles({10, 0, 5});
    b.SetLocalScale(2);
    (void)c.GetWorldMatrix();
    c.SetLocalPosition({0, 4, 2});
    a.SetLocalPosition({3, 1, 0});

    const auto fresh = chain("f");
    fresh[0]->GetTransform()->SetLocalPosition({3, 1, 0});
    fresh[0]->GetTransform()->SetLocalEulerAngles({10, 0, 5});
    fresh[1]->GetTransform()->SetLocalEulerAngles({0, 30, 0});
    fresh[1]->GetTransform()->SetLocalScale(2);
    fresh[2]->GetTransform()->SetLocalPosition({0, 4, 2});
    for (int i = 0; i < 3; ++i)
    {
        const Mat4& got = moved[i]->GetTransform()->GetWorldMatrix();
        const Mat4& want = fresh[i]->GetTransform()->GetWorldMatrix();
        EXPECT_EQ(std::memcmp(&got, &want, sizeof got), 0) << "level " << i;
    }
}

// A child's world matrix is, bit for bit, its parent's world matrix applied
// to the child's local rows: its axes as directions, its position as a point.
TEST_F(TransformTreeTest, AWorldMatrixIsTheParentAppliedToTheLocalRows)
{
    auto parent = Make("P");
    auto child = Make("C", parent.get());
    Transform& p = *parent->GetTransform();
    Transform& c = *child->GetTransform();
    p.SetLocalPosition({1.25f, -2.5f, 3.1f});
    p.SetLocalEulerAngles({17, 33, -71});
    p.SetLocalScale(1.7f);
    c.SetLocalPosition({0.3f, 4.7f, -1.9f});
    c.SetLocalEulerAngles({-40, 12, 95});
    c.SetLocalScale(0.6f);
    const Mat4& world = c.GetWorldMatrix();
    const Mat4 rotation = Transform::QuatToMatrix(c.GetLocalRotation());
    for (int i = 0; i < 4; ++i)
    {
        const Vec3 local = i < 3 ? Vec3{rotation(i, 0), rotation(i, 1), rotation(i, 2)} * c.GetLocalScale()
                                 : c.GetLocalPosition();
        const Vec3 want = i < 3 ? p.LocalToWorldVec(local) : p.LocalToWorld(local);
        const float row[4] = {want.x, want.y, want.z, i < 3 ? 0.0f : 1.0f};
        EXPECT_EQ(std::memcmp(&world(i, 0), row, sizeof row), 0) << "row " << i;
    }
}

TEST_F(TransformTreeTest, EulerCacheKeepsAssignedAngles)
{
    auto object = Make("A");
    Transform& t = *object->GetTransform();
    t.SetLocalEulerAngles({0, 0, 370});
    EXPECT_NEAR(t.GetLocalEulerAngles().z, 370, 1e-3);
    EXPECT_NEAR(t.GetWorldEulerAngles().z, 10, 1e-3);
}

TEST_F(TransformTreeTest, LookAtAndFingerprint)
{
    auto object = Make("A");
    Transform& t = *object->GetTransform();
    t.LookAt({0, 0, -5});
    ExpectNear(t.GetForward(), {0, 0, -1});
    t.LookAt({0, 10, 0}); // straight up: the hint becomes +X
    ExpectNear(t.GetForward(), {0, 1, 0});
    t.LookAt(t.GetWorldPosition());
    EXPECT_FLOAT_EQ(t.GetWorldRotation().w, 1);

    const double before = t.GetFingerprint();
    t.SetLocalPosition(t.GetLocalPosition());
    EXPECT_EQ(t.GetFingerprint(), before);
    EXPECT_LT(before, 9007199254740992.0);
    auto child = Make("B", object.get());
    const double childBefore = child->GetTransform()->GetFingerprint();
    t.SetLocalScale(3);
    EXPECT_NE(child->GetTransform()->GetFingerprint(), childBefore);
}

// A move tells the scene of every mesh below it, each child's subtree in
// child order before its parent, however deep the mesh was added and past
// objects that hold none; a subtree without a mesh is not entered.
TEST_F(TransformTreeTest, AMoveQueuesEveryMeshBelowChildrenFirst)
{
    auto g = Make("G");
    auto a = Make("A", g.get());
    auto a1 = Make("A1", a.get());
    auto b = Make("B", g.get());
    auto b1 = Make("B1", b.get());
    auto c = Make("C", g.get());
    auto c1 = Make("C1", c.get());
    auto c2 = Make("C2", c1.get());
    for (Object* object : {g.get(), a.get(), a1.get(), b1.get()})
        scene->AddMeshComponent(object);
    const auto queued = [&] {
        std::vector<std::string> names;
        for (const auto& mesh : scene->GetInvalidatedMeshes())
            names.push_back(mesh->GetObject()->GetName());
        scene->FlushInvalidatedMeshes();
        return names;
    };
    queued();
    g->GetTransform()->SetLocalPosition({1, 0, 0});
    EXPECT_EQ(queued(), (std::vector<std::string>{"A1", "A", "B1", "G"}));
    c->GetTransform()->SetLocalPosition({1, 0, 0});
    EXPECT_TRUE(queued().empty());

    scene->AddMeshComponent(c2.get());
    queued();
    g->GetTransform()->SetLocalPosition({2, 0, 0});
    EXPECT_EQ(queued(), (std::vector<std::string>{"A1", "A", "B1", "C2", "G"}));
    c->GetTransform()->SetLocalEulerAngles({0, 10, 0});
    EXPECT_EQ(queued(), (std::vector<std::string>{"C2"}));
}

// A world matrix follows its object's parent link and the transforms on
// both ends: a move to another parent, a new transform for the parent, a
// new transform for the object itself.
TEST_F(TransformTreeTest, AWorldMatrixFollowsTheParentLinkAndNewTransforms)
{
    enum class Change
    {
        MoveToOtherParent,
        NewParentTransform,
        NewOwnTransform,
        // Nothing moves: the new transform keeps its defaults.
        NewDefaultParentTransform,
    };
    struct Case
    {
        Change change;
        float wantX; // the child at x = 4 below A at x = 1 or B at x = 10
    };
    const Case cases[] = {{Change::MoveToOtherParent, 14},
                          {Change::NewParentTransform, 24},
                          {Change::NewOwnTransform, 9},
                          {Change::NewDefaultParentTransform, 4}};
    for (const Case& c : cases)
    {
        auto a = Make("A");
        auto b = Make("B");
        auto child = Make("C", a.get());
        a->GetTransform()->SetLocalPosition({1, 0, 0});
        b->GetTransform()->SetLocalPosition({10, 0, 0});
        child->GetTransform()->SetLocalPosition({4, 0, 0});
        EXPECT_FLOAT_EQ(child->GetTransform()->GetWorldPosition().x, 5);
        switch (c.change)
        {
        case Change::MoveToOtherParent:
            a->Unlink(child);
            b->Link(child);
            break;
        case Change::NewParentTransform: {
            auto replacement = std::make_shared<Transform>();
            replacement->SetLocalPosition({20, 0, 0});
            a->SetTransform(replacement);
            break;
        }
        case Change::NewDefaultParentTransform:
            a->SetTransform(Transform::Create());
            break;
        case Change::NewOwnTransform: {
            auto replacement = std::make_shared<Transform>();
            replacement->SetLocalPosition({8, 0, 0});
            child->SetTransform(replacement);
            break;
        }
        }
        EXPECT_FLOAT_EQ(child->GetTransform()->GetWorldPosition().x, c.wantX) << static_cast<int>(c.change);
        scene->DestroyObject(a.get());
        scene->DestroyObject(b.get());
    }
}

// An object taken out of the tree keeps the world matrix it had, moved
// parent and all, unless a move above had made it stale before it left:
// then it is its own local pose. So does a transform held past its object.
TEST_F(TransformTreeTest, ADetachedTransformKeepsItsWorldMatrixUnlessAMoveAboveHadReachedIt)
{
    struct Case
    {
        bool moveBeforeUnlink;
        bool destroy;
        float wantX; // the world position's x after the moves
    };
    // The grandparent at x = 1 (then 5), the parent at x = 2, the child at x = 4.
    const Case cases[] = {{false, false, 7}, {true, false, 4}, {false, true, 7}, {true, true, 4}};
    for (const Case& c : cases)
    {
        auto g = Make("G");
        auto p = Make("P", g.get());
        auto child = Make("C", p.get());
        g->GetTransform()->SetLocalPosition({1, 0, 0});
        p->GetTransform()->SetLocalPosition({2, 0, 0});
        const std::shared_ptr<Transform> held = child->GetTransformShared();
        held->SetLocalPosition({4, 0, 0});
        EXPECT_FLOAT_EQ(held->GetWorldPosition().x, 7);
        if (c.moveBeforeUnlink)
            g->GetTransform()->SetLocalPosition({5, 0, 0});
        if (c.destroy)
            scene->DestroyObject(child.get());
        else
            p->Unlink(child);
        g->GetTransform()->SetLocalPosition({6, 0, 0});
        EXPECT_FLOAT_EQ(held->GetWorldPosition().x, c.wantX) << c.moveBeforeUnlink << c.destroy;
        scene->DestroyObject(g.get());
        if (!c.destroy)
            scene->DestroyObject(child.get());
    }
}

TEST(TransformTest, BinaryAndTreeForms)
{
    Transform t;
    t.SetLocalPosition({1, 2, 3});
    t.SetLocalScale(4);
    ke::XFile file;
    t.XSave(file);
    EXPECT_EQ(file.data.size(), 36u);
    Transform back;
    back.XLoad(file);
    EXPECT_FLOAT_EQ(back.GetLocalScale(), 4);

    struct Case
    {
        size_t cut;
        uint16_t version;
        const char* text;
    };
    const Case cases[] = {
        {36, 2, "XFile: LoadTypeVer: Serializable version mismatch."},
        {16, 1, "XFile: File data load failed."},
    };
    for (const Case& c : cases)
    {
        ke::XFile bad;
        bad.data = file.data.substr(0, c.cut);
        bad.PatchUInt16(2, c.version);
        Transform target;
        EXPECT_EQ(ke::test::ThrownMessage([&] { target.XLoad(bad); }), c.text);
        if (c.cut == 16)
        {
            EXPECT_FLOAT_EQ(target.GetLocalPosition().z, 3); // applied before the failure
        }
    }

    XNode node;
    node.Clear(false);
    t.XSer(node);
    XNode load;
    load.Clear(true);
    load.AddChild("Scale").value.SetDouble(5);
    Transform target;
    target.SetLocalPosition({9, 9, 9});
    target.XSer(load);
    ExpectNear(target.GetLocalPosition(), {0, 0, 0});
    EXPECT_FLOAT_EQ(target.GetLocalScale(), 5);
}
} // namespace
