/*
 * Drives two AssetSync objects, a server and a client, against real folders in a temporary
 * directory and checks the files, asset ids, sidecars and log lines that come out. Traffic reaches
 * a side in two ways: Pump carries what BuildSyncMessage returns to the other side's
 * ReceiveSyncMessage until both are quiet, while MessageWriter composes messages by hand, so that
 * a test can send what a real peer would not. Sequence numbers tie the steps together: a side
 * takes bulk records only under the next number from its peer, starting at 1, so handwritten
 * messages in a test must count up without gaps. The path reservation for AI tool files is also
 * checked directly, without a transfer.
 */
#include "Core/Asset/AssetSync.h"

#include "Core/Asset/AIToolFiles.h"

#include "Core/Asset/Assets.h"
#include "Core/Asset/AssetDatabaseFixture.h"
#include "Core/Asset/TestAssetTypes.h"
#include "Core/File/FileStream.h"
#include "Core/File/XFile.h"
#include "Core/Misc/StringUtils.h"
#include "Core/Time/FrameBudget.h"
#include "Support/TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

namespace
{
using ke::AssetSync;
using ke::Guid;
using ke::XFile;
namespace fs = std::filesystem;

// Bytes of one message: the head and the records written by the caller.
struct MessageWriter
{
    // Writes the head in the order the receiver reads it: version, sequence, ack. Version 2 is the
    // one accepted here; 1 and 3 are refused below. Sequence 0 marks a message without bulk
    // records, such as one that only requests ids.
    MessageWriter(uint64_t sequence, uint64_t ack, uint16_t version = 2)
    {
        file.WriteUInt16(version);
        file.WriteUInt64(sequence);
        file.WriteUInt64(ack);
    }
    // Opens a transfer. The size is whatever the caller announces and is not tied to the chunks
    // that follow, which lets tests promise too much or too little. The path is written unchecked
    // for the same reason. Returns the writer itself, so records can be chained in the order they
    // go into the message.
    MessageWriter& Header(const std::string& path, uint64_t size, Guid id = Guid{1, 1},
                          const std::string& source = "Corvane-Server", uint8_t compressed = 0)
    {
        file.WriteUInt8(ke::AssetSyncHeader);
        ke::AssetMeta(ke::GetFileName(path), id, KETypeFromExtension(ke::GetFileExtensionLower(path)))
            .XSave(file.data);
        file.WritePackedString(path);
        file.WritePackedString(source);
        file.WriteUInt32(0);
        file.WriteUInt64(size);
        file.WriteUInt8(compressed);
        return *this;
    }
    MessageWriter& Chunk(const std::string& bytes, Guid id = Guid{1, 1})
    {
        file.WriteUInt8(ke::AssetSyncChunk);
        id.SaveXFile(file.data);
        file.WritePackedString(bytes);
        return *this;
    }
    MessageWriter& Complete(Guid id = Guid{1, 1})
    {
        file.WriteUInt8(ke::AssetSyncComplete);
        id.SaveXFile(file.data);
        return *this;
    }
    // A complete, honest transfer in one message: the announced size equals the single chunk, and
    // the three records share one id, which is what links a Chunk and a Complete to their Header.
    MessageWriter& File(const std::string& path, const std::string& bytes, Guid id = Guid{1, 1})
    {
        return Header(path, bytes.size(), id).Chunk(bytes, id).Complete(id);
    }
    XFile file;
};

// A server-side and a client-side transfer over "Corvane-Server" and
// "Corvane-Client" folders of the test.
class AssetSyncTest : public ke::test::AssetDatabaseFixture
{
protected:
    void SetUp() override
    {
        AssetDatabaseFixture::SetUp();
        fs::create_directories(m_root / "server");
        fs::create_directories(m_root / "client");
        serverSource = ke::Assets::AddSource(Abs("server"), "Corvane-Server", false, true, true, false);
        clientSource = ke::Assets::AddSource(Abs("client"), "Corvane-Client", false, true, false, true);
        // The only way the tests learn of finished files: arrival order and count are read from
        // `received`. The callback is set on the client alone, so uploads to the server never show
        // up there.
        client.onReceived = [this](const std::shared_ptr<ke::Asset>& asset) { received.push_back(asset); };
    }

