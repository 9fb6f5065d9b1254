// The shell's VR frame over a back end of the test's own, chosen by name in
// a windowless studio: the headset it hands the input state, and the
// statuses up to the one that ends the session.

#include "Core/KEType/KEType.h"
#include "Core/UI/Input.h"
#include "Studio/App/Context.h"
#include "Studio/App/InProcessStudio.h"
#include "Studio/App/SessionHooks.h"
#include "Support/TempDir.h"
#include "VR/Backends.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace
{
using ke::studio::VR;
using Status = ke::studio::VR::UpdateStatus;

// The statuses the back end answers, frame by frame; the right eye is lost
// from the third frame on.
const std::vector<Status> kStatuses{Status::Ok, Status::NotVisible, Status::ShouldNotRender, Status::ShouldDestroy};

class ScriptedHeadsetVR : public ke::studio::NoRuntimeVR
{
public:
    ScriptedHeadsetVR()
    {
        initialised = true;
        m_eyes[0].worldPosition = {0.0f, 1.6f, 0.0f};
        m_eyes[1].worldPosition = {0.064f, 1.6f, 0.0f};
        m_eyes[0].localPosition = {0.0f, 1.6f, 0.0f};
        m_eyes[1].localPosition = {0.064f, 1.6f, 0.0f};
        m_eyes[0].worldRotation = ke::Quatf{0.0f, 0.6f, 0.0f, 0.8f};
        m_eyes[1].worldRotation = ke::Quatf{0.0f, 0.0f, 0.6f, 0.8f};
        m_eyes[0].valid = m_eyes[1].valid = true;
    }
    Status UpdateFrame(const ke::CameraView&, float) override
    {
        const Status status = kStatuses[std::min(m_frame, kStatuses.size() - 1)];
        m_eyes[1].valid = ++m_frame < 3;
        return status;
    }
    const ke::studio::VRPose* GetEyePose(int32_t eye) const override { return &m_eyes[eye]; }

private:
    ke::studio::VRPose m_eyes[2];
    size_t m_frame = 0;
};

const bool kRegistered =
    VR::RegisterBackend("ScriptedHeadsetVR", [] { return std::make_unique<ScriptedHeadsetVR>(); });

// What the client's early update saw in one frame.
struct VRFrameSeen
{
    std::vector<std::string> headset; // the frame's headset events
    bool vr = false;                  // a back end still in use
    std::string exitReason;
};

std::string Describe(const ke::VREvent& event)
{
    switch (event.tracked.kind)
    {
    case ke::VRTrackedEventKind::Added:
        return "added";
    case ke::VRTrackedEventKind::Removed:
        return "removed";
    case ke::VRTrackedEventKind::Pose:
        break;
    }
    const auto& world = event.tracked.pose.world;
    return fmt::format("pose {:.4g} {:.4g} {:.4g} turned {:.2g} {:.2g} {:.2g} {:.2g}", world.position.x,
                       world.position.y, world.position.z, world.rotation.x, world.rotation.y, world.rotation.z,
                       world.rotation.w);
}

TEST(VRFrameStatusesTest, TheHeadsetLiesBetweenTheEyesUntilTheBackEndAsksToBeDestroyed)
{
    ASSERT_TRUE(kRegistered);
    if (KETypeOf<float>() != 0)
        GTEST_SKIP() << "the type registry was filled outside a studio in this process";
    const ke::test::TempDir temp;
    std::vector<VRFrameSeen> frames;
    bool failed = true;
    {
        const ke::test::InProcessStudio studio(temp.Path(), ke::studio::Flavour::Client);
        ke::studio::GetSessionHooks().clientEarlyUpdate = [&frames] {
            VRFrameSeen seen;
            for (const ke::VREvent& event : ke::Input::Instance().VREvents())
                if (event.category == ke::VREventCategory::Headset)
                    seen.headset.push_back(Describe(event));
            const ke::studio::Context& context = ke::studio::GetContext();
            seen.vr = context.GetVR() != nullptr;
            seen.exitReason = context.GetExitReason();
            frames.push_back(std::move(seen));
        };
        failed = studio.Run("kelvora", "--windowless 1 --auto-exit-after 30 --vr ScriptedHeadsetVR");
    }
    EXPECT_FALSE(failed);
    ASSERT_EQ(frames.size(), 4u);
    const std::string between = "pose 0.032 1.6 0 turned 0 0.6 0 0.8";
    EXPECT_THAT(frames[0].headset, ::testing::ElementsAre("added", between));
    // Not visible: the poses stay as they were.
    EXPECT_THAT(frames[1].headset, ::testing::IsEmpty());
    // Not rendering still tracks: with one eye lost the headset is.
    EXPECT_THAT(frames[2].headset, ::testing::ElementsAre("removed"));
    for (size_t frame = 0; frame < 3; ++frame)
    {
        EXPECT_TRUE(frames[frame].vr) << frame;
        EXPECT_EQ(frames[frame].exitReason, "") << frame;
    }
    // Asked to be destroyed: the back end is dropped before the client's
    // update of the same frame, and the program ends after it.
    EXPECT_FALSE(frames[3].vr);
    EXPECT_THAT(frames[3].headset, ::testing::IsEmpty());
    EXPECT_EQ(frames[3].exitReason, "VR session ended (UpdateFrameVR)");
}
} // namespace
