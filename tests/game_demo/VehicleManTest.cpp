/*
 * Tests path driving by setting the public fields of _VehicleMan directly and reading back what a
 * call changed. StraightPath fills path 0 and Vehicle puts a body in the world and binds it to
 * slot 0; DrivePathStep then moves the slot's parameter along the path and returns the driving
 * inputs. Matrix positions and search distances are in DC while path lengths and the helpers'
 * arguments are in metres, so kDcPerMetre appears where the two meet. Drawing is checked through a
 * canvas that stores the lines and labels it is given.
 */
#include "game_demo/VehicleMan.h"

#include "../kv_t/OutputCapture.h"
#include "Core/Math/Matrix.h"
#include "game_demo/LegacyPhysicsVehicles/LegacyVehicleSetup.h"
#include "kvPhys/ObjWorld.h"
#include "kvPhys/PhysMath.h"
#include "kvPhys/PhysWorld.h"
#include "kvPhys/QvObj2.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace
{
using kvphys::kDcPerMetre;

TEST(WrapPathParamTest, WrapsIntoTheDrivenRange)
{
    // The result lies between 0 and 0.9999, not up to 1: -1e-9 would wrap to just under 1 and is
    // held at 0.9999, while 0.99995 already counts as the start. -7.75 gains 8 and gives 0.25.
    // Values too large to have a fraction, NaN and infinity fall back to 0.
    const struct
    {
        float in, out;
    } cases[] = {
        {1.0f, 0.0f},   {1.5f, 0.5f},       {-0.25f, 0.75f}, {-1e-9f, 0.9999f},
        {0.5f, 0.5f},   {0.99995f, 0.0f},   {-7.75f, 0.25f}, {1e30f, 0.0f},
        {-1e30f, 0.0f}, {std::numeric_limits<float>::quiet_NaN(), 0.0f},
        {std::numeric_limits<float>::infinity(), 0.0f},
    };
    for (const auto& c : cases)
        EXPECT_NEAR(WrapPathParam(c.in), c.out, 1e-6f) << c.in;
}

class VehicleManTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        // Objects go before the two worlds they live in. GoogleTest runs TearDown before the
        // fixture's members are destroyed, so man and setup still exist here.
        _QvObj2_::DestroyAllObjects(QvObjWorld::Get(), true);
        KvPhysWorld::TearDown();
        QvObjWorld::TearDown();
    }

    // Path 0: keys every 10 m along +x from the origin, clamped at the ends.
    void StraightPath(int keys, float length)
    {
        KEEntityPath::CamPath& path = man->paths[0];
        // Keys are appended, so a second call on the same manager lengthens the path. Callers that
        // need a fresh one reset or replace the manager first.
        for (int j = 0; j < keys; ++j)
        {
            KEEntityPath::_CamPathElm key;
            key.matrix[12] = float(j) * 10.0f * kDcPerMetre;
            path.keys.push_back(key);
        }
        path.loopMode = 1;
        // The length is stated separately and not worked out from the keys, which lets a test give
        // five keys spanning 40 m a length of 19.9.
        path.length = length;
    }
    // A body in a domain at position (m) heading along yaw (0 +x, pi/2 +z),
    // bound to slot 0 at parameter param on path 0.
    int32_t Vehicle(float x, float z, float yaw, float param)
    {
        // Each call creates another body and points slot 0 at it; earlier bodies stay in the world
        // until TearDown.
        const int32_t index = setup.CreateLegacyObject("car", nullptr, 8192.0f);
        EXPECT_GE(setup.SetLegacyObjectDomain(index, 1), -1);
        TMatrix4<float> m;
        const float c = std::cos(yaw), s = std::sin(yaw);
        // Row 0 is the heading, (cos, 0, sin): yaw 0 gives +x and pi/2 gives +z. Row 3 holds the
        // position in DC.
        m(0, 0) = c, m(0, 2) = s, m(2, 0) = -s, m(2, 2) = c;
        m(3, 0) = x * kDcPerMetre, m(3, 2) = z * kDcPerMetre;
        QvObjWorld::Get().objects.Get(index)->SetFrameMatrix(&m, false);
        // Overwrites the whole slot, so a parameter moved by an earlier step goes back to param.
        man->slots[0] = {index, -1, 0, _VehicleMan::kUnboundTime, 0, -1, 0, param};
        return index;
    }

    std::unique_ptr<_VehicleMan> man = std::make_unique<_VehicleMan>();
    LegacyPhysics::LegacyVehicleSetup setup;
    kvtest::KvOutCapture capture;
};

