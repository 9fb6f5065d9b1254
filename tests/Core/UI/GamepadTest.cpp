#include "Core/UI/Gamepad.h"

#include "Core/UI/Input.h"
#include "Core/UI/InputEventRecord.h"
#include "Core/UI/InputEvents.h"
#include "Core/UI/InputRouting.h"

#include <SDL.h>
#include <gmock/gmock.h>

#include <cmath>
#include <functional>
#include <limits>

namespace
{
using ke::Gamepad;
using ke::GamepadAxis;
using ke::GamepadButton;
using ::testing::ElementsAre;
using ::testing::Pair;
using ::testing::_;

TEST(GamepadAxisTest, NormalisationsOfRawAndMappedAxes)
{
    struct Case
    {
        int16_t value;
        float raw;
        float stick;   // mapped, axes 0 to 3
        float trigger; // mapped, axes 4 and 5
    };
    const Case cases[] = {
        {0, 0.0f, 0.0f, 0.0f},
        {8192, (8192.0f / 32767 - 0.2f) / 0.8f, 8192.0f / 32767, 8192.0f / 32767}, // a quarter
        {6553, 0.0f, 6553.0f / 32767, 6553.0f / 32767},                               // inside the dead zone
        {32767, 1.0f, 1.0f, 1.0f},
        {-16384, (-0.5f + 0.2f) / 0.8f, -0.5f, 0.0f},
        {-32768, -1.0f, -1.0f, 0.0f}, // a trigger at rest
    };
    for (const Case& c : cases)
    {
        EXPECT_FLOAT_EQ(Gamepad::NormaliseRawAxis(c.value), c.raw) << c.value;
        EXPECT_FLOAT_EQ(Gamepad::NormaliseMappedAxis(0, c.value), c.stick) << c.value;
        EXPECT_FLOAT_EQ(Gamepad::NormaliseMappedAxis(5, c.value), c.trigger) << c.value;
    }
}

// Virtual pads of the window system, fed through the input state the way
// the program feeds real ones: polled, recorded, routed, processed.
class GamepadTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Only the virtual pads: no device scanning of the machine.
        SDL_SetHint(SDL_HINT_JOYSTICK_HIDAPI, "0");
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
    }
    void TearDown() override
    {
        for (int index = SDL_NumJoysticks() - 1; index >= 0; --index)
            if (SDL_JoystickIsVirtual(index))
                SDL_JoystickDetachVirtual(index);
        Frame();
        SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
        SDL_ResetHint(SDL_HINT_JOYSTICK_HIDAPI);
    }

    // Attaches a pad with six axes and fifteen buttons in the standard
    // layout; its device index. Pads of one product share one mapping and
    // its name.
    static int AttachPad(const char* name = "Test Pad", uint16_t product = 0x1102)
    {
        SDL_VirtualJoystickDesc desc;
        SDL_zero(desc);
        desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
        desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
        desc.naxes = 6;
        desc.nbuttons = 15;
        desc.nhats = 1;
        desc.vendor_id = 0x28DE;
        desc.product_id = product;
        desc.name = name;
        return SDL_JoystickAttachVirtualEx(&desc);
    }

    void Frame()
    {
        input.BeginFrame();
        SDL_Event event;
        while (SDL_PollEvent(&event))
            input.RecordEvent(event);
        router.RouteEvents(ke::Recti{}, {});
    }

    // The pad's joystick as the record opened it.
    SDL_Joystick* Joystick(int64_t id) { return input.Gamepads().at(id)->GetJoystick(); }

    void SetAxis(int64_t id, int axis, int16_t value)
    {
        SDL_JoystickSetVirtualAxis(Joystick(id), axis, value);
        SDL_JoystickUpdate();
        Frame();
    }

    ke::Input input;
    ke::InputRouter router{input};
};

TEST_F(GamepadTest, APluggedInPadAppearsWithItsDescription)
{
    const int index = AttachPad();
    ASSERT_GE(index, 0) << SDL_GetError();
    const int64_t id = SDL_JoystickGetDeviceInstanceID(index);
    Frame();

    ASSERT_THAT(input.Gamepads(), ElementsAre(Pair(id, _)));
    const Gamepad& pad = *input.Gamepads().at(id);
    EXPECT_EQ(pad.Id(), id);
    EXPECT_TRUE(pad.IsMapped());
    EXPECT_EQ(pad.Name(), "Test Pad");
    EXPECT_EQ(pad.Type(), "standard");
    EXPECT_EQ(pad.VendorId(), 0x28DE);
    EXPECT_EQ(pad.ProductId(), 0x1102);
    EXPECT_THAT(pad.Guid(), ::testing::MatchesRegex("[0-9a-f]{32}"));
    EXPECT_EQ(pad.ButtonLabel(static_cast<int>(GamepadButton::South)), "A");
    EXPECT_EQ(pad.ButtonLabel(static_cast<int>(GamepadButton::North)), "Y");
    EXPECT_EQ(pad.ButtonLabel(static_cast<int>(GamepadButton::Start)), "");
    EXPECT_EQ(pad.ButtonLabel(-1), "");
    // The virtual pad cannot rumble; RumbleTriggers never does.
    EXPECT_EQ(pad.Rumble(100, 100, 10), -1);
    EXPECT_EQ(pad.RumbleTriggers(100, 100, 10), -3);

    // The recorded added events name the pad by its instance id.
    const auto& events = input.Events();
    EXPECT_TRUE(std::any_of(events.begin(), events.end(), [&](const auto& record) {
        return record->event.type == SDL_JOYDEVICEADDED && record->event.jdevice.which == id;
    }));
}

