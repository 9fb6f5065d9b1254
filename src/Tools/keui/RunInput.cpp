/*
 * Gives scripts functions that drive the UI manager through its own input routing. Event builds an
 * SDL event from a Lua table and either hands it to the real window or injects it into the input
 * layer and routes it in a single frame. The bound functions hold ui by reference and realInput as
 * a plain pointer, so both must outlive any call from the script.
 */
#include "Tools/keui/RunInput.h"

#include "Tools/keui/RealInput.h"

#include "Core/UI/Input.h"
#include "Core/UI/InputEventRecord.h"
#include "UI/UI.h"
#include "UI/Window.h"

#include <SDL.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>

namespace ke::keui
{
namespace
{
using ui::Widget;

// Numbers missing from the table count as 0, and fields of the event that are not set here stay
// zero. An unknown type throws.
SDL_Event MakeEvent(const lua::Table& fields, const ui::UI& ui)
{
    const auto type = fields.Get<std::string>("type");
    const auto x = fields.Get<std::optional<float>>("x").value_or(0);
    const auto y = fields.Get<std::optional<float>>("y").value_or(0);
    const auto dx = fields.Get<std::optional<float>>("dx").value_or(0);
    const auto dy = fields.Get<std::optional<float>>("dy").value_or(0);
    SDL_Event event{};
    if (type == "motion")
    {
        event.type = SDL_MOUSEMOTION;
        event.motion.x = static_cast<Sint32>(x);
        event.motion.y = static_cast<Sint32>(y);
        event.motion.xrel = static_cast<Sint32>(dx);
        event.motion.yrel = static_cast<Sint32>(dy);
    }
    else if (type == "down" || type == "up")
    {
        event.type = type == "down" ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
        // Without e.button it is the left one. Each press counts as a single click, however
        // quickly presses follow each other.
        event.button.button = static_cast<Uint8>(fields.Get<std::optional<int>>("button").value_or(SDL_BUTTON_LEFT));
        event.button.clicks = 1;
        event.button.x = static_cast<Sint32>(x);
        event.button.y = static_cast<Sint32>(y);
    }
    else if (type == "wheel")
    {
        event.type = SDL_MOUSEWHEEL;
        // The precise fields keep the fraction that the whole ones drop: dy = 0.5 gives preciseY
        // 0.5 but y 0.
        event.wheel.preciseX = dx;
        event.wheel.preciseY = dy;
        event.wheel.x = static_cast<Sint32>(dx);
        event.wheel.y = static_cast<Sint32>(dy);
    }
    else if (type == "keydown" || type == "keyup")
    {
        event.type = type == "keydown" ? SDL_KEYDOWN : SDL_KEYUP;
        const auto scancode = static_cast<SDL_Scancode>(Input::KeyCodeFromName(fields.Get<std::string>("key")));
        event.key.keysym.scancode = scancode;
        // The key code is the scancode with SDL's mask bit set, not the character of a keyboard
        // layout, so for the A key it differs from SDLK_a.
        event.key.keysym.sym = SDL_SCANCODE_TO_KEYCODE(scancode);
    }
    else if (type == "text")
    {
        event.type = SDL_TEXTINPUT;
        // Text too long for the event's fixed buffer is cut, leaving room for the terminator.
        SDL_strlcpy(event.text.text, fields.Get<std::string>("text").c_str(), sizeof(event.text.text));
    }
    else if (type == "fingerdown" || type == "fingerup" || type == "fingermotion")
    {
        event.type = type == "fingerdown" ? SDL_FINGERDOWN : type == "fingerup" ? SDL_FINGERUP : SDL_FINGERMOTION;
        // One id for the three types, so that down, motion and up belong to the same touch.
        event.tfinger.fingerId = 1;
        // Normalised, a quarter pixel in so that the whole pixel survives.
        event.tfinger.x = (x + 0.25F) / ui.mScreenSize.x;
        // On a screen 800 wide, x = 100 becomes 100.25 / 800; scaled back and cut to a whole
        // number it is 100 again, where a rounding error without the quarter could give 99.
        event.tfinger.y = (y + 0.25F) / ui.mScreenSize.y;
    }
    else
        throw std::runtime_error("keui.Event: unknown event type " + type);
    return event;
}

// The event is queued before BeginFrame, and routing starts after it. The result is the UI's
// answer to the last record routed, or false when there was none.
bool SendEvent(ui::UI& ui, const SDL_Event& event)
{
    Input& input = Input::Instance();
    input.SetWindowSize(static_cast<int32_t>(ui.mScreenSize.x), static_cast<int32_t>(ui.mScreenSize.y));
    input.QueueInjectedEvent(event);
    input.BeginFrame();
    input.BeginRouting();
    bool consumed = false;
    while (InputEventRecord* record = input.NextEvent())
        consumed = ui.OnSDLEvent(record->event);
    return consumed;
}

lua::Reference WidgetValue(Widget* widget, lua_State* L)
{
    // No widget gives an empty reference, so a script can ask for focus or hover when nothing has
    // it.
    return widget ? widget->GetSelfIntoLuaObj(L) : lua::Reference();
}
} // namespace

void BindInputFunctions(lua::Table& table, ui::UI& ui, RealInput* realInput)
{
    table.SetFunction("Open", [&ui](const lua::Reference& object, float x, float y, float w, float h, lua_State* L) {
        ui::Window* window = ui.AddWindow("keui");
        window->SetHeader(false);
        window->mFrame.SetPos({x, y});
        window->mFrame.SetSizeAndSizing({w, h}, ui::UISizeType::Units, ui::UISizeType::Units);
        window->mLuaObj = object;
        return window->GetSelfIntoLuaObj(L);
    });
    table.SetFunction("Event", [&ui, realInput](const lua::Table& fields) {
        const SDL_Event event = MakeEvent(fields, ui);
        // Both ways take the same event, but the real window throws for wheel and finger types.
        return realInput ? realInput->Send(ui, event) : SendEvent(ui, event);
    });
    table.SetFunction("Frame", [&ui](float w, float h) { ui.Update({w, h}); });
    table.SetFunction("SetInputActive", [&ui](bool on) { ui.SetInputActive(on); });
    // The manager's field is read at each call, so the script sees the current widget.
    table.SetFunction("Focused", [&ui](lua_State* L) { return WidgetValue(ui.mFocusedWidget, L); });
    table.SetFunction("Hovered", [&ui](lua_State* L) { return WidgetValue(ui.mHoveredWidget, L); });
    // Returns four separate numbers and runs no layout itself.
    table.SetFunction("Rect", [](Widget& widget) {
        const auto& r = widget.mFrame.rect;
        return std::make_tuple(r[0], r[1], r[2], r[3]);
    });
}
} // namespace ke::keui
