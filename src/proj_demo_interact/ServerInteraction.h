#pragma once

// The server's side of the clients' editing tools: a project core collection
// bound to a loaded voxel collection, and the voxel stream's executor that
// runs every received interaction event on the core.
//
// DemoBindCollection binds collection `id` of the core to the layer manager's
// standard layers as they stand, each by its bare name or else by a name
// ending in "/" and it (nothing is created or changed); false when
// the manager has no "volume" layer with a LOD. Edits go to the finest pen:
// every pen's box is the whole space, so no finer pen box is kept clear of.
//
// DemoServeClientInteractEvents makes DemoExecuteClientInteractEvent the
// stream's executor: each event runs with the GID of the connection it came
// on, and before each the core's 64 client records are set to the stream's
// current clients (record index = the stream's client record), so an event
// whose own client_GID differs, or that comes from a connection the stream no
// longer serves, changes nothing. The core and the engine must outlive the
// executor; clear it with SetInteractionExecutor(nullptr).
//
// Main dispatcher thread only.

#include <cstdint>

class _KvProjCore;

namespace ke::database
{
class LayerManager;
}

namespace ke::kvstreaming
{
class _KvStreaming;
}

bool DemoBindCollection(_KvProjCore& core, int32_t id, ke::database::LayerManager& manager);

void DemoServeClientInteractEvents(ke::kvstreaming::_KvStreaming& engine, _KvProjCore& core);
