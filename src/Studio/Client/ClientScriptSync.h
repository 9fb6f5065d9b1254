#pragma once

// The client's share of the script sync records of the server's messages:
// add a script component (0), delete one (1) and an RPC into a script (5).
// Scripts that arrive are queued; before each RPC record, and when the
// session has processed the frame's messages (Flush), every queued script
// is compiled, then all are attached, then all started. The client session
// hands each received message and calls Flush once per frame; records of
// other types (the voxel data components, destroying all objects) go to
// the session's handler.
//
// Malformed records never reach Lua half-read: a record cut short ends its
// message, argument bytes that do not read skip their call, each with one
// log line.

#include "Core/Script/LuaSyncBuffer.h"

#include <functional>
#include <memory>
#include <vector>

namespace ke
{
class XFile;
}

namespace ke::scene
{
class Scene;
class Script;
} // namespace ke::scene

namespace ke::studio
{
class ClientScriptSync
{
public:
    using OtherRecord = std::function<void(const SyncRecord&)>;

    explicit ClientScriptSync(scene::Scene& scene) : m_scene(scene) {}

    // Reads the header (a message of another tag is ignored), then the
    // records.
    void ProcessSyncMessage(XFile& message, const OtherRecord& other = {});
    // The records after the header.
    void ProcessSyncMessageBody(XFile& message, const OtherRecord& other = {});
    // Compiles, attaches and starts the queued scripts.
    void Flush();

private:
    void AddScript(const SyncRecord& record);
    void DeleteScript(const SyncRecord& record);
    void ApplyRpc(const SyncRecord& record, uint64_t recordBytes);

    scene::Scene& m_scene;
    std::vector<std::shared_ptr<scene::Script>> m_queued;
};
} // namespace ke::studio
