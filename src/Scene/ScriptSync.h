#pragma once

// What the sessions do with the script records of sync messages: applying a
// received RPC record to the scene's script of that component id, and
// announcing the server's syncing scripts and voxel components to a client
// that joins. The
// sessions frame and deliver the messages; the record forms are
// Core/Script/LuaSyncBuffer.h's.

#include "Core/Script/LuaSyncBuffer.h"

#include <cstdint>
#include <memory>
#include <string>

namespace ke
{
class KEAny;
// The type's registered name; "Invalid" for a value without type.
std::string KEAnyTypeName(const KEAny& value);
} // namespace ke

namespace ke::scene
{
class Scene;
class Script;

enum class RpcOutcome : uint8_t
{
    // No valid, living script of that id: skipped without a word.
    NoTarget,
    // A client's call the server does not run: the script does not sync or
    // the name is a callback's or "RPC".
    Refused,
    // The argument bytes did not read; error holds why.
    BadArguments,
    // The instance has no function of that name (logged).
    NotFound,
    Called,
};

struct RpcApplyResult
{
    RpcOutcome outcome = RpcOutcome::NoTarget;
    std::string error;
    // Argument bytes were left unread (the call still happened).
    bool leftover = false;
    std::shared_ptr<Script> script;
};

// Reads the record's arguments into the scene's Lua state and calls the
// instance function; recordBytes is the record's size in the message.
// fromClient applies the server's rules for a client's call.
RpcApplyResult ApplyRpcRecord(Scene& scene, const SyncRpcRecord& record, uint64_t recordBytes, bool fromClient);

// RegisterInstance(clientId) on every syncing script of the scene.
void AnnounceSyncedScripts(Scene& scene, int64_t clientId);
// SendSyncState(clientId) on every syncing VoxelData of the scene, so a
// client that joins late gets the voxel objects announced before it came.
void AnnounceSyncedVoxelData(Scene& scene, uint64_t clientId);
} // namespace ke::scene
