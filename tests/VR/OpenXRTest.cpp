/*
 * Drives the OpenXR class against a scripted test runtime: a test writes a script that shapes the
 * runtime's answers, builds the class on a Vulkan adapter, and compares the log and the runtime's
 * text record with what it expects. The fixture selects the runtime through environment variables
 * and replaces script and record together, so SetScript has to come before the OpenXR object it is
 * meant to shape. Free helpers play the client's frame loop and pick calls out of the record.
 * Where the calls made on destruction matter, the object lives in an inner scope and the record is
 * read after it.
 */
#include "VR/OpenXR.h"

#include "Core/Math/Camera.h"
#include "Core/UI/VRInput.h"
#include "Graphics/Adapter.h"
#include "Graphics/Private/Vulkan/VulkanAdapterFixture.h"
#include "Support/TempDir.h"

#include <glm/ext/matrix_clip_space.hpp>
#include <glm/mat4x4.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace ke::studio
{
namespace
{
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// Points the OpenXR loader at the tests' runtime with a script of the
// test's own and reads back the runtime's record of calls.
class OpenXRTest : public test::VulkanAdapterFixture
{
protected:
    // The variables are set before SetScript, because SetScript itself calls into the loader,
    // which finds the runtime through XR_RUNTIME_JSON. Ending with an empty script gives each test
    // a record of its own even if it never sets one.
    void SetUp() override
    {
        VulkanAdapterFixture::SetUp();
        setenv("XR_RUNTIME_JSON", KE_XR_TEST_RUNTIME_JSON, 1);
        setenv("KE_XR_TEST_SCRIPT", Script().c_str(), 1);
        setenv("KE_XR_TEST_RECORD", RecordPath().c_str(), 1);
        SetScript("");
    }
    void TearDown() override
    {
        unsetenv("KE_XR_TEST_SCRIPT");
        unsetenv("KE_XR_TEST_RECORD");
        unsetenv("XR_RUNTIME_JSON");
        VulkanAdapterFixture::TearDown();
    }

    std::string Script() const { return (m_temp.Path() / "script.txt").string(); }
    std::string RecordPath() const { return (m_temp.Path() / "record.txt").string(); }

    // The release comes first because it calls xrCreateInstance; emptying the record last leaves
    // only calls made after this point. Both streams are temporaries, closed at the end of their
    // statements, so the files are complete before the next OpenXR call.
    void SetScript(const std::string& text)
    {
        ReleaseLoadersRuntime();
        std::ofstream(Script(), std::ios::trunc) << text;
        std::ofstream(RecordPath(), std::ios::trunc);
    }

    // The runtime's calls, each "name arguments", in order.
    std::vector<std::string> Record() const
    {
        // The file is read anew on each call. A vector taken while an OpenXR object is alive
        // therefore lacks the calls of its destruction.
        std::ifstream file(RecordPath());
        std::vector<std::string> lines;
        for (std::string line; std::getline(file, line);)
            lines.push_back(line);
        return lines;
    }
    // Only the start of a line is compared, so arguments may be left off the end. A bare call name
    // also matches longer names: "xrCreateAction" would find "xrCreateActionSet".
    bool Called(const std::string& prefix) const
    {
        for (const std::string& line : Record())
            if (line.rfind(prefix, 0) == 0)
                return true;
        return false;
    }

    // A lavapipe adapter on the fixture's window, in place of the last one.
    graphics::IAdapter* MakeVulkan(uint8_t debugLevel)
    {
        graphics::GraphicsOptions options;
        options.debugLevel = debugLevel;
        // The fixture lets go of the old adapter before the new one is made. The raw pointer
        // returned stays owned by the fixture, so an OpenXR object built on it must be gone before
        // the next call here.
        adapter.reset();
        MakeAdapter(options);
        return adapter.get();
    }

private:
    // The loader keeps a runtime that it loaded to list extensions, with
    // that list, until an instance creation ends; a creation that it refuses
    // ends it, so the next script's extensions are seen.
    static void ReleaseLoadersRuntime()
    {
        XrInstanceCreateInfo info{};
        info.type = XR_TYPE_INSTANCE_CREATE_INFO;
        // The copy stops one byte short of the array, and the zeroed struct supplies the
        // terminator.
        std::strncpy(info.applicationInfo.applicationName, "release", XR_MAX_APPLICATION_NAME_SIZE - 1);
        info.applicationInfo.apiVersion = XR_MAKE_VERSION(1, 0, 0);
        const char* const unknown[] = {"XR_KE_no_such_extension"};
        info.enabledExtensionCount = 1;
        info.enabledExtensionNames = unknown;
        XrInstance instance = XR_NULL_HANDLE;
        // A success would mean the loader accepted the made-up extension, and the release that the
        // next script depends on would not have happened this way.
        EXPECT_TRUE(XR_FAILED(xrCreateInstance(&info, &instance)));
    }

    // Holds both script and record. GoogleTest builds a new fixture object for each test, so no
    // two tests share these files.
    test::TempDir m_temp;
};

TEST_F(OpenXRTest, TheExtensionTextSplitsAtSpacesWithoutEmptyPieces)
{
    struct Case
    {
        std::string text;
        std::vector<std::string> pieces;
    };
    // The third text is 22 bytes long: 8 for VK_KHR_a, one null, 13 for VK_KHR_hidden. The length
    // passed reaches beyond the null, yet the split has to end there.
    const Case cases[] = {
        {"VK_KHR_a VK_KHR_b", {"VK_KHR_a", "VK_KHR_b"}},
        {"  VK_KHR_a  VK_KHR_b ", {"VK_KHR_a", "VK_KHR_b"}},
        {std::string("VK_KHR_a\0VK_KHR_hidden", 22), {"VK_KHR_a"}},
        {"", {}},
        {"   ", {}},
    };
    for (const Case& c : cases)
    {
        // The entry already in the vector shows that the split appends and does not replace.
        std::vector<std::string> out{"kept"};
        OpenXR::SplitExtensionText(c.text.data(), c.text.size(), out);
        std::vector<std::string> expected{"kept"};
        expected.insert(expected.end(), c.pieces.begin(), c.pieces.end());
        EXPECT_EQ(out, expected) << c.text;
    }
}

TEST_F(OpenXRTest, TheVulkanProbeReadsTheRuntimesTwoTexts)
{
    // The doubled and trailing spaces of the first text must not turn into empty names on the way
    // through the probe.
    SetScript("vulkan-instance-extensions VK_KHR_external_memory_capabilities  VK_KHR_get_physical_device_properties2 \n"
              "vulkan-device-extensions VK_KHR_external_memory VK_KHR_dedicated_allocation\n");
    // Unlike the split, the probe replaces what its outputs held, so "stale" must be gone from
    // both.
    std::vector<std::string> instance{"stale"}, device{"stale"};
    ASSERT_TRUE(OpenXR::QueryVulkanRequirements(instance, device));
    EXPECT_THAT(instance,
                ElementsAre("VK_KHR_external_memory_capabilities", "VK_KHR_get_physical_device_properties2"));
    EXPECT_THAT(device, ElementsAre("VK_KHR_external_memory", "VK_KHR_dedicated_allocation"));
    // The probe makes a short-lived instance of its own. It names no engine, unlike the instance
    // an OpenXR object creates.
    EXPECT_TRUE(Called("xrCreateInstance app=Kelvora engine= api=1.0.34 extensions=XR_KHR_vulkan_enable"));
    EXPECT_TRUE(Called("xrDestroyInstance"));
    EXPECT_TRUE(Logged("OpenXR requires Vulkan instance extensions: [\"VK_KHR_external_memory_capabilities\""));
}

TEST_F(OpenXRTest, TheVulkanProbeFailsCleanly)
{
    struct Case
    {
        const char* script;
        bool noManifest;
        const char* line;
    };
    // Each row stops the probe at a later step: no runtime, a runtime without the Vulkan
    // extension, no system, and last a refused device text. Even in that last row both lists have
    // to come back empty, so a caller never gets half of the requirements.
    const Case cases[] = {
        {"", true, "OpenXR: no runtime available for Vulkan requirement probing"},
        {"extensions XR_KHR_opengl_enable\n", false, "OpenXR: no runtime available for Vulkan requirement probing"},
        {"fail xrGetSystem -36\n", false, "OpenXR: no HMD system available for Vulkan requirement probing"},
        {"fail xrGetVulkanDeviceExtensionsKHR -1\n", false, "OpenXR requires Vulkan device extensions: []"},
    };
    for (const Case& c : cases)
    {
        SetScript(c.script);
        // The path is changed after SetScript has made the loader drop the runtime it held; the
        // next call then has to look for a manifest and finds none.
        if (c.noManifest)
            setenv("XR_RUNTIME_JSON", "/nonexistent/kelvora_runtime.json", 1);
        std::vector<std::string> instance{"stale"}, device{"stale"};
        EXPECT_FALSE(OpenXR::QueryVulkanRequirements(instance, device)) << c.script;
        EXPECT_THAT(instance, IsEmpty());
        EXPECT_THAT(device, IsEmpty());
        EXPECT_TRUE(Logged(c.line)) << c.script;
        // Restored in every round, so that the following case reaches the test runtime again.
        setenv("XR_RUNTIME_JSON", KE_XR_TEST_RUNTIME_JSON, 1);
    }
}

TEST_F(OpenXRTest, OnVulkanTheSessionIsBoundToTheAdaptersDevice)
{
    // Color space 9 lies beyond the last one the headers name, so its log line must be the
    // fallback text, while 5 is logged by name.
    SetScript("color-spaces 0 5 9\n");
    {
        // Debug level 1 is what brings XR_EXT_debug_utils into the extension list and a messenger
        // into the destruction order checked below; the cases with level 0 expect no messenger.
        const OpenXR vr(MakeVulkan(1));
        EXPECT_TRUE(vr.IsValid());
        EXPECT_TRUE(vr.IsFeatureSupported(static_cast<int32_t>(VRFeature::Passthrough)));
        EXPECT_FALSE(vr.IsFeatureSupported(static_cast<int32_t>(VRFeature::EyeTracking)));
        EXPECT_EQ(vr.GetRenderTargetSize()[0], 800u);
        EXPECT_EQ(vr.GetRenderTargetSize()[1], 800u);
    }
    EXPECT_TRUE(Called("xrCreateReferenceSpace 2")) << "LOCAL";
    EXPECT_TRUE(Called("xrCreateInstance app=Kelvora engine=Studio/Client api=1.0.34 "
                       "extensions=XR_KHR_vulkan_enable,XR_EXT_debug_utils,XR_FB_passthrough,XR_FB_color_space "
                       "messenger-chained"));
    EXPECT_TRUE(Called("xrGetVulkanGraphicsDeviceKHR same"));
    EXPECT_TRUE(Called("xrCreateSession binding=vulkan"));
    for (const char* line : {"OpenXR extensions (#5):", "OpenXR Runtime=Kelvora test runtime Version=0.8.3",
                             "Vulkan API supported 1.0.0 - 1.3.0", "OpenXR color spaces (#3):", " XR_COLOR_SPACE_QUEST_FB",
                             " unknown color space XR_COLOR_SPACE_?", "OpenXR 'XR_META_headset_id' extension is not supported.",
                             "OpenXR 'XR_EXT_eye_gaze_interaction' extension is not supported.",
                             "xrCreateSession(mInstance, &createInfo, &mSession) passed",
                             "System Properties: Name=Kelvora test headset VendorId=19286",
                             "System Graphics Properties: MaxWidth=4096 MaxHeight=4096 MaxLayers=16",
                             "System Tracking Properties: OrientationTracking=True PositionTracking=True",
                             "view config: recommended size [800, 800], max size [4096, 4096], recommended swapchain "
                             "samples 1, max swapchain samples 4"})
        EXPECT_TRUE(Logged(line)) << line;

    // Released in reverse order of creation.
    std::vector<std::string> ends;
    // Repeats in a row count once, which leaves the order of the kinds of object. No swap chain
    // shows up because no frame was run: the chains are made with the first frame's views, not
    // with the session.
    for (const std::string& call : Record())
        if (call.rfind("xrDestroy", 0) == 0 && (ends.empty() || ends.back() != call))
            ends.push_back(call);
    EXPECT_THAT(ends, ElementsAre("xrDestroySpace", "xrDestroyPassthroughFB", "xrDestroySession",
                                  "xrDestroyDebugUtilsMessengerEXT", "xrDestroyInstance"));
}

TEST_F(OpenXRTest, RuntimesThatCannotServeTheAdapterLeaveItInvalid)
{
    struct Case
    {
        const char* script;
        uint8_t debugLevel;
        const char* line;
        bool valid;
        bool noManifest = false;
    };
    // Rows differ in how far preparation gets. "gpu other" is refused because the session would
    // sit on another device than the adapter's, whereas "gpu none" stays valid. The last row shows
    // that one failing call need not end preparation where it happens.
    const Case cases[] = {
        // No runtime at all: nothing offers the adapter's extension.
        {"", 0, "OpenXR 'XR_KHR_vulkan_enable' extension is not supported.", false, true},
        {"gpu other\n", 0,
         "OpenXR wants to render on a different GPU than the renderer selected. Pass --render-device-preferred-device "
         "with the headset's GPU name so the renderer picks it at startup; VR cannot work on a mismatched device.",
         false},
        {"extensions XR_KHR_opengl_enable XR_EXT_debug_utils\n", 1,
         "OpenXR 'XR_KHR_vulkan_enable' extension is not supported.", false},
        // No device named is taken as the adapter's.
        {"gpu none\n", 0, "xrGetVulkanGraphicsDeviceKHR(mInstance, systemId, (VkInstance)vkInstance, &runtimeDevice) passed",
         true},
        // A refused session is logged and preparation goes on, to fail at
        // the swap-chain format the session cannot name.
        {"fail xrCreateSession -2\n", 0,
         "xrCreateSession(mInstance, &createInfo, &mSession) returns XR error: XR_ERROR_RUNTIME_FAILURE", false},
    };
    for (const Case& c : cases)
    {
        SetScript(c.script);
        if (c.noManifest)
            setenv("XR_RUNTIME_JSON", "/nonexistent/kelvora_runtime.json", 1);
        // The log is kept from case to case, and the first and third rows wait for the same line.
        // Counting before and after proves that this case wrote it; a plain search would be
        // satisfied by the earlier one.
        const size_t lines = CountLogged(c.line);
        {
            const OpenXR vr(MakeVulkan(c.debugLevel));
            EXPECT_EQ(vr.IsValid(), c.valid) << c.script;
        }
        // Put back only after the object is gone, so its whole life passes without a runtime in
        // the row that asks for that.
        setenv("XR_RUNTIME_JSON", KE_XR_TEST_RUNTIME_JSON, 1);
        EXPECT_EQ(CountLogged(c.line), lines + 1) << c.script;
        // A messenger fails the check only at level 0; the row with level 1 may create one.
        EXPECT_FALSE(Called("xrCreateDebugUtilsMessengerEXT") && c.debugLevel == 0) << "debugging off: no messenger";
    }
}

TEST_F(OpenXRTest, ViewsThatAreNotOneStereoPairOfOneFormatLeaveItInvalid)
{
    struct Case
    {
        const char* script;
        const char* line;
    };
    // Beyond the format, the rows break one demand each: a stereo configuration must be offered,
    // among others or at all; there must be exactly two views; and both must recommend the same
    // size, which 800x800 beside 800x640 does not.
    const Case cases[] = {
        // VK_FORMAT_R8_UNORM only.
        {"formats 9\n", "no compatible swapchain format found"},
        {"view-configurations 1 2\n", "only stereo-based HMD rendering supported"},
        {"view-configurations\n", "only stereo-based HMD rendering supported"},
        {"view 800 800\nview 800 800\nview 800 800\n", "unexpected number of view configurations"},
        {"view 800 800\nview 800 640\n", "per-eye images have different recommended dimensions"},
    };
    for (const Case& c : cases)
    {
        SetScript(c.script);
        const size_t lines = CountLogged(c.line);
        {
            const OpenXR vr(MakeVulkan(0));
            EXPECT_FALSE(vr.IsValid());
        }
        EXPECT_EQ(CountLogged(c.line), lines + 1) << c.script;
        // The reference space is made after these checks, so its absence from the record shows
        // that preparation stopped at the fault.
        EXPECT_FALSE(Called("xrCreateReferenceSpace")) << c.script;
    }
    // The second listed format is taken when the first is not offered.
    SetScript("formats 37\n");
    {
        const OpenXR vr(MakeVulkan(0));
    }
    EXPECT_TRUE(Called("xrCreateReferenceSpace"));
}

// The runtime's record lines of one call, without the call's name.
std::vector<std::string> Arguments(const std::vector<std::string>& record, const std::string& call)
{
    std::vector<std::string> found;
    // The space added to the name keeps "xrCreateAction" from matching "xrCreateActionSet" or
    // "xrCreateActionSpace". A call recorded without arguments is not found here; CountCalls adds
    // those.
    for (const std::string& line : record)
        if (line.rfind(call + " ", 0) == 0)
            found.push_back(line.substr(call.size() + 1));
    return found;
}

TEST_F(OpenXRTest, TheInputVocabularyIsOneActionSetBoundForFiveProfiles)
{
    {
        // Construction alone sends the whole vocabulary to the runtime; no frame has to run first.
        const OpenXR vr(MakeVulkan(0));
    }
    const std::vector<std::string> record = Record();
    EXPECT_THAT(Arguments(record, "xrCreateActionSet"), ElementsAre("moving_around Moving around 0"));
    const std::vector<std::string> actions = Arguments(record, "xrCreateAction");
    // An ASSERT, since fixed positions are read next. The positions follow the order of creation,
    // so an action inserted in the middle shifts the later ones and these expectations with them.
    ASSERT_EQ(actions.size(), 21u);
    EXPECT_EQ(actions[0], "grab_object 'Grab Object' type=2 hands=/user/hand/left,/user/hand/right");
    EXPECT_EQ(actions[3], "vibrate_hand 'Vibrate Hand' type=100 hands=/user/hand/left,/user/hand/right");
    // The empty list of hands means the action is not split by hand: either controller's binding
    // feeds one state.
    EXPECT_EQ(actions[4], "quit_session 'Quit Session' type=1 hands=");
    EXPECT_EQ(actions[12], "rotate_camera 'Rotate Camera' type=3 hands=/user/hand/right");
    EXPECT_EQ(actions[20], "b_button_left 'Button B left' type=1 hands=/user/hand/left");

    const std::vector<std::string> suggestions = Arguments(record, "xrSuggestInteractionProfileBindings");
    ASSERT_EQ(suggestions.size(), 5u);
    // The number is the count of bindings suggested for the profile, and the space after it closes
    // it: "6 " does not match a count of 60.
    const char* const profiles[] = {"/interaction_profiles/oculus/touch_controller 19 ",
                                    "/interaction_profiles/valve/index_controller 18 ",
                                    "/interaction_profiles/htc/vive_controller 10 ",
                                    "/interaction_profiles/khr/simple_controller 10 ",
                                    "/interaction_profiles/microsoft/motion_controller 6 "};
    for (size_t i = 0; i < 5; ++i)
        EXPECT_EQ(suggestions[i].rfind(profiles[i], 0), 0u) << suggestions[i];
    // Touch: quit on the left menu button alone, X and Y as the left A and B.
    EXPECT_THAT(suggestions[0], HasSubstr("quit_session=/user/hand/left/input/menu/click "));
    EXPECT_THAT(suggestions[0], Not(HasSubstr("quit_session=/user/hand/right")));
    EXPECT_THAT(suggestions[0], HasSubstr("a_button_left=/user/hand/left/input/x/click"));
    // This profile gets no quit binding at all, and its left A is a real A button, so the X
    // substitution seen in the first profile must not leak into it.
    EXPECT_THAT(suggestions[1], Not(HasSubstr("quit_session")));
    EXPECT_THAT(suggestions[1], HasSubstr("a_button_left=/user/hand/left/input/a/click"));
    EXPECT_THAT(suggestions[3], HasSubstr("grab_object=/user/hand/left/input/select/click"));
    EXPECT_THAT(suggestions[4], Not(HasSubstr("grab_object")));
    for (const std::string& suggestion : suggestions)
        EXPECT_THAT(suggestion, Not(HasSubstr("=null"))) << "every binding path converted";

    // The order matters beyond this test: frames locate the spaces with both grips before the
    // aims, and the test of hands that cannot be located counts on it.
    EXPECT_THAT(Arguments(record, "xrCreateActionSpace"),
                ElementsAre("hand_pose /user/hand/left", "hand_pose /user/hand/right", "pointer_pose /user/hand/left",
                            "pointer_pose /user/hand/right"));
    // OpenXR lets action sets be attached to a session only once, so everything the input needs
    // has to be in this one call.
    EXPECT_THAT(Arguments(record, "xrAttachSessionActionSets"), ElementsAre("1 moving_around"));
}

TEST_F(OpenXRTest, HapticsReachTheClampedHandWithSafeValues)
{
    struct Case
    {
        int32_t hand;
        VRHapticFeedback feedback;
        const char* sent;
    };
    const float nan = std::nanf("");
    // Each feedback is duration in seconds, frequency, amplitude. 0.25 s becomes 250000000 ns; a
    // negative or NaN duration becomes -1, which OpenXR reads as the shortest pulse the device can
    // make. Amplitude is held to 0..1, so 2 is sent as 1 and -1 as 0; a negative frequency is sent
    // as 0, and so is NaN in either field. Hands are clamped to 0..1: 5 is the right, -3 the left.
    // The longest pulse, 9.2e18 ns, stays just under the int64 limit of about 9.22e18.
    const Case cases[] = {
        {5, {-1.0f, 100.0f, 2.0f}, "right duration=-1 frequency=100.000000 amplitude=1.000000"},
        {-3, {0.0f, -50.0f, 0.5f}, "left duration=0 frequency=0.000000 amplitude=0.500000"},
        {1, {0.25f, 0.0f, -1.0f}, "right duration=250000000 frequency=0.000000 amplitude=0.000000"},
        {0, {nan, nan, nan}, "left duration=-1 frequency=0.000000 amplitude=0.000000"},
        // Beyond what nanoseconds hold: cut to the longest pulse, not wrapped.
        {0, {1e30f, 10.0f, 1.0f}, "left duration=9200000000000000000 frequency=10.000000 amplitude=1.000000"},
    };
    // No frame is run before the pulses: they have to reach the runtime from a session that has
    // only been created.
    OpenXR vr(MakeVulkan(0));
    for (const Case& c : cases)
        vr.ApplyHapticFeedback(c.hand, &c.feedback);
    std::vector<std::string> sent;
    for (const std::string& line : Arguments(Record(), "xrApplyHapticFeedback"))
    {
        // The common prefix is checked before it is cut off, so what remains starts with the hand,
        // as in "right duration=-1".
        EXPECT_EQ(line.rfind("vibrate_hand /user/hand/", 0), 0u) << line;
        sent.push_back(line.substr(std::string("vibrate_hand /user/hand/").size()));
    }
    // Stops the test if a pulse was dropped or sent twice, as the loop below pairs the lines with
    // the cases by index.
    ASSERT_EQ(sent.size(), std::size(cases));
    for (size_t i = 0; i < sent.size(); ++i)
        EXPECT_EQ(sent[i], cases[i].sent);
}

using Status = VR::UpdateStatus;

// The statuses of `count` frames, each view rendered and the frame
// submitted as the client's frame loop does.
std::vector<Status> RunFrames(OpenXR& vr, const CameraView& camera, int count, float userScale = 1.0f)
{
    std::vector<Status> statuses;
    for (int frame = 0; frame < count; ++frame)
    {
        const Status status = vr.UpdateFrame(camera, userScale);
        statuses.push_back(status);
        // Views are touched only when the frame is to be rendered. With multi-view one pass covers
        // both eyes, so view 0 alone is updated and committed.
        if (status == Status::Ok)
            for (int32_t view = 0; view < (vr.IsMultiView() ? 1 : 2); ++view)
            {
                EXPECT_TRUE(vr.UpdateView(view));
                EXPECT_NE(vr.GetRenderTarget(view), nullptr);
                vr.Commit(view);
            }
        // A frame that should not render is submitted as well: OpenXR wants every frame that was
        // begun to be ended, even with nothing drawn. After NotVisible and ShouldQuit this loop
        // makes no SubmitFrame call.
        if (status == Status::Ok || status == Status::ShouldNotRender)
        {
            EXPECT_TRUE(vr.SubmitFrame());
        }
    }
    return statuses;
}

// Two frames of both eyes drawn as far as each has a target: whether each
// view of each frame had one, in order.
std::vector<bool> TargetsOfTwoFrames(OpenXR& vr)
{
    std::vector<bool> targets;
    for (int frame = 0; frame < 2; ++frame)
    {
        EXPECT_EQ(vr.UpdateFrame(CameraView(), 1.0f), Status::Ok);
        for (int32_t view = 0; view < 2; ++view)
        {
            // The result is left unchecked because the callers provoke failures here; what counts
            // is whether a target exists. It has to be asked for before Commit, which gives the
            // image back.
            vr.UpdateView(view);
            targets.push_back(vr.GetRenderTarget(view) != nullptr);
            vr.Commit(view);
        }
        EXPECT_TRUE(vr.SubmitFrame());
    }
    return targets;
}

size_t CountCalls(const std::vector<std::string>& record, const std::string& call)
{
    // Sums the lines that carry arguments, such as "xrWaitFrame 1", and those that are the bare
    // name, such as "xrBeginFrame". The second count compares whole lines, so no line is counted
    // twice.
    return Arguments(record, call).size() +
           static_cast<size_t>(std::count(record.begin(), record.end(), call));
}

TEST_F(OpenXRTest, AReadySessionIsBegunAndItsFramesPlaceTheEyesInTheWorld)
{
    // An eye distance of 0.07 gives local x positions of -0.035 and 0.035; at the user scale of 2
    // passed below, the eyes are 0.14 apart in the world.
    SetScript("ipd 0.07\n");
    OpenXR vr(MakeVulkan(2));
    CameraView camera;
    // The camera is both moved and turned. At the origin and unturned, a world pose computed
    // without the rotation, or with the steps in the wrong order, would go unnoticed.
    camera.position = {10.0f, 0.0f, 5.0f};
    camera.SetEulerAngles({0.0f, 90.0f, 0.0f});
    camera.GetProjection().SetNear(0.2f);
    camera.GetProjection().SetFar(500.0f);
    EXPECT_THAT(RunFrames(vr, camera, 2, 2.0f), ElementsAre(Status::Ok, Status::Ok));

    const std::vector<std::string> record = Record();
    EXPECT_THAT(Arguments(record, "xrBeginSession"), ElementsAre("2")) << "primary stereo";
    EXPECT_THAT(Arguments(record, "xrWaitFrame"), ElementsAre("1", "2"));
    EXPECT_EQ(CountCalls(record, "xrBeginFrame"), 2u);
    EXPECT_EQ(CountCalls(record, "xrSyncActions"), 2u);
    // One swap chain per eye, made once; each view's image acquired,
    // waited for and released; the frame ended at its predicted time,
    // opaque, with the projection layer of both views.
    EXPECT_THAT(Arguments(record, "xrCreateSwapchain"),
                ElementsAre("43 800x800 layers=1 samples=1", "43 800x800 layers=1 samples=1"));
    EXPECT_TRUE(Logged("[Vulkan] Created OpenXR Vulkan swapchain 800x800 arraySize=1 images=3"));
    EXPECT_FALSE(Logged("XR error")) << "every call of the frames passes";
    EXPECT_FALSE(Logged("Failed")) << "the depth textures and targets are made";
    // Two frames with two eyes each make 4 of every image call, while the swap chains above are
    // created once and reused.
    EXPECT_EQ(CountCalls(record, "xrAcquireSwapchainImage"), 4u);
    EXPECT_EQ(CountCalls(record, "xrWaitSwapchainImage"), 4u);
    EXPECT_EQ(CountCalls(record, "xrReleaseSwapchainImage"), 4u);
    EXPECT_THAT(Arguments(record, "xrEndFrame"), ElementsAre("time=1011111111 blend=1 layers=1 35:flags=0:views=2:0,0",
                                                             "time=1022222222 blend=1 layers=1 35:flags=0:views=2:0,0"));

    const VRPose& left = *vr.GetEyePose(0);
    const VRPose& right = *vr.GetEyePose(1);
    // The local pose stays in the runtime's metres: the user scale of 2 does not appear here, only
    // in the world pose.
    EXPECT_NEAR(left.localPosition.x, -0.035f, 1e-6f);
    EXPECT_NEAR(right.localPosition.x, 0.035f, 1e-6f);
    EXPECT_NEAR(left.localPosition.y, 1.6f, 1e-6f);
    // The eyes' distance in the world is the IPD at the user's scale, turned
    // with the camera and placed from its position.
    const TVector3<float> between = right.worldPosition - left.worldPosition;
    const TVector3<float> expected = QuatRotateVector(camera.rotation, {0.14f, 0.0f, 0.0f});
    EXPECT_NEAR(between.x, expected.x, 1e-5f);
    EXPECT_NEAR(between.z, expected.z, 1e-5f);
    const TVector3<float> middle = (left.worldPosition + right.worldPosition) * 0.5f;
    // The eyes sit 1.6 above the tracking origin; at scale 2 that is 3.2, turned with the camera
    // and added to its position. The midpoint is compared because the eye distance cancels out in
    // it.
    const TVector3<float> raised = camera.position + QuatRotateVector(camera.rotation, {0.0f, 3.2f, 0.0f});
    EXPECT_NEAR(middle.x, raised.x, 1e-5f);
    EXPECT_NEAR(middle.y, raised.y, 1e-5f);
    EXPECT_NEAR(middle.z, raised.z, 1e-5f);
    // The addresses are equal: the transform is the matrix inside the eye's pose and not a copy,
    // so it changes when a later frame updates the pose.
    EXPECT_EQ(vr.GetEyeTransform(1), &right.worldMatrix);
    // The translation is in row 3 of the matrix, so (3, 0) is the x position.
    EXPECT_NEAR((*vr.GetEyeTransform(1))(3, 0), right.worldPosition.x, 1e-6f);

    // The near and far planes set on the camera must arrive in the eyes' projections. Index 5 is
    // beyond the two eyes and still has to yield an eye's matrix.
    const TMatrix4<float> projection = OpenXR::EyeProjection({-0.8f, 0.8f, 0.75f, -0.75f}, 0.2f, 500.0f);
    for (int row = 0; row < 4; ++row)
        for (int column = 0; column < 4; ++column)
            EXPECT_FLOAT_EQ((*vr.GetEyeProjection(5))(row, column), projection(row, column));
}

TEST_F(OpenXRTest, ControllerInputFollowsTheActionsEveryFrame)
{
    // A line may name a hand. The trigger is given for the left hand only, so the right one stays
    // inactive and has to read as 0.
    SetScript("action move_camera 0.5 0.25\n"
              "action rotate_camera 1 0\n"
              "action grab_object left 0.75\n"
              "action grip_right 0.3\n"
              "action a_button_right 1\n"
              "action thumb_stick_click_left 1\n"
              "action b_button_left 0\n");
    OpenXR vr(MakeVulkan(0));
    const CameraView camera;
    ASSERT_THAT(RunFrames(vr, camera, 1), ElementsAre(Status::Ok));
    const VRControllerInput& left = *vr.GetControllerInput(0);
    const VRControllerInput& right = *vr.GetControllerInput(1);
    EXPECT_EQ(left.thumbstick.x, 0.5f);
    EXPECT_EQ(left.thumbstick.y, 0.25f);
    // Pushing the right stick right turns the other way: -1.
    EXPECT_EQ(right.thumbstick.x, -1.0f);
    EXPECT_EQ(left.trigger, 0.75f);
    EXPECT_EQ(right.trigger, 0.0f) << "inactive";
    EXPECT_FLOAT_EQ(right.grip, 0.3f);
    // Equality, not a test of one bit: no other button may be set along with the expected one. For
    // the left hand that includes B, which the script reports as released.
    EXPECT_EQ(right.buttons, static_cast<uint32_t>(VRControllerButton::A));
    EXPECT_EQ(left.buttons, static_cast<uint32_t>(VRControllerButton::Thumb));

    // The grip pose is turned -90 degrees about its x axis, the aim pose not.
    const VRPose& grip = *vr.GetControllerPose(0);
    const VRPose& aim = *vr.GetPointerPose(0);
    EXPECT_TRUE(grip.valid);
    EXPECT_TRUE(aim.valid);
    // A turn by -90 degrees about x is the quaternion with x = sin(-45 degrees) and w = cos(-45
    // degrees), about -0.7071 and 0.7071.
    EXPECT_NEAR(grip.localRotation.x, -std::sqrt(0.5f), 1e-6f);
    EXPECT_NEAR(grip.localRotation.w, std::sqrt(0.5f), 1e-6f);
    EXPECT_EQ(aim.localRotation.w, 1.0f);
    EXPECT_FLOAT_EQ(grip.localPosition.x, -0.2f);
    EXPECT_FLOAT_EQ(aim.localPosition.z, -0.3f);
    EXPECT_FLOAT_EQ(vr.GetControllerPose(7)->localPosition.x, 0.2f) << "hand 7 is the right";
}

TEST_F(OpenXRTest, AHandThatCannotBeLocatedKeepsItsPoseAndTheFailureIsLogged)
{
    // A frame locates the grip spaces, left then right, before the aim
    // spaces: the first two locations fail.
    SetScript("fail xrLocateSpace -2 2\n");
    OpenXR vr(MakeVulkan(0));
    CameraView camera;
    // Away from the origin, so that the world pose of a never located hand, which is the camera's
    // own, can be told from zeros.
    camera.position = {10.0f, 0.0f, 5.0f};
    // Counted beforehand because the log may already hold the line. Two more are expected, one for
    // each hand that failed.
    const size_t failures = CountLogged("XR error: XR_ERROR_RUNTIME_FAILURE");
    ASSERT_THAT(RunFrames(vr, camera, 1), ElementsAre(Status::Ok));
    EXPECT_EQ(CountLogged("XR error: XR_ERROR_RUNTIME_FAILURE"), failures + 2);
    EXPECT_TRUE(Logged("Unable to locate left hand action space in app space: -2"));
    EXPECT_TRUE(Logged("Unable to locate right hand action space in app space: -2"));
    // Never located: the identity pose, whose world pose is the camera's.
    const VRPose& grip = *vr.GetControllerPose(0);
    EXPECT_TRUE(grip.valid) << "its pose action is active";
    EXPECT_EQ(grip.localPosition.x, 0.0f);
    EXPECT_EQ(grip.worldPosition.x, 10.0f);
    EXPECT_EQ(grip.worldPosition.z, 5.0f);
    EXPECT_FLOAT_EQ(vr.GetPointerPose(0)->localPosition.z, -0.3f) << "the aim space was located";
}

TEST_F(OpenXRTest, TheSessionEndsTheFramesAsTheRuntimeDecides)
{
    struct Case
    {
        const char* script;
        std::vector<Status> statuses;
        size_t waits;
    };
    // As many frames are run as statuses are listed; the number is how often xrWaitFrame was
    // reached. After a quit press in frame 2 the two ShouldQuit updates do not wait, which leaves
    // 2. An untracked frame is found out only after waiting, so all 3 count. While the session
    // cannot begin there is no waiting, so only the third frame counts.
    const Case cases[] = {
        // The quit press asks once; the runtime stops, the session ends,
        // exiting asks the application to quit.
        {"press quit_session 2\n", {Status::Ok, Status::Ok, Status::ShouldQuit, Status::ShouldQuit}, 2},
        {"lose-instance-at-frame 2\n", {Status::Ok, Status::Ok, Status::ShouldQuit, Status::ShouldQuit}, 2},
        {"untracked-frame 2\n", {Status::Ok, Status::NotVisible, Status::Ok}, 3},
        {"should-render 0\n", {Status::ShouldNotRender, Status::ShouldNotRender}, 2},
        // A begin that fails leaves the session stopped; it is tried again.
        {"fail xrBeginSession -2 2\n", {Status::NotVisible, Status::NotVisible, Status::Ok}, 1},
    };
    const CameraView camera;
    for (const Case& c : cases)
    {
        SetScript(c.script);
        const size_t failures = CountLogged("XR error: XR_ERROR_RUNTIME_FAILURE");
        {
            OpenXR vr(MakeVulkan(0));
            EXPECT_EQ(RunFrames(vr, camera, static_cast<int>(c.statuses.size())), c.statuses) << c.script;
        }
        const std::vector<std::string> record = Record();
        EXPECT_EQ(CountCalls(record, "xrWaitFrame"), c.waits) << c.script;
        // The request to leave is made at most once, even though updates go on after it; rows
        // without a quit press may make none.
        EXPECT_LE(CountCalls(record, "xrRequestExitSession"), 1u) << c.script;
        // Picks the row whose script starts with "fail", the one where beginning the session is
        // refused twice.
        if (std::string(c.script).find("fail") == 0)
        {
            // Two refused attempts and the one that works. Only one line is logged for the two
            // refusals, so a session that keeps failing does not fill the log frame after frame.
            EXPECT_EQ(CountCalls(record, "xrBeginSession"), 3u);
            EXPECT_EQ(CountLogged("XR error: XR_ERROR_RUNTIME_FAILURE"), failures + 1) << "logged once";
        }
    }
}

// A runtime that refuses one eye's swap chain: the pair is made again on
// the next call, so both eyes get their images and no frame is ended with
// a view that has no swap chain.
TEST_F(OpenXRTest, ASwapChainTheRuntimeRefusedIsMadeAgainWithItsPair)
{
    // The last number limits the refusal to one call, the left eye's. The right eye's chain is
    // made and then given back, and the next request for a view creates both again: 2 + 2
    // creations and 1 destruction. That is why the right eye has a target in the first frame
    // although the left has none.
    SetScript("fail xrCreateSwapchain -2 1\n");
    OpenXR vr(MakeVulkan(0));
    ASSERT_TRUE(vr.IsValid());
    // The first frame's left eye had no chain when it was located; from the
    // next frame on both eyes have theirs.
    EXPECT_THAT(TargetsOfTwoFrames(vr), ElementsAre(false, true, true, true));
    const std::vector<std::string> record = Record();
    EXPECT_EQ(CountCalls(record, "xrCreateSwapchain"), 4u) << "the refused pair, then a whole one";
    EXPECT_EQ(CountCalls(record, "xrDestroySwapchain"), 1u) << "the eye that got one gives it back";
    const std::vector<std::string> ends = Arguments(record, "xrEndFrame");
    ASSERT_EQ(ends.size(), 2u);
    EXPECT_THAT(ends[0], HasSubstr("layers=0")) << "no layer names a chain made again since the frame began";
    EXPECT_THAT(ends[1], HasSubstr("layers=1"));
}

// The right eye's chain refused: the left eye's image acquired in the
// first frame goes with the pair that is made again, so that view has no
// target and gives back nothing; the next frame has both.
TEST_F(OpenXRTest, AnImageHeldWhileItsPairIsMadeAgainIsNotHandedOut)
{
    // The last number lets one creation pass before the refusal, so here the left eye has a chain,
    // and an image from it, when the right eye's is refused.
    SetScript("fail xrCreateSwapchain -2 1 1\n");
    OpenXR vr(MakeVulkan(0));
    ASSERT_TRUE(vr.IsValid());
    EXPECT_THAT(TargetsOfTwoFrames(vr), ElementsAre(false, true, true, true));
    const std::vector<std::string> record = Record();
    EXPECT_EQ(CountCalls(record, "xrCreateSwapchain"), 4u);
    // One image comes from the left chain that is then replaced, one from the new right chain in
    // the same frame, and two in the second frame. The first is never released, because the chain
    // it came from is gone; hence 4 acquired and 3 released.
    EXPECT_EQ(CountCalls(record, "xrAcquireSwapchainImage"), 4u);
    EXPECT_EQ(CountCalls(record, "xrReleaseSwapchainImage"), 3u) << "nothing goes back to a chain made again";
    EXPECT_FALSE(Logged("XR_ERROR_CALL_ORDER_INVALID"));
}

// A view's target is its swap chain's image only while that image is held:
// not when the runtime refused to hand one out, nor in a frame it said not
// to render (nothing acquired), nor once the image went back to it.
TEST_F(OpenXRTest, AViewHasATargetOnlyWhileItsImageIsAcquired)
{
    struct Case
    {
        const char* script;
        bool held[2];
        size_t releases; // only what was acquired goes back
    };
    const Case cases[] = {
        {"", {true, true}, 2},
        {"fail xrAcquireSwapchainImage -2 1\n", {false, true}, 1},
        {"should-render 0\n", {false, false}, 0},
    };
    const CameraView camera;
    for (const Case& c : cases)
    {
        SetScript(c.script);
        OpenXR vr(MakeVulkan(0));
        ASSERT_TRUE(vr.IsValid()) << c.script;
        // The loop below expects a separate image for each eye; with multi-view one image would
        // serve both, and the counts in the table would not hold.
        ASSERT_FALSE(vr.IsMultiView());
        const Status status = vr.UpdateFrame(camera, 1.0f);
        ASSERT_TRUE(status == Status::Ok || status == Status::ShouldNotRender) << c.script;
        for (int32_t view = 0; view < 2; ++view)
        {
            // Returns true even when no image was acquired, so a caller learns from
            // GetRenderTarget, and not from this result, whether there is something to draw into.
            EXPECT_TRUE(vr.UpdateView(view));
            EXPECT_EQ(vr.GetRenderTarget(view) != nullptr, c.held[view]) << c.script << " view " << view;
            vr.Commit(view);
            // Commit gives the image back, and from then on the runtime may use it; handing it out
            // any longer would let the client draw into an image it does not hold.
            EXPECT_EQ(vr.GetRenderTarget(view), nullptr) << c.script << " view " << view << " after its release";
        }
        EXPECT_TRUE(vr.SubmitFrame());
        EXPECT_EQ(CountCalls(Record(), "xrReleaseSwapchainImage"), c.releases) << c.script;
    }
}

// Hears what the passthrough listeners are told.
struct PassthroughListener : sigslot::slot_owner
{
    // The signal belongs to the class and not to one object, so the listener can connect before an
    // OpenXR object exists. It hears whichever object starts or stops passthrough while it is
    // connected.
    PassthroughListener() { OpenXR::OnPassthroughChanged().Connect(this, &PassthroughListener::Changed); }
    void Changed(OpenXR*, bool running) { told.push_back(running); }
    std::vector<bool> told;
};

TEST_F(OpenXRTest, PassthroughRunsBeneathTheSceneWhileItsLayerExists)
{
    // Declared outside the scope of the OpenXR object, so it is still connected when destroying
    // that object stops passthrough.
    PassthroughListener listener;
    {
        OpenXR vr(MakeVulkan(0));
        ASSERT_TRUE(vr.IsFeatureSupported(static_cast<int32_t>(VRFeature::Passthrough)));
        EXPECT_FALSE(vr.IsPassthroughEnabled());
        // The second start, like the second stop further down, must change nothing: listeners hear
        // one message for each real change, and no second layer is made.
        vr.StartPassthrough();
        vr.StartPassthrough();
        EXPECT_TRUE(vr.IsPassthroughEnabled());
        EXPECT_THAT(RunFrames(vr, CameraView(), 1), ElementsAre(Status::Ok));
        vr.StopPassthrough();
        vr.StopPassthrough();
        EXPECT_FALSE(vr.IsPassthroughEnabled());
        EXPECT_THAT(RunFrames(vr, CameraView(), 1), ElementsAre(Status::Ok));
        // Left running on purpose, so that the destructor has something to stop; the last false in
        // the listener's list comes from there.
        vr.StartPassthrough();
    }
    // Destroyed while running: stopped first, the object destroyed last.
    EXPECT_THAT(listener.told, ElementsAre(true, false, true, false));
    const std::vector<std::string> record = Record();
    // Made running (no flags are refused) and paused at once.
    EXPECT_THAT(Arguments(record, "xrCreatePassthroughFB"), ElementsAre("1"));
    EXPECT_THAT(Arguments(record, "xrCreatePassthroughLayerFB"),
                ElementsAre("flags=1 purpose=0", "flags=1 purpose=0"));
    EXPECT_EQ(CountCalls(record, "xrPassthroughStartFB"), 2u);
    // One pause follows the creation of the passthrough object, one belongs to the explicit stop
    // and one to the stop on destruction, which makes 3 against 2 starts.
    EXPECT_EQ(CountCalls(record, "xrPassthroughPauseFB"), 3u);
    EXPECT_EQ(CountCalls(record, "xrDestroyPassthroughLayerFB"), 2u);
    // The order of the layers is the order of composition: passthrough comes first and so lies
    // beneath the projection layer. The projection layer's flags are 6 only while there is
    // something under it, and 0 again once passthrough has stopped.
    EXPECT_THAT(Arguments(record, "xrEndFrame"),
                ElementsAre(HasSubstr("layers=2 1000118003:flags=2 35:flags=6:views=2"),
                            HasSubstr("layers=1 35:flags=0:views=2")));
    // Swap chains are left out, and repeats are kept this time: each start made a layer, so two
    // layers must go, the second of them before the space and the passthrough object.
    std::vector<std::string> ends;
    for (const std::string& call : record)
        if (call.rfind("xrDestroy", 0) == 0 && call != "xrDestroySwapchain")
            ends.push_back(call);
    EXPECT_THAT(ends, ElementsAre("xrDestroyPassthroughLayerFB", "xrDestroyPassthroughLayerFB", "xrDestroySpace",
                                  "xrDestroyPassthroughFB", "xrDestroySession", "xrDestroyInstance"));
}

TEST_F(OpenXRTest, PassthroughWithoutAllItsEntryPointsIsNotSupported)
{
    struct Case
    {
        const char* script;
        const char* line;
    };
    // One function that cannot be loaded is enough to give up the whole extension. The second row
    // leaves the extension out altogether, which must end in the same state.
    const Case cases[] = {
        {"missing-entry xrCreateGeometryInstanceFB\n", "failed to load passthrough extension functions, extension disabled"},
        {"extensions XR_KHR_vulkan_enable\n", "OpenXR 'XR_FB_passthrough' extension is not supported."},
    };
    for (const Case& c : cases)
    {
        SetScript(c.script);
        PassthroughListener listener;
        {
            OpenXR vr(MakeVulkan(0));
            EXPECT_FALSE(vr.IsFeatureSupported(static_cast<int32_t>(VRFeature::Passthrough)));
            // Starting and stopping without support must be accepted quietly: no state change, no
            // message to the listener, and no call to the runtime.
            vr.StartPassthrough();
            EXPECT_FALSE(vr.IsPassthroughEnabled());
            vr.StopPassthrough();
        }
        EXPECT_TRUE(Logged(c.line)) << c.script;
        EXPECT_TRUE(listener.told.empty());
        EXPECT_FALSE(Called("xrCreatePassthroughFB")) << c.script;
        EXPECT_FALSE(Called("xrPassthroughStartFB")) << c.script;
    }
    // Written during the first case; the log outlives the loop's objects, so it can be looked for
    // here.
    EXPECT_TRUE(Logged("failed to load function pointer for xrCreateGeometryInstanceFB with error "
                       "XR_ERROR_FUNCTION_UNSUPPORTED"));
}

TEST_F(OpenXRTest, AnUntrackedFrameKeepsTheEyePoses)
{
    SetScript("untracked-frame 2\n");
    OpenXR vr(MakeVulkan(0));
    CameraView camera;
    ASSERT_THAT(RunFrames(vr, camera, 1), ElementsAre(Status::Ok));
    // A copy, because GetEyePose returns a pointer to the live pose, and comparing through that
    // pointer would compare the pose with itself.
    const TVector3<float> before = vr.GetEyePose(0)->worldPosition;
    // The camera jumps by 100 in the untracked frame, so any recomputation of the eye poses would
    // show up in x.
    camera.position = {100.0f, 0.0f, 0.0f};
    EXPECT_THAT(RunFrames(vr, camera, 1), ElementsAre(Status::NotVisible));
    EXPECT_TRUE(Logged("UpdateStatus::NotVisible because no valid tracking poses"));
    EXPECT_EQ(vr.GetEyePose(0)->worldPosition.x, before.x);
}

// A tracked view whose field of view opens no frustum would give the eyes
// infinite or NaN projections: such a frame is not shown either.
TEST_F(OpenXRTest, AViewWithoutAFrustumIsNotShown)
{
    // The angles are left, right, up, down. The first script has left equal to right and so no
    // width, the second up equal to down and so no height. A projection divides by these extents,
    // which would be 0.
    for (const char* script : {"fov 0 0 0.5 -0.5\n", "fov -0.5 0.5 0.3 0.3\n"})
    {
        SetScript(script);
        OpenXR vr(MakeVulkan(0));
        EXPECT_THAT(RunFrames(vr, CameraView(), 1), ElementsAre(Status::NotVisible)) << script;
        // No good frame came before, so the matrices being read are those the object started with;
        // they have to be finite as well, since a client may read them at any time.
        for (int32_t eye = 0; eye < 2; ++eye)
            for (int row = 0; row < 4; ++row)
                for (int column = 0; column < 4; ++column)
                    EXPECT_TRUE(std::isfinite((*vr.GetEyeProjection(eye))(row, column))) << script;
    }
}

TEST_F(OpenXRTest, EyeProjectionsAreTheFrustumOfTheFieldOfView)
{
    struct Case
    {
        XrFovf fov;
        float nearPlane;
        float farPlane;
    };
    // The last two rows have a far plane equal to the near one and one closer than it. Neither
    // bounds a frustum, and both are expected to yield a projection without a far limit.
    const Case cases[] = {
        {{-0.8f, 0.7f, 0.75f, -0.85f}, 0.1f, 1000.0f},
        {{-0.5f, 0.5f, 0.5f, -0.5f}, 0.5f, 2.0f},
        {{-0.9f, 0.6f, 0.7f, -0.8f}, 1.0f, 1.0f},
        {{-0.9f, 0.6f, 0.7f, -0.8f}, 2.0f, 0.5f},
    };
    for (const Case& c : cases)
    {
        const float n = c.nearPlane;
        // The tangent of each angle times the near distance gives that edge's position on the near
        // plane, the form glm::frustum takes. It wants bottom before top, so d is passed ahead of
        // u.
        const float l = std::tan(c.fov.angleLeft) * n, r = std::tan(c.fov.angleRight) * n;
        const float u = std::tan(c.fov.angleUp) * n, d = std::tan(c.fov.angleDown) * n;
        glm::mat4 expected = glm::frustum(l, r, d, u, n, c.farPlane);
        // With f growing, -(f + n) / (f - n) tends to -1 and -2fn / (f - n) to -2n. For the row
        // with near plane 2 that makes the second term -4.
        if (c.farPlane <= n)
        {
            // The limit of the frustum as the far plane goes to infinity.
            expected[2][2] = -1.0f;
            expected[3][2] = -2.0f * n;
        }
        const TMatrix4<float> projection = OpenXR::EyeProjection(c.fov, n, c.farPlane);
        // glm's first index is the column, while the matrix under test is asked for by row and
        // column. Equal index pairs thus mean its rows are glm's columns, in keeping with a
        // translation stored in row 3.
        for (int row = 0; row < 4; ++row)
            for (int column = 0; column < 4; ++column)
                EXPECT_NEAR(projection(row, column), expected[row][column], 1e-4f)
                    << "near " << n << " far " << c.farPlane << " at " << row << "," << column;
    }
}

TEST_F(OpenXRTest, WithoutAGraphicsAdapterOfItsKindNothingIsBound)
{
    graphics::AdapterDesc desc;
    desc.type = graphics::AdapterType::Null;
    const graphics::AdapterPtr null = graphics::CreateAdapter(desc);
    ASSERT_TRUE(null);
    // An adapter of another kind and no adapter at all have to end the same way: an invalid
    // object, but no crash in building or destroying it.
    for (graphics::IAdapter* used : {null.get(), static_cast<graphics::IAdapter*>(nullptr)})
    {
        // Empties the record in each round, so the check for a session concerns this adapter
        // alone.
        SetScript("");
        const OpenXR vr(used);
        EXPECT_FALSE(vr.IsValid());
        EXPECT_FALSE(Called("xrCreateSession"));
    }
    // The log, unlike the record, is not emptied between the rounds, so the lines of both adapters
    // can be looked for after the loop.
    EXPECT_TRUE(Logged("support for adaper type 1 not implemented"));
    EXPECT_TRUE(Logged("support for adapter type 1 not implemented"));
    EXPECT_TRUE(Logged("support for adapter type 0 not implemented"));
    // The record is that of the last round, the one with no adapter. An instance is created even
    // then, asking for no graphics extension.
    EXPECT_TRUE(Called("xrCreateInstance app=Kelvora engine=Studio/Client api=1.0.34 extensions=XR_FB_passthrough,"
                       "XR_FB_color_space"));
}

TEST_F(OpenXRTest, RuntimeMessagesReachTheLogAtTheirLevel)
{
    // The last message has a severity the handler does not know. It must not be lost: a note about
    // the missing handler is logged, and the text as well.
    SetScript("message 1000 the headset is on fire\nmessage 10 plain news\nmessage 2 odd severity\n");
    {
        // Level 1, because the messenger that carries these texts into the log is not created with
        // debugging off.
        const OpenXR vr(MakeVulkan(1));
    }
    EXPECT_TRUE(Called("xrCreateDebugUtilsMessengerEXT 4369 15"));
    std::vector<std::string> wanted = {"xrTestRuntime: the headset is on fire", "xrTestRuntime: plain news",
                                       "missing OpenXR severity handler", "xrTestRuntime: odd severity"};
    for (const std::string& line : wanted)
        EXPECT_TRUE(Logged(line)) << line;
}
} // namespace
} // namespace ke::studio
