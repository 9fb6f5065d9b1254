// The receive queue and the UI chunks and sync records as a server sends
// them: id order across frames, replaced duplicates, short and hostile
// messages that leave the session running, the queue's cap and the lasting
// id gap, the static voxel data records and the record-type guard.

#include "Core/Asset/Asset.h"
#include "Core/Asset/Assets.h"
#include "Core/File/Paths.h"
#include "Core/File/XFile.h"
#include "Core/Time/FrameBudget.h"
#include "Core/Session/SessionProtocol.h"
#include "Core/System/KELog.h"
#include "Network/Stream/ClientStream.h"
#include "Scene/Component.h"
#include "Scene/Object.h"
#include "Scene/Scene.h"
#include "Scene/Transform.h"
#include "Studio/Client/ClientFixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace
{
using ke::XFile;

using ke::network::kUIMessageTag;
// Feeds a started client hand-built binary messages and then checks its log, permission, scene and
// files. Each message begins with a 32-bit tag and a 32-bit id; Queue hands it to the client, and
// its chunks or records apply only when ReceiveUIandSyncMessages runs. That call takes messages by
// id from 0 upwards, so a test numbers its messages without gaps unless the gap is what it checks.
// The permission chunk serves as the probe in many tests, because its value can be read straight
// back.
constexpr uint32_t kSync = ke::kSyncMessageTag;

// The helpers append to the XFile they are given, so the order of the calls in a test is the byte
// order the client reads.
class ClientMessagesTest : public ke::test::ClientFixture
{
protected:
    // The client is started anew for each test, so the message ids begin at 0 again and a scene is
    // there to receive sync records.
    void SetUp() override
    {
        ClientFixture::SetUp();
        StartClient();
    }
    // Eight bytes, the least a message needs to be queued. Sent with nothing behind it, this is
    // the null message, which still uses up its id.
    static XFile Head(uint32_t tag, uint32_t id)
    {
        XFile message;
        message.WriteUInt32(tag);
        message.WriteUInt32(id);
        return message;
    }
    // The message is taken by value, so a test can go on using its own copy after queueing it.
    void Queue(XFile message) { client->OnClientBinMessage(message, ke::NetMsgTimestamps{}); }
    // Chunk kind 5 and its 16-bit value. Put last in a message, it shows that the chunks before it
    // were read to their exact end: a read that stopped too early or too late would not find the 5
    // where it looks for the next kind.
    static void Permission(XFile& message, uint16_t value)
    {
        message.WriteUInt16(5);
        message.WriteUInt16(value);
    }
    static void Guid(XFile& message, uint64_t hi, uint64_t lo)
    {
        ke::Guid{hi, lo}.SaveXFile(message.data);
    }
    // A path of one element: the count 1, the object's Guid with a high half of 0, and its name.
    // Tests look the object up again by the same Guid{0, id}.
    static void Path(XFile& message, uint64_t id, const char* name)
    {
        message.WriteUInt32(1);
        Guid(message, 0, id);
        message.WritePackedString(name);
    }
    // Stays 0 until a permission chunk has been applied, so tests send values other than 0.
    uint16_t Perm() const { return static_cast<uint16_t>(client->GetPermission()); }
    // A body handed on its own that announces object 77 "Rock" with a
    // VoxelData (component 5:5) of server entity 4; the object it made.
    ke::scene::Object* AnnounceRock()
    {
        XFile body;
        // Record kind 2 adds a component: the component's Guid, the 64-bit server entity, then the
        // path of the object that holds it.
        body.WriteUInt16(2);
        Guid(body, 5, 5);
        body.WriteUInt64(4);
        Path(body, 77, "Rock");
        client->ProcessSyncMessageBody(body);
        // Null when the record made no object, so callers assert on the result before they use it.
        return client->GetScene()->FindObjectByUid((ke::Guid{0, 77}));
    }
};

TEST_F(ClientMessagesTest, IdOrderDuplicatesAndShortMessages)
{
    XFile m0 = Head(kUIMessageTag, 0);
    Permission(m0, 1);
    XFile m1 = Head(kUIMessageTag, 1);
    Permission(m1, 2);
    XFile m1b = Head(kUIMessageTag, 1);
    Permission(m1b, 3);
    // Kind 6 has no data of its own: the permission chunk follows at once, and the 4 read back
    // later shows that the client went on past it.
    XFile m2 = Head(kUIMessageTag, 2);
    m2.WriteUInt16(6);
    Permission(m2, 4);

    // Message 2 arrives first and has to wait. Once 0 is there, only 0 applies, giving permission
    // 1, because id 1 is still absent. When 1 arrives, 1 and 2 apply in the same call and the
    // permission ends at 4.
    Queue(m2);
    client->ReceiveUIandSyncMessages();
    EXPECT_EQ(Perm(), 0) << "message 2 waits for 0 and 1";
    Queue(m0);
    client->ReceiveUIandSyncMessages();
    EXPECT_EQ(Perm(), 1);
    Queue(m1);
    // A second message with id 1 while the first still waits. The next id is 3 afterwards, so the
    // pair took one place in the sequence and not two.
    Queue(m1b);
    client->ReceiveUIandSyncMessages();
    EXPECT_EQ(Perm(), 4);
    EXPECT_GT(client->GetThrottleTime(), 0.0f);
    EXPECT_EQ(client->GetMsgIdRecv(), 3u);

    // Too short on the network thread, the null message, a chunk kind cut
    // short, a chunk cut short, wrong kinds: each logged, the session goes on.
    XFile tiny;
    // Four bytes hold a tag but no id, so there is no place in the sequence to give it. It is
    // refused and logged inside OnClientBinMessage, before any receive call, and id 3 stays free
    // for the next message.
    tiny.WriteUInt32(kUIMessageTag);
    Queue(tiny);
    EXPECT_TRUE(Logged("Received invalid message with size 4 bytes"));
    Queue(Head(kUIMessageTag, 3));
    // One byte behind the head, where a chunk kind needs two.
    XFile nine = Head(kUIMessageTag, 4);
    nine.WriteUInt8(0);
    Queue(nine);
    // The chunk kind is whole, but its 16-bit value ends after one byte.
    XFile cut = Head(kUIMessageTag, 5);
    cut.WriteUInt16(5);
    cut.WriteUInt8(1);
    Queue(cut);
    XFile wrong = Head(kUIMessageTag, 6);
    wrong.WriteUInt16(25);
    Permission(wrong, 7);
    Queue(wrong);
    XFile wrong30 = Head(kUIMessageTag, 7);
    wrong30.WriteUInt16(30);
    Queue(wrong30);
    // The 64-bit 9 is what GetClientId returns below. Coming after the five bad messages 3 to 7,
    // it shows that a later message still changes the client's state.
    XFile hello = Head(kUIMessageTag, 8);
    hello.WriteUInt16(0);
    hello.WriteUInt64(9);
    hello.WriteUInt16(1);
    Guid(hello, 0xab, 0xcd);
    hello.WritePackedString("frame");
    hello.WriteUInt32(0xFFFFFFFF);
    Queue(hello);
    // The permission was 4 before, so reading 2 back shows that id 9 was reached and applied.
    XFile last = Head(kUIMessageTag, 9);
    Permission(last, 2);
    Queue(last);
    client->ReceiveUIandSyncMessages();
    EXPECT_TRUE(Logged("Client received null message. Size: 8"));
    EXPECT_TRUE(Logged("Client::ProcessReceivedMessage - wrong chunk"));
    EXPECT_TRUE(Logged("message dropped at byte"));
    EXPECT_EQ(Perm(), 2);
    EXPECT_EQ(client->GetClientId(), 9);
    // Ids 3 to 9 are all used up, the unreadable ones too. If a bad message did not move the
    // sequence on, every later id would wait behind it.
    EXPECT_EQ(client->GetNextQueuedMsgId(), 10u);
}

TEST_F(ClientMessagesTest, GapThatLastsAndFullQueueResetTheConnection)
{
    // The clock is one shared object that the test moves by hand, so no real time passes. Message
    // 1 starts waiting for message 0 at 100.0; at 109.0 the gap is 9 s old and tolerated, at 110.5
    // it is 10.5 s old and past the limit of 10 s.
    auto& clock = ke::FrameBudget::Get();
    clock.appTime = 100.0;
    Queue(Head(kUIMessageTag, 1));
    client->ReceiveUIandSyncMessages();
    clock.appTime = 109.0;
    client->ReceiveUIandSyncMessages();
    EXPECT_FALSE(Logged("resetting the connection"));
    clock.appTime = 110.5;
    client->ReceiveUIandSyncMessages();
    EXPECT_TRUE(Logged("resetting the connection: message 0 did not arrive within 10 s"));
    // The status text holds the same reason as the log line, without the words about the reset.
    EXPECT_EQ(client->StatusTexts().Get().disconnectReason, "message 0 did not arrive within 10 s");

    // With a cap of 3, ids 1 to 3 fill the queue and id 4 is one too many. Id 0 is left out and no
    // receive call runs inside the loop, so nothing can leave the queue before the fourth message
    // meets it.
    client->SetReceiveQueueMaxCount(3);
    for (uint32_t id = 1; id <= 4; ++id)
        Queue(Head(kUIMessageTag, id));
    client->ReceiveUIandSyncMessages();
    EXPECT_TRUE(Logged("resetting the connection: the receive queue is full (3 messages"));
    // The cap is still 3 here, so the queue must have room again for this message to be taken. Id
    // 0 is the one awaited, so it applies in the next call.
    XFile after = Head(kUIMessageTag, 0);
    Permission(after, 2);
    Queue(after);
    client->ReceiveUIandSyncMessages();
    EXPECT_EQ(Perm(), 2) << "a reset queue takes messages again";
}

// A server's window call is counted under its function's name only when a
// window of the client has that function: any other name is the server's
// own text, and each new one would stay in the statistics registry.
TEST_F(ClientMessagesTest, WindowCallsOfUnknownFunctionsGetNoCounterOfTheirOwn)
{
    XFile message = Head(kUIMessageTag, 0);
    // Fifty different names that share one beginning. With a counter for each name, the prefix
    // query at the end would find them all, so its size of 0 covers every call at once.
    for (int i = 0; i < 50; ++i)
    {
        message.WriteUInt16(static_cast<uint16_t>(ke::network::UIBufferChunk::CUIRpc));
        Guid(message, 1, static_cast<uint64_t>(i));
        message.WritePackedString("HostileName" + std::to_string(i));
        message.WriteString(std::string());
    }
    Permission(message, 1);
    Queue(message);
    client->ReceiveUIandSyncMessages();
    EXPECT_EQ(Perm(), 1) << "the chunks after the calls were read";
    KELog& log = KELog::Get();
    log.UpdateRates(1.0);
    EXPECT_EQ(log.GetValuesWithPrefix("UIStream/Client/Chunk/CUIRpc/Hostile").size(), 0U);
}

TEST_F(ClientMessagesTest, HeldTagGoesToTheStreamsStoreNotTheQueue)
{
    XFile held = Head(ke::network::kHeldMessageTag, 0);
    held.WriteUInt32(0xABCD);
    // Copied before queueing and compared with the stored payload at the end: the store keeps the
    // whole message, tag and id included, and not just what follows the head.
    const std::string bytes = held.data;
    Queue(held);
    EXPECT_EQ(client->GetQueuedMessageCount(), 0u);
    client->ReceiveUIandSyncMessages();
    EXPECT_EQ(client->GetNextQueuedMsgId(), 0u) << "a held message takes no place in the id sequence";
    // The message is looked up by its tag and id in the stream that GetSceneStream returns, not
    // through the client.
    const auto stored = ke::studio::GetSceneStream()->TakeMessage(ke::network::kHeldMessageTag, 0);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->payload.data, bytes);
    EXPECT_EQ(stored->type, ke::NetMsgType::Normal);
}

