/*
 * Performs a script's input events on a real X window and feeds what comes back to the UI. Send
 * turns an SDL event into an xdotool command, then repeats RouteFrame until an event of the same
 * type has come back through SDL. Open must have succeeded first, since both work on its window
 * and X window id. Open reports failure by returning false, Send by throwing.
 */
#include "Tools/keui/RealInput.h"

#include "Core/Services/OSServices.h"
#include "Core/UI/Input.h"
#include "Core/UI/InputEventRecord.h"
#include "UI/UI.h"

#include <cctype>
#include <chrono>
#include <cstdio>
#include <map>
#include <stdexcept>

namespace ke::keui
{
namespace
{
// Generous: a loaded machine may take seconds to hand an event over.
constexpr auto kDeliveryBound = std::chrono::seconds(30);

// X's key name of an SDL scancode: letters and digits in lower case, the
// few whose names differ by a table, the rest as SDL names them.
std::string XKeyName(SDL_Scancode scancode)
{
    // Looked up with SDL's spelling, before the lower-casing below; a name not listed, such as
    // "Return", passes unchanged.
    static const std::map<std::string, std::string> differing = {
        {"Backspace", "BackSpace"},  {"Left Shift", "Shift_L"}, {"Right Shift", "Shift_R"}, {"Left Ctrl", "Control_L"},
        {"Right Ctrl", "Control_R"}, {"Left Alt", "Alt_L"},     {"Right Alt", "Alt_R"},     {"Space", "space"},
        {"PageUp", "Prior"},         {"PageDown", "Next"},
    };
    std::string name = SDL_GetScancodeName(scancode);
    if (const auto found = differing.find(name); found != differing.end())
        return found->second;
    // Only one-character names change: "A" becomes "a", while "F1" stays. The unsigned char cast
    // keeps the argument in the range that tolower accepts.
    if (name.size() == 1)
        name[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(name[0])));
    if (name.empty())
        throw std::runtime_error("keui.Event: the key has no name");
    return name;
}
} // namespace

RealInput::~RealInput()
{
    // Members are destroyed after the destructor's body, so the window is released by hand here,
    // while SDL's video subsystem still runs.
    m_window.reset();
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

bool RealInput::Open(int32_t width, int32_t height)
{
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0)
    {
        std::fprintf(stderr, "keui: no window system: %s\n", SDL_GetError());
        return false;
    }
    m_window = std::make_unique<SystemWindow>("keui", false, false, TVector2<int>{width, height});
    void* display = nullptr;
    if (!m_window->GetNativeWindowParams(display, m_xwindow))
    {
        std::fputs("keui: the window is not an X window\n", stderr);
        return false;
    }
    // One deadline for both waits below and the xdotool call between them: if showing the window
    // takes 20 s, 10 s remain.
    const auto until = std::chrono::steady_clock::now() + kDeliveryBound;
    // Pumps events until done() holds, since SDL updates its window flags and focus as it handles
    // them. The 50 ms timeout lets the condition and the deadline be checked even when no event
    // comes. These events go to the window alone, not to the UI.
    auto waitFor = [&](auto done)
    {
        SDL_Event event;
        while (!done())
        {
            if (std::chrono::steady_clock::now() > until)
                return false;
            if (SDL_WaitEventTimeout(&event, 50))
                m_window->HandleEvent(event);
        }
        return true;
    };
    // The order matters: X refuses focus to a window that is not yet viewable, and SDL learns of
    // the new focus only from a later event, hence the second wait.
    if (!waitFor([&] { return (SDL_GetWindowFlags(m_window->GetSDLWindow()) & SDL_WINDOW_SHOWN) != 0; }) ||
        !Xdotool({"windowfocus", "--sync", std::to_string(m_xwindow)}) ||
        !waitFor([&] { return SDL_GetKeyboardFocus() == m_window->GetSDLWindow(); }))
    {
        std::fputs("keui: the window was not shown or got no keyboard focus\n", stderr);
        return false;
    }
    return true;
}

bool RealInput::Xdotool(const std::vector<std::string>& arguments) const
{
    std::vector<std::string> command = {"xdotool"};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return system::RunProcessAndWait(command) == 0;
}