TEST_F(VehicleManTest, SlotsAreCountedFoundAndSelected)
{
    EXPECT_EQ(man->CountVehicles(), 0);
    man->slots[0].objectId = 7;
    man->slots[2].objectId = 9;
    // Slots 0 and 2 are taken and slot 1 is free, yet the count is 1: it does not reach past the
    // gap. FindVehicleSlot does, and finds object 9 in slot 2.
    EXPECT_EQ(man->CountVehicles(), 1);
    EXPECT_EQ(man->FindVehicleSlot(9), 2);
    EXPECT_EQ(man->FindVehicleSlot(8), -1);
    EXPECT_EQ(man->GetVehicleObject(2), 9);
    // Valid slots are 0 to 15, so 16 and -1 are the nearest indices outside on either side.
    EXPECT_EQ(man->GetVehicleObject(16), -1);
    EXPECT_EQ(man->GetVehicleObject(-1), -1);
    EXPECT_EQ(man->SelectVehicle(16), -1);
    // An empty slot can be selected: slot 3 holds no object here. Only the index has to be in
    // range.
    EXPECT_EQ(man->SelectVehicle(3), 0);
    EXPECT_EQ(man->selectedSlot, 3);

    StraightPath(5, 40.0f);
    // Speed, path and selection are all moved off their defaults first, so the checks after
    // ClearPaths show a real reset.
    man->speed = -3.0f;
    man->ClearPaths();
    EXPECT_EQ(man->CountVehicles(), 0);
    EXPECT_EQ(man->selectedSlot, -1);
    EXPECT_EQ(man->paths[0].KeyCount(), 0);
    EXPECT_EQ(man->speed, 15.0f);
    // The last path width and the last slot are read to show that the reset reaches the end of
    // both arrays.
    EXPECT_EQ(man->pathWidth[19], 5.0f);
    EXPECT_EQ(man->slots[15].bindTime, -268435455);
    EXPECT_EQ(man->slots[15].param, -1.0f);
}

