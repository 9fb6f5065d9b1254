// The client's input routing: which of the UI and the 3D view each event of
// the frame goes to, the F9 shortcuts and the developer key chords.

#include "Studio/Client/ClientInput.h"

#include "Core/Services/CrashRptUtils.h"
#include "Core/System/Log.h"
#include "Core/UI/Input.h"
#include "Core/UI/InputEventRecord.h"
#include "Core/UI/InputRouting.h"
#include "Core/UI/SystemWindow.h"
#include "Studio/App/Context.h"
#include "Studio/Client/Client.h"
#include "UI/UI.h"
#include "UI/Window.h"

#include <SDL.h>

#include <array>
#include <cstdint>

namespace ke::studio
{
namespace
{
constexpr const char* kUIEditorWindow = "UI Editor";
constexpr std::array<int32_t, 2> kPhoneSize{1080, 2460};
// The window size the phone-resolution toggle saved; both 0: not toggled.
std::array<int32_t, 2> g_savedWindowSize{0, 0};

bool IsTouchEvent(uint32_t type)
{
    return type == SDL_FINGERDOWN || type == SDL_FINGERUP || type == SDL_FINGERMOTION;
}

// Text editing is no key event here: only what types or presses.
bool IsKeyEvent(uint32_t type)
{
    return type == SDL_KEYDOWN || type == SDL_KEYUP || type == SDL_TEXTINPUT;
}

bool HeldEither(const std::set<uint32_t>& held, SDL_Keycode left, SDL_Keycode right)
{
    return held.count(static_cast<uint32_t>(left)) != 0 || held.count(static_cast<uint32_t>(right)) != 0;
}

// The UI drops its focus and pop-ups and stops taking input.
void DeactivateUI(ui::UI& ui)
{
    ui.SetFocus(nullptr, nullptr);
    ui.ClosePopups();
    ui.SetInputActive(false);
}
} // namespace

ClientInput::ClientInput(Client& client, Context& context)
    : mClient(client), mContext(context), mRouter(std::make_unique<InputRouter>(Input::Instance()))
{
    // The game-side input follows the routing's decision.
    mRouter->SetDeliverAfterInterface(true);
}

ClientInput::~ClientInput() = default;

bool ClientInput::HandleHotkey(const SDL_Event& event)
{
    if (event.type != SDL_KEYDOWN || event.key.keysym.sym != SDLK_F9)
        return false;
    const std::set<uint32_t>& held = Input::Instance().RoutedKeysHeld();
    const bool shift = HeldEither(held, SDLK_LSHIFT, SDLK_RSHIFT);
    const bool ctrl = HeldEither(held, SDLK_LCTRL, SDLK_RCTRL);
    const bool alt = HeldEither(held, SDLK_LALT, SDLK_RALT);
    if (!shift && !ctrl && !alt)
    {
        // Handled even while not connected, so it never reaches the view.
        ui::UI* ui = mClient.GetUI();
        if (mClient.IsConnected() && ui)
        {
            ui->ToggleWindowByName(kUIEditorWindow);
            if (ui::Window* editor = ui->FindWindowByName(kUIEditorWindow))
                editor->SetStayOnTop(true);
        }
        return true;
    }
    if (ctrl && !shift && !alt)
    {
        mClient.SetLuaReloadRequested(true);
        return true;
    }
    return false;
}

void ClientInput::RouteEvents()
{
    Input& input = Input::Instance();
    ui::UI* userInterface = mClient.GetUI();
    if (!userInterface)
    {
        // Without a UI everything is the view's.
        input.SetViewport({});
        input.BeginRouting();
        while (InputEventRecord* record = input.NextEvent())
        {
            record->gameFocused = true;
            mRouter->ForwardInputEvent(record->event, true);
        }
        return;
    }
    ui::UI& ui = *userInterface;

    Recti view{};
    if (mContext.UseUIViewRect())
    {
        const std::array<int32_t, 4> rect = ui.GetViewportRectPx();
        view = Recti{{rect[0], rect[1]}, {rect[2], rect[3]}};
    }
    input.SetViewport(view);
    input.BeginRouting();

    // A relative mouse mode of the UI's own (number scrubbing) is the UI's.
    const bool relative = input.GetRelativeMouseMode() && !ui.IsScrubbing();
    if (relative && !mRelativeMouseActive)
        DeactivateUI(ui);
    mRelativeMouseActive = relative;

    ui::Widget* viewWidget = ui.GetDockView();
    while (InputEventRecord* record = input.NextEvent())
    {
        const SDL_Event& event = record->event;
        const uint32_t type = event.type;
        const bool hotkey = HandleHotkey(event);
        const bool touch = IsTouchEvent(type);
        const bool key = IsKeyEvent(type);
        bool keyToUI = false;
        if (key)
        {
            keyToUI = ui.IsFocusedInputbox();
            if (!keyToUI)
                input.TrackShortcutKey(event);
        }

        if (relative && !touch && !keyToUI)
        {
            // A handled shortcut is never the view's, here neither.
            record->gameFocused = !hotkey;
            mPressCaptured = false;
            mRouter->ForwardInputEvent(event, !hotkey);
            continue;
        }

        const bool viewVisible = viewWidget && ui.IsDockViewVisible();
        const bool overView = viewVisible ? ui.IsDockViewHovered() : ui.mHoveredWidget == nullptr;
        const bool viewFocused = viewWidget && ui.IsDockViewFocused();
        const bool keyToView = key && !keyToUI && (overView || viewFocused);
        if (keyToView && ui.mInputActive)
            DeactivateUI(ui);

        const bool consumed = ui.OnSDLEvent(event);
        // Read after the UI's handling: a click on the view focuses it there
        // and so is the view's from the first click on.
        const bool viewHovered = viewWidget && ui.IsDockViewHovered();
        const bool viewFocusedNow = viewWidget && ui.IsDockViewFocused();
        const bool candidate =
            (viewFocusedNow && viewHovered) || (type == SDL_MOUSEWHEEL && viewHovered) || keyToView;
        if (!consumed && ui.mInputActive)
            DeactivateUI(ui);
        else if (consumed && !key && !ui.mInputActive)
            ui.SetInputActive(true);

        bool forView = (!hotkey && !consumed && !ui.mInputActive) ? true : candidate;
        if (type == SDL_MOUSEBUTTONDOWN)
        {
            if (!mPressCaptured)
            {
                mPressCaptured = true;
                mPressForView = forView;
            }
            else
                forView = mPressForView;
        }
        else if (type == SDL_MOUSEBUTTONUP)
        {
            if (mPressCaptured)
                forView = mPressForView;
            if (input.RoutedButtonsHeld().empty())
                mPressCaptured = false;
        }
        else if (mPressCaptured)
            forView = mPressForView;
        else if (type == SDL_MOUSEMOTION || type == SDL_MOUSEWHEEL)
            forView = overView;

        // A handled shortcut is never the view's, whatever else holds: the
        // press capture included.
        if (hotkey)
            forView = false;
        record->gameFocused = forView;
        mRouter->ForwardInputEvent(event, forView);
    }
}

void ClientInput::CheckDeveloperChords()
{
    const Input& input = Input::Instance();
    const auto chord = [&](const char* last) { return input.KeyComboDown("Ctrl", "Shift", "A", last); };
    if (chord("E"))
        mClient.SendRequestClientPermission(static_cast<uint16_t>(
            mClient.GetPermission() == ClientPermission::Edit ? ClientPermission::View : ClientPermission::Edit));
    if (chord("D"))
        mClient.SendRequestClientPermission(
            static_cast<uint16_t>(mClient.GetPermission() == ClientPermission::DevDebug ? ClientPermission::View
                                                                                         : ClientPermission::DevDebug));
    // The two tests that would end the process record a report instead;
    // the client goes on.
    if (chord("U"))
        crashrpt::CaptureMessage(crashrpt::LevelFatal, "Crash-reporting test: TriggerCrash (Ctrl+Shift+A+U)");
    if (chord("I"))
        crashrpt::CaptureMessage(crashrpt::LevelFatal, "Crash-reporting test: TriggerException (Ctrl+Shift+A+I)");
    if (chord("O"))
        crashrpt::TriggerCriticalError();
    if (input.KeyComboDown("Ctrl", "Shift", "Alt", "0"))
        TogglePhoneResolution();
}

void ClientInput::TogglePhoneResolution()
{
    SystemWindow* window = mContext.GetSystemWindow();
    SDL_Window* sdlWindow = window ? window->GetSDLWindow() : nullptr;
    if (!sdlWindow)
        return;
    std::array<int32_t, 2> requested{};
    if (g_savedWindowSize[0] == 0 && g_savedWindowSize[1] == 0)
    {
        SDL_GetWindowSize(sdlWindow, &g_savedWindowSize[0], &g_savedWindowSize[1]);
        SDL_RestoreWindow(sdlWindow);
        requested = kPhoneSize;
    }
    else
    {
        requested = g_savedWindowSize;
        g_savedWindowSize = {0, 0};
    }
    SDL_SetWindowSize(sdlWindow, requested[0], requested[1]);
    int32_t width = 0;
    int32_t height = 0;
    SDL_GetWindowSize(sdlWindow, &width, &height);
    KE_LOG_INFO("Phone-resolution toggle: window is now {}x{} (requested {}x{})", width, height, requested[0],
                requested[1]);
}
} // namespace ke::studio
