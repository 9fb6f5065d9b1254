#include "Scene/Component.h"

#include "Core/File/XFile.h"
#include "Core/Lua/LuaRegCore.h"
#include "Core/Script/Bind/LuaBind.h"
#include "Core/XNode/XNode.h"
#include "Scene/Collision.h"
#include "Scene/LuaScene.h"
#include "Scene/Object.h"
#include "Scene/RigidBodyPhysics.h"
#include "Scene/SceneFixture.h"
#include "Support/Thrown.h"
#include "kv_t/PhysBodyProps.h"
#include "kv_t/PhysSleepState.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <tuple>
#include <limits>
#include <string>
#include <vector>

namespace
{
using ke::scene::RigidBody;
using Vec3f = TVector3<float>;
// NaN compares false with every number, so a check written as "value <= 0" would let it pass; that
// is why it is tried apart from zero and negatives.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// One physics object at index 5 with its records, and the nodes queued.
class FakePhysics final : public ke::scene::RigidBodyPhysics
{
public:
    // The arrays are copied in, so a node stays readable after the caller's lever and vector are
    // gone.
    struct Node
    {
        uint32_t kind;
        float lever[3];
        float vector[3];
    };

    // Index 5 is what SetUp puts into mQvObjId. Any other index, or a cleared flag, gives null,
    // which plays a body that physics has no record for.
    KvPhysKineticProps* FindKinetic(int32_t index) override { return index == 5 && hasKinetic ? &kinetic : nullptr; }
    KvPhysDynamicProps* FindBody(int32_t index) override { return index == 5 && hasBody ? &body : nullptr; }
    // The position is in fixed point: the impulse test takes (8192, 16384, 0) as (1, 2, 0) m, so
    // 8192 units make a metre. out is filled for every index; only the result tells whether it
    // counts.
    bool FindPosition(int32_t index, int32_t out[3]) override
    {
        out[0] = 8192, out[1] = 16384, out[2] = 0;
        return index == 5;
    }
    // Leaves the record alone, act included, so a sleeping body that is pushed becomes awake only
    // because IsAwake also looks at the queue.
    bool Queue(KvPhysKineticProps&, uint32_t kind, const float lever[3], const float vector[3]) override
    {
        nodes.push_back({kind, {lever[0], lever[1], lever[2]}, {vector[0], vector[1], vector[2]}});
        return true;
    }
    // The queue has to be emptied as well as the activity zeroed, or IsAwake would still answer
    // true for a body just put to sleep.
    void Sleep(KvPhysKineticProps& k) override
    {
        k.act = 0.0f;
        for (int i = 0; i < 3; ++i)
            k.v[i] = k.av[i] = 0.0f;
        nodes.clear();
    }
    bool IsAwake(const KvPhysKineticProps& k) override { return k.act != 0.0f || !nodes.empty(); }
    void GetInertia(const KvPhysDynamicProps& b, float out[3]) override
    {
        // The record keeps inverses: an inertia of 8 is stored as 0.125 and comes back as 1 /
        // 0.125 = 8. In any other form each axis reads as 1.
        for (int i = 0; i < 3; ++i)
            out[i] = b.Form() == KvPhysDynamicProps::kInertiaDiagonal ? 1.0f / b.invInertia[i] : 1.0f;
    }

    bool hasKinetic = true;
    bool hasBody = true;
    KvPhysKineticProps kinetic{};
    KvPhysDynamicProps body{};
    std::vector<Node> nodes;
};

class RigidBodyTest : public ke::test::SceneFixture
{
protected:
    void SetUp() override
    {
        SceneFixture::SetUp();
        // Attaching reaches the physics, as the startSleeping case further down shows, so the fake
        // has to be installed before AttachRigidBody.
        ke::scene::InstallRigidBodyPhysics(&physics);
        physics.kinetic.act = 1.0f;
        physics.body.mass = 40.0f;
        object = Make("Crate");
        // Has to equal the index FakePhysics answers to, and be set before the attach looks the
        // records up.
        object->mQvObjId = 5;
        body = scene->AddRigidBodyComponent(object.get());
        ASSERT_TRUE(scene->AttachRigidBody(body.get()));
    }
    void TearDown() override
    {
        // The fake is installed by raw pointer but owned by the fixture; left in place, the
        // pointer would dangle once this test's fixture is destroyed.
        ke::scene::InstallRigidBodyPhysics(nullptr);
        SceneFixture::TearDown();
    }

