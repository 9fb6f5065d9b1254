// The server's script records as a client applies them: scripts built on
// the announced path with the server's variables, compiled, attached and
// started before the next RPC; bad argument bytes logged and skipped. The
// object paths both sessions' records name.

#include "Scene/SyncApplier.h"

#include "Core/File/XFile.h"
#include "Core/KEType/CoreTypeIds.h"
#include "Core/Script/ScriptVars.h"
#include "Core/System/KELog.h"
#include "Core/Time/FrameBudget.h"
#include "Scene/Object.h"
#include "Scene/Scene.h"
#include "Scene/Script.h"
#include "Scene/ScriptFixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

namespace
{
using ke::XFile;
using ::testing::ElementsAre;

constexpr const char* kDoor = R"lua(
local D = { width = 1, _serialize = { "width" } }
function D:Start() print("Start " .. self.width .. " " .. self.obj.name) end
function D:Open(...) print("Open " .. select("#", ...)) end
function D:Jam() error("jammed at " .. self.width) end
function D:Rename() self.obj.name = "Hall" end
return D
)lua";

class SyncApplierTest : public ke::test::ScriptFixture
{
protected:
    void SetUp() override
    {
        LoggerFixture::SetUp();
        Open(false);
        WriteFile("door.lua", kDoor);
        sync = std::make_unique<ke::scene::SyncApplier>(*scene, ke::scene::SyncApplier::Side::Client);
    }

    XFile Message()
    {
        XFile message;
        message.WriteUInt32(ke::kSyncMessageTag);
        message.WriteUInt32(1);
        message.WriteUInt32(0);
        return message;
    }

    void Add(XFile& message, const ke::Guid& id, int64_t width)
    {
        ke::scene::VarTable vars;
        vars.values["width"] = std::make_shared<ke::AnyVar>();
        vars.values["width"]->Set(width);
        vars.editOrder = {"width"};
        XFile bytes;
        vars.SaveXFile(bytes);
        Add(message, id, bytes.data);
    }

    void Add(XFile& message, const ke::Guid& id, const std::string& vars)
    {
        message.WriteUInt16(0);
        id.SaveXFile(message.data);
        message.WritePackedString("door.lua");
        message.WriteUInt32(2);
        house.SaveXFile(message.data);
        message.WritePackedString("House");
        doorObject.SaveXFile(message.data);
        message.WritePackedString("Door");
        message.WriteUInt32(static_cast<uint32_t>(vars.size()));
        message.WriteRaw(vars.data(), vars.size());
    }

    void Rpc(XFile& message, const ke::Guid& id, const std::string& args, const std::string& function = "Open")
    {
        message.WriteUInt16(5);
        id.SaveXFile(message.data);
        message.WritePackedString(function);
        message.WriteUInt8(1);
        message.WriteUInt32(static_cast<uint32_t>(args.size()));
        message.WriteRaw(args.data(), args.size());
    }

    ke::Guid house = ke::Guid::Generate();
    ke::Guid doorObject = ke::Guid::Generate();
    std::unique_ptr<ke::scene::SyncApplier> sync;
};

TEST_F(SyncApplierTest, AnnouncedScriptsStartBeforeTheirFirstCall)
{
    const ke::Guid id = ke::Guid::Generate();
    XFile message = Message();
    Add(message, id, 7);
    Rpc(message, id, std::string("\x01\x87\x00", 3));
    sync->ApplyMessage(message);
    EXPECT_THAT(Prints(), ElementsAre("Start 7 Door", "Open 1"));
    ASSERT_NE(scene->FindObjectByUid(house), nullptr);
    EXPECT_EQ(scene->FindObjectByUid(doorObject)->GetParent(), scene->FindObjectByUid(house));
    // Announced again: refused; then withdrawn.
    XFile again = Message();
    Add(again, id, 8);
    again.WriteUInt16(1);
    id.SaveXFile(again.data);
    sync->ApplyMessage(again);
    sync->FlushPendingScripts();
    EXPECT_TRUE(Logged("Client::ReceiveSyncMessages - Add SC - Component exists already!"));
    EXPECT_EQ(scene->FindComponentByUid(id), nullptr);
}

