/*
 * Checks how the router hands recorded events to the input state, first with hand-made SDL events
 * and then with a real window under a virtual X server driven by xdotool. Both settings run a
 * frame in the same order: BeginFrame, RecordEvent for the new events, then RouteEvents, which
 * works on the same Input and consults the interface's callbacks. The tests read the outcome back
 * from that Input, as key and button state or as the gameFocused mark on its records. Window
 * events also go to HandleWindowEvent, and what a focus loss releases shows only in the frame
 * after it.
 */
#include "Core/UI/InputRouting.h"

#include "Core/KEAny/TestAnyTypes.h"
#include "Core/UI/Gamepad.h"
#include "Core/UI/Input.h"
#include "Core/UI/InputEventRecord.h"
#include "Core/UI/InputEvents.h"
#include "Core/UI/SystemWindow.h"
#include "Core/UI/UnderXvfb.h"
#include "Support/LoggerFixture.h"

#include <SDL.h>
#include <gmock/gmock.h>

#include <sstream>
#include <string>
#include <vector>

namespace
{
using namespace ke::test;
using ke::Input;
using ke::InputRouter;
using ::testing::Contains;

// Flags follow the order of Events(), so one comparison covers the decisions of a whole frame.
// Records the input state queues itself, such as the releases after a focus loss, would count too.
std::vector<bool> GameFocusedFlags(const Input& input)
{
    std::vector<bool> flags;
    for (const auto& record : input.Events())
        flags.push_back(record->gameFocused);
    return flags;
}

class InputRoutingTest : public LoggerFixture
{
protected:
    void SetUp() override
    {
        LoggerFixture::SetUp();
        input.SetWindowSize(800, 600);
    }

    // Each call is a frame of its own: press and release edges of the previous call are gone,
    // while held keys stay held. An empty list still runs a frame, which the focus tests need to
    // let queued releases through.
    void Route(std::initializer_list<SDL_Event> events, const InputRouter::Interface& ui = {})
    {
        input.BeginFrame();
        for (const SDL_Event& event : events)
            input.RecordEvent(event);
        router.RouteEvents(ke::Recti{}, ui);
    }

