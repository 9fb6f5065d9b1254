// The OpenVR back end on a scripted runtime installed in the OpenVR table:
// start-up failures, poses turned into the camera's frame, the button map,
// the mirror, and the submission on the OpenGL and Vulkan adapters.

#include "VR/OpenVR.h"

#include "Core/Math/Camera.h"
#include "Core/UI/VRInput.h"
#include "Graphics/Private/GL/GLAdapterFixture.h"
#include "Graphics/Private/Vulkan/VulkanAdapterFixture.h"
#include "VR/PoseMatrices.h"

#include <gtest/gtest.h>

#include <map>
#include <numbers>
#include <string>
#include <vector>

namespace ke::studio
{
namespace
{
namespace openvr = graphics::openvr;
using vrtest::ExpectNear;
using vrtest::Moved;

// A headset family in a scripted state; Install puts its answers into the
// process's table.
struct ScriptedOpenVR
{
    // What the runtime reports for one tracked device. In the tests below, role 1 ends up as
    // controller 0, role 2 as controller 1, and role 0 as neither.
    struct Device
    {
        int32_t deviceClass = 0;
        int32_t role = 0;
        openvr::TrackedDevicePose pose;
        openvr::ControllerState state;
    };

    uint32_t initError = 0;
    bool systemVersionValid = true;
    bool hasCompositor = true;
    uint32_t submitError = 0;
    // A device is connected when its index is a key here. The class, role and state callbacks use
    // at(), which throws for an index that was never added, so the back end must ask about the
    // connection first.
    std::map<uint32_t, Device> devices;
    // A queue read from the front; each poll removes the event it returns.
    std::vector<openvr::Event> events;
    // Pairs of eye and texture in call order, including submissions answered with an error.
    std::vector<std::pair<int32_t, uint32_t>> submitted;
    int shutdowns = 0;

    void Install()
    {
        // The lambdas capture this object, and the table belongs to the whole process, so it has
        // to be reset before the object goes away.
        openvr::Runtime& r = openvr::Active();
        // Any application type other than a scene gets error 1, so a wrong request shows up as a
        // failed start.
        r.init = [this](uint32_t type) { return type == openvr::kApplicationScene ? initError : 1u; };
        r.shutdown = [this] { ++shutdowns; };
        r.isInterfaceVersionValid = [this](const char* v) {
            return systemVersionValid && std::string(v) == openvr::kSystemVersion;
        };
        r.compositor = [this](const char* v) { return hasCompositor && std::string(v) == openvr::kCompositorVersion; };
        r.initErrorDescription = [](uint32_t error) { return "error " + std::to_string(error); };
        r.getRecommendedRenderTargetSize = [](uint32_t& w, uint32_t& h) {
            w = 64;
            h = 48;
        };
        // Returns false once the queue is empty, which is what lets a polling loop end. A size
        // that differs from the event struct is refused too, leaving the event queued.
        r.pollNextEvent = [this](openvr::Event& event, uint32_t size) {
            if (events.empty() || size != sizeof(openvr::Event))
                return false;
            event = events.front();
            events.erase(events.begin());
            return true;
        };
        r.waitGetPoses = [this](openvr::TrackedDevicePose* poses, uint32_t count) {
            // Writes the entries of known devices and leaves the rest of the caller's array
            // untouched. The check against count keeps a high device index from writing past its
            // end.
            for (const auto& [index, device] : devices)
                if (index < count)
                    poses[index] = device.pose;
            return 0u;
        };
        r.isTrackedDeviceConnected = [this](uint32_t d) { return devices.count(d) != 0; };
        r.getTrackedDeviceClass = [this](uint32_t d) { return devices.at(d).deviceClass; };
        r.getControllerRoleForTrackedDeviceIndex = [this](uint32_t d) { return devices.at(d).role; };
        r.getEyeToHeadTransform = [](int32_t eye) { return Translation(eye == 0 ? -0.03f : 0.03f, 0, 0); };
        r.getProjectionMatrix = [](int32_t eye, float zNear, float zFar) {
            openvr::Matrix44 m;
            // Gives 1 for the left eye and 2 for the right, so a projection taken from the wrong
            // eye is noticed.
            m.m[0][1] = static_cast<float>(eye + 1);
            m.m[2][3] = zNear;
            m.m[3][2] = zFar;
            return m;
        };
        r.getControllerState = [this](uint32_t d, openvr::ControllerState& state, uint32_t) {
            state = devices.at(d).state;
            return true;
        };
        // Records the call before answering, so a rejected eye still counts in the list.
        r.submit = [this](int32_t eye, uint32_t texture) {
            submitted.emplace_back(eye, texture);
            return submitError;
        };
    }

