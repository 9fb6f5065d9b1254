/*
 * Feeds hand-built SDL events to ke::Input frame by frame and checks what the game-side, shortcut
 * and routing queries then answer. A frame starts with BeginFrame, takes events through
 * RecordEvent and is walked with BeginRouting and NextEvent; the RunFrame helper plays a whole
 * frame, after which queries such as Key and MouseMove reflect it. Injected events wait for the
 * next frame and come ahead of its recorded ones. The fixture gives its Input an 800 by 600
 * window, the size that fractions and pixel positions start from.
 */
#include "Core/UI/Input.h"

#include "Core/System/KELog.h"
#include "Core/UI/InputEventRecord.h"
#include "Support/LoggerFixture.h"
#include "Core/UI/InputEvents.h"

#include <SDL.h>
#include <gmock/gmock.h>

#include <climits>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace
{
using namespace ke::test;
using ::testing::ElementsAre;
using ke::Input;

constexpr ke::KeyCode kS = SDL_SCANCODE_S;
constexpr ke::KeyCode kD = SDL_SCANCODE_D;

class InputTest : public ke::test::LoggerFixture
{
protected:
    void SetUp() override
    {
        LoggerFixture::SetUp();
        input.SetWindowSize(800, 600);
    }
    void TearDown() override
    {
        // The phase is a global outside the Input object. Left at the game phase, it would hide
        // input in a later test that disallows game input.
        ke::scene::ScriptCallbackPhase = 0;
        LoggerFixture::TearDown();
    }

    Input input;
};

TEST_F(InputTest, KeyEdgesLastOneFrameAndHeldKeysCarryOver)
{
    // Pressed and released in one frame: both edges, not held.
    RunFrame(input, {KeyDown(SDL_SCANCODE_S), KeyUp(SDL_SCANCODE_S)});
    EXPECT_TRUE(input.KeyDown(kS));
    EXPECT_TRUE(input.KeyUp(kS));
    EXPECT_FALSE(input.Key(kS));

    RunFrame(input, {KeyDown(SDL_SCANCODE_D)});
    EXPECT_TRUE(input.KeyDown(kD));
    EXPECT_FALSE(input.KeyUp(kS));

    // A repeat of a held key is no new press.
    RunFrame(input, {KeyDown(SDL_SCANCODE_D, 0, true)});
    EXPECT_FALSE(input.KeyDown(kD));
    EXPECT_TRUE(input.Key(kD));

    RunFrame(input);
    EXPECT_TRUE(input.Key(kD));
    EXPECT_FALSE(input.KeyDown(kD));
}

TEST_F(InputTest, MouseButtonsGrowAndAClickReportsNoMovement)
{
    // The motions step by (10, 10) and (20, 30), which adds up to (30, 40). The button event
    // carries its own position (50, 60), and that moves the pointer without counting as movement.
    RunFrame(input, {Motion(10, 10, 10, 10), Motion(30, 40, 20, 30), ButtonEvent(SDL_MOUSEBUTTONDOWN, 20, 50, 60)});
    EXPECT_TRUE(input.MouseButtonDown(20));
    EXPECT_TRUE(input.MouseButton(20));
    // A mouse button also counts as a key whose code is the base plus the button number; with the
    // base at 512, button 20 is key 532.
    EXPECT_TRUE(input.Key(Input::kMouseButtonKeyBase + 20));
    EXPECT_FALSE(input.MouseButton(21));
    EXPECT_FALSE(input.MouseButton(400));
    // The motion sums, but the click moved the last position along.
    EXPECT_EQ(input.MouseMove(), (TVector2<float>{30, 40}));
    EXPECT_EQ(input.MousePos(), (TVector2<float>{50, 60}));
    EXPECT_EQ(input.MousePosLast(), (TVector2<float>{50, 60}));

    RunFrame(input);
    EXPECT_TRUE(input.MouseButton(20));
    EXPECT_FALSE(input.MouseButtonDown(20));
    EXPECT_EQ(input.MouseMove(), (TVector2<float>{0, 0}));

    RunFrame(input, {ButtonEvent(SDL_MOUSEBUTTONUP, 20, 5, 6), Wheel(2), Wheel(-5)});
    EXPECT_TRUE(input.MouseButtonUp(20));
    EXPECT_FALSE(input.MouseButton(20));
    EXPECT_TRUE(input.KeyUp(Input::kMouseButtonKeyBase + 20));
    EXPECT_EQ(input.MouseWheel(), -3);
}

TEST_F(InputTest, OnlyInputEventsAreRecordedAndInjectedOnesComeFirstNextFrame)
{
    input.BeginFrame();
    input.RecordEvent(Zeroed(SDL_WINDOWEVENT));
    input.RecordEvent(Zeroed(SDL_QUIT));
    input.RecordEvent(Zeroed(SDL_TEXTINPUT));
    input.RecordEvent(Zeroed(SDL_CONTROLLERDEVICEREMAPPED));
    input.RecordEvent(Zeroed(SDL_CONTROLLERTOUCHPADDOWN));
    input.RecordEvent(Zeroed(SDL_FINGERMOTION));
    // Six events were offered and three kept. The first one kept is the text input, so the window
    // event and the quit request were turned away, and so was one of the three that followed.
    ASSERT_EQ(input.Events().size(), 3u);
    EXPECT_EQ(input.Events()[0]->event.type, static_cast<uint32_t>(SDL_TEXTINPUT));
    EXPECT_FALSE(input.Events()[0]->gameFocused);

    // Injected during frame N: absent in N, first in N + 1.
    input.InjectKey("S", true);
    input.QueueInjectedEvent(Zeroed(SDL_WINDOWEVENT)); // refused by the filter
    EXPECT_FALSE(input.KeyDown(kS));
    RunFrame(input, {KeyDown(SDL_SCANCODE_D)});
    // The count of two also proves the refusal: a queued window event would stand between S and D
    // as a third entry.
    ASSERT_EQ(input.Events().size(), 2u);
    EXPECT_EQ(input.Events()[0]->event.key.keysym.scancode, SDL_SCANCODE_S);
    EXPECT_TRUE(input.KeyDown(kS));
    EXPECT_TRUE(input.KeyDown(kD));

    // ClearInjected drops what is queued and releases what is held.
    input.InjectKey("F", true);
    input.ClearInjected();
    RunFrame(input);
    EXPECT_FALSE(input.KeyDown(SDL_SCANCODE_F));
    EXPECT_TRUE(input.KeyUp(kS));
    // D came from a recorded event, not an injected one, and is released too: the release covers
    // what is held, whatever its source.
    EXPECT_TRUE(input.KeyUp(kD));
}

TEST_F(InputTest, ReleaseAllReleasesEverythingHeldInTheNextFrameFirst)
{
    RunFrame(input, {KeyDown(SDL_SCANCODE_A), ButtonEvent(SDL_MOUSEBUTTONDOWN, 1, 7, 8),
                     Finger(SDL_FINGERDOWN, 42, 0.25f, 0.5f)});
    input.ReleaseAll();
    EXPECT_TRUE(input.Key(SDL_SCANCODE_A)); // nothing changes directly

    RunFrame(input, {Motion(1, 1, 0, 0)});
    // Three held inputs make four releases, since the mouse button is let go once as a key and
    // once as a button. The recorded motion is the fifth event.
    ASSERT_EQ(input.Events().size(), 5u);
    // Keys ascending (A, then mouse button 1's code), then the button, then
    // the finger, then the frame's own event.
    EXPECT_EQ(input.Events()[0]->event.type, static_cast<uint32_t>(SDL_KEYUP));
    EXPECT_EQ(input.Events()[0]->event.key.keysym.scancode, SDL_SCANCODE_A);
    EXPECT_EQ(input.Events()[1]->event.key.keysym.scancode, Input::kMouseButtonKeyBase + 1);
    EXPECT_EQ(input.Events()[1]->event.key.keysym.sym, 0);
    EXPECT_EQ(input.Events()[2]->event.type, static_cast<uint32_t>(SDL_MOUSEBUTTONUP));
    EXPECT_EQ(input.Events()[2]->event.button.x, 7);
    EXPECT_EQ(input.Events()[3]->event.type, static_cast<uint32_t>(SDL_FINGERUP));
    EXPECT_EQ(input.Events()[3]->event.tfinger.x, 0.25f);
    EXPECT_FALSE(input.Key(SDL_SCANCODE_A));
    EXPECT_FALSE(input.MouseButton(1));
    EXPECT_EQ(input.NumFingers(), 0);
    EXPECT_TRUE(input.FingerUp(42));
}

TEST_F(InputTest, ShortcutTextsPutModifiersInAFixedOrder)
{
    struct Case
    {
        std::vector<SDL_Scancode> keys; // pressed in this order, held
        std::vector<std::string> texts;
    };
    // Ctrl comes before Shift although Shift went down first, and right Ctrl reads the same as
    // left Ctrl. The first key that is not Ctrl, Shift or Alt completes the text and later keys
    // add nothing, so S then D gives only S. The left GUI key counts as such an ordinary key and
    // closes the shortcut before Z arrives.
    const Case cases[] = {
        {{SDL_SCANCODE_LSHIFT, SDL_SCANCODE_RCTRL, SDL_SCANCODE_S}, {"Ctrl + Shift + S"}},
        {{SDL_SCANCODE_LALT, SDL_SCANCODE_F4}, {"Alt + F4"}},
        {{SDL_SCANCODE_S, SDL_SCANCODE_D}, {"S"}},
        {{SDL_SCANCODE_F11}, {"F11"}},
        {{SDL_SCANCODE_LCTRL, SDL_SCANCODE_LGUI, SDL_SCANCODE_Z}, {"Ctrl + Left GUI"}},
    };
    for (const Case& c : cases)
    {
        Input fresh;
        fresh.BeginFrame();
        for (SDL_Scancode key : c.keys)
            fresh.RecordEvent(KeyDown(key));
        fresh.BeginRouting();
        while (ke::InputEventRecord* record = fresh.NextEvent())
            fresh.TrackShortcutKey(record->event);
        EXPECT_EQ(fresh.KeyCombosDown(), c.texts) << c.texts.front();
    }
    EXPECT_EQ(KELog::Get().GetString("UI/Last Keyboard Shortcut Pressed"), "Ctrl + Left GUI");

    // Mouse buttons form shortcuts with the game-side keys.
    RunFrame(input, {KeyDown(SDL_SCANCODE_LCTRL), ButtonEvent(SDL_MOUSEBUTTONDOWN, 3, 0, 0)});
    EXPECT_THAT(input.KeyCombosDown(), ElementsAre("Ctrl + MouseButton3"));
    RunFrame(input);
    EXPECT_TRUE(input.KeyCombosDown().empty());
}

TEST_F(InputTest, KeyNamesAndCodes)
{
    // A button name gives 512 plus its number, so 3 becomes 515, and 65025 becomes 65537, whose
    // low 16 bits are 1. Text after the number is ignored and a space before it skipped, hence 2
    // from " 2x". A negative number, one too large for 32 bits and an unknown name give 0. The
    // names with Right yield the left-hand codes 225 and 226, so reading a name does not reverse
    // KeyCodeName.
    const std::pair<const char*, ke::KeyCode> cases[] = {
        {"MouseButton3", 515}, {"Right Shift", 225}, {"Left Alt", 226},   {"Right Alt", 226},
        {"Ctrl", 224},         {"S", 22},            {"F11", 68},         {"NoSuchKey", 0},
        {"MouseButton-1", 0},  {"MouseButton65025", 1}, // cut to 16 bits
        {"MouseButton99999999999", 0}, {"MouseButton 2x", 514},
    };
    for (const auto& [name, code] : cases)
        EXPECT_EQ(Input::KeyCodeFromName(name), code) << name;
    EXPECT_EQ(Input::KeyCodeName(515), "MouseButton3");
    EXPECT_EQ(Input::KeyCodeName(SDL_SCANCODE_S), "S");
    EXPECT_EQ(Input::KeyCodeName(SDL_SCANCODE_RSHIFT), "Right Shift");
}

TEST_F(InputTest, KeyCombinationsWantExactlyTheNamedKeys)
{
    // Ctrl and S go down in separate frames on purpose: KeyCombo asks which keys are held, while
    // KeyComboDown also wants the key named last to have gone down in this frame.
    RunFrame(input, {KeyDown(SDL_SCANCODE_LCTRL)});
    RunFrame(input, {KeyDown(SDL_SCANCODE_S)});
    EXPECT_TRUE(input.KeyCombo("Ctrl", "S"));
    EXPECT_TRUE(input.KeyComboDown("Ctrl", "S"));
    EXPECT_FALSE(input.KeyComboDown("S", "Ctrl")); // Ctrl went down earlier
    EXPECT_FALSE(input.KeyCombo("S"));             // two keys are held
    EXPECT_FALSE(input.KeyComboDown("Ctrl", "S", "MouseButton1"));

    RunFrame(input);
    EXPECT_TRUE(input.KeyCombo("Ctrl", "S"));
    EXPECT_FALSE(input.KeyComboDown("Ctrl", "S"));

    // Any other held code, a mouse button included, spoils it.
    RunFrame(input, {ButtonEvent(SDL_MOUSEBUTTONDOWN, 1, 0, 0)});
    EXPECT_FALSE(input.KeyCombo("Ctrl", "S"));
    EXPECT_TRUE(input.KeyComboDown("Ctrl", "S", "MouseButton1"));
    RunFrame(input, {KeyDown(SDL_SCANCODE_F)});
    EXPECT_TRUE(input.KeyComboDown("Ctrl", "S", "MouseButton1", "F"));

    // The right-hand Ctrl is not what the name "Ctrl" means.
    Input right;
    RunFrame(right, {KeyDown(SDL_SCANCODE_RCTRL), KeyDown(SDL_SCANCODE_S)});
    EXPECT_FALSE(right.KeyCombo("Ctrl", "S"));
    EXPECT_TRUE(right.CtrlKey());
}

TEST_F(InputTest, TheGateHidesInputOnlyFromGamePhaseCallbacksWhenDisallowed)
{
    RunFrame(input, {KeyDown(SDL_SCANCODE_LSHIFT), ButtonEvent(SDL_MOUSEBUTTONDOWN, 1, 20, 30), Wheel(1),
                     Motion(40, 30, 20, 0)});
    // The answers are joined with "or", so a false result proves that no single query lets input
    // through, while a true one only proves that at least one does.
    const auto anything = [&] {
        return input.Key(Input::kLeftShift) || input.KeyDown(Input::kLeftShift) || input.ShiftKey() ||
               input.MouseButton(1) || input.MouseButtonDown(1) || input.MouseWheel() != 0 ||
               input.MouseMove().x != 0 || input.KeyCombo("Shift", "MouseButton1") || input.MouseMovePerc().x != 0;
    };
    // The gate needs two conditions at once: the game phase and disallowed game input. The phase
    // alone hides nothing, as the next check shows.
    ke::scene::ScriptCallbackPhase = ke::scene::kGamePhaseCallback;
    EXPECT_TRUE(anything());
    input.SetAllowGameInput(false);
    EXPECT_TRUE(input.IsGameInputGated());
    EXPECT_FALSE(anything());
    // Positions ignore the gate.
    EXPECT_EQ(input.MousePos(), (TVector2<float>{40, 30}));
    ke::scene::ScriptCallbackPhase = 0;
    EXPECT_FALSE(input.IsGameInputGated());
    EXPECT_TRUE(anything());
}

TEST_F(InputTest, PercentagesAreFractionsOfTheViewportAndStayFiniteForAnEmptyWindow)
{
    RunFrame(input, {Motion(500, 300, 100, 60)});
    EXPECT_EQ(input.MousePosPerc(), (TVector2<float>{500.0f / 800, 0.5f}));

    // The viewport is 400 by 300 pixels and starts at (100, 100), so the pointer at (500, 300)
    // becomes (400, 200) and the movement of (100, 60) becomes 100 / 400 and 60 / 300. It takes
    // effect at once, without a new frame.
    input.SetViewport(ke::Recti{{100, 100}, {500, 400}});
    EXPECT_EQ(input.MousePos(), (TVector2<float>{400, 200}));
    EXPECT_FLOAT_EQ(input.MousePosPerc().x, 1.0f);
    EXPECT_FLOAT_EQ(input.MousePosPerc().y, 200.0f / 300);
    EXPECT_FLOAT_EQ(input.MouseMovePerc().x, 0.25f);
    EXPECT_FLOAT_EQ(input.MouseMovePerc().y, 0.2f);
    // An invalid rectangle means the whole window.
    input.SetViewport(ke::Recti{{500, 400}, {100, 100}});
    EXPECT_EQ(input.MousePos(), (TVector2<float>{500, 300}));
    // A view wider than the int range is as wide as the range.
    input.SetViewport(ke::Recti{{INT32_MIN, 0}, {INT32_MAX, 600}});
    EXPECT_FLOAT_EQ(input.InverseViewportSize().x, 1.0f / static_cast<float>(INT32_MAX));
    EXPECT_FLOAT_EQ(input.InverseViewportSize().y, 1.0f / 600);
    input.SetViewport(ke::Recti{{500, 400}, {100, 100}});

    // A minimised window reports no size.
    input.SetWindowSize(0, 0);
    for (const TVector2<float> perc : {input.MousePosPerc(), input.MousePosPercLast(), input.MouseMovePerc()})
    {
        EXPECT_TRUE(std::isfinite(perc.x) && std::isfinite(perc.y));
        EXPECT_EQ(perc, (TVector2<float>{0, 0}));
    }
    input.SetViewport(ke::Recti{});
    EXPECT_TRUE(std::isfinite(input.MousePosPerc().x));
}

TEST_F(InputTest, InjectedMouseMovesFollowTheViewport)
{
    input.SetViewport(ke::Recti{{100, 50}, {500, 250}});
    input.InjectMousePos(0.5f, 0.5f);
    RunFrame(input);
    EXPECT_EQ(input.MousePos(), (TVector2<float>{200, 100}));
    EXPECT_EQ(input.MouseMove(), (TVector2<float>{300, 150}));

    // Positions are taken when the call is made.
    input.InjectMouseMove(0.25f, -0.5f);
    // The move of (0.25, -0.5) in a 400 by 200 viewport is (100, -100), but it is only queued, so
    // the button still takes the old pointer position with x = 300. When the frame runs, the
    // button event follows the motion and puts the pointer back there, hence the unchanged
    // MousePos.
    input.InjectMouseButton(3, true);
    RunFrame(input);
    EXPECT_EQ(input.MouseMove(), (TVector2<float>{100, -100}));
    EXPECT_TRUE(input.MouseButtonDown(3));
    EXPECT_EQ(input.Events()[1]->event.button.x, 300);
    EXPECT_EQ(input.MousePos(), (TVector2<float>{200, 100}));
}

// A script's fractions at no number or far past the viewport place the
// pointer at 0 or at the ends of the coordinate range.
TEST_F(InputTest, InjectedMouseMovesAtNoNumberOrPastTheRangeStopAtItsEnds)
{
    input.SetViewport(ke::Recti{{0, 0}, {500, 250}});
    const float nan = std::numeric_limits<float>::quiet_NaN();
    input.InjectMousePos(nan, 1e30F);
    RunFrame(input);
    EXPECT_EQ(input.MousePos(), (TVector2<float>{0, static_cast<float>(INT32_MAX)}));
    input.InjectMouseButton(1, true);
    RunFrame(input);
    EXPECT_EQ(input.Events()[0]->event.button.y, INT32_MAX);
    // Minus infinity stops at the lower end. NaN sets y to 0 and does not leave it at the old
    // value, which was the upper end.
    input.InjectMouseMove(-std::numeric_limits<float>::infinity(), nan);
    RunFrame(input);
    EXPECT_EQ(input.MousePos(), (TVector2<float>{static_cast<float>(INT32_MIN), 0}));
}

TEST_F(InputTest, InjectedWheelQueuesOneStepPerEventWithinBounds)
{
    struct Case
    {
        int32_t amount;
        size_t events;
        int32_t wheel;
    };
    // An amount n becomes |n| events of one step each, up to the limit. INT_MIN is a case of its
    // own because its absolute value does not fit an int, so a plain negation would overflow.
    const Case cases[] = {
        {-3, 3, -3},
        {0, 0, 0},
        {2, 2, 2},
        {INT_MAX, Input::kMaxInjectedWheelSteps, Input::kMaxInjectedWheelSteps},
        {INT_MIN, Input::kMaxInjectedWheelSteps, -Input::kMaxInjectedWheelSteps},
    };
    for (const Case& c : cases)
    {
        Input fresh;
        fresh.InjectMouseWheel(c.amount);
        RunFrame(fresh);
        EXPECT_EQ(fresh.Events().size(), c.events) << c.amount;
        EXPECT_EQ(fresh.MouseWheel(), c.wheel) << c.amount;
        for (const auto& record : fresh.Events())
            EXPECT_EQ(std::abs(record->event.wheel.y), 1);
    }
}

// A script that injects in a loop fills one frame's queue and no more; the
// program's own releases still get through, and the next frame takes more.
TEST_F(InputTest, InjectedEventsOfOneFrameAreBounded)
{
    RunFrame(input, {KeyDown(SDL_SCANCODE_A)});
    for (size_t i = 0; i < Input::kMaxScriptInjectedEvents; ++i)
        input.InjectMouseWheel(Input::kMaxInjectedWheelSteps);
    input.InjectKey("S", true);
    input.InjectMousePos(0.5f, 0.5f);
    input.ReleaseAll();
    EXPECT_EQ(CountLogged("injected events for one frame, the rest are dropped"), 1u);
    RunFrame(input);
    // The S press and the pointer move found the queue full and are missing. The one event above
    // the limit is the release of A, which ReleaseAll adds even to a full queue.
    ASSERT_EQ(input.Events().size(), Input::kMaxScriptInjectedEvents + 1);
    EXPECT_EQ(input.Events().back()->event.type, static_cast<uint32_t>(SDL_KEYUP));
    EXPECT_FALSE(input.KeyDown(kS));
    EXPECT_FALSE(input.Key(SDL_SCANCODE_A));

    input.InjectKey("S", true);
    RunFrame(input);
    EXPECT_TRUE(input.KeyDown(kS));
}

TEST_F(InputTest, RoutedStateFollowsKeycodesButtonsAndFingers)
{
    // These events are recorded and routed but not processed, so only the Routed queries see them.
    // Those keep a state apart from the game side and know keys by keycode, not scancode.
    input.BeginFrame();
    input.RecordEvent(KeyDown(SDL_SCANCODE_LSHIFT, SDLK_LSHIFT));
    input.RecordEvent(KeyDown(SDL_SCANCODE_LSHIFT, SDLK_LSHIFT, true));
    input.RecordEvent(ButtonEvent(SDL_MOUSEBUTTONDOWN, 3, 12, 34));
    input.RecordEvent(Finger(SDL_FINGERDOWN, 1, 0.5f, 0.25f));
    input.RecordEvent(Finger(SDL_FINGERMOTION, 1, 0.1f, 0.2f));
    input.BeginRouting();
    int walked = 0;
    while (input.NextEvent())
        ++walked;
    EXPECT_EQ(walked, 5);
    EXPECT_EQ(input.NextEvent(), nullptr);
    EXPECT_THAT(input.RoutedKeysHeld(), ElementsAre(static_cast<uint32_t>(SDLK_LSHIFT)));
    // Button 3 was recorded before the finger went down, so the list runs by number and not by
    // time.
    EXPECT_THAT(input.RoutedButtonsPressed(), ElementsAre(1, 3));
    // A finger acts as button 1 at its window position, truncated.
    EXPECT_EQ(input.RoutedMousePos(), (TVector2<int>{80, 120}));
    EXPECT_EQ(input.RoutedMousePosF(), (TVector2<float>{80, 120}));
    // The game side saw nothing: no one processed the events.
    EXPECT_FALSE(input.Key(Input::kLeftShift));

    input.BeginFrame();
    input.RecordEvent(KeyUp(SDL_SCANCODE_LSHIFT, SDLK_LSHIFT));
    input.RecordEvent(ButtonEvent(SDL_MOUSEBUTTONUP, 3, 1, 2));
    input.BeginRouting();
    while (input.NextEvent())
    {
    }
    EXPECT_TRUE(input.RoutedKeysHeld().empty());
    EXPECT_THAT(input.RoutedKeysReleased(), ElementsAre(static_cast<uint32_t>(SDLK_LSHIFT)));
    EXPECT_TRUE(input.RoutedButtonsPressed().empty());
    EXPECT_THAT(input.RoutedButtonsHeld(), ElementsAre(1));
    EXPECT_THAT(input.RoutedButtonsReleased(), ElementsAre(3));
}

TEST_F(InputTest, TwoFingerGestureDifferencesSamplesAndEndsWhenFingersChange)
{
    // When finger 2 reaches 0.6, the sample taken is a distance of 0.4, an angle of 0 and a centre
    // at (0.4, 0.5).
    RunFrame(input, {Finger(SDL_FINGERDOWN, 1, 0.2f, 0.5f), Finger(SDL_FINGERDOWN, 2, 0.4f, 0.5f),
                     Finger(SDL_FINGERMOTION, 2, 0.6f, 0.5f)});
    // The first motion only takes a sample.
    EXPECT_EQ(input.GesturePinch(), 0.0f);
    EXPECT_EQ(input.NumFingers(), 2);
    EXPECT_THAT(input.Fingers(), ElementsAre(1, 2));

    RunFrame(input, {Finger(SDL_FINGERMOTION, 2, 0.6f, 0.9f)});
    // Finger 2 now stands (0.4, 0.4) away from finger 1. The distance is 0.4 * sqrt(2), about
    // 0.566, and the pinch is its growth of 0.166 since the sample. The angle went from 0 to 45
    // degrees, about 0.785 in radians.
    EXPECT_NEAR(input.GesturePinch(), 0.4f * std::sqrt(2.0f) - 0.4f, 1e-5);
    EXPECT_NEAR(input.GestureRotate(), std::atan2(0.4f, 0.4f), 1e-5);
    // Centre moved by (0, 0.2) of the window: 120 of 600 pixels.
    EXPECT_NEAR(input.GestureMove().y, 0.2f, 1e-5);
    EXPECT_NEAR(input.FingerPos(2).y, 0.9f, 1e-6);

    // A third finger ends the gesture; while three move, nothing changes.
    RunFrame(input, {Finger(SDL_FINGERDOWN, 3, 0.1f, 0.1f), Finger(SDL_FINGERMOTION, 3, 0.3f, 0.3f),
                     Finger(SDL_FINGERMOTION, 1, 0.0f, 0.0f)});
    EXPECT_EQ(input.GesturePinch(), 0.0f);
    EXPECT_EQ(input.GestureRotate(), 0.0f);

    RunFrame(input, {Finger(SDL_FINGERUP, 3, 0.35f, 0.3f)});
    EXPECT_TRUE(input.FingerUp(3));
    EXPECT_NEAR(input.FingerPos(3).x, 0.35f, 1e-6); // lifted this frame: its last position
    EXPECT_EQ(input.FingerPos(99), (TVector2<float>{0, 0}));
    EXPECT_EQ(input.NumFingers(), 2);
}

TEST_F(InputTest, RelativeMouseModeWithoutAFocusWindowIsOnlyRequested)
{
    // The window system's windowless stand-in: no window ever has focus.
    SDL_SetHint(SDL_HINT_VIDEODRIVER, "dummy");
    ASSERT_EQ(SDL_VideoInit("dummy"), 0) << SDL_GetError();
    input.SetRelativeMouseMode(true);
    EXPECT_TRUE(input.GetRelativeMouseMode());
    // Input remembers the wish and gives it back, while SDL itself stays out of relative mode
    // because no window has focus.
    EXPECT_EQ(SDL_GetRelativeMouseMode(), SDL_FALSE);
    EXPECT_TRUE(Logged("Setting relative mouse mode: true"));
    input.SetRelativeMouseMode(false);
    EXPECT_FALSE(input.GetRelativeMouseMode());

    // The emulation switches: unset, touch drives the mouse and the mouse
    // no touch.
    const auto resetHints = [] {
        // SDL hints belong to the process. They are reset first so that the defaults can be read,
        // and again at the end so that neither the switches nor the dummy driver reach a later
        // test.
        for (const char* hint : {SDL_HINT_TOUCH_MOUSE_EVENTS, SDL_HINT_MOUSE_TOUCH_EVENTS, SDL_HINT_VIDEODRIVER,
                                 SDL_HINT_MOUSE_RELATIVE_SPEED_SCALE})
            SDL_ResetHint(hint);
    };
    resetHints();
    EXPECT_TRUE(Input::GetEmulateMouseWithTouch());
    EXPECT_FALSE(Input::GetEmulateTouchWithMouse());
    Input::SetEmulateMouseWithTouch(false);
    Input::SetEmulateTouchWithMouse(true);
    EXPECT_FALSE(Input::GetEmulateMouseWithTouch());
    EXPECT_TRUE(Input::GetEmulateTouchWithMouse());
    resetHints();
    SDL_VideoQuit();
}
} // namespace