TEST_F(VehicleManTest, PathsThatCannotBeDrivenGiveTheZeroOutput)
{
    // Each row breaks one condition and keeps the others drivable, so a zero output can be traced
    // to that condition. The limits shown are four keys, 20 m of length, a speed clearly above
    // zero, a path index below 20 and a parameter that is not negative.
    const struct
    {
        int keys;
        float length;
        float speed;
        int32_t path;
        float param;
    } cases[] = {
        {3, 30.0f, 15.0f, 0, 0.1f},  // 3 keys
        {5, 19.9f, 15.0f, 0, 0.1f},  // under 20 m
        {5, 40.0f, 0.0f, 0, 0.1f},   // no speed
        {5, 40.0f, 1e-7f, 0, 0.1f},  // next to none
        {5, 40.0f, 15.0f, 20, 0.1f}, // no such path
        {5, 40.0f, 15.0f, 0, -0.5f}, // not driving
    };
    for (const auto& c : cases)
    {
        // Without the reset the keys of the previous row would stay, and the three-key condition
        // could not be set up again in a later row.
        man->ResetVehicleMan();
        StraightPath(c.keys, c.length);
        man->speed = c.speed;
        Vehicle(0.0f, 0.0f, 0.0f, c.param);
        man->slots[0].path = c.path;
        const _VehicleMan::DriveOutput out = man->DrivePathStep(0, 1.0f);
        EXPECT_EQ(out.accelerate + out.decelerate + out.steerLeft + out.steerRight + out.forwardSpeed +
                      out.pathAlignment,
                  0.0f)
            << c.keys << " " << c.length << " " << c.speed;
        // A refused step must also leave the slot where it was, not just return zeros.
        EXPECT_EQ(man->slots[0].param, c.param);
    }
    man->ResetVehicleMan();
    StraightPath(3, 30.0f);
    // The search answers -1 when the path has too few keys, while GetPathPoint answers an unmoved
    // identity matrix, both for this path and for the index -1.
    EXPECT_EQ(man->FindPathParamAtDistance(0, 0.1f, 8192.0f, 1, 6), -1.0f);
    const KEEntityPath::_CamPathElm point = man->GetPathPoint(0, 0.5f);
    EXPECT_EQ(point.matrix[12], 0.0f);
    EXPECT_EQ(point.matrix[0], 1.0f);
    const KEEntityPath::_CamPathElm outside = man->GetPathPoint(-1, 0.5f);
    EXPECT_EQ(outside.matrix[12], 0.0f);
    EXPECT_EQ(man->DrivePathStep(16, 1.0f).accelerate, 0.0f);
}

TEST_F(VehicleManTest, ParameterSearchFindsTheDistanceAlongThePath)
{
    StraightPath(9, 80.0f);
    for (const int direction : {1, -1})
    {
        // The distance is always positive and the direction carries the sign. Seven iterations
        // have to land within 0.2 m of the 10 m asked for.
        const float param = man->FindPathParamAtDistance(0, 0.5f, 10.0f * kDcPerMetre, direction, 7);
        const float x = man->GetPathPoint(0, param).matrix[12];
        const float from = man->GetPathPoint(0, 0.5f).matrix[12];
        EXPECT_NEAR((x - from) / kDcPerMetre, 10.0f * float(direction), 0.2f) << direction;
    }
}

TEST_F(VehicleManTest, TheStepMovesTheSlotByFrameTimeTimesSpeed)
{
    StraightPath(9, 80.0f);
    // Metres per parameter here over the path's length.
    const float factor =
        (man->GetPathPoint(0, 0.501f).matrix[12] - man->GetPathPoint(0, 0.5f).matrix[12]) / kDcPerMetre / 0.08f;
    ASSERT_GT(factor, 0.5f);
    ASSERT_LT(factor, 2.0f);
    for (const float seconds : {0.0f, 0.06f})
    {
        // frameSeconds is a plain function pointer, so the lambda cannot capture; it reads the
        // value from a static instead. The unary plus turns it into a pointer that can share the
        // conditional with nullptr.
        static float s_seconds;
        s_seconds = seconds;
        man->frameSeconds = seconds > 0.0f ? +[] { return s_seconds; } : nullptr;
        Vehicle(40.0f, 0.0f, 0.0f, 0.5f);
        // With no callback a frame counts as 0.03 s. At 15 m/s and a step scale of 2 that asks for
        // about 0.9 m, and the 0.06 s callback for about 1.8 m.
        const float frame = seconds > 0.0f ? seconds : 0.03f;
        const float expected = man->FindPathParamAtDistance(0, 0.5f, frame * factor * 15.0f * 2.0f * kDcPerMetre, 1, 7);
        man->DrivePathStep(0, 2.0f);
        EXPECT_FLOAT_EQ(man->slots[0].param, expected) << seconds;
        EXPECT_GT(man->slots[0].param, 0.5f);
    }
    // Backwards with a negative speed.
    man->frameSeconds = nullptr;
    // The sign of the speed becomes the search direction: the expected distance stays positive and
    // the direction is -1.
    man->speed = -15.0f;
    Vehicle(40.0f, 0.0f, 0.0f, 0.5f);
    man->DrivePathStep(0, 1.0f);
    EXPECT_LT(man->slots[0].param, 0.5f);
    EXPECT_FLOAT_EQ(man->slots[0].param,
                    man->FindPathParamAtDistance(0, 0.5f, 0.03f * factor * 15.0f * kDcPerMetre, -1, 7));
}

