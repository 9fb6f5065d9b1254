// Screenshots and object thumbnails: a whole studio on OpenGL under its own
// virtual X server takes a screenshot and two thumbnails, driven through the
// request fields the MCP tool server, the client and scripts fill; the
// windowless run answers with its reason; the script call's refusals and
// limits; the framing geometry.

#include "Studio/App/Captures.h"

#include "Core/Image/Image.h"
#include "Core/KEType/KEType.h"
#include "Core/Math/CommandLine.h"
#include "Core/System/KELog.h"
#include "Core/UI/UnderXvfb.h"
#include "Studio/App/Context.h"
#include "Studio/App/InProcessStudio.h"
#include "Studio/App/ProcessObjects.h"
#include "Studio/App/SessionHooks.h"
#include "Studio/App/Studio.h"
#include "Support/ExternalTool.h"
#include "Support/FileText.h"
#include "Support/LoggerFixture.h"
#include "Support/TempDir.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace
{
namespace fs = std::filesystem;
using ke::studio::GetContext;
using ::testing::HasSubstr;
using ke::test::CountLoggedSince;

using ke::test::ReadFile;

// What the test's hook saw of one run.
struct CaptureRun
{
    int requestFrame = 0;
    int answerFrame = 0;
    std::vector<uint8_t> result;
    std::string error;
    // The client's request, asked on the same frame with its own camera.
    int clientAnswerFrame = 0;
    std::vector<uint8_t> clientResult;
    std::vector<std::string> thumbnails;
    // The render sizes handed to the client, in order, each once.
    std::vector<std::pair<float, float>> renderSizes;
    // The main camera's vertical field of view in each client update that
    // ran while a thumbnail was being taken, from the frame after they were
    // asked for.
    std::vector<float> thumbnailFovs;
    bool failed = true;
};

// Runs a studio whose client pre-update hook asks for a screenshot on frame
// 3 and, once it is answered, for two 128 thumbnails; it ends when all are
// done.
CaptureRun RunCapture(const fs::path& home, const std::string& options, const ke::Guid& target = {})
{
    const ke::test::InProcessStudio studio(home, ke::studio::Flavour::Client);
    CaptureRun run;
    int frame = 0;
    ke::studio::SessionHooks& hooks = ke::studio::GetSessionHooks();
    hooks.clientSetScreenSizes = [&](int32_t, int32_t, float, float, float renderWidth, float renderHeight) {
        if (run.renderSizes.empty() || run.renderSizes.back() != std::pair{renderWidth, renderHeight})
            run.renderSizes.emplace_back(renderWidth, renderHeight);
    };
    hooks.clientUpdate = [&] {
        if (run.answerFrame != 0 && frame > run.answerFrame && GetContext().GetObjectThumbnails().IsRunning())
            run.thumbnailFovs.push_back(GetContext().GetMainCamera().GetProjection().GetFovY());
    };
    hooks.clientPreUpdate = [&] {
        ke::studio::Context& ctx = GetContext();
        ++frame;
        ctx.SetBackgroundColor({200, 40, 90, 255});
        if (frame == 3)
        {
            ke::studio::ScreenshotRequest mcp;
            mcp.maxWidth = 320;
            mcp.maxHeight = 200;
            mcp.quality = 90;
            mcp.hasTarget = target != ke::Guid{};
            mcp.targetId = target;
            ctx.GetMCPCapture().Submit(mcp);
            run.requestFrame = frame;
            ke::studio::ScreenshotRequest client;
            client.keepsOwnCamera = true;
            client.maxWidth = 100;
            client.maxHeight = 100;
            ctx.GetClientCapture().Submit(client);
        }
        std::optional<ke::studio::ScreenshotAnswer> clientAnswer = ctx.GetClientCapture().TakeAnswer();
        if (clientAnswer && run.clientAnswerFrame == 0)
        {
            run.clientAnswerFrame = frame;
            run.clientResult = clientAnswer->bytes;
        }
        std::optional<ke::studio::ScreenshotAnswer> answer = ctx.GetMCPCapture().TakeAnswer();
        if (answer && run.answerFrame == 0)
        {
            run.answerFrame = frame;
            run.result = answer->bytes;
            run.error = answer->error;
            ke::studio::ObjectThumbnailOptions thumb;
            thumb.size = std::array<float, 2>{128.0f, 128.0f};
            thumb.focus = std::array<float, 3>{0.0f, 0.0f, 0.0f};
            thumb.radius = 1.0f;
            thumb.warmupFrames = 2;
            for (int i = 0; i < 2; ++i)
                run.thumbnails.push_back(ke::studio::RequestObjectThumbnail(
                    true, ctx.IsWindowless(), 0, thumb));
        }
        const bool thumbnailsDone = run.answerFrame != 0 && !ctx.GetObjectThumbnails().IsRunning();
        if (thumbnailsDone || frame > 400)
            ctx.RequestExitApp("captures done");
    };
    run.failed = studio.Run("kelvora", options);
    return run;
}

TEST(CapturesTest, OnOpenGLAScreenshotAndTwoThumbnailsAreWritten)
{
    if (!ke::test::IsUnderXvfb())
        return ke::test::RerunUnderXvfb();
    // A studio fills the type registry itself, once per process.
    if (KETypeOf<float>() != 0)
        GTEST_SKIP() << "the type registry was filled outside a studio in this process";
    const ke::test::TempDir temp;
    const int64_t since = KELog::Get().GetLastMessageId();
    const CaptureRun run = RunCapture(temp.Path(), "--render-device GL --render-device-vsyncmode Disabled");
    ASSERT_FALSE(run.failed);

    // Accepted on frame 3, read after present of frame 8: the hook of frame 9
    // sees the answer.
    EXPECT_EQ(run.answerFrame, run.requestFrame + 6);
    EXPECT_EQ(run.error, "");
    ASSERT_FALSE(run.result.empty());
    // The client is served from the same frame, with its own read-back and
    // size (its file, written in the same second, takes the same name).
    EXPECT_EQ(run.clientAnswerFrame, run.answerFrame);
    TVector2<int> size;
    ke::PixelFormat format = ke::PixelFormat::Unknown;
    ASSERT_TRUE(ke::Image::ReadInfoFromMemory(run.clientResult.data(), run.clientResult.size(), size, format));
    EXPECT_LE(std::max(size.x, size.y), 100);
    std::vector<fs::path> shots;
    for (const auto& entry : fs::recursive_directory_iterator(temp.Path()))
        if (entry.path().parent_path().filename() == "Screenshots" && entry.path().extension() == ".jpg")
            shots.push_back(entry.path());
    // Both are written in one second, the client's last, so one file holds
    // the client's bytes (two files only when the second turned between).
    ASSERT_GE(shots.size(), 1u);
    ASSERT_LE(shots.size(), 2u);
    std::sort(shots.begin(), shots.end());
    for (const fs::path& shot : shots)
        EXPECT_THAT(shot.filename().string(),
                    ::testing::MatchesRegex(R"(scr [0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}-[0-9]{2}-[0-9]{2}\.jpg)"))
            << shot;
    EXPECT_EQ(ReadFile(shots.back()), std::string(run.clientResult.begin(), run.clientResult.end()));
    if (shots.size() == 2)
    {
        EXPECT_EQ(ReadFile(shots.front()), std::string(run.result.begin(), run.result.end()));
    }
    const fs::path mcpCopy = temp.Path() / "mcp.jpg";
    std::ofstream(mcpCopy, std::ios::binary).write(reinterpret_cast<const char*>(run.result.data()),
                                                   static_cast<std::streamsize>(run.result.size()));
    const std::string quoted = ke::test::ShellQuote(mcpCopy.string());
    if (ke::test::HaveTool("jpeginfo"))
    {
        EXPECT_THAT(ke::test::RunTool("jpeginfo -c " + quoted).value_or("failed"), ::testing::EndsWith(" OK      \n"));
    }
    // Size within 320x200 and the mean colour of the background (JPEG
    // allows a little drift).
    const std::string measured =
        ke::test::RunTool("/usr/bin/python3 -c \"import sys; from PIL import Image, ImageStat; "
                          "i = Image.open(sys.argv[1]).convert('RGB'); "
                          "print(i.size[0], i.size[1], *[round(v) for v in ImageStat.Stat(i).mean])\" " +
                          quoted)
            .value_or("");
    int width = 0, height = 0, r = 0, g = 0, b = 0;
    ASSERT_EQ(std::sscanf(measured.c_str(), "%d %d %d %d %d", &width, &height, &r, &g, &b), 5) << measured;
    EXPECT_LE(width, 320);
    EXPECT_LE(height, 200);
    EXPECT_TRUE(width == 320 || height == 200) << measured;
    EXPECT_NEAR(r, 200, 3);
    EXPECT_NEAR(g, 40, 3);
    EXPECT_NEAR(b, 90, 3);

    // Two thumbnails, two files: RGBA 128x128, transparent, rendered 512x512,
    // the client's render size while they run.
    EXPECT_NE(std::find(run.renderSizes.begin(), run.renderSizes.end(), std::pair{512.0f, 512.0f}),
              run.renderSizes.end())
        << testing::PrintToString(run.renderSizes);
    ASSERT_EQ(run.thumbnails.size(), 2u);
    // The main camera takes each thumbnail's 40 degree projection from its
    // first frame on.
    EXPECT_FALSE(run.thumbnailFovs.empty());
    for (const float fov : run.thumbnailFovs)
        EXPECT_NEAR(fov, 40.0f, 0.01f) << testing::PrintToString(run.thumbnailFovs);
    EXPECT_NE(run.thumbnails[0], run.thumbnails[1]);
    for (const std::string& path : run.thumbnails)
    {
        ASSERT_TRUE(fs::exists(path)) << path;
        if (ke::test::HaveTool("pngcheck"))
        {
            EXPECT_THAT(ke::test::RunTool("pngcheck " + ke::test::ShellQuote(path)).value_or("failed"),
                        ::testing::StartsWith("OK: "));
            EXPECT_THAT(ke::test::RunTool("pngcheck " + ke::test::ShellQuote(path)).value_or("failed"),
                        HasSubstr("(128x128, 32-bit RGB+alpha"));
        }
        const std::string alpha =
            ke::test::RunTool("/usr/bin/python3 -c \"import sys; from PIL import Image; i = Image.open(sys.argv[1]); "
                              "print(i.mode, *i.size, i.getextrema()[3][1])\" " +
                              ke::test::ShellQuote(path))
                .value_or("");
        EXPECT_EQ(alpha, "RGBA 128 128 0\n") << path;
    }
    EXPECT_EQ(CountLoggedSince(since, "(128x128, rendered 512x512)"), 2u);
}

TEST(CapturesTest, WindowlessTheScreenshotIsEmptyAndThumbnailsAreRefused)
{
    if (KETypeOf<float>() != 0)
        GTEST_SKIP() << "the type registry was filled outside a studio in this process";
    const ke::test::TempDir temp;
    const int64_t since = KELog::Get().GetLastMessageId();
    const CaptureRun run = RunCapture(temp.Path(), "--windowless 1");
    ASSERT_FALSE(run.failed);
    EXPECT_EQ(run.answerFrame, run.requestFrame + 6);
    EXPECT_TRUE(run.result.empty());
    // No frame to read: the requester hears why.
    EXPECT_EQ(run.error, "screenshot capture failed: cannot read screen size");
    EXPECT_EQ(run.clientAnswerFrame, run.answerFrame);
    EXPECT_TRUE(run.clientResult.empty());
    EXPECT_EQ(run.thumbnails, (std::vector<std::string>{"", ""}));
    EXPECT_GE(CountLoggedSince(since, "CaptureObjectThumbnail: no renderer available (headless?)"), 1u);
    for (const auto& entry : fs::recursive_directory_iterator(temp.Path()))
        EXPECT_NE(entry.path().extension(), ".jpg") << entry.path();

    // A target needs a scene to be found in: the request fails at once and
    // no capture starts.
    const ke::Guid id{0x0123456789abcdefULL, 0xfedcba9876543210ULL};
    const CaptureRun targeted = RunCapture(temp.Path(), "--windowless 1", id);
    ASSERT_FALSE(targeted.failed);
    EXPECT_EQ(targeted.answerFrame, targeted.requestFrame + 1);
    EXPECT_EQ(targeted.error, "no scene to resolve target_object_id 0123456789abcdeffedcba9876543210 against");
    EXPECT_TRUE(targeted.result.empty());
}

class ThumbnailRequestTest : public ke::test::LoggerFixture
{
protected:
    void SetUp() override
    {
        GetContext().Reset();
        GetContext().SetAppDataPath(m_temp.Path());
        LoggerFixture::SetUp();
    }
    void TearDown() override
    {
        GetContext().Reset();
        LoggerFixture::TearDown();
    }

    ke::test::TempDir m_temp;
};

TEST_F(ThumbnailRequestTest, NamesMustBePlainFileNames)
{
    for (const std::string& name : std::vector<std::string>{"../x", "/tmp/x", "a/b", "a\\b", ".", "..",
                                                             std::string("a\0b", 3)})
    {
        ke::studio::ObjectThumbnailOptions options;
        options.name = name;
        EXPECT_EQ(ke::studio::RequestObjectThumbnail(true, false, 3, options), "") << name;
    }
    EXPECT_EQ(CountLogged("(a plain file name is required)"), 7u);
    EXPECT_FALSE(GetContext().GetObjectThumbnails().IsRunning());
    EXPECT_TRUE(GetContext().GetObjectThumbnails().GetWaiting().empty());

    ke::studio::ObjectThumbnailOptions options;
    options.name = "tree";
    options.jpg = true;
    EXPECT_EQ(ke::studio::RequestObjectThumbnail(true, false, 3, options),
              (m_temp.Path() / "Studio/Screenshots/tree.jpg").generic_string());
    EXPECT_TRUE(GetContext().GetObjectThumbnails().IsRunning());
}

// A camera or bounds holding NaN or an infinity would make the thumbnail's
// matrices NaN: such a pair counts as not given.
TEST_F(ThumbnailRequestTest, APoseOrBoundsThatIsNoNumberIsNotTaken)
{
    constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
    constexpr float kInf = std::numeric_limits<float>::infinity();
    using Vec = std::array<float, 3>;
    const struct
    {
        Vec position, rotation, focus;
        float radius;
        bool camera, bounds;
    } cases[] = {
        {{1, 2, 3}, {0, -30, 0}, {4, 5, 6}, 2.0f, true, true},
        {{kNaN, 2, 3}, {0, -30, 0}, {4, kInf, 6}, 2.0f, false, false},
        {{1, 2, 3}, {0, kInf, 0}, {4, 5, 6}, kNaN, false, false},
        {{1, 2, 3}, {0, -30, 0}, {4, 5, 6}, kInf, true, false},
    };
    for (const auto& c : cases)
    {
        GetContext().GetObjectThumbnails().Clear();
        ke::studio::ObjectThumbnailOptions options;
        options.cameraPosition = c.position;
        options.cameraRotation = c.rotation;
        options.focus = c.focus;
        options.radius = c.radius;
        EXPECT_NE(ke::studio::RequestObjectThumbnail(true, false, 0, options), "");
        const ke::studio::ObjectThumbnailRequest& request = GetContext().GetObjectThumbnails().GetRunning();
        EXPECT_EQ(request.hasCamera, c.camera) << c.position[0] << " " << c.rotation[1];
        EXPECT_EQ(request.hasFocus, c.bounds) << c.focus[1] << " " << c.radius;
    }
}

TEST_F(ThumbnailRequestTest, SizesAreClampedAndRenderedUpToFourTimes)
{
    struct Case
    {
        float width, height;
        int32_t outWidth, outHeight, renderWidth, renderHeight;
        bool warned;
    };
    const Case cases[] = {
        {128, 128, 128, 128, 512, 512, false},      {1024, 1024, 1024, 1024, 4096, 4096, false},
        {4096, 4096, 4096, 4096, 4096, 4096, false}, {100000, 100000, 4096, 4096, 4096, 4096, true},
        {0, -5, 1, 1, 4, 4, false},                  {3000, 1e12f, 3000, 4096, 3000, 4096, true},
        // What no integer holds: NaN is 1, infinity the largest size.
        {std::nanf(""), 64, 1, 64, 4, 256, false},   {INFINITY, 8, 4096, 8, 4096, 8, true},
    };
    for (const Case& c : cases)
    {
        GetContext().GetObjectThumbnails().Clear();
        ke::studio::ObjectThumbnailOptions options;
        options.size = std::array<float, 2>{c.width, c.height};
        const size_t warnings = CountLogged("CaptureObjectThumbnail: size ");
        EXPECT_NE(ke::studio::RequestObjectThumbnail(true, false, 0, options), "");
        const ke::studio::ObjectThumbnailRequest& request = GetContext().GetObjectThumbnails().GetRunning();
        EXPECT_EQ(request.width, c.outWidth) << c.width;
        EXPECT_EQ(request.height, c.outHeight) << c.height;
        EXPECT_EQ(request.renderWidth, c.renderWidth) << c.width;
        EXPECT_EQ(request.renderHeight, c.renderHeight) << c.height;
        EXPECT_EQ(CountLogged("CaptureObjectThumbnail: size ") - warnings, c.warned ? 1u : 0u) << c.width;
    }
    EXPECT_EQ(CountLogged("CaptureObjectThumbnail: size 100000x100000 clamped to 4096x4096"), 1u);
}

TEST_F(ThumbnailRequestTest, DefaultNamesTakeASuffixAndRequestsQueueInOrder)
{
    const ke::studio::ObjectThumbnailOptions options;
    std::vector<std::string> paths;
    for (int i = 0; i < 3; ++i)
        paths.push_back(ke::studio::RequestObjectThumbnail(true, false, 1, options));
    // Made within one second or two: each path is its own.
    EXPECT_NE(paths[0], paths[1]);
    EXPECT_NE(paths[1], paths[2]);
    EXPECT_NE(paths[0], paths[2]);
    EXPECT_EQ(GetContext().GetObjectThumbnails().GetWaiting().size(), 2u);
    EXPECT_EQ(CountLogged("Object thumbnail: queued '"), 2u);
    ke::studio::FinishObjectThumbnail();
    EXPECT_EQ(CountLogged("more waiting)"), 1u);
    EXPECT_EQ(GetContext().GetObjectThumbnails().GetWaiting().size(), 1u);
    EXPECT_TRUE(GetContext().GetObjectThumbnails().IsRunning());
    EXPECT_NE(paths[1].find(GetContext().GetObjectThumbnails().GetRunning().name), std::string::npos);

    // A file already in the folder also takes its name.
    GetContext().GetObjectThumbnails().Clear();
    const fs::path folder = ke::studio::ThumbnailScreenshotFolder();
    fs::create_directories(folder);
    const std::string first = ke::studio::RequestObjectThumbnail(true, false, 1, options);
    std::ofstream(first) << "taken";
    GetContext().GetObjectThumbnails().Clear();
    const std::string second = ke::studio::RequestObjectThumbnail(true, false, 1, options);
    EXPECT_NE(first, second);

    EXPECT_EQ(ke::studio::RequestObjectThumbnail(true, false, -1, options), "");
    EXPECT_EQ(CountLogged("CaptureObjectThumbnail: no target object (pass an Object or select a voxel object)"), 1u);
    EXPECT_EQ(ke::studio::RequestObjectThumbnail(false, false, 1, options), "");
    EXPECT_EQ(ke::studio::RequestObjectThumbnail(true, true, 1, options), "");
    // The log folds a repeated line into one.
    EXPECT_GE(CountLogged("CaptureObjectThumbnail: no renderer available (headless?)"), 1u);
}

TEST_F(ThumbnailRequestTest, ScriptsLeaveABoundedNumberOfCapturesWaiting)
{
    ke::studio::ObjectThumbnailOptions options;
    size_t taken = 0;
    for (size_t i = 0; i < ke::studio::kMaxWaitingThumbnails + 10; ++i)
    {
        options.name = "capture " + std::to_string(i);
        if (!ke::studio::RequestObjectThumbnail(true, false, 1, options).empty())
            ++taken;
    }
    EXPECT_EQ(taken, ke::studio::kMaxWaitingThumbnails + 1) << "the running one and those waiting";
    EXPECT_EQ(GetContext().GetObjectThumbnails().GetWaiting().size(), ke::studio::kMaxWaitingThumbnails);
    EXPECT_GE(CountLogged("CaptureObjectThumbnail: 64 captures wait already; ask again once they are written"), 1u);
    // Once one is written, there is room for one more.
    ke::studio::FinishObjectThumbnail();
    options.name = "after";
    EXPECT_NE(ke::studio::RequestObjectThumbnail(true, false, 1, options), "");
}

TEST(CaptureFramingTest, BoundingSphereAndAutoFitDistance)
{
    const ke::studio::BoundingSphere sphere =
        ke::studio::GetBoundingSphere({1, 2, 3, 2, 0, 0, 0, 4, 0, 0, 0, 4});
    EXPECT_EQ(sphere.centre, (std::array<float, 3>{2, 4, 5}));
    EXPECT_FLOAT_EQ(sphere.radius, 3.0f); // |(2, 4, 4)| / 2

    // Distance 0 with extent 0 frames at 0.05 / sin(20 degrees) x 1.05.
    std::array<float, 3> position{}, rotation{};
    // A distance that is no finite length fits the same way.
    const float d = 0.05f / std::sin(20.0f * 3.14159265f / 180.0f) * 1.05f;
    for (const float distance : {0.0f, -3.0f, std::numeric_limits<float>::infinity(),
                                 std::numeric_limits<float>::quiet_NaN()})
    {
        ke::studio::FrameCaptureFocus({10, 0, 0}, 0.0f, distance, position, rotation);
        const float dx = position[0] - 10, dy = position[1], dz = position[2];
        EXPECT_NEAR(std::sqrt(dx * dx + dy * dy + dz * dz), d, 1e-5) << distance;
        EXPECT_NEAR(rotation[0], 0.0f, 1e-4) << distance;                           // looks along -z
        EXPECT_NEAR(rotation[1], -std::atan(0.55f) * 57.295776f, 1e-3) << distance; // down onto the focus
    }
    ke::studio::FrameCaptureFocus({0, 0, 0}, 1.0f, 5.0f, position, rotation); // an explicit distance
    EXPECT_NEAR(std::sqrt(position[0] * position[0] + position[1] * position[1] + position[2] * position[2]), 5.0f,
                1e-5);
}
} // namespace

