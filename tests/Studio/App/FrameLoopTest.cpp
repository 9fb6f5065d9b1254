// The frame's event polling: which window-system events reach the client.
// The full-screen shortcuts switch the window and stop there; every other
// key, and the world-link event once its link was taken, goes on to the
// client as an ordinary event.

#include "Core/UI/SystemWindow.h"
#include "Studio/App/Context.h"
#include "Studio/App/InProcessStudio.h"
#include "Support/TempDir.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
void PushKey(SDL_Keycode key, Uint16 mod)
{
    SDL_Event event{};
    event.type = SDL_KEYDOWN;
    event.key.keysym.sym = key;
    event.key.keysym.mod = mod;
    ASSERT_EQ(SDL_PushEvent(&event), 1) << SDL_GetError();
}

TEST(FrameLoopTest, FullScreenShortcutsNeverReachTheClientOtherEventsDo)
{
    const ke::test::TempDir temp;
    const ke::test::InProcessStudio studio(temp.Path(), ke::studio::Flavour::Server);
    ke::studio::SessionHooks& hooks = ke::studio::GetSessionHooks();
    int frames = 0;
    hooks.serverPreUpdate = [&] {
        if (++frames == 1)
        {
            PushKey(SDLK_RETURN, KMOD_NONE);
            PushKey(SDLK_F11, KMOD_NONE);
            PushKey(SDLK_RETURN, KMOD_LALT);
            PushKey(SDLK_a, KMOD_LALT);
            SDL_Event link{};
            link.type = ke::GetUniversalLinkEventType();
            link.user.data1 = SDL_strdup("qovira://play/w?t=SECRET");
            ASSERT_EQ(SDL_PushEvent(&link), 1) << SDL_GetError();
        }
        else if (frames == 3)
            ke::studio::GetContext().RequestExitApp("events seen");
    };
    std::vector<std::string> seen;
    hooks.clientEvent = [&](const SDL_Event& event) {
        if (event.type == SDL_KEYDOWN)
            seen.push_back(SDL_GetKeyName(event.key.keysym.sym));
        else if (event.type == ke::GetUniversalLinkEventType())
            seen.push_back("world link");
    };
    EXPECT_FALSE(studio.Run("kelvora-server", "--windowless 1 --idle-nullrenderer-server-fps 0 --auto-exit-after 30"));
    EXPECT_EQ(seen, (std::vector<std::string>{"Return", "A", "world link"}));
}
} // namespace