TEST_F(VehicleManTest, SteeringTurnsTowardsTheTargetAndFarVehiclesAccelerate)
{
    StraightPath(9, 80.0f);
    man->pathWidth[0] = 0.0f; // no sideways offset
    // The path runs along +x and the body stands near its target, so only the heading differs.
    // Facing +z (yaw pi/2) calls for a left turn, facing -z for a right one. The alignment is the
    // cosine of the angle between heading and path, so it is near 0 in the first two rows and
    // about 0.955 in the last two.
    const struct
    {
        float yaw;
        bool left;
    } cases[] = {{1.5707964f, true}, {-1.5707964f, false}, {0.3f, true}, {-0.3f, false}};
    for (const auto& c : cases)
    {
        Vehicle(40.0f, 0.0f, c.yaw, 0.5f);
        const _VehicleMan::DriveOutput out = man->DrivePathStep(0, 1.0f);
        EXPECT_EQ(out.steerLeft > 0.0f, c.left) << c.yaw;
        EXPECT_EQ(out.steerRight > 0.0f, !c.left) << c.yaw;
        EXPECT_NEAR(out.pathAlignment, std::cos(c.yaw), 1e-4f) << c.yaw;
        // Next to its target it brakes.
        EXPECT_EQ(out.accelerate, 0.0f);
        EXPECT_EQ(out.decelerate, 1.0f);
    }
    // 14 m behind the target: beyond 10 m it accelerates, and the slot
    // still moves on (under 15 m).
    Vehicle(26.0f, 0.0f, 0.0f, 0.5f);
    const _VehicleMan::DriveOutput far = man->DrivePathStep(0, 1.0f);
    EXPECT_GT(far.accelerate, 0.5f);
    EXPECT_GT(man->slots[0].param, 0.5f);
    // 30 m off: the slot waits for the vehicle.
    Vehicle(40.0f, 30.0f, 0.0f, 0.5f);
    man->DrivePathStep(0, 1.0f);
    EXPECT_EQ(man->slots[0].param, 0.5f);
}

TEST_F(VehicleManTest, TheNoiseRangeIsMeasuredOnceAndOffsetsStayWithinTheHalfWidth)
{
    // The path direction is +x, so a sideways offset may only have a z part.
    const KvVec3f d{1.0f, 0.0f, 0.0f};
    float largest = 0.0f;
    for (int i = 0; i < 200; ++i)
    {
        const KvVec3f o = man->GetPathLeftRightOffset(i % 16, float(i) / 200.0f, d, 2.5f * kDcPerMetre, 1.0f);
        EXPECT_EQ(o.x, 0.0f);
        EXPECT_EQ(o.y, 0.0f);
        EXPECT_LE(std::fabs(o.z), 2.5f * kDcPerMetre * 1.0001f);
        // The largest offset must pass 0.5 m, otherwise a function that returned zero each time
        // would meet the upper bound too.
        largest = std::max(largest, std::fabs(o.z));
    }
    EXPECT_GT(largest, 0.5f * kDcPerMetre);
    EXPECT_LT(man->noiseMin, 0.0f);
    EXPECT_GT(man->noiseMax, 0.0f);
    const std::string text = capture.Text();
    const std::string line = "_KvProjCore::_VehicleMan::GetPathLeftRightOffset: noise range was calculated as ";
    // Has to be an assertion that stops the test: on empty output find does not return 0, and
    // back() below needs a non-empty string. The second search starts at 1, so it would catch the
    // message being logged again by any of the 200 calls.
    ASSERT_EQ(text.find(line), 0u) << text;
    EXPECT_EQ(text.find(line, 1), std::string::npos);
    EXPECT_EQ(text.back(), '\n');
}
} // namespace

