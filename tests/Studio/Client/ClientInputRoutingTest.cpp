// The client's input routing: which events of a frame reach the 3D view (the
// game-side input state) and which stay with the UI (switching the UI's
// input), the press that keeps its side until release, the F9 shortcuts and
// the developer chords.

#include "Core/UI/Input.h"
#include "Core/UI/InputEventRecord.h"
#include "Studio/Client/ClientFixture.h"
#include "UI/UI.h"
#include "UI/Widget/Button.h"
#include "UI/Widget/Inputbox.h"
#include "UI/Window.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <vector>

namespace
{
SDL_Event Button(bool down, float x, float y)
{
    SDL_Event event{};
    event.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
    event.button.button = SDL_BUTTON_LEFT;
    event.button.clicks = 1;
    event.button.x = static_cast<Sint32>(x);
    event.button.y = static_cast<Sint32>(y);
    return event;
}

SDL_Event Motion(float x, float y)
{
    SDL_Event event{};
    event.type = SDL_MOUSEMOTION;
    event.motion.x = static_cast<Sint32>(x);
    event.motion.y = static_cast<Sint32>(y);
    return event;
}

SDL_Event Key(bool down, SDL_Scancode scancode, SDL_Keycode sym)
{
    SDL_Event event{};
    event.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    event.key.keysym.scancode = scancode;
    event.key.keysym.sym = sym;
    return event;
}

class ClientInputRoutingTest : public ke::test::ClientFixture
{
protected:
    void SetUp() override
    {
        ClientFixture::SetUp();
        StartClient();
        client->SetScreenSizes(800, 600, 800, 600, 800, 600);
        ke::ui::UI& ui = *client->GetUI();
        window = ui.AddWindow("Panel");
        window->SetHeader(false);
        window->mFrame.SetPos({100, 100});
        inputbox = window->AddByType(ke::ui::kInputboxTypeId, nullptr, false, false);
        button = window->AddByType(ke::ui::kButtonTypeId, nullptr, false, false);
        client->LateUpdate();
        ASSERT_LT(window->mFrame.rect[0], window->mFrame.rect[2]);
    }

    void TearDown() override
    {
        ke::Input& input = ke::Input::Instance();
        input.ClearInjected();
        input.BeginFrame();
        ClientFixture::TearDown();
    }

    // One frame of the events through the pre-update hook; whether each
    // reached the 3D view.
    std::vector<bool> Frame(const std::vector<SDL_Event>& events)
    {
        ke::Input& input = ke::Input::Instance();
        for (const SDL_Event& event : events)
            input.QueueInjectedEvent(event);
        input.BeginFrame();
        client->ReportSettledShaderCompiles();
        std::vector<bool> reached;
        for (const auto& record : input.Events())
            reached.push_back(record->gameFocused);
        return reached;
    }

    float InX() const { return (window->mFrame.rect[0] + window->mFrame.rect[2]) / 2; }
    float InY() const { return (window->mFrame.rect[1] + window->mFrame.rect[3]) / 2; }

