// The server's script records as the client applies them: scripts built on
// the announced path with the server's variables, compiled, attached and
// started before the next RPC; bad argument bytes logged and skipped.

#include "Studio/Client/ClientScriptSync.h"

#include "Core/File/XFile.h"
#include "Core/Script/ScriptVars.h"
#include "Scene/ScriptFixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace
{
using ke::XFile;
using ::testing::ElementsAre;

// The default width is 1 and each print shows what reached the script: "Start 7 Door" can only
// come from a server value of 7 that was in place before Start ran.
constexpr const char* kDoor = R"lua(
local D = { width = 1, _serialize = { "width" } }
function D:Start() print("Start " .. self.width .. " " .. self.obj.name) end
function D:Open(...) print("Open " .. select("#", ...)) end
return D
)lua";

class ClientScriptSyncTest : public ke::test::ScriptFixture
{
protected:
    void SetUp() override
    {
        // Calls LoggerFixture::SetUp directly. The sync object comes last because it is bound to
        // *scene.
        LoggerFixture::SetUp();
        Open(false);
        WriteFile("door.lua", kDoor);
        sync = std::make_unique<ke::studio::ClientScriptSync>(*scene);
    }

    // Three 32-bit words that every message starts with; the tests append their records straight
    // behind them.
    XFile Message()
    {
        XFile message;
        message.WriteUInt32(ke::kSyncMessageTag);
        message.WriteUInt32(1);
        message.WriteUInt32(0);
        return message;
    }

    // Appends a record of kind 0: script id, file, then the object path from the outermost object
    // down as id and name pairs. The 2 must equal the number of pairs, here House and Door, or the
    // bytes after them would be misread.
    void Add(XFile& message, const ke::Guid& id, int64_t width)
    {
        message.WriteUInt16(0);
        id.SaveXFile(message.data);
        message.WritePackedString("door.lua");
        message.WriteUInt32(2);
        house.SaveXFile(message.data);
        message.WritePackedString("House");
        doorObject.SaveXFile(message.data);
        message.WritePackedString("Door");
        ke::scene::VarTable vars;
        vars.values["width"] = std::make_shared<ke::AnyVar>();
        vars.values["width"]->Set(width);
        vars.editOrder = {"width"};
        // Saved to a buffer of its own first, because the byte count has to stand ahead of the
        // variables.
        XFile bytes;
        vars.SaveXFile(bytes);
        message.WriteUInt32(static_cast<uint32_t>(bytes.data.size()));
        message.WriteRaw(bytes.data.data(), bytes.data.size());
    }

    // Appends a call record of kind 5. The arguments go as a length and raw bytes, so they may
    // contain zeros and may be malformed on purpose.
    void Rpc(XFile& message, const ke::Guid& id, const std::string& args)
    {
        message.WriteUInt16(5);
        id.SaveXFile(message.data);
        message.WritePackedString("Open");
        message.WriteUInt8(1);
        message.WriteUInt32(static_cast<uint32_t>(args.size()));
        message.WriteRaw(args.data(), args.size());
    }

    ke::Guid house = ke::Guid::Generate();
    ke::Guid doorObject = ke::Guid::Generate();
    std::unique_ptr<ke::studio::ClientScriptSync> sync;
};

TEST_F(ClientScriptSyncTest, AnnouncedScriptsStartBeforeTheirFirstCall)
{
    const ke::Guid id = ke::Guid::Generate();
    XFile message = Message();
    Add(message, id, 7);
    // The explicit length 3 keeps the final zero byte, which a plain C string would lose.
    Rpc(message, id, std::string("\x01\x87\x00", 3));
    sync->ProcessSyncMessage(message);
    EXPECT_THAT(Prints(), ElementsAre("Start 7 Door", "Open 1"));
    // Must hold first: if House were missing, a null parent would equal the null lookup and the
    // next check would pass.
    ASSERT_NE(scene->FindObjectByUid(house), nullptr);
    EXPECT_EQ(scene->FindObjectByUid(doorObject)->GetParent(), scene->FindObjectByUid(house));
    // Announced again: refused; then withdrawn.
    XFile again = Message();
    Add(again, id, 8);
    // Kind 1 carries only the script id. It still takes effect behind the refused record, so a
    // refusal does not end the message.
    again.WriteUInt16(1);
    id.SaveXFile(again.data);
    sync->ProcessSyncMessage(again);
    sync->Flush();
    EXPECT_TRUE(Logged("Client::ReceiveSyncMessages - Add SC - Component exists already!"));
    EXPECT_EQ(scene->FindComponentByUid(id), nullptr);
}

TEST_F(ClientScriptSyncTest, BadArgumentBytesAreLoggedAndSkipped)
{
    const ke::Guid id = ke::Guid::Generate();
    XFile message = Message();
    Add(message, id, 1);
    Rpc(message, id, std::string("\x01\x85\x00\x00\x00\x00\x00\x09", 8));
    // The first three bytes are the good call of the test above, so two stay unread: Open still
    // runs with one argument and the rest is logged.
    Rpc(message, id, std::string("\x01\x87\x00\x87\x00", 5));
    sync->ProcessSyncMessage(message);
    EXPECT_THAT(Prints(), ElementsAre("Start 1 Door", "Open 1"));
    EXPECT_TRUE(Logged("Client::ProcessSyncMessage - RPC Script::LuaArgsFromBuffer error"));
    EXPECT_TRUE(Logged(" Client::ProcessSyncMessage - RPC params not read completely! Function: Open, Script: "
                       "door.lua, Script name: door, Object name: Door"));
    // A cut record ends its message.
    XFile cut = Message();
    Rpc(cut, id, std::string("\x01\x87\x00", 3));
    // The length field still says 3 while only one argument byte is left.
    cut.data.resize(cut.data.size() - 2);
    sync->ProcessSyncMessage(cut);
    // The script is still attached from the first message, so no print means the cut call was not
    // made.
    EXPECT_TRUE(Prints().empty());
    EXPECT_TRUE(Logged("Client::ProcessSyncMessage - record cut short"));
}
} // namespace
