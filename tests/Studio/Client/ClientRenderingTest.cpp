// The client's shader reload schedule and compile report on a test clock,
// its view sizes, and the UI's pixel-space view on the null adapter.

#include "ClientFixture.h"

#include "Core/UI/Input.h"
#include "Renderer/Renderer.h"
#include "Scene/Component.h"
#include "Scene/Object.h"
#include "Scene/Scene.h"

#include <gmock/gmock.h>

#include <cmath>
#include <vector>

namespace
{
using ::testing::ElementsAre;
using ::testing::HasSubstr;

class ClientRenderingTest : public ke::test::ClientFixture
{
protected:
    // A client whose shader reports run on `now`, with the transfer state,
    // reload record and compile statistics of the test.
    void MakeClientOnTestClock()
    {
        client = std::make_unique<ke::studio::Client>();
        ke::studio::Client::ShaderReportHooks hooks;
        hooks.now = [this] { return now; };
        hooks.assetTransferReceiving = [this] { return receiving; };
        hooks.reloadShaders = [this] { reloads.push_back(now); };
        hooks.compileStats = [this] { return stats; };
        client->SetShaderReportHooks(std::move(hooks));
    }

    // Frames at 60 per second from `now` up to `until`.
    void RunFramesUntil(double until)
    {
        for (; now < until; now += 1.0 / 60.0)
            client->UpdateShaderReports();
    }

