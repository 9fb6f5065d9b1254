// What the shell's frame gives the client and asks of it, in a windowless
// studio on the null adapter: the view sizes at each frame's start, the
// scene flag around the client scene pass (script fades, the transition
// switch, the effect's absence) restored after it, and the UI pass.

#include "Core/KEType/KEType.h"
#include "Core/Math/CommandLine.h"
#include "Studio/App/Context.h"
#include "Studio/App/InProcessStudio.h"
#include "Studio/App/ScriptDrawObjects.h"
#include "Studio/App/SessionHooks.h"
#include "Studio/App/Studio.h"
#include "Support/TempDir.h"

#include <gmock/gmock.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace
{
namespace fs = std::filesystem;
using ke::studio::GetContext;
using ::testing::ElementsAre;

struct FrameSeen
{
    bool sceneFlag = false;
    bool flagBeforeFrame = false;
    bool uiDrawn = false;
};

struct PhaseRun
{
    std::map<int, FrameSeen> frames;
    std::vector<float> sizes; // the first frame's window, viewport and render sizes
    bool failed = true;
};

// A windowless studio whose client hooks record every frame; each frame's
// pre-update sets up the case of that frame.
PhaseRun RunPhases(const fs::path& home, const std::string& options,
                   std::function<std::array<int32_t, 4>()> uiViewRect = {})
{
    const ke::test::InProcessStudio studio(home, ke::studio::Flavour::Client);
    PhaseRun run;
    int frame = 0;
    ke::studio::SessionHooks& hooks = ke::studio::GetSessionHooks();
    hooks.clientUIViewRect = std::move(uiViewRect);
    hooks.clientSetScreenSizes = [&](int32_t windowWidth, int32_t windowHeight, float viewportWidth,
                                     float viewportHeight, float renderWidth, float renderHeight) {
        if (run.sizes.empty())
            run.sizes = {static_cast<float>(windowWidth), static_cast<float>(windowHeight), viewportWidth,
                         viewportHeight, renderWidth, renderHeight};
    };
    hooks.clientPreUpdate = [&] {
        ke::studio::Context& ctx = GetContext();
        ++frame;
        run.frames[frame].flagBeforeFrame = ctx.GetRenderSceneFlag();
        switch (frame)
        {
        case 2: // the transition switched off
            ctx.SetScreenTransitionEnabled(false);
            ctx.SetRenderSceneFlag(true);
            break;
        case 3: // a script switched voxel rendering off
            ctx.SetScreenTransitionEnabled(true);
            ke::studio::DisableRenderingWithFade(0, 0.0f);
            ctx.SetRenderSceneFlag(false);
            break;
        case 4: // rendering back on, a long fade running
            ke::studio::EnableRenderingWithFade(0, 1000.0f);
            break;
        case 5: // rendering on, transitions off
            ctx.SetScreenTransitionEnabled(false);
            break;
        case 6:
            ctx.RequestExitApp("phases seen");
            break;
        default:
            break;
        }
    };
    hooks.clientRenderScene = [&](uint32_t) { run.frames[frame].sceneFlag = GetContext().GetRenderSceneFlag(); };
    hooks.clientRenderUI = [&] { run.frames[frame].uiDrawn = true; };
    run.failed = studio.Run("kelvora", options + " --windowless 1 --auto-exit-after 30");
    return run;
}

TEST(ClientRenderPhaseTest, SceneFlagFollowsFadesAndIsRestoredAfterThePass)
{
    if (KETypeOf<float>() != 0)
        GTEST_SKIP() << "the type registry was filled outside a studio in this process";
    ke::test::TempDir temp;
    const PhaseRun run = RunPhases(temp.Path(), "");
    ASSERT_FALSE(run.failed);
    ASSERT_GE(run.frames.size(), 5u);
    // Frame 1: the transition effect exists and is idle (progress 2): the
    // scene draws.
    EXPECT_TRUE(run.frames.at(1).sceneFlag);
    EXPECT_TRUE(run.frames.at(2).sceneFlag);
    EXPECT_FALSE(run.frames.at(3).sceneFlag);
    EXPECT_FALSE(run.frames.at(4).sceneFlag);
    EXPECT_TRUE(run.frames.at(5).sceneFlag);
    // The value set before a frame is back after its pass.
    EXPECT_TRUE(run.frames.at(3).flagBeforeFrame);
    EXPECT_FALSE(run.frames.at(4).flagBeforeFrame);
    for (int frame = 1; frame <= 5; ++frame)
        EXPECT_TRUE(run.frames.at(frame).uiDrawn) << frame;
    // Windowless: a 1600 x 900 window, the 3D view filling it at scale 1.
    EXPECT_THAT(run.sizes, ElementsAre(1600.0f, 900.0f, 1600.0f, 900.0f, 1600.0f, 900.0f));
}

TEST(ClientRenderPhaseTest, WithoutTheTransitionEffectTheSceneFlagIsSet)
{
    if (KETypeOf<float>() != 0)
        GTEST_SKIP() << "the type registry was filled outside a studio in this process";
    ke::test::TempDir temp;
    const PhaseRun run = RunPhases(temp.Path(), "--disable-postprocess 1");
    ASSERT_FALSE(run.failed);
    ASSERT_GE(run.frames.size(), 5u);
    EXPECT_TRUE(run.frames.at(1).sceneFlag);
    // Switched off by a script it stays clear.
    EXPECT_FALSE(run.frames.at(3).sceneFlag);
    EXPECT_TRUE(run.frames.at(4).sceneFlag);
}
// The UI's view widget places the 3D view: a 300 x 200 widget at (100, 50)
// from the top left of the 1600 x 900 window is a 300 x 200 view rendered
// at 300 x 200; without a widget rectangle the view fills the window.
TEST(ClientRenderPhaseTest, TheUIsViewWidgetSizesThe3DView)
{
    if (KETypeOf<float>() != 0)
        GTEST_SKIP() << "the type registry was filled outside a studio in this process";
    for (const auto& [widget, view] : {std::pair{std::array<int32_t, 4>{100, 50, 400, 250}, std::pair{300.0f, 200.0f}},
                                       std::pair{std::array<int32_t, 4>{100, 50, 100, 250}, std::pair{1600.0f, 900.0f}},
                                       std::pair{std::array<int32_t, 4>{}, std::pair{1600.0f, 900.0f}}})
    {
        SCOPED_TRACE(testing::PrintToString(widget));
        ke::test::TempDir temp;
        const PhaseRun run = RunPhases(temp.Path(), "", [rect = widget] { return rect; });
        ASSERT_FALSE(run.failed);
        ASSERT_EQ(run.sizes.size(), 6u);
        EXPECT_EQ(run.sizes[2], view.first);
        EXPECT_EQ(run.sizes[3], view.second);
        EXPECT_EQ(run.sizes[4], view.first);
        EXPECT_EQ(run.sizes[5], view.second);
    }
}
} // namespace

