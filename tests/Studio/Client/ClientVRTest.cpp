// The client's VR members for scripts, on a scripted back end registered
// by the test: switching VR on and off, the eyes' and the headset's
// transforms, haptics, features, passthrough and the user scale.

#include "Core/Script/ConfigMapBasic.h"
#include "Core/Thread/Dispatcher.h"
#include "Studio/Client/ClientFixture.h"
#include "Support/NullAudio.h"
#include "VR/Backends.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <vector>

namespace
{
using ke::test::kNullAudio;

using ke::studio::VR;
using ke::studio::VRHapticFeedback;
using ke::studio::VRPose;

// What the scripted back ends were asked, over their lifetimes.
struct Calls
{
    // The factories add a name before the back end is judged, so one that is refused afterwards
    // still counts as made.
    std::vector<std::string> made;
    // One line for each call, as "hand duration frequency amplitude".
    std::vector<std::string> haptics;
    int passthroughStarts = 0;
    int surfaces = 0;
};
// Global because the registered factories and the back ends outlive no single owner the tests
// could ask; SetUp empties it for each test.
Calls g_calls;

// Overrides just the members the tests look at and leaves the rest to NoRuntimeVR.
class ScriptedVR : public ke::studio::NoRuntimeVR
{
public:
    // With valid false the object is still built, but the client refuses it and VR stays off.
    explicit ScriptedVR(bool valid)
    {
        initialised = valid;
        // Eyes 6 cm apart, each turned its own way, world and local apart.
        m_eyes[0].localPosition = {-0.03f, 1.6f, 0.0f};
        // The heights differ on purpose: local 1.6 and 1.7 have the middle 1.65, world 1.6 and 1.8
        // have 1.7, so a headset position taken from one eye or the wrong space shows.
        m_eyes[1].localPosition = {0.03f, 1.7f, 0.0f};
        m_eyes[0].worldPosition = {9.97f, 1.6f, 5.0f};
        m_eyes[1].worldPosition = {10.03f, 1.8f, 5.0f};
        // Four distinct unit quaternions (0.36 + 0.64 = 1), so an answer tells which eye and which
        // space it was read from.
        m_eyes[0].localRotation = ke::Quatf{0.0f, 0.6f, 0.0f, 0.8f};
        m_eyes[1].localRotation = ke::Quatf{0.0f, -0.6f, 0.0f, 0.8f};
        m_eyes[0].worldRotation = ke::Quatf{0.8f, 0.0f, 0.0f, 0.6f};
        m_eyes[1].worldRotation = ke::Quatf{0.0f, 0.0f, 0.8f, 0.6f};
    }
    // Only passthrough is supported, which is why the scripts are told that eye tracking is not.
    bool IsFeatureSupported(int32_t feature) const override
    {
        return feature == static_cast<int32_t>(ke::studio::VRFeature::Passthrough);
    }
    // The index is used unchecked and must be 0 or 1; the cases with sides 5 and -1 rely on the
    // client choosing the right eye before it calls this.
    const VRPose* GetEyePose(int32_t eye) const override { return &m_eyes[eye]; }
    void ApplyHapticFeedback(int32_t hand, const VRHapticFeedback* feedback) override
    {
        g_calls.haptics.push_back(fmt::format("{} {} {} {}", hand, feedback->duration, feedback->frequency,
                                              feedback->amplitude));
    }
    void StartPassthrough() override
    {
        // Counts calls and not changes of state, so a repeated start would show up here.
        ++g_calls.passthroughStarts;
        m_passthrough = true;
    }
    void StopPassthrough() override { m_passthrough = false; }
    bool IsPassthroughEnabled() const override { return m_passthrough; }
    // Returning false does not switch VR off again: the steps below still expect VR to be enabled
    // after this call.
    bool RecreateSwapChain(void*) override
    {
        ++g_calls.surfaces;
        return false;
    }

private:
    VRPose m_eyes[2];
    bool m_passthrough = false;
};

// Registration runs during static initialisation, before any test. The && means BrokenVR is
// registered only if ScriptedVR was, and SetUp checks the joint result.
const bool kRegistered = VR::RegisterBackend("ScriptedVR",
                                             [] {
                                                 g_calls.made.push_back("ScriptedVR");
                                                 return std::make_unique<ScriptedVR>(true);
                                             }) &&
                         VR::RegisterBackend("BrokenVR", [] {
                             g_calls.made.push_back("BrokenVR");
                             return std::make_unique<ScriptedVR>(false);
                         });

class ClientVRTest : public ke::test::ClientFixture
{
protected:
    void SetUp() override
    {
        // A fatal failure here skips the test body, but TearDown still runs.
        ASSERT_TRUE(kNullAudio && kRegistered);
        ClientFixture::SetUp();
        // Emptied before StartClient, so a back end made while the client starts would be seen by
        // the tests.
        g_calls = {};
        // The user configuration is shared by the tests in the process; a scale left by an earlier
        // one must not reach this client.
        ke::GetUserConfig().Remove("Camera/VR/UserScale");
        StartClient();
    }
    void TearDown() override
    {
        // The context outlives the test, so the back end and the dispatcher are taken out of it
        // here; otherwise the next test would begin with VR on or with a stopped dispatcher.
        ke::studio::GetContext().DisableVR();
        ke::studio::GetContext().SetMainDispatcher(nullptr);
        ClientFixture::TearDown();
    }
};

// Neutral means false, a zero position and the identity rotation, whose w is 1.
TEST_F(ClientVRTest, WithoutABackEndEveryMemberGivesItsNeutralAnswer)
{
    EXPECT_EQ(Run("return Client:GetVREnabled(), Client:GetVREyeTrackingSupported(), "
                  "Client:IsVRPassthroughSupported(), Client:IsVRPassthroughEnabled()"),
              "false false false false");
    EXPECT_EQ(Run("local p, r = Client:GetVREyeTransform(1, Space.World) return p.x, p.y, p.z, r.x, r.y, r.z, r.w"),
              "0.0 0.0 0.0 0.0 0.0 0.0 1.0");
    EXPECT_EQ(Run("local p, r = Client:GetVRHeadsetTransform(Space.Local) return p.x, r.w"), "0.0 1.0");
    // The return stands in the same script as the calls, so "false" also shows that none of them
    // raised an error.
    EXPECT_EQ(Run("Client:ApplyVRHapticFeedback(Side.Right, 1, 2, 3) Client:StartVRPassthrough() "
                  "Client:StopVRPassthrough() return Client:GetVREnabled()"),
              "false");
    // Asking about VR must not create a back end; only switching it on does.
    EXPECT_TRUE(g_calls.made.empty());
    EXPECT_TRUE(g_calls.haptics.empty());
}

// The steps share one client and build on each other, so their order matters.
TEST_F(ClientVRTest, SwitchingMakesKeepsAndDropsTheNamedBackEnd)
{
    struct Step
    {
        const char* code;
        const char* enabled;
        std::vector<std::string> made; // every back end made so far
    };
    // Switching off drops the back end, so the first toggle has to make ScriptedVR a second time;
    // the last toggle finds VR on and only drops it.
    const Step steps[] = {
        {"Client:SetVREnabled(true, 'NoSuchVR')", "false", {}},
        {"Client:SetVREnabled(true, 'BrokenVR')", "false", {"BrokenVR"}},
        {"Client:SetVREnabled(true, 'ScriptedVR')", "true", {"BrokenVR", "ScriptedVR"}},
        // A back end that exists is kept, whatever the name.
        {"Client:SetVREnabled(true, 'BrokenVR')", "true", {"BrokenVR", "ScriptedVR"}},
        {"Client:SetVREnabled(false, '')", "false", {"BrokenVR", "ScriptedVR"}},
        {"Client:SetVREnabled(false, 'ScriptedVR')", "false", {"BrokenVR", "ScriptedVR"}},
        {"Client:ToggleVREnabled('ScriptedVR')", "true", {"BrokenVR", "ScriptedVR", "ScriptedVR"}},
        {"Client:ToggleVREnabled('ScriptedVR')", "false", {"BrokenVR", "ScriptedVR", "ScriptedVR"}},
    };
    for (const Step& step : steps)
    {
        EXPECT_EQ(Run(std::string(step.code) + " return Client:GetVREnabled()"), step.enabled) << step.code;
        EXPECT_EQ(g_calls.made, step.made) << step.code;
    }
    EXPECT_TRUE(Logged("NoSuchVR is not a registered VR type"));
    EXPECT_TRUE(Logged("creating VR failed, class name BrokenVR"));
    // VR comes on with a working back end twice in these steps; the unknown name and the refused
    // back end add no line.
    EXPECT_EQ(CountLogged("Multi view rendering enabled: false"), 2u);
    // Each valid back end is told the window once.
    EXPECT_EQ(g_calls.surfaces, 2);
}

TEST_F(ClientVRTest, TransformsReadTheEyePosesInTheChosenSpace)
{
    ASSERT_EQ(Run("Client:SetVREnabled(true, 'ScriptedVR') return Client:GetVREnabled()"), "true");
    struct Case
    {
        const char* call;
        const char* expected; // pos x, y, z; rot x, y, z, w
    };
    // The headset position is the mean of the eyes: in the world x is (9.97 + 10.03) / 2 = 10 and
    // y is (1.6 + 1.8) / 2 = 1.7. The rotation is not averaged.
    const Case cases[] = {
        {"GetVREyeTransform(0, Space.Local)", "-0.03 1.6 0 0 0.6 0 0.8"},
        {"GetVREyeTransform(1, Space.World)", "10.03 1.8 5 0 0 0.8 0.6"},
        // Any side but 0 and 1 reads the right eye, negative ones too.
        {"GetVREyeTransform(5, Space.Local)", "0.03 1.7 0 0 -0.6 0 0.8"},
        {"GetVREyeTransform(-1, Space.Local)", "0.03 1.7 0 0 -0.6 0 0.8"},
        // Any space but World is the local half.
        {"GetVREyeTransform(0, 7)", "-0.03 1.6 0 0 0.6 0 0.8"},
        // The headset: between the eyes, turned as the left one.
        {"GetVRHeadsetTransform(Space.Local)", "0 1.65 0 0 0.6 0 0.8"},
        {"GetVRHeadsetTransform(Space.World)", "10 1.7 5 0.8 0 0 0.6"},
    };
    // Four significant digits hide the float error, so 0.6f, which is not exactly 0.6 as a double,
    // prints as 0.6.
    for (const Case& c : cases)
        EXPECT_EQ(Run(std::string("local p, r = Client:") + c.call +
                      " local function f(v) return string.format('%.4g', v) end "
                      "return f(p.x), f(p.y), f(p.z), f(r.x), f(r.y), f(r.z), f(r.w)"),
                  std::string(c.expected))
            << c.call;
}

TEST_F(ClientVRTest, HapticsAndFeaturesReachTheBackEnd)
{
    Run("Client:SetVREnabled(true, 'ScriptedVR')");
    // The values go on as given: the back end clamps them.
    Run("Client:ApplyVRHapticFeedback(Side.Right, -1, 160, 2) Client:ApplyVRHapticFeedback(Side.Left, 0.5, 0, 0.25)");
    // Side.Right arrives as hand 1 and Side.Left as 0, and the calls keep their order.
    EXPECT_THAT(g_calls.haptics, ::testing::ElementsAre("1 -1 160 2", "0 0.5 0 0.25"));
    EXPECT_EQ(Run("return Client:GetVREyeTrackingSupported(), Client:IsVRPassthroughSupported()"), "false true");
}

// The test holds the dispatcher with a blocking task, looks at the state while the change is still
// queued, then lets it run.
TEST_F(ClientVRTest, PassthroughChangesWaitForTheMainDispatcher)
{
    auto dispatcher = std::make_shared<ke::Dispatcher>("main dispatcher");
    ke::studio::GetContext().SetMainDispatcher(dispatcher);
    ASSERT_TRUE(dispatcher->Start(nullptr, nullptr, nullptr));
    // The dispatcher is busy with the current frame's work until released.
    std::promise<void> frameDone;
    // A shared future can be copied, and so can the task that captures it.
    dispatcher->Post("the current frame", [done = frameDone.get_future().share()] { done.wait(); });
    Run("Client:SetVREnabled(true, 'ScriptedVR')");
    // The answer is the back end's present state and not the wish, so it stays false while the
    // start is queued.
    EXPECT_EQ(Run("Client:StartVRPassthrough() return Client:IsVRPassthroughEnabled()"), "false");
    EXPECT_EQ(g_calls.passthroughStarts, 0);
    // Must come before Invoke, which would otherwise wait behind the held task for good.
    frameDone.set_value();
    // Invoke serves as a barrier: its empty task was queued after the passthrough change, so once
    // it returns the change has been applied.
    ASSERT_TRUE(dispatcher->Invoke("after the start", [] {}));
    EXPECT_EQ(g_calls.passthroughStarts, 1);
    EXPECT_EQ(Run("return Client:IsVRPassthroughEnabled()"), "true");
    Run("Client:StopVRPassthrough()");
    ASSERT_TRUE(dispatcher->Invoke("after the stop", [] {}));
    EXPECT_EQ(Run("return Client:IsVRPassthroughEnabled()"), "false");
    // A task that runs after VR was switched off finds no back end.
    std::promise<void> secondFrameDone;
    dispatcher->Post("the next frame", [done = secondFrameDone.get_future().share()] { done.wait(); });
    // The start is queued while the back end exists and runs after it is gone, so the count below
    // stays at 1.
    Run("Client:StartVRPassthrough() Client:SetVREnabled(false, '')");
    secondFrameDone.set_value();
    ASSERT_TRUE(dispatcher->Invoke("after the switch-off", [] {}));
    EXPECT_EQ(g_calls.passthroughStarts, 1);
    // The thread has ended before TearDown takes the dispatcher out of the context.
    dispatcher->Stop(true);
    dispatcher->Join();
}

// A script asking every frame, or in a loop, leaves one task waiting, and the
// last ask before it runs decides the state.
TEST_F(ClientVRTest, PassthroughAsksInALoopLeaveOneTaskWaiting)
{
    auto dispatcher = std::make_shared<ke::Dispatcher>("main dispatcher");
    ke::studio::GetContext().SetMainDispatcher(dispatcher);
    ASSERT_TRUE(dispatcher->Start(nullptr, nullptr, nullptr));
    Run("Client:SetVREnabled(true, 'ScriptedVR')");
    struct Case
    {
        // The script run while the dispatcher is held, then the starts that reach the back end
        // after its release and the state that results.
        const char* asks;
        int starts;
        const char* enabled;
    };
    // The back end is kept between the cases. The second begins with passthrough on from the
    // first, so "false" shows that the final stop arrived, while its 1000 starts never did.
    const Case cases[] = {
        {"for i = 1, 1000 do Client:StartVRPassthrough() end", 1, "true"},
        {"for i = 1, 1000 do Client:StartVRPassthrough() Client:StopVRPassthrough() end", 0, "false"},
        {"Client:StopVRPassthrough() Client:StartVRPassthrough()", 1, "true"},
    };
    for (const Case& c : cases)
    {
        // The Invoke of the previous case has returned, so no passthrough task is still waiting to
        // change the count.
        g_calls.passthroughStarts = 0;
        // A promise can be fulfilled only once, so each case needs its own.
        std::promise<void> frameDone;
        dispatcher->Post("the current frame", [done = frameDone.get_future().share()] { done.wait(); });
        Run(c.asks);
        frameDone.set_value();
        ASSERT_TRUE(dispatcher->Invoke("after the asks", [] {}));
        EXPECT_EQ(g_calls.passthroughStarts, c.starts) << c.asks;
        EXPECT_EQ(Run("return Client:IsVRPassthroughEnabled()"), c.enabled) << c.asks;
    }
    dispatcher->Stop(true);
    dispatcher->Join();
}

TEST_F(ClientVRTest, TheUserScaleIsClampedAndStoredAsADouble)
{
    struct Case
    {
        const char* given;
        const char* returned;
    };
    // 0/0 is NaN, which compares false with both limits; a plain clamp could let it through, and
    // the expected result is the default 1.
    const Case cases[] = {{"1000", "100.0"}, {"0", "0.05"}, {"0.01", "0.05"}, {"2.5", "2.5"}, {"0/0", "1.0"}};
    for (const Case& c : cases)
    {
        EXPECT_EQ(Run(std::string("return Client:SetVRUserScale(") + c.given + "), Client:GetVRUserScale()"),
                  std::string(c.returned) + " " + c.returned)
            << c.given;
        // The default -1.0 would show a missing value. The comparison is exact, so 0.05 must be
        // stored without passing through a float, which would change its last digits.
        EXPECT_EQ(ke::GetUserConfig().Get<double>("Camera/VR/UserScale", -1.0), std::stod(c.returned)) << c.given;
    }
    EXPECT_EQ(Run("return Client:GetVRUserScaleMin(), Client:GetVRUserScaleMax()"), "0.05 100.0");
    // Other stored forms: a float is read, anything else is 1.
    ke::GetUserConfig().Set<float>("Camera/VR/UserScale", 4.0f);
    EXPECT_EQ(Run("return Client:GetVRUserScale()"), "4.0");
    // An integer is not converted: the 3 is ignored and the scale reads as 1.
    ke::GetUserConfig().Set<int32_t>("Camera/VR/UserScale", 3);
    EXPECT_EQ(Run("return Client:GetVRUserScale()"), "1.0");
    ke::GetUserConfig().Remove("Camera/VR/UserScale");
    EXPECT_EQ(Run("return Client:GetVRUserScale()"), "1.0");
}
} // namespace