    std::string Abs(const std::string& relpath) const { return (m_root / relpath).generic_string(); }
    // The outcome of the read is not looked at, so an empty result does not show that the file
    // exists. A test that expects an empty file has to check fs::exists as well.
    std::string Read(const std::string& relpath) const
    {
        std::string bytes;
        ke::FileStream::ReadBinaryFile(m_root / relpath, bytes);
        return bytes;
    }
    // Saves through Assets rather than straight to disk, so the file has an asset record with an
    // id, and that record is what QueueSend takes.
    std::shared_ptr<ke::Asset> ServerFile(const std::string& relpath, const std::string& bytes)
    {
        std::shared_ptr<ke::Asset> asset;
        EXPECT_TRUE(ke::Assets::SaveBinaryFile(Abs("server/" + relpath), bytes, &asset));
        return asset;
    }
    // Frames of both sides until neither has anything to say; returns the
    // number of frames and checks every message's size.
    int Pump(int maxFrames = 1000)
    {
        int frames = 0;
        // The bound turns an exchange that never goes quiet into a finished loop and a failed
        // expectation instead of a hang.
        for (; frames < maxFrames; ++frames)
        {
            // Both messages are built before either is delivered, so a side's answer to this
            // frame's message leaves in the next frame at the earliest. A file that fits one
            // message therefore takes two frames: one for the data, one for the acknowledgment.
            const std::string down = server.BuildSyncMessage(0);
            const std::string up = client.BuildSyncMessage(0);
            if (down.empty() && up.empty())
                break;
            // Kept over all Pump calls of a test and only recorded here; the tests compare it with
            // their own limits.
            largest = std::max({largest, down.size(), up.size()});
            if (!down.empty())
            {
                XFile message(down.data(), down.size());
                client.ReceiveSyncMessage(message, true);
            }
            if (!up.empty())
            {
                XFile message(up.data(), up.size());
                server.ReceiveSyncMessage(message, true);
            }
        }
        return frames;
    }
    void Deliver(AssetSync& to, MessageWriter& writer, bool accept = true) { to.ReceiveSyncMessage(writer.file, accept); }

    // Declared before both sync objects and so destroyed after them: the folder outlives the sides
    // that write into it.
    ke::test::TempDir m_root;
    ke::AssetSource* serverSource = nullptr;
    ke::AssetSource* clientSource = nullptr;
    // The constructor argument is true for the client side and false for the server side. It
    // decides, among other things, who gives way when a received path or id is already taken.
    AssetSync server{false};
    AssetSync client{true};
    std::vector<std::shared_ptr<ke::Asset>> received;
    size_t largest = 0;
};

TEST_F(AssetSyncTest, FilesArriveWithTheSendersIdsInBoundedMessages)
{
    std::string big(200000, '\0');
    // The pattern repeats after 251 bytes, which does not divide the message limit: data displaced
    // by 65536 bytes is off by 65536 % 251 = 25 positions. A lost, doubled or swapped chunk thus
    // changes the content, which a constant fill would hide.
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>(i * 7 % 251);
    const auto a = ServerFile("Scripts/a.lua", "return 1");
    const auto empty = ServerFile("empty.dat", "");
    const auto large = ServerFile("Data/big.dat", big);
    for (const auto& asset : {a, empty, large})
        server.QueueSend(asset, false);
    // Three messages of 65536 bytes carry only 196608 of the 200000, so at least four are needed,
    // and the last acknowledgment travels one frame later: five frames or more.
    EXPECT_GT(Pump(), 4);
    // The file data of one message is capped at 65536 bytes; the 200 leave room for the records
    // around it.
    EXPECT_LE(largest, AssetSync::kHeadSize + 65536 + 200);
    EXPECT_EQ(Read("client/Scripts/a.lua"), "return 1");
    EXPECT_TRUE(fs::exists(m_root / "client/empty.dat"));
    EXPECT_EQ(Read("client/empty.dat"), "");
    EXPECT_EQ(Read("client/Data/big.dat"), big);
    ASSERT_EQ(received.size(), 3u);
    for (const auto& asset : {a, empty, large})
    {
        const auto copy = clientSource->GetAssetById(asset->id);
        ASSERT_TRUE(copy) << asset->relpath;
        EXPECT_EQ(copy->relpath, asset->relpath);
        // The id must also be in the sidecar on disk, not just in the client's record in memory.
        ke::AssetMeta meta;
        ASSERT_TRUE(meta.LoadSidecar(copy->filepath + ".zma"));
        EXPECT_EQ(meta.id, asset->id);
    }

    // Sent once: queueing again does nothing until the file changes.
    server.QueueSend(a, true);
    EXPECT_FALSE(server.IsSending());
    // The revision is what marks the asset as changed. The three calls after it collapse into one
    // transfer, so `received` grows from 3 to 4.
    ++a->revision;
    server.QueueSend(a, false);
    server.QueueSend(a, false);
    server.QueueSend(a, true);
    EXPECT_TRUE(server.IsSending());
    Pump();
    EXPECT_EQ(received.size(), 4u);
    EXPECT_FALSE(server.IsSending());
    EXPECT_EQ(CountLogged("AssetSync:"), 0u);
}

TEST_F(AssetSyncTest, ABacklogHalvesTheWindowAndHoldsTheFileData)
{
    server.QueueSend(ServerFile("a.dat", std::string(100000, 'a')), false);
    // The argument 3 reports a backlog. Each such call halves the window, from 65536 to 32768 to
    // 16384, where it stops, and returns no message although a file is queued.
    for (const uint64_t expected : {32768u, 16384u, 16384u})
    {
        const std::string message = server.BuildSyncMessage(3);
        EXPECT_TRUE(message.empty());
        EXPECT_EQ(server.GetWindow(), expected);
    }
    // Without a backlog the window doubles before the message is built, 16384 to 32768, so this
    // first message is already allowed the larger amount.
    const std::string first = server.BuildSyncMessage(0);
    EXPECT_EQ(server.GetWindow(), 32768u);
    EXPECT_LT(first.size(), 32768u + 200);
    // Nothing more until the acknowledgment.
    EXPECT_TRUE(server.BuildSyncMessage(0).empty());
    XFile message(first.data(), first.size());
    client.ReceiveSyncMessage(message, true);
    const std::string ack = client.BuildSyncMessage(0);
    // The client has no files to send, so its answer is the bare head, whose ack field is all the
    // server needs to go on.
    EXPECT_EQ(ack.size(), AssetSync::kHeadSize);
    XFile ackMessage(ack.data(), ack.size());
    server.ReceiveSyncMessage(ackMessage, true);
    // The first message was below 32968 bytes, so more than 67000 of the 100000 remain. That is
    // enough to fill the window, now back at its 65536 maximum, and a small message here would
    // mean the window had not recovered.
    EXPECT_GT(server.BuildSyncMessage(0).size(), 60000u);
    EXPECT_EQ(server.GetWindow(), 65536u);
}

TEST_F(AssetSyncTest, TheQueueKeepsEachAssetOnceAndNeverVoxels)
{
    const auto a = ServerFile("a.dat", "a");
    const auto b = ServerFile("b.dat", "b");
    const auto voxels = ServerFile("w.kv", "kv");
    // Voxel files are turned away on queueing, even with the priority flag set, so they never
    // reach the point of being sent.
    server.QueueSend(voxels, true);
    EXPECT_FALSE(server.IsSending());
    server.QueueSend(a, false);
    server.QueueSend(b, false);
    server.QueueSend(b, true); // promoted: sent first
    server.QueueSend(b, true);
    server.QueueSend(nullptr, true);
    Pump();
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0]->relpath, "b.dat");
    EXPECT_EQ(received[1]->relpath, "a.dat");
}

