#include "proj_demo_interact/VRGuiCanvas.h"

#include <gtest/gtest.h>

namespace
{
bool Near(const KvCanvasMatrix& a, const KvCanvasMatrix& b, float tolerance)
{
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            if (std::fabs(a(r, c) - b(r, c)) > tolerance)
                return false;
    return true;
}

KvCanvasMatrix Translation(float x, float y, float z)
{
    return KvCanvasMatrix::Translation(TVector3<float>{x, y, z});
}

TEST(VRGuiCanvas, AFreshCanvasVisitsTwoOneThreeZero)
{
    _VRGuiCanvas canvas;
    // The constructor's reset has made the first cycle already.
    std::vector<int32_t> visited{canvas.modes[canvas.modePosition]};
    for (int i = 0; i < 3; ++i)
    {
        VRGuiCanvasCycleMode(canvas, KvCanvasMatrix(), KvCanvasMatrix(), 1.0f);
        visited.push_back(canvas.modes[canvas.modePosition]);
    }
    EXPECT_EQ(visited, (std::vector<int32_t>{2, 1, 3, 0}));
    EXPECT_TRUE(Near(canvas.transform, KvCanvasMatrix(), 0.0f));
    EXPECT_TRUE(Near(canvas.saved, KvCanvasMatrix(), 0.0f));
}

TEST(VRGuiCanvas, PlacementPerMode)
{
    _VRGuiCanvas canvas;
    canvas.distance = 2.0f;
    canvas.offset[0] = 0.5f;
    const KvCanvasMatrix head = Translation(100, 200, 300);
    const KvCanvasMatrix given = Translation(1, 2, 3);

    // Mode 2 (after the reset): tilted, at the offsets times 8192 x scale; S = T x G.
    VRGuiCanvasResetModes(canvas);
    const KvCanvasMatrix tilted = canvas.transform;
    const float pi = 3.14159265f;
    EXPECT_TRUE(Near(tilted,
                     KvCanvasMatrix::RotationX(pi / 2) * KvCanvasMatrix::RotationY(-pi / 6) *
                         Translation(0.5f * 8192.0f, 0, 0),
                     1e-3f));
    // y turns onto z, then 30 degrees back about y.
    EXPECT_NEAR(tilted(1, 0), -0.5f, 1e-6f);
    EXPECT_NEAR(tilted(1, 2), 0.8660254f, 1e-6f);
    EXPECT_TRUE(Near(canvas.saved, tilted * KvCanvasMatrix(), 1e-4f));

    // From 2 to 1: T = (T x G) x R^-1, S the identity.
    VRGuiCanvasCycleMode(canvas, head, given, 1.0f);
    EXPECT_TRUE(Near(canvas.transform, tilted * given * head.GetInverted(), 1e-2f));
    EXPECT_TRUE(Near(canvas.saved, KvCanvasMatrix(), 0.0f));

    // From 1 to 3 at scale 2: T at -d x 8192 x scale along z, S = T x R^-1.
    VRGuiCanvasCycleMode(canvas, head, given, 2.0f);
    EXPECT_EQ(canvas.scale, 2.0f);
    EXPECT_TRUE(Near(canvas.transform, Translation(0, 0, -2.0f * 8192.0f * 2.0f), 1e-3f));
    EXPECT_TRUE(Near(canvas.saved, canvas.transform * head.GetInverted(), 1e-2f));

    // From 3 to 0: both identities; from 0 to 2 and on to 1 from 0 needs the list changed.
    VRGuiCanvasCycleMode(canvas, head, given, 1.0f);
    EXPECT_TRUE(Near(canvas.transform, KvCanvasMatrix(), 0.0f));
    canvas.modes[1] = 1;
    VRGuiCanvasCycleMode(canvas, head, given, 1.0f);
    EXPECT_TRUE(Near(canvas.transform, Translation(0, 0, -2.0f * 8192.0f) * head.GetInverted(), 1e-2f));
}

TEST(VRGuiCanvas, ReturningToOneFromThreeRestoresTheSavedTransform)
{
    _VRGuiCanvas canvas;
    canvas.modes[0] = 3;
    canvas.modes[1] = 1;
    canvas.modeCount = 2;
    canvas.modePosition = 0;
    canvas.saved = Translation(7, 8, 9);
    VRGuiCanvasCycleMode(canvas, KvCanvasMatrix(), KvCanvasMatrix(), 1.0f);
    EXPECT_TRUE(Near(canvas.transform, Translation(7, 8, 9), 0.0f));
    EXPECT_TRUE(Near(canvas.saved, KvCanvasMatrix(), 0.0f));
}

TEST(VRGuiCanvas, RelativeTransformIsAByTheInverseOfB)
{
    KvCanvasMatrix out;
    const KvCanvasMatrix a = KvCanvasMatrix::RotationZ(0.3f) * Translation(5, 6, 7);
    const KvCanvasMatrix b = KvCanvasMatrix::RotationY(1.1f) * Translation(-2, 0, 4);
    RelativeTransform(out, a, b);
    EXPECT_TRUE(Near(out * b, a, 1e-4f));
}
} // namespace
