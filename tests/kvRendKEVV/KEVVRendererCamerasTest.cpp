/*
 * Checks how the renderer takes in cameras and how it moves entities on from their last received
 * motion state. The camera tests go through SetCameras, or through the same renderer seen as the
 * streaming engine's interface, and read back the slot table and its bit masks. The extrapolation
 * tests pass a hand-made entity and a time in microseconds to ExtrapolateState, then read the
 * transform and the applied time. The fixture puts the renderer's clock under manual control, so
 * the tests decide when a repeated warning is due.
 */
#include "kvRendKEVV/KEVVRenderer.h"

#include "kvRendKEVV/KEVVRendContext.h"
#include "kv_t/OutputCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

namespace KERendVolume
{
namespace
{
using Renderer = _KEVVRenderer;

// The context is declared before the renderer and so is destroyed after it; the renderer gets its
// address in Init and reads it again in CameraFromContext.
class KEVVRendererCamerasTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_renderer.Init(&m_context);
        m_renderer.Clock().SetManualUs(0);
    }

    _KEVVRendContext m_context;
    Renderer m_renderer;
};

TEST_F(KEVVRendererCamerasTest, SetCamerasFillsSlotsAndMasks)
{
    const int32_t slots[2] = {0, 5};
    const int64_t handles[2] = {-3, 77};
    m_renderer.SetCameras(slots, handles, 0, nullptr);
    EXPECT_EQ(m_renderer.Cameras().active_cam_mask, 0u);

    // Without camera records the slots are still filled and marked valid. Slots 0 and 5 set bits 0
    // and 5, which gives 0b100001 in both masks. Slot 0 with handle -3 has localB set, slot 5 with
    // handle 77 has not.
    m_renderer.SetCameras(slots, handles, 2, nullptr);
    const CameraRecord& local = m_renderer.Cameras().cameras[0];
    EXPECT_EQ(local.valid, 1);
    EXPECT_EQ(local.localA, 0);
    EXPECT_EQ(local.localB, 1);
    EXPECT_EQ(m_renderer.Cameras().cameras[5].localB, 0);
    EXPECT_EQ(m_renderer.Cameras().active_cam_mask, 0b100001u);
    EXPECT_EQ(m_renderer.Cameras().newCamMask, 0b100001u);
    EXPECT_EQ(m_renderer.GetClientHandle(5), 77);
    EXPECT_EQ(m_renderer.FirstClientSlot(), 5);

    m_renderer.RemoveAll();
    EXPECT_EQ(m_renderer.FirstClientSlot(), -1);
    EXPECT_EQ(m_renderer.Cameras().active_cam_mask, 0u);
}

TEST_F(KEVVRendererCamerasTest, SlotsOutsideTheTableAreRefused)
{
    kvtest::KvOutCapture out;
    const int32_t slots[3] = {64, -1, 2};
    const int64_t handles[3] = {9, 9, 9};
    // The count of 2 stops before the usable slot 2, so the mask stays 0. The call below with a
    // count of 3 shows that a refused entry does not end the loop: slot 2 is still taken and gives
    // 0b100.
    m_renderer.SetCameras(slots, handles, 2, nullptr);
    EXPECT_EQ(out.Text(), "Error: _KEVVRenderer::SetCameras: Invalid camera slot == 64!\n"
                          "Error: _KEVVRenderer::SetCameras: Invalid camera slot == -1!\n");
    EXPECT_EQ(m_renderer.Cameras().active_cam_mask, 0u);
    m_renderer.SetCameras(slots, handles, 3, nullptr);
    EXPECT_EQ(m_renderer.Cameras().active_cam_mask, 0b100u);
    EXPECT_EQ(m_renderer.ScanRecords()[2].valid, 1);

    // The streaming engine's hook takes the same road.
    const int32_t index = 70;
    const uint64_t id = 5;
    ke::kvstreaming::IStreamingRenderer& hook = m_renderer;
    hook.SetCameras(&index, &id, 1);
    EXPECT_EQ(m_renderer.Cameras().active_cam_mask, 0b100u);
    const int32_t good = 3;
    hook.SetCameras(&good, &id, 1);
    EXPECT_EQ(m_renderer.GetClientHandle(3), 5);
}

