/*
 * Checks the binary messages that carry component changes and remote calls between a server and
 * its clients. The Sync calls append records to one buffer per client on a server, or to a single
 * buffer on a client, and a header goes in front of the first record after a reset. The bytes are
 * then read back by a separate Python reader, by the full record reader and by the faster one for
 * calls. Other tests cover the choice of target buffers, the bound on waiting calls, and what is
 * left after a write or read that fails.
 */
#include "Core/Script/LuaSyncBuffer.h"

#include "Support/Thrown.h"
#include "Support/ExternalTool.h"
#include "Support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{
using ke::test::ThrownMessage;
using ke::Guid;
using ke::LuaSyncBuffers;
using ke::XFile;

// An independent reader of sync messages: one line per header and record,
// fields separated by '|', Guids as 32 hex digits (first word first), byte
// blobs in hex.
constexpr const char* kPythonReader = R"PY(
import struct, sys
data = open(sys.argv[1], 'rb').read()
pos = 0
def take(fmt):
    global pos
    values = struct.unpack_from(fmt, data, pos)
    pos += struct.calcsize(fmt)
    return values if len(values) > 1 else values[0]
def raw(n):
    global pos
    if pos + n > len(data):
        raise SystemExit('short data')
    pos += n
    return data[pos - n:pos]
def guid():
    second, first = take('<QQ')
    return '%016x%016x' % (first, second)
def packed():
    n = take('<B')
    if n == 255:
        n = take('<I')
    return raw(n).decode()
def blob():
    return raw(take('<I')).hex()
def path():
    return ','.join(guid() + ':' + packed() for _ in range(take('<I')))
print('header|%08x|%08x|%d' % take('<III'))
while pos < len(data):
    kind = take('<H')
    if kind == 0:
        print('add-script|' + '|'.join([guid(), packed(), path(), blob()]))
    elif kind in (1, 4):
        print('delete|%d|%s' % (kind, guid()))
    elif kind == 2:
        component = guid()
        print('add-voxel|%s|%d|%s' % (component, take('<q'), path()))
    elif kind == 5:
        component = guid()
        name = packed()
        has_args = take('<B')
        print('rpc|%s|%s|%d|%s' % (component, name, has_args, blob() if has_args else '-'))
    elif kind == 6:
        print('destroy-all|%d' % take('<Q'))
    else:
        raise SystemExit('unknown record %d' % kind)
)PY";

// The two words differ, so a mix-up of their order shows in the text: the message holds the second
// word first, and the Python reader swaps them back for printing.
const Guid kComponent{0x0123456789ABCDEFull, 0xFEDCBA9876543210ull};
const Guid kParent{0x1111111111111111ull, 0x2222222222222222ull};
const Guid kChild{0x3333333333333333ull, 0x4444444444444444ull};

// Bytes are taken as unsigned char because a negative char would index before the table. Byte 0xff
// gives digits[15] twice, so "ff".
std::string Hex(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (unsigned char byte : bytes)
    {
        text += digits[byte >> 4];
        text += digits[byte & 15];
    }
    return text;
}

// A server with the given clients, after the reset that starts a
// generation.
struct Server
{
    // The reset is needed before the first Sync call: it creates the buffer of each listed client
    // and sets the generation that their headers carry.
    explicit Server(std::vector<uint64_t> ids, uint32_t generation = 7) : clientIds(std::move(ids))
    {
        buffers.ResetSyncBuffers(generation);
    }
    std::vector<uint64_t> clientIds;
    // The buffers keep a pointer to the list, so a client added to it later is picked up by the
    // next reset. The list is declared first and therefore exists when its address is taken. A
    // copied Server would still point at the list of the original.
    LuaSyncBuffers buffers{true, &clientIds};
};