TEST_F(ClientMessagesTest, SyncRecords)
{
    ke::scene::Scene& scene = *client->GetScene();
    // Another script-state counter: dropped without a word.
    XFile other = Head(kSync, 0);
    // The script-state counter follows the head. The client's own is 0 here, so 5 does not match
    // and the body is skipped, yet the message uses up id 0 and the next one has to be id 1.
    other.WriteUInt32(5);
    other.WriteUInt16(6);
    other.WriteUInt64(0);
    Queue(other);
    client->ReceiveUIandSyncMessages();
    EXPECT_FALSE(Logged("wrong message type")) << "nothing of the other counter's message was read";

    XFile add = Head(kSync, 1);
    add.WriteUInt32(0);
    add.WriteUInt16(2);
    Guid(add, 7, 7);
    // All bits set, which is -1 as a signed number. The second record for the same object brings
    // 3, and the object's entity id is 3 afterwards: a repeated announcement adds no component but
    // still updates the id.
    add.WriteUInt64(~uint64_t{0});
    Path(add, 42, "Terrain");
    add.WriteUInt16(2); // the same object again: exists already
    Guid(add, 7, 8);
    add.WriteUInt64(3);
    Path(add, 42, "Terrain");
    add.WriteUInt16(7); // unknown: the rest is ignored
    // The length of an unknown record cannot be known, so the client has no way to find where this
    // one begins.
    add.WriteUInt16(6);
    add.WriteUInt64(0);
    Queue(add);
    client->ReceiveUIandSyncMessages();
    ke::scene::Object* terrain = scene.FindObjectByUid((ke::Guid{0, 42}));
    ASSERT_NE(terrain, nullptr);
    EXPECT_EQ(terrain->GetName(), "Terrain");
    EXPECT_EQ(terrain->mEntityId, 3);
    EXPECT_NE(terrain->GetVoxelDataComponent(), nullptr);
    EXPECT_TRUE(Logged("Client::ReceiveSyncMessages - Add VRC - Component exists already!"));
    EXPECT_TRUE(Logged("Client::ReceiveSyncMessages - wrong message type."));

    XFile update = Head(kSync, 2);
    update.WriteUInt32(0);
    // Kind 3 updates a component: Guid, entity and one more byte. Nothing announced 9:9, yet its
    // record must be read to the end, or the removal behind it would be missed and the object
    // would stay.
    update.WriteUInt16(3);
    Guid(update, 7, 7);
    update.WriteUInt64(~uint64_t{0});
    update.WriteUInt8(0);
    update.WriteUInt16(3);
    Guid(update, 9, 9);
    update.WriteUInt64(1);
    update.WriteUInt8(0);
    // Kind 4 removes a component and carries only its Guid. Removing 7:7 alone empties the object,
    // which also shows that 7:8 was never added.
    update.WriteUInt16(4);
    Guid(update, 7, 7);
    Queue(update);
    client->ReceiveUIandSyncMessages();
    EXPECT_TRUE(Logged("Client::ReceiveSyncMessages - UpdateVRC - VRC not found!"));
    // The inner parentheses are needed because the preprocessor would otherwise split the macro's
    // arguments at the comma inside the braces.
    EXPECT_EQ(scene.FindObjectByUid((ke::Guid{0, 42})), nullptr) << "its last component gone, the object goes";
}