// A view widget that the client's update resizes reaches the main camera's
// projection in the same frame: the frame renders at the new aspect ratio.
TEST(ClientRenderPhaseTest, AViewResizedInTheUpdateSetsThatFramesAspectRatio)
{
    if (KETypeOf<float>() != 0)
        GTEST_SKIP() << "the type registry was filled outside a studio in this process";
    ke::test::TempDir temp;
    const ke::test::InProcessStudio studio(temp.Path(), ke::studio::Flavour::Client);
    ke::studio::SessionHooks& hooks = ke::studio::GetSessionHooks();
    std::array<int32_t, 4> widget{0, 0, 400, 200};
    int frame = 0;
    std::map<int, float> aspects;
    hooks.clientUIViewRect = [&] { return widget; };
    hooks.clientSetScreenSizes = [](int32_t, int32_t, float, float, float, float) {};
    hooks.clientPreUpdate = [&] {
        if (++frame == 4)
            GetContext().RequestExitApp("aspect seen");
    };
    hooks.clientUpdate = [&] {
        if (frame == 2)
            widget = {0, 0, 100, 200};
    };
    hooks.clientRenderScene = [&](uint32_t) {
        aspects[frame] = GetContext().GetMainCamera().GetProjection().GetAspectRatio();
    };
    ASSERT_FALSE(studio.Run("kelvora", "--windowless 1 --auto-exit-after 30"));
    EXPECT_FLOAT_EQ(aspects.at(1), 2.0f);
    EXPECT_FLOAT_EQ(aspects.at(2), 0.5f);
    EXPECT_FLOAT_EQ(aspects.at(3), 0.5f);
}
