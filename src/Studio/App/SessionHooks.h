// The sessions (client, server) and the registration sit above the shell:
// the shell cannot include them. A program's main file installs here what
// the shell calls of them, before RunProgram; a hook left empty is a part
// that this program does not run, and the shell skips it.
#pragma once

#include <functional>

namespace ke::studio
{
struct SessionHooks
{
    // --- the client session (kelvora) ---
    // The program's type and enum registration, run once in place of the
    // shell's own registration of the layers below it.
    std::function<void()> registerTypes;
    // Creates the client object (before the graphics adapter exists).
    std::function<void()> createClient;
    // Gives the client its screen sizes and runs its Init (after video).
    std::function<void()> initClient;
    // The client's pre-update hook, after the window events were polled.
    std::function<void()> clientPreUpdate;
    // The client's four update phases.
    std::function<void()> clientEarlyUpdate;
    std::function<void()> clientFixedUpdate;
    std::function<void()> clientUpdate;
    std::function<void()> clientLateUpdate;
    // The application entered the background (true) or the foreground.
    std::function<void(bool background)> clientLifecycle;
    // OnClose, Shutdown and deleting the client, at shutdown.
    std::function<void()> closeClient;

    // --- the server session (kelvora-server) ---
};

// The process's one set of hooks.
SessionHooks& GetSessionHooks();
} // namespace ke::studio
