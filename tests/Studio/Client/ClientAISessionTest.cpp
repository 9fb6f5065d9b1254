// The local AI session's checks and launch, over a PATH of the test's own
// with fake programs: nothing real is started.

#include "Studio/App/SessionHooks.h"
#include "Studio/Client/ClientFixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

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
const bool kNullAudio = (setenv("ALSOFT_DRIVERS", "null", 0), true);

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
} // namespace