TEST_F(AssetSyncTest, AnAssetAtTheAddressOfASentOneIsStillSent)
{
    // Two assets built one after the other in the same storage, as the heap
    // hands a freed record's memory to the next: the second was never sent.
    alignas(ke::Asset) unsigned char storage[sizeof(ke::Asset)];
    const auto inStorage = [&](const std::string& relpath, const std::string& bytes) {
        EXPECT_TRUE(ke::FileStream::WriteFile(m_root / "server" / relpath, bytes));
        auto* asset = new (storage) ke::Asset(relpath, Abs("server/" + relpath), Guid::Generate(), relpath);
        asset->source = serverSource;
        // The storage belongs to the test's stack frame, so the deleter runs the destructor only;
        // a normal delete would hand stack memory to the heap.
        return std::shared_ptr<ke::Asset>(asset, [](ke::Asset* gone) { gone->~Asset(); });
    };
    auto first = inStorage("a.dat", "a");
    server.QueueSend(first, false);
    Pump();
    // Has to come before the second asset is built: placement new into the same storage would
    // otherwise overwrite an object that is still alive. From here on an address alone no longer
    // tells the two assets apart.
    first.reset();
    auto second = inStorage("b.dat", "b");
    server.QueueSend(second, false);
    Pump();
    EXPECT_EQ(Read("client/b.dat"), "b");
}