// A body handed on its own carries no counter: its records apply from the
// read position on.
TEST_F(ClientMessagesTest, SyncBodyAppliesItsRecordsFromTheReadPosition)
{
    ke::scene::Object* rock = AnnounceRock();
    ASSERT_NE(rock, nullptr);
    EXPECT_EQ(rock->GetName(), "Rock");
    EXPECT_EQ(rock->mEntityId, 4);
    EXPECT_NE(rock->GetVoxelDataComponent(), nullptr);
}

// The renderer entity of server index 4 as the voxel world hands it out.
struct RockEntity : ke::scene::IRendEntity
{
    // Differs from the server index 4, so the test can tell which of the two numbers the scene
    // hands to SetRendEntityTransform.
    uint32_t GetIndex() const override { return 104; }
    void SetActive(bool on) override { active = on; }
    void SetSelected(bool on) override { selected = on; }
    void SetReceiveTransform(bool on) override { receiveTransform = on; }
    bool GetReceiveTransform() const override { return receiveTransform; }
    // All three flags start as the opposite of what the test expects, so a check passes only when
    // the scene has called the setter.
    bool active = false;
    bool selected = false;
    bool receiveTransform = true;
};

struct RockWorld : ke::scene::IVoxelWorld
{
    // The pointer is to a member of this world, so the caller must not delete it. Any index but 4
    // gives null.
    ke::scene::IRendEntity* GetRendEntityByServerIndex(int32_t serverIndex) override
    {
        return serverIndex == 4 ? &rock : nullptr;
    }
    // Records the call and moves nothing. The matrix is copied, since the reference need not
    // outlive the call.
    int SetRendEntityTransform(int32_t index, const ke::scene::Mat4& transform) override
    {
        moved.emplace_back(index, transform);
        return 0;
    }
    RockEntity rock;
    std::vector<std::pair<int32_t, ke::scene::Mat4>> moved;
};

