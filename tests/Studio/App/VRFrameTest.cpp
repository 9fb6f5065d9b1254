// The client's VR frame in the whole program, on the tests' OpenXR runtime
// and lavapipe under a virtual X server of its own.

#include "Studio/App/StudioProcess.h"
#include "Support/ExternalTool.h"
#include "Support/FileText.h"
#include "Support/TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <lodepng.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace
{
using ::testing::HasSubstr;
using ::testing::Not;
using ke::test::StudioProcess;
using ke::test::kClient;

// kelvora on Vulkan (or the given render device) with --vr OpenXR under a
// virtual X server of its own, the runtime scripted. autoExit: seconds
// before the program ends by itself.
ke::test::StudioRun RunVR(const ke::test::TempDir& temp, const std::string& runtimeJson, const std::string& script,
                          const char* autoExit, const char* renderDevice = "Vulkan",
                          const std::vector<std::pair<std::string, std::string>>& environment = {})
{
    StudioProcess process(temp.Path());
    for (const auto& [name, value] : environment)
        process.Set(name, value);
    const std::string scriptPath = (temp.Path() / "script.txt").string();
    std::ofstream(scriptPath) << script;
    process.Set("XR_RUNTIME_JSON", runtimeJson);
    process.Set("KE_XR_TEST_SCRIPT", scriptPath);
    process.Set("KE_XR_TEST_RECORD", (temp.Path() / "record.txt").string());
    process.Set("VK_ICD_FILENAMES", "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json");
    // Lavapipe leaves a block from a module it unloads in every Vulkan run.
    process.Set("ASAN_OPTIONS", "detect_leaks=0");
    return process.Run("sh", ke::test::ShArgumentsUnderXvfb({kClient, "--render-device", renderDevice, "--vr", "OpenXR",
                                                             "--force-stdout-logsink", "1", "--client-vram-mb", "128",
                                                             "--auto-exit-after", autoExit}));
}

TEST(VRFrameTest, AQuitPressEndsTheSessionAndTheProgram)
{
    const ke::test::TempDir temp;
    const ke::test::StudioRun run = RunVR(temp, KE_XR_TEST_RUNTIME_JSON, "press quit_session 4\n", "120");
    EXPECT_EQ(run.code, 0) << run.out << run.err;
    for (const char* line : {"OpenXR requires Vulkan instance extensions: [\"VK_KHR_external_memory_capabilities\", "
                             "\"VK_KHR_get_physical_device_properties2\"]",
                             "OpenXR Runtime=Kelvora test runtime Version=0.8.3",
                             "view config: recommended size [800, 800]", "Multi view rendering enabled: false",
                             "exiting app, VR::UpdateFrame() == VR::UpdateStatus::ShouldQuit",
                             "Closing Kelvora Studio, reason: VR session ended (UpdateFrameVR)"})
        EXPECT_THAT(run.out, HasSubstr(line));
    EXPECT_THAT(run.out, Not(HasSubstr("XR error")));
    // Four frames: each eye's image drawn and handed back, each frame ended
    // with its projection layer.
    const std::string record = ke::test::ReadFile(temp.Path() / "record.txt");
    size_t ends = 0;
    for (size_t at = record.find("xrEndFrame time="); at != std::string::npos;
         at = record.find("xrEndFrame time=", at + 1))
        ++ends;
    EXPECT_EQ(ends, 4u);
    EXPECT_THAT(record, HasSubstr("layers=1 35:flags=0:views=2:0,0"));
    EXPECT_THAT(record, HasSubstr("xrRequestExitSession"));
}

// On OpenGL the session is bound to the window's GLX context and the
// runtime's swap-chain images are GL textures that the adapter wraps.
TEST(VRFrameTest, OnOpenGLTheEyesRenderIntoTheRuntimesTextures)
{
    const ke::test::TempDir temp;
    const ke::test::StudioRun run = RunVR(temp, KE_XR_TEST_RUNTIME_JSON, "press quit_session 4\n", "120", "GL");
    EXPECT_EQ(run.code, 0) << run.out << run.err;
    for (const char* line : {"OpenGL API supported", "view config: recommended size [800, 800]",
                             "Multi view rendering enabled: false",
                             "exiting app, VR::UpdateFrame() == VR::UpdateStatus::ShouldQuit",
                             "Closing Kelvora Studio, reason: VR session ended (UpdateFrameVR)"})
        EXPECT_THAT(run.out, HasSubstr(line));
    EXPECT_THAT(run.out, Not(HasSubstr("XR error")));
    EXPECT_THAT(run.out, Not(HasSubstr("OpenXR: no runtime available for Vulkan"))) << "no probe on OpenGL";
    const std::string record = ke::test::ReadFile(temp.Path() / "record.txt");
    EXPECT_THAT(record, HasSubstr("xrCreateSession binding=opengl-xlib"));
    // GL_SRGB8_ALPHA8, one swap chain per eye.
    size_t chains = 0;
    for (size_t at = record.find("xrCreateSwapchain 35907 800x800 layers=1"); at != std::string::npos;
         at = record.find("xrCreateSwapchain 35907 800x800 layers=1", at + 1))
        ++chains;
    EXPECT_EQ(chains, 2u);
    EXPECT_THAT(record, HasSubstr("layers=1 35:flags=0:views=2:0,0"));
}

// The columns that hold drawn (not cleared) pixels of an RGBA PNG: first
// and last, -1 when none.
std::pair<int, int> DrawnColumns(const std::string& path)
{
    std::vector<unsigned char> pixels;
    unsigned width = 0;
    unsigned height = 0;
    std::pair<int, int> columns{-1, -1};
    if (lodepng::decode(pixels, width, height, path) != 0)
        return columns;
    for (unsigned y = 0; y < height; ++y)
        for (unsigned x = 0; x < width; ++x)
        {
            const unsigned char* texel = &pixels[(static_cast<size_t>(y) * width + x) * 4];
            if (texel[0] != 0 || texel[1] != 0 || texel[2] != 0)
            {
                const int column = static_cast<int>(x);
                columns.first = columns.first < 0 ? column : std::min(columns.first, column);
                columns.second = std::max(columns.second, column);
            }
        }
    return columns;
}

// Frame 10's two eye images on OpenGL, written by the runtime: the right
// controller's pointer ribbon, seen from two eyes 6.4 cm apart, lies further
// left in the right eye's image.
TEST(VRFrameTest, TheEyeImagesShowThePointerRibbonFromTwoPlaces)
{
    const ke::test::TempDir temp;
    const std::string prefix = (temp.Path() / "eye").string();
    const ke::test::StudioRun run =
        RunVR(temp, KE_XR_TEST_RUNTIME_JSON,
              "ipd 0.064\naction pointer_pose right 1\ncapture-frame 10 " + prefix + "\npress quit_session 12\n",
              "120", "GL");
    EXPECT_EQ(run.code, 0) << run.out << run.err;
    const std::pair<int, int> left = DrawnColumns(prefix + "-left.png");
    const std::pair<int, int> right = DrawnColumns(prefix + "-right.png");
    // The ribbon runs right of the centre, where the controller is held.
    EXPECT_GT(left.first, 400);
    EXPECT_GT(right.first, 400);
    EXPECT_LT(right.first, left.first);
    EXPECT_LT(right.second, left.second);
}

// The function names of the API dump layer's text, in call order.
std::vector<std::string> DumpedCalls(const std::string& dump)
{
    std::vector<std::string> calls;
    std::istringstream lines(dump);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("XrResult xr", 0) == 0)
            calls.push_back(line.substr(std::string("XrResult ").size()));
    return calls;
}

