// The render context loader: mono fills only the main camera, side by side
// splits the view and places the eyes beside the camera, eye poses from
// the camera, the deprecation warning's 1 in 1000, the planes carried by a
// matrix, and the voxel scene's LOD reference point against numpy.

#include "kvRendKEVV/KEVVRendContextLoader.h"

#include "Support/LoggerFixture.h"
#include "Support/TempDir.h"
#include "kv_t/OutputCapture.h"
#include "kv_t/PythonCheck.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <sstream>

namespace
{
// A camera at (1000, 2000, 3000) looking along its own axes (identity).
std::unique_ptr<KvVolumeRenderScene> Scene(uint32_t flags)
{
    // The scene matrix puts z at -3000.9 while the camera's transform and matrix hold +3000, so
    // the sign of a result tells which one it came from. The fractions tell truncation from
    // rounding: 1000.7 must give 1000, not 1001.
    auto s = std::make_unique<KvVolumeRenderScene>();
    s->matrix = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1000.7f, 2000.2f, -3000.9f, 1};
    s->view.x = 10;
    s->view.width = 801;
    s->view.height = 600;
    for (size_t i = 0; i < 6; ++i)
        s->planes[i] = {i % 3 == 0 ? 1.0f : 0.0f, i % 3 == 1 ? 1.0f : 0.0f, i % 3 == 2 ? 1.0f : 0.0f, -float(i)};
    s->tag = 7;
    s->value = 9;
    KvSceneCamera& c = s->camera;
    // As the tests use them, 0 is mono, 1 the deprecated stereo path, 2 side by side, and 4 added
    // to 2 takes the eyes from the camera's own poses.
    c.stereo.flags = flags;
    c.stereo.eyeOffset = 0.03f;
    c.stereo.stereoAngle = 0.0f;
    c.transform.position = {1000.0f, 2000.0f, 3000.0f};
    c.transform.axes[0] = {1, 0, 0};
    c.transform.axes[1] = {0, 1, 0};
    c.transform.axes[2] = {0, 0, 1};
    c.matrix = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1000, 2000, 3000, 1};
    return s;
}

// Runs one load and keeps both ends of it, so a test can compare the context with its scene. The
// loader gets raw pointers and lives only inside the constructor; the members own the objects.
struct Loaded
{
    std::unique_ptr<KvVolumeRenderScene> scene;
    std::unique_ptr<_RendContext> context = std::make_unique<_RendContext>();
    explicit Loaded(std::unique_ptr<KvVolumeRenderScene> s) : scene(std::move(s))
    {
        _KERendContextLoader loader{scene.get(), context.get(), 0, nullptr};
        loader.LoadContext();
    }
};

class KEVVRendContextLoaderTest : public ke::test::LoggerFixture
{
};

TEST_F(KEVVRendContextLoaderTest, MonoFillsTheMainCameraOnly)
{
    Loaded l(Scene(0));
    const _RendContext& c = *l.context;
    // The position is the scene matrix's translation cut toward zero: -3000.9 gives -3000, where
    // rounding down would give -3001.
    EXPECT_EQ(c.camStates[2].position, (std::array<int32_t, 3>{1000, 2000, -3000}));
    EXPECT_EQ(c.camStates[2].box.minX, 1000);
    EXPECT_EQ(c.camStates[2].box.maxZ, -3000);
    EXPECT_EQ(c.camStates[2].view.width, 801);
    EXPECT_EQ(c.camStates[0].view.width, 0);
    EXPECT_EQ(c.camStates[1].matrix[15], 0.0f);
    EXPECT_EQ(c.sceneTag, 7u);
    EXPECT_EQ(c.sceneValue, 9u);
    EXPECT_EQ(c.camStateCount, 0);
    EXPECT_EQ(c.rangeSteps, (std::array<float, 4>{0.1f, 0.3f, 0.7f, 1.0f}));
    EXPECT_EQ(c.pixelScaleStep, (std::array<float, 3>{0.1f, 0.1f, 0.1f}));
}

