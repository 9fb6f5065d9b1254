#pragma once

// The server's side of the clients' editing tools: a project core collection
// bound to a loaded voxel collection, and the voxel stream's executor that
// runs every received interaction event on the core.
//
// DemoBindCollection binds collection `id` of the core to the layer manager's
// standard layers as they stand, each by its bare name or else by a name
// ending in "/" and it (nothing is created or changed); false when
// the manager has no "volume" layer with a LOD. Every pen gets the box the
// voxel scene's collection set-up gives its pens, -2^27 to 2^27 DC on each
// axis: an edit whose box reaches the border is refused, and as the finer
// pen's box is the same, so is every edit at a pen above 0 (edits are made
// at the finest pen).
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

// The pen boxes' half extent in voxels of 2^13 DC.
constexpr int32_t kDemoPenHalfExtent = 16384;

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
