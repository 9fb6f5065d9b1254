#pragma once

// Sync messages: how scripts and components on one side announce changes to
// the other side. A Lua state collects the records of the current frame in
// outgoing buffers, one per connected client on the server and one for the
// server on a client; its owner sends every non-empty buffer at the end of the
// frame and then resets them. ke::LuaState carries these buffers by deriving
// from ke::LuaSyncBuffers.
//
// Message: a 12-byte header (u32 kSyncMessageTag, u32 message id written as
// network::kUnsentMessageId and patched by the sender, u32 generation of the
// writing state; the names are Core/Session/SessionProtocol.h's),
// then records up to the end of the message. A record is a u16 record type
// and its payload; all integers are little-endian (the XFile forms):
//
//   0 AddScriptComponent       Guid component, packed script file, object
//                              path, blob vars
//   1 DeleteScriptComponent    Guid component
//   2 AddVoxelDataComponent    Guid component, i64 entity id, object path
//   3 UpdateVoxelDataComponent Guid component, i64 entity id, u8 (ignored)
//   4 DeleteVoxelDataComponent Guid component
//   5 Rpc                      Guid component, packed function name,
//                              u8 hasArgs, blob args when hasArgs is 1
//   6 DestroyAllObjects        u64 0
//
// A Guid is its 16-byte binary form, a blob a u32 length and the bytes, an
// object path a u32 count and per entry a Guid and a packed name, from the
// top of the hierarchy down to the object. The server accepts only Rpc
// records from clients.
//
// A receiver applies a message only when its generation is the one it
// expects, so records written before a script restart are not applied after
// it. Everything here runs on the main dispatcher thread; nothing is locked.

#include "Core/File/XFile.h"
#include "Core/KEAny/Guid.h"
#include "Core/Session/SessionProtocol.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace ke
{
inline constexpr size_t kSyncHeaderSize = 12;
// Where the sender writes the message id.
inline constexpr size_t kSyncMessageIdOffset = 4;

// One object of an object path: its id and its name.
struct SyncPathEntry
{
    Guid id;
    std::string name;

    friend bool operator==(const SyncPathEntry&, const SyncPathEntry&) = default;
};
using SyncObjectPath = std::vector<SyncPathEntry>;

class LuaSyncBuffers
{
public:
    // The server passes true and its list of connected client ids (kept, not
    // copied: it must outlive this object); a client false and null.
    LuaSyncBuffers(bool isServer, const std::vector<uint64_t>* clientIds);

    // True in the server's state.
    bool IsServer() const { return isServer; }

    // Writes the header into an empty buffer; a buffer that holds bytes is
    // left alone.
    void WriteSyncHeader(XFile& buffer) const;

    // The operations that take a client id write to that client's buffer for
    // an id of 1 or more (nothing when it has none) and to every client's
    // buffer for 0 or a negative id; the others write to every client's
    // buffer. On a client only SyncRpc writes, into the buffer for the server.
    void SyncAddScriptComponent(int64_t clientId, const Guid& componentId, std::string_view scriptFile,
                                const SyncObjectPath& path, std::string_view vars);
    void SyncDeleteScriptComponent(const Guid& componentId);
    void SyncAddVoxelDataComponent(int64_t clientId, const Guid& componentId, int64_t entityId,
                                   const SyncObjectPath& path);
    void SyncDeleteVoxelDataComponent(const Guid& componentId);
    void SyncDestroyAllObjects();
    // The number of bytes appended to all buffers together. A client's calls
    // wait in its buffer until a session is announced and the stream is
    // connected, so a script calling in a loop meanwhile would grow it
    // without end: a record that would take the buffer past
    // kMaxClientSyncBytes throws and leaves the buffer as it was.
    static constexpr size_t kMaxClientSyncBytes = 64u << 20;
    int64_t SyncRpc(int64_t clientId, const Guid& componentId, std::string_view functionName, bool hasArgs,
                    std::string_view args);

    // Starts a new generation: drops what was not sent and leaves one empty
    // buffer per listed client.
    void ResetSyncBuffers(uint32_t generation);
    // Adds an empty buffer for a newly connected client; an existing buffer
    // stays as it is.
    void AddClientSyncBuffer(uint64_t clientId);

    // The client-side outgoing message.
    XFile syncBuffer;
    // The server-side outgoing messages by client id.
    std::unordered_map<uint64_t, XFile> clientSyncBuffers;
    uint32_t syncGeneration = 0;

protected:
    const bool isServer;
    const std::vector<uint64_t>* const clientIds;

private:
    // Writes the header when the buffer is empty, then write(buffer); a
    // write that throws leaves the buffer as it was. Returns the growth.
    template <typename Write>
    int64_t AppendRecord(XFile& buffer, Write&& write) const;
    // AppendRecord on each target buffer of the client id rule; returns the
    // bytes appended to all of them.
    template <typename Write>
    int64_t WriteToClients(int64_t clientId, Write&& write);
};

// Reading, for the sessions that apply received messages. Every reader throws
// "XFile: File data load failed." when the message ends inside a field; the
// message is then dropped and the reader can go on with the next one.
struct SyncMessageHeader
{
    uint32_t tag = 0;
    uint32_t messageId = 0;
    uint32_t generation = 0;
};

// One decoded record; the fields its type does not carry stay empty.
struct SyncRecord
{
    SyncRecordType type = SyncRecordType::AddScriptComponent;
    Guid componentId;
    std::string scriptFile;
    SyncObjectPath path;
    std::string vars;
    int64_t entityId = 0;
    std::string functionName;
    bool hasArgs = false;
    std::string args;
};

// An RPC record's fields where they lie in the message's bytes: valid while
// those bytes are.
struct SyncRpcRecord
{
    Guid componentId;
    std::string_view functionName;
    bool hasArgs = false;
    std::string_view args;
};

SyncMessageHeader ReadSyncHeader(XFile& message);
// Reads the record at the read position into `out`, in place (a record kept
// from one call to the next reuses its strings' room; a throw leaves it
// partly read). False, with the position after the record type and `out`
// as it was, for a record type this program does not know: the reader
// stops reading that message.
bool ReadSyncRecord(XFile& message, SyncRecord& out);
// Reads the RPC record at the read position where it lies, with no copy, and
// moves past it. False, with nothing moved and `out` as it was, for a record
// of another type, a function name of the long packed form or a record cut
// short: ReadSyncRecord reads those and reports them.
bool ReadSyncRpcRecord(XFile& message, SyncRpcRecord& out);
} // namespace ke
