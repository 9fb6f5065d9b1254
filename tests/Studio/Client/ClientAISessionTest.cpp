// The local AI session's checks and launch, over a PATH of the test's own
// with fake programs; under a virtual X server the real terminal opens,
// running a fake Claude Code.

#include "Core/UI/UnderXvfb.h"
#include "Studio/App/SessionHooks.h"
#include "Studio/Client/ClientFixture.h"
#include "Support/ExternalTool.h"
#include "Support/NullAudio.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace
{
using ke::test::kNullAudio;

using ::testing::StartsWith;

class ClientAISessionTest : public ke::test::ClientFixture
{
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(kNullAudio);
        ClientFixture::SetUp();
        const char* path = std::getenv("PATH");
        m_oldPath = path ? path : "";
        std::filesystem::create_directories(Bin());
        setenv("PATH", Bin().c_str(), 1);
        // The MCP server listens on a fixed port: the test counts the start
        // instead.
        m_oldInitMcp = ke::studio::GetSessionHooks().initMcp;
        ke::studio::GetSessionHooks().initMcp = [this](bool onServer) {
            EXPECT_FALSE(onServer);
            ++mcpStarts;
        };
    }

    void TearDown() override
    {
        ke::studio::GetSessionHooks().initMcp = m_oldInitMcp;
        setenv("PATH", m_oldPath.c_str(), 1);
        ClientFixture::TearDown();
    }

    std::filesystem::path Bin() const { return Root() / "bin"; }
    std::filesystem::path Record() const { return Root() / "terminal.args"; }

    // Fake programs on the test's PATH; the terminal writes its arguments,
    // one a line, to Record().
    void Install(const std::vector<std::string>& names)
    {
        for (const std::string& name : names)
        {
            {
                std::ofstream script(Bin() / name);
                script << "#!/bin/sh\n";
                if (name == "x-terminal-emulator")
                    script << "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << Record().string()
                           << ".tmp'\n/bin/mv '" << Record().string() << ".tmp' '" << Record().string() << "'\n";
            }
            std::filesystem::permissions(Bin() / name, std::filesystem::perms::owner_all);
        }
    }

    std::string WaitForRecord() const
    {
        for (int i = 0; i < 500 && !std::filesystem::exists(Record()); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::ifstream file(Record());
        return std::string(std::istreambuf_iterator<char>(file), {});
    }

    int mcpStarts = 0;

  private:
    std::string m_oldPath;
    std::function<void(bool)> m_oldInitMcp;
};

TEST_F(ClientAISessionTest, MissingProgramsAreNamedAndNothingStarts)
{
    StartClient();
    struct Case
    {
        std::vector<std::string> programs;
        const char* expected;
    };
    const Case cases[] = {
        {{},
         "MISSING_PYTHON: Python 3 is required to run the local AI bridge and the kelvo CLI. Install Python, "
         "then start the AI session again."},
        {{"claude"}, "MISSING_PYTHON: "},
        {{"python"}, "MISSING_CLAUDE: Claude Code is required. Install it from https://"},
    };
    for (const Case& c : cases)
    {
        std::filesystem::remove_all(Bin());
        std::filesystem::create_directories(Bin());
        Install(c.programs);
        EXPECT_THAT(client->StartAISession(), StartsWith(c.expected));
    }
    EXPECT_EQ(mcpStarts, 0);
}

TEST_F(ClientAISessionTest, ATerminalOpensInTheCorvaneFolderRunningClaude)
{
    StartClient();
    const std::string folder = ke::PathToUtf8(client->GetCorvaneFolder());
    Install({"python3", "claude"});
    EXPECT_EQ(client->StartAISession(),
              "NO_TERMINAL: The AI bridge is running, but a terminal could not be opened automatically. Open one in " +
                  folder + " and run: claude");
    Install({"x-terminal-emulator"});
    EXPECT_EQ(client->StartAISession(),
              "OK: AI session starting - a terminal running Claude Code opened in " + folder + ".");
    EXPECT_EQ(WaitForRecord(), "-T\nKelvora AI Session\n-e\nenv\n-C\n" + folder + "\nclaude\n");
    EXPECT_EQ(mcpStarts, 2);
}

TEST_F(ClientAISessionTest, OnlyTheProgramsOwnScriptsMayStartIt)
{
    AddToBootstrap("bootstrapAIStatus = Client:StartAISession()");
    StartClient();
    Install({"python3", "claude", "x-terminal-emulator"});
    // The bootstrap ran before the fakes existed: the checks ran for it.
    EXPECT_THAT(Run("return bootstrapAIStatus"), StartsWith("MISSING_PYTHON: "));
    EXPECT_THAT(Run("return Client:StartAISession()"),
                StartsWith("UNSUPPORTED: A Corvane's scripts cannot start a local AI session"));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(std::filesystem::exists(Record()));
    EXPECT_EQ(mcpStarts, 0);
}

// The system's terminal (xterm) under a virtual X server: the window titled
// "Kelvora AI Session" shows, and the fake Claude Code in it runs in the
// Corvane folder. It holds the terminal open until the test has seen the
// window, then ends, and the terminal with it.
TEST_F(ClientAISessionTest, TheRealTerminalOpensItsTitledWindowInTheCorvaneFolder)
{
    // The system's programs come after the fakes: the terminal is the real one.
    setenv("PATH", (Bin().string() + ":/usr/bin:/bin").c_str(), 1);
    if (!ke::test::IsUnderXvfb())
        return ke::test::RerunUnderXvfb();
    if (!ke::test::HaveTool("xterm") || !ke::test::HaveTool("xdotool"))
        FAIL() << "xterm or xdotool is missing (packages xterm, xdotool)";
    const std::filesystem::path cwd = Root() / "claude.cwd";
    const std::filesystem::path release = Root() / "release";
    Install({"python3"});
    {
        std::ofstream claude(Bin() / "claude");
        claude << "#!/bin/sh\npwd > '" << cwd.string() << ".tmp'\nmv '" << cwd.string() << ".tmp' '" << cwd.string()
               << "'\ni=0\nwhile [ ! -e '" << release.string()
               << "' ] && [ $i -lt 600 ]; do sleep 0.1; i=$((i + 1)); done\n";
    }
    std::filesystem::permissions(Bin() / "claude", std::filesystem::perms::owner_all);
    StartClient();
    const std::string folder = ke::PathToUtf8(client->GetCorvaneFolder());
    EXPECT_EQ(client->StartAISession(),
              "OK: AI session starting - a terminal running Claude Code opened in " + folder + ".");
    std::string window;
    ke::test::PumpUntil([] {}, [&] {
        window = ke::test::RunTool("xdotool search --name '^Kelvora AI Session$' 2>/dev/null").value_or("");
        return !window.empty();
    }, std::chrono::seconds(30));
    ke::test::PumpUntil([] {}, [&] { return std::filesystem::exists(cwd); }, std::chrono::seconds(30));
    const std::string firstWindow = window.substr(0, window.find('\n'));
    const std::string pid =
        window.empty() ? "" : ke::test::RunTool("xdotool getwindowpid " + firstWindow).value_or("");
    std::ofstream(release).put('\n');
    EXPECT_FALSE(window.empty()) << "no terminal window titled Kelvora AI Session";
    std::ifstream cwdFile(cwd);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(cwdFile), {}), folder + "\n");
    // The terminal ends with its program; one still there is ended.
    const pid_t terminal = static_cast<pid_t>(std::atoi(pid.c_str()));
    const auto gone = [terminal] { return ::kill(terminal, 0) != 0; };
    if (terminal > 0 && !ke::test::PumpUntil([] {}, gone, std::chrono::seconds(10)))
    {
        ::kill(terminal, SIGKILL);
        ADD_FAILURE() << "the terminal stayed after its program ended";
    }
    EXPECT_EQ(mcpStarts, 1);
}
} // namespace