// A delete record starts the scripts announced before it; the object goes
// with its last script, not before.
TEST_F(SyncApplierTest, DeletingTheLastScriptTakesItsObjectAlong)
{
    const ke::Guid first = ke::Guid::Generate();
    const ke::Guid second = ke::Guid::Generate();
    const auto remove = [](XFile& message, const ke::Guid& id) {
        message.WriteUInt16(1);
        id.SaveXFile(message.data);
    };
    XFile message = Message();
    Add(message, first, 1);
    Add(message, second, 2);
    remove(message, first);
    sync->ApplyMessage(message);
    sync->FlushPendingScripts();
    EXPECT_THAT(Prints(), ElementsAre("Start 1 Door", "Start 2 Door"));
    ke::scene::Object* door = scene->FindObjectByUid(doorObject);
    ASSERT_NE(door, nullptr);
    const std::shared_ptr<ke::scene::Object> held = door->GetSelf();
    EXPECT_FALSE(held->IsDestroyed()) << "one of its two scripts is left";

    XFile last = Message();
    remove(last, second);
    remove(last, second);
    sync->ApplyMessage(last);
    EXPECT_TRUE(held->IsDestroyed());
    EXPECT_NE(scene->FindObjectByUid(house), nullptr) << "only the object that held the script goes";
    EXPECT_TRUE(Logged("Client::ReceiveSyncMessages() - Delete SC - target Script Component not found!"));
}

// RPC records with other records between them, in one message: each call
// in its order, a failing one recorded with its traceback and the next one
// made, no call into a script deleted before it, and the Lua stack as it was.
TEST_F(SyncApplierTest, CallsKeepTheirOrderAmongOtherRecordsOfTheirMessage)
{
    const ke::Guid first = ke::Guid::Generate();
    const ke::Guid second = ke::Guid::Generate();
    const std::string one("\x01\x87\x00", 3);
    XFile message = Message();
    Add(message, first, 1);
    Rpc(message, first, one);
    Rpc(message, first, one, "Jam");
    Rpc(message, first, std::string("\x02\x87\x00\x87\x00", 5));
    Add(message, second, 2);
    Rpc(message, second, one, "Jam");
    message.WriteUInt16(1);
    first.SaveXFile(message.data);
    Rpc(message, first, one);
    Rpc(message, second, one);
    sync->ApplyMessage(message);
    EXPECT_EQ(lua_gettop(L()), 0);
    const std::vector<std::string> errors = lua->GetErrorsBySessionId(0);
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_THAT(errors[0], ::testing::HasSubstr("jammed at 1\nstack traceback:"));
    EXPECT_THAT(errors[1], ::testing::HasSubstr("jammed at 2\nstack traceback:"));
    EXPECT_THAT(Prints(), ElementsAre("Start 1 Door", "Open 1", "Open 2", "Start 2 Door", "Open 1"));
}

TEST_F(SyncApplierTest, BadArgumentBytesAreLoggedAndSkipped)
{
    const ke::Guid id = ke::Guid::Generate();
    XFile message = Message();
    Add(message, id, 1);
    Rpc(message, id, std::string("\x01\x85\x00\x00\x00\x00\x00\x09", 8));
    Rpc(message, id, std::string("\x01\x87\x00\x87\x00", 5));
    sync->ApplyMessage(message);
    EXPECT_THAT(Prints(), ElementsAre("Start 1 Door", "Open 1"));
    EXPECT_TRUE(Logged("Client::ProcessSyncMessage - RPC Script::LuaArgsFromBuffer error"));
    EXPECT_TRUE(Logged(" Client::ProcessSyncMessage - RPC params not read completely! Function: Open, Script: "
                       "door.lua, Script name: door, Object name: Door"));
    // Said before the call, which still happens: the object's name is the
    // one it had when the record arrived.
    XFile renaming = Message();
    Rpc(renaming, id, std::string("\x00\x87\x00", 3), "Rename");
    sync->ApplyMessage(renaming);
    EXPECT_EQ(scene->FindObjectByUid(doorObject)->GetName(), "Hall");
    EXPECT_TRUE(Logged(" Client::ProcessSyncMessage - RPC params not read completely! Function: Rename, Script: "
                       "door.lua, Script name: door, Object name: Door"));
    // A cut record ends its message.
    XFile cut = Message();
    Rpc(cut, id, std::string("\x01\x87\x00", 3));
    cut.data.resize(cut.data.size() - 2);
    sync->ApplyMessage(cut);
    EXPECT_TRUE(Prints().empty());
    EXPECT_TRUE(Logged("Client::ProcessSyncMessage - record cut short"));
}

