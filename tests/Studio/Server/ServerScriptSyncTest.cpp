// A client's sync messages as the server reads them: hostile bytes are
// logged and skipped record by record, other record types end the message,
// and only announced scripts run client calls, never their callbacks.

#include "Studio/Server/ServerScriptSync.h"

#include "Core/File/XFile.h"
#include "Scene/ScriptFixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace
{
using ke::XFile;
using ::testing::ElementsAre;

// Hit prints how many arguments arrived, so one line of output shows both that a call ran and how
// much of its argument data was decoded.
constexpr const char* kTarget = R"lua(
local T = {}
function T:Hit(...) print("Hit " .. select("#", ...)) end
function T:Update() print("Update") end
function T:Start() end
function T:EditorUpdate() print("EditorUpdate") end
return T
)lua";

// Holds a scene with two scripts on target.lua, one that syncs to clients and one that does not,
// and builds client messages by hand, byte for byte.
class ServerScriptSyncTest : public ke::test::ScriptFixture
{
protected:
    void SetUp() override
    {
        // Calls the logger's set-up directly, so a SetUp of ScriptFixture does not run; the scene
        // is opened on the next line instead.
        LoggerFixture::SetUp();
        Open(true);
        // Must equal the default generation in Header, or the tests' messages would be taken as
        // stale.
        lua->syncGeneration = 7;
        synced = AddScript("target.lua", kTarget, "Synced");
        quiet = AddScript("target.lua", {}, "Quiet");
        quiet->syncToClients = false;
        scene->OnUpdate();
        // Discards what the first update printed, so that a later Prints() returns only what a
        // message caused.
        Prints();
    }

    // Writes three 32-bit fields, 12 bytes; the cutting test starts at that offset.
    static void Header(XFile& message, uint32_t generation = 7)
    {
        message.WriteUInt32(ke::kSyncMessageTag);
        message.WriteUInt32(1);
        message.WriteUInt32(generation);
    }

    // Empty args write a 0 flag and no length, which calls the function without arguments.
    // Otherwise a 32-bit byte count precedes the data, which lets a reader step over arguments it
    // cannot decode.
    static void Rpc(XFile& message, const ke::Guid& target, const std::string& function, const std::string& args)
    {
        message.WriteUInt16(5);
        target.SaveXFile(message.data);
        message.WritePackedString(function);
        message.WriteUInt8(args.empty() ? 0 : 1);
        if (!args.empty())
        {
            message.WriteUInt32(static_cast<uint32_t>(args.size()));
            message.WriteRaw(args.data(), args.size());
        }
    }

    // Takes the message by value, so a test can send the same one again from its start.
    std::vector<std::string> Receive(XFile message)
    {
        ke::studio::ReceiveSyncMessage(*scene, *lua, 4, message);
        return Prints();
    }

    std::shared_ptr<ke::scene::Script> synced;
    std::shared_ptr<ke::scene::Script> quiet;
};

// The length is explicit because the bytes include zeros: without it the string would end after
// two bytes.
const std::string kOneInt("\x01\x06\x00\x01\x00\x00\x00\x00\x00\x00\x00", 11);

TEST_F(ServerScriptSyncTest, HostileArgumentsSkipOnlyTheirRecord)
{
    std::string deep("\x01", 1);
    for (int i = 0; i < 10000; ++i)
        deep.append("\x85\x00\x01\x00\x00\x00\x01\x01", 8);
    const std::string hostile[] = {
        std::string("\x01\x85\x00\x00\x00\x00\x00\x09", 8),       // key kind 9
        std::string("\x01\x86\x00\x02.x", 6),                     // unknown path
        deep,                                                     // 10,000 tables
        std::string("\xFF\xFF\xFF\xFF\xFF\x87\x00", 7),           // 2^32 - 1 values
        std::string("\x01\x85\x00\xFF\xFF\xFF\xFF", 7),           // 65,535 keys over 3 bytes
        std::string("\x01\x14\x05", 3),                           // type id 1300
        kOneInt.substr(0, 6),                                     // cut inside a value
    };
    for (const std::string& args : hostile)
    {
        XFile message;
        Header(message);
        Rpc(message, synced->GetUid(), "Hit", args);
        // A good call follows the bad one in the same message: exactly one "Hit 1" means the bad
        // record ran nothing and the reader found the next record's start.
        Rpc(message, synced->GetUid(), "Hit", kOneInt);
        EXPECT_THAT(Receive(message), ElementsAre("Hit 1")) << args.size();
        EXPECT_TRUE(Logged("ReceiveSyncMessage - RPC 'Hit' of client 4 skipped: "));
    }
    // Values decoded before a record failed must not stay on the Lua stack.
    EXPECT_EQ(lua_gettop(L()), 0);
}