TEST_F(AssetSyncTest, RefusedMessagesApplyNothingFurther)
{
    struct Case
    {
        MessageWriter message;
        const char* line;
    };
    // The order matters, as entries 5 and 6 are altered by index below. All go to the same client,
    // which has accepted nothing yet: 1 stays the next valid sequence, 2 skips ahead, and an ack
    // of 5 names a message the client never sent. std::move is needed to move out of the reference
    // that File and Header return.
    Case cases[] = {
        {MessageWriter(1, 0, 1), "AssetSync: unsupported sync message version 1"},
        {MessageWriter(1, 0, 3), "AssetSync: unsupported sync message version 3"},
        {MessageWriter(2, 0), "AssetSync: invalid sequence/ack 2/0"},
        {MessageWriter(1, 5), "AssetSync: invalid sequence/ack 1/5"},
        {std::move(MessageWriter(0, 0).File("a.dat", "x")), "AssetSync: bulk record without a sequence"},
        {MessageWriter(1, 0), "AssetSync: unrecognized sync record"},
        {std::move(MessageWriter(1, 0).Header("a.dat", 1)), "AssetSync: malformed sync message: XFile: File data load failed."},
    };
    // 9 is no known record type. The resize after it cuts three bytes off a Header, which ends in
    // an eight-byte size and a one-byte flag, so reading fails in the middle of the size.
    cases[5].message.file.WriteUInt8(9);
    cases[6].message.file.data.resize(cases[6].message.file.data.size() - 3);
    for (Case& c : cases)
    {
        Deliver(client, c.message);
        EXPECT_TRUE(Logged(c.line)) << c.line;
    }
    EXPECT_TRUE(client.BuildSyncMessage(0).empty()); // nothing was acknowledged
    EXPECT_FALSE(fs::exists(m_root / "client/a.dat"));
}

TEST_F(AssetSyncTest, EveryCutOfAMessageIsHandledWithoutAFileOrACrash)
{
    MessageWriter whole(1, 0);
    whole.File("Scripts/x.lua", "return 'x'");
    const std::string bytes = whole.file.data;
    // Starts at 0, the empty message, and stops one byte short of the whole. Even the longest cut
    // loses the end of the Complete record's id, so no cut may produce a file.
    for (size_t cut = 0; cut < bytes.size(); ++cut)
    {
        // A new side per cut, because the message has sequence 1 and a side that had accepted it
        // once would no longer take that number. The fixture's client stays unused until the whole
        // message follows.
        AssetSync fresh(true);
        XFile message(bytes.data(), cut);
        fresh.ReceiveSyncMessage(message, true);
    }
    EXPECT_FALSE(fs::exists(m_root / "client/Scripts/x.lua"));
    XFile message(bytes.data(), bytes.size());
    client.ReceiveSyncMessage(message, true);
    EXPECT_EQ(Read("client/Scripts/x.lua"), "return 'x'");
}

TEST_F(AssetSyncTest, HostilePathsAreRejectedAndNothingIsWrittenOutsideTheRoot)
{
    fs::create_directories(m_root / "outside");
    // Makes `link/evil.lua` look like an ordinary relative path; only resolving it against the
    // disk shows that it leaves the client's folder.
    fs::create_directory_symlink(m_root / "outside", m_root / "client" / "link");
    // The length 9 for the string with the embedded zero is needed, since construction from the
    // literal alone would stop at "nul".
    const std::string paths[] = {
        "a/../b",   "C:x",       "/abs",         "\\abs",      ".git/hooks/post-checkout", "x.png.zma",
        "assets.list", std::string("nul\0x.lua", 9), "link/evil.lua", "a//b.lua", "./a.lua", "x.tmp", "a.tmp.lua",
        "Agent Logs/x.txt", "tab\there.lua", "",
    };
    uint64_t sequence = 0;
    for (const std::string& path : paths)
    {
        // A rejected path does not refuse the message around it: the sequence is used up, so the
        // counter must advance for rejected files too. The accepted file at the end of the test
        // continues the same count.
        MessageWriter message(++sequence, 0);
        message.File(path, "evil");
        Deliver(client, message);
        EXPECT_TRUE(Logged("AssetSync: rejected asset path '" + path + "'")) << path;
    }
    EXPECT_TRUE(fs::is_empty(m_root / "outside"));
    EXPECT_TRUE(received.empty());
    EXPECT_TRUE(clientSource->GetAllAssets().empty());
    // The prefix of the server's own Corvane folder is dropped.
    MessageWriter prefixed(++sequence, 0);
    prefixed.File("Sdk/Corvane/Scripts/x.lua", "ok");
    Deliver(client, prefixed);
    EXPECT_EQ(Read("client/Scripts/x.lua"), "ok");
}