TEST_F(GamepadTest, SticksAndTriggersReadRawMappedAndDeadzoneValues)
{
    const int64_t id = SDL_JoystickGetDeviceInstanceID(AttachPad());
    Frame();
    // The opened pad reports its axes in the next frame.
    Frame();
    ASSERT_EQ(input.Gamepads().count(id), 1u);
    const Gamepad& pad = *input.Gamepads().at(id);

    // At rest the raw trigger reads -1, the mapped one 0.
    EXPECT_FLOAT_EQ(pad.Axis(4), -1.0f);
    EXPECT_FLOAT_EQ(pad.MappedAxis(static_cast<int>(GamepadAxis::LeftTrigger)), 0.0f);

    // The left stick at a quarter of its range to the right.
    SetAxis(id, 0, 8192);
    const float quarter = 8192.0f / 32767;
    EXPECT_NEAR(pad.Axis(0), 0.0625f, 1e-4);
    EXPECT_NEAR(pad.MappedAxis(0), 0.25f, 1e-4);
    EXPECT_NEAR(pad.MappedStick(0).x, (quarter - 0.15f) / 0.85f, 1e-5);
    EXPECT_FLOAT_EQ(pad.MappedStick(0).y, 0.0f);
    EXPECT_EQ(pad.MappedStick(0, 0.3f), (TVector2<float>{0, 0}));
    EXPECT_EQ(pad.MappedStick(1), (TVector2<float>{0, 0}));
    EXPECT_EQ(input.GetActiveGamepadId(), id);
    EXPECT_EQ(input.GetActiveGamepad().get(), &pad);

    // Full deflection reads length 1 whatever the dead zone (2.0 is held
    // at 0.95).
    SetAxis(id, 0, 32767);
    SetAxis(id, 1, -32768);
    const TVector2<float> full = pad.MappedStick(0, 2.0f);
    EXPECT_NEAR(std::hypot(full.x, full.y), 1.0f, 1e-5);
    EXPECT_LT(full.y, 0.0f);

    // A trigger half pressed.
    SetAxis(id, 5, 0);
    EXPECT_NEAR(pad.MappedAxis(static_cast<int>(GamepadAxis::RightTrigger)), 0.5f, 1e-3);
    EXPECT_FLOAT_EQ(pad.Axis(5), 0.0f);
    EXPECT_EQ(pad.MappedAxis(6), 0.0f);
    EXPECT_EQ(pad.MappedAxis(-1), 0.0f);
    EXPECT_EQ(pad.Axis(16), 0.0f);
}

// A script's dead zone outside 0..0.95 is held at the nearer end; one that
// is not a number reads as the default.
TEST_F(GamepadTest, MappedStickDeadzonesOutsideTheRange)
{
    const int64_t id = SDL_JoystickGetDeviceInstanceID(AttachPad());
    Frame();
    SetAxis(id, 0, 8192);
    const Gamepad& pad = *input.Gamepads().at(id);
    const float quarter = 8192.0f / 32767;
    const float inf = std::numeric_limits<float>::infinity();
    const struct
    {
        float deadzone;
        float x;
    } cases[] = {
        {std::numeric_limits<float>::quiet_NaN(), (quarter - 0.15f) / 0.85f},
        {-1.0f, quarter},
        {-inf, quarter},
        {inf, 0.0f},
        {2.0f, 0.0f},
    };
    for (const auto& c : cases)
    {
        const TVector2<float> stick = pad.MappedStick(0, c.deadzone);
        EXPECT_NEAR(stick.x, c.x, 1e-5) << c.deadzone;
        EXPECT_EQ(stick.y, 0.0f) << c.deadzone;
    }
}

