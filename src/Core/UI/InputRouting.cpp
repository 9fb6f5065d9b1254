/*
 * Walks the frame's recorded events, offers each to the interface hooks and passes it to
 * Input::ProcessEvent, before or after the interface depending on one switch. The pressed sets
 * outlive the frame, so a release can be matched to a press delivered many frames earlier. Focus
 * loss only queues releases, which pass through the same walk in the next frame.
 */
#include "Core/UI/InputRouting.h"

#include "Core/UI/Input.h"
#include "Core/UI/InputEventRecord.h"

namespace ke
{
namespace
{
bool IsKeyOrText(uint32_t type)
{
    return type == SDL_KEYDOWN || type == SDL_KEYUP || type == SDL_TEXTINPUT;
}

bool IsTouch(uint32_t type)
{
    return type >= SDL_FINGERDOWN && type <= SDL_FINGERMOTION;
}
} // namespace

InputRouter::InputRouter(Input& input) : m_input(input) {}

// Touch events are exempt from the capture rule: a finger the interface keeps stays there even
// while the mouse is captured.
bool InputRouter::ReachesGame(const SDL_Event& event, bool keptByInterface, const Interface& ui) const
{
    // A captured mouse belongs to the game unless the interface drags or
    // its keyboard focus claims the event.
    if (m_input.GetRelativeMouseMode() && !(ui.isDragging && ui.isDragging()) && !IsTouch(event.type) &&
        !(ui.takesKeyEvent && ui.takesKeyEvent(event)))
        return true;
    return !keptByInterface;
}

void InputRouter::RouteEvents(const Recti& gameView, const Interface& ui)
{
    m_input.SetViewport(gameView);
    m_input.BeginRouting();
    while (InputEventRecord* record = m_input.NextEvent())
    {
        const SDL_Event& event = record->event;
        if (IsKeyOrText(event.type) && !(ui.takesKeyEvent && ui.takesKeyEvent(event)))
            m_input.TrackShortcutKey(event);
        // Passing true still fills the pressed sets, so a key pushed in this mode gets its release
        // even if the switch flips before it goes up.
        if (!m_deliverAfterInterface)
            ForwardInputEvent(event, true);
        const bool kept = ui.handleEvent && ui.handleEvent(event);
        record->gameFocused = ReachesGame(event, kept, ui);
        if (m_deliverAfterInterface)
            ForwardInputEvent(event, record->gameFocused);
    }
}

void InputRouter::ForwardInputEvent(const SDL_Event& event, bool reachesGame)
{
    bool deliver = reachesGame;
    switch (event.type)
    {
    case SDL_KEYDOWN:
        if (reachesGame)
            mPressedKeys.insert(static_cast<uint16_t>(event.key.keysym.scancode));
        break;
    case SDL_KEYUP:
        // The erase stands first because || would skip it when reachesGame is true, leaving a
        // stale entry. Scancode 4 pressed with true is stored; its release with false erases one
        // entry and is delivered, while a second such release finds none and is dropped.
        deliver = mPressedKeys.erase(static_cast<uint16_t>(event.key.keysym.scancode)) != 0 || reachesGame;
        break;
    case SDL_MOUSEBUTTONDOWN:
        if (reachesGame)
            mPressedMouseButtons.insert(event.button.button);
        break;
    case SDL_MOUSEBUTTONUP:
        deliver = mPressedMouseButtons.erase(event.button.button) != 0 || reachesGame;
        break;
    case SDL_FINGERDOWN:
        if (reachesGame)
            mTouchingFingers.insert(event.tfinger.fingerId);
        break;
    case SDL_FINGERUP:
        deliver = mTouchingFingers.erase(event.tfinger.fingerId) != 0 || reachesGame;
        break;
    case SDL_CONTROLLERBUTTONDOWN:
        if (reachesGame)
            mPressedGamepadButtons.insert({event.cbutton.which, event.cbutton.button});
        break;
    case SDL_CONTROLLERBUTTONUP:
        deliver = mPressedGamepadButtons.erase({event.cbutton.which, event.cbutton.button}) != 0 || reachesGame;
        break;
    default:
        // SDL2 numbers the standard-layout controller events above this range, so their axis
        // motion still depends on reachesGame.
        if (event.type >= SDL_JOYAXISMOTION && event.type <= SDL_JOYDEVICEREMOVED)
            deliver = true;
        break;
    }
    if (deliver)
        m_input.ProcessEvent(event);
}

void InputRouter::HandleWindowEvent(const SDL_Event& event)
{
    if ((event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_FOCUS_LOST) ||
        event.type == SDL_APP_WILLENTERBACKGROUND)
        m_input.ReleaseAll();
}
} // namespace ke
