/*
 * Checks the matrices, viewport and pixel size that a Context holds, first on contexts built
 * directly and then on those in a renderer's contextStack. The direct tests build a context from
 * viewport, eye, projection and a fourth matrix, then compare its derived members with values
 * worked out by hand. The stack tests read and change the last entry of contextStack, which is a
 * vector of views indexed by currentEye. They need MakeRenderer to succeed first, as they
 * dereference renderer.
 */
#include "Renderer/Context.h"

#include "Renderer/Renderer.h"
#include "Renderer/RendererTestSupport.h"

#include <gtest/gtest.h>

namespace
{
using ke::renderer::Context;

TEST(ContextTest, DefaultIsIdentityWithAZeroViewport)
{
    const Context context;
    EXPECT_TRUE(context.eye.IsIdentity());
    EXPECT_TRUE(context.viewProjPerspInv.IsIdentity());
    EXPECT_TRUE(context.hmdInv.IsIdentity());
    EXPECT_EQ(context.viewport, (Context::Viewport{0, 0, 0, 0}));
    EXPECT_EQ(context.pixelSizeFactor, 0.0f);
    EXPECT_EQ(context.projection.GetFovY(), 60.0f);
    EXPECT_EQ(context.projection.GetNear(), 0.5f);
    EXPECT_EQ(context.projection.GetFar(), 2000.0f);
}

TEST(ContextTest, BuiltContextsReadTheirProjectionBackAndDeriveTheirMatrices)
{
    const struct
    {
        float fov, aspect, zNear, zFar;
        int32_t width;
        // The expected value is 50 * 2 tan(fov / 2) / width. At 90 degrees tan(45) is 1, so 100 /
        // 1000 gives 0.1.
        float pixelSize; // GetPixelSize(50)
    } cases[] = {
        {90.0f, 1.0f, 0.1f, 10000.0f, 1000, 0.1f},
        {60.0f, 16.0f / 9.0f, 0.5f, 2000.0f, 1920, 50.0f * 2.0f * 0.57735026f / 1920.0f},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.fov);
        const TMatrix4<float> projection = TMatrix4<float>::Perspective(c.fov, c.aspect, c.zNear, c.zFar);
        // The eye both turns and moves, so a result that wrongly kept the translation, or lost the
        // rotation, would differ from the expected matrix below.
        const TMatrix4<float> eye = TMatrix4<float>::RotationY(0.5f) * TMatrix4<float>::Translation({1, 2, 3});
        Context context({0, 0, c.width, 600}, eye, projection, TMatrix4<float>::Translation({0, 1.7f, 0}));
        EXPECT_NEAR(context.projection.GetNear(), c.zNear, c.zNear * 1e-3f);
        // Near over far is 1e-5 in the first case, while floats just above 1 lie about 1.2e-7
        // apart, so rounding alone can cost far around one percent.
        EXPECT_NEAR(context.projection.GetFar(), c.zFar, c.zFar * 1e-2f); // m22 + 1 is tiny in float
        EXPECT_NEAR(context.projection.GetFovY(), c.fov, 1e-3f);
        EXPECT_NEAR(context.projection.GetAspectRatio(), c.aspect, 1e-5f);
        EXPECT_NEAR(context.GetPixelSize(50.0f), c.pixelSize, 1e-6f);
        const TMatrix4<float> roundTrip = context.viewProjPersp * context.viewProjPerspInv;
        const TMatrix4<float> eyeTrip = context.eye * context.eyeInv;
        const TMatrix4<float> hmdTrip = context.hmd * context.hmdInv;
        for (int r = 0; r < 4; ++r)
            for (int col = 0; col < 4; ++col)
            {
                const float want = r == col ? 1.0f : 0.0f;
                EXPECT_NEAR(roundTrip(r, col), want, 1e-3f);
                EXPECT_NEAR(eyeTrip(r, col), want, 1e-5f);
                EXPECT_NEAR(hmdTrip(r, col), want, 1e-5f);
            }
        // The view-projection without the eye's translation.
        TMatrix4<float> rotation = context.eyeInv;
        // Translation sits in row 3 and products apply from left to right, so resetting that row
        // leaves the pure rotation, which then goes before the projection.
        rotation.rows[3] = {0, 0, 0, 1};
        const TMatrix4<float> want = rotation * projection;
        for (int r = 0; r < 4; ++r)
            for (int col = 0; col < 4; ++col)
                EXPECT_FLOAT_EQ(context.viewRotProjPersp(r, col), want(r, col));
        // A new viewport recomputes the factor from the stored projection.
        EXPECT_NEAR(context.SetViewport({0, 0, c.width * 2, 600}), c.pixelSize / 100.0f, 1e-7f);
    }
}

