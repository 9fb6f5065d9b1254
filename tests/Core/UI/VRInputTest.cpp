/*
 * Feeds hand-made controller, headset and eye-gaze states into an Input and checks the events,
 * button queries and synthetic mouse records that come out. The fixture opens a first frame, and a
 * test calls BeginFrame again before an update whose events it wants to see alone. Input compares
 * a new state with what it kept from earlier updates, so the order of updates matters: appearing,
 * pressing and releasing show only as changes.
 */
#include "Core/UI/VRInput.h"

#include "Core/UI/Input.h"
#include "Core/UI/InputEventRecord.h"
#include "Core/UI/InputEvents.h"
#include "Support/LoggerFixture.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <vector>

namespace
{
using namespace ke::test;
using ke::Input;
using ke::VRControllerEventType;
using ke::VRControllerState;
using Type = VRControllerEventType;

constexpr uint64_t kLeft = 0;
constexpr uint64_t kRight = 1;
constexpr uint32_t kA = 1;
constexpr uint32_t kTrigger = 32;

class VRInputTest : public LoggerFixture
{
protected:
    void SetUp() override
    {
        LoggerFixture::SetUp();
        input.SetWindowSize(800, 600);
        input.BeginFrame();
    }

    static VRControllerState Valid(float trigger = 0.0f, uint32_t buttons = 0)
    {
        VRControllerState state;
        state.valid = true;
        state.trigger = trigger;
        state.buttons = buttons;
        return state;
    }

    // Reads the controller part of each event without looking at its category, so it suits only
    // tests that update no headset or eye gaze.
    std::vector<Type> ControllerTypes() const
    {
        std::vector<Type> types;
        for (const ke::VREvent& event : input.VREvents())
            types.push_back(event.controller.type);
        return types;
    }

    // The synthetic left-button records of this frame, as event types.
    std::vector<uint32_t> LeftButtonRecords() const
    {
        std::vector<uint32_t> types;
        for (const auto& record : input.Events())
            if (record->event.button.button == SDL_BUTTON_LEFT)
                types.push_back(record->event.type);
        return types;
    }

