// The UI manager in the client's frame under a real X server of its own:
// the event poll, the routing walk into OnSDLEvent with the client's input
// switch, and the platform's text input following the focused input box,
// driven by xdotool.

#include "UIInputFixture.h"

#include "Core/Lua/CoreTypes.h"
#include "Core/UI/SystemWindow.h"
#include "Core/UI/UnderXvfb.h"
#include "Support/ExternalTool.h"
#include "UI/UI.h"
#include "UI/Widget/Inputbox.h"
#include "UI/Window.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>

namespace
{
using ke::test::IsUnderXvfb;
using ke::test::Probe;
using ke::test::RerunUnderXvfb;
using ke::test::Xdotool;

class UIRealInputTest : public ke::test::UIInputFixture
{
protected:
    void TearDown() override
    {
        UIInputFixture::TearDown();
        system.reset();
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }

    // One client frame: poll, route through the UI, update.
    void Frame()
    {
        ke::Input& input = ke::Input::Instance();
        input.SetWindowSize(system->GetScreenWidth(), system->GetScreenHeight());
        input.BeginFrame();
        SDL_Event event;
        while (SDL_PollEvent(&event))
        {
            system->HandleEvent(event);
            input.RecordEvent(event);
        }
        input.BeginRouting();
        while (ke::InputEventRecord* record = input.NextEvent())
            ui->SetInputActive(ui->OnSDLEvent(record->event));
        ui->Update({static_cast<float>(system->GetScreenWidth()), static_cast<float>(system->GetScreenHeight())});
    }

    bool FramesUntil(const std::function<bool()>& done)
    {
        return ke::test::PumpUntil([this] { Frame(); }, done);
    }

    // xdotool's click at the widget's centre, in the window's pixels.
    bool ClickAt(const ke::ui::Widget& widget)
    {
        const TVector2<float> p = Centre(widget);
        return Xdotool("mousemove --window " + std::to_string(xwindow) + " " + std::to_string(static_cast<int>(p.x)) +
                       " " + std::to_string(static_cast<int>(p.y)) + " click 1");
    }

    // The real window, shown and holding the keyboard focus.
    void ShowWindow()
    {
        if (!ke::test::HaveTool("xdotool"))
            FAIL() << "xdotool is not installed (package xdotool)";
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
        system = std::make_unique<ke::SystemWindow>("Kelvora UI input", false, false, TVector2<int>{640, 360});
        void* display = nullptr;
        ASSERT_TRUE(system->GetNativeWindowParams(display, xwindow));
        ASSERT_TRUE(
            FramesUntil([&] { return (SDL_GetWindowFlags(system->GetSDLWindow()) & SDL_WINDOW_SHOWN) != 0; }));
        ASSERT_TRUE(Xdotool("windowfocus --sync " + std::to_string(xwindow)));
        ASSERT_TRUE(FramesUntil([&] { return SDL_GetKeyboardFocus() == system->GetSDLWindow(); }));
    }

    // The command's output, run beside the frames: the clipboard's owner
    // answers another program only while it polls its events.
    std::string RunBesideFrames(const std::string& command)
    {
        std::future<std::optional<std::string>> output =
            std::async(std::launch::async, [command] { return ke::test::RunTool(command); });
        EXPECT_TRUE(FramesUntil([&] { return output.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
        return output.get().value_or("?");
    }

    std::unique_ptr<ke::SystemWindow> system;
    unsigned long xwindow = 0;
};

TEST_F(UIRealInputTest, ClicksMoveTheFocusAndTheTextInputFollowsTheInputbox)
{
    if (!IsUnderXvfb())
        return RerunUnderXvfb();
    ShowWindow();
    if (HasFatalFailure())
        return;

    ke::ui::Window* window = AddWindow("W", 20, 20, 400, 200);
    Probe* other = AddProbe(*window, "other", 100, 50, {"OnPressStart", "OnPress"});
    auto* box = static_cast<ke::ui::Inputbox*>(window->AddByType(ke::ui::kInputboxTypeId, nullptr, false, true));
    ui->SetInputActive(false);
    Frame();
    ui->SyncTextInput();
    EXPECT_FALSE(SDL_IsTextInputActive()) << "no input box has the focus";

    ASSERT_TRUE(ClickAt(*box));
    EXPECT_TRUE(FramesUntil([&] { return ui->mFocusedWidget == box; }));
    EXPECT_TRUE(ui->mInputActive) << "the click switched the UI's input on";
    EXPECT_TRUE(SDL_IsTextInputActive());

    ASSERT_TRUE(ClickAt(*other));
    EXPECT_TRUE(FramesUntil([&] { return Trace() == "other.OnPressStart | other.OnPress"; })) << Trace();
    EXPECT_EQ(ui->mFocusedWidget, other);
    EXPECT_FALSE(SDL_IsTextInputActive());

    ASSERT_TRUE(Xdotool("mousemove --window " + std::to_string(xwindow) + " 630 350 click 1"));
    EXPECT_TRUE(FramesUntil([&] { return !ui->mInputActive; })) << "a click beside every window hands the input back";
    EXPECT_EQ(ui->mFocusedWidget, nullptr);
}

// The X clipboard between the focused input box and xclip: Ctrl+C copies
// the box's text for another program; a text that another program put
// pastes by Ctrl+V and Shift+Insert, never by Ctrl+Shift+V.
TEST_F(UIRealInputTest, TheInputboxSharesTheXClipboardWithOtherPrograms)
{
    if (!IsUnderXvfb())
        return RerunUnderXvfb();
    if (!ke::test::HaveTool("xclip"))
        FAIL() << "xclip is not installed (package xclip)";
    ShowWindow();
    if (HasFatalFailure())
        return;
    ke::ui::Window* window = AddWindow("W", 20, 20, 400, 200);
    auto* box = static_cast<ke::ui::Inputbox*>(window->AddByType(ke::ui::kInputboxTypeId, nullptr, false, true));
    Frame();
    ASSERT_TRUE(ClickAt(*box));
    ASSERT_TRUE(FramesUntil([&] { return ui->mFocusedWidget == box && SDL_IsTextInputActive(); }));
    ASSERT_TRUE(Xdotool("type --delay 0 copied"));
    ASSERT_TRUE(FramesUntil([&] { return box->mValueText == "copied"; })) << box->mValueText;

    ASSERT_TRUE(Xdotool("key ctrl+c"));
    // xclip asks only once the key has reached the box: asked earlier, it
    // finds no owner yet.
    ASSERT_TRUE(FramesUntil([&] {
        char* text = SDL_GetClipboardText();
        const bool copied = text && std::string(text) == "copied";
        SDL_free(text);
        return copied;
    }));
    EXPECT_EQ(RunBesideFrames("xclip -o -selection clipboard"), "copied");

    // xclip keeps serving the text from a process of its own.
    ASSERT_TRUE(ke::test::RunTool("printf '+' | xclip -i -selection clipboard >/dev/null 2>&1"));
    ASSERT_TRUE(Xdotool("key ctrl+v"));
    EXPECT_TRUE(FramesUntil([&] { return box->mValueText == "copied+"; })) << box->mValueText;
    // Keys come in order: a paste by Ctrl+Shift+V would land before the
    // Shift+Insert one.
    ASSERT_TRUE(Xdotool("key ctrl+shift+v shift+Insert"));
    EXPECT_TRUE(FramesUntil([&] { return box->mValueText.size() >= 8; })) << box->mValueText;
    EXPECT_EQ(box->mValueText, "copied++");
}
} // namespace