// An announcement or withdrawal the client cannot take is a warning, not an
// error: the server's world goes on, and the record changes nothing.
TEST_F(SyncApplierTest, RefusedAnnouncementsAreWarnings)
{
    const ke::Guid id = ke::Guid::Generate();
    XFile message = Message();
    Add(message, id, 1);
    Add(message, id, 2);
    // One with no object path.
    message.WriteUInt16(0);
    ke::Guid::Generate().SaveXFile(message.data);
    message.WritePackedString("door.lua");
    message.WriteUInt32(0);
    message.WriteUInt32(0);
    // A withdrawal of a script the client never had.
    message.WriteUInt16(1);
    ke::Guid::Generate().SaveXFile(message.data);
    sync->ApplyMessage(message);
    for (const char* text : {"Client::ReceiveSyncMessages - Add SC - Component exists already!",
                             "Client::ReceiveSyncMessages - Add SC - Object path error!",
                             "Client::ReceiveSyncMessages() - Delete SC - target Script Component not found!"})
    {
        const auto messages = KELog::Get().GetMessagesSince(0);
        const auto found = std::find_if(messages.rbegin(), messages.rend(),
                                        [text](const auto& line) { return line.text.find(text) != std::string::npos; });
        ASSERT_NE(found, messages.rend()) << text;
        EXPECT_EQ(found->kind, 2) << text;
    }
    sync->FlushPendingScripts();
    EXPECT_THAT(Prints(), ElementsAre("Start 1 Door"));
}