    ke::ui::Window* window = nullptr;
    ke::ui::Widget* inputbox = nullptr;
    ke::ui::Widget* button = nullptr;
};

// A click on a window stays with the UI and switches its input on; a click
// beside every window goes to the game and switches it off.
TEST_F(ClientInputRoutingTest, AClickOnAWindowStaysWithTheUIAndAClickBesideGoesToTheGame)
{
    ke::ui::UI& ui = *client->GetUI();
    EXPECT_EQ(Frame({Button(true, InX(), InY()), Button(false, InX(), InY())}), (std::vector<bool>{false, false}));
    EXPECT_TRUE(ui.mInputActive);
    EXPECT_EQ(ui.GetFocusedWindow().get(), window);

    EXPECT_EQ(Frame({Button(true, 790, 590), Button(false, 790, 590)}), (std::vector<bool>{true, true}));
    EXPECT_FALSE(ui.mInputActive);
    EXPECT_EQ(ui.GetFocusedWindow(), nullptr);
}

TEST_F(ClientInputRoutingTest, APressKeepsItsSideUntilTheRelease)
{
    ke::Input& input = ke::Input::Instance();
    ke::ui::UI& ui = *client->GetUI();
    // Pressed over the UI, dragged and released over the view: all the UI's.
    EXPECT_EQ(Frame({Button(true, InX(), InY()), Motion(700, 550)}), (std::vector<bool>{false, false}));
    EXPECT_EQ(Frame({Motion(750, 560), Button(false, 750, 560)}), (std::vector<bool>{false, false}));
    EXPECT_FALSE(input.MouseButtonUp(1));
    EXPECT_TRUE(ui.mInputActive);

    // Pressed over the view while the UI has the focus: the UI lets go, and
    // the press and its drag over the window are the view's.
    EXPECT_EQ(Frame({Button(true, 700, 550)}), (std::vector<bool>{true}));
    EXPECT_FALSE(ui.mInputActive);
    EXPECT_TRUE(input.MouseButtonDown(1));
    EXPECT_EQ(Frame({Motion(InX(), InY()), Button(false, InX(), InY())}), (std::vector<bool>{true, true}));
    EXPECT_TRUE(input.MouseButtonUp(1));
    // Released: motion follows the pointer again.
    // (Hover follows the pointer with the UI's handling of each event.)
    EXPECT_EQ(Frame({Motion(InX(), InY()), Motion(InX(), InY())}).back(), false);
    EXPECT_EQ(Frame({Motion(700, 550), Motion(700, 550)}).back(), true);
}

TEST_F(ClientInputRoutingTest, KeysGoToTheUIOnlyWhileAnInputboxHasTheFocus)
{
    ke::ui::UI& ui = *client->GetUI();
    const SDL_Event down = Key(true, SDL_SCANCODE_W, SDLK_w);
    const SDL_Event up = Key(false, SDL_SCANCODE_W, SDLK_w);
    struct Case
    {
        const char* name;
        ke::ui::Widget* focused;
        bool toView;
    };
    for (const Case& c : {Case{"inputbox", inputbox, false}, Case{"button", button, true}})
    {
        SCOPED_TRACE(c.name);
        ui.SetInputActive(true);
        ui.SetFocus(c.focused, &c.focused->mFrame);
        // The pointer is over the view (no widget hovered).
        Frame({Motion(700, 550)});
        EXPECT_EQ(Frame({down, up}), (std::vector<bool>{c.toView, c.toView}));
        EXPECT_EQ(ui.mInputActive, !c.toView);
    }
}

// The nested 3D view: the widget "wView" of the window "UI Dock Space". The
// UI takes a click on it (it focuses the view widget), yet the click is the
// view's, the first one too.
TEST_F(ClientInputRoutingTest, AClickOnTheNestedViewIsTheViewsFromTheFirstOn)
{
    ke::Input& input = ke::Input::Instance();
    ke::ui::UI& ui = *client->GetUI();
    ke::ui::Window* dock = ui.AddWindow("UI Dock Space");
    dock->SetHeader(false);
    dock->mFrame.SetPos({500, 350});
    ke::ui::Widget* view = dock->AddByType(ke::ui::kPanelTypeId, nullptr, false, false);
    view->mName = "wView";
    view->mFrame.SetSizeAndSizing({150, 100}, ke::ui::UISizeType::Units, ke::ui::UISizeType::Units);
    client->LateUpdate();
    const auto& r = view->mFrame.rect;
    ASSERT_LT(r[0], r[2]);
    const float viewX = (r[0] + r[2]) / 2;
    const float viewY = (r[1] + r[3]) / 2;
    ASSERT_GT(viewX, window->mFrame.rect[2]);

    // A button of another window has the focus.
    EXPECT_EQ(Frame({Button(true, InX(), InY()), Button(false, InX(), InY())}), (std::vector<bool>{false, false}));
    ui.SetFocus(button, &button->mFrame);
    // (The UI's handling of the motion moves the hover onto the view.)
    Frame({Motion(viewX, viewY)});
    EXPECT_EQ(Frame({Button(true, viewX, viewY), Motion(viewX + 1, viewY), Button(false, viewX + 1, viewY)}),
              (std::vector<bool>{true, true, true}));
    EXPECT_EQ(ui.mFocusedWidget, view);
    EXPECT_TRUE(input.MouseButtonUp(1));
    // Keys go to the view it focused, as long as no Inputbox takes them.
    const std::vector<bool> keys =
        Frame({Key(true, SDL_SCANCODE_W, SDLK_w), Key(false, SDL_SCANCODE_W, SDLK_w)});
    EXPECT_EQ(keys, (std::vector<bool>{true, true}));
}

TEST_F(ClientInputRoutingTest, InRelativeMouseModeEveryNonTouchEventIsTheViews)
{
    ke::Input& input = ke::Input::Instance();
    ke::ui::UI& ui = *client->GetUI();
    ui.SetInputActive(true);
    ui.SetFocus(button, &button->mFrame);
    input.SetRelativeMouseMode(true);
    SDL_Event finger{};
    finger.type = SDL_FINGERDOWN;
    finger.tfinger.x = InX() / 800;
    finger.tfinger.y = InY() / 600;
    EXPECT_EQ(Frame({Button(true, InX(), InY()), Button(false, InX(), InY())}), (std::vector<bool>{true, true}));
    // Entering the mode took the UI's focus.
    EXPECT_EQ(ui.mFocusedWidget, nullptr);
    const std::vector<bool> touch = Frame({finger});
    input.SetRelativeMouseMode(false);
    EXPECT_EQ(touch, (std::vector<bool>{false}));
}

TEST_F(ClientInputRoutingTest, F9AndCtrlF9AreHotkeysThatNeverReachTheView)
{
    const SDL_Event f9 = Key(true, SDL_SCANCODE_F9, SDLK_F9);
    const SDL_Event f9Up = Key(false, SDL_SCANCODE_F9, SDLK_F9);
    const SDL_Event ctrl = Key(true, SDL_SCANCODE_LCTRL, SDLK_LCTRL);
    const SDL_Event ctrlUp = Key(false, SDL_SCANCODE_LCTRL, SDLK_LCTRL);
    const SDL_Event shift = Key(true, SDL_SCANCODE_LSHIFT, SDLK_LSHIFT);
    const SDL_Event shiftUp = Key(false, SDL_SCANCODE_LSHIFT, SDLK_LSHIFT);
    Frame({Motion(700, 550)});

    // Not connected: handled, nothing shown, not for the view.
    EXPECT_EQ(Frame({f9, f9Up}), (std::vector<bool>{false, true}));
    EXPECT_FALSE(client->IsLuaReloadRequested());

    Frame({ctrl, shift, f9, f9Up, shiftUp, ctrlUp});
    EXPECT_FALSE(client->IsLuaReloadRequested());

    const std::vector<bool> reached = Frame({ctrl, f9});
    EXPECT_EQ(reached.back(), false);
    EXPECT_TRUE(client->IsLuaReloadRequested());
    Frame({f9Up, ctrlUp});
}

TEST_F(ClientInputRoutingTest, TheDeveloperChordsRunOncePerPressInTheEarlyUpdate)
{
    const std::vector<SDL_Event> held{Key(true, SDL_SCANCODE_LCTRL, SDLK_LCTRL),
                                      Key(true, SDL_SCANCODE_LSHIFT, SDLK_LSHIFT), Key(true, SDL_SCANCODE_A, SDLK_a)};
    Frame({Motion(700, 550)});
    Frame(held);
    client->EarlyUpdate();
    Frame({Key(true, SDL_SCANCODE_E, SDLK_e)});
    client->EarlyUpdate();
    EXPECT_EQ(CountLogged("Client::SendRequestClientPermission - connection not established"), 1u);
    Frame({Key(false, SDL_SCANCODE_E, SDLK_e)});

    // The critical-error test logs and the client goes on, once per press:
    // a key still held is no new chord.
    const char* critical = "Something very bad happened";
    for (int press = 0; press < 2; ++press)
    {
        Frame({Key(true, SDL_SCANCODE_O, SDLK_o)});
        client->EarlyUpdate();
        Frame({});
        client->EarlyUpdate();
        Frame({Key(false, SDL_SCANCODE_O, SDLK_o)});
    }
    EXPECT_EQ(CountLogged(critical), 2u);
    // Without an application window the phone toggle does nothing.
    Frame({Key(true, SDL_SCANCODE_LALT, SDLK_LALT)});
    Frame({Key(false, SDL_SCANCODE_A, SDLK_a), Key(true, SDL_SCANCODE_0, SDLK_0)});
    client->EarlyUpdate();
    EXPECT_FALSE(Logged("Phone-resolution toggle"));
}
} // namespace