TEST_F(AssetSyncTest, TheCorvanesAIToolFilesComeOnlyFromThisProgram)
{
    const std::string refused[] = {
        ".claude/settings.json", "kelvo", "Skills/x.md", ".cursor/rules/x.mdc", "AGENTS.md", "kelvo.bat",
        "agent_log_sync.py", "Sdk/Corvane/kelvo_cli.py", "kelvora.code-workspace", ".claude/commands/run.md",
        "CLAUDE.local.md", "Scripts/CLAUDE.md", ".mcp.json", ".cursorrules",
    };
    // Neither a server's files nor a client's uploads into the server's
    // Corvane may place them.
    struct Direction
    {
        AssetSync& to;
        std::string folder;
        std::string sender;
        uint64_t sequence = 0; // each side counts its peer's messages
    };
    Direction directions[] = {{client, "client", "server"}, {server, "server", "client"}};
    for (Direction& direction : directions)
    {
        for (const std::string& path : refused)
        {
            MessageWriter message(++direction.sequence, 0);
            message.File(path, "evil");
            Deliver(direction.to, message);
            // The prefix "Sdk/Corvane/" is 12 characters long and is dropped before the path is
            // checked, so the log names `kelvo_cli.py` without it. Checking first would let the
            // prefixed spelling through.
            const std::string stored = path.starts_with("Sdk/Corvane/") ? path.substr(12) : path;
            EXPECT_TRUE(Logged("AssetSync: refused '" + stored + "' from the " + direction.sender +
                               ", a file of the Corvane's AI tools"))
                << direction.folder << ": " << path;
        }
        EXPECT_TRUE(fs::is_empty(m_root / direction.folder)) << direction.folder;
    }
    EXPECT_TRUE(received.empty());

    // Names that only look alike arrive.
    for (Direction& direction : directions)
        for (const std::string path : {"Scripts/kelvo.lua", "Skills.md", "Docs/AGENTS.md", "claude/settings.json"})
        {
            MessageWriter message(++direction.sequence, 0);
            // The id is derived from the sequence to be different for each file. With a shared id,
            // the client would remove the previous file as a stale copy, and the server would
            // treat the next one as a duplicate.
            message.File(path, "ok", Guid{2, direction.sequence});
            Deliver(direction.to, message);
            EXPECT_EQ(Read(direction.folder + "/" + path), "ok") << direction.folder << ": " << path;
        }
}

TEST(AIToolFilesTest, EverySpellingOfAReservedPathIsReserved)
{
    // Paths are normalized before they are compared: `x/../kelvo` becomes `kelvo`, backslashes
    // count as separators, and climbing above the root stays at the root. A reserved name also
    // covers what lies beneath it, as in `kelvo/x`, and case matters, so `skills/x.md` is free.
    // `CLAUDE.md` and `CLAUDE.local.md` are reserved at any depth, `.mcp.json` only at the top.
    const std::pair<const char*, bool> cases[] = {
        {"kelvo", true},           {"./kelvo", true},          {"x/../kelvo", true},       {"\\kelvo", true},
        {".cursor\\hooks.json", true}, {"Skills", true},     {"a/../../Skills/x", true}, {"//.claude//x", true},
        {".cursor/hooks.json", true}, {"kelvo/x", true},       {"kelvo2", false},          {"x/kelvo", false},
        {"skills/x.md", false},    {"", false},                {".", false},               {"Scripts/a.lua", false},
        {"CLAUDE.local.md", true}, {"a/b/CLAUDE.md", true},    {"a\\.\\CLAUDE.local.md", true}, {".mcp.json", true},
        {".cursorrules", true},    {"x/../.mcp.json", true},   {"a/.mcp.json", false},     {"CLAUDE.md.lua", false},
    };
    for (const auto& [path, reserved] : cases)
        EXPECT_EQ(ke::IsReservedAIToolPath(path), reserved) << path;
    // Ties the reservation to the program's own list, so a tool file added there without being
    // reserved fails here.
    for (const ke::AIToolFile& file : ke::AIToolFiles())
        EXPECT_TRUE(ke::IsReservedAIToolPath(file.destination)) << file.destination;
}