TEST(LuaSyncBufferTest, AnIndependentReaderDecodesEveryRecordFieldForField)
{
    // Without the tool the test fails rather than being skipped, so the format cannot go unchecked
    // unnoticed.
    if (!ke::test::HaveTool("python3"))
        FAIL() << "python3 is not installed (package python3)";
    Server server({5});
    // With 300 bytes the name is too long for a one-byte length. It is written as the marker 255
    // and a 32-bit length, the branch that the short names do not reach.
    const std::string longScript(300, 's');
    // The length is given because the text holds a zero byte that would end it: five characters,
    // the zero and 0xff make 7. In hex this is 61203d203100ff.
    const std::string vars("a = 1\0\xff", 7);
    server.buffers.SyncAddScriptComponent(5, kComponent, longScript, {{kParent, "World"}, {kChild, "Door"}}, vars);
    server.buffers.SyncDeleteScriptComponent(kComponent);
    // The client id 0 reaches client 5 as well. The negative entity id shows that the field is
    // signed, and the empty name that a path entry may have a length of zero.
    server.buffers.SyncAddVoxelDataComponent(0, kChild, -5, {{kChild, ""}});
    server.buffers.SyncDeleteVoxelDataComponent(kChild);
    server.buffers.SyncRpc(-1, kComponent, "Open", true, std::string("\x01\x00\x02", 3));
    // With hasArgs false the arguments are dropped: the record ends after the flag byte, and the
    // reader prints a dash.
    server.buffers.SyncRpc(5, kComponent, "Close", false, "ignored");
    server.buffers.SyncDestroyAllObjects();

    ke::test::TempDir dir;
    const std::string script = (dir / "reader.py").string();
    const std::string message = (dir / "message.bin").string();
    // The temporary stream is closed at the end of its statement, so the file is complete before
    // Python opens it.
    std::ofstream(script) << kPythonReader;
    std::ofstream(message, std::ios::binary) << server.buffers.clientSyncBuffers.at(5).data;
    const auto decoded =
        ke::test::RunTool("python3 " + ke::test::ShellQuote(script) + " " + ke::test::ShellQuote(message));
    ASSERT_TRUE(decoded.has_value());

    const std::string component = kComponent.ToHexString();
    const std::string parent = kParent.ToHexString();
    const std::string child = kChild.ToHexString();
    // The header line shows the tag, the id of a message not sent yet and the generation 7. The
    // records follow in the order of the calls, since each call appends to the end of the buffer.
    EXPECT_EQ(*decoded, "header|5b5b5b01|ffffffff|7\n"
                        "add-script|" + component + "|" + longScript + "|" + parent + ":World," + child + ":Door|" +
                            Hex(vars) + "\n"
                        "delete|1|" + component + "\n"
                        "add-voxel|" + child + "|-5|" + child + ":\n"
                        "delete|4|" + child + "\n"
                        "rpc|" + component + "|Open|1|010002\n"
                        "rpc|" + component + "|Close|0|-\n"
                        "destroy-all|0\n");
}

TEST(LuaSyncBufferTest, OurReaderGivesBackWhatWasWritten)
{
    Server server({5}, 3);
    const ke::SyncObjectPath path{{kParent, "World"}, {kChild, "Door"}};
    server.buffers.SyncAddScriptComponent(0, kComponent, "ke/door.lua", path, "vars");
    server.buffers.SyncAddVoxelDataComponent(0, kChild, -5, path);
    server.buffers.SyncRpc(0, kComponent, "Open", true, "args");
    server.buffers.SyncDestroyAllObjects();

    // Reading moves the position in this copy and leaves the server's buffer alone.
    XFile message = server.buffers.clientSyncBuffers.at(5);
    const ke::SyncMessageHeader header = ke::ReadSyncHeader(message);
    EXPECT_EQ(header.tag, ke::kSyncMessageTag);
    EXPECT_EQ(header.messageId, ke::network::kUnsentMessageId);
    EXPECT_EQ(header.generation, 3u);

    std::vector<ke::SyncRecord> records;
    // Each pass reads into a new record, so no field is left over from the one before. The ASSERT
    // also ends the loop if a record is refused and the remaining bytes stay.
    while (message.Remaining() > 0)
        ASSERT_TRUE(ke::ReadSyncRecord(message, records.emplace_back()));
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[0].type, ke::SyncRecordType::AddScriptComponent);
    EXPECT_EQ(records[0].componentId, kComponent);
    EXPECT_EQ(records[0].scriptFile, "ke/door.lua");
    EXPECT_EQ(records[0].path, path);
    EXPECT_EQ(records[0].vars, "vars");
    EXPECT_EQ(records[1].type, ke::SyncRecordType::AddVoxelDataComponent);
    EXPECT_EQ(records[1].entityId, -5);
    EXPECT_EQ(records[1].path, path);
    EXPECT_EQ(records[2].type, ke::SyncRecordType::Rpc);
    EXPECT_EQ(records[2].functionName, "Open");
    EXPECT_TRUE(records[2].hasArgs);
    EXPECT_EQ(records[2].args, "args");
    EXPECT_EQ(records[3].type, ke::SyncRecordType::DestroyAllObjects);
}

