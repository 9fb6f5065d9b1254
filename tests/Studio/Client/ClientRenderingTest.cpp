// The client's view sizes, and the UI's pixel-space view on the null
// adapter.

#include "ClientFixture.h"

#include "Core/UI/Input.h"
#include "Renderer/Renderer.h"
#include "Scene/Component.h"
#include "Scene/Object.h"
#include "Scene/Scene.h"

#include <gmock/gmock.h>

#include <cmath>

namespace
{
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Checks the sizes the client derives from SetScreenSizes and the view that RenderUI sets up,
// using a null adapter so that no graphics device is needed. SetScreenSizes takes three pairs in
// this order: window, viewport and render size. A Client that is made but not started is enough
// where no scene is involved; the camera check needs StartClient first.
class ClientRenderingTest : public ke::test::ClientFixture
{
};

TEST_F(ClientRenderingTest, UIViewIsTheWindowInPixelsTimesThePixelDensity)
{
    client = std::make_unique<ke::studio::Client>();
    struct Case
    {
        int32_t width, height;
        float density;
        int32_t viewWidth, viewHeight;
    };
    // The result is cut, not rounded: 1366 * 1.25 is 1707.5 and gives 1707. A window of 0 by 0
    // gives an empty view.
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
    // 1280 x 720 times 1.5 gives the viewport of 1920 x 1080, while the matrix still takes window
    // coordinates up to 1280 and 720.
    ke::studio::GetContext().SetDisplayScale(1.5f);
    renderer->UseTwoViews();

    client->RenderUI();

    // The context is shared, so the scale goes back before the first ASSERT that could leave the
    // test early.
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
    // The renderer is a local, so the global pointer to it is cleared before it is destroyed.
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

    // The first client is destroyed before StartClient makes another, so two never exist at once.
    client.reset();
    StartClient();
    ke::scene::Scene& scene = *client->GetScene();
    const auto object = scene.CreateObject(scene.GetRoot().get(), "Cam");
    ASSERT_TRUE(object);
    const auto camera = scene.AddCameraComponent(object.get());
    ASSERT_TRUE(camera);
    client->SetScreenSizes(1280, 720, 1000.0f, 500.0f, 1000.0f, 500.0f);
    // 1000 / 500 is 2. The window's own 1280 / 720 would give about 1.78, so the camera does not
    // follow the window size.
    EXPECT_FLOAT_EQ(camera->GetProjection().GetAspectRatio(), 2.0f);
}
} // namespace