// The streaming engine lists each client with the position of its slot's
// camera; a slot outside the table has none.
TEST_F(KEVVRendererCamerasTest, CameraPositionIsTheSlotsPose)
{
    CameraRecord camera;
    camera.pose[12] = 16384.0f;
    camera.pose[13] = -8192.0f;
    camera.pose[14] = 4096.0f;
    const int32_t slot = 7;
    const int64_t handle = 42;
    m_renderer.SetCameras(&slot, &handle, 1, &camera);
    ke::kvstreaming::IStreamingRenderer& hook = m_renderer;
    const struct
    {
        int32_t slot;
        float expected[3];
    } cases[] = {{7, {16384.0f, -8192.0f, 4096.0f}}, {0, {0.0f, 0.0f, 0.0f}}, {64, {0.0f, 0.0f, 0.0f}},
                 {-1, {0.0f, 0.0f, 0.0f}}};
    for (const auto& c : cases)
    {
        // The output starts at 1, so the expected zeros prove that the call writes a position even
        // for the unfilled slot 0 and for 64 and -1.
        float pos[3] = {1.0f, 1.0f, 1.0f};
        hook.CameraPosition(c.slot, pos);
        EXPECT_EQ(pos[0], c.expected[0]) << c.slot;
        EXPECT_EQ(pos[1], c.expected[1]) << c.slot;
        EXPECT_EQ(pos[2], c.expected[2]) << c.slot;
    }
}

TEST_F(KEVVRendererCamerasTest, CameraFromTheRenderContext)
{
    // The 60 degrees are vertical; the horizontal angle follows from the aspect: 2 atan(tan(30) x
    // 1.7777778) = 91.49 degrees. The camera made below uses radians, so 60 becomes 1.0471976.
    m_context.SetViewFov(60.0f, 1.7777778f, true);
    EXPECT_NEAR(m_context.GetViewCamera().hFovDeg, 91.49f, 0.01f);
    m_context.GetViewCamera().pose[12] = 100.0f;
    // A near distance of 0 is replaced by 8192, and the far distance expected with it is 1000
    // times that.
    m_context.GetViewCamera().nearDist = 0.0f;
    m_context.SetDetail(250);
    CameraRecord camera = m_renderer.CameraFromContext();
    EXPECT_NEAR(camera.vFov, 1.0471976f, 1e-6f);
    EXPECT_EQ(camera.nearDist, 8192.0f);
    EXPECT_EQ(camera.farDist, 8192000.0f);
    EXPECT_EQ(camera.viewport[0], 320);
    EXPECT_EQ(camera.viewport[1], 200);
    EXPECT_EQ(camera.detail, 250.0f);
    EXPECT_EQ(camera.sphere[0], 100.0f);
    EXPECT_EQ(camera.sphere[3], 8192.0f);
    EXPECT_EQ(camera.resolutionDivisor[0], 1.0f);
    EXPECT_EQ(camera.foveated, 1);

    m_context.SetViewport(1280, 720);
    m_context.PostProcess().resolutionMode = 0x327832; // '2x2'
    camera = m_renderer.CameraFromContext();
    EXPECT_EQ(camera.viewport[0], 1280);
    EXPECT_EQ(camera.resolutionDivisor[0], 2.0f);
    EXPECT_EQ(camera.resolutionDivisor[1], 2.0f);
    m_context.PostProcess().resolutionMode = 0x31783162; // '1x1b'
    EXPECT_EQ(m_renderer.CameraFromContext().resolutionDivisor[1], 1.0f);
}

TEST(KEVVRendContextEulerTest, RotationOrderIsZThenXThenY)
{
    float yOnly[9];
    const float quarterY[3] = {0.0f, float(M_PI / 2), 0.0f};
    EulerRotation(quarterY, yOnly);
    const float expectedY[9] = {0, 0, 1, 0, 1, 0, -1, 0, 0};
    for (int i = 0; i < 9; ++i)
        EXPECT_NEAR(yOnly[i], expectedY[i], 1e-6f) << i;

    // Rz(90) Rx(90): Rz = [0 -1 0; 1 0 0; 0 0 1], Rx = [1 0 0; 0 0 -1; 0 1 0].
    float zx[9];
    // Two turns are needed to tell the order: Rx times Rz would give the rows 0 -1 0, 0 0 -1, 1 0
    // 0 instead of those expected here.
    const float angles[3] = {float(M_PI / 2), 0.0f, float(M_PI / 2)};
    EulerRotation(angles, zx);
    const float expected[9] = {0, 0, 1, 1, 0, 0, 0, 1, 0};
    for (int i = 0; i < 9; ++i)
        EXPECT_NEAR(zx[i], expected[i], 1e-6f) << i;
}

