#pragma once

// The one applier of received sync records (Core/Script/LuaSyncBuffer.h) to
// a scene, for both sessions.
//
// A client applies the server's records: add a script component (0), delete
// one (1), add, update or delete a VoxelData component (2 to 4),
// an RPC into a script (5) and destroy all objects (6). Added scripts are
// queued; before each RPC or delete record, and when the session has
// processed the frame's messages (FlushPendingScripts), every queued script
// is compiled, then all are attached, then all started. Deleting an object's
// last component destroys the object. An announcement whose component id
// another component holds is refused with a warning (a VoxelData announced
// again on its own object only takes the new entity id).
//
// The server applies a client's records: RPC records only, with the rules of
// a client's call (ScriptSync.h); any other type ends the message.
//
// Malformed records never reach Lua half-read: a record cut short or of a
// type the side does not take ends its message, argument bytes that do not
// read skip their call, each with one log line; the session goes on. The
// session checks the message's tag and generation. Main thread only.

#include "Core/Script/LuaSyncBuffer.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace ke
{
class XFile;
}

namespace ke::scene
{
class Object;
class RpcPass;
class Scene;
class Script;

// The objects of the path, found by id or made with their names and ids
// under their parent (the root for the first); the last one is returned.
// Null for an empty path, an object that could not be made, or one that
// would lie deeper than kMaxSyncPathDepth below the root: a peer could
// otherwise grow a chain as deep as its messages are long, and every walk
// along a chain that deep stalls the frame.
inline constexpr size_t kMaxSyncPathDepth = 1000;
Object* FindOrCreatePath(Scene& scene, const SyncObjectPath& path);

class SyncApplier
{
public:
    enum class Side : uint8_t
    {
        // A client applying the server's records.
        Client,
        // The server applying the records of the client of that id.
        Server,
    };

    SyncApplier(Scene& scene, Side side, uint64_t clientId = 0)
        : m_scene(scene), m_side(side), m_clientId(clientId)
    {
    }

    // Reads the header (a message of another tag is ignored), then the
    // records.
    void ApplyMessage(XFile& message);
    // The records after the header; returns how many were read (applied or
    // refused).
    uint32_t ApplyRecords(XFile& message);
    // Compiles, attaches and starts the queued scripts. Every RPC record
    // flushes first (its pass paused), and most find nothing queued: that
    // check is inline.
    void FlushPendingScripts()
    {
        if (!mPendingScripts.empty())
            FlushQueued();
    }

private:
    void FlushQueued();
    // Whether the record at the read position is of a type this side takes.
    bool Takes(const XFile& message) const;
    void Apply(const SyncRecord& record, uint64_t recordBytes);
    void AddScript(const SyncRecord& record);
    void DeleteScript(const SyncRecord& record);
    void ApplyRpc(RpcPass& pass, const SyncRpcRecord& record, uint64_t recordBytes);
    void AddVoxelData(const SyncRecord& record);
    void UpdateVoxelData(const SyncRecord& record);
    void DeleteVoxelData(const SyncRecord& record);

    Scene& m_scene;
    const Side m_side;
    const uint64_t m_clientId;
    std::vector<std::shared_ptr<Script>> mPendingScripts;
    // The script variable items that the rest of the message being applied
    // may make (see VarLoadAllowance). The variables of every script one
    // message announces stay far below: a script declares tens of them.
    static constexpr uint32_t kMaxVarItemsPerMessage = 1u << 20;
    uint32_t m_varItems = kMaxVarItemsPerMessage;
};
} // namespace ke::scene