TEST_F(KEVVRendContextLoaderTest, SideBySideSplitsTheViewAndPlacesTheEyes)
{
    // The once flags are static and outlast a loader, so what an earlier test in the same process
    // set would otherwise carry over into this one.
    _KERendContextLoader::ResetOnceFlags();
    auto scene = Scene(2);
    scene->camera.stereo.stereoAngle = 0.1f;
    Loaded l(std::move(scene));
    const _RendContext& c = *l.context;
    // 0.03 m is 245.76 DC to either side.
    EXPECT_NEAR(c.camStates[0].matrix[12], 1000.0f - 245.76f, 0.01f);
    EXPECT_NEAR(c.camStates[1].matrix[12], 1000.0f + 245.76f, 0.01f);
    EXPECT_NEAR(c.camStates[0].matrix[14], 3000.0f, 0.01f);
    // Turned about y by +0.1 (left) and -0.1 (right).
    EXPECT_NEAR(c.camStates[0].matrix[0], std::cos(0.1f), 1e-6f);
    EXPECT_NEAR(c.camStates[0].matrix[2], -std::sin(0.1f), 1e-6f);
    EXPECT_NEAR(c.camStates[1].matrix[2], std::sin(0.1f), 1e-6f);
    EXPECT_EQ(c.camStates[0].view.x, 10);
    // 801 / 2 is 400 in whole pixels. The right eye starts at 10 + 400 = 410, and the odd column
    // at the view's right edge belongs to neither eye.
    EXPECT_EQ(c.camStates[0].view.width, 400);
    EXPECT_EQ(c.camStates[1].view.x, 410);
    EXPECT_EQ(c.camStates[1].view.width, 400);
    EXPECT_EQ(c.camStates[2].view.width, 801);
    // The box spans both eyes, cut to whole DC: 1000 - 245.76 = 754.24 gives 754, and 1245.76
    // gives 1245.
    EXPECT_EQ(c.viewBox.minX, 754);
    EXPECT_EQ(c.viewBox.maxX, 1245);
    EXPECT_EQ(c.camStates[2].box.minX, 754);
    EXPECT_EQ(c.camStates[2].position[0], 1000);
    // The eye's planes: the scene's carried by the eye matrix.
    EXPECT_EQ(c.camStates[0].planes, KvTransformFrustumPlanes(l.scene->planes, c.camStates[0].matrix));
}

TEST_F(KEVVRendContextLoaderTest, EyePosesComeFromTheCamera)
{
    _KERendContextLoader::ResetOnceFlags();
    auto scene = Scene(2 | 4);
    for (int e = 0; e < 2; ++e)
    {
        auto& eye = scene->camera.eyes[e];
        eye.matrix = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 500.0 + 100 * e, 20, 30, 1};
        eye.position = {500.9 + 100 * e, 20, 30};
        eye.planes[0] = {0, 0, 1, float(e)};
    }
    kvtest::KvOutCapture capture;
    Loaded l(std::move(scene));
    Loaded again(Scene(2 | 4));
    const _RendContext& c = *l.context;
    EXPECT_EQ(c.camStates[1].position[0], 600);
    // Eye 1's plane arrives as given. Carried by the eye matrix, which moves z by 30, its last
    // number would be 1 - 30 = -29.
    EXPECT_EQ(c.camStates[1].planes[0][3], 1.0f);
    // With the poses given, the view is not split, although flag 2 is set.
    EXPECT_EQ(c.camStates[0].view.width, 801);
    EXPECT_EQ(c.viewBox.minX, 500);
    EXPECT_EQ(c.viewBox.maxX, 600);
    const std::string text = capture.Text();
    EXPECT_NE(text.find("TODO: Need to fix float->dbl"), std::string::npos);
    EXPECT_EQ(text.find("TODO"), text.rfind("TODO"));
}

