#include "Studio/App/Context.h"

#include "Core/Asset/Assets.h"
#include "Core/File/FileStream.h"
#include "Support/ExternalTool.h"
#include "Support/LoggerFixture.h"
#include "Support/TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace
{
namespace fs = std::filesystem;
using ::testing::HasSubstr;

std::string Shell(const std::string& command)
{
    return ke::test::RunCommand(command + " 2>&1").output;
}

using ke::test::Quoted;

// An SDK in the program's data folder and an empty Corvane folder.
class CorvaneAIFilesTest : public ke::test::LoggerFixture
{
protected:
    void SetUp() override
    {
        LoggerFixture::SetUp();
        ke::asset::detail::ResetDatabase();
        m_savedAppData = context.GetAppDataPath();
        context.SetAppDataPath(m_root / "app");
        fs::create_directories(corvane);
    }
    void TearDown() override
    {
        context.SetAppDataPath(m_savedAppData);
        ke::asset::detail::ResetDatabase();
        LoggerFixture::TearDown();
    }

    void Write(const fs::path& path, const std::string& text)
    {
        fs::create_directories(path.parent_path());
        ASSERT_TRUE(ke::FileStream::WriteFile(path, text));
    }
    std::string Read(const fs::path& path) const
    {
        std::string text;
        ke::FileStream::ReadBinaryFile(path, text);
        return text;
    }

    // The SDK files; the fake CLI and every log script print what they got.
    void MakeSdk(bool launchers)
    {
        const fs::path sdk = m_root / "app/Sdk/Corvane";
        Write(m_root / "app/Sdk/Script/kelvora.code-workspace", "{\"folders\": []}\n");
        for (const char* name : {"apiEmmyKelvora.lua", "AGENTS.md", "CLAUDE.md", ".cursor/rules/kelvora.mdc",
                                 "Skills/lua/SKILL.md"})
            Write(sdk / name, std::string("sdk ") + name);
        Write(sdk / "kelvo_cli.py", "import json, sys\nprint(json.dumps(sys.argv[1:]))\n");
        for (const char* name : {"agent_log_sync.py", "cursor_agent_log_sync.py", "codex_agent_log_sync.py",
                                 "codex_agent_log_setup.py", "hermes_agent_log_sync.py", "hermes_agent_log_setup.py"})
            Write(sdk / name, std::string("print('ran ") + name + "')\n");
        if (launchers)
        {
            Write(sdk / "kelvo", "#!/bin/sh\necho sdk launcher\n");
            Write(sdk / "kelvo.bat", "@echo sdk\n");
        }
    }

    ke::studio::Context& context = ke::studio::GetContext();
    ke::test::TempDir m_root;
    fs::path corvane = m_root / "corvane";
    ke::FilePath m_savedAppData;
};

TEST_F(CorvaneAIFilesTest, AnExistingWorkspaceStaysAndTheRestIsReplaced)
{
    MakeSdk(true);
    Write(corvane / "kelvora.code-workspace", "{\"mine\": true}");
    Write(corvane / "AGENTS.md", "old");
    Write(corvane / "Scripts/game.lua", "print(1)");
    context.CopyCorvaneAIFiles(corvane, true);

    EXPECT_EQ(Read(corvane / "kelvora.code-workspace"), "{\"mine\": true}");
    EXPECT_EQ(Read(corvane / "AGENTS.md"), "sdk AGENTS.md");
    EXPECT_EQ(Read(corvane / ".cursor/rules/kelvora.mdc"), "sdk .cursor/rules/kelvora.mdc");
    EXPECT_EQ(Read(corvane / "Skills/lua/SKILL.md"), "sdk Skills/lua/SKILL.md");
    EXPECT_EQ(Read(corvane / "kelvo"), "#!/bin/sh\necho sdk launcher\n");
    EXPECT_EQ(Read(corvane / "kelvo.bat"), "@echo sdk\n");
    EXPECT_EQ(Read(corvane / "hermes_agent_log_setup.py"), "print('ran hermes_agent_log_setup.py')\n");
    EXPECT_TRUE((fs::status(corvane / "kelvo").permissions() & fs::perms::owner_exec) != fs::perms::none);

    // A fresh folder gets the workspace.
    const fs::path fresh = m_root / "fresh";
    context.CopyCorvaneAIFiles(fresh, false);
    EXPECT_EQ(Read(fresh / "kelvora.code-workspace"), "{\"folders\": []}\n");
    EXPECT_FALSE(fs::exists(fresh / "agent_log_sync.py"));
    EXPECT_FALSE(fs::exists(fresh / ".claude"));
}

TEST_F(CorvaneAIFilesTest, TheHookFilesAreValidJsonInTheirOrderAndRunTheirScripts)
{
    MakeSdk(true);
    context.CopyCorvaneAIFiles(corvane, true);
    const fs::path claude = corvane / ".claude/settings.json";
    const fs::path cursor = corvane / ".cursor/hooks.json";
    EXPECT_EQ(Shell("jq -c keys_unsorted " + Quoted(claude)), "[\"hooks\"]\n");
    EXPECT_EQ(Shell("jq -c '.hooks.Stop[0].hooks[0] | keys_unsorted' " + Quoted(claude)),
              "[\"type\",\"command\",\"timeout\"]\n");
    EXPECT_EQ(Shell("jq -c keys_unsorted " + Quoted(cursor)), "[\"version\",\"hooks\"]\n");
    EXPECT_EQ(Shell("jq -c '.hooks | keys_unsorted' " + Quoted(cursor)),
              "[\"beforeSubmitPrompt\",\"afterAgentResponse\",\"afterShellExecution\",\"afterFileEdit\",\"stop\"]\n");
    EXPECT_EQ(Shell("jq -c '[.hooks[][0] | keys_unsorted] | unique' " + Quoted(cursor)),
              "[[\"command\",\"type\",\"timeout\"]]\n");
    EXPECT_THAT(Read(claude), HasSubstr("\n      {\"hooks\": [{\"type\": \"command\", \"command\": \"py -3 "
                                        "agent_log_sync.py || python agent_log_sync.py || python3 "
                                        "agent_log_sync.py\", \"timeout\": 30}]}\n"));

    // Each hook command runs its script from the Corvane folder (after the
    // launchers that are missing here have said so).
    const std::string claudeCommand = Shell("jq -r '.hooks.Stop[0].hooks[0].command' " + Quoted(claude));
    EXPECT_THAT(Shell("cd " + Quoted(corvane) + " && sh -c '" + claudeCommand.substr(0, claudeCommand.size() - 1) + "'"),
              ::testing::EndsWith("ran agent_log_sync.py\n"));
    const std::string cursorCommand = Shell("jq -r '.hooks.stop[0].command' " + Quoted(cursor));
    EXPECT_THAT(Shell("cd " + Quoted(corvane) + " && sh -c '" + cursorCommand.substr(0, cursorCommand.size() - 1) + "'"),
              ::testing::EndsWith("ran cursor_agent_log_sync.py\n"));

    // Hooks off removes the two hook files and nothing else.
    context.CopyCorvaneAIFiles(corvane, false);
    EXPECT_FALSE(fs::exists(claude));
    EXPECT_FALSE(fs::exists(cursor));
    EXPECT_TRUE(fs::exists(corvane / "agent_log_sync.py"));
    EXPECT_TRUE(fs::exists(corvane / ".cursor/rules/kelvora.mdc"));
}

TEST_F(CorvaneAIFilesTest, WithoutSdkLaunchersTheBuiltInOnesWork)
{
    MakeSdk(false);
    context.CopyCorvaneAIFiles(corvane, true);
    EXPECT_THAT(Read(corvane / "kelvo"), ::testing::StartsWith("#!/usr/bin/env bash\n"));
    EXPECT_EQ(Read(corvane / "kelvo.bat").find("@echo off\n"), 0u);
    EXPECT_EQ(Shell("shellcheck " + Quoted(corvane / "kelvo")), "");
    EXPECT_EQ(Shell("cd " + Quoted(corvane) + " && ./kelvo a 'b c'"), "[\"a\", \"b c\"]\n");
}

TEST_F(CorvaneAIFilesTest, WithoutTheSdkNothingChanges)
{
    Write(corvane / "AGENTS.md", "mine");
    context.CopyCorvaneAIFiles(corvane, true);
    EXPECT_TRUE(Logged("CopyCorvaneAIFiles: '" + (m_root / "app/Sdk/Corvane").generic_string() +
                       "' does not exist, no AI files copied to '" + corvane.generic_string() + "'"));
    EXPECT_EQ(Read(corvane / "AGENTS.md"), "mine");
    EXPECT_EQ(std::distance(fs::directory_iterator(corvane), fs::directory_iterator()), 1);
}
} // namespace
