// The client's sorting of watched file changes into what it sends, reloads
// and recompiles.

#include "Core/File/FileWatcher.h"
#include "Core/File/Paths.h"
#include "Studio/Client/ClientFixture.h"
#include "Support/NullAudio.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

namespace
{
using ke::test::kNullAudio;

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Action = ke::FileChangeAction;

// Hands file changes straight to the client's OnFileChanges and reads back the lists and flags it
// keeps, so a test need not wait for a file watcher. Shader timing runs on the member now.
class ClientFileChangesTest : public ke::test::ClientFixture
{
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(kNullAudio);
        ClientFixture::SetUp();
        StartClient();
        ke::studio::Client::ShaderReportHooks hooks;
        // Captures this and reads the member at each call, so a test moves the client's shader
        // clock by assigning now.
        hooks.now = [this] { return now; };
        client->SetShaderReportHooks(hooks);
        // Cleared after the start, so that a request seen later stems from the test's own changes.
        client->SetLuaReloadRequested(false);
    }

    void Change(const std::filesystem::path& path, Action action)
    {
        ke::FileChange change;
        change.path = ke::FilePath(path.generic_string());
        change.action = action;
        client->OnFileChanges({change});
    }

    std::filesystem::path Corvane() const { return client->GetCorvaneFolder().string(); }
    std::filesystem::path App() const { return Root() / "app"; }

    double now = 100.0;
};

TEST_F(ClientFileChangesTest, CorvaneScriptsAndAgentLogsWaitForTheNextMessage)
{
    std::filesystem::create_directories(Corvane() / "Agent Logs/run");
    std::ofstream(Corvane() / "Agent Logs/log1.txt") << "x";
    std::ofstream(Corvane() / "Agent Logs/notes.lua") << "x";
    for (int i = 0; i < 3; ++i)
        Change(Corvane() / "scripts/player.lua", Action::Modified);
    Change(Corvane() / "gone.lua", Action::Removed);
    Change(Corvane() / "renamed.lua", Action::Renamed);
    Change(Corvane() / "texture.png", Action::Added);
    Change(Corvane() / "Agent Logs/log1.txt", Action::Added);
    Change(Corvane() / "Agent Logs/notes.lua", Action::Modified);
    Change(Corvane() / "Agent Logs/run", Action::Added);
    Change(Corvane() / "Agent Logs/missing.txt", Action::Added);
    // Three saves of player.lua give one entry, and the list is sorted, not in order of arrival.
    // The removed script and the texture are absent, and notes.lua counts as a log because of its
    // folder.
    EXPECT_THAT(client->GetChangedCorvaneScripts(), ElementsAre("renamed.lua", "scripts/player.lua"));
    // The folder "run" and missing.txt, which was not created, are left out: a log must exist as a
    // file to be listed.
    EXPECT_THAT(client->GetChangedAgentLogs(), ElementsAre("Agent Logs/log1.txt", "Agent Logs/notes.lua"));
    EXPECT_THAT(client->GetChangedSdkUiFiles(), IsEmpty());
    EXPECT_FALSE(client->IsLuaReloadRequested());
}

TEST_F(ClientFileChangesTest, ProgramFilesReloadTheStateAndUiFilesAreSent)
{
    struct Case
    {
        const char* path; // below the application folder
        Action action;
        // Expected as exactly one entry in the list of changed UI files, or none.
        bool sent;
        bool reload;
        bool windows;
    };
    const Case cases[] = {
        {"Studio/Script/ke/tool.lua", Action::Removed, false, true, false},
        {"Studio/Script/ke/tool.txt", Action::Modified, false, false, false},
        {"Other/helper.lua", Action::Modified, false, true, false},
        {"Sdk/NewUI/hud.kewindow", Action::Added, true, false, false},
        {"Sdk/NewUI/hud.kewindow", Action::Modified, true, true, true},
        {"Sdk/NewUI/hud.kewindow", Action::Removed, false, true, true},
        {"Sdk/NewUI/hud.lua", Action::Renamed, false, false, false},
        {"Sdk/NewUI/font.png", Action::Modified, false, false, false},
    };
    for (const Case& c : cases)
    {
        // The lists and reload flags stay set on a client, so each case gets a new one; otherwise
        // the removed tool.lua would make the next row look like a reload.
        ke::test::ClientFixture::TearDown();
        ClientFixture::SetUp();
        StartClient();
        client->SetLuaReloadRequested(false);
        Change(App() / c.path, c.action);
        EXPECT_EQ(client->GetChangedSdkUiFiles().size(), c.sent ? 1u : 0u) << c.path;
        EXPECT_EQ(client->IsLuaReloadRequested(), c.reload) << c.path;
        EXPECT_EQ(client->IsWindowsReloadRequested(), c.windows) << c.path;
    }
}

TEST_F(ClientFileChangesTest, ABurstOfShaderSavesSchedulesOneReload)
{
    for (int i = 0; i < 3; ++i)
    {
        now = 100.0 + 0.1 * i;
        Change(App() / "Studio/Shaders/water.fs", Action::Modified);
    }
    // The saves come at 100.0, 100.1 and 100.2; each one moves the deadline, which ends 0.3 after
    // the last, at 100.5.
    EXPECT_DOUBLE_EQ(client->GetShaderReloadAt(), 100.2 + 0.3);
    EXPECT_THAT(client->GetChangedCorvaneScripts(), IsEmpty());
}
} // namespace
