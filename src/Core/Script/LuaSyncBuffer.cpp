/*
 * Packs script and component changes into binary messages and unpacks them on the receiving side.
 * The sync methods each describe one record as a lambda, which WriteToClients or SyncRpc passes to
 * AppendRecord, and that puts a header in front of the first record of an empty buffer. Records
 * carry no length of their own, so the order of the fields in each lambda and in the matching case
 * of ReadSyncRecord must agree. ReadSyncRpcRecord is a second reader for RPC records alone, which
 * gives views into the message in place of copies. ResetSyncBuffers begins each generation, whose
 * number goes into the headers written after it.
 */
#include "Core/Script/LuaSyncBuffer.h"

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace
{
// The smallest object path entry: a Guid and an empty packed name.
constexpr uint64_t kMinPathEntrySize = 16 + 1;

void WriteRecordType(ke::XFile& buffer, ke::SyncRecordType type)
{
    buffer.WriteUInt16(static_cast<uint16_t>(type));
}

void WriteGuid(ke::XFile& buffer, const ke::Guid& id)
{
    id.SaveXFile(buffer.data);
}

void WriteObjectPath(ke::XFile& buffer, const ke::SyncObjectPath& path)
{
    // The count is stored in 32 bits, so a longer path would be cut to a wrong count. The throw
    // passes through AppendRecord, which takes the begun record back out.
    if (path.size() > UINT32_MAX)
        throw std::runtime_error("Sync object path too long");
    buffer.WriteUInt32(static_cast<uint32_t>(path.size()));
    for (const ke::SyncPathEntry& entry : path)
    {
        WriteGuid(buffer, entry.id);
        buffer.WritePackedString(entry.name);
    }
}

void ReadObjectPath(ke::XFile& message, ke::SyncObjectPath& out)
{
    // With 40 bytes remaining, 40 / 17 allows at most 2 entries, so a count of 3 is refused here.
    const uint32_t count = message.ReadUInt32();
    // A count that the rest of the message cannot hold is refused before
    // anything is allocated for it.
    if (count > message.Remaining() / kMinPathEntrySize)
        throw std::runtime_error("XFile: File data load failed.");
    // Entries left from an earlier record may survive the resize; the loop overwrites both of
    // their fields.
    out.resize(count);
    for (ke::SyncPathEntry& entry : out)
    {
        entry.id.LoadXFile(message);
        message.ReadPackedString(entry.name);
    }
}
} // namespace