namespace
{
struct RecordingCanvas : VehiclePathCanvas
{
    struct Line
    {
        KvVec3f from, to;
        float colour[3];
    };
    std::vector<Line> lines;
    std::vector<std::pair<KvVec3f, std::string>> labels;
    void Line(const KvVec3f& from, const KvVec3f& to, const float colour[3]) override
    {
        // The colour arrives as a pointer, so its three components are copied one by one. Label
        // likewise copies its text into a string, so nothing here depends on the caller's buffers
        // after the call.
        lines.push_back({from, to, {colour[0], colour[1], colour[2]}});
    }
    void Label(const KvVec3f& at, const char* text, const float[3]) override { labels.emplace_back(at, text); }
};

// Paths of 3 keys are not drawn; a 4-key path of 30 m with a 1 m step is 31
// points (30 lines, at the parameters j / 30) in its colour, magenta when selected, and with the keys
// 4 uprights and labels, the selected key's taller and framed with its
// place, which its move velocity shifts first.
TEST_F(VehicleManTest, PathsAreDrawnAtTheirStepWithTheirKeys)
{
    // A red of 0.5 in the table means the path's own colour, and 1.0 means the selection colour
    // replaced it.
    const float grey[3] = {0.5f, 0.5f, 0.5f};
    struct Case
    {
        const char* what;
        int keys;
        bool drawKeys;
        int32_t selected;
        size_t lines;
        float red;
    };
    const Case cases[] = {
        {"three keys", 3, true, -1, 0, 0},
        {"four keys", 4, false, -1, 30, 0.5f},
        {"selected", 4, false, 0, 30, 1.0f},
        {"with keys", 4, true, -1, 34, 0.5f},
    };
    for (const Case& k : cases)
    {
        // A new manager for each case keeps the keys of the previous path out of this one.
        man = std::make_unique<_VehicleMan>();
        StraightPath(k.keys, 30.0f);
        RecordingCanvas canvas;
        man->DrawPaths(canvas, k.drawKeys, grey, k.selected, 1.0f);
        // Stops the test on a wrong count, since the loop below indexes the first 30 lines.
        ASSERT_EQ(canvas.lines.size(), k.lines) << k.what;
        EXPECT_EQ(canvas.labels.size(), k.drawKeys && k.keys > 3 ? size_t(4) : size_t(0)) << k.what;
        if (k.lines == 0)
            continue;
        EXPECT_FLOAT_EQ(canvas.lines[0].colour[0], k.red) << k.what;
        // The line from the point at parameter i / 30 to the next one.
        for (size_t i = 0; i < 30; ++i)
            for (const auto& [end, param] : {std::pair{canvas.lines[i].from, float(i) / 30.0f},
                                             std::pair{canvas.lines[i].to, float(i + 1) / 30.0f}})
            {
                KEEntityPath::_CamPathElm point;
                // Compared exactly, so the drawing has to evaluate the path at j / 30 itself; a
                // parameter summed up in steps could differ in the last bits.
                KEEntityPath::EvaluatePath(man->paths[0], point, param);
                EXPECT_EQ(end, (KvVec3f{point.matrix[12], point.matrix[13], point.matrix[14]})) << k.what << i;
            }
    }

    man = std::make_unique<_VehicleMan>();
    StraightPath(4, 30.0f);
    // The key that is moved and framed comes from these two fields, while the path colour follows
    // the argument of DrawPaths.
    man->selectedPath = 0;
    man->selectedKey = 1;
    man->keyMoveVelocity[1] = 0.5f;
    RecordingCanvas canvas;
    // The label sits on top of the upright, 1.0 + 0.6 = 1.6 m up, while its text gives the key's
    // own place, 1.0 m. Key 2 is not selected: its upright is 0.3 m and its label just the number.
    man->DrawPaths(canvas, true, grey, 0, 1.0f);
    // Key 1 went up by 2 x 0.5 m; its upright is 0.6 m.
    const auto& [at, text] = canvas.labels[1];
    EXPECT_NEAR(at.x, 10.0f * kDcPerMetre, 1e-2f);
    EXPECT_NEAR(at.y, 1.6f * kDcPerMetre, 1e-2f);
    EXPECT_EQ(text, "--------------------\n| #1\n| @10.0,1.0,0.0\n--------------------");
    EXPECT_EQ(canvas.labels[2].second, "#2");
    EXPECT_NEAR(canvas.labels[2].first.y, 0.3f * kDcPerMetre, 1e-2f);
    EXPECT_LE(man->keyMoveVelocity[1], 0.5f);

    // A velocity that would put the key nowhere leaves it in place.
    for (const float velocity : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                                 3e38f})
    {
        // 3e38 is still a finite float, but doubled by the move it exceeds the float range. The
        // canvas keeps collecting in this loop, which may move its labels, so at and text must not
        // be read from here on.
        man->keyMoveVelocity[0] = velocity;
        man->DrawPaths(canvas, true, grey, 0, 1.0f);
        EXPECT_EQ(man->paths[0].keys[1].matrix[12], 10.0f * kDcPerMetre) << velocity;
    }
}
// The driving logic drawn: the search's 7 iteration lines and labels with
// its start label, then the 4 logic lines and the inputs text above the
// vehicle; the offset line and label only on every fourth drawn step. The
// output is the same as without drawing.
TEST_F(VehicleManTest, DebugDrawingShowsTheSearchAndTheDrivingLogic)
{
    StraightPath(9, 80.0f);
    man->pathWidth[0] = 0.0f; // no drifting sideways offset
    Vehicle(26.0f, 0.0f, 0.0f, 0.5f);
    // Taken without a canvas as the reference. It also shows that undrawn steps do not advance the
    // offset's rhythm, as call 0 below still draws it.
    const _VehicleMan::DriveOutput plain = man->DrivePathStep(0, 1.0f);
    for (int call = 0; call < 5; ++call)
    {
        // The step moves the slot, so it is bound again at 0.5 to give each call the same start as
        // the reference.
        Vehicle(26.0f, 0.0f, 0.0f, 0.5f);
        RecordingCanvas canvas;
        const _VehicleMan::DriveOutput out = man->DrivePathStep(0, 1.0f, &canvas);
        EXPECT_EQ(out.accelerate, plain.accelerate);
        EXPECT_EQ(out.steerRight, plain.steerRight);
        // Five calls cover a full round: the offset appears at calls 0 and 4 and is absent at 1 to
        // 3.
        const bool offsetDrawn = call % 4 == 0;
        EXPECT_EQ(canvas.lines.size(), size_t(7 + 4 + (offsetDrawn ? 1 : 0))) << call;
        ASSERT_EQ(canvas.labels.size(), size_t(7 + 1 + 1 + (offsetDrawn ? 1 : 0))) << call;
        // Labels 0 to 6 belong to the iterations and 7 to the start. Index 8 is the offset when
        // drawn, otherwise the logic text, which is therefore read from the back. rfind with
        // position 0 tests for a prefix.
        EXPECT_EQ(canvas.labels[7].second.rfind("start: currDist=0.000\nerr=", 0), 0u);
        if (offsetDrawn)
        {
            EXPECT_EQ(canvas.labels[8].second.rfind("ofs:", 0), 0u);
        }
        const std::string& logic = canvas.labels.back().second;
        EXPECT_EQ(logic.rfind("deltaDist=", 0), 0u) << logic;
        EXPECT_NE(logic.find("\nSpd:ACC\n"), std::string::npos) << logic;
        EXPECT_NE(logic.find(fmt::format("\naccCf={:.2f}\n", plain.accelerate)), std::string::npos) << logic;
    }
}
} // namespace