// A variable item costs 20 to 32 bytes of objects from one to three: the
// variables of one message's scripts share one allowance of 2^20 items
// (here the pair "items" and the elements of its list), and a script past
// it comes without variables.
TEST_F(SyncApplierTest, TheVariablesOfOneMessageShareOneAllowance)
{
    constexpr uint32_t kAll = 1u << 20;
    const auto listOf = [](uint32_t elements) {
        XFile bytes;
        bytes.WriteUInt16(ke::CoreTypeId::VarTable);
        bytes.WriteUInt16(1);
        bytes.WriteUInt32(1);
        bytes.WritePackedString("items");
        bytes.WriteUInt16(ke::CoreTypeId::VarList);
        bytes.WriteUInt16(ke::CoreTypeId::VarList);
        bytes.WriteUInt16(1);
        bytes.WriteUInt16(0);
        bytes.WriteUInt32(elements);
        bytes.data.append(2 * size_t{elements}, '\0');
        bytes.WriteUInt32(0);
        bytes.WriteUInt32(0);
        return bytes.data;
    };
    const struct
    {
        const char* name;
        std::vector<std::vector<uint32_t>> messages; // the list sizes of each message's scripts
        std::vector<bool> read;                      // each script's variables, in order
    } cases[] = {
        {"one script of the whole allowance", {{kAll - 1}}, {true}},
        {"one script past it", {{kAll}}, {false}},
        {"two scripts past it together", {{kAll / 2, kAll / 2}}, {true, false}},
        {"the same two in two messages", {{kAll / 2}, {kAll / 2}}, {true, true}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<ke::Guid> ids;
        for (const std::vector<uint32_t>& scripts : c.messages)
        {
            XFile message = Message();
            for (const uint32_t elements : scripts)
            {
                ids.push_back(ke::Guid::Generate());
                Add(message, ids.back(), listOf(elements));
            }
            sync->ApplyMessage(message);
        }
        ASSERT_EQ(ids.size(), c.read.size());
        for (size_t i = 0; i < ids.size(); ++i)
        {
            const auto script = std::dynamic_pointer_cast<ke::scene::Script>(scene->FindComponentByUid(ids[i]));
            ASSERT_NE(script, nullptr);
            EXPECT_EQ(script->GetVars() && script->GetVars()->values.contains("items"), c.read[i]) << i;
        }
    }
    EXPECT_TRUE(Logged("Add SC - variables not read: XFile: File data load failed."));
}

// A client counts what a call record's fields took after its type, plus
// 14, and one call, also for a record whose argument bytes do not read.
TEST_F(SyncApplierTest, ACallRecordCountsItsFieldsAfterItsType)
{
    const ke::Guid id = ke::Guid::Generate();
    XFile message = Message();
    Add(message, id, 1);
    // Id 16, name 1 + 4, flag 1, arguments 4 + 3: 29 bytes, 43 counted.
    Rpc(message, id, std::string("\x01\x87\x00", 3));
    // The same with 8 argument bytes that do not read: 48 counted.
    Rpc(message, id, std::string("\x01\x85\x00\x00\x00\x00\x00\x09", 8));
    sync->ApplyMessage(message);
    const auto script = std::dynamic_pointer_cast<ke::scene::Script>(scene->FindComponentByUid(id));
    ASSERT_NE(script, nullptr);
    ke::FrameBudget::Get().realDeltaTime = 2.0;
    script->Update();
    ke::FrameBudget::Get().realDeltaTime = 0.0;
    EXPECT_EQ(script->GetNetworkFlow(), "in: 91 / 2 out: 0 / 0");
}

TEST_F(SyncApplierTest, PathsAreMadeOnceWithTheirNamesAndIds)
{
    using ke::scene::FindOrCreatePath;
    const ke::Guid room = ke::Guid::Generate();
    const ke::SyncObjectPath path = {{house, "House"}, {room, "Room"}};
    ke::scene::Object* made = FindOrCreatePath(*scene, path);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->GetName(), "Room");
    EXPECT_EQ(made->GetUid(), room);
    ke::scene::Object* top = scene->FindObjectByUid(house);
    ASSERT_NE(top, nullptr);
    EXPECT_EQ(top->GetName(), "House");
    EXPECT_EQ(top->GetParent(), scene->GetRoot().get());
    EXPECT_EQ(made->GetParent(), top);

    const size_t children = top->GetChildCount();
    EXPECT_EQ(FindOrCreatePath(*scene, path), made) << "a second record on the path reuses it";
    EXPECT_EQ(FindOrCreatePath(*scene, {{house, "Renamed"}}), top) << "found by id, whatever the name";
    EXPECT_EQ(top->GetChildCount(), children);
    EXPECT_EQ(FindOrCreatePath(*scene, {}), nullptr);
}

// No chain grows deeper than the limit, neither in one path nor by a path
// that goes on below the deepest object of an earlier one.
TEST_F(SyncApplierTest, PathsGoNoDeeperThanTheLimit)
{
    using ke::scene::FindOrCreatePath;
    using ke::scene::kMaxSyncPathDepth;
    ke::SyncObjectPath path(kMaxSyncPathDepth + 1);
    for (ke::SyncPathEntry& level : path)
        level = {ke::Guid::Generate(), "Level"};
    EXPECT_EQ(FindOrCreatePath(*scene, path), nullptr);
    EXPECT_EQ(scene->FindObjectByUid(path.front().id), nullptr) << "nothing is made for a path too long";

    const ke::SyncPathEntry below = path.back();
    path.pop_back();
    ke::scene::Object* deepest = FindOrCreatePath(*scene, path);
    ASSERT_NE(deepest, nullptr) << "a path of the limit's length is made";
    EXPECT_EQ(FindOrCreatePath(*scene, {path.back(), below}), nullptr);
    EXPECT_EQ(scene->FindObjectByUid(below.id), nullptr);
    ke::scene::Object* branch = FindOrCreatePath(*scene, {path[5], below});
    ASSERT_NE(branch, nullptr) << "a branch higher up is made";
    EXPECT_EQ(branch->GetParent(), scene->FindObjectByUid(path[5].id));
}