namespace ke
{
LuaSyncBuffers::LuaSyncBuffers(bool isServerIn, const std::vector<uint64_t>* clientIdsIn)
    : isServer(isServerIn), clientIds(clientIdsIn)
{
}

void LuaSyncBuffers::WriteSyncHeader(XFile& buffer) const
{
    if (!buffer.data.empty())
        return;
    buffer.WriteUInt32(kSyncMessageTag);
    buffer.WriteUInt32(network::kUnsentMessageId);
    buffer.WriteUInt32(syncGeneration);
}

template <typename Write>
int64_t LuaSyncBuffers::AppendRecord(XFile& buffer, Write&& write) const
{
    // Taken before the header is written, so a throw on an empty buffer removes the header too and
    // the buffer counts as empty again. For the same reason the returned growth includes the
    // header: a first RPC named "Fire" without arguments adds 12 + 2 + 16 + 5 + 1 = 36 bytes, the
    // next one 24.
    const size_t before = buffer.data.size();
    try
    {
        WriteSyncHeader(buffer);
        write(buffer);
    }
    catch (...)
    {
        // A field that has no binary form (a text of 4 GiB) must not leave
        // half a record that would garble the rest of the message.
        buffer.data.resize(before);
        throw;
    }
    return static_cast<int64_t>(buffer.data.size() - before);
}

// The callable may run once per client, so it is passed on as an lvalue and must write the same
// record each time. The rollback of AppendRecord covers only the buffer being written.
template <typename Write>
int64_t LuaSyncBuffers::WriteToClients(int64_t clientId, Write&& write)
{
    // Tested while the id is still signed: a negative id cast to uint64_t would become a huge
    // client id instead of meaning every client.
    if (clientId >= 1)
    {
        auto found = clientSyncBuffers.find(static_cast<uint64_t>(clientId));
        return found != clientSyncBuffers.end() ? AppendRecord(found->second, write) : 0;
    }
    int64_t appended = 0;
    for (auto& [id, buffer] : clientSyncBuffers)
        appended += AppendRecord(buffer, write);
    return appended;
}

void LuaSyncBuffers::SyncAddScriptComponent(int64_t clientId, const Guid& componentId, std::string_view scriptFile,
                                            const SyncObjectPath& path, std::string_view vars)
{
    WriteToClients(clientId, [&](XFile& buffer) {
        WriteRecordType(buffer, SyncRecordType::AddScriptComponent);
        WriteGuid(buffer, componentId);
        buffer.WritePackedString(scriptFile);
        WriteObjectPath(buffer, path);
        buffer.WriteString(vars);
    });
}

void LuaSyncBuffers::SyncDeleteScriptComponent(const Guid& componentId)
{
    WriteToClients(0, [&](XFile& buffer) {
        WriteRecordType(buffer, SyncRecordType::DeleteScriptComponent);
        WriteGuid(buffer, componentId);
    });
}

void LuaSyncBuffers::SyncAddVoxelDataComponent(int64_t clientId, const Guid& componentId, int64_t entityId,
                                               const SyncObjectPath& path)
{
    WriteToClients(clientId, [&](XFile& buffer) {
        WriteRecordType(buffer, SyncRecordType::AddVoxelDataComponent);
        WriteGuid(buffer, componentId);
        // The cast keeps the bit pattern and ReadSyncRecord casts back, so a negative id such as
        // -1 survives the trip.
        buffer.WriteUInt64(static_cast<uint64_t>(entityId));
        WriteObjectPath(buffer, path);
    });
}

void LuaSyncBuffers::SyncDeleteVoxelDataComponent(const Guid& componentId)
{
    WriteToClients(0, [&](XFile& buffer) {
        WriteRecordType(buffer, SyncRecordType::DeleteVoxelDataComponent);
        WriteGuid(buffer, componentId);
    });
}

void LuaSyncBuffers::SyncDestroyAllObjects()
{
    WriteToClients(0, [&](XFile& buffer) {
        WriteRecordType(buffer, SyncRecordType::DestroyAllObjects);
        // The reader consumes these eight bytes before it looks for the next record type, so they
        // must be written although their value is not used.
        buffer.WriteUInt64(0);
    });
}

int64_t LuaSyncBuffers::SyncRpc(int64_t clientId, const Guid& componentId, std::string_view functionName,
                                bool hasArgs, std::string_view args)
{
    auto write = [&](XFile& buffer) {
        WriteRecordType(buffer, SyncRecordType::Rpc);
        WriteGuid(buffer, componentId);
        buffer.WritePackedString(functionName);
        buffer.WriteBool(hasArgs);
        if (hasArgs)
            buffer.WriteString(args);
    };
    if (isServer)
        return WriteToClients(clientId, write);
    // A client always writes to the server, whatever the client id.
    const size_t before = syncBuffer.data.size();
    const int64_t appended = AppendRecord(syncBuffer, write);
    // Measured after the append, header included: exactly 67108864 bytes are still accepted. From
    // 67108860 bytes, a 24-byte record would reach 67108884 and is taken back out.
    if (syncBuffer.data.size() > kMaxClientSyncBytes)
    {
        syncBuffer.data.resize(before);
        throw std::runtime_error("RPC: the calls waiting for the server already fill their buffer");
    }
    return appended;
}

void LuaSyncBuffers::ResetSyncBuffers(uint32_t generation)
{
    syncGeneration = generation;
    syncBuffer.Clear();
    // Also drops the buffers of clients no longer listed. Emptying matters for the generation as
    // well, since WriteSyncHeader leaves a filled buffer with the number it already has.
    clientSyncBuffers.clear();
    if (clientIds)
        for (uint64_t id : *clientIds)
            clientSyncBuffers.try_emplace(id);
}

void LuaSyncBuffers::AddClientSyncBuffer(uint64_t clientId)
{
    clientSyncBuffers.try_emplace(clientId);
}

// Reads the fields in the order WriteSyncHeader wrote them and judges none of them; comparing the
// tag and the generation is up to the caller.
SyncMessageHeader ReadSyncHeader(XFile& message)
{
    SyncMessageHeader header;
    header.tag = message.ReadUInt32();
    header.messageId = message.ReadUInt32();
    header.generation = message.ReadUInt32();
    return header;
}

bool ReadSyncRecord(XFile& message, SyncRecord& out)
{
    const uint16_t type = message.ReadUInt16();
    // Relies on DestroyAllObjects being the highest type value; a type added after it must move
    // this bound. An unknown record cannot be skipped, because nothing tells its length.
    if (type > static_cast<uint16_t>(SyncRecordType::DestroyAllObjects))
        return false;
    // In place: a reader that keeps its record from one call to the next
    // reads into the room its strings have.
    SyncRecord& record = out;
    record.type = static_cast<SyncRecordType>(type);
    // Every field is reset, so that a reused record shows nothing of the one before it in fields
    // its new type does not carry.
    record.componentId = Guid();
    record.scriptFile.clear();
    record.path.clear();
    record.vars.clear();
    record.entityId = 0;
    record.functionName.clear();
    record.hasArgs = false;
    record.args.clear();
    switch (record.type)
    {
    case SyncRecordType::AddScriptComponent:
        record.componentId.LoadXFile(message);
        message.ReadPackedString(record.scriptFile);
        ReadObjectPath(message, record.path);
        message.ReadString(record.vars);
        break;
    case SyncRecordType::DeleteScriptComponent:
    case SyncRecordType::DeleteVoxelDataComponent:
        record.componentId.LoadXFile(message);
        break;
    case SyncRecordType::AddVoxelDataComponent:
        record.componentId.LoadXFile(message);
        record.entityId = static_cast<int64_t>(message.ReadUInt64());
        ReadObjectPath(message, record.path);
        break;
    case SyncRecordType::UpdateVoxelDataComponent:
        record.componentId.LoadXFile(message);
        record.entityId = static_cast<int64_t>(message.ReadUInt64());
        message.ReadUInt8();
        break;
    case SyncRecordType::Rpc:
        record.componentId.LoadXFile(message);
        message.ReadPackedString(record.functionName);
        record.hasArgs = message.ReadUInt8() != 0;
        if (record.hasArgs)
            message.ReadString(record.args);
        break;
    case SyncRecordType::DestroyAllObjects:
        message.ReadUInt64();
        break;
    }
    return true;
}

bool ReadSyncRpcRecord(XFile& message, SyncRpcRecord& out)
{
    // Read off one pointer and the bytes left behind it: a message carries
    // up to a thousand of these records, and each field is a bound check
    // and a load, nothing more.
    const uint64_t size = message.data.size();
    const uint64_t at = message.pos;
    // The record type, the id and the function name's length byte.
    constexpr uint64_t kFixed = 2 + 16 + 1;
    // The position is compared first, because size - at would wrap around if it lay past the end.
    if (at > size || size - at < kFixed)
        return false;
    const char* const first = message.data.data() + at;
    const auto* bytes = reinterpret_cast<const uint8_t*>(first);
    if ((bytes[0] | bytes[1] << 8) != static_cast<int>(SyncRecordType::Rpc))
        return false;
    uint64_t left = size - at - kFixed;
    // A name of 255 bytes or more has the long form, read in full.
    constexpr uint64_t kLongNameMark = 255;
    const uint64_t nameLength = bytes[kFixed - 1];
    // The extra 1 is the hasArgs byte after the name. For "Fire" without arguments, 24 bytes in
    // all, 5 are left after the fixed 19, just enough for 4 + 1.
    if (nameLength == kLongNameMark || left < nameLength + 1)
        return false;
    const char* const name = first + kFixed;
    left -= nameLength + 1;
    const char* next = name + nameLength;
    const bool hasArgs = *next++ != 0;
    std::string_view args;
    if (hasArgs)
    {
        uint32_t length = 0;
        if (left < sizeof length)
            return false;
        // Copied with memcpy because the length can lie at any offset, while a direct uint32_t
        // load needs an aligned address.
        std::memcpy(&length, next, sizeof length);
        next += sizeof length;
        // With 10 bytes left, the length field takes 4 and the arguments may have at most 6.
        // Subtracting on this side cannot wrap after the check above, and adding to a length near
        // the 32-bit limit is avoided.
        if (left - sizeof length < length)
            return false;
        args = std::string_view(next, length);
        next += length;
    }
    // The id's binary form: the low half first.
    std::memcpy(&out.componentId.lo, first + 2, sizeof out.componentId.lo);
    std::memcpy(&out.componentId.hi, first + 2 + sizeof out.componentId.lo, sizeof out.componentId.hi);
    out.functionName = std::string_view(name, nameLength);
    out.hasArgs = hasArgs;
    out.args = args;
    // Moved last, past every check, so after a false return ReadSyncRecord can start again at the
    // record type.
    message.pos = at + static_cast<uint64_t>(next - first);
    return true;
}
} // namespace ke
