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

    // --- the server session (kelvora-server) ---
};

// The process's one set of hooks.
SessionHooks& GetSessionHooks();
} // namespace ke::studio