// A camera past the 32-bit DC range (or a broken one) gives positions and
// boxes at the range's ends, 0 for NaN, whichever path places the eyes.
TEST_F(KEVVRendContextLoaderTest, CamerasBeyondTheIntRangeStopAtItsEnds)
{
    _KERendContextLoader::ResetOnceFlags();
    kvtest::KvOutCapture capture;
    auto mono = Scene(0);
    mono->matrix[12] = 1e12f;
    mono->matrix[13] = -1e12f;
    mono->matrix[14] = std::nanf("");
    Loaded m(std::move(mono));
    // 2147483520 is 2^31 - 128, the largest float below 2^31. INT32_MAX has no float form: it
    // would round up to 2^31, which no longer fits an int32_t.
    EXPECT_EQ(m.context->camStates[2].position, (std::array<int32_t, 3>{2147483520, -2147483520, 0}));
    EXPECT_EQ(m.context->viewBox.maxX, 2147483520);

    auto poses = Scene(2 | 4);
    for (int e = 0; e < 2; ++e)
    {
        auto& eye = poses->camera.eyes[e];
        eye.matrix = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1e12, 0, 0, 1};
        // For eye 0 this points the other way from the matrix, so the checks show which is read:
        // the eye's position in the context comes from the matrix, the view box from this field.
        eye.position = {e == 0 ? -1e12 : 1e12, std::nan(""), 0};
    }
    poses->camera.matrix[12] = -1e12f;
    Loaded p(std::move(poses));
    EXPECT_EQ(p.context->camStates[0].position[0], 2147483520);
    // The box is clamped from doubles, which hold INT32_MAX exactly, so its ends are 2147483647
    // and its negative instead of the float limits.
    EXPECT_EQ(p.context->viewBox.minX, -2147483647);
    EXPECT_EQ(p.context->viewBox.maxX, 2147483647);
    EXPECT_EQ(p.context->viewBox.maxY, 0);
    // In stereo the main camera follows camera.matrix, here -1e12, and not the scene matrix, which
    // still says 1000.7.
    EXPECT_EQ(p.context->camStates[2].position[0], -2147483520);

    auto older = Scene(2);
    // Without poses the eyes start from the transform's position. 3e9 is past 2^31 (about
    // 2.147e9), and an offset of 246 DC does not bring it back.
    older->camera.transform.position = {3e9f, 0.0f, 0.0f};
    Loaded o(std::move(older));
    EXPECT_EQ(o.context->camStates[1].position[0], 2147483520);
    EXPECT_EQ(o.context->viewBox.maxX, 2147483520);
}

TEST_F(KEVVRendContextLoaderTest, TheOlderStereoPathWarnsOnceInAThousand)
{
    _KERendContextLoader::ResetOnceFlags();
    kvtest::KvOutCapture capture;
    auto scene = Scene(1);
    auto context = std::make_unique<_RendContext>();
    _KERendContextLoader loader{scene.get(), context.get(), 0, nullptr};
    size_t warnings = 0, at1001 = 0;
    // Warnings at loads 1, 1001 and 2001 make three; stopping at 2000 would leave out the last.
    for (int load = 1; load <= 2001; ++load)
    {
        const size_t before = capture.Text().size();
        loader.LoadContext();
        if (capture.Text().size() != before)
        {
            ++warnings;
            at1001 += load == 1001 ? 1 : 0;
        }
    }
    EXPECT_EQ(warnings, 3u);
    EXPECT_EQ(at1001, 1u);
    EXPECT_NE(capture.Text().find("Warning: This code is deprecated and can't be used in VR!"), std::string::npos);
}

TEST_F(KEVVRendContextLoaderTest, PlanesFollowARigidMatrix)
{
    // The plane x = 5 moved by +10 in x is x = 15; turned by 90 degrees
    // about z (x to y) it is y = 15.
    KvPlanes planes{};
    planes[0] = {1, 0, 0, -5};
    const auto moved = KvTransformFrustumPlanes(planes, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 10, 0, 0, 1});
    EXPECT_EQ(moved[0], (std::array<float, 4>{1, 0, 0, -15}));
    // The first row is where x goes, here to y. The turn is about the origin, so the plane's
    // distance of 15 stays.
    const auto turned = KvTransformFrustumPlanes(moved, {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});
    EXPECT_EQ(turned[0], (std::array<float, 4>{0, 1, 0, -15}));
}