TEST(LuaSyncBufferTest, TheHeaderOpensABufferOnceAfterEachReset)
{
    LuaSyncBuffers client(false, nullptr);
    // Four different bytes make the byte order of the generation visible below.
    client.ResetSyncBuffers(0x01020304);
    const int64_t first = client.SyncRpc(0, kComponent, "F", false, "");
    // Header, type, Guid, packed name, hasArgs.
    EXPECT_EQ(first, 12 + 2 + 16 + 2 + 1);
    // Each header field is 32 bits with the low byte first: the tag, the unsent id and the
    // generation, 0x01020304 as 04 03 02 01.
    EXPECT_EQ(client.syncBuffer.data.substr(0, 12),
              std::string("\x01\x5B\x5B\x5B\xFF\xFF\xFF\xFF\x04\x03\x02\x01", 12));
    // The second record goes without the header, 33 - 12 = 21 bytes, and the buffer then holds 33
    // + 21 = 54.
    EXPECT_EQ(client.SyncRpc(0, kComponent, "F", false, ""), first - 12);
    EXPECT_EQ(client.syncBuffer.data.size(), size_t(2 * first - 12));

    client.ResetSyncBuffers(9);
    // The reset itself writes nothing; the header comes with the first record. Code can thus take
    // an empty buffer as nothing to send.
    EXPECT_TRUE(client.syncBuffer.data.empty());
    client.SyncRpc(0, kComponent, "F", false, "");
    // The generation starts at offset 8, after the tag and the message id, and its low byte comes
    // first.
    EXPECT_EQ(client.syncBuffer.data[8], '\x09');
}

TEST(LuaSyncBufferTest, TheClientIdPicksTheTargetBuffers)
{
    struct Case
    {
        int64_t clientId;
        std::vector<uint64_t> written;
    };
    // Zero and a negative id mean each client, a known id just that one. An unknown id writes
    // nothing and returns 0, without an error.
    const Case cases[] = {{0, {1, 2, 3}}, {-4, {1, 2, 3}}, {2, {2}}, {99, {}}};
    for (const Case& c : cases)
    {
        Server server({1, 2, 3});
        // Client 1 already holds a record, so it gets no second header.
        server.buffers.SyncRpc(1, kComponent, "Before", false, "");
        const size_t before = server.buffers.clientSyncBuffers.at(1).data.size();

        const int64_t appended = server.buffers.SyncRpc(c.clientId, kComponent, "Jump", true, "xy");
        // The type, the Guid, "Jump" with its length byte, the flag, the blob length and "xy" make
        // 30 bytes.
        const int64_t record = 2 + 16 + 5 + 1 + 4 + 2;
        // The return value is the sum over the buffers written. For client id 0 that is 3 * 30
        // plus two headers of 12, so 114; for client 2 alone it is 42.
        int64_t expected = 0;
        for (uint64_t id : c.written)
            expected += record + (id == 1 ? 0 : 12);
        EXPECT_EQ(appended, expected) << c.clientId;
        for (uint64_t id : {1, 2, 3})
        {
            const bool written = std::find(c.written.begin(), c.written.end(), id) != c.written.end();
            const size_t size = server.buffers.clientSyncBuffers.at(id).data.size();
            // Client 1 is compared with its size before the call, the other two with an empty
            // buffer.
            const size_t untouched = id == 1 ? before : 0;
            EXPECT_EQ(size, written ? untouched + record + (id == 1 ? 0 : 12) : untouched)
                << c.clientId << " " << id;
        }
    }
}

