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
#include <string_view>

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
    // Argument bytes were left unread (the call still happened; a client
    // said so before it).
    bool leftover = false;
    // The target script, set only with argument bytes that did not read
    // (for the client's traffic count).
    std::shared_ptr<Script> script;
};

// The RPC records of one message applied one after the other. What the
// calls go through and read from lies on the Lua stack for a whole run of
// records and is copied per call: the traceback message handler, the
// state's safe caller, the last script's instance (while that script's
// instance stays the same) and the last function name's Lua string. The
// last record's script stays held, so that the records into one script find
// it without a counted reference each: a script that a call destroys stays
// alive until the pass moves on to another one or pauses. Pause takes the
// pass's values off the stack; the owner pauses before anything else runs on
// the state between two records. The state stays open while the pass holds
// values on it. Main thread only.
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
    // Takes the held values off the stack and lets the held script go; the
    // next record holds them again.
    void Pause();

private:
    // Pushes the handler, the safe caller and the two slots of the instance
    // and the name onto L's stack; false, with nothing pushed, when the stack
    // has no room.
    bool Hold(lua_State* L, LuaState* lua);
    // Pushes, above the held values, the safe caller, the instance function
    // of that name, the instance and the `count` values read from `bytes` at
    // `at` (moved past them), where nothing on the way can raise a Lua error:
    // the values are numbers, booleans or nil, the instance a table, the name
    // one the script kept and the field a raw one (found false: it is not a
    // function; nothing pushed). False leaves the stack and `at` as they were.
    bool PushCallDirect(lua_State* L, Script& script, std::string_view function, std::string_view bytes,
                        uint64_t& at, uint32_t count, bool& found);

    Scene& m_scene;
    const bool m_fromClient;
    std::shared_ptr<Script> m_script;
    // The state the held values lie on (null: none), the top below them,
    // whether the state has a safe caller and, inside a native frame of
    // Lua's, the exception count at the start (else -1): a pause while an
    // error unwinds that frame leaves the stack to Lua.
    lua_State* m_L = nullptr;
    int m_top = 0;
    bool m_throughSafe = false;
    int m_exceptions = -1;
    // Whose instance the instance slot holds, at which of its changes
    // (null: none), and the function name whose Lua string the name slot
    // holds (valid only with a held instance).
    const Script* m_instanceOf = nullptr;
    uint64_t m_instanceChanges = 0;
    bool m_nameHeld = false;
    std::string m_name;
};

// One record through a pass of its own.
RpcApplyResult ApplyRpcRecord(Scene& scene, const SyncRpcRecord& record, uint64_t recordBytes, bool fromClient);

// RegisterInstance(clientId) on every syncing script of the scene.
void AnnounceSyncedScripts(Scene& scene, int64_t clientId);
// SendSyncState(clientId) on every syncing VoxelData of the scene, so a
// client that joins late gets the voxel objects announced before it came.
void AnnounceSyncedVoxelData(Scene& scene, uint64_t clientId);
} // namespace ke::scene
