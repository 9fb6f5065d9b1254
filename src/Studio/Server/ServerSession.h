#pragma once

// Installs the server session into the shell's hooks: the program's main
// file calls this before it runs the program. The server then lives from
// the shell's start-up (after video) to its shutdown, as the process-wide
// server (GetServer).

namespace ke::studio
{
struct SessionHooks;

void InstallServerSession(SessionHooks& hooks);
// The thumbnail pipeline's scene hooks and the asset thumbnails' hand-off to
// the clients (Server::MarkAssetThumbnailReady).
void InstallServerThumbnails(SessionHooks& hooks);
} // namespace ke::studio