// Under the loader's core validation and API dump layers: the back end's
// calls reach the runtime in the order of its start-up and frame loop.
TEST(VRFrameTest, UnderTheValidationAndDumpLayersTheCallsKeepTheirOrder)
{
    const std::string layers = "/usr/share/openxr/1/api_layers/explicit.d/";
    // Missing layers fail: a skip would hide a missing install step.
    ASSERT_TRUE(std::filesystem::exists(layers + "XrApiLayer_api_dump.x86_64-linux-gnu.json"))
        << "the OpenXR API dump layer is missing: install the package openxr-layer-apidump (scripts/install-deps)";
    ASSERT_TRUE(std::filesystem::exists(layers + "XrApiLayer_core_validation.x86_64-linux-gnu.json"))
        << "the OpenXR validation layer is missing: install the package openxr-layer-corevalidation "
           "(scripts/install-deps)";
    const ke::test::TempDir temp;
    const std::string validation = (temp.Path() / "validation.txt").string();
    const std::string dump = (temp.Path() / "dump.txt").string();
    const ke::test::StudioRun run =
        RunVR(temp, KE_XR_TEST_RUNTIME_JSON, "press quit_session 3\n", "120", "Vulkan",
              {{"XR_ENABLE_API_LAYERS", "XR_APILAYER_LUNARG_core_validation:XR_APILAYER_LUNARG_api_dump"},
               {"XR_CORE_VALIDATION_EXPORT_TYPE", "text"},
               {"XR_CORE_VALIDATION_FILE_NAME", validation},
               {"XR_API_DUMP_EXPORT_TYPE", "text"},
               {"XR_API_DUMP_FILE_NAME", dump}});
    EXPECT_EQ(run.code, 0) << run.out << run.err;
    EXPECT_THAT(run.out, HasSubstr("Closing Kelvora Studio, reason: VR session ended (UpdateFrameVR)"));
    // The layer of this OpenXR release still wants XR_FB_passthrough's create
    // flags non-zero (later releases take 0, a passthrough made paused); no
    // other call is refused.
    std::istringstream findings(std::filesystem::exists(validation) ? ke::test::ReadFile(validation) : "");
    for (std::string line; std::getline(findings, line);)
    {
        if (line.rfind("[VALID_", 0) == 0)
        {
            EXPECT_THAT(line, HasSubstr("| xrCreatePassthroughFB]")) << line;
        }
    }

    const std::vector<std::string> calls = DumpedCalls(ke::test::ReadFile(dump));
    const std::vector<std::string> order = {
        // start-up
        "xrCreateInstance", "xrGetInstanceProperties", "xrGetSystem", "xrGetVulkanGraphicsRequirementsKHR",
        "xrGetVulkanGraphicsDeviceKHR", "xrCreateSession", "xrEnumerateColorSpacesFB", "xrEnumerateSwapchainFormats",
        "xrGetSystemProperties", "xrEnumerateViewConfigurations", "xrEnumerateViewConfigurationViews",
        "xrCreateReferenceSpace", "xrCreateActionSet", "xrCreateAction", "xrSuggestInteractionProfileBindings",
        "xrCreateActionSpace", "xrAttachSessionActionSets",
        // the first frame: swap chains, then the session begun
        "xrCreateSwapchain", "xrEnumerateSwapchainImages", "xrPollEvent", "xrBeginSession",
        // a running frame, its two views and its end
        "xrSyncActions", "xrWaitFrame", "xrBeginFrame", "xrLocateViews", "xrLocateSpace", "xrAcquireSwapchainImage",
        "xrWaitSwapchainImage", "xrReleaseSwapchainImage", "xrAcquireSwapchainImage", "xrWaitSwapchainImage",
        "xrReleaseSwapchainImage", "xrEndFrame",
        // the quit press
        "xrRequestExitSession", "xrEndSession", "xrDestroySession", "xrDestroyInstance"};
    size_t next = 0;
    for (const std::string& call : calls)
        if (next < order.size() && call == order[next])
            ++next;
    EXPECT_EQ(next, order.size()) << "the dump lacks, in order, " << (next < order.size() ? order[next] : "");
}