    double now = 100.0;
    bool receiving = false;
    std::vector<double> reloads;
    ke::studio::Client::ShaderCompileStats stats;
};

TEST_F(ClientRenderingTest, ShaderFilesArrivingInABurstGiveOneReloadAfterTheLast)
{
    MakeClientOnTestClock();
    double third = 0.0;
    for (int file = 0; file < 3; ++file)
    {
        third = now;
        client->ScheduleShaderReload();
        RunFramesUntil(now + 0.1);
    }
    RunFramesUntil(now + 2.0);
    ASSERT_EQ(reloads.size(), 1u);
    // The first frame at or after 0.3 s past the third file.
    EXPECT_GE(reloads[0], third + 0.3);
    EXPECT_LT(reloads[0], third + 0.3 + 1.0 / 60.0 + 1e-9);
    EXPECT_EQ(client->GetShaderReloadAt(), 0.0);
}

TEST_F(ClientRenderingTest, AReceivingTransferHoldsADueReloadForTenSecondsAtMost)
{
    struct Case
    {
        double stopsReceivingAfter; // seconds after the reload was due
        double reloadAfter;
    };
    for (const Case& c : {Case{1e9, 10.0}, Case{4.0, 4.0}, Case{0.0, 0.0}})
    {
        SCOPED_TRACE(c.stopsReceivingAfter);
        reloads.clear();
        now = 100.0;
        MakeClientOnTestClock();
        client->ScheduleShaderReload();
        const double due = now + 0.3;
        for (; now < due + 12.0; now += 1.0 / 60.0)
        {
            receiving = now < due + c.stopsReceivingAfter;
            client->UpdateShaderReports();
        }
        ASSERT_EQ(reloads.size(), 1u);
        EXPECT_GE(reloads[0], due + c.reloadAfter - 1e-9);
        EXPECT_LT(reloads[0], due + c.reloadAfter + 1.0 / 60.0 + 1e-9);
    }
}

TEST_F(ClientRenderingTest, EachSettledBurstOfCompilesGivesOneLine)
{
    MakeClientOnTestClock();
    // Ten variants within 0.2 s, then quiet; five more 2 s later.
    for (int i = 0; i < 10; ++i)
    {
        stats = {stats.count + 1, stats.seconds + 0.01};
        client->UpdateShaderReports();
        now += 0.02;
    }
    RunFramesUntil(now + 2.0);
    for (int i = 0; i < 5; ++i)
    {
        stats = {stats.count + 1, stats.seconds + 0.02};
        client->UpdateShaderReports();
        now += 0.02;
    }
    RunFramesUntil(now + 2.0);
    // A burst whose time grew without a new variant reports nothing.
    stats.seconds += 1.0;
    RunFramesUntil(now + 2.0);

    std::vector<std::string> lines;
    for (const std::string& line : LoggedLines())
        if (line.find("GPU shader compiles settled") != std::string::npos)
            lines.push_back(line.substr(line.find("GPU shader")));
    EXPECT_THAT(lines, ElementsAre("GPU shader compiles settled: 10 variants in 0.100 s (total 10 in 0.100 s)",
                                   "GPU shader compiles settled: 5 variants in 0.100 s (total 15 in 0.200 s)"));
}

TEST_F(ClientRenderingTest, UIViewIsTheWindowInPixelsTimesThePixelDensity)
{
    client = std::make_unique<ke::studio::Client>();
    struct Case
    {
        int32_t width, height;
        float density;
        int32_t viewWidth, viewHeight;
    };
    for (const Case& c : {Case{1280, 720, 1.5f, 1920, 1080}, Case{1920, 1080, 1.0f, 1920, 1080},
                          Case{1366, 768, 1.25f, 1707, 960}, Case{0, 0, 2.0f, 0, 0}})
    {
        client->SetScreenSizes(c.width, c.height, 1.0f, 1.0f, 1.0f, 1.0f);
        const auto size = client->GetUIViewSize(c.density);
        EXPECT_EQ(size[0], c.viewWidth) << c.width << "x" << c.height << " at " << c.density;
        EXPECT_EQ(size[1], c.viewHeight) << c.width << "x" << c.height << " at " << c.density;
    }
}

TEST_F(ClientRenderingTest, RenderUIMapsTheWindowsPixelsOntoClipSpace)
{
    ke::graphics::AdapterDesc desc;
    desc.type = ke::graphics::AdapterType::Null;
    auto renderer = ke::renderer::Renderer::Create(desc, Root().generic_string(), nullptr, nullptr);
    ASSERT_TRUE(renderer);
    ke::renderer::SetRenderer(renderer.get());
    client = std::make_unique<ke::studio::Client>();
    client->SetScreenSizes(1280, 720, 1280.0f, 720.0f, 1280.0f, 720.0f);
    ke::studio::GetContext().SetDisplayScale(1.5f);
    renderer->UseTwoViews();

    client->RenderUI();

    ke::studio::GetContext().SetDisplayScale(1.0f);
    const auto& views = renderer->contextStack.back();
    ASSERT_EQ(views.size(), 1u);
    EXPECT_THAT(views[0].viewport, ElementsAre(0, 0, 1920, 1080));
    // Row vectors: the top left corner of the window to (-1, 1), the bottom
    // right one to (1, -1), depth 0 to -1.
    const auto clip = [&](float x, float y) {
        const auto& m = views[0].projPersp;
        return std::array<float, 3>{x * m(0, 0) + y * m(1, 0) + m(3, 0), x * m(0, 1) + y * m(1, 1) + m(3, 1),
                                    m(3, 2)};
    };
    EXPECT_THAT(clip(0.0f, 0.0f), ElementsAre(-1.0f, 1.0f, -1.0f));
    EXPECT_THAT(clip(1280.0f, 720.0f), ElementsAre(1.0f, -1.0f, -1.0f));
    EXPECT_FLOAT_EQ(views[0].projPersp(2, 2), -2.0f);
    ke::renderer::SetRenderer(nullptr);
}

TEST_F(ClientRenderingTest, ScreenSizesReachTheInputStateAndTheScenesCameras)
{
    // Before Init there is no scene: the sizes are stored and the input
    // state takes the window.
    client = std::make_unique<ke::studio::Client>();
    client->SetScreenSizes(800, 600, 640.0f, 480.0f, 320.0f, 240.0f);
    EXPECT_EQ(ke::Input::Instance().WindowSize().x, 800);
    EXPECT_EQ(ke::Input::Instance().WindowSize().y, 600);
    EXPECT_EQ(client->GetViewportSize()[0], 640.0f);
    EXPECT_EQ(client->GetRenderSize()[1], 240.0f);

    client.reset();
    StartClient();
    ke::scene::Scene& scene = *client->GetScene();
    const auto object = scene.CreateObject(scene.GetRoot().get(), "Cam");
    ASSERT_TRUE(object);
    const auto camera = scene.AddCameraComponent(object.get());
    ASSERT_TRUE(camera);
    client->SetScreenSizes(1280, 720, 1000.0f, 500.0f, 1000.0f, 500.0f);
    EXPECT_FLOAT_EQ(camera->GetProjection().GetAspectRatio(), 2.0f);
}
} // namespace
