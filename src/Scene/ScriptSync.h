#pragma once

// What the sessions do with the script records of sync messages: applying a
// received RPC record to the scene's script of that component id, and
// announcing the server's syncing scripts and voxel components to a client
// that joins. The
// sessions frame and deliver the messages; the record forms are
// Core/Script/LuaSyncBuffer.h's.

#include "Core/Script/Bind/LuaFwd.h"
#include "Core/Script/LuaSyncBuffer.h"

#include <cstdint>
#include <memory>
#include <string>

namespace ke
{
class KEAny;
class LuaState;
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
    // The called script, set only with leftover bytes (for their log line).
    std::shared_ptr<Script> script;
};

// The RPC records of one message applied one after the other. The
// traceback message handler and the state's safe caller, which every call
// goes through, lie on the Lua stack for a whole run of records and are
// copied per call, and the last record's script stays held, so that the
// records into one script find it without a counted reference each: a
// script that a call destroys stays alive until the pass moves on to
// another one or pauses. Pause takes the pass's values off the stack; the
// owner pauses before anything else runs on the state between two records.
// The state stays open while the pass holds values on it. Main thread only.
class RpcPass
{
public:
    // fromClient applies the server's rules for a client's call.
    RpcPass(Scene& scene, bool fromClient) : m_scene(scene), m_fromClient(fromClient) {}
    ~RpcPass() { Pause(); }
    RpcPass(const RpcPass&) = delete;
    RpcPass& operator=(const RpcPass&) = delete;

    // Reads the record's arguments into the scene's Lua state and calls the
    // instance function; recordBytes is the record's size in the message.
    RpcApplyResult Apply(const SyncRpcRecord& record, uint64_t recordBytes);
    void Pause();

private:
    // Pushes the handler and the safe caller onto L's stack; false, with
    // nothing pushed, when the stack has no room.
    bool Hold(lua_State* L, LuaState* lua);

    Scene& m_scene;
    const bool m_fromClient;
    std::shared_ptr<Script> m_script;
    // The state the held values lie on (null: none), the top below them,
    // their indices (safe caller 0: the state has none) and, inside a
    // native frame of Lua's, the exception count at the start (else -1): a
    // pause while an error unwinds that frame leaves the stack to Lua.
    lua_State* m_L = nullptr;
    int m_top = 0;
    int m_handler = 0;
    int m_safeCaller = 0;
    int m_exceptions = -1;
};

// One record through a pass of its own.
RpcApplyResult ApplyRpcRecord(Scene& scene, const SyncRpcRecord& record, uint64_t recordBytes, bool fromClient);

// RegisterInstance(clientId) on every syncing script of the scene.
void AnnounceSyncedScripts(Scene& scene, int64_t clientId);
// SendSyncState(clientId) on every syncing VoxelData of the scene, so a
// client that joins late gets the voxel objects announced before it came.
void AnnounceSyncedVoxelData(Scene& scene, uint64_t clientId);
} // namespace ke::scene
