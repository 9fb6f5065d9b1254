/*
 * Exercises the VR factory registry and the answers of a back end that has no runtime. Instances
 * come from VR::CreateInstance by name, and the registered listeners write to a journal when one
 * is created or destroyed. FakeVR stands in where a test needs a valid instance or poses it can
 * set. A Listener has to exist before CreateInstance is called, or its journal misses the
 * creation.
 */
#include "VR/VR.h"

#include "Support/LoggerFixture.h"
#include "VR/Backends.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace ke::studio
{
namespace
{
// Records both listener lists in one journal, so their order shows.
struct Listener : sigslot::slot_owner
{
    Listener()
    {
        VR::OnCreated().Connect(this, &Listener::Created);
        VR::OnDestroyed().Connect(this, &Listener::Destroyed);
    }
    void Created(VR* vr) { journal.push_back(vr->IsValid() ? "created valid" : "created invalid"); }
    void Destroyed() { journal.push_back("destroyed"); }
    std::vector<std::string> journal;
};

// A back end whose validity the test chooses; its own destructor writes to
// the journal, so the test sees that the listeners come after it.
class FakeVR final : public NoRuntimeVR
{
public:
    // The validity is assigned in the body because initialised belongs to a base class and cannot
    // go in the initialiser list. The journal is held by reference and written in the destructor,
    // so it must outlive the object.
    FakeVR(bool valid, std::vector<std::string>& journal) : m_journal(journal) { initialised = valid; }
    ~FakeVR() override { m_journal.push_back("runtime shut down"); }
    // The hand indexes the two poses unchecked, so only 0 and 1 are allowed.
    const VRPose* GetControllerPose(int32_t hand) const override { return &m_hands[hand]; }

    VRPose m_hands[2];

private:
    std::vector<std::string>& m_journal;
};

class VRTest : public test::LoggerFixture
{
};

TEST_F(VRTest, EveryBackendIsRegisteredAndWithoutRuntimeInvalid)
{
    for (const char* name : {"OpenVR", "OpenXR", "OculusVR"})
    {
        // A new listener for each name starts with an empty journal, so the two entries expected
        // below belong to this back end alone.
        Listener listener;
        std::unique_ptr<VR> vr = VR::CreateInstance(name);
        ASSERT_NE(vr, nullptr) << name;
        // Without a runtime the factory still hands out an object, so a caller has to ask IsValid
        // as well as test for null.
        EXPECT_FALSE(vr->IsValid());
        EXPECT_TRUE(Logged(std::string("creating VR, class name ").append(name)));
        EXPECT_TRUE(Logged(std::string("creating VR failed, class name ").append(name)));
        // Destroying the instance here, while the listener is still alive, is what puts
        // "destroyed" in the journal before it is compared.
        vr.reset();
        EXPECT_EQ(listener.journal, (std::vector<std::string>{"created invalid", "destroyed"})) << name;
    }
}

TEST_F(VRTest, NamesMatchByExactBytesAndALaterFactoryReplaces)
{
    std::vector<std::string> journal;
    Listener listener;
    EXPECT_EQ(VR::CreateInstance("openxr"), nullptr);
    EXPECT_TRUE(Logged("openxr is not a registered VR type"));

    // A factory may return null: registration still succeeds, but creation logs a failure and
    // calls no listener.
    EXPECT_TRUE(VR::RegisterBackend("TestVR", [] { return std::unique_ptr<VR>(); }));
    EXPECT_EQ(VR::CreateInstance("TestVR"), nullptr);
    EXPECT_TRUE(Logged("creating VR failed, class name TestVR"));
    EXPECT_TRUE(listener.journal.empty()) << "nothing made, nothing told";

    VR::RegisterBackend("TestVR", [&journal] { return std::make_unique<FakeVR>(true, journal); });
    std::unique_ptr<VR> vr = VR::CreateInstance("TestVR");
    ASSERT_NE(vr, nullptr);
    EXPECT_TRUE(vr->IsValid());
    // The count stays at 1 from the null factory above; the valid instance made by the replacement
    // adds no second failure line.
    EXPECT_EQ(CountLogged("creating VR failed, class name TestVR"), 1u);
    vr.reset();
    EXPECT_EQ(journal, std::vector<std::string>{"runtime shut down"});
    EXPECT_EQ(listener.journal, (std::vector<std::string>{"created valid", "destroyed"}));
}

TEST_F(VRTest, TheDefaultsAnswerWithoutARuntime)
{
    // Declared before vr, so it is destroyed after it and the destructor of FakeVR can still write
    // to it.
    std::vector<std::string> journal;
    FakeVR vr(true, journal);
    vr.m_hands[1].worldPosition = {1.0f, 2.0f, 3.0f};
    // Addresses are compared, not values, so an equal copy of the pose would fail.
    EXPECT_EQ(vr.GetPointerPose(1), &vr.m_hands[1]) << "the pointer follows the controller";
    EXPECT_EQ(vr.GetPointerPose(0), &vr.m_hands[0]);
    EXPECT_EQ(vr.GetEyePose(1), &VRPose::kDefault);
    EXPECT_EQ(vr.GetEyeGazePose(), &VRPose::kDefault);
    for (int32_t feature : {0, 1, 2, 3})
        EXPECT_FALSE(vr.IsFeatureSupported(feature)) << feature;
    EXPECT_TRUE(vr.UpdateView(0));
    const VRHapticFeedback feedback{1.0f, 100.0f, 1.0f};
    vr.ApplyHapticFeedback(0, &feedback);
    vr.StartPassthrough();
    EXPECT_FALSE(vr.IsPassthroughEnabled());
    vr.StopPassthrough();
    EXPECT_FALSE(vr.RecreateSwapChain(nullptr));
    EXPECT_FALSE(vr.ReleaseSwapChain());

    const VRPose& pose = VRPose::kDefault;
    EXPECT_FALSE(pose.valid);
    EXPECT_EQ(pose.worldRotation.w, 1.0f);
    EXPECT_EQ(pose.localRotation.x, 0.0f);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
        {
            EXPECT_EQ(pose.worldMatrix(r, c), r == c ? 1.0f : 0.0f);
            EXPECT_EQ(pose.localMatrix(r, c), r == c ? 1.0f : 0.0f);
        }
    EXPECT_EQ(pose.velocity.x + pose.angularVelocity.z + pose.worldPosition.y, 0.0f);
}
} // namespace
} // namespace ke::studio