TEST_F(ServerScriptSyncTest, CutRecordsAndOtherTypesEndTheMessage)
{
    XFile whole;
    Header(whole);
    Rpc(whole, synced->GetUid(), "Hit", kOneInt);
    // Tries each proper prefix from the bare header up to one byte short of the whole.
    for (size_t cut = 12; cut < whole.data.size(); ++cut)
    {
        XFile message(whole.data.data(), cut);
        EXPECT_TRUE(Receive(message).empty()) << cut;
    }
    EXPECT_THAT(Receive(whole), ElementsAre("Hit 1"));
    // Only RPC records come from clients: a record of type 0 ends its
    // message, the next message is read.
    XFile wrong;
    Header(wrong);
    Rpc(wrong, synced->GetUid(), "Hit", {});
    wrong.WriteUInt16(0);
    // Would print "Hit 1" if reading went on past the type 0 record, while the call before it
    // prints "Hit 0".
    Rpc(wrong, synced->GetUid(), "Hit", kOneInt);
    EXPECT_THAT(Receive(wrong), ElementsAre("Hit 0"));
    EXPECT_TRUE(Logged("ReceiveSyncMessage - wrong message type"));
    EXPECT_THAT(Receive(whole), ElementsAre("Hit 1"));
    // A message of another generation is not applied.
    XFile stale;
    Header(stale, 6);
    Rpc(stale, synced->GetUid(), "Hit", {});
    EXPECT_TRUE(Receive(stale).empty());
}

TEST_F(ServerScriptSyncTest, ClientsCallOnlyAnnouncedScriptsAndNoCallbacks)
{
    for (const char* name : {"Start", "Update", "EditorUpdate", "RPC", "Attach", "EditorOnDeactivate"})
    {
        XFile message;
        Header(message);
        Rpc(message, synced->GetUid(), name, {});
        EXPECT_TRUE(Receive(message).empty()) << name;
    }
    XFile message;
    Header(message);
    // One target exists but had syncToClients turned off in SetUp; the other Guid is fresh and
    // belongs to no script.
    Rpc(message, quiet->GetUid(), "Hit", {});
    Rpc(message, ke::Guid::Generate(), "Hit", {});
    EXPECT_TRUE(Receive(message).empty());
    EXPECT_TRUE(Logged("ReceiveSyncMessage - RPC 'Hit' of client 4 refused"));
    // The join announces the syncing script only.
    lua->ResetSyncBuffers(7);
    ke::studio::AnnounceScriptsToClient(*scene, 2);
    XFile sent = lua->clientSyncBuffers[2];
    // Moves past the header, so the record read next starts at the right byte.
    ke::ReadSyncHeader(sent);
    ke::SyncRecord record;
    ASSERT_TRUE(ke::ReadSyncRecord(sent, record));
    EXPECT_EQ(record.type, ke::SyncRecordType::AddScriptComponent);
    EXPECT_EQ(record.componentId, synced->GetUid());
    // Nothing after the first record means the quiet script was not announced.
    EXPECT_EQ(sent.Remaining(), 0u);
    // The announcement goes to the joining client's buffer, not to client 1's.
    EXPECT_TRUE(lua->clientSyncBuffers[1].data.empty());
}
} // namespace