// A component id the client already gives another component is refused
// before any object is made: registered twice, the copy would stay out of
// the server's reach and, once gone, take the first one's entry with it.
TEST_F(SyncApplierTest, AVoxelDataAnnouncementKeepsComponentIdsUnique)
{
    const auto announce = [](XFile& message, const ke::Guid& id, uint64_t entity, const ke::SyncObjectPath& path) {
        message.WriteUInt16(2);
        id.SaveXFile(message.data);
        message.WriteUInt64(entity);
        message.WriteUInt32(static_cast<uint32_t>(path.size()));
        for (const ke::SyncPathEntry& level : path)
        {
            level.id.SaveXFile(message.data);
            message.WritePackedString(level.name);
        }
    };
    const ke::Guid script = ke::Guid::Generate();
    const ke::Guid data = ke::Guid::Generate();
    const ke::Guid crate = ke::Guid::Generate();
    const ke::Guid stray = ke::Guid::Generate();
    XFile message = Message();
    Add(message, script, 1);
    announce(message, data, 4, {{house, "House"}, {crate, "Crate"}});
    announce(message, data, 5, {{stray, "Stray"}});
    announce(message, script, 6, {{stray, "Stray"}});
    announce(message, script, 7, {{house, "House"}, {doorObject, "Door"}});
    sync->ApplyMessage(message);
    sync->FlushPendingScripts();
    EXPECT_EQ(scene->FindObjectByUid(stray), nullptr) << "no object is made for a refused announcement";
    ke::scene::Object* door = scene->FindObjectByUid(doorObject);
    ASSERT_NE(door, nullptr);
    EXPECT_EQ(door->GetVoxelDataComponent(), nullptr) << "the script's id is not taken by a VoxelData beside it";
    EXPECT_NE(std::dynamic_pointer_cast<ke::scene::Script>(scene->FindComponentByUid(script)), nullptr);
    EXPECT_TRUE(Logged("Client::ReceiveSyncMessages - Add VRC - Component exists already!"));

    // Announced again on its own object: the entity id is taken, the
    // component stays.
    XFile again = Message();
    announce(again, data, 8, {{house, "House"}, {crate, "Crate"}});
    sync->ApplyMessage(again);
    ke::scene::Object* target = scene->FindObjectByUid(crate);
    ASSERT_NE(target, nullptr);
    EXPECT_EQ(target->mEntityId, 8);
    EXPECT_EQ(scene->FindComponentByUid(data).get(), target->GetVoxelDataComponent());

    const std::shared_ptr<ke::scene::Object> held = target->GetSelf();
    XFile withdraw = Message();
    withdraw.WriteUInt16(4);
    data.SaveXFile(withdraw.data);
    sync->ApplyMessage(withdraw);
    EXPECT_TRUE(held->IsDestroyed()) << "the one component of that id is the one withdrawn";
    EXPECT_EQ(scene->FindComponentByUid(data), nullptr);
}

TEST_F(SyncApplierTest, TheServerTakesOnlyRpcRecordsFromAClient)
{
    ke::scene::SyncApplier server(*scene, ke::scene::SyncApplier::Side::Server, 9);
    XFile message = Message();
    Add(message, ke::Guid::Generate(), 1);
    message.pos = ke::kSyncHeaderSize;
    EXPECT_EQ(server.ApplyRecords(message), 0u);
    EXPECT_TRUE(Logged("ReceiveSyncMessage - wrong message type"));
    EXPECT_EQ(scene->FindObjectByUid(house), nullptr) << "a refused record makes no object";
}
} // namespace