TEST_F(GamepadTest, ButtonsAndHatsHaveEdgesForOneFrame)
{
    const int64_t id = SDL_JoystickGetDeviceInstanceID(AttachPad());
    Frame();
    const Gamepad& pad = *input.Gamepads().at(id);

    SDL_JoystickSetVirtualButton(Joystick(id), 0, SDL_PRESSED);
    SDL_JoystickSetVirtualHat(Joystick(id), 0, SDL_HAT_RIGHTUP);
    SDL_JoystickUpdate();
    Frame();
    EXPECT_TRUE(pad.ButtonDown(0));
    EXPECT_TRUE(pad.Button(0));
    EXPECT_TRUE(pad.MappedButtonDown(static_cast<int>(GamepadButton::South)));
    EXPECT_EQ(pad.Hat(0), SDL_HAT_RIGHTUP);
    EXPECT_EQ(pad.Hat(4), 0);

    Frame();
    EXPECT_FALSE(pad.ButtonDown(0));
    EXPECT_TRUE(pad.MappedButton(static_cast<int>(GamepadButton::South)));
    EXPECT_FALSE(pad.MappedButtonDown(static_cast<int>(GamepadButton::South)));

    SDL_JoystickSetVirtualButton(Joystick(id), 0, SDL_RELEASED);
    SDL_JoystickUpdate();
    Frame();
    EXPECT_TRUE(pad.ButtonUp(0));
    EXPECT_FALSE(pad.Button(0));
    EXPECT_TRUE(pad.MappedButtonUp(static_cast<int>(GamepadButton::South)));
}

TEST_F(GamepadTest, AButtonHeldWhileThePadIsPluggedInIsHeldNotPressed)
{
    const int index = AttachPad();
    SDL_Joystick* own = SDL_JoystickOpen(index);
    SDL_JoystickSetVirtualButton(own, static_cast<int>(GamepadButton::East), SDL_PRESSED);
    SDL_JoystickUpdate();
    Frame();
    const int64_t id = SDL_JoystickInstanceID(own);
    const Gamepad& pad = *input.Gamepads().at(id);
    EXPECT_TRUE(pad.MappedButton(static_cast<int>(GamepadButton::East)));
    EXPECT_FALSE(pad.MappedButtonDown(static_cast<int>(GamepadButton::East)));

    // A second added event for a known pad changes nothing.
    SDL_Event again = ke::test::Zeroed(SDL_JOYDEVICEADDED);
    again.jdevice.which = static_cast<int32_t>(id);
    input.ProcessEvent(again);
    EXPECT_EQ(input.Gamepads().at(id).get(), &pad);
    EXPECT_TRUE(pad.MappedButton(static_cast<int>(GamepadButton::East)));
    SDL_JoystickClose(own);
}

TEST_F(GamepadTest, AnUnpluggedPadLeavesTheListButAKeptRecordAnswers)
{
    const int index = AttachPad();
    const int64_t id = SDL_JoystickGetDeviceInstanceID(index);
    Frame();
    SetAxis(id, 2, 32767);
    std::shared_ptr<Gamepad> kept = input.GetActiveGamepad();
    ASSERT_NE(kept, nullptr);

    ASSERT_EQ(SDL_JoystickDetachVirtual(index), 0);
    Frame();
    EXPECT_TRUE(input.Gamepads().empty());
    EXPECT_EQ(input.GetActiveGamepad(), nullptr);
    EXPECT_EQ(input.GetActiveGamepadId(), id);
    EXPECT_FALSE(kept->IsMapped());
    EXPECT_EQ(kept->Rumble(1, 1, 1), -2);
    EXPECT_EQ(kept->RumbleTriggers(1, 1, 1), -2);
    EXPECT_EQ(kept->Name(), "");
    EXPECT_EQ(kept->Guid(), std::string(32, '0'));
    EXPECT_EQ(kept->VendorId(), 0);

    // Events of a pad that is gone change nothing.
    SDL_Event late = ke::test::Zeroed(SDL_JOYBUTTONDOWN);
    late.jbutton.which = static_cast<int32_t>(id);
    input.ProcessEvent(late);
    EXPECT_FALSE(kept->Button(0));
}

TEST_F(GamepadTest, TwoPadsAreKeyedByInstanceId)
{
    const int first = AttachPad("First", 1);
    const int second = AttachPad("Second", 2);
    const int64_t firstId = SDL_JoystickGetDeviceInstanceID(first);
    const int64_t secondId = SDL_JoystickGetDeviceInstanceID(second);
    Frame();
    ASSERT_THAT(input.Gamepads(), ElementsAre(Pair(firstId, _), Pair(secondId, _)));
    EXPECT_EQ(input.Gamepads().at(secondId)->Name(), "Second");

    // Removing the first shifts the device indices; the second keeps its
    // record and its handles.
    SDL_JoystickDetachVirtual(first);
    Frame();
    ASSERT_THAT(input.Gamepads(), ElementsAre(Pair(secondId, _)));
    SetAxis(secondId, 3, -32768);
    EXPECT_FLOAT_EQ(input.Gamepads().at(secondId)->MappedAxis(3), -1.0f);
    EXPECT_EQ(input.Gamepads().at(secondId)->Name(), "Second");
}
} // namespace
