// The initial synchronisation as a server drives it through its UI
// messages: the Hello's assets against the local files, their arrival and
// the stall, the LuaScripts bundle with its path and size rules, and the
// purge of an earlier session's scripts.

#include "Core/Asset/Asset.h"
#include "Core/Asset/AssetSync.h"
#include "Core/Asset/Assets.h"
#include "Core/File/XFile.h"
#include "Core/Time/FrameBudget.h"
#include "Core/Session/SessionProtocol.h"
#include "Studio/App/Context.h"
#include "Studio/Client/ClientFixture.h"
#include "Studio/Client/InitialSync.h"
#include "Support/FileText.h"

#include <gtest/gtest.h>
#include <zstd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace
{
using ke::XFile;
namespace fs = std::filesystem;

using ke::network::kUIMessageTag;
const ke::Guid kCorvane{0x1234, 0x5678};

void WriteFile(const fs::path& path, const std::string& content)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

using ke::test::ReadFile;

struct BundleFile
{
    std::string path;
    std::string content;
};

std::string Bundle(const std::vector<BundleFile>& files)
{
    XFile bundle;
    for (const BundleFile& file : files)
    {
        ke::AssetMeta(fs::path(file.path).filename().string(), ke::Guid{7, 7}, 0).XSave(bundle.data);
        bundle.WritePackedString(file.path);
        bundle.WritePackedString(file.content);
    }
    return bundle.data;
}

std::string Zstd(const std::string& data)
{
    std::string frame(ZSTD_compressBound(data.size()), '\0');
    frame.resize(ZSTD_compress(frame.data(), frame.size(), data.data(), data.size(), 3));
    return frame;
}

// A frame that does not declare its content size, as streaming writers make.
std::string ZstdWithoutSize(const std::string& data)
{
    ZSTD_CCtx* context = ZSTD_createCCtx();
    ZSTD_CCtx_setParameter(context, ZSTD_c_contentSizeFlag, 0);
    std::string frame(ZSTD_compressBound(data.size()), '\0');
    frame.resize(ZSTD_compress2(context, frame.data(), frame.size(), data.data(), data.size()));
    ZSTD_freeCCtx(context);
    return frame;
}

class InitialSyncTest : public ke::test::ClientFixture
{
protected:
    void SetUp() override
    {
        ClientFixture::SetUp();
        ke::FrameBudget::Get().appTime = 50.0;
        AddToBootstrap("Callbacks = Callbacks or {}\n"
                       "synced = {}\n"
                       "function Callbacks.onAssetSyncedIn(asset) synced[#synced + 1] = asset and asset.name or 'nil' end\n"
                       "function Callbacks.onInitialAssetSyncDone(complete) syncDone = complete end\n");
        StartClient();
        // The shader reload is scheduled on the shader reports' clock.
        ke::studio::Client::ShaderReportHooks hooks;
        hooks.now = [] { return 50.0; };
        client->SetShaderReportHooks(std::move(hooks));
    }

    fs::path Folder() const
    {
        return Root() / "user" / ("Corvane-Client-" + kCorvane.ToHexString());
    }

    void Send(const XFile& chunks)
    {
        XFile message;
        message.WriteUInt32(kUIMessageTag);
        message.WriteUInt32(m_nextId++);
        message.data.append(chunks.data);
        client->OnClientBinMessage(message, ke::NetMsgTimestamps{});
        client->ReceiveUIandSyncMessages();
    }

    void Hello(const std::vector<std::pair<ke::Guid, uint64_t>>& assets)
    {
        XFile chunk;
        chunk.WriteUInt16(0);
        chunk.WriteUInt64(1);
        chunk.WriteUInt16(1);
        kCorvane.SaveXFile(chunk.data);
        chunk.WritePackedString("frame");
        chunk.WriteUInt32(static_cast<uint32_t>(assets.size()));
        for (const auto& [id, size] : assets)
        {
            id.SaveXFile(chunk.data);
            chunk.WriteUInt64(size);
        }
        Send(chunk);
    }

    void LuaScripts(uint32_t counter, uint32_t count, int compressed = -1, const std::string& block = {})
    {
        XFile chunk;
        chunk.WriteUInt16(2);
        chunk.WriteUInt32(counter);
        chunk.WriteUInt32(count);
        if (compressed >= 0)
        {
            chunk.WriteUInt8(static_cast<uint8_t>(compressed));
            chunk.WriteString(block);
        }
        Send(chunk);
    }

    // A local asset of the Corvane folder with its side file.
    void LocalAsset(const std::string& relative, const ke::Guid& id, const std::string& content)
    {
        WriteFile(Folder() / relative, content);
        const std::string path = (Folder() / relative).string();
        ke::AssetMeta(fs::path(relative).filename().string(), id, 0).SaveSidecar(path + ".zma", true, false);
    }

    // One frame at that time as the shell runs it: the pre-update hook, then
    // the receive pass of the early update.
    void Frame(double appTime)
    {
        ke::FrameBudget::Get().appTime = appTime;
        client->ReportSettledShaderCompiles();
        client->ReceiveUIandSyncMessages();
    }

    std::shared_ptr<ke::Asset> Arrived(const std::string& relative)
    {
        return ke::Assets::GetAssetByPath((Folder() / relative).string());
    }

    uint32_t m_nextId = 0;
};

TEST_F(InitialSyncTest, HelloKeepsFilesOfTheAnnouncedSizeAndWaitsForTheOthers)
{
    const ke::Guid kept{1, 1};
    const ke::Guid grown{1, 2};
    const ke::Guid missing{1, 3};
    LocalAsset("a.txt", kept, "12345");
    LocalAsset("b.txt", grown, "123456");
    Hello({{kept, 5}, {grown, 5}, {missing, 2u << 20}});

    EXPECT_EQ(client->InitialSync().GetNeededAssets(), (std::vector<ke::Guid>{grown, missing}))
        << "a file one byte longer than announced is asked for again";
    EXPECT_TRUE(client->InitialSync().IsHelloAnswerDue());
    EXPECT_FALSE(client->IsInitialAssetSyncDone());
    EXPECT_FALSE(Logged("Initial asset sync ("));

    // Arrivals: one of them, an asset nobody waits for, then the last.
    LocalAsset("b.txt", grown, "12345");
    LocalAsset("c.txt", missing, "xy");
    ke::Assets::ReinitSource(Folder().string());
    client->OnAssetSyncedIn(Arrived("b.txt"));
    EXPECT_EQ(ke::studio::GetContext().GetAppStatus(), "Syncing corvane assets (1 left)...");
    client->OnAssetSyncedIn(nullptr);
    EXPECT_FALSE(client->IsInitialAssetSyncDone());
    client->OnAssetSyncedIn(Arrived("c.txt"));
    EXPECT_TRUE(client->IsInitialAssetSyncDone());
    EXPECT_TRUE(Logged("Initial asset sync (3 assets, 2.0 MB): cached 1 assets (0.0 MB), synced 2 assets (2.0 MB)"));
    EXPECT_EQ(Run("return #synced, synced[1], synced[2], synced[3], syncDone"), "3 b nil c true");

    // A Hello whose assets are all local: done at once, still answered.
    Hello({});
    EXPECT_TRUE(Logged("Initial asset sync (0 assets, 0.0 MB): cached 0 assets (0.0 MB), synced 0 assets (0.0 MB)"));
    EXPECT_TRUE(client->InitialSync().IsHelloAnswerDue());
    EXPECT_TRUE(client->InitialSync().GetNeededAssets().empty());
}

TEST_F(InitialSyncTest, AStalledSyncStartsWithoutTheMissingAssets)
{
    Hello({{ke::Guid{0xab, 0xcd}, 10}, {ke::Guid{0, 1}, 5}});
    Frame(74.0);
    Frame(75.5);
    EXPECT_FALSE(client->IsInitialAssetSyncDone()) << "25 s without progress have not been read through";
    Frame(75.6);
    EXPECT_TRUE(client->IsInitialAssetSyncDone());
    EXPECT_TRUE(Logged("Initial asset sync stalled; starting the session without 2 asset(s), 15 bytes: "
                       "00000000000000000000000000000001, 00000000000000ab00000000000000cd"));
    EXPECT_EQ(Run("return syncDone"), "false");
}

// A frame of 40 s of the client's own (its first scene, say) while the server
// starts the transfer of a pending asset: the transfer waits to be read when
// the rule is next judged, and that time is not the server's silence. The
// transfer, once read, keeps the sync going.
TEST_F(InitialSyncTest, TheClientsOwnLongFrameIsNotTheServersSilence)
{
    const ke::Guid pending{0xab, 0xcd};
    Hello({{pending, 10}});
    Frame(60.0);
    XFile transfer;
    transfer.WriteUInt16(ke::AssetSync::kVersion);
    transfer.WriteUInt64(1);
    transfer.WriteUInt64(0);
    transfer.WriteUInt8(ke::AssetSyncHeader);
    ke::AssetMeta("a.txt", pending, 0).XSave(transfer.data);
    transfer.WritePackedString("a.txt");
    transfer.WritePackedString("Corvane-Server");
    transfer.WriteUInt32(0);
    transfer.WriteUInt64(10);
    transfer.WriteUInt8(0);
    XFile message;
    message.WriteUInt32(kUIMessageTag);
    message.WriteUInt32(m_nextId++);
    message.WriteUInt16(static_cast<uint16_t>(ke::network::UIBufferChunk::AssetSync));
    message.WriteString(transfer.data);
    client->OnClientBinMessage(message, ke::NetMsgTimestamps{});

    Frame(100.0);
    EXPECT_FALSE(client->IsInitialAssetSyncDone());
    EXPECT_EQ(client->GetAssetSync().GetOpenTransfers(), 1u);
    Frame(140.0);
    EXPECT_FALSE(client->IsInitialAssetSyncDone()) << "a transfer is being received";
    EXPECT_FALSE(Logged("Initial asset sync stalled"));
}

// A connection that ends, lost or left, awaits nothing: the sync counts as
// done, and no stall is reported later for the server that went.
TEST_F(InitialSyncTest, AnEndedConnectionAwaitsNoAssets)
{
    auto& clock = ke::FrameBudget::Get();
    for (const bool byUser : {false, true})
    {
        SCOPED_TRACE(byUser);
        Hello({{ke::Guid{0xab, 0xcd}, 10}});
        ASSERT_FALSE(client->IsInitialAssetSyncDone());
        if (byUser)
            client->DisconnectByUser("");
        else
            client->ResetConnection("");
        EXPECT_TRUE(client->IsInitialAssetSyncDone());
        clock.appTime += 60.0;
        client->ReportSettledShaderCompiles();
        EXPECT_FALSE(Logged("Initial asset sync stalled"));
    }
}

TEST_F(InitialSyncTest, BundleWritesOnlyScriptsAndShadersInsideTheFolder)
{
    Hello({});
    const fs::path outside = Root() / "elsewhere";
    fs::create_directories(outside);
    fs::create_symlink(outside, Folder() / "linked");
    const std::vector<BundleFile> files = {
        {"Scripts/demo.lua", "return {}"},
        // A name that is no UTF-8 is refused like the others; the files
        // after it still arrive.
        {"Scripts/\xcf" "demo.lua", "no UTF-8"},
        {"Shaders\\water.glsl", "void main() {}"},
        {"../x.lua", "escape"},
        {"/etc/x.lua", "absolute"},
        {"linked/x.lua", "through a link"},
        {"hooks/x.sh", "#!/bin/sh"},
        {"Skills/x.lua", "steers the AI tool"},
        {".claude/x.lua", "steers the AI tool"},
    };
    client->CancelShaderReload();
    LuaScripts(4, static_cast<uint32_t>(files.size()), 1, Zstd(Bundle(files)));

    EXPECT_TRUE(Logged("UI - Received LuaScripts now"));
    EXPECT_TRUE(Logged("UI - LuaScripts: 9 files (0 KB), 2 written, 7 unchanged"));
    EXPECT_TRUE(Logged("of which 1 shader files (0 KB) from the seeded stock tree"));
    EXPECT_EQ(ReadFile(Folder() / "Scripts/demo.lua"), "return {}");
    EXPECT_TRUE(fs::exists(Folder() / "Scripts/demo.lua.zma"));
    EXPECT_EQ(ReadFile(Folder() / "Shaders/water.glsl"), "void main() {}");
    for (const fs::path& refused : {Folder().parent_path() / "x.lua", outside / "x.lua", Folder() / "hooks/x.sh",
                                    Folder() / "Skills/x.lua", Folder() / ".claude/x.lua"})
        EXPECT_FALSE(fs::exists(refused)) << refused;
    EXPECT_EQ(CountLogged("refused"), 7u);
    EXPECT_DOUBLE_EQ(client->GetShaderReloadAt(), 50.3);
    EXPECT_EQ(client->GetLuaSessionRegistered(), 4u) << "a new script-state counter rebuilds the Lua state";
    EXPECT_TRUE(client->IsFullyStarted());
    EXPECT_EQ(ke::studio::GetContext().GetAppStatus(), "Fully started, connected and running");

    // The same counter again: a changed file is written, the state stays.
    const size_t reloads = CountLogged("ReloadClientLua done");
    LuaScripts(4, 2, 0, Bundle({{"Scripts/demo.lua", "return { v = 2 }"}, {"Shaders/water.glsl", "void main() {}"}}));
    EXPECT_TRUE(Logged("UI - LuaScripts: 2 files (0 KB), 1 written, 1 unchanged"));
    EXPECT_EQ(ReadFile(Folder() / "Scripts/demo.lua"), "return { v = 2 }");
    EXPECT_EQ(CountLogged("ReloadClientLua done"), reloads);
    // No files: neither flag nor bundle, no file line, the status is set.
    const size_t fileLines = CountLogged("UI - LuaScripts: ");
    LuaScripts(4, 0);
    EXPECT_EQ(CountLogged("UI - LuaScripts: "), fileLines);
    EXPECT_EQ(CountLogged("UI - Received LuaScripts now"), 3u);
}

TEST_F(InitialSyncTest, BundlesOfUnknownOrExcessiveSizeAreNotUnpacked)
{
    Hello({});
    client->SetScriptBundleMaxBytes(4096);
    const std::string small = Bundle({{"a.lua", "return 1"}});
    const std::string large = Bundle({{"a.lua", std::string(5000, 'x')}});
    struct Case
    {
        const char* what;
        int compressed;
        std::string block;
        const char* reason;
    };
    const std::vector<Case> cases = {
        {"no declared size", 1, ZstdWithoutSize(small), "does not declare its size"},
        {"declared above the ceiling", 1, Zstd(large), "more than the 4096 bytes allowed"},
        {"plain above the ceiling", 0, large, "more than the 4096 bytes allowed"},
        {"no zstd frame", 1, "not a frame at all", "it is no zstd frame"},
    };
    uint32_t counter = 10;
    for (const Case& c : cases)
    {
        LuaScripts(counter++, 1, c.compressed, c.block);
        EXPECT_TRUE(Logged(c.reason)) << c.what;
        EXPECT_FALSE(fs::exists(Folder() / "a.lua")) << c.what;
    }
    EXPECT_EQ(CountLogged("UI - LuaScripts: 1 files (0 KB), 0 written, 1 unchanged"), cases.size());

    // A frame whose content is cut short of its count: the files before the
    // cut stay, the session goes on.
    std::string cut = Bundle({{"a.lua", "return 1"}, {"b.lua", "return 2"}});
    cut.resize(cut.size() - 3);
    LuaScripts(20, 3, 1, Zstd(cut));
    EXPECT_TRUE(Logged("UI - LuaScripts: the bundle ends after 1 of 3 files"));
    EXPECT_TRUE(fs::exists(Folder() / "a.lua"));
    EXPECT_EQ(client->GetLuaSessionRegistered(), 20u);

    // A chunk whose block runs past the message: dropped whole, the script
    // state stays.
    XFile chunk;
    chunk.WriteUInt16(2);
    chunk.WriteUInt32(21);
    chunk.WriteUInt32(1);
    chunk.WriteUInt8(1);
    chunk.WriteUInt32(1000);
    chunk.data.append("0123456789");
    Send(chunk);
    EXPECT_TRUE(Logged("message dropped at byte"));
    EXPECT_EQ(client->GetLuaSession(), 20u);
    EXPECT_EQ(client->GetLuaSessionRegistered(), 20u);
}

TEST_F(InitialSyncTest, PurgeClearsScriptsAndShadersOfAnEarlierSession)
{
    const fs::path outside = Root() / "elsewhere";
    WriteFile(outside / "keep.lua", "outside");
    for (const char* file : {"a.lua", "a.lua.zma", "sub/apiEmmyKelvora.lua", "apiEmmyKelvora.lua",
                             "Agent Logs/log.lua", "Shaders/s.glsl", "notes.txt"})
        WriteFile(Folder() / file, "old");
    fs::create_symlink(outside, Folder() / "linked");
    Hello({});
    EXPECT_TRUE(Logged("InitCorvaneClient: purged 3 script/shader files from '"));
    for (const char* gone : {"a.lua", "a.lua.zma", "sub/apiEmmyKelvora.lua", "Shaders/s.glsl"})
        EXPECT_FALSE(fs::exists(Folder() / gone)) << gone;
    for (const char* kept : {"apiEmmyKelvora.lua", "Agent Logs/log.lua", "notes.txt"})
        EXPECT_TRUE(fs::exists(Folder() / kept)) << kept;
    EXPECT_TRUE(fs::exists(outside / "keep.lua")) << "a linked folder is not entered";
}
} // namespace