TEST(LuaSyncBufferTest, AClientWritesOnlyRpcsAndAlwaysToTheServer)
{
    LuaSyncBuffers client(false, nullptr);
    client.ResetSyncBuffers(1);
    // On a client the calls that change components or objects do nothing, and raise no error
    // either.
    client.SyncAddScriptComponent(0, kComponent, "a.lua", {}, "");
    client.SyncAddVoxelDataComponent(0, kComponent, 1, {});
    client.SyncDeleteScriptComponent(kComponent);
    client.SyncDestroyAllObjects();
    EXPECT_TRUE(client.syncBuffer.data.empty());
    EXPECT_TRUE(client.clientSyncBuffers.empty());

    // The client id is ignored on a client: 42 is not listed anywhere, and the call still lands in
    // the one buffer for the server.
    EXPECT_GT(client.SyncRpc(42, kComponent, "Hit", false, ""), 0);
    EXPECT_FALSE(client.syncBuffer.data.empty());
}

// Calls made before the client may send wait in its buffer; past the bound
// one is refused whole, and a reset makes room again.
TEST(LuaSyncBufferTest, AClientsWaitingCallsAreBounded)
{
    LuaSyncBuffers client(false, nullptr);
    client.ResetSyncBuffers(1);
    const std::string args(1 << 20, 'a');
    size_t taken = 0;
    // The bound on the loop ends the test even if no call is refused. In that case taken grows too
    // large and the check after the loop fails.
    while (taken <= LuaSyncBuffers::kMaxClientSyncBytes / args.size())
    {
        const size_t before = client.syncBuffer.data.size();
        try
        {
            client.SyncRpc(0, kComponent, "Hit", true, args);
        }
        catch (const std::runtime_error& error)
        {
            EXPECT_STREQ(error.what(), "RPC: the calls waiting for the server already fill their buffer");
            // The size must be checked before the first byte is appended, or the refused call must
            // be taken back. Half a record would make the rest of the message unreadable.
            EXPECT_EQ(client.syncBuffer.data.size(), before) << "the refused call leaves no half record";
            break;
        }
        ++taken;
    }
    // Each record is 27 bytes longer than its 1 MiB of arguments, so fewer calls fit than the
    // plain division gives.
    EXPECT_LT(taken, LuaSyncBuffers::kMaxClientSyncBytes / args.size());
    EXPECT_LE(client.syncBuffer.data.size(), LuaSyncBuffers::kMaxClientSyncBytes);
    // A refusal does not close the buffer: this record needs only 25 bytes.
    EXPECT_GT(client.SyncRpc(0, kComponent, "Small", false, ""), 0) << "what still fits is taken";
    client.ResetSyncBuffers(1);
    EXPECT_GT(client.SyncRpc(0, kComponent, "Hit", true, args), 0);
}

TEST(LuaSyncBufferTest, ResetLeavesOneEmptyBufferPerListedClient)
{
    Server server({4, 8});
    // Client 15 gets a buffer without being in the list, so the reset below drops it again.
    server.buffers.AddClientSyncBuffer(15);
    server.buffers.SyncDestroyAllObjects();
    const std::string written = server.buffers.clientSyncBuffers.at(4).data;
    EXPECT_EQ(written.size(), 12u + 2 + 8);
    // The record begins after the 12 header bytes, and its 2 type bytes bring the payload to
    // offset 14. It is a 64-bit zero.
    EXPECT_EQ(written.substr(14), std::string(8, '\0'));

    // Adding an existing buffer keeps what it holds.
    server.buffers.AddClientSyncBuffer(4);
    EXPECT_EQ(server.buffers.clientSyncBuffers.at(4).data, written);

    server.clientIds.push_back(16);
    server.buffers.ResetSyncBuffers(8);
    // The clients 4, 8 and 16 remain. The new one came from the list, read again by the reset, and
    // the buffer added by hand for 15 is gone.
    ASSERT_EQ(server.buffers.clientSyncBuffers.size(), 3u);
    for (uint64_t id : {4, 8, 16})
        EXPECT_TRUE(server.buffers.clientSyncBuffers.at(id).data.empty()) << id;
    EXPECT_EQ(server.buffers.syncGeneration, 8u);
}