// Biasing on: numpy's P and |P0 - P| for each row (lodFactor, scale,
// lodLimit, bias); off: the eye itself with radius 0. Each case also loads
// the context and sets the identity transform.
TEST_F(KEVVRendContextLoaderTest, TheLodReferencePointFollowsTheBiasAsNumpyComputesIt)
{
    ASSERT_TRUE(kvtest::HasPython3()) << "python3 (package python3) is needed";
    struct Case
    {
        float lodFactor, scale, lodLimit, bias;
    };
    // The reaches are 1 * 2 = 2 without a limit (negative), 3 * 1.5 cut to 2, 0.5 * 4 = 2 below
    // its limit, and 0, since a limit of 0 does cut. In the first row P0 lies 2 * 8192 = 16384 DC
    // behind the eye and bias 0 scales by 1.05 / 0.05 = 21, so P.x is -8830.4 + 9830.4 * 21 =
    // 197608 and the radius 344064.
    const Case cases[] = {{1.0f, 2.0f, -1.0f, 0.0f}, {3.0f, 1.5f, 2.0f, 0.5f}, {0.5f, 4.0f, 10.0f, 1.0f},
                          {2.0f, 1.0f, 0.0f, 0.25f}};
    const TVector3<float> eye{1000.0f, -2000.0f, 30000.0f};
    // Unit length (0.36 + 0.64 = 1), so P0 lies exactly the reach times 8192 from the eye.
    const TVector3<float> dir{0.6f, 0.0f, 0.8f};
    std::ostringstream rows;
    for (const Case& c : cases)
        rows << "(" << c.lodFactor << "," << c.scale << "," << c.lodLimit << "," << c.bias << "),";
    ke::test::TempDir dir_;
    const auto printed = kvtest::RunPython(dir_ / "lod.py", R"(
import numpy as np
E = np.array([1000.0, -2000.0, 30000.0]); D = np.array([0.6, 0.0, 0.8])
for f, s, limit, b in [)" + rows.str() + R"(]:
    reach = f * s if limit < 0 else min(f * s, limit)
    p0 = E - D * reach * 8192.0
    p = p0 + (E - p0) * (1.05 / (b + 0.05))
    print(*p, np.linalg.norm(p0 - p))
)");
    ASSERT_TRUE(printed.has_value());
    std::istringstream in(*printed);
    auto scene = Scene(0);
    _RendContext context;
    _KERendContextLoader loader{scene.get(), &context, 0, nullptr};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.bias);
        KvLodSettings lod;
        lod.on = true;
        lod.bias = c.bias;
        lod.scale = c.scale;
        lod.extra[1] = 7.0f;
        PrepareRendContext(loader, lod, eye, dir, c.lodFactor, c.lodLimit);
        double expected[4] = {};
        ASSERT_TRUE(in >> expected[0] >> expected[1] >> expected[2] >> expected[3]) << *printed;
        for (int a = 0; a < 3; ++a)
        {
            // The relative part allows for float precision on large values, the fixed 1e-3 for
            // expected values near 0.
            EXPECT_NEAR(context.lodPoint[size_t(a)], expected[a], std::abs(expected[a]) * 1e-6 + 1e-3) << a;
            EXPECT_EQ(context.lodPointDc[size_t(a)], int32_t(context.lodPoint[size_t(a)])) << a;
        }
        EXPECT_NEAR(context.lodRadius, expected[3], expected[3] * 1e-6 + 1e-3);
        EXPECT_EQ(context.lod.extra[1], 7.0f);
        EXPECT_EQ(context.transform[0], 1.0f);
        EXPECT_EQ(context.transform[15], 1.0f);
        EXPECT_EQ(context.sceneTag, 7u) << "the context was loaded";
    }

    KvLodSettings off;
    PrepareRendContext(loader, off, eye, dir, 3.0f, -1.0f);
    EXPECT_EQ(context.lodPoint, (std::array<float, 3>{1000.0f, -2000.0f, 30000.0f}));
    EXPECT_EQ(context.lodRadius, 0.0f);
    EXPECT_EQ(context.lodPointDc, (std::array<int32_t, 3>{1000, -2000, 30000}));

    // A point beyond the 32-bit range truncates to its end, not past it.
    KvLodSettings far;
    far.on = true;
    far.scale = 1e6f;
    // The reach is 1000 * 1e6 = 1e9 without a limit, about 8.2e12 DC, and the direction's x and z
    // are positive, so both coordinates pass 2^31.
    PrepareRendContext(loader, far, eye, dir, 1000.0f, -1.0f);
    EXPECT_EQ(context.lodPointDc[0], 2147483520);
    EXPECT_EQ(context.lodPointDc[2], 2147483520);
}
} // namespace