class KEVVExtrapolateTest : public KEVVRendererCamerasTest
{
protected:
    // Gives an entity with a valid state at 1 s that moves along x at speed 1, which amounts to
    // 8192 DC per second. Reset comes first so that it cannot undo the values set after it.
    Renderer::_Entity MovingEntity(int32_t kind)
    {
        Renderer::_Entity e{};
        e.Reset();
        e.predictionCf = 1.0f;
        e.transform.kind = kind;
        e.motionState.flags = 1;
        e.motionState.stateTimeUs = 1000000;
        e.motionState.velocity[0] = 1.0f;
        return e;
    }
};

TEST_F(KEVVExtrapolateTest, MovesFromTheLastReceivedState)
{
    Renderer::_Entity e = MovingEntity(kvTransformMatrix);
    // The state is 0.2 s old: 0.2 x 8192 = 1638.4. Up to 0.33 s the elapsed time is used as it is.
    m_renderer.ExtrapolateState(e, 1200000, 1.0f);
    EXPECT_NEAR(e.transform.matrix[12], 1638.4f, 0.01f);
    EXPECT_FLOAT_EQ(e.motionState.appliedTime, 0.2f);
    // Only the part not applied yet is added.
    m_renderer.ExtrapolateState(e, 1300000, 1.0f);
    EXPECT_NEAR(e.transform.matrix[12], 0.3f * 8192, 0.01f);

    // Two seconds on the time has saturated; later calls add almost nothing.
    m_renderer.ExtrapolateState(e, 3000000, 1.0f);
    // For 2 s elapsed this gives about 0.784 s, or 6422 DC. The formula approaches 0.33 x (1 + pi
    // / 2), about 0.848 s or 6950 DC, and the call at 60 s is held to that bound.
    const double saturated = 0.33 + 0.33 * std::atan((2.0 - 0.33) / 0.33);
    EXPECT_NEAR(e.motionState.appliedTime, saturated, 1e-5);
    EXPECT_NEAR(e.transform.matrix[12], saturated * 8192, 0.05);
    m_renderer.ExtrapolateState(e, 60000000, 1.0f);
    EXPECT_LT(e.transform.matrix[12], 0.33 * (1 + M_PI / 2) * 8192 + 0.05);
    EXPECT_FLOAT_EQ(e.transform.matrix[0], 1.0f);
}

TEST_F(KEVVExtrapolateTest, KindsAndSwitches)
{
    Renderer::_Entity integer = MovingEntity(kvTransformIntTranslation);
    // An integer translation keeps its x in the first word's bits.
    const int32_t x = 10;
    std::memcpy(&integer.transform.matrix[0], &x, sizeof x);
    // 0.3 s give 2457.6 DC; the fraction is lost in the integer, so x becomes 2467.
    m_renderer.ExtrapolateState(integer, 1300000, 1.0f);
    int32_t moved = 0;
    std::memcpy(&moved, &integer.transform.matrix[0], sizeof moved);
    EXPECT_EQ(moved, 10 + 2457);

    Renderer::_Entity identity = MovingEntity(kvTransformIdentity);
    m_renderer.ExtrapolateState(identity, 1300000, 1.0f);
    EXPECT_EQ(identity.transform.matrix[12], 0.0f);
    EXPECT_FLOAT_EQ(identity.motionState.appliedTime, 0.3f);

    Renderer::_Entity off = MovingEntity(kvTransformMatrix);
    off.renderFlags &= ~Renderer::kRenderExtrapolate;
    // The applied time starts at 0.4 so that the 0 expected below shows a real reset.
    off.motionState.appliedTime = 0.4f;
    m_renderer.ExtrapolateState(off, 1500000, 1.0f);
    EXPECT_EQ(off.transform.matrix[12], 0.0f);
    EXPECT_EQ(off.motionState.appliedTime, 0.0f);

    Renderer::_Entity invalid = MovingEntity(kvTransformMatrix);
    invalid.motionState.flags = 0;
    m_renderer.ExtrapolateState(invalid, 1500000, 1.0f);
    EXPECT_EQ(invalid.motionState.appliedTime, 0.0f);
}

