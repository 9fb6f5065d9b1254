// The render phase's passes in a windowless studio on the null adapter:
// which side draws in which pass, for the client and the server flavour,
// while an object thumbnail is taken, and with the render-channel view;
// the render-pass filter each pass starts from.

#include "Core/KEType/KEType.h"
#include "Renderer/Renderer.h"
#include "Studio/App/Context.h"
#include "Studio/App/InProcessStudio.h"
#include "Studio/App/SessionHooks.h"
#include "Studio/App/Studio.h"
#include "Studio/Render/GeometryRender.h"
#include "Support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

namespace
{
namespace fs = std::filesystem;
using ke::studio::Flavour;
using ke::studio::GetContext;

struct PassRun
{
    // Per frame, the passes in the order they ran.
    std::map<int, std::string> frames;
    // Per frame, whether the voxel scene drew into another target than the
    // client's scene.
    std::map<int, bool> voxelsElsewhere;
    // The render-pass filter as the frame started and as the scene drew;
    // each hook leaves another value behind, which the phase must reset.
    std::map<int, int32_t> filterAtFrameStart;
    std::map<int, int32_t> filterAtScene;
    bool failed = true;
};

// Frame 3 starts an object thumbnail (in its warm-up for the rest of the
// run); frame 6 asks for the exit.
PassRun RunPasses(const fs::path& home, Flavour flavour, const std::string& options)
{
    const ke::test::InProcessStudio studio(home, flavour);
    PassRun run;
    int frame = 0;
    const void* voxelTarget = nullptr;
    ke::studio::SessionHooks& hooks = ke::studio::GetSessionHooks();
    const auto target = [] {
        ke::renderer::Renderer* renderer = ke::renderer::GetRenderer();
        return renderer ? static_cast<const void*>(renderer->currentRenderTarget.Get()) : nullptr;
    };
    using ke::studio::GeometryRender;
    const auto pre = [&] {
        ++frame;
        run.filterAtFrameStart[frame] = GeometryRender::RenderPassFilter;
        GeometryRender::RenderPassFilter = 7;
        if (frame == 3)
        {
            ke::studio::ObjectThumbnailRequest request;
            request.name = "probe";
            request.warmupFrames = 100;
            request.renderWidth = request.renderHeight = 64;
            request.width = request.height = 64;
            request.hasCamera = true;
            request.outputFolder = (home / "thumbs").string();
            GetContext().GetObjectThumbnails().Submit(request);
        }
        if (frame == 6)
            GetContext().RequestExitApp("passes seen");
    };
    hooks.hasVoxelScene = [] { return true; };
    hooks.voxelSceneRender = [&](uint32_t viewCount) {
        run.frames[frame] += "voxels:" + std::to_string(viewCount) + " ";
        voxelTarget = target();
    };
    if (flavour == Flavour::Client)
    {
        hooks.clientPreUpdate = pre;
        hooks.clientRenderScene = [&](uint32_t view) {
            run.frames[frame] += "client:" + std::to_string(view) + " ";
            run.filterAtScene[frame] = GeometryRender::RenderPassFilter;
            GeometryRender::RenderPassFilter = 7;
            run.voxelsElsewhere[frame] = voxelTarget != target();
        };
        hooks.clientRenderUI = [&] { run.frames[frame] += "ui "; };
    }
    else
    {
        hooks.serverPreUpdate = pre;
        hooks.serverRender = [&](uint32_t view) {
            run.frames[frame] += "server:" + std::to_string(view) + " ";
            run.filterAtScene[frame] = GeometryRender::RenderPassFilter;
            GeometryRender::RenderPassFilter = 7;
        };
    }
    run.failed = studio.Run(flavour == Flavour::Client ? "kelvora" : "kelvora-server",
                            options + " --windowless 1 --auto-exit-after 30");
    return run;
}

TEST(RenderPhaseTest, EachSideDrawsInItsPassesAndAThumbnailOnlyTheVoxelScene)
{
    if (KETypeOf<float>() != 0)
        GTEST_SKIP() << "the type registry was filled outside a studio in this process";
    struct Case
    {
        Flavour flavour;
        const char* drawn;     // frames 1 and 2
        const char* thumbnail; // frames 4 and 5
    };
    const Case cases[] = {
        {Flavour::Client, "voxels:1 client:0 ui ", "voxels:1 ui "},
        // Without a client the server draws in the voxel pass and again as
        // the scene; a thumbnail leaves the voxel scene alone.
        {Flavour::Server, "voxels:1 server:0 server:0 ", "voxels:1 "},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.flavour == Flavour::Client ? "client" : "server");
        ke::test::TempDir temp;
        const PassRun run = RunPasses(temp.Path(), c.flavour, "");
        ASSERT_FALSE(run.failed);
        ASSERT_GE(run.frames.size(), 5u);
        for (const int frame : {1, 2})
            EXPECT_EQ(run.frames.at(frame), c.drawn) << frame;
        for (const int frame : {4, 5})
            EXPECT_EQ(run.frames.at(frame), c.thumbnail) << frame;
        // The filter lets every render object draw in the scene pass and in
        // the dummy objects' pass, whatever the frame set before them.
        EXPECT_EQ(run.filterAtScene.at(2), -1);
        EXPECT_EQ(run.filterAtFrameStart.at(3), -1);
    }
}

TEST(RenderPhaseTest, TheChannelViewDrawsTheVoxelSceneIntoItsOwnTarget)
{
    if (KETypeOf<float>() != 0)
        GTEST_SKIP() << "the type registry was filled outside a studio in this process";
    for (const bool channels : {false, true})
    {
        SCOPED_TRACE(channels);
        ke::test::TempDir temp;
        const PassRun run = RunPasses(temp.Path(), Flavour::Client, channels ? "--channel-rendering 1" : "");
        ASSERT_FALSE(run.failed);
        ASSERT_GE(run.frames.size(), 2u);
        EXPECT_EQ(run.frames.at(2), "voxels:1 client:0 ui ");
        EXPECT_EQ(run.voxelsElsewhere.at(2), channels);
    }
}
} // namespace