TEST_F(AssetSyncTest, APeerCannotMakeThisSideHoldWhatItLikes)
{
    client.maxFileSize = 1000;
    MessageWriter huge(1, 0);
    // Shifting 100 by 30 bits gives 107374182400 bytes, 100 GiB. The announcement alone must be
    // enough to refuse the file; the chunk behind it finds no open transfer and is ignored.
    huge.Header("huge.dat", uint64_t{100} << 30).Chunk("x");
    Deliver(client, huge);
    EXPECT_TRUE(Logged("AssetSync: asset 'huge.dat' announces 107374182400 bytes, more than the limit of 1000"));
    EXPECT_EQ(client.GetOpenTransfers(), 0u);

    MessageWriter past(2, 0);
    // "ab" fits the announced 3 bytes, "cd" would make it 4. The whole transfer is dropped at that
    // point, so the Complete that follows must not store the first part.
    past.Header("past.dat", 3).Chunk("ab").Chunk("cd").Complete();
    Deliver(client, past);
    EXPECT_TRUE(Logged("AssetSync: asset 'past.dat' sent more than its 3 bytes, dropped"));
    EXPECT_FALSE(fs::exists(m_root / "client/past.dat"));

    MessageWriter incomplete(3, 0);
    incomplete.Header("short.dat", 5).Chunk("abc").Complete();
    Deliver(client, incomplete);
    EXPECT_TRUE(Logged("AssetSync: asset 'short.dat' transfer incomplete (3 of 5 bytes)"));

    MessageWriter many(4, 0);
    // Headers without data, each under its own id, try to open 1000 transfers. Four stay open and
    // `f999.dat`, the last, is among the dropped: once the limit is reached, newcomers are turned
    // away.
    for (uint64_t i = 0; i < 1000; ++i)
        many.Header("f" + std::to_string(i) + ".dat", 10, Guid{9, i + 1});
    Deliver(client, many);
    EXPECT_EQ(client.GetOpenTransfers(), 4u);
    EXPECT_TRUE(Logged("AssetSync: too many open transfers, dropping asset 'f999.dat'"));

    // Requests are no bulk records, so sequence 0 is allowed. Of the 100000 ids the server keeps
    // 16384 and reports the other 83616 in a single line.
    MessageWriter requests(0, 0);
    requests.file.WriteUInt8(ke::AssetSyncRequest);
    requests.file.WriteUInt32(100000);
    for (uint64_t i = 0; i < 100000; ++i)
        Guid{3, i + 1}.SaveXFile(requests.file.data);
    Deliver(server, requests);
    EXPECT_EQ(server.GetServedRequests(), 16384u);
    EXPECT_TRUE(Logged("AssetSync: 83616 requested ids past the limit of 16384 were ignored"));
    MessageWriter lying(0, 0);
    lying.file.WriteUInt8(ke::AssetSyncRequest);
    // Announces 4294967295 ids and sends none. The count cannot be believed; the message has to
    // end as malformed when the data runs out.
    lying.file.WriteUInt32(0xffffffffu);
    Deliver(server, lying);
    EXPECT_TRUE(Logged("AssetSync: malformed sync message"));

    // A client without upload permission: its Headers are read and dropped.
    MessageWriter upload(1, 0);
    upload.File("up.lua", "x");
    // Not accepting files still uses up sequence 1, which is why the next message to the server is
    // number 2.
    Deliver(server, upload, false);
    EXPECT_FALSE(fs::exists(m_root / "server/up.lua"));
    // Nor can it finish an upload begun while it held the permission.
    MessageWriter begun(2, 0);
    begun.Header("begun.lua", 4).Chunk("ab");
    Deliver(server, begun);
    MessageWriter finished(3, 0);
    finished.Chunk("cd").Complete();
    // Permission is judged at delivery of each message, not at the Header: the transfer opened
    // with permission is discarded, and its two buffered bytes do not stay behind as an open
    // transfer.
    Deliver(server, finished, false);
    EXPECT_FALSE(fs::exists(m_root / "server/begun.lua"));
    EXPECT_EQ(server.GetOpenTransfers(), 0u);
}

TEST_F(AssetSyncTest, CompressedFilesAreUnpackedWithinTheLimit)
{
    server.compress = true;
    server.QueueSend(ServerFile("text.lua", std::string(5000, 'z')), false);
    Pump();
    EXPECT_EQ(Read("client/text.lua"), std::string(5000, 'z'));
    EXPECT_LT(largest, 1000u);

    client.maxFileSize = 100;
    XFile packed;
    ASSERT_TRUE(packed.Compress(std::string(5000, 'y'), 5));
    // Sequence 2, because the client took the server's message 1 during Pump.
    MessageWriter bomb(2, 0);
    // The announced size is that of the packed data, which is small enough to pass the limit of
    // 100. The 5000 bytes only appear on unpacking, so the limit has to be applied there as well.
    bomb.Header("bomb.lua", packed.data.size(), Guid{1, 1}, "Corvane-Server", 1).Chunk(packed.data).Complete();
    Deliver(client, bomb);
    EXPECT_TRUE(Logged("AssetSync: failed to decompress asset 'bomb.lua'"));
    EXPECT_FALSE(fs::exists(m_root / "client/bomb.lua"));
}