    // A column-vector translation as the runtime gives it.
    static openvr::Matrix34 Translation(float x, float y, float z)
    {
        // The three diagonal ones mean no rotation, and the offset sits in the last column. The
        // expected matrices in the tests keep it in the last row, hence the transpose they check
        // for.
        openvr::Matrix34 m;
        m.m[0][0] = m.m[1][1] = m.m[2][2] = 1.0f;
        m.m[0][3] = x;
        m.m[1][3] = y;
        m.m[2][3] = z;
        return m;
    }

    // Adds a device with a valid pose, or overwrites the one at that index. Height and depth are
    // the same for all, so x tells devices apart, and it doubles as the x velocity. The reference
    // stays good when other devices are added, since map nodes do not move.
    Device& Add(uint32_t index, int32_t deviceClass, int32_t role, float x)
    {
        Device& device = devices[index];
        device.deviceClass = deviceClass;
        device.role = role;
        device.pose.poseIsValid = true;
        device.pose.deviceToAbsoluteTracking = Translation(x, 1.5f, -2.0f);
        device.pose.velocity[0] = x;
        return device;
    }
};

// Row-vector translation.
class OpenVRTest : public test::GLAdapterFixture
{
protected:
    // Installs the script without making an adapter. Tests of a failing start pass a null adapter,
    // and the others get theirs from Make.
    void SetUp() override
    {
        GLAdapterFixture::SetUp();
        runtime.Install();
    }
    // Drops the lambdas that point into the runtime member, which itself lives until the fixture
    // is destroyed.
    void TearDown() override
    {
        openvr::Active() = openvr::NoRuntime();
        GLAdapterFixture::TearDown();
    }

    // Makes the adapter together with the back end. The callback reads the window array each time
    // it is called, so writing to the array acts as a resize.
    std::unique_ptr<OpenVR> Make()
    {
        return std::make_unique<OpenVR>(&MakeAdapter(), [this](uint32_t& w, uint32_t& h) {
            w = window[0];
            h = window[1];
            return true;
        });
    }

    // Looks at textures alive at this moment, so one that was replaced and released no longer
    // counts. The adapter must exist, so Make has to be called first.
    size_t LiveTextures(const std::string& name) const
    {
        std::vector<graphics::TextureInfo> live;
        adapter->GetLiveTextures(live);
        size_t count = 0;
        for (const graphics::TextureInfo& info : live)
            count += info.name == name;
        return count;
    }

