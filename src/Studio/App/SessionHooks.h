// The sessions (client, server) and the registration sit above the shell:
// the shell cannot include them. A program's main file installs here what
// the shell calls of them, before RunProgram; a hook left empty is a part
// that this program does not run, and the shell skips it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace ke::studio
{
struct SessionHooks
{
    // --- the client session (kelvora) ---

    // --- the server session (kelvora-server) ---

    // --- what the shell's connection parts ask of the sessions ---
    // Empty in a program without that side.
    // The server object's connected-client count, none while the server
    // object does not exist (the throttle's caps and its client report).
    std::function<std::optional<uint32_t>()> serverClientCount;
    // The listening ports of the server's voxel and UI stream servers; false
    // while either stream server does not exist yet (the ports file waits).
    std::function<bool(uint16_t& voxelPort, uint16_t& uiPort)> serverStreamPorts;
    // Opens a world link in the client (Client::OnUniversalLink).
    std::function<void(const std::string& link)> clientOnUniversalLink;
};

// The process's one set of hooks.
SessionHooks& GetSessionHooks();
} // namespace ke::studio