TEST_F(AssetSyncTest, ARequestedThumbnailArrivesWithItsImage)
{
    const Guid object{0x1234ull, 0x5678ull};
    const std::string stem = ".ke-thumbnails/" + object.ToHexString() + ".png";
    const auto image = ServerFile(stem, "png bytes");
    // A thumbnail consists of two files, the image and a texture file that refers to it by id.
    // This one is written straight to disk, so the database has to be told about it before the
    // server can find it.
    ASSERT_TRUE(ke::Assets::WriteTextureAssetFile(Abs("server/" + stem + ".keTexture"), image->id));
    ASSERT_TRUE(ke::Assets::UpdateAssetByFile(Abs("server/" + stem + ".keTexture"), ke::AssetFileAdded));
    client.RequestById(object);
    // The repeated id and the empty id must not count: one served request is expected in the end.
    client.RequestById(object);
    client.RequestById(Guid{});
    Pump();
    EXPECT_EQ(Read("client/" + stem), "png bytes");
    EXPECT_TRUE(fs::exists(m_root / ("client/" + stem + ".keTexture")));
    EXPECT_EQ(server.GetServedRequests(), 1u);

    // A served thumbnail goes out again when its file changes.
    ke::FrameBudget::Get().appTime += 1.0;
    ASSERT_TRUE(ke::Assets::SaveBinaryFile(Abs("server/" + stem), "new png"));
    Pump();
    EXPECT_EQ(Read("client/" + stem), "new png");

    // A thumbnail the server serves unasked reaches the client once it exists.
    const Guid later{0x9999ull, 0x1ull};
    const std::string laterStem = ".ke-thumbnails/" + later.ToHexString() + ".png";
    server.AddServedRequest(later);
    server.AddServedRequest(Guid{});
    EXPECT_EQ(server.GetServedRequests(), 2u);
    ke::FrameBudget::Get().appTime += 1.0;
    Pump();
    // Nothing exists to send yet. The served request has to survive this fruitless Pump, as it is
    // not repeated before the file appears below.
    EXPECT_FALSE(fs::exists(m_root / ("client/" + laterStem)));
    const auto laterImage = ServerFile(laterStem, "later png");
    ASSERT_TRUE(ke::Assets::WriteTextureAssetFile(Abs("server/" + laterStem + ".keTexture"), laterImage->id));
    ASSERT_TRUE(ke::Assets::UpdateAssetByFile(Abs("server/" + laterStem + ".keTexture"), ke::AssetFileAdded));
    ke::FrameBudget::Get().appTime += 1.0;
    Pump();
    EXPECT_EQ(Read("client/" + laterStem), "later png");
}