    ScriptedOpenVR runtime;
    uint32_t window[2] = {200, 100};
    CameraView camera;
};

TEST_F(OpenVRTest, AFailingStartLogsOneLineAndLeavesTheBackEndInvalid)
{
    // A shutdown is due only once init has succeeded: none for error 108, one for each later
    // failure. In the second row the script's init reports no error, so the 105 in the text is
    // supplied by the back end when the version check fails.
    const struct
    {
        uint32_t initError;
        bool systemVersionValid;
        bool hasCompositor;
        const char* line;
        int shutdowns;
    } cases[] = {
        {108, true, true, "OpenVR: vr::VR_Init failed with error 'error 108'", 0},
        {0, false, true, "OpenVR: vr::VR_Init failed with error 'error 105'", 1},
        {0, true, false, "OpenVR: vr::VRCompositor failed", 1},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.line);
        runtime.initError = c.initError;
        runtime.systemVersionValid = c.systemVersionValid;
        runtime.hasCompositor = c.hasCompositor;
        // One script serves all the rows, so the count starts again for each.
        runtime.shutdowns = 0;
        {
            // The inner scope ends the back end before the shutdowns are counted, so a second
            // shutdown from its destructor would be caught.
            OpenVR vr(nullptr);
            EXPECT_FALSE(vr.IsValid());
            EXPECT_EQ(vr.GetRenderTargetSize()[0], 0u);
        }
        EXPECT_EQ(CountLogged(c.line), 1u);
        EXPECT_EQ(runtime.shutdowns, c.shutdowns);
    }
}

TEST_F(OpenVRTest, WithoutARuntimeTheDefaultTableSaysSo)
{
    openvr::Active() = openvr::NoRuntime();
    OpenVR vr(nullptr);
    EXPECT_FALSE(vr.IsValid());
    EXPECT_TRUE(Logged("OpenVR: vr::VR_Init failed with error 'no OpenVR runtime on this system'"));
}

TEST_F(OpenVRTest, PosesAreTransposedIntoRowsAndTurnedIntoTheCameraFrame)
{
    runtime.Add(0, 1, 0, 0.1f);
    runtime.Add(3, 2, 1, -0.4f);
    runtime.Add(5, 2, 2, 0.4f);
    runtime.Add(7, 2, 0, 0.9f);
    // Has the same role as device 3 and a higher index, but an invalid pose, so it must not take
    // over controller 0.
    runtime.Add(9, 2, 1, 0.7f).pose.poseIsValid = false;
    // Each pair is an event type and a device index. Types 100, 102 and 101 match the activated,
    // updated and deactivated lines expected below.
    runtime.events = {{100, 3}, {102, 5}, {101, 9}, {400, 1}};
    camera.position = {10.0f, 0.0f, 0.0f};
    std::unique_ptr<OpenVR> vr = Make();
    ASSERT_TRUE(vr->IsValid());
    EXPECT_EQ(vr->GetRenderTargetSize()[0], 64u);
    EXPECT_EQ(vr->GetRenderTargetSize()[1], 48u);
    // Before the first update the eye transform is the identity.
    ExpectNear(*vr->GetEyeTransform(0), TMatrix4<float>());
    ASSERT_EQ(vr->UpdateFrame(camera, 1.0f), VR::UpdateStatus::Ok);

    for (const char* line : {"Device 3 activated", "Device 5 updated.", "Device 9 deactivated"})
        EXPECT_EQ(CountLogged(line), 1u) << line;
    // With row vectors the left factor applies first: a half turn about y, then the camera's
    // position. The headset at (0.1, 1.5, -2) becomes (-0.1, 1.5, 2) and ends at (9.9, 1.5, 2).
    const TMatrix4<float> frame = TMatrix4<float>::RotationY(std::numbers::pi_v<float>) * Moved(10, 0, 0);
    ExpectNear(vr->GetDevicePose(0).worldMatrix, Moved(0.1f, 1.5f, -2.0f) * frame);
    // The eye offset applies before the headset's pose: -0.03 + 0.1 = 0.07, which the half turn
    // and the camera take to x = 9.93.
    ExpectNear(*vr->GetEyeTransform(0), Moved(-0.03f, 0, 0) * Moved(0.1f, 1.5f, -2.0f) * frame);
    ExpectNear(*vr->GetEyeTransform(1), Moved(0.03f, 0, 0) * Moved(0.1f, 1.5f, -2.0f) * frame);
    // The runtime's m[0][1] lands in row 1, column 0; near and far swap places too.
    const TMatrix4<float>& projection = *vr->GetEyeProjection(1);
    EXPECT_EQ(projection(1, 0), 2.0f);
    EXPECT_EQ(projection(3, 2), camera.GetProjection().GetNear());
    EXPECT_EQ(projection(2, 3), camera.GetProjection().GetFar());

    ExpectNear(vr->GetControllerPose(0)->worldMatrix, Moved(-0.4f, 1.5f, -2.0f) * frame);
    ExpectNear(vr->GetControllerPose(1)->worldMatrix, Moved(0.4f, 1.5f, -2.0f) * frame);
    // The velocity is passed on in the runtime's axes. Had it been turned like the pose, x would
    // be 0.4.
    EXPECT_EQ(vr->GetControllerPose(0)->velocity.x, -0.4f);
    EXPECT_TRUE(vr->GetControllerPose(1)->valid);
    // An index beyond the two hands gives the shared default pose, not a null pointer.
    EXPECT_EQ(vr->GetControllerPose(2), &VRPose::kDefault);
    // Without a hand role the controller is tracked but nobody's hand; in
    // the runtime's space still, as no hand turned it.
    EXPECT_TRUE(vr->GetDevicePose(7).valid);
    ExpectNear(vr->GetDevicePose(7).worldMatrix, Moved(0.9f, 1.5f, -2.0f));
    EXPECT_FALSE(vr->GetDevicePose(9).valid);
    EXPECT_FALSE(vr->GetDevicePose(1).valid);
}

TEST_F(OpenVRTest, WithoutAHeadsetNothingIsFoundAndTheEyesStayPut)
{
    std::unique_ptr<OpenVR> vr = Make();
    ASSERT_EQ(vr->UpdateFrame(camera, 1.0f), VR::UpdateStatus::Ok);
    for (uint32_t device = 0; device < openvr::kMaxTrackedDeviceCount; ++device)
        EXPECT_FALSE(vr->GetDevicePose(device).valid);
    ExpectNear(*vr->GetEyeTransform(0), TMatrix4<float>());
    // A missing hand gives the default pose, while its input can still be read and has no buttons
    // pressed.
    EXPECT_EQ(vr->GetControllerPose(0), &VRPose::kDefault);
    EXPECT_EQ(vr->GetControllerInput(1)->buttons, 0u);
}

TEST_F(OpenVRTest, GripAndMenuButtonsBecomeAAndB)
{
    // Bit 2 becomes A and bit 1 becomes B. The last row also sets bits 0 and 33, which must not
    // add anything to the result.
    const struct
    {
        uint64_t pressed;
        uint32_t buttons;
    } cases[] = {
        {0, 0},
        {1ull << 2, static_cast<uint32_t>(VRControllerButton::A)},
        {1ull << 1, static_cast<uint32_t>(VRControllerButton::B)},
        {(1ull << 1) | (1ull << 2) | (1ull << 33) | 1, static_cast<uint32_t>(VRControllerButton::A) |
                                                           static_cast<uint32_t>(VRControllerButton::B)},
    };
    std::unique_ptr<OpenVR> vr = Make();
    // A reference into the script's map, so the changes made in the loop are picked up by the next
    // UpdateFrame.
    ScriptedOpenVR::Device& right = runtime.Add(4, 2, 2, 0.0f);
    // Axis 0 is expected as the thumbstick and the x of axis 1 as the trigger. The grip must stay
    // 0, so the 0.125 in axis 1 must not leak into it.
    right.state.axis[0] = {0.25f, -0.5f};
    right.state.axis[1] = {0.75f, 0.125f};
    for (const auto& c : cases)
    {
        right.state.buttonPressed = c.pressed;
        ASSERT_EQ(vr->UpdateFrame(camera, 1.0f), VR::UpdateStatus::Ok);
        const VRControllerInput& input = *vr->GetControllerInput(1);
        EXPECT_EQ(input.buttons, c.buttons) << c.pressed;
        EXPECT_EQ(input.trigger, 0.75f);
        EXPECT_EQ(input.thumbstick.x, 0.25f);
        EXPECT_EQ(input.thumbstick.y, -0.5f);
        EXPECT_EQ(input.grip, 0.0f);
        EXPECT_EQ(vr->GetControllerInput(0)->buttons, 0u);
    }
}

TEST_F(OpenVRTest, TheMirrorIsRemadeOnceAfterTheWindowChangesSize)
{
    std::unique_ptr<OpenVR> vr = Make();
    // Read after the back end is made, so the difference counts what the updates create: two eyes
    // with two textures each and one mirror, 5 in all.
    const float before = KELog::Get().GetValue("Graphics Adapter/Textures Total", 0.0f);
    vr->UpdateFrame(camera, 1.0f);
    EXPECT_EQ(LiveTextures("OpenVR mirror texture"), 1u);
    EXPECT_EQ(LiveTextures("OpenVR color texture 1"), 1u);
    // Two eye pairs and the mirror.
    const float made = KELog::Get().GetValue("Graphics Adapter/Textures Total", 0.0f) - before;
    EXPECT_EQ(made, 5.0f);
    vr->UpdateFrame(camera, 1.0f);
    // An update at an unchanged window size creates no further textures.
    EXPECT_EQ(KELog::Get().GetValue("Graphics Adapter/Textures Total", 0.0f) - before, made);

    window[0] = 300;
    std::vector<uint32_t> widths;
    for (int frame = 0; frame < 3; ++frame)
    {
        vr->UpdateFrame(camera, 1.0f);
        std::vector<graphics::TextureInfo> live;
        adapter->GetLiveTextures(live);
        for (const graphics::TextureInfo& info : live)
            if (info.name == "OpenVR mirror texture")
                widths.push_back(info.width);
    }
    // One width per frame means one live mirror per frame, already at the new size in the first.
    // An old mirror left alive would add a 200 to the list.
    EXPECT_EQ(widths, (std::vector<uint32_t>{300, 300, 300}));
    EXPECT_EQ(CountLogged("OpenVR: failed"), 0u);
}

TEST_F(OpenVRTest, TheGLAdapterHandsBothEyesToTheCompositor)
{
    std::unique_ptr<OpenVR> vr = Make();
    // The targets can be had before any frame is begun, and asking twice gives the same object.
    ASSERT_NE(vr->GetRenderTarget(0), nullptr);
    EXPECT_EQ(vr->GetRenderTarget(1), vr->GetRenderTarget(1));
    vr->UpdateFrame(camera, 1.0f);
    EXPECT_FALSE(vr->SubmitFrame());
    ASSERT_EQ(runtime.submitted.size(), 2u);
    EXPECT_EQ(runtime.submitted[0].first, 0);
    EXPECT_EQ(runtime.submitted[1].first, 1);
    EXPECT_NE(runtime.submitted[0].second, runtime.submitted[1].second);

    // No focus is no failure; any other compositor error is, for the first eye.
    runtime.submitError = openvr::kCompositorErrorDoNotHaveFocus;
    EXPECT_FALSE(vr->SubmitFrame());
    runtime.submitError = 2;
    EXPECT_FALSE(vr->SubmitFrame());
    // The total is 2 + 2 + 1: without focus both eyes are still submitted, while error 2 stops
    // after the first eye.
    EXPECT_EQ(runtime.submitted.size(), 5u);
    EXPECT_EQ(CountLogged("OpenVR: OpenVRSubmit failed, did you implement it for your adapter?"), 1u);
}

// Runs the same script against the Vulkan adapter. The test installs the table itself, and the
// teardown resets it while the runtime member still exists.
class OpenVRVulkanTest : public test::VulkanAdapterFixture
{
protected:
    void TearDown() override
    {
        openvr::Active() = openvr::NoRuntime();
        VulkanAdapterFixture::TearDown();
    }
    ScriptedOpenVR runtime;
};

TEST_F(OpenVRVulkanTest, EveryFrameLogsTheSubmitErrorAndNothingReachesTheCompositor)
{
    runtime.Install();
    OpenVR vr(&MakeAdapter(), [](uint32_t& w, uint32_t& h) {
        w = 320;
        h = 240;
        return true;
    });
    const CameraView camera;
    for (int frame = 0; frame < 3; ++frame)
    {
        ASSERT_EQ(vr.UpdateFrame(camera, 1.0f), VR::UpdateStatus::Ok);
        EXPECT_FALSE(vr.SubmitFrame());
    }
    // The failure is logged for each of the three frames, not just the first, and it happens
    // before the runtime's submit is called, so the script records nothing. Updating still answers
    // Ok.
    EXPECT_EQ(Count("OpenVR: OpenVRSubmit failed, did you implement it for your adapter?"), 3u);
    EXPECT_TRUE(runtime.submitted.empty());
}
} // namespace
} // namespace ke::studio