    Input input;
};

// One first update yields the whole sequence, and its order is checked too: Added comes before the
// poses, and the button edge comes last. The half-pulled trigger adds no button press of its own
// here.
TEST_F(VRInputTest, AControllerThatAppearsGivesAddedThenPosesThenAnalogueEvents)
{
    VRControllerState state = Valid(0.5f, kA);
    state.thumbstick = {0.5f, 0.0f};
    input.UpdateVRController(kLeft, state);

    EXPECT_EQ(ControllerTypes(), (std::vector<Type>{Type::Added, Type::Pose, Type::PointerPose, Type::Trigger,
                                                    Type::Axis, Type::ButtonDown}));
    for (const ke::VREvent& event : input.VREvents())
    {
        EXPECT_EQ(event.category, ke::VREventCategory::Controller);
        EXPECT_EQ(event.controller.hand, 0);
    }
    EXPECT_TRUE(input.VRButtonDown(kLeft, kA));
    EXPECT_TRUE(input.VRButton(kLeft, kA));
    EXPECT_TRUE(input.VRIsControllerValid(kLeft));
    EXPECT_FLOAT_EQ(input.VRIndexTrigger(kLeft), 0.5f);
    EXPECT_FALSE(input.VRIsControllerValid(kRight));
    EXPECT_TRUE(LoggedLines().empty());

    // The next frame clears the edges and the events; held stays.
    input.BeginFrame();
    EXPECT_TRUE(input.VREvents().empty());
    EXPECT_FALSE(input.VRButtonDown(kLeft, kA));
    EXPECT_TRUE(input.VRButton(kLeft, kA));
}

// Both updates pass the same 0.5, yet the button goes down only at the second. The button thus
// follows the amount stored by the update before, while the Trigger event is sent both times.
TEST_F(VRInputTest, TheTriggerButtonFollowsOneUpdateBehind)
{
    input.UpdateVRController(kLeft, Valid(0.5f));
    EXPECT_FALSE(input.VRButton(kLeft, kTrigger));

    input.BeginFrame();
    input.UpdateVRController(kLeft, Valid(0.5f));
    EXPECT_EQ(ControllerTypes(), (std::vector<Type>{Type::Pose, Type::PointerPose, Type::Trigger, Type::ButtonDown}));
    EXPECT_TRUE(input.VRButtonDown(kLeft, kTrigger));
}

TEST_F(VRInputTest, AControllerLostWithAHeldButtonIsRemovedThenReleased)
{
    input.UpdateVRController(kLeft, Valid(0.0f, kA));
    input.BeginFrame();
    // A default state is not valid, which stands for a lost controller. The held A is still
    // released with an event and an edge, so code waiting for the button to come up is not left
    // hanging.
    input.UpdateVRController(kLeft, VRControllerState{});

    EXPECT_EQ(ControllerTypes(), (std::vector<Type>{Type::Removed, Type::ButtonUp}));
    EXPECT_EQ(input.VREvents()[1].controller.payload.button, kA);
    EXPECT_TRUE(input.VRButtonUp(kLeft, kA));
    EXPECT_FALSE(input.VRButton(kLeft, kA));
}

TEST_F(VRInputTest, TheRightTriggerPressesTheLeftMouseButtonOnceWhileHeldHigh)
{
    struct Step
    {
        float trigger;
        std::vector<uint32_t> records;
    };
    // Press and release have separate thresholds: 0.9 presses and 0.05 releases, while 0.5 keeps
    // whatever holds. So 0.5 gives no release in the third step, when the button is down, and no
    // press in the sixth, when it is up.
    const std::vector<Step> steps = {
        {0.9f, {SDL_MOUSEBUTTONDOWN}},
        {0.9f, {}}, // still held high: no second press
        {0.5f, {}},
        {0.05f, {SDL_MOUSEBUTTONUP}},
        {0.05f, {}},
        {0.5f, {}},
        {0.95f, {SDL_MOUSEBUTTONDOWN}},
    };
    for (size_t i = 0; i < steps.size(); ++i)
    {
        input.BeginFrame();
        input.UpdateVRController(kRight, Valid(steps[i].trigger));
        EXPECT_EQ(LeftButtonRecords(), steps[i].records) << "step " << i;
    }

    // The left hand drives no mouse button.
    input.BeginFrame();
    input.UpdateVRController(kLeft, Valid(0.9f));
    EXPECT_TRUE(LeftButtonRecords().empty());
}

TEST_F(VRInputTest, TheRightTriggerLeavesARealHeldLeftButtonAlone)
{
    RunFrame(input, {ButtonEvent(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT, 10, 10)});
    input.UpdateVRController(kRight, Valid(0.9f));
    EXPECT_EQ(LeftButtonRecords(), (std::vector<uint32_t>{SDL_MOUSEBUTTONDOWN})); // the real press only
    input.BeginFrame();
    // Letting the trigger go sends no release either: it never pressed the button, and a release
    // here would end the user's own drag.
    input.UpdateVRController(kRight, Valid(0.05f));
    EXPECT_TRUE(LeftButtonRecords().empty());
}

TEST_F(VRInputTest, QueriesOfAnUnknownHandAndOfANeverUpdatedController)
{
    const TVector3<float> dir = input.VRControllerDir(kLeft);
    EXPECT_FLOAT_EQ(dir.x, 0.0f);
    EXPECT_FLOAT_EQ(dir.y, -1.0f);
    EXPECT_FLOAT_EQ(dir.z, 0.0f);

    // Hand 2 is neither of the two known hands: its update is dropped, and its queries answer with
    // neutral values.
    input.UpdateVRController(2, Valid(1.0f, kA));
    EXPECT_TRUE(input.VREvents().empty());
    EXPECT_FALSE(input.VRButton(2, kA));
    EXPECT_EQ(input.VRIndexTrigger(2), 0.0f);
    const auto [position, rotation] = input.VRControllerTransform(2, 1);
    EXPECT_EQ(position, (TVector3<float>{}));
    EXPECT_EQ(rotation.w, 1.0f);
}

TEST_F(VRInputTest, ButtonValuesAndSpacesSelectSlotsAndPoses)
{
    // The slot is the position of the bit: 64 is 2 to the power 6. A value that is no single bit,
    // such as 3, falls back to slot 0.
    EXPECT_EQ(ke::VRButtonSlot(64), 6);
    EXPECT_EQ(ke::VRButtonSlot(3), 0);

    VRControllerState state = Valid(0.0f, kA);
    state.controllerPose.world.position = {1, 2, 3};
    // Elements 12 to 14 repeat the position as the matrix's translation, so the two agree
    // whichever of them a getter reads.
    state.controllerPose.world.matrix[12] = 1;
    state.controllerPose.world.matrix[13] = 2;
    state.controllerPose.world.matrix[14] = 3;
    state.controllerPose.local.position = {4, 5, 6};
    state.pointerPose.world.position = {7, 8, 9};
    input.UpdateVRController(kLeft, state);

    EXPECT_TRUE(input.VRButton(kLeft, 3)); // not a button: the slot of A
    EXPECT_EQ(input.VRControllerPos(kLeft), (TVector3<float>{1, 2, 3}));
    EXPECT_EQ(input.VRControllerTransform(kLeft, 1).first, (TVector3<float>{1, 2, 3}));
    EXPECT_EQ(input.VRControllerTransform(kLeft, 0).first, (TVector3<float>{4, 5, 6}));
    // Space 1 selects the world pose; 0 and the unknown 7 both give the local one.
    EXPECT_EQ(input.VRControllerTransform(kLeft, 7).first, (TVector3<float>{4, 5, 6}));
    EXPECT_EQ(input.VRPointerTransform(kLeft, 1).first, (TVector3<float>{7, 8, 9}));
}

TEST_F(VRInputTest, HeadsetAndEyeGazeReportAddedPoseAndRemoved)
{
    ke::VRTrackedState headset;
    headset.valid = true;
    headset.pose.world.position = {0, 1.7f, 0};
    input.UpdateVRHeadset(headset);
    input.UpdateVREyeGaze(ke::VRTrackedState{});
    ASSERT_EQ(input.VREvents().size(), 2u);
    EXPECT_EQ(input.VREvents()[0].category, ke::VREventCategory::Headset);
    EXPECT_EQ(input.VREvents()[0].tracked.kind, ke::VRTrackedEventKind::Added);
    EXPECT_EQ(input.VREvents()[1].tracked.kind, ke::VRTrackedEventKind::Pose);
    EXPECT_FLOAT_EQ(input.VREvents()[1].tracked.pose.world.position.y, 1.7f);

    input.BeginFrame();
    input.UpdateVRHeadset(ke::VRTrackedState{});
    ASSERT_EQ(input.VREvents().size(), 1u);
    EXPECT_EQ(input.VREvents()[0].tracked.kind, ke::VRTrackedEventKind::Removed);
}

TEST_F(VRInputTest, AnEventWhoseTypeDoesNotFitItsPayloadIsLoggedAndKept)
{
    // The mismatch is only reported: type and payload stay as passed, and the 4 in the message is
    // the number of Type::Pose.
    const ke::VRControllerEvent event(1, Type::Pose, 0.5f);
    EXPECT_EQ(event.type, Type::Pose);
    EXPECT_FLOAT_EQ(event.payload.amount, 0.5f);
    EXPECT_TRUE(Logged("unexpected vr controller event type=4"));
}
} // namespace