// The client's own scene takes an announced VoxelData's state into its
// renderer entity every frame: outline, activity and, for an object that
// does not take the server's transforms, its own place in DC.
TEST_F(ClientMessagesTest, AnnouncedVoxelDataDrivesItsEntityEachFrame)
{
    ke::scene::Object* rock = AnnounceRock();
    ke::scene::Scene& scene = *client->GetScene();
    ASSERT_NE(rock, nullptr);
    ke::scene::VoxelData* data = rock->GetVoxelDataComponent();
    ASSERT_NE(data, nullptr);
    data->outline = true;
    data->receiveTransform = false;
    rock->GetTransform()->SetLocalPosition({1, 0, 0});
    // An owner other than 0, so that the 0 read after Update shows that the update cleared it.
    rock->SetOwnerId(3);

    RockWorld world;
    scene.SetVoxelScene(&world);
    client->Update();
    // The world is a local while the client lives on into TearDown, so the scene has to let go of
    // the pointer before the test ends.
    scene.SetVoxelScene(nullptr);
    EXPECT_TRUE(world.rock.active);
    EXPECT_TRUE(world.rock.selected);
    EXPECT_FALSE(world.rock.receiveTransform);
    EXPECT_EQ(rock->GetOwnerId(), 0);
    ASSERT_EQ(world.moved.size(), 1u);
    EXPECT_EQ(world.moved[0].first, 104);
    // Row 3, column 0 holds the x translation. The object stands at x = 1, and 1 * 8192 gives the
    // expected value.
    EXPECT_FLOAT_EQ(world.moved[0].second(3, 0), 8192.0f);
}
} // namespace

