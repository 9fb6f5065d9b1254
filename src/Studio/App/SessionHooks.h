// The sessions (client, server) and the registration sit above the shell:
// the shell cannot include them. A program's main file installs here what
// the shell calls of them, before RunProgram; a hook left empty is a part
// that this program does not run, and the shell skips it.
#pragma once

#include <cstdint>
#include <functional>

namespace ke::studio
{
struct SessionHooks
{
    // --- the client session (kelvora) ---

    // --- the server session (kelvora-server) ---
    // Creates the server and runs its start-up (after the video set-up).
    std::function<void()> serverCreate;
    // The server scene over the voxel scene, and the first Corvane load.
    std::function<void()> serverCreateScene;
    // The frame phases; the update phases run only while the server scene
    // exists.
    std::function<void()> serverPreUpdate;
    std::function<void()> serverEarlyUpdate;
    std::function<void()> serverFixedUpdate;
    std::function<void()> serverUpdate;
    std::function<void()> serverLateUpdate;
    std::function<void(uint32_t view)> serverRender;
    // The voxel scene's end-of-frame step, after the frame-rate throttle.
    std::function<void()> serverEndFrame;
    std::function<bool()> serverHasScene;
    std::function<uint32_t()> serverClientCount;
    // The application is closing: the server's close, then its destruction.
    std::function<void()> serverClose;
    std::function<void()> serverDestroy;
};

// The process's one set of hooks.
SessionHooks& GetSessionHooks();
} // namespace ke::studio
