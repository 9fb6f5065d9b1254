/*
 * Starts and stops SDL and turns its event queue into the few kinds the application's loop
 * handles. PollEvent keeps the current SDL event in one static variable and hands out a pointer to
 * it, so each poll replaces what the previous one returned. A lost display is a separate state
 * behind a mutex: it is delivered ahead of the queue and makes StopWindowSystem leave SDL alone.
 * Lifecycle handlers bypass the poll's result and are called from an SDL event watch.
 */
#include "Core/UI/WindowSystem.h"

#include "Core/System/Log.h"
#include "Core/Thread/Mutex.h"
#include "Core/UI/SystemWindow.h"

#include <SDL.h>

#include <cstring>
#include <memory>
#include <utility>
#include <vector>

namespace ke
{
namespace
{
struct LifecycleWatch
{
    AppLifecycleHandler handler;
    void* user;
};

int SDLCALL LifecycleFilter(void* userData, SDL_Event* event)
{
    const auto* watch = static_cast<const LifecycleWatch*>(userData);
    // The range test works because the four lifecycle types have consecutive values, 0x103 to
    // 0x106, the same as in AppLifecycleEvent.
    if (event->type >= SDL_APP_WILLENTERBACKGROUND && event->type <= SDL_APP_DIDENTERFOREGROUND)
        watch->handler(static_cast<AppLifecycleEvent>(event->type), watch->user);
    return 1; // never drops an event
}

// SDL keeps the address of each watch as its user data. Holding them by pointer keeps those
// addresses fixed when the vector grows or closes a gap.
std::vector<std::unique_ptr<LifecycleWatch>>& Watches()
{
    static std::vector<std::unique_ptr<LifecycleWatch>> watches;
    return watches;
}

bool IsFullScreenShortcut(const SDL_Event& event)
{
    if (event.type != SDL_KEYDOWN)
        return false;
    const SDL_Keycode key = event.key.keysym.sym;
    // KMOD_ALT covers the left and the right Alt key; F11 counts with any modifiers.
    return key == SDLK_F11 || (key == SDLK_RETURN && (event.key.keysym.mod & KMOD_ALT) != 0);
}

SDL_Event g_polled;

// A lost display is reported once and delivered by one poll.
enum class DisplayLostState : uint8_t
{
    None,
    Reported,
    Delivered,
};
// Guards the lost display's state and reason: any thread reports, the polling
// thread delivers.
Mutex g_displayLostMutex;
// Moves only forward, from None to Reported to Delivered, so a lost display stays lost until the
// process ends.
DisplayLostState g_displayLost KE_GUARDED_BY(g_displayLostMutex) = DisplayLostState::None;
std::string g_displayLostReason KE_GUARDED_BY(g_displayLostMutex);
} // namespace

WindowSystemVersion GetWindowSystemVersion()
{
    SDL_version compiled;
    SDL_VERSION(&compiled);
    return {compiled.major, compiled.minor, compiled.patch};
}

bool SetWindowSystemHint(const char* name, const char* value)
{
    return SDL_SetHint(name, value) == SDL_TRUE;
}

bool StartWindowSystem(bool eventsOnly, std::string& error)
{
    const Uint32 flags =
        eventsOnly ? SDL_INIT_EVENTS : SDL_INIT_VIDEO | SDL_INIT_JOYSTICK | SDL_INIT_GAMECONTROLLER | SDL_INIT_EVENTS;
    if (SDL_Init(flags) != 0)
    {
        error = SDL_GetError();
        return false;
    }
    // Without a display SDL falls back to a video driver that shows nothing;
    // a window nobody can see is a failure unless that driver was asked for.
    const char* driver = SDL_GetCurrentVideoDriver();
    const char* requested = SDL_getenv("SDL_VIDEODRIVER");
    // The driver is null when video was not started, so it is tested before the comparisons.
    const bool showsNothing =
        driver != nullptr && (std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0);
    if (!eventsOnly && showsNothing && (requested == nullptr || std::strcmp(requested, driver) != 0))
    {
        // The message is built before SDL_Quit because the driver's name belongs to SDL. Quitting
        // then undoes the start that had succeeded.
        error = std::string("no display found (only the '") + driver + "' video driver is available)";
        SDL_Quit();
        return false;
    }
    return true;
}

void StopWindowSystem()
{
    // Its video part would wait for a lost display's answers for ever; the
    // process ends without that part's cleanup.
    if (IsDisplayLost())
        return;
    SDL_Quit();
}

void AddAppLifecycleWatch(AppLifecycleHandler handler, void* user)
{
    auto& watches = Watches();
    // A second watch for the same pair would call the handler twice per event, and one removal
    // would leave the other behind.
    for (const auto& watch : watches)
        if (watch->handler == handler && watch->user == user)
            return;
    watches.push_back(std::make_unique<LifecycleWatch>(LifecycleWatch{handler, user}));
    SDL_AddEventWatch(&LifecycleFilter, watches.back().get());
}

void RemoveAppLifecycleWatch(AppLifecycleHandler handler, void* user)
{
    auto& watches = Watches();
    for (auto it = watches.begin(); it != watches.end(); ++it)
    {
        if ((*it)->handler == handler && (*it)->user == user)
        {
            // SDL must let go of the watch before the erase frees it. It finds the entry by
            // function and user data together, so this has to be the address given when it was
            // added.
            SDL_DelEventWatch(&LifecycleFilter, it->get());
            watches.erase(it);
            return;
        }
    }
}

void ReportDisplayLost(const std::string& reason)
{
    ke::MutexLock lock(g_displayLostMutex);
    // The first reason is kept; later reports, also those after delivery, are dropped without a
    // log line.
    if (g_displayLost != DisplayLostState::None)
        return;
    KE_LOG_ERROR("Display lost: {}", reason);
    g_displayLostReason = reason;
    g_displayLost = DisplayLostState::Reported;
}

bool IsDisplayLost()
{
    ke::MutexLock lock(g_displayLostMutex);
    return g_displayLost != DisplayLostState::None;
}

bool PollEvent(PolledEvent& out)
{
    {
        // The lock ends with this block, before SDL is polled, because a report made during that
        // call takes the same mutex. Once the state is Delivered, polls go on to SDL's queue
        // again.
        ke::MutexLock lock(g_displayLostMutex);
        if (g_displayLost == DisplayLostState::Reported)
        {
            g_displayLost = DisplayLostState::Delivered;
            out.event = nullptr;
            out.kind = PolledEvent::Kind::DisplayLost;
            out.text = g_displayLostReason;
            return true;
        }
    }
    // The previous event's dropped text, valid until this poll.
    if (g_polled.type == SDL_DROPTEXT && g_polled.drop.file != nullptr)
    {
        SDL_free(g_polled.drop.file);
        // When no event is pending, g_polled keeps its old contents, so without this the next poll
        // would free the same text again.
        g_polled.drop.file = nullptr;
    }
    if (SDL_PollEvent(&g_polled) == 0)
        return false;
    out.event = &g_polled;
    // The caller may reuse one PolledEvent, so text from an earlier event is removed here. When
    // nothing was pending, `out` has been left unchanged.
    out.text.clear();
    out.kind = PolledEvent::Kind::Other;
    // A type of 0 matches no event as a link.
    const uint32_t linkType = GetUniversalLinkEventType();
    if (g_polled.type == SDL_QUIT)
        out.kind = PolledEvent::Kind::Quit;
    else if (linkType != 0 && g_polled.type == linkType)
    {
        out.kind = PolledEvent::Kind::WorldLink;
        if (auto* link = static_cast<char*>(g_polled.user.data1))
        {
            out.text = link;
            SDL_free(link);
            // The event is still handed out through `out.event`, so it must not carry the freed
            // pointer.
            g_polled.user.data1 = nullptr;
        }
    }
    else if (g_polled.type == SDL_DROPTEXT)
    {
        out.kind = PolledEvent::Kind::DropText;
        if (g_polled.drop.file != nullptr)
            out.text = g_polled.drop.file;
    }
    else if (IsFullScreenShortcut(g_polled))
        out.kind = PolledEvent::Kind::ToggleFullScreen;
    return true;
}
} // namespace ke