// A server's motion may name any speed and any state time: positions
// saturate at the DC range and the elapsed time does not overflow.
TEST_F(KEVVExtrapolateTest, ExtremeStatesSaturateTheIntegerTranslation)
{
    struct Case
    {
        float velocity;
        int64_t stateTimeUs;
        int32_t x;
    };
    // In the third case the elapsed time, INT64_MAX minus INT64_MIN, does not fit in a signed
    // 64-bit integer. It has to end at the limit of about 0.848 s, which gives 10 + 6949 = 6959.
    for (const Case& c : {Case{1e30f, 1000000, INT32_MAX}, Case{-1e30f, 1000000, INT32_MIN},
                          Case{1.0f, INT64_MIN, 10 + int32_t(0.33 * (1 + M_PI / 2) * 8192)}})
    {
        Renderer::_Entity e = MovingEntity(kvTransformIntTranslation);
        const int32_t x = 10;
        std::memcpy(&e.transform.matrix[0], &x, sizeof x);
        e.motionState.velocity[0] = c.velocity;
        e.motionState.stateTimeUs = c.stateTimeUs;
        m_renderer.ExtrapolateState(e, INT64_MAX, 1.0f);
        int32_t moved = 0;
        std::memcpy(&moved, &e.transform.matrix[0], sizeof moved);
        EXPECT_NEAR(moved, c.x, 1) << c.velocity << " " << c.stateTimeUs;
        EXPECT_TRUE(std::isfinite(e.motionState.appliedTime));
    }
}

TEST_F(KEVVExtrapolateTest, TurnsAboutTheBoxCentre)
{
    Renderer::_Entity e = MovingEntity(kvTransformMatrix);
    e.motionState.velocity[0] = 0.0f;
    e.motionState.angularVelocity[2] = float(2 * M_PI); // a quarter turn in 0.25 s about z
    // The box spans -100 to 300 in x, so its centre is (100, 0, 0). A turn about the entity's
    // origin would carry that point to y = 100 or -100; here it has to stay, while matrix[1] shows
    // that the quarter turn was made.
    const AABB3i box{-100, -100, -100, 300, 100, 100};
    std::memcpy(e.entityDesc + 8, &box, sizeof(box));
    m_renderer.ExtrapolateState(e, 1250000, 1.0f);
    const KvVec3f centre{100, 0, 0};
    const KvVec3f moved = e.transform.TransformPointRel(centre, {0, 0, 0});
    EXPECT_NEAR(moved.x, 100.0f, 1e-3f);
    EXPECT_NEAR(moved.y, 0.0f, 1e-3f);
    EXPECT_NEAR(std::fabs(e.transform.matrix[1]), 1.0f, 1e-5f);
}

TEST_F(KEVVExtrapolateTest, VelocityWarningsAtMostEveryThirtySeconds)
{
    kvtest::KvOutCapture out;
    Renderer::_Entity e = MovingEntity(kvTransformMatrix);
    m_renderer.ExtrapolateState(e, 1100000, 1.0f);
    EXPECT_EQ(out.Text(),
              "Warning: _KEVVRenderer::_Entity::ExtrapolateState: unexpected non-zero entity velocity 1.0000000\n");
    out.Clear();
    // The interval runs on the renderer's clock, not on the time passed to ExtrapolateState. At
    // 29.999 s nothing is printed; the next millisecond reaches 30 s, and by then both speeds are
    // non-zero, so both warnings appear.
    m_renderer.Clock().StepUs(29999000);
    m_renderer.ExtrapolateState(e, 1200000, 1.0f);
    EXPECT_EQ(out.Text(), "");
    m_renderer.Clock().StepUs(1000);
    e.motionState.angularVelocity[1] = 0.5f;
    m_renderer.ExtrapolateState(e, 1300000, 1.0f);
    EXPECT_EQ(out.Text(),
              "Warning: _KEVVRenderer::_Entity::ExtrapolateState: unexpected non-zero entity velocity 1.0000000\n"
              "Warning: _KEVVRenderer::_Entity::ExtrapolateState: unexpected non-zero entity angular speed "
              "0.5000000\n");
}
} // namespace
} // namespace KERendVolume
