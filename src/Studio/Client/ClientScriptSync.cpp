/*
 * Applies the script records of received sync messages to the scene. A message first passes a tag
 * check, then its records are read in order and passed by type to the add, delete or RPC step, or
 * to the caller's handler. Added scripts wait, detached, in m_queued until Flush brings them up.
 * An RPC flushes that queue itself, so a call can reach a script added earlier in the same
 * message.
 */
#include "Studio/Client/ClientScriptSync.h"

#include "Core/File/XFile.h"
#include "Core/System/Log.h"
#include "Scene/Object.h"
#include "Scene/Scene.h"
#include "Scene/Script.h"
#include "Scene/ScriptSync.h"

#include <exception>

namespace ke::studio
{
namespace
{
// The objects of the path, found by id or made under their parent.
scene::Object* FindOrCreatePath(scene::Scene& scene, const SyncObjectPath& path)
{
    scene::Object* parent = scene.GetRoot().get();
    if (!parent || path.empty())
        return nullptr;
    for (const SyncPathEntry& level : path)
    {
        // A default id is never looked up, so a level that carries it makes a new object each
        // time. An object found by id is used wherever it sits: its name and parent are not
        // compared with the path.
        scene::Object* object = level.id == Guid{} ? nullptr : scene.FindObjectByUid(level.id);
        if (!object)
        {
            const std::shared_ptr<scene::Object> made = scene.CreateObject(parent, level.name);
            if (!made)
                return nullptr;
            // With the sender's id set, a later path that names this level finds the object
            // instead of making a second one.
            made->SetUid(level.id);
            object = made.get();
        }
        // A destroyed object ends the walk, but objects already made for earlier levels stay in
        // the scene.
        if (object->IsDestroyed())
            return nullptr;
        parent = object;
    }
    return parent;
}
} // namespace

void ClientScriptSync::ProcessSyncMessage(XFile& message, const OtherRecord& other)
{
    try
    {
        // A message with another tag is dropped silently; only a header that cannot be read is
        // logged.
        if (ReadSyncHeader(message).tag != kSyncMessageTag)
            return;
    }
    catch (const std::exception&)
    {
        KE_LOG_ERROR("Client::ProcessSyncMessage - message too short");
        return;
    }
    ProcessSyncMessageBody(message, other);
}

void ClientScriptSync::ProcessSyncMessageBody(XFile& message, const OtherRecord& other)
{
    while (message.Remaining() > 0)
    {
        // Kept to work out the record's size after reading: a start of 40 and a position of 100
        // afterwards make 60 bytes.
        const uint64_t start = message.pos;
        SyncRecord record;
        try
        {
            // After a failed read the start of the next record is not known, so the rest of the
            // message is given up. Records handled before it stay applied.
            if (!ReadSyncRecord(message, record))
            {
                KE_LOG_ERROR("Client::ReceiveSyncMessages - wrong message type.");
                return;
            }
        }
        catch (const std::exception&)
        {
            KE_LOG_ERROR("Client::ProcessSyncMessage - record cut short");
            return;
        }
        switch (record.type)
        {
        case SyncRecordType::AddScriptComponent:
            AddScript(record);
            break;
        case SyncRecordType::DeleteScriptComponent:
            DeleteScript(record);
            break;
        case SyncRecordType::Rpc:
            ApplyRpc(record, message.pos - start);
            break;
        default:
            // The record has already been read in full, so without a handler it is skipped and the
            // next one still reads correctly.
            if (other)
                other(record);
            break;
        }
    }
}

void ClientScriptSync::AddScript(const SyncRecord& record)
{
    // Tested before the path is walked, so a repeated add creates no objects.
    if (m_scene.FindComponentByUid(record.componentId))
    {
        KE_LOG_ERROR("Client::ReceiveSyncMessages - Add SC - Component exists already!");
        return;
    }
    scene::Object* object = FindOrCreatePath(m_scene, record.path);
    if (!object)
    {
        KE_LOG_ERROR("Client::ReceiveSyncMessages - Add SC - Object path error!");
        return;
    }
    const std::shared_ptr<scene::Script> script = m_scene.AddScriptComponent(object);
    if (!script)
    {
        KE_LOG_ERROR("Client::ReceiveSyncMessages - Add SC - Add Component failed!");
        return;
    }
    script->SetUid(record.componentId);
    // Stays detached until Flush, which attaches scripts only after compiling the whole queue.
    script->Detach();
    script->SetLuaFilePath(record.scriptFile);
    try
    {
        XFile vars(record.vars.data(), record.vars.size());
        script->LoadVarsBinary(vars);
    }
    catch (const std::exception& error)
    {
        // Not fatal: the script is still queued and will run without a complete set of sent
        // variables.
        KE_LOG_ERROR("Client::ReceiveSyncMessages - Add SC - variables not read: {}", error.what());
    }
    script->SetSyncToClients(true);
    m_queued.push_back(script);
}

void ClientScriptSync::DeleteScript(const SyncRecord& record)
{
    const std::shared_ptr<scene::Component> component = m_scene.FindComponentByUid(record.componentId);
    // The type test is what makes the static_cast below valid.
    if (!component || component->GetType() != scene::TypeId::Script)
    {
        KE_LOG_ERROR("Client::ReceiveSyncMessages() - Delete SC - target Script Component not found!");
        return;
    }
    m_scene.RemoveScript(static_cast<scene::Script*>(component.get()));
}

void ClientScriptSync::ApplyRpc(const SyncRecord& record, uint64_t recordBytes)
{
    Flush();
    const scene::RpcApplyResult result = scene::ApplyRpcRecord(m_scene, record, recordBytes, false);
    if (result.outcome == scene::RpcOutcome::BadArguments)
    {
        KE_LOG_ERROR("Client::ProcessSyncMessage - RPC Script::LuaArgsFromBuffer error");
        return;
    }
    if (result.leftover && result.script)
    {
        scene::Object* object = result.script->GetObject();
        KE_LOG_ERROR(" Client::ProcessSyncMessage - RPC params not read completely! Function: {}, Script: {}, Script "
                     "name: {}, Object name: {}",
                     record.functionName, result.script->GetLuaFilePath(), result.script->name,
                     object ? object->GetName() : std::string("unknown!"));
    }
}

void ClientScriptSync::Flush()
{
    // The queue is emptied before any script runs, so a script queued during these loops waits for
    // the next Flush and cannot disturb the iteration. For A and B the order is compile A, B,
    // attach A, B, start A, B. Each loop tests IsDestroyed again because an earlier step may have
    // destroyed a script that this list still keeps alive.
    const std::vector<std::shared_ptr<scene::Script>> queued = std::move(m_queued);
    m_queued.clear();
    for (const auto& script : queued)
        if (!script->IsDestroyed())
            script->Compile();
    for (const auto& script : queued)
        if (!script->IsDestroyed())
            script->AttachIfNeeded();
    for (const auto& script : queued)
        if (!script->IsDestroyed())
            script->StartIfNeeded();
}
} // namespace ke::studio