TEST(VRFrameTest, WithoutARuntimeTheClientRunsOnTheDesktop)
{
    const ke::test::TempDir temp;
    const ke::test::StudioRun run = RunVR(temp, "/nonexistent/kelvora_runtime.json", "", "0");
    EXPECT_EQ(run.code, 0) << run.out << run.err;
    EXPECT_THAT(run.out, HasSubstr("OpenXR: no runtime available for Vulkan requirement probing"));
    EXPECT_THAT(run.out, HasSubstr("OpenXR requested with the Vulkan adapter, but the runtime did not report its "
                                   "Vulkan requirements. Entering VR will probably fail."));
    EXPECT_THAT(run.out, HasSubstr("creating VR failed, class name OpenXR"));
    EXPECT_THAT(run.out, Not(HasSubstr("Multi view rendering enabled")));
    EXPECT_THAT(run.out, HasSubstr("Auto exit"));
}

// The OpenVR and Oculus runtimes are never on this machine: either choice
// logs its runtime's failure and the client goes on without VR.
TEST(VRFrameTest, WithoutTheirRuntimesOpenVRAndOculusLeaveTheClientOnTheDesktop)
{
    const struct
    {
        const char* name;
        const char* failure;
    } cases[] = {
        {"OpenVR", "OpenVR: vr::VR_Init failed with error 'no OpenVR runtime on this system'"},
        {"OculusVR", "OculusVR: ovr_Initialize failed"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const ke::test::TempDir temp;
        StudioProcess process(temp.Path());
        const ke::test::StudioRun run =
            process.Run("sh", ke::test::ShArgumentsUnderXvfb({kClient, "--render-device", "GL", "--vr", c.name,
                                                              "--force-stdout-logsink", "1", "--auto-exit-after",
                                                              "0"}));
        EXPECT_EQ(run.code, 0) << run.out << run.err;
        EXPECT_THAT(run.out, HasSubstr(c.failure));
        EXPECT_THAT(run.out, HasSubstr(std::string("creating VR failed, class name ") + c.name));
        EXPECT_THAT(run.out, HasSubstr("Auto exit"));
    }
}
} // namespace