TEST(LuaSyncBufferTest, ARecordThatCannotBeWrittenLeavesTheBufferAsItWas)
{
    // One client already holds a record and the other has an empty buffer, so the failing call to
    // both has two different states to restore.
    Server server({1, 2});
    server.buffers.SyncRpc(1, kComponent, "Before", false, "");
    const std::string before = server.buffers.clientSyncBuffers.at(1).data;
    // A blob of 4 GiB has no binary form; its bytes are never read.
    const std::string_view tooLong(before.data(), size_t(1) << 32);
    EXPECT_THROW(server.buffers.SyncRpc(0, kComponent, "Big", true, tooLong), std::runtime_error);
    EXPECT_EQ(server.buffers.clientSyncBuffers.at(1).data, before);
    // Not even a header may stay behind, or the next record for this client would get a second one
    // or none.
    EXPECT_TRUE(server.buffers.clientSyncBuffers.at(2).data.empty());
}

// A message cut anywhere inside a record throws the XFile text; cut between
// records it reads the whole records. Either way the next message reads.
TEST(LuaSyncBufferTest, ATruncatedMessageThrowsAndTheReaderGoesOn)
{
    Server server({1});
    server.buffers.SyncAddScriptComponent(0, kComponent, "a.lua", {{kParent, "Root"}}, "v");
    // The end of the first record, 12 + 54 = 66 bytes in. The call after it adds 30, so the full
    // message has 96.
    const size_t firstEnd = server.buffers.clientSyncBuffers.at(1).data.size();
    server.buffers.SyncRpc(0, kComponent, "Go", true, "args");
    const std::string full = server.buffers.clientSyncBuffers.at(1).data;

    XFile reader;
    const auto readAll = [&reader](const std::string& bytes) {
        // An earlier message may have thrown halfway, leaving the position inside its bytes. The
        // reader is cleared before it gets new data, so each message is read from its start.
        reader.Clear();
        reader.data = bytes;
        ke::ReadSyncHeader(reader);
        size_t count = 0;
        ke::SyncRecord record;
        while (reader.Remaining() > 0 && ke::ReadSyncRecord(reader, record))
            ++count;
        return count;
    };
    for (size_t cut = 0; cut < full.size(); ++cut)
    {
        const std::string bytes = full.substr(0, cut);
        // Just two cuts fall on a boundary: after the header, which gives no record, and after the
        // first record, which gives one. Any other cut, also inside the header or at 0, has to
        // throw.
        if (cut == ke::kSyncHeaderSize || cut == firstEnd)
        {
            EXPECT_EQ(readAll(bytes), cut == firstEnd ? 1u : 0u);
        }
        else
        {
            EXPECT_EQ(ThrownMessage([&] { readAll(bytes); }), "XFile: File data load failed.") << cut;
        }
    }
    // The same reader has been through all the failed cuts and still reads both records.
    EXPECT_EQ(readAll(full), 2u);
}

TEST(LuaSyncBufferTest, ReadersRefuseWhatTheyCannotHandle)
{
    // A path count far beyond the message is refused before any allocation.
    XFile hugePath;
    // The record is put together by hand because no Sync call would write such a count. It stops
    // after the count, so not even one path entry is there.
    hugePath.WriteUInt16(static_cast<uint16_t>(ke::SyncRecordType::AddVoxelDataComponent));
    kComponent.SaveXFile(hugePath.data);
    hugePath.WriteUInt64(1);
    hugePath.WriteUInt32(0xFFFFFFFF);
    ke::SyncRecord record;
    EXPECT_EQ(ThrownMessage([&] { ke::ReadSyncRecord(hugePath, record); }), "XFile: File data load failed.");

    // An unknown record type stops the message; the skipped update record
    // of type 3 reads.
    XFile message;
    message.WriteUInt16(3);
    kComponent.SaveXFile(message.data);
    // The id is written as an unsigned 64-bit number and comes back as -2.
    message.WriteUInt64(uint64_t(-2));
    message.WriteUInt8(1);
    message.WriteUInt16(7);
    ASSERT_TRUE(ke::ReadSyncRecord(message, record));
    EXPECT_EQ(record.type, ke::SyncRecordType::UpdateVoxelDataComponent);
    EXPECT_EQ(record.entityId, -2);
    // An unknown type returns false instead of throwing: its length is not known, so there is no
    // way to step over it to the next record.
    EXPECT_FALSE(ke::ReadSyncRecord(message, record));
}