    FakePhysics physics;
    std::shared_ptr<ke::scene::Object> object;
    std::shared_ptr<RigidBody> body;
};

TEST_F(RigidBodyTest, VelocitiesAreWrittenInRadiansAndReadInDegrees)
{
    // Starting from no activity lets the check on act below show that setting a velocity wakes the
    // body.
    physics.kinetic.act = 0.0f;
    body->SetAngularVelocity({90.0f, 0.0f, 0.0f});
    // 90 degrees times pi / 180 is 1.5708; the getter turns it back.
    EXPECT_NEAR(physics.kinetic.av[0], 1.5708f, 1e-4f);
    EXPECT_NEAR(body->GetAngularVelocity().x, 90.0f, 1e-3f);
    EXPECT_EQ(physics.kinetic.act, 1.0f);
    body->SetVelocity({1.0f, 2.0f, 3.0f});
    // The acceleration is added to the velocity as it is, with no time step: 1 + 1 = 2. The
    // angular one does the same after conversion, so 180 degrees on top of 0 gives 3.14159.
    body->AddAcceleration({1.0f, 0.0f, 0.0f});
    EXPECT_EQ(body->GetVelocity().x, 2.0f);
    body->AddAngularAcceleration({0.0f, 180.0f, 0.0f});
    EXPECT_NEAR(physics.kinetic.av[1], 3.14159f, 1e-4f);
}

TEST_F(RigidBodyTest, ForcesAndImpulsesAreQueuedAndWakeASleepingBody)
{
    body->SetSleeping(true);
    EXPECT_TRUE(body->IsSleeping());
    // This works through the queue: act is still 0 afterwards, and the waiting node alone makes
    // the body count as awake.
    body->AddForce({0.0f, 10.0f, 0.0f});
    EXPECT_FALSE(body->IsSleeping());
    // The point is in world space. With the object at (1, 2, 0) the lever becomes (2 - 1, 2 - 2,
    // 0.5 - 0) = (1, 0, 0.5), while the force above, given without a point, has a lever x of 0.
    body->AddImpulse({2.0f, 2.0f, 0.5f}, {0.0f, 0.0f, 3.0f});
    ASSERT_EQ(physics.nodes.size(), 2u);
    EXPECT_EQ(physics.nodes[0].kind, 1u);
    EXPECT_EQ(physics.nodes[0].lever[0], 0.0f);
    EXPECT_EQ(physics.nodes[1].kind, 4u);
    // The lever arm: the point less the object's position (1, 2, 0) m.
    EXPECT_EQ(physics.nodes[1].lever[0], 1.0f);
    EXPECT_EQ(physics.nodes[1].lever[1], 0.0f);
    EXPECT_EQ(physics.nodes[1].lever[2], 0.5f);
    EXPECT_EQ(physics.nodes[1].vector[2], 3.0f);
    // Queuing leaves the activity alone.
    EXPECT_EQ(physics.kinetic.act, 0.0f);
    body->SetSleeping(false);
    EXPECT_EQ(physics.kinetic.act, 1.0f);
}

TEST_F(RigidBodyTest, MassAndInertiaGoIntoTheBodyAndBadValuesAreRefused)
{
    // SetUp wrote 40 into the physics record only, so the component's own field must have taken it
    // from there.
    EXPECT_EQ(body->GetMass(), 40.0f);
    EXPECT_EQ(body->mass, 40.0f);
    body->SetMass(80.0f);
    EXPECT_EQ(physics.body.mass, 80.0f);
    EXPECT_EQ(physics.body.invMass, 1.0f / 80.0f);
    // A mass set by hand switches massByObject off. Without a body record it stays on, as the test
    // without records shows.
    EXPECT_FALSE(body->massByObject);

    // The factor is multiplied in on writing and divided out on reading. For z, 4 * 2 = 8 is
    // stored as 1/8; for y, the stored 1/4 reads as 4, and 4 / 2 gives back the 2 that was set.
    body->SetInertiaMul(2.0f);
    body->SetInertia({1.0f, 2.0f, 4.0f});
    EXPECT_FALSE(body->inertiaByObject);
    EXPECT_EQ(physics.body.Form(), uint32_t(KvPhysDynamicProps::kInertiaDiagonal));
    EXPECT_FLOAT_EQ(physics.body.invInertia[2], 1.0f / 8.0f);
    EXPECT_FLOAT_EQ(body->GetInertia().y, 2.0f);
    // A negative factor is not refused but raised to 0.001, which keeps the division in GetInertia
    // possible; only NaN is refused, in the table below.
    body->SetInertiaMul(-3.0f);
    EXPECT_EQ(body->inertiaMul, 0.001f);

    const struct
    {
        std::function<void()> set;
        const char* message;
    } refusals[] = {
        {[&] { body->SetMass(0.0f); }, "RigidBody.mass must be a positive number"},
        {[&] { body->SetMass(-1.0f); }, "RigidBody.mass must be a positive number"},
        {[&] { body->SetMass(kNaN); }, "RigidBody.mass must be a positive number"},
        {[&] { body->SetMass(std::numeric_limits<float>::infinity()); }, "RigidBody.mass must be a positive number"},
        {[&] { body->SetInertia({1.0f, 0.0f, 1.0f}); }, "RigidBody.inertia must be positive numbers"},
        {[&] { body->SetInertia({1.0f, 1.0f, kNaN}); }, "RigidBody.inertia must be positive numbers"},
        {[&] { body->SetInertiaMul(kNaN); }, "RigidBody.inertiaMul must be a number"},
    };
    // Comparing the whole record shows up a setter that writes some axes before it finds the bad
    // one, as {1, 1, NaN} would allow. The component's fields must keep their last accepted values
    // too.
    const KvPhysDynamicProps before = physics.body;
    for (const auto& r : refusals)
    {
        EXPECT_EQ(ke::test::ThrownMessage(r.set), r.message);
        EXPECT_EQ(std::memcmp(&before, &physics.body, sizeof(before)), 0) << r.message;
        EXPECT_EQ(body->mass, 80.0f);
        EXPECT_EQ(body->inertia.y, 2.0f);
        EXPECT_EQ(body->inertiaMul, 0.001f);
    }
}

TEST_F(RigidBodyTest, LoadedZeroOrNaNNeverReachesTheBody)
{
    for (const float loaded : {0.0f, kNaN})
    {
        body->objectMass = loaded;
        body->objectInertia = {loaded, 1.0f, 1.0f};
        // Cleared directly, so that the setter sees a change from false to true in each round.
        body->massByObject = false;
        body->SetMassByObject(true);
        body->inertiaByObject = false;
        body->SetInertiaByObject(true);
        // The record keeps SetUp's 40, and Form() staying 0 means no inertia was written. The flag
        // still ends up true: the choice is remembered although the loaded value could not be
        // applied.
        EXPECT_EQ(physics.body.mass, 40.0f) << loaded;
        EXPECT_EQ(physics.body.Form(), 0u) << loaded;
        EXPECT_TRUE(body->massByObject);
    }
    // One warning a run: none here when an earlier test of the run gave it.
    EXPECT_LE(CountLogged("RigidBody: a loaded mass or inertia of 0 or NaN is not written into the body"), 1u);
    // A usable loaded mass is applied as the setter does.
    body->objectMass = 12.0f;
    body->massByObject = false;
    body->SetMassByObject(true);
    EXPECT_EQ(physics.body.mass, 12.0f);
    EXPECT_TRUE(body->massByObject);
}

// Reading the inertia divides by the factor, so a factor of 0 or NaN from a
// file would turn the inertia saved next into infinities or NaN.
TEST_F(RigidBodyTest, ALoadedInertiaFactorIsKeptAboveZero)
{
    constexpr float kInf = std::numeric_limits<float>::infinity();
    // Zero and negatives are raised to 0.001, the same floor as in the setter. NaN and both
    // infinities are ignored, which leaves the 1.5 that the copy held before loading. A usable 4
    // passes unchanged.
    for (const auto& [loaded, kept] : {std::pair{0.0f, 0.001f}, std::pair{-2.0f, 0.001f}, std::pair{kNaN, 1.5f},
                                       std::pair{kInf, 1.5f}, std::pair{-kInf, 1.5f}, std::pair{4.0f, 4.0f}})
    {
        // Written straight into the field, because SetInertiaMul would refuse or raise the value
        // before it could be saved.
        body->inertiaMul = loaded;
        ke::XFile bytes;
        body->XSave(bytes);
        XNode tree;
        // XSer works in both directions and the node's loading flag picks one: false fills the
        // tree from the body, true fills the body from the tree. The Inertia child carries its own
        // flag, so it is switched separately.
        tree.loading = false;
        body->XSer(tree);
        tree.loading = true;
        tree.FindChild("Inertia")->loading = true;
        for (const bool binary : {true, false})
        {
            RigidBody copy;
            copy.inertiaMul = 1.5f;
            if (binary)
            {
                ke::XFile reader;
                reader.data = bytes.data;
                copy.XLoad(reader);
            }
            else
                copy.XSer(tree);
            EXPECT_EQ(copy.inertiaMul, kept) << loaded << " binary " << binary;
        }
    }
    // The same for the attached body: if the 0 came back from the tree, GetInertia would divide by
    // it and return infinities.
    body->inertiaMul = 0.0f;
    XNode tree;
    tree.loading = false;
    body->XSer(tree);
    tree.loading = true;
    tree.FindChild("Inertia")->loading = true;
    body->XSer(tree);
    const Vec3f read = body->GetInertia();
    EXPECT_TRUE(std::isfinite(read.x) && std::isfinite(read.y) && std::isfinite(read.z));
}

TEST_F(RigidBodyTest, WithoutRecordsSettersKeepTheirFieldsAndTheBodySleeps)
{
    physics.hasKinetic = physics.hasBody = false;
    body->SetVelocity({1.0f, 1.0f, 1.0f});
    // A velocity lives only in the physics record, so without one it is lost and reads as 0,
    // whereas the mass is kept in the component's field.
    EXPECT_EQ(body->GetVelocity().x, 0.0f);
    body->SetMass(3.0f);
    EXPECT_EQ(body->GetMass(), 3.0f);
    EXPECT_TRUE(body->massByObject);
    EXPECT_EQ(body->GetVolume(), 0.0f);
    EXPECT_TRUE(body->IsSleeping());
    body->SetGravityScale(0.5f);
    EXPECT_EQ(body->gravityScale, 0.5f);
    body->AddForce({1.0f, 0.0f, 0.0f});
    // A push without a kinetic record is dropped without an error.
    EXPECT_TRUE(physics.nodes.empty());
}

TEST_F(RigidBodyTest, SimulationFollowsTheWishAndTheHierarchy)
{
    EXPECT_EQ(physics.kinetic.simulated, 1);
    physics.kinetic.v[0] = 5.0f;
    // simulate holds the wish, while the record's flag is the wish combined with the object being
    // active. SetSimulate(true) on an inactive object therefore writes 0, and has to bring 1 once
    // the object is active again.
    object->SetActive(false);
    body->SetSimulate(true);
    EXPECT_EQ(physics.kinetic.simulated, 0);
    // Stopping the simulation clears the velocity but leaves act at 1, unlike Sleep, which zeroes
    // both.
    EXPECT_EQ(physics.kinetic.v[0], 0.0f);
    EXPECT_EQ(physics.kinetic.act, 1.0f);
    EXPECT_TRUE(body->simulate);
    object->SetActive(true);
    body->SetSimulate(true);
    EXPECT_EQ(physics.kinetic.simulated, 1);

    // Starting asleep when allowed, at attach.
    auto other = Make("Sleeper");
    // Shares index 5, and so the kinetic record, with the crate; act is put back to 1 below so
    // that the 0 after the attach can only come from startSleeping.
    other->mQvObjId = 5;
    auto sleeper = scene->AddRigidBodyComponent(other.get());
    sleeper->startSleeping = true;
    physics.kinetic.act = 1.0f;
    ASSERT_TRUE(scene->AttachRigidBody(sleeper.get()));
    EXPECT_EQ(physics.kinetic.act, 0.0f);
}

TEST_F(RigidBodyTest, SavedFormsKeepTheSettings)
{
    // The fields are set directly rather than through setters, so the physics record still holds
    // 40 when it is checked at the end.
    body->startSleeping = true;
    body->allowSleeping = false;
    body->mass = 7.5f;
    body->massByObject = false;
    body->inertia = {2.0f, 3.0f, 4.0f};
    body->inertiaMul = 1.5f;
    body->gravityScale = 0.25f;
    ke::XFile bytes;
    body->XSave(bytes);
    // 53 bytes, the first 4 being the 16-bit type and version that are patched below. A field
    // added to or dropped from the record fails here first.
    ASSERT_EQ(bytes.data.size(), 4u + 21u + 2u + 4u + 2u + 12u + 8u);
    RigidBody copy;
    ke::XFile reader;
    reader.data = bytes.data;
    copy.XLoad(reader);
    EXPECT_TRUE(copy.startSleeping);
    EXPECT_FALSE(copy.allowSleeping);
    EXPECT_EQ(copy.mass, 7.5f);
    // Loading puts the saved mass into objectMass as well as mass, so a later
    // SetMassByObject(true) has a value to apply. The inertia is doubled up in the same way.
    EXPECT_EQ(copy.objectMass, 7.5f);
    EXPECT_FALSE(copy.massByObject);
    EXPECT_EQ(copy.objectInertia.z, 4.0f);
    EXPECT_EQ(copy.inertiaMul, 1.5f);
    EXPECT_EQ(copy.gravityScale, 0.25f);
    // Every length from 0 to 52 must throw, so no part of the record is optional at its end.
    for (size_t cut = 0; cut < bytes.data.size(); ++cut)
    {
        ke::XFile part;
        part.data = bytes.data.substr(0, cut);
        EXPECT_EQ(ke::test::ThrownMessage([&] { copy.XLoad(part); }), "XFile: File data load failed.") << cut;
    }
    // Offset 0 holds the type and offset 2 the version. Only one of them is changed at a time, so
    // each message belongs to its own word.
    for (const auto& [offset, value, text] :
         {std::tuple{size_t(0), uint16_t(704), "XFile: LoadTypeVer: Serializable type mismatch."},
          std::tuple{size_t(2), uint16_t(2), "XFile: LoadTypeVer: Serializable version mismatch."}})
    {
        ke::XFile bad;
        bad.data = bytes.data;
        bad.PatchUInt16(offset, value);
        EXPECT_EQ(ke::test::ThrownMessage([&] { copy.XLoad(bad); }), text) << offset;
    }

    XNode saved;
    saved.loading = false;
    body->XSer(saved);
    ASSERT_NE(saved.FindChild("Inertia"), nullptr);
    // A loaded tree has the flag on every node.
    saved.loading = true;
    saved.FindChild("Inertia")->loading = true;
    RigidBody tree;
    tree.XSer(saved);
    EXPECT_TRUE(tree.startSleeping);
    EXPECT_EQ(tree.mass, 7.5f);
    EXPECT_EQ(tree.objectMass, 7.5f);
    EXPECT_EQ(tree.inertia.y, 3.0f);
    EXPECT_EQ(tree.objectInertia.y, 3.0f);
    EXPECT_EQ(tree.gravityScale, 0.25f);
    // Nothing reached the body at load time.
    EXPECT_EQ(physics.body.mass, 40.0f);
}

TEST_F(RigidBodyTest, LuaMembersSteerTheBodyAndCheckTheirArguments)
{
    ke::lua::State lua;
    ke::LuaReg_Core(lua, false);
    ke::scene::LuaRegSceneClasses(lua);
    lua.Set("body", body);
    const auto run = [&lua](const char* chunk) { return lua.Run(chunk, "=test"); };
    // The property goes through the same conversion as the C++ setter: degrees in Lua, radians in
    // the record.
    ASSERT_TRUE(run("body.angularVelocity = Vec3(90, 0, 0)").ok);
    EXPECT_NEAR(physics.kinetic.av[0], 1.5708f, 1e-4f);
    ke::lua::ProtectedResult read = run("return body.angularVelocity.x");
    ASSERT_TRUE(read.ok) << read.error;
    EXPECT_NEAR(read.values.front().As<double>(), 90.0, 1e-3);
    // The order within the chunk matters: the force comes after the sleep and wakes the body
    // again.
    ASSERT_TRUE(run("body.sleeping = true body:AddForce(Vec3(0, 1, 0))").ok);
    read = run("return body.sleeping");
    ASSERT_TRUE(read.ok);
    EXPECT_FALSE(read.values.front().As<bool>());
    // The exception from SetMass arrives as a failed result carrying its message, not as a C++
    // exception in the test.
    const ke::lua::ProtectedResult refused = run("body.mass = 0");
    EXPECT_FALSE(refused.ok);
    EXPECT_NE(refused.error.find("RigidBody.mass must be a positive number"), std::string::npos) << refused.error;
    EXPECT_EQ(physics.body.mass, 40.0f);
    // The fixture still holds the component, so the pointer stays valid after Destroy. Reading a
    // property then raises an error, but AddTorque returns normally, so a successful call does not
    // prove that the body still exists.
    body->Destroy();
    const ke::lua::ProtectedResult destroyed = run("return body.mass");
    EXPECT_NE(destroyed.error.find("Component is destroyed"), std::string::npos) << destroyed.error;
    EXPECT_TRUE(run("body:AddTorque(Vec3(1, 0, 0))").ok);
}
} // namespace