TEST(ContextTest, AnEyeThatIsOnlyTranslatedKeepsTheProjectionInViewRotProjPersp)
{
    const TMatrix4<float> projection = TMatrix4<float>::Perspective(75.0f, 1.5f, 0.1f, 100.0f);
    const Context context({0, 0, 100, 100}, TMatrix4<float>::Translation({4, -5, 6}), projection, {});
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            EXPECT_FLOAT_EQ(context.viewRotProjPersp(r, c), projection(r, c));
}

// GoogleTest does not allow TEST and TEST_F in one suite, so the tests that need the renderer
// fixture get a suite name of their own.
class ContextStackTest : public ke::test::RendererFixture
{
};

TEST_F(ContextStackTest, StartsWithOneDefaultViewAndAveragesTheEyes)
{
    ASSERT_TRUE(MakeRenderer());
    ASSERT_EQ(renderer->contextStack.size(), 1u);
    ASSERT_EQ(renderer->contextStack.back().size(), 1u);
    EXPECT_EQ(renderer->GetMidEyePosition(), (std::array<float, 3>{0.0f, 0.0f, 0.0f}));
    const TMatrix4<float> projection = TMatrix4<float>::Perspective(90.0f, 1.0f, 0.1f, 100.0f);
    // The eyes differ in x alone, by -0.03 and 0.03, so the mean is x = 0 with the shared height
    // of 1.7.
    renderer->contextStack.push_back({Context({0, 0, 10, 10}, TMatrix4<float>::Translation({-0.03f, 1.7f, 0}),
                                              projection, {}),
                                      Context({0, 0, 10, 10}, TMatrix4<float>::Translation({0.03f, 1.7f, 0}),
                                              projection, {})});
    const auto mid = renderer->GetMidEyePosition();
    EXPECT_NEAR(mid[0], 0.0f, 1e-7f);
    EXPECT_FLOAT_EQ(mid[1], 1.7f);
    EXPECT_EQ(mid[2], 0.0f);
    // After the pop the default view is on top again, so a midpoint remembered from the pushed
    // pair would show up here as 1.7.
    renderer->contextStack.pop_back();
    EXPECT_EQ(renderer->GetMidEyePosition()[1], 0.0f);
}

TEST_F(ContextStackTest, SetViewportChangesTheCurrentViewOnlyAndItsPixelSize)
{
    ASSERT_TRUE(MakeRenderer());
    const TMatrix4<float> projection = TMatrix4<float>::Perspective(90.0f, 1.0f, 0.1f, 100.0f);
    renderer->contextStack.back() = {Context({0, 0, 10, 10}, {}, projection, {}),
                                     Context({0, 0, 10, 10}, {}, projection, {})};
    // A reference, not a copy, so the checks see what SetViewport does to the renderer's own
    // views.
    const std::vector<Context>& views = renderer->contextStack.back();
    renderer->currentEye = 1;
    renderer->SetViewport({5, 6, 200, 100});
    EXPECT_EQ(views[1].viewport, (Context::Viewport{5, 6, 200, 100}));
    EXPECT_NEAR(views[1].pixelSizeFactor, 2.0f / 200.0f, 1e-6f) << "2 tan(fov / 2) / width";
    EXPECT_EQ(views[0].viewport, (Context::Viewport{0, 0, 10, 10}));

    // Index 2 is one past the two views. The call must neither grow the vector nor fall back to
    // another view.
    renderer->currentEye = 2;
    renderer->SetViewport({0, 0, 1, 1});
    ASSERT_EQ(views.size(), 2u) << "a view without a context gets none";
    EXPECT_EQ(views[1].viewport, (Context::Viewport{5, 6, 200, 100}));
    renderer->currentEye = 0;
}

TEST(ContextTest, IsRegisteredAsRendererContext)
{
    ke::test::RegisterRendererTestTypes();
    EXPECT_EQ(KETypeOf<Context>(), 912);
}
} // namespace