namespace
{
// Capture mode with nothing asked for: no frame is drawn, and the loop runs
// at most 60 times a second (the null back end's own pacing is off).
TEST(CaptureModeTest, WithNothingPendingFramesAreSkippedAtSixtyPerSecond)
{
    if (KETypeOf<float>() != 0)
        GTEST_SKIP() << "the type registry was filled outside a studio in this process";
    const ke::test::TempDir temp;
    setenv("XDG_DATA_HOME", (temp.Path() / "data").c_str(), 1);
    int frames = 0;
    for (const bool captureMode : {false, true})
    {
        GetContext().Reset();
        GetContext().SetFlavour(ke::studio::Flavour::Client);
        frames = 0;
        ke::studio::GetSessionHooks().clientPreUpdate = [&frames] { ++frames; };
        const std::string options = std::string("--windowless 1 --render-device-refreshrate 0 --auto-exit-after 0.5") +
                                    (captureMode ? " --render-mode-capture 1" : "");
        EXPECT_FALSE(ke::studio::RunStudio(ke::CommandLine(options, (temp.Path() / "bin" / "kelvora").string())));
        if (captureMode)
        {
            EXPECT_LE(frames, 36);
            EXPECT_EQ(GetContext().GetMainCamera().position.y, 1000.0f);
        }
        else
        {
            EXPECT_GT(frames, 40);
        }
    }
    ke::studio::GetSessionHooks() = {};
    ke::studio::GetProcessObjects().capture = {};
    GetContext().Reset();
    unsetenv("XDG_DATA_HOME");
}
} // namespace