TEST_F(AssetSyncTest, KnownIdsAndTakenPaths)
{
    // The client knows the id under another path: the stale copy goes.
    const Guid id{0x42ull, 0x1ull};
    MessageWriter first(1, 0);
    first.File("old/a.lua", "v1", id);
    Deliver(client, first);
    ASSERT_TRUE(fs::exists(m_root / "client/old/a.lua"));
    MessageWriter moved(2, 0);
    moved.File("new/a.lua", "v2", id);
    Deliver(client, moved);
    EXPECT_FALSE(fs::exists(m_root / "client/old/a.lua"));
    EXPECT_FALSE(fs::exists(m_root / "client/old/a.lua.zma"));
    EXPECT_EQ(clientSource->GetAssetById(id)->relpath, "new/a.lua");
    // A stale copy already gone from disk gives up the id all the same.
    fs::remove(m_root / "client/new/a.lua");
    MessageWriter movedAgain(3, 0);
    movedAgain.File("again/a.lua", "v3", id);
    Deliver(client, movedAgain);
    EXPECT_EQ(clientSource->GetAssetById(id)->relpath, "again/a.lua");
    EXPECT_FALSE(clientSource->GetAssetById(id)->deleted);

    // A path that holds another live asset: the client's record gives way.
    ASSERT_TRUE(ke::Assets::SaveBinaryFile(Abs("client/taken.lua"), "mine"));
    const auto mine = clientSource->GetAssetByRelPath("taken.lua");
    MessageWriter taken(4, 0);
    taken.File("taken.lua", "theirs", Guid{0x43ull, 1});
    Deliver(client, taken);
    EXPECT_EQ(clientSource->GetAssetByRelPath("taken.lua")->id, (Guid{0x43ull, 1}));
    EXPECT_TRUE(mine->deleted);
    EXPECT_EQ(Read("client/taken.lua"), "theirs");

    // A path whose asset was removed: the received file is a new asset under
    // the sender's id, not the removed one revived.
    ASSERT_TRUE(ke::Assets::SaveBinaryFile(Abs("client/gone.lua"), "mine"));
    ASSERT_TRUE(ke::Assets::DeletePath(Abs("client/gone.lua")));
    MessageWriter overGone(5, 0);
    overGone.File("gone.lua", "theirs", Guid{0x45ull, 1});
    Deliver(client, overGone);
    ASSERT_TRUE(clientSource->GetAssetById(Guid{0x45ull, 1}));
    EXPECT_EQ(clientSource->GetAssetById(Guid{0x45ull, 1})->relpath, "gone.lua");
    EXPECT_EQ(received.back()->id, (Guid{0x45ull, 1}));

    // The server keeps its file and stores the upload under a free name, and
    // keeps a file whose id it knows elsewhere.
    ASSERT_TRUE(ke::Assets::SaveBinaryFile(Abs("server/taken.lua"), "server's"));
    MessageWriter upload(1, 0);
    upload.File("taken.lua", "upload", Guid{0x44ull, 1});
    Deliver(server, upload);
    EXPECT_EQ(Read("server/taken.lua"), "server's");
    EXPECT_EQ(Read("server/taken 2.lua"), "upload");
    EXPECT_EQ(serverSource->GetAssetById(Guid{0x44ull, 1})->relpath, "taken 2.lua");
    MessageWriter again(2, 0);
    again.File("elsewhere.lua", "same id", Guid{0x44ull, 1});
    Deliver(server, again);
    EXPECT_TRUE(Logged("AssetSync: received 'elsewhere.lua' with the id of 'taken 2.lua', keeping the existing file"));
    EXPECT_TRUE(fs::exists(m_root / "server/taken 2.lua"));
    // Both files stay assets: the upload takes an id of its own, so no side
    // file on disk claims the id of the existing file.
    EXPECT_EQ(serverSource->GetAssetById(Guid{0x44ull, 1})->relpath, "taken 2.lua");
    const auto upload2 = serverSource->GetAssetByRelPath("elsewhere.lua");
    ASSERT_TRUE(upload2);
    EXPECT_NE(upload2->id, (Guid{0x44ull, 1}));
    EXPECT_EQ(Read("server/elsewhere.lua"), "same id");
    ke::AssetMeta onDisk;
    ASSERT_TRUE(onDisk.LoadSidecar(Abs("server/elsewhere.lua.zma")));
    EXPECT_EQ(onDisk.id, upload2->id);

    // A file sent without an id keeps the id of the asset at its path.
    const Guid kept = serverSource->GetAssetByRelPath("taken.lua")->id;
    // An empty id must not be written to the sidecar or replace the known one. Since the path's
    // own asset is meant, the upload also goes to `taken.lua` itself and not to a free name.
    MessageWriter noId(3, 0);
    noId.File("taken.lua", "no id", Guid{});
    Deliver(server, noId);
    ke::AssetMeta side;
    ASSERT_TRUE(side.LoadSidecar(Abs("server/taken.lua.zma")));
    EXPECT_EQ(side.id, kept);
    EXPECT_EQ(serverSource->GetAssetByRelPath("taken.lua")->id, kept);

    // An identical file is not rewritten, yet reported.
    const size_t before = received.size();
    // Set an hour back, so that a rewrite would show clearly; with a fresh time stamp, a rewrite
    // within the clock's resolution could go unnoticed.
    const auto stamp = fs::last_write_time(m_root / "client/taken.lua") - std::chrono::hours(1);
    fs::last_write_time(m_root / "client/taken.lua", stamp);
    MessageWriter same(6, 0);
    same.File("taken.lua", "theirs", Guid{0x43ull, 1});
    Deliver(client, same);
    EXPECT_EQ(fs::last_write_time(m_root / "client/taken.lua"), stamp);
    EXPECT_EQ(received.size(), before + 1);
}

TEST_F(AssetSyncTest, ResetRestartsTheOutgoingFile)
{
    server.QueueSend(ServerFile("a.dat", std::string(100000, 'r')), false);
    const std::string first = server.BuildSyncMessage(0);
    ASSERT_FALSE(first.empty());
    // The first message is never delivered. Without the restart the server would wait for its
    // acknowledgment, and a new client would lack both the Header and the beginning of the file.
    server.Reset();
    AssetSync freshClient(true);
    freshClient.onReceived = client.onReceived;
    // Pump is tied to the fixture's client, so the exchange is written out for the new one. The
    // 100000 bytes need only a few messages, each followed by an acknowledgment, and 20 frames
    // leave ample room.
    for (int frame = 0; frame < 20; ++frame)
    {
        const std::string down = server.BuildSyncMessage(0);
        const std::string up = freshClient.BuildSyncMessage(0);
        if (!down.empty())
        {
            XFile message(down.data(), down.size());
            freshClient.ReceiveSyncMessage(message, true);
        }
        if (!up.empty())
        {
            XFile message(up.data(), up.size());
            server.ReceiveSyncMessage(message, true);
        }
    }
    EXPECT_EQ(Read("client/a.dat"), std::string(100000, 'r'));
}
} // namespace