    Input input;
    // Initialised from the member above, so it has to stay declared after it.
    InputRouter router{input};
};

// The interface keeps every mouse button event.
const InputRouter::Interface kKeepsButtons{
    {}, [](const SDL_Event& event) { return event.type == SDL_MOUSEBUTTONDOWN || event.type == SDL_MOUSEBUTTONUP; },
    {}};

TEST_F(InputRoutingTest, ByDefaultEveryEventReachesTheGameStateAndTheDecisionOnlyMarksIt)
{
    Route({ButtonEvent(SDL_MOUSEBUTTONDOWN, 1, 5, 5), Motion(6, 6, 1, 1)}, kKeepsButtons);
    // The press registers although the interface kept it: in the default mode the decision shows
    // only in the flags, false for the button and true for the motion.
    EXPECT_TRUE(input.MouseButtonDown(1));
    EXPECT_EQ(GameFocusedFlags(input), (std::vector<bool>{false, true}));
    // The game view becomes the viewport of the frame.
    input.BeginFrame();
    router.RouteEvents(ke::Recti{{100, 100}, {300, 200}}, {});
    // The pointer stays at (6, 6) from the previous frame, and positions count from the viewport's
    // corner: 6 - 100 = -94. Places outside the viewport are not clamped.
    EXPECT_EQ(input.MousePos(), (TVector2<float>{-94, -94}));
}

TEST_F(InputRoutingTest, DeliveryAfterTheInterfaceKeepsPressesAndReleasesPaired)
{
    router.SetDeliverAfterInterface(true);
    bool keepPress = false;
    bool keepRelease = false;
    // Captures the two switches by reference, so one interface serves all cases below.
    const InputRouter::Interface ui{{},
                                    [&](const SDL_Event& event) {
                                        return event.type == SDL_KEYDOWN ? keepPress
                                                                         : event.type == SDL_KEYUP && keepRelease;
                                    },
                                    {}};
    struct Case
    {
        bool keepPress, keepRelease;
        bool pressSeen, releaseSeen;
    };
    // The press is seen when it is not kept. The release is seen when its press was seen or when
    // it is not kept itself, so the third row delivers a release without a press, and only the
    // last row hides both.
    const Case cases[] = {
        {false, false, true, true},
        {false, true, true, true}, // the release follows its delivered press
        {true, false, false, true},
        {true, true, false, false},
    };
    for (const Case& c : cases)
    {
        keepPress = c.keepPress;
        keepRelease = c.keepRelease;
        Route({KeyDown(SDL_SCANCODE_Q)}, ui);
        EXPECT_EQ(input.KeyDown(SDL_SCANCODE_Q), c.pressSeen) << c.keepPress << c.keepRelease;
        Route({KeyUp(SDL_SCANCODE_Q)}, ui);
        EXPECT_EQ(input.KeyUp(SDL_SCANCODE_Q), c.releaseSeen) << c.keepPress << c.keepRelease;
        // Holds in all four cases, and also gives the next case a Q that is up, since they share
        // one input state.
        EXPECT_FALSE(input.Key(SDL_SCANCODE_Q));
    }

    // Buttons and fingers pair the same way.
    Route({ButtonEvent(SDL_MOUSEBUTTONDOWN, 2, 0, 0), Finger(SDL_FINGERDOWN, 7, 0.5f, 0.5f)});
    // The press went through with the default interface, so this release arrives even though
    // kKeepsButtons claims it.
    Route({ButtonEvent(SDL_MOUSEBUTTONUP, 2, 0, 0)}, kKeepsButtons);
    EXPECT_TRUE(input.MouseButtonUp(2));
    // Forwards directly, with the decision as the second argument: false means the interface keeps
    // the event. The finger still lifts because its touch was delivered.
    router.ForwardInputEvent(Finger(SDL_FINGERUP, 7, 0.5f, 0.5f), false);
    EXPECT_EQ(input.NumFingers(), 0);

    // Joystick events reach the game whatever the decision.
    SDL_Event added = Zeroed(SDL_JOYDEVICEADDED);
    added.jdevice.which = 5;
    router.ForwardInputEvent(added, false);
    EXPECT_EQ(input.Gamepads().count(5), 1u);

    // Standard-layout buttons of a pad pair like keys: a delivered press is
    // never left held by a release the interface keeps.
    const auto padButton = [](uint32_t type) {
        SDL_Event event = Zeroed(type);
        event.cbutton.which = 5;
        event.cbutton.button = SDL_CONTROLLER_BUTTON_A;
        return event;
    };
    const ke::Gamepad& pad = *input.Gamepads().at(5);
    for (const bool pressReachesGame : {true, false})
    {
        // Starts a new frame so that the release edge of the first round cannot satisfy or spoil
        // the check in the second.
        input.BeginFrame();
        router.ForwardInputEvent(padButton(SDL_CONTROLLERBUTTONDOWN), pressReachesGame);
        router.ForwardInputEvent(padButton(SDL_CONTROLLERBUTTONUP), false);
        EXPECT_FALSE(pad.MappedButton(SDL_CONTROLLER_BUTTON_A)) << pressReachesGame;
        // With the press delivered, the kept release still comes through and leaves its edge. With
        // the press withheld, the button never went down, so there is no edge either.
        EXPECT_EQ(pad.MappedButtonUp(SDL_CONTROLLER_BUTTON_A), pressReachesGame);
    }
}

TEST_F(InputRoutingTest, KeysTheInterfaceTakesFormNoShortcut)
{
    // A text field has the keyboard and takes the S.
    InputRouter::Interface typing;
    typing.takesKeyEvent = [](const SDL_Event& event) { return event.key.keysym.scancode == SDL_SCANCODE_S; };
    Route({KeyDown(SDL_SCANCODE_LCTRL), KeyDown(SDL_SCANCODE_S), KeyDown(SDL_SCANCODE_D)}, typing);
    // Ctrl stays part of the combination while the taken S leaves no trace, neither as "Ctrl + S"
    // nor within the one that D completes.
    EXPECT_EQ(input.KeyCombosDown(), (std::vector<std::string>{"Ctrl + D"}));
}

TEST_F(InputRoutingTest, WithACapturedMouseEventsReachTheGameUnlessTheInterfaceDrags)
{
    input.SetRelativeMouseMode(true);
    bool dragging = false;
    const InputRouter::Interface ui{[](const SDL_Event& event) { return event.type == SDL_KEYDOWN; },
                                    [](const SDL_Event&) { return true; }, [&] { return dragging; }};
    Route({Motion(1, 1, 1, 1), Finger(SDL_FINGERDOWN, 1, 0, 0), KeyDown(SDL_SCANCODE_A)}, ui);
    // The second callback claims everything, yet the motion goes to the game because the mouse is
    // captured. The finger and the key are not covered by the capture and stay with the interface.
    EXPECT_EQ(GameFocusedFlags(input), (std::vector<bool>{true, false, false}));
    dragging = true;
    Route({Motion(1, 1, 1, 1)}, ui);
    EXPECT_EQ(GameFocusedFlags(input), (std::vector<bool>{false}));
    input.SetRelativeMouseMode(false);
}

TEST_F(InputRoutingTest, FocusLossReleasesEverythingNextFrame)
{
    Route({KeyDown(SDL_SCANCODE_A), ButtonEvent(SDL_MOUSEBUTTONDOWN, 1, 0, 0)});
    SDL_Event moved = Zeroed(SDL_WINDOWEVENT);
    moved.window.event = SDL_WINDOWEVENT_MOVED;
    // The counter-check: a window event other than a focus loss must leave A held.
    router.HandleWindowEvent(moved);
    Route({});
    EXPECT_TRUE(input.Key(SDL_SCANCODE_A));

    SDL_Event lost = Zeroed(SDL_WINDOWEVENT);
    lost.window.event = SDL_WINDOWEVENT_FOCUS_LOST;
    router.HandleWindowEvent(lost);
    Route({});
    EXPECT_TRUE(input.KeyUp(SDL_SCANCODE_A));
    EXPECT_TRUE(input.MouseButtonUp(1));

    Route({KeyDown(SDL_SCANCODE_A)});
    // Going to the background is an application event, not a window event, but releases held keys
    // in the same way.
    router.HandleWindowEvent(Zeroed(SDL_APP_WILLENTERBACKGROUND));
    Route({});
    EXPECT_FALSE(input.Key(SDL_SCANCODE_A));
}

// The whole frame loop of the client against a real X server: the window,
// the event poll, the routing pass, and input made by xdotool.
class RealInputTest : public LoggerFixture
{
protected:
    // One frame of the program; the frame's events go to the trace.
    void Frame()
    {
        input.SetWindowSize(window->GetScreenWidth(), window->GetScreenHeight());
        input.BeginFrame();
        SDL_Event event;
        while (SDL_PollEvent(&event))
        {
            window->HandleEvent(event);
            router.HandleWindowEvent(event);
            input.RecordEvent(event);
        }
        router.RouteEvents(ke::Recti{}, {});
        ++frame;
        // Switches back to decimal after each type, or the next frame number would print in
        // hexadecimal.
        for (const auto& record : input.Events())
            trace << "frame " << frame << ": 0x" << std::hex << record->event.type << std::dec << "\n";
    }

