#pragma once

// The server's share of the script sync records: reading a client's sync
// message (its records go to the scene's applier, Scene/SyncApplier.h,
// which takes only RPC records from clients) and announcing the server
// scene's syncing scripts to a client that joined. The server session hands
// the received message and the client's id; it also frames, numbers and
// sends the Lua state's buffers.
//
// A client's RPC runs only on a script that syncs to clients (so it was
// announced), never under a callback's name or "RPC". Malformed argument
// bytes skip their record (its length keeps the reader in step); a record
// cut short or of another type ends the message; either way the session
// and the other clients go on. Every refusal is one log line.

#include <cstdint>

namespace ke
{
class LuaState;
class XFile;
} // namespace ke

namespace ke::scene
{
class Scene;
}

namespace ke::studio
{
// Applies a client's sync message (header and records) to the server
// scene. A message whose tag or generation is not the Lua state's is
// ignored. Returns the number of records applied or refused (for tests).
uint32_t ReceiveSyncMessage(scene::Scene& scene, LuaState& lua, uint64_t clientId, XFile& message);
// The same for a sync message whose session header the caller has read and
// checked: the read position is at the generation, which throws XFile's
// error when the message ends inside it.
uint32_t ReceiveSyncBody(scene::Scene& scene, LuaState& lua, uint64_t clientId, XFile& message);

// RegisterInstance for that client on every syncing script of the scene and
// SendSyncState for it on every syncing VoxelData.
void AnnounceScriptsToClient(scene::Scene& scene, uint64_t clientId);
} // namespace ke::studio