// First collects SDL's events into the input layer, then routes the records to the UI. The wait
// for the first event is at most 50 ms, so Send can check its deadline between calls; the rest of
// the queue is drained without waiting.
bool RealInput::RouteFrame(ui::UI& ui, uint32_t type, std::string& awaitedText, bool& consumed)
{
    Input& input = Input::Instance();
    input.SetWindowSize(m_window->GetScreenWidth(), m_window->GetScreenHeight());
    input.BeginFrame();
    SDL_Event event;
    if (SDL_WaitEventTimeout(&event, 50))
        do
        {
            m_window->HandleEvent(event);
            input.RecordEvent(event);
        } while (SDL_PollEvent(&event));
    bool arrived = false;
    input.BeginRouting();
    while (InputEventRecord* record = input.NextEvent())
    {
        // Routed before the type is checked, so the UI also gets the events around the awaited
        // one, such as the key events of typed text.
        const bool used = ui.OnSDLEvent(record->event);
        if (record->event.type != type || arrived)
            continue;
        // For text this is overwritten by each piece until the last awaited one.
        consumed = used;
        if (type == SDL_TEXTINPUT)
        {
            // Text may arrive in pieces: with "abc" awaited, "a" leaves "bc". The remainder lives
            // in Send, so it carries over to the next frame.
            const std::string text = record->event.text.text;
            if (awaitedText.rfind(text, 0) == 0)
                awaitedText.erase(0, text.size());
            arrived = awaitedText.empty();
        }
        else
            arrived = true;
    }
    // Typing reaches a focused input box only while the platform's text
    // input is on, as in the client's frame.
    ui.SyncTextInput();
    return arrived;
}

bool RealInput::Send(ui::UI& ui, const SDL_Event& event)
{
    std::vector<std::string> command;
    std::string awaitedText;
    switch (event.type)
    {
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
        // xdotool presses at the pointer's current place, so the pointer moves first, and the UI
        // has handled that motion before the button. The initial -1, -1 makes even a first click
        // at 0, 0 move.
        if (event.button.x != m_pointerX || event.button.y != m_pointerY)
        {
            SDL_Event motion{};
            motion.type = SDL_MOUSEMOTION;
            motion.motion.x = event.button.x;
            motion.motion.y = event.button.y;
            Send(ui, motion);
        }
        // SDL and X number the left, middle and right buttons alike, 1 to 3.
        command = {event.type == SDL_MOUSEBUTTONDOWN ? "mousedown" : "mouseup", std::to_string(event.button.button)};
        break;
    case SDL_MOUSEMOTION:
        // The pointer already there moves nowhere, and X sends nothing.
        if (event.motion.x == m_pointerX && event.motion.y == m_pointerY)
            return false;
        // Remembers the position last asked for; later motion and button events are compared with
        // it.
        m_pointerX = event.motion.x;
        m_pointerY = event.motion.y;
        command = {"mousemove", "--window", std::to_string(m_xwindow), std::to_string(m_pointerX),
                   std::to_string(m_pointerY)};
        break;
    case SDL_KEYDOWN:
    case SDL_KEYUP:
        command = {event.type == SDL_KEYDOWN ? "keydown" : "keyup", XKeyName(event.key.keysym.scancode)};
        break;
    case SDL_TEXTINPUT:
        awaitedText = event.text.text;
        // Nothing would be typed, so there is no event to wait for.
        if (awaitedText.empty())
            return false;
        // The "--" ends xdotool's options, so text that starts with a dash is still typed.
        command = {"type", "--delay", "0", "--", awaitedText};
        break;
    // Wheel and finger events from the script end up here.
    default:
        throw std::runtime_error("keui.Event: this event type has no real input under --xdotool");
    }
    if (!Xdotool(command))
        throw std::runtime_error("keui.Event: xdotool " + command.front() + " failed");
    bool consumed = false;
    // The time starts once xdotool has finished; a motion sent ahead of a button has its own
    // deadline.
    const auto until = std::chrono::steady_clock::now() + kDeliveryBound;
    while (!RouteFrame(ui, event.type, awaitedText, consumed))
        if (std::chrono::steady_clock::now() > until)
            throw std::runtime_error("keui.Event: the window system did not deliver xdotool " + command.front());
    return consumed;
}
} // namespace ke::keui