TEST(LuaSyncBufferTest, AnRpcReadInPlaceAgreesWithTheFullReaderOrLeavesItTheRecord)
{
    struct Case
    {
        const char* what;
        std::string name;
        bool hasArgs;
        std::string args;
        // Read in place when whole; the long packed name is the full reader's.
        bool inPlace;
    };
    // 254 is the longest name whose length fits in one byte, since 255 marks the long form. The
    // case with 300 bytes is therefore the one that the quick reader leaves alone even when it is
    // whole.
    const std::vector<Case> cases = {
        {"values", "Open", true, std::string("\x01\x06\x00\x01\0\0\0\0\0\0\0", 11), true},
        {"no values", "Close", false, "", true},
        {"an empty name and empty values", "", true, "", true},
        {"a name of 254 bytes", std::string(254, 'n'), true, "a", true},
        {"a name of the long form", std::string(300, 'n'), true, "a", false},
    };
    for (const Case& test : cases)
    {
        XFile whole;
        whole.WriteUInt16(static_cast<uint16_t>(ke::SyncRecordType::Rpc));
        kComponent.SaveXFile(whole.data);
        whole.WritePackedString(test.name);
        whole.WriteUInt8(test.hasArgs ? 1 : 0);
        // The blob is written only when the flag is set, so "no values" has no length field, while
        // "an empty name and empty values" has one that says zero.
        if (test.hasArgs)
            whole.WriteString(test.args);
        // Cut anywhere, the record is left to the full reader, which reports it.
        for (size_t cut = 0; cut <= whole.data.size(); ++cut)
        {
            // The reader sees just the first cut bytes. The last pass has cut equal to the size
            // and is the only one that may succeed.
            XFile bytes(whole.data.data(), cut);
            ke::SyncRpcRecord rpc;
            // A mark that shows whether a refused read has already written to the record.
            rpc.functionName = "kept";
            const bool read = ke::ReadSyncRpcRecord(bytes, rpc);
            ASSERT_EQ(read, test.inPlace && cut == whole.data.size()) << test.what << " cut at " << cut;
            if (!read)
            {
                // The position has to be back at the type field, because the full reader then
                // starts on the same record from the beginning.
                EXPECT_EQ(bytes.pos, 0u) << test.what << " cut at " << cut;
                EXPECT_EQ(rpc.functionName, "kept") << test.what << " cut at " << cut;
                continue;
            }
            EXPECT_EQ(bytes.pos, whole.data.size()) << test.what;
            EXPECT_EQ(rpc.componentId, kComponent) << test.what;
            EXPECT_EQ(rpc.functionName, test.name) << test.what;
            EXPECT_EQ(rpc.hasArgs, test.hasArgs) << test.what;
            EXPECT_EQ(rpc.args, test.args) << test.what;
        }
        ke::SyncRecord record;
        // The full reader takes all five cases, among them the long name refused above, so a
        // caller that falls back to it loses no call.
        ASSERT_TRUE(ke::ReadSyncRecord(whole, record)) << test.what;
        EXPECT_EQ(record.functionName, test.name) << test.what;
        EXPECT_EQ(record.args, test.args) << test.what;
    }
    // A record of another type is the full reader's.
    XFile other;
    other.WriteUInt16(static_cast<uint16_t>(ke::SyncRecordType::DeleteScriptComponent));
    kComponent.SaveXFile(other.data);
    // With the two zero bytes the data has the 20 bytes of the shortest call record, an empty name
    // and a flag of 0. Only the type tells them apart, so it must be checked and not just the
    // length.
    other.WriteUInt8(0);
    other.WriteUInt8(0);
    ke::SyncRpcRecord rpc;
    EXPECT_FALSE(ke::ReadSyncRpcRecord(other, rpc));
    EXPECT_EQ(other.pos, 0u);
}
} // namespace