namespace
{
using ke::scene::PhysSimEvent;
using ke::scene::PhysSimEventType;

// Both of the scene's lists of the body's physics entity, in order, the
// records themselves; a type keeps only its events.
TEST_F(RigidBodyTest, CollisionsAreTheScenesEventsOfTheBody)
{
    const auto event = [](PhysSimEventType type) {
        auto e = std::make_shared<PhysSimEvent>();
        e->eventType = type;
        return e;
    };
    const auto impulse = event(PhysSimEventType::Impulse);
    const auto force = event(PhysSimEventType::Force);
    const auto later = event(PhysSimEventType::Force);
    scene->PhysSimEventListA(5) = {impulse, force};
    scene->PhysSimEventListB(5) = {later};
    // An event of another entity, which must not turn up in any result below.
    scene->PhysSimEventListA(6) = {event(PhysSimEventType::Force)};
    using List = std::vector<std::shared_ptr<PhysSimEvent>>;
    // List A comes before list B. Comparing shared pointers compares addresses, so equal copies of
    // the events would fail here.
    EXPECT_EQ(body->GetCollisions(PhysSimEventType::Unspecified), (List{impulse, force, later}));
    EXPECT_EQ(body->GetCollisions(PhysSimEventType::Force), (List{force, later}));
    EXPECT_EQ(body->GetCollisions(PhysSimEventType::Impulse), (List{impulse}));
    // An index with no events gives an empty list, while -1 below is an error.
    object->mQvObjId = 7;
    EXPECT_TRUE(body->GetCollisions(PhysSimEventType::Unspecified).empty());

    object->mQvObjId = -1;
    EXPECT_EQ(ke::test::ThrownMessage([&] { body->GetCollisions(PhysSimEventType::Unspecified); }),
              "Not a valid RigidBody");
    // Never added to an object, so the missing scene is what gets reported.
    const auto loose = std::make_shared<RigidBody>();
    EXPECT_EQ(ke::test::ThrownMessage([&] { loose->GetCollisions(PhysSimEventType::Unspecified); }),
              "Object has no scene reference");
}
} // namespace
