#pragma once

// Input tests against the UI manager: windows made by AddWindow at fixed
// pixel positions on an 800 x 600 screen at scale 1, laid out by the
// per-frame update; events go through ke::Input's routing walk (so the held
// buttons and keys and the mouse position are the input layer's) into
// OnSDLEvent. Widgets are Probes, which log their hooks; name bindings log
// the Lua events into the global "trace" as "<widget>.<event>". The UI
// manager's clock is the fixture's `now`.

#include "Core/UI/Input.h"
#include "Core/UI/InputEventRecord.h"
#include "UI/Widget/WidgetLuaFixture.h"

#include <SDL.h>

#include <string>
#include <vector>

namespace ke::test
{
class Probe : public ke::ui::Widget
{
public:
    using Widget::Widget;
    ke::ui::UIFrame* GetChildFrame() override { return &mFrame; }
    void OnSubFrameHover(const ke::ui::UIFrame* frame) override { Log("FrameHover", frame); }
    void OnSubFrameHoverEnd(const ke::ui::UIFrame* frame) override { Log("FrameHoverEnd", frame); }
    void OnSubFrameFocus(ke::ui::UIFrame* frame) override { Log("FrameFocus", frame); }
    void OnSubFrameFocusEnd(ke::ui::UIFrame* frame) override { Log("FrameFocusEnd", frame); }
    void OnFocus() override { Log("Focus", nullptr); }
    void OnFocusEnd() override { Log("FocusEnd", nullptr); }
    void OnTextInput(const std::string& text) override { Log("Text " + text, nullptr); }
    bool OnMouseWheel(ke::ui::UIFrame* /*frame*/, TVector2<float> delta, bool /*immediate*/) override
    {
        wheel.push_back(delta);
        return takesWheel;
    }
    uint8_t GetCursor(const ke::ui::UIFrame* /*frame*/) const override { return cursor; }

    // "<name>.<hook>", with "@sub" when the frame is not the widget's own.
    void Log(const std::string& hook, const ke::ui::UIFrame* frame)
    {
        hooks.push_back(mName + "." + hook + (frame && frame != &mFrame ? "@sub" : ""));
    }

    static inline std::vector<std::string> hooks;
    std::vector<TVector2<float>> wheel;
    bool takesWheel = false;
    uint8_t cursor = 4;
};

class UIInputFixture : public WidgetLuaFixture
{
protected:
    static constexpr TVector2<float> kScreen{800, 600};

    void SetUp() override
    {
        WidgetLuaFixture::SetUp();
        Probe::hooks.clear();
        now = 100;
        ui->mClock = [] { return now; };
        ke::Input::Instance().SetWindowSize(800, 600);
        ui->Update(kScreen);
        ui->SetScale(1);
        ui->SetInputActive(true);
    }

    // A top-level window without header at (x, y) pixels, w x h units,
    // whose script object is "obj".
    ke::ui::Window* AddWindow(const std::string& name, float x, float y, float w, float h)
    {
        ke::ui::Window* made = ui->AddWindow(name);
        made->SetHeader(false);
        made->SetPadding({0, 0});
        made->mFrame.SetPos({x, y});
        made->mFrame.SetSizeAndSizing({w, h}, ke::ui::UISizeType::Units, ke::ui::UISizeType::Units);
        made->mLuaObj = ke::lua::StateView(lua.state->Lua()).Get("obj");
        return made;
    }

    // A Probe of w x h units in the parent, with the named events bound.
    Probe* AddProbe(ke::ui::Widget& parent, const std::string& name, float w, float h,
                    const std::vector<std::string>& events = {})
    {
        Probe* probe = Add<Probe>(parent, name);
        probe->mFrame.SetSizeAndSizing({w, h}, ke::ui::UISizeType::Units, ke::ui::UISizeType::Units);
        Bind(*probe, events);
        return probe;
    }

    // Each event runs obj["<name>.<event>"], which appends that text to
    // the trace.
    void Bind(ke::ui::Widget& widget, const std::vector<std::string>& events)
    {
        for (const std::string& event : events)
        {
            const std::string function = widget.mName + "." + event;
            Run("obj['" + function + "'] = function() trace[#trace + 1] = '" + function + "' end");
            widget.SetEvent(event, function);
        }
    }

    void Layout()
    {
        for (const auto& window : ui->mWindows)
            window->MarkLayoutDirty();
        ui->Update(kScreen);
    }

    static TVector2<float> Centre(const ke::ui::Widget& widget)
    {
        const auto& r = widget.mFrame.rect;
        return {(r[0] + r[2]) / 2, (r[1] + r[3]) / 2};
    }

    // The events, as one input frame each, through OnSDLEvent; the last
    // event's result.
    bool Send(const std::vector<SDL_Event>& events)
    {
        ke::Input& input = ke::Input::Instance();
        for (const SDL_Event& event : events)
            input.QueueInjectedEvent(event);
        input.BeginFrame();
        input.BeginRouting();
        bool consumed = false;
        while (ke::InputEventRecord* record = input.NextEvent())
            consumed = ui->OnSDLEvent(record->event);
        return consumed;
    }
    bool Send(const SDL_Event& event) { return Send(std::vector<SDL_Event>{event}); }

    static SDL_Event Motion(TVector2<float> p, TVector2<float> relative = {0, 0})
    {
        SDL_Event event{};
        event.type = SDL_MOUSEMOTION;
        event.motion.x = static_cast<Sint32>(p.x);
        event.motion.y = static_cast<Sint32>(p.y);
        event.motion.xrel = static_cast<Sint32>(relative.x);
        event.motion.yrel = static_cast<Sint32>(relative.y);
        return event;
    }
    static SDL_Event Button(bool down, TVector2<float> p, uint8_t button = SDL_BUTTON_LEFT)
    {
        SDL_Event event{};
        event.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
        event.button.button = button;
        event.button.clicks = 1;
        event.button.x = static_cast<Sint32>(p.x);
        event.button.y = static_cast<Sint32>(p.y);
        return event;
    }
    static SDL_Event Key(bool down, SDL_Scancode scancode, SDL_Keycode sym)
    {
        SDL_Event event{};
        event.type = down ? SDL_KEYDOWN : SDL_KEYUP;
        event.key.keysym.scancode = scancode;
        event.key.keysym.sym = sym;
        return event;
    }
    static SDL_Event Text(const char* text)
    {
        SDL_Event event{};
        event.type = SDL_TEXTINPUT;
        SDL_strlcpy(event.text.text, text, sizeof(event.text.text));
        return event;
    }
    static SDL_Event Wheel(float x, float y)
    {
        SDL_Event event{};
        event.type = SDL_MOUSEWHEEL;
        event.wheel.preciseX = x;
        event.wheel.preciseY = y;
        event.wheel.x = static_cast<Sint32>(x);
        event.wheel.y = static_cast<Sint32>(y);
        return event;
    }
    // Normalised screen coordinates, as SDL gives them.
    static SDL_Event Finger(Uint32 type, TVector2<float> p)
    {
        SDL_Event event{};
        event.type = type;
        event.tfinger.fingerId = 1;
        // A quarter pixel in, so that the whole pixel survives rounding.
        event.tfinger.x = (p.x + 0.25F) / kScreen.x;
        event.tfinger.y = (p.y + 0.25F) / kScreen.y;
        return event;
    }
    void Click(TVector2<float> p) { Send({Button(true, p), Button(false, p)}); }

    static inline double now = 0;
};
} // namespace ke::test
