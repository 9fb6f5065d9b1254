// The programs' options as a new user meets them: --help, -h and --version
// answered on stdout before anything is made, values outside an option's set
// refused with the valid ones, unknown names warned about, and the README's
// option tables held to the same table.

#include "Core/Math/CommandLine.h"
#include "Studio/App/ProgramOptions.h"
#include "Studio/App/StudioProcess.h"
#include "Support/FileText.h"
#include "Support/TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

namespace
{
namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using ke::test::kClient;
using ke::test::kServer;
using ke::test::StudioProcess;

// A program run as on a machine without a display or a runtime folder.
StudioProcess BareProcess(const fs::path& home)
{
    // With these four variables gone, a run that tried to open a display before it answered would
    // show up as a wrong exit code or as text on stderr.
    StudioProcess process(home);
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER", "XDG_RUNTIME_DIR"})
        process.Unset(name);
    return process;
}

// A folder that was never made counts as empty too. The existence test has to come first, as
// is_empty throws on a missing path.
bool FolderIsEmpty(const fs::path& folder)
{
    return !fs::exists(folder) || fs::is_empty(folder);
}

TEST(ProgramHelpTest, HelpAndVersionAnswerOnStdoutBeforeAnythingIsMade)
{
    // The first argument also labels the failures, so arguments must hold at least one entry.
    struct Case
    {
        const std::string* program;
        std::vector<std::string> arguments;
        std::vector<std::string> shown;
        std::vector<std::string> notShown;
    };
    // The blanks at the end of the texts matter: "--standalone " does not match
    // "--standalone-server ", and "Usage: kelvora " does not match the server's usage line. Each
    // program must show its own options and leave out the other's.
    const std::vector<Case> cases = {
        {&kClient, {"--help"}, {"Usage: kelvora ", "--render-device GL|Vulkan|Null", "(default GL)", "--standalone ",
                                "--mcp-with-ke-client", "Graphics:", "Logs"},
         {"--mcp-with-ke-server", "--standalone-server "}},
        {&kClient, {"-h"}, {"Usage: kelvora "}, {}},
        {&kServer, {"--help", "--windowless", "1"}, {"Usage: kelvora-server ", "--standalone-server ",
                                                     "--mcp-with-ke-server", "--max-connections N"},
         {"--mcp-with-ke-client", "--standalone "}},
        {&kServer, {"-h"}, {"Usage: kelvora-server "}, {}},
    };
    for (const Case& c : cases)
    {
        // A fresh home for each case, so that anything found in its data folder was written by
        // this very run.
        const ke::test::TempDir temp;
        const StudioProcess process = BareProcess(temp.Path());
        const ke::test::StudioRun run = process.Run(*c.program, c.arguments);
        const std::string label = *c.program + " " + c.arguments[0];
        EXPECT_EQ(run.code, 0) << label << run.err;
        // Help is an answer and not an error, so stderr has to stay empty, warnings included.
        EXPECT_EQ(run.err, "") << label;
        for (const std::string& text : c.shown)
            EXPECT_THAT(run.out, HasSubstr(text)) << label;
        for (const std::string& text : c.notShown)
            EXPECT_THAT(run.out, Not(HasSubstr(text))) << label;
        EXPECT_TRUE(FolderIsEmpty(temp.Path() / "data")) << label << ": the data home was written";
    }

    const std::vector<std::pair<const std::string*, std::string>> versions = {{&kClient, "Qovira"},
                                                                             {&kServer, "Kelvora Server"}};
    for (const auto& [program, title] : versions)
    {
        const ke::test::TempDir temp;
        const StudioProcess process = BareProcess(temp.Path());
        const ke::test::StudioRun run = process.Run(*program, {"--version"});
        EXPECT_EQ(run.code, 0) << *program << run.err;
        // The title goes into the pattern unescaped, so it must hold no regex characters. Three
        // numbers and a line end have to follow it; text after that line is accepted.
        EXPECT_TRUE(std::regex_search(run.out, std::regex("^" + title + " [0-9]+\\.[0-9]+\\.[0-9]+\n")))
            << run.out;
        EXPECT_TRUE(FolderIsEmpty(temp.Path() / "data"));
    }
}

TEST(ProgramOptionCheckTest, AValueOutsideItsSetIsRefusedWithTheValidOnes)
{
    struct Case
    {
        const std::string* program;
        std::vector<std::string> arguments;
        std::string line;
    };
    // The second case shows two rules at once: a name written with underscores is read, and
    // reported, as the one with hyphens, while values are compared with their case, so "gl" is not
    // "GL". The last case gives no value at all, which is refused as "(none)".
    const std::vector<Case> cases = {
        {&kClient, {"--render-device", "Foo"},
         "kelvora: --render-device Foo: not a valid value; valid values: GL, Vulkan, Null\n"},
        {&kClient, {"--render_device", "gl", "--windowless", "1"},
         "kelvora: --render-device gl: not a valid value; valid values: GL, Vulkan, Null\n"},
        {&kServer, {"--log-level", "Loud"},
         "kelvora-server: --log-level Loud: not a valid value; valid values: Critical, Error, Warn, Info, Debug, "
         "Trace\n"},
        {&kServer, {"--force-ui-layout"},
         "kelvora-server: --force-ui-layout (none): not a valid value; valid values: View, Edit, DevDebug\n"},
    };
    for (const Case& c : cases)
    {
        const ke::test::TempDir temp;
        const StudioProcess process = BareProcess(temp.Path());
        const ke::test::StudioRun run = process.Run(*c.program, c.arguments);
        // A refusal ends with code 2, which sets it apart from a normal end with 0.
        EXPECT_EQ(run.code, 2) << c.line << run.out;
        // The whole of stderr is compared, so the refusal must be the only line there.
        EXPECT_EQ(run.err, c.line);
        EXPECT_TRUE(FolderIsEmpty(temp.Path() / "data")) << c.line;
    }
}

TEST(ProgramOptionCheckTest, AnUnknownOptionIsWarnedAboutAndTheRunGoesOn)
{
    // Unlike the runs above, this one really starts and ends by its own timer, so it keeps the
    // environment's display variables and may write to its home.
    const ke::test::TempDir temp;
    const StudioProcess process(temp.Path());
    // A server's option given to the client is no mistake of the user's.
    const ke::test::StudioRun run = process.Run(
        kClient, {"--windowless", "1", "--auto-exit-after", "1", "--no-such-option", "1", "--max-connections", "4"});
    EXPECT_EQ(run.code, 0) << run.err;
    // The sound library may add lines of its own after it.
    EXPECT_TRUE(run.err.starts_with("kelvora: warning: unknown option --no-such-option: neither kelvora nor "
                                    "kelvora-server reads it (see --help)\n"))
        << run.err;
    EXPECT_THAT(run.err, Not(HasSubstr("max-connections")));
}

TEST(ProgramOptionTableTest, NumberedNamesAndSetsAreRead)
{
    using ke::studio::CheckProgramOptions;
    // Calls the check directly on an option text, without starting a program.
    const auto check = [](const std::string& arguments) {
        return CheckProgramOptions(ke::CommandLine(arguments, "/bin/kelvora"));
    };
    EXPECT_TRUE(check("--effect_defines7 a;b --insert-prefab x --insert-prefab12 y --vr OpenXR").warnings.empty());
    // Four warnings, one per name: effect_defines needs a number, 0 and 100 both lie outside the
    // accepted ones, and insert-prefabs is a different name from insert-prefab.
    EXPECT_EQ(check("--effect_defines x --effect_defines0 x --effect_defines100 x --insert-prefabs x").warnings.size(),
              4u);
    EXPECT_TRUE(check("--render-device Vulkan --env-image-type Cube").refusals.empty());
    // The refusal comes without the program's name and without a line end; the lines on stderr in
    // the test above carry both.
    EXPECT_EQ(check("--throttling-latency-source lag").refusals,
              std::vector<std::string>{
                  "--throttling-latency-source lag: not a valid value; valid values: sendlag, recvlag"});
}

// The README's tables, one per group, as the table gives them.
std::string ReadmeTables()
{
    using namespace ke::studio;
    std::string text;
    std::string_view title;
    // A heading is written whenever the group's title differs from the last one. Options of one
    // group must therefore stand together in the table, or the heading would appear twice.
    for (const ProgramOption& option : ProgramOptions())
    {
        if (OptionGroupTitle(option.group) != title)
        {
            title = OptionGroupTitle(option.group);
            text += fmt::format("\n#### {}\n\n| Option | Value | Default | Read by | What it does |\n"
                                "|---|---|---|---|---|\n",
                                title);
        }
        const char* programs = option.programs == kBothPrograms  ? "both"
                               : option.programs == kClientOption ? "kelvora"
                                                                  : "kelvora-server";
        // A bar inside a table cell is escaped, also within code.
        const auto code = [](std::string_view value) {
            // For example, GL|Vulkan|Null becomes GL\|Vulkan\|Null inside the backticks. An empty
            // value gives an empty cell instead of a pair of backticks with nothing between them.
            std::string cell;
            for (const char c : value)
                cell += c == '|' ? std::string("\\|") : std::string(1, c);
            return value.empty() ? std::string() : fmt::format("`{}`", cell);
        };
        // The help text goes in as it stands, so Markdown written in the option table takes effect
        // in the README.
        text += fmt::format("| `--{}` | {} | {} | {} | {} |\n", option.name, code(option.value),
                            code(option.defaultValue), programs, option.help);
    }
    return text;
}

TEST(ProgramOptionTableTest, TheReadmeShowsTheSameTable)
{
    const std::string readme = ke::test::ReadFile(KE_README_PATH);
    const std::string tables = ReadmeTables();
    // All tables are searched for as one piece, so the order of groups and options and the blank
    // lines count as well. On a failure the message holds the text that the README needs.
    EXPECT_THAT(readme, HasSubstr(tables)) << "the README's option tables should read:\n" << tables;
}
} // namespace