    bool FramesUntil(const std::function<bool()>& done)
    {
        return PumpUntil([this] { Frame(); }, done);
    }

    static std::string Id(unsigned long window) { return std::to_string(window); }

    Input input;
    InputRouter router{input};
    // A pointer, because the window can be made only after SDL's video starts and must be gone
    // before it quits.
    std::unique_ptr<ke::SystemWindow> window;
    int frame = 0;
    std::ostringstream trace;
};

TEST_F(RealInputTest, KeysClicksAndFocusLossUnderXvfb)
{
    if (!IsUnderXvfb())
        return RerunUnderXvfb();
    if (!HaveTool("xdotool"))
        FAIL() << "xdotool is not installed (package xdotool)";
    RegisterTestAnyTypes(); // the window stores its placement
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    window = std::make_unique<ke::SystemWindow>("Kelvora input", false, false, TVector2<int>{640, 360});
    ASSERT_NE(window->GetSDLWindow(), nullptr);
    void* display = nullptr;
    unsigned long xwindow = 0;
    ASSERT_TRUE(window->GetNativeWindowParams(display, xwindow));
    // The window is mapped once the server has shown it; then it takes the
    // keyboard.
    ASSERT_TRUE(FramesUntil([&] { return (SDL_GetWindowFlags(window->GetSDLWindow()) & SDL_WINDOW_SHOWN) != 0; }));
    ASSERT_TRUE(Xdotool("windowfocus --sync " + Id(xwindow)));
    // SDL learns of the focus change from the event poll, so frames must run before it reports the
    // window as focused.
    ASSERT_TRUE(FramesUntil([&] { return SDL_GetKeyboardFocus() == window->GetSDLWindow(); })) << trace.str();

    // A chord: S goes down with both modifiers held.
    ASSERT_TRUE(Xdotool("key ctrl+shift+s"));
    bool sawS = false;
    std::vector<std::string> combos;
    // KeyDown holds for a single frame, so the sighting and its combinations are saved. Waiting on
    // until Ctrl is up lets the whole chord pass before the checks below.
    EXPECT_TRUE(FramesUntil([&] {
        if (input.KeyDown(SDL_SCANCODE_S))
        {
            sawS = true;
            combos = input.KeyCombosDown();
        }
        return sawS && !input.Key(SDL_SCANCODE_LCTRL);
    })) << trace.str();
    EXPECT_TRUE(sawS);
    EXPECT_THAT(combos, Contains("Ctrl + Shift + S")) << trace.str();
    EXPECT_FALSE(input.Key(SDL_SCANCODE_S));

    // A click in the window, at the pointer's place.
    ASSERT_TRUE(Xdotool("mousemove --window " + Id(xwindow) + " 100 80 click 1"));
    bool clicked = false;
    // Latches the press, whose edge lasts one frame, so that a later frame cannot lose it.
    EXPECT_TRUE(FramesUntil([&] { return clicked = clicked || input.MouseButtonDown(SDL_BUTTON_LEFT); }))
        << trace.str();
    EXPECT_EQ(input.MousePos(), (TVector2<float>{100, 80}));
    EXPECT_TRUE(FramesUntil([&] { return !input.MouseButton(SDL_BUTTON_LEFT); })) << trace.str();

    // Hold a key and a button, then send the focus elsewhere.
    ASSERT_TRUE(Xdotool("keydown a mousedown 1"));
    ASSERT_TRUE(FramesUntil([&] { return input.Key(SDL_SCANCODE_A) && input.MouseButton(SDL_BUTTON_LEFT); }))
        << trace.str();
    // Takes the hexadecimal id of the root window from xwininfo's output. A failed command becomes
    // an empty string, which the next check catches.
    const std::string root = RunTool("xwininfo -root | sed -n 's/.*Window id: \\(0x[0-9a-f]*\\).*/\\1/p'").value_or("");
    ASSERT_FALSE(root.empty());
    ASSERT_TRUE(Xdotool("windowfocus " + root));
    // The frame that sees the focus loss queues the releases; the next one
    // processes them before anything else.
    ASSERT_TRUE(FramesUntil([&] { return SDL_GetKeyboardFocus() == nullptr; })) << trace.str();
    Frame();
    // The held codes (A, then the button's key code), then the button.
    ASSERT_GE(input.Events().size(), 3u) << trace.str();
    EXPECT_EQ(input.Events()[0]->event.type, static_cast<uint32_t>(SDL_KEYUP)) << trace.str();
    EXPECT_EQ(input.Events()[0]->event.key.keysym.scancode, SDL_SCANCODE_A);
    EXPECT_EQ(input.Events()[1]->event.key.keysym.scancode, Input::kMouseButtonKeyBase + SDL_BUTTON_LEFT);
    EXPECT_EQ(input.Events()[2]->event.type, static_cast<uint32_t>(SDL_MOUSEBUTTONUP)) << trace.str();
    EXPECT_EQ(input.Events()[2]->event.button.button, SDL_BUTTON_LEFT);
    EXPECT_FALSE(input.Key(SDL_SCANCODE_A));
    EXPECT_FALSE(input.MouseButton(SDL_BUTTON_LEFT));
    // xdotool's keydown and mousedown stay in force on the X server until undone, whatever the
    // input state released by itself.
    Xdotool("keyup a mouseup 1");

    window.reset();
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}
} // namespace