namespace
{
class ClientNewUIFilesTest : public ClientMessagesTest
{
protected:
    // The meta carries only the last part of the path, while the path itself goes out exactly as
    // given, so a test can send ones that lead out of the folder.
    static void File(XFile& message, const std::string& path, const std::string& content)
    {
        ke::AssetMeta(std::filesystem::path(path).filename().string(), ke::Guid{3, 4}, 0).XSave(message.data);
        message.WritePackedString(path);
        message.WritePackedString(content);
    }
    XFile Files(uint32_t id, const std::vector<std::pair<std::string, std::string>>& files)
    {
        XFile message = Head(kUIMessageTag, id);
        message.WriteUInt16(21);
        // Taken from the list itself, so the count agrees with the entries that follow; the reader
        // relies on it to know where the chunk ends.
        message.WriteUInt32(static_cast<uint32_t>(files.size()));
        for (const auto& [path, content] : files)
            File(message, path, content);
        return message;
    }
};

TEST_F(ClientNewUIFilesTest, FilesLandOnlyInsideTheCorvaneFolder)
{
    // Before the server named its Corvane nothing is written.
    Queue(Files(0, {{"ui/a.lua", "x"}}));
    client->ReceiveUIandSyncMessages();
    EXPECT_FALSE(client->IsLuaReloadRequested());

    client->SetCorvaneId(ke::Guid{5, 6});
    client->InitCorvaneClient();
    const std::filesystem::path folder = client->GetCorvaneFolder();
    std::filesystem::create_directories(Root() / "elsewhere");
    // A link inside the folder that leads out of it. The path linked/x.lua has no dots and is
    // relative, so its text alone gives nothing away; the link must be resolved to see where the
    // file would land. The target exists, so a write through the link would show up there.
    std::filesystem::create_symlink(Root() / "elsewhere", folder / "linked");
    const std::string bootstrap = "Studio/Script/ke/bootstrap.lua";
    // Message 0 was used up although it wrote nothing, so this is id 1. Of the seven paths, the
    // window and the bootstrap script are written; the other five are refused and counted as
    // unchanged.
    Queue(Files(1, {{"../x.lua", "1"},
                    {"/etc/x", "2"},
                    {"linked/x.lua", "3"},
                    {"ui\\win.keWindow", "4"},
                    {bootstrap, "print('server')"},
                    {".claude/settings.json", "{}"},
                    {"kelvo", "#!/bin/sh"}}));
    client->ReceiveUIandSyncMessages();
    EXPECT_TRUE(Logged("UI - NewUIFiles: 7 files, 2 written, 5 unchanged"));
    EXPECT_FALSE(std::filesystem::exists(folder / ".claude/settings.json")) << "the AI tools' files are the program's";
    // One line each for .claude/settings.json and kelvo.
    EXPECT_EQ(CountLogged("a file of the Corvane's AI tools"), 2u);
    EXPECT_FALSE(std::filesystem::exists(folder.parent_path() / "x.lua"));
    EXPECT_FALSE(std::filesystem::exists(Root() / "elsewhere/x.lua"));
    // The backslash sent by the server counts as a folder separator, so the file lands in ui and
    // its .zma file beside it.
    EXPECT_TRUE(std::filesystem::exists(folder / "ui/win.keWindow"));
    EXPECT_TRUE(std::filesystem::exists(folder / "ui/win.keWindow.zma"));
    EXPECT_TRUE(std::filesystem::exists(folder / bootstrap));
    std::ifstream installed(Root() / "app" / bootstrap);
    const std::string text((std::istreambuf_iterator<char>(installed)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text.find("print('server')"), std::string::npos) << "the installation's scripts are untouched";
    EXPECT_TRUE(client->IsLuaReloadRequested());
    EXPECT_TRUE(client->IsWindowsReloadRequested());

    // Cleared by hand, since the previous message left it set and the last check would see that
    // old request. The text sent now equals the one on disk, so nothing is written and no new
    // reload is asked for.
    client->SetLuaReloadRequested(false);
    Queue(Files(2, {{bootstrap, "print('server')"}}));
    client->ReceiveUIandSyncMessages();
    EXPECT_TRUE(Logged("UI - NewUIFiles: 1 files, 0 written, 1 unchanged"));
    EXPECT_FALSE(client->IsLuaReloadRequested());
}

// A window the client has read already and the server sends anew: its
// asset holds the new text, so the reload that follows builds the new one.
TEST_F(ClientNewUIFilesTest, ARewrittenFileIsTheNewTextOfItsAsset)
{
    client->SetCorvaneId(ke::Guid{5, 6});
    client->InitCorvaneClient();
    const std::string path = ke::PathToUtf8(client->GetCorvaneFolder() / "ui/win.keWindow");
    std::filesystem::create_directories(client->GetCorvaneFolder() / "ui");
    ASSERT_TRUE(ke::Assets::SaveTextFile(path, "old"));
    std::string text;
    // Reading the file once lets the assets hold the old text. Without this step, the second read
    // could get the new text from disk and would say nothing about an asset already loaded.
    ASSERT_TRUE(ke::Assets::ReadTextFile(path, text));
    ASSERT_EQ(text, "old");

    Queue(Files(0, {{"ui/win.keWindow", "new"}}));
    client->ReceiveUIandSyncMessages();
    ASSERT_TRUE(Logged("UI - NewUIFiles: 1 files, 1 written, 0 unchanged"));
    ASSERT_TRUE(ke::Assets::ReadTextFile(path, text));
    EXPECT_EQ(text, "new");
    EXPECT_TRUE(client->IsWindowsReloadRequested());
}
} // namespace
