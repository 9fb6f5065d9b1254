// Mirroring file changes: scripts and UI files noted once per client, other
// Corvane files sent to every client's asset sync once they are assets
// (never side files or removals), and an asset from one client passed to
// the scripts and to the other clients only.

#include "CorvaneServerFixture.h"
#include "FakeServerStream.h"

#include "Core/Asset/Asset.h"
#include "Core/Script/Bind/LuaBind.h"
#include "Core/Time/FrameBudget.h"
#include "Support/FileText.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace
{
namespace fs = std::filesystem;
using ke::FileChange;
using ke::FileChangeAction;

// Tests drive the server by hand: clients come from a fake stream, time comes from `now`, and file
// changes are passed straight to PreUpdate. Only the test that writes a window file on disk
// depends on real time.
class ServerMirrorTest : public ke::test::CorvaneServerFixture
{
protected:
    // The base set-up goes first, because the stream and the clock are attached to its server.
    void SetUp() override
    {
        CorvaneServerFixture::SetUp();
        stream = ke::test::FakeServerStream::GiveTo(*server);
        // The lambda reads `now` at each call, so raising the field moves the server's time on
        // without sleeping.
        server->SetClock([this] { return now; });
    }

    // All ids are put on the stream before the server processes its connections once, so the
    // clients arrive together.
    void Connect(std::initializer_list<uint64_t> ids)
    {
        for (const uint64_t id : ids)
            stream->Connect(id);
        server->CheckProcessConnections();
    }
    // The lookup's result is dereferenced unchecked, so an id must have gone through Connect
    // first.
    ke::studio::ClientContext& Client(uint64_t id) { return *server->FindClientContext(id); }
    FileChange Change(const fs::path& path, FileChangeAction action) { return {path, {}, action}; }

    ke::test::FakeServerStream* stream = nullptr;
    double now = 100.0;
};

TEST_F(ServerMirrorTest, AScriptChangeReachesEveryClientOnceAndReloadsTheServer)
{
    Connect({1, 2});
    const fs::path script = corvane / "Scripts/demo.lua";
    ke::test::WriteText(script, "x = 1");
    // The same change comes twice in one batch, yet each client must end up with a single entry,
    // named relative to the Corvane folder.
    server->PreUpdate({Change(script, FileChangeAction::Modified), Change(script, FileChangeAction::Modified)});
    for (const uint64_t id : {1u, 2u})
        EXPECT_EQ(Client(id).GetChangedScripts(), std::set<std::string>{"Scripts/demo.lua"}) << id;
    // The reload is asked for in a later update without changes, once frame time has passed. The
    // delta is set back to 0 afterwards because the frame budget is shared state that outlives
    // this test.
    ke::FrameBudget::Get().realDeltaTime = 0.25;
    server->PreUpdate({});
    ke::FrameBudget::Get().realDeltaTime = 0.0;
    EXPECT_TRUE(server->TakeLuaResetRequest());
    EXPECT_EQ(server->GetAssetMirrorSize(), 0u) << "scripts travel in the messages, not the asset sync";
}

TEST_F(ServerMirrorTest, OnlyNewOrChangedAssetFilesAreMirroredOnceTheyAreAssets)
{
    Connect({1, 2});
    const auto texture = AddFile("Textures/stone.png", "png");
    ASSERT_NE(texture, nullptr);
    // The side file really exists on disk, so a missing file cannot be the reason it is skipped.
    ke::test::WriteText(corvane / "Textures/stone.png.zma", "meta");
    server->PreUpdate({Change(corvane / "Textures/stone.png.zma", FileChangeAction::Modified),
                       Change(corvane / "Textures/gone.png", FileChangeAction::Removed)});
    EXPECT_EQ(server->GetAssetMirrorSize(), 0u) << "side files and removals mirror nothing";

    // PreUpdate only queues the file; UpdateAssetMirror does the sending. As the asset is already
    // registered, one call empties the queue.
    server->PreUpdate({Change(corvane / "Textures/stone.png", FileChangeAction::Modified)});
    ASSERT_EQ(server->GetAssetMirrorSize(), 1u);
    server->UpdateAssetMirror();
    EXPECT_TRUE(Logged("asset mirror: syncing corvane asset 'Sdk/Corvane/Textures/stone.png' to 2 client(s)"));
    EXPECT_EQ(server->GetAssetMirrorSize(), 0u);
    for (const uint64_t id : {1u, 2u})
        EXPECT_TRUE(Client(id).GetAssetSync().IsSending()) << id;
}

TEST_F(ServerMirrorTest, AFileThatNeverBecomesAnAssetIsForgottenAfterTenSeconds)
{
    Connect({1});
    const fs::path file = corvane / "Textures/late.png";
    // Written without AddFile, so the file is on disk but no asset is registered for it.
    ke::test::WriteText(file, "png");
    server->PreUpdate({Change(file, FileChangeAction::Added)});
    // The change was noted at 100.0. This step makes it 109.9, just inside the ten seconds, and
    // the next makes it 110.1, just past them.
    now += 9.9;
    server->UpdateAssetMirror();
    EXPECT_EQ(server->GetAssetMirrorSize(), 1u) << "still waiting for the registry";
    now += 0.2;
    server->UpdateAssetMirror();
    EXPECT_EQ(server->GetAssetMirrorSize(), 0u);
    EXPECT_FALSE(Client(1).GetAssetSync().IsSending());
}

TEST_F(ServerMirrorTest, ChangesWithoutClientsAreNotKept)
{
    const auto texture = AddFile("Textures/stone.png", "png");
    server->PreUpdate({Change(corvane / "Textures/stone.png", FileChangeAction::Modified)});
    server->UpdateAssetMirror();
    EXPECT_EQ(server->GetAssetMirrorSize(), 0u);
    // A client that connects after the change must not be sent it belatedly.
    Connect({1});
    server->UpdateAssetMirror();
    EXPECT_FALSE(Client(1).GetAssetSync().IsSending());
}

TEST_F(ServerMirrorTest, WindowFilesOfTheUIFolderReachEveryClient)
{
    Connect({1, 2});
    const fs::path ui = m_temp.Path() / "Data/Sdk/NewUI";
    // None of these files is written to disk: the change records alone decide. The removal and the
    // .txt file are left out, and the noted name starts below the Data folder.
    server->PreUpdate({Change(ui / "tools.kewindow", FileChangeAction::Modified),
                       Change(ui / "old.lua", FileChangeAction::Removed),
                       Change(ui / "notes.txt", FileChangeAction::Modified)});
    for (const uint64_t id : {1u, 2u})
        EXPECT_EQ(Client(id).GetChangedUIFiles(), std::set<std::string>{"Sdk/NewUI/tools.kewindow"}) << id;
}

// The studio's UI folder is watched from start-up: a window file written
// there reaches the clients through the server's own file changes.
TEST_F(ServerMirrorTest, AWindowFileWrittenOnDiskIsNotedForTheClients)
{
    const fs::path ui = m_temp.Path() / "Data/Sdk/NewUI";
    // The folder has to exist before Init, which starts the watching.
    fs::create_directories(ui);
    server->Init();
    // Changed files are noted per client, so the client must be there before the file is written.
    Connect({1});
    ke::test::WriteText(ui / "tools.kewindow", "window");
    // The watcher's thread reports within moments; wait at most 5 s.
    for (int step = 0; step < 500 && Client(1).GetChangedUIFiles().empty(); ++step)
    {
        // Each pass hands the server its own watcher's findings, and the loop ends as soon as the
        // client has a noted file.
        server->PreUpdate(server->GetFileChanges());
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(Client(1).GetChangedUIFiles(), std::set<std::string>{"Sdk/NewUI/tools.kewindow"});
}

TEST_F(ServerMirrorTest, AnAssetFromOneClientGoesToTheScriptsAndTheOthers)
{
    const fs::path handler = InstallErrorHandler();
    // The state reads its scripts through the asset database.
    ke::Assets::UpdateAssetByFile(ke::PathToUtf8(handler), ke::AssetFileAdded);
    server->RegisterLua();
    const ke::lua::StateView lua(server->GetLua().state->Lua());
    // An existing Callbacks table is kept and gains one function, which stores the sender's id in
    // a global for the test to read back.
    ASSERT_TRUE(lua.Run("Callbacks = Callbacks or {} "
                        "function Callbacks.onAssetSyncedIn(asset, client) syncedFrom = client end"));
    Connect({1, 2});
    const auto texture = AddFile("Textures/sent.png", "png");
    // Called directly in place of a real transfer, with client 1 as the sender.
    server->OnAssetSyncedIn(texture, 1);
    EXPECT_EQ(lua.Get<int>("syncedFrom"), 1);
    EXPECT_FALSE(Client(1).GetAssetSync().IsSending()) << "not back to its sender";
    EXPECT_TRUE(Client(2).GetAssetSync().IsSending());
}
} // namespace
