// Drives the command-line Lua host as a separate process with the scripts
// beside this file: what it prints, what it reports and how it ends.

#include "Support/ChildProcesses.h"
#include "Support/FileText.h"
#include "Support/TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace
{
using ::testing::HasSubstr;
using ::testing::Not;

namespace fs = std::filesystem;

// What a finished program left behind. The defaults describe one that never started: not exited,
// code -1 and no output, so a check for an expected exit code fails on it.
struct Outcome
{
    bool exited = false;
    int code = -1;
    int signal = 0;
    std::string out;
    std::string err;
};

using ke::test::ReadFile;

// Tests use Kelua when the host should survive its scripts, which adds a final run as proof, and
// Spawn when the command line itself is refused or another program is run.
class KeluaTest : public ::testing::Test
{
protected:
    static std::string Script(const std::string& name) { return std::string(KE_KELUA_SCRIPTS "/") + name; }

    // Runs a program with the arguments, its output captured in files.
    Outcome Spawn(const std::vector<std::string>& arguments) const
    {
        // The names are the same for each run in a test. That is harmless because the Outcome
        // holds the text and not the paths, so a later run does not change an earlier result.
        const fs::path out = m_temp / "stdout.txt";
        const fs::path err = m_temp / "stderr.txt";
        Outcome outcome;
        // With files as targets, a child that prints a lot cannot block on a full pipe while the
        // parent waits for it.
        ke::test::ChildProcess child(arguments, {.output = out, .errors = err});
        if (!child.Started())
            return outcome;
        // The files are read after the wait, when the child has written everything.
        const ke::test::ExitStatus exit = child.Wait();
        outcome.exited = exit.signal == 0;
        outcome.code = exit.code;
        outcome.signal = exit.signal;
        outcome.out = ReadFile(out);
        outcome.err = ReadFile(err);
        return outcome;
    }

    // kelua with the arguments, then one more run that shows the state still
    // works after them.
    Outcome Kelua(std::vector<std::string> arguments) const
    {
        // The program's path has to be the first argument. The vector is taken by value because it
        // is extended at both ends here.
        arguments.insert(arguments.begin(), KE_KELUA_PATH);
        // The extra chunk comes last, so it runs in the same state after whatever the scripts did
        // to it.
        arguments.push_back("-e");
        arguments.push_back("print('still alive')");
        Outcome outcome = Spawn(arguments);
        // The exit code is left to the caller: a failed script makes it 1 even when the last run
        // works, so checking for 0 here would be wrong. What must hold is that no signal ended the
        // process.
        EXPECT_TRUE(outcome.exited) << "ended by signal " << outcome.signal << "\n" << outcome.err;
        EXPECT_THAT(outcome.out, HasSubstr("still alive\n")) << outcome.err;
        return outcome;
    }

    const ke::test::TempDir m_temp;
};

TEST_F(KeluaTest, ErrorHandlerCapturesAnErrorWithItsSourcePosition)
{
    const Outcome outcome = Kelua({Script("boom.lua")});
    // The final run succeeded, but one failed run is enough for code 1.
    EXPECT_EQ(outcome.code, 1);
    EXPECT_EQ(outcome.out, "before the error\nstill alive\n");
    EXPECT_THAT(outcome.err, HasSubstr("error: [string \"boom.lua\"]:3: boom\nstack traceback:"));

    // Inside a callback: recorded by the handler, and the script still ran.
    const Outcome callback = Kelua({Script("callback_error.lua")});
    // An error inside a callback is reported on stderr without counting as a failed script, so the
    // code stays 0.
    EXPECT_EQ(callback.code, 0);
    EXPECT_THAT(callback.err, HasSubstr("[string \"callback_error.lua\"]:1: boom in update"));
}

TEST_F(KeluaTest, PrintsAndResultsBelongToTheirOwnRun)
{
    const Outcome outcome =
        Kelua({"-e", "print('first', 1)", "-e", "print('second') return 2, 'two', nil"});
    EXPECT_EQ(outcome.code, 0);
    // Printed lines come first, then the results of that run, each behind "=> ". The nil at the
    // end of the return list is still printed, so results are counted and not read up to the first
    // nil.
    EXPECT_EQ(outcome.out, "first\t1\nsecond\n=> 2\n=> two\n=> nil\nstill alive\n");
    EXPECT_EQ(outcome.err, "");
}

// Scripts see the Image class's type and cannot make an Image.
TEST_F(KeluaTest, TheImageClassCarriesItsTypeOnly)
{
    const Outcome outcome =
        Kelua({"-e", "print(Image.ketype, Image.ketypestr)", "-e", "print(pcall(Image.new))"});
    EXPECT_EQ(outcome.code, 0) << outcome.err;
    // pcall gives false and the message, so the attempt is an ordinary Lua error that a script can
    // catch.
    EXPECT_THAT(outcome.out, HasSubstr("130\tImage\nfalse\tImage.new: the class has no constructor\n"));
}

TEST_F(KeluaTest, ABinaryChunkIsRefused)
{
    const fs::path binary = m_temp / "compiled.luac";
    // The chunk is compiled on the spot by luac, so its format fits the Lua version that the build
    // uses.
    const Outcome compiled = Spawn({KE_LUAC_PATH, "-o", binary.string(), Script("binary_source.lua")});
    // Without this stop a failed compile would leave no file, and the host would end with 1 for a
    // different reason.
    ASSERT_EQ(compiled.code, 0) << compiled.err;

    const Outcome outcome = Kelua({binary.string()});
    EXPECT_EQ(outcome.code, 1);
    EXPECT_THAT(outcome.err, HasSubstr("attempt to load a binary chunk (mode is 't')"));
    // The refusal must come before execution; the text would show up if the chunk had run.
    EXPECT_THAT(outcome.out, Not(HasSubstr("a binary chunk ran")));
}

TEST_F(KeluaTest, TheSandboxHasNoDebugLibraryAndLoadsTextOnly)
{
    const Outcome outcome = Kelua({Script("sandbox.lua")});
    // The script gets past the refused load, which answers nil and a message, and then ends with
    // an uncaught call of a field that is nil. That last error makes the code 1.
    EXPECT_EQ(outcome.code, 1);
    EXPECT_THAT(outcome.out, HasSubstr("debug: function\n"));
    EXPECT_THAT(outcome.out, HasSubstr("load: nil, attempt to load a binary chunk (mode is 't')\n"));
    EXPECT_THAT(outcome.err, HasSubstr("attempt to call a nil value (field 'setmetatable')"));
}

TEST_F(KeluaTest, AHostileTimeIsTheScriptsError)
{
    const Outcome outcome = Kelua({Script("time_hostile.lua")});
    // The script itself ran to its end. The failure arises when the host updates the table that
    // the script replaced, so it is reported on stderr and does not change the code.
    EXPECT_EQ(outcome.code, 0);
    EXPECT_THAT(outcome.out, HasSubstr("Time replaced\n"));
    EXPECT_THAT(outcome.err, HasSubstr("updating the Time table failed"));
    EXPECT_THAT(outcome.err, HasSubstr("realDeltaTime"));
}

TEST_F(KeluaTest, ARaisingCallbacksTableIsTheScriptsError)
{
    const Outcome outcome = Kelua({Script("callbacks_hostile.lua")});
    // Reading the field raises an error in the host's own lookup; it is reported like the Time
    // failure above and the host carries on without the callback.
    EXPECT_EQ(outcome.code, 0);
    EXPECT_THAT(outcome.err, HasSubstr("reading Callbacks.update failed"));
    EXPECT_THAT(outcome.err, HasSubstr("no callback update"));
}

TEST_F(KeluaTest, EndlessRecursionFailsTheRunOnly)
{
    const Outcome outcome = Kelua({Script("recursion.lua")});
    EXPECT_EQ(outcome.code, 1);
    // The script catches these two overflows itself and prints that it did; the code 1 and the
    // message on stderr come from an overflow that was not caught.
    EXPECT_THAT(outcome.out, HasSubstr("lua recursion: true\nmetamethod recursion: true\n"));
    EXPECT_THAT(outcome.err, HasSubstr("stack overflow"));
}

TEST_F(KeluaTest, CoreClassesCarryTheirTypesAndTheEnumTablesAnswer)
{
    const Outcome outcome = Kelua({Script("core_classes.lua")});
    EXPECT_EQ(outcome.code, 0) << outcome.err;
    // The numbers are type ids. They are written out here so that a change to the numbering, which
    // scripts can see, does not pass unnoticed.
    EXPECT_THAT(outcome.out, HasSubstr("Vec3\t109\tVec3\tVec3\n"));
    // The registry names the float vectors "Vec2f", the Lua class is "Vec2".
    EXPECT_THAT(outcome.out, HasSubstr("Vec2\t105\tVec2\n"));
    EXPECT_THAT(outcome.out, HasSubstr("Color\t101\tColor\n"));
    EXPECT_THAT(outcome.out, HasSubstr("Mat4\t123\tQuat\t124\tRect\t116\tRange\t118\n"));
    EXPECT_THAT(outcome.out, HasSubstr("dot with a Color\t6.0\n"));
    EXPECT_THAT(outcome.out, HasSubstr("PixelFormat.DXT1\t26\n"));
    EXPECT_THAT(outcome.out, HasSubstr("VRControllerButton.Grip\t64\n"));
    EXPECT_THAT(outcome.out, HasSubstr("GamepadAxis.RightY\t3\n"));
    // nil shows that an enum is not given to scripts merely because it exists in the program.
    EXPECT_THAT(outcome.out, HasSubstr("CoreMessageLevel\tnil\n"));
}

TEST_F(KeluaTest, TheBindingDocumentationIsReadFromLua)
{
    const Outcome outcome = Kelua({Script("bindings.lua")});
    EXPECT_EQ(outcome.code, 0) << outcome.err;
    // The documentation's type check passed: nothing was complained about.
    EXPECT_EQ(outcome.err, "");
    EXPECT_THAT(outcome.out, HasSubstr("Vec3 documented\ttrue\tVec3\n"));
    EXPECT_THAT(outcome.out, HasSubstr("Time properties\t17\ttime\tfps\n"));
    EXPECT_THAT(outcome.out, HasSubstr("writable\ttimeScale\n"));
    // deltaTime must not be listed as writable while timeScale is, so the documentation separates
    // what scripts may set from what they may just read.
    EXPECT_THAT(outcome.out, Not(HasSubstr("writable\tdeltaTime")));
    EXPECT_THAT(outcome.out, HasSubstr("PixelFormat documented\t26\n"));
}

TEST_F(KeluaTest, TheTimeTableAdvancesPerFrameWithItsTimeScale)
{
    // Each run is followed by one frame; the table a run sees was written at
    // the start of the frame before it.
    const std::string step = Script("time_step.lua");
    // The same script runs three times in one state, so a later run can compare the table with
    // what an earlier one stored. Three are needed because a change to the scale shows up a frame
    // late.
    const Outcome outcome = Kelua({step, step, step});
    EXPECT_EQ(outcome.code, 0) << outcome.err;
    EXPECT_THAT(outcome.out, HasSubstr("frames\t1\tadvanced\ttrue\tscale\t0.25\tscaled\ttrue\n"));
}

TEST_F(KeluaTest, WrongArgumentsAndForgedTablesLeaveTheStateUsable)
{
    const Outcome outcome = Kelua({Script("hostile_arguments.lua")});
    EXPECT_EQ(outcome.code, 0) << outcome.err;
    EXPECT_THAT(outcome.out, HasSubstr("calls\ttrue\trefused\ttrue\n"));
    // The expected text stops after the tab: the call has to fail, but the wording of its message
    // is left open.
    EXPECT_THAT(outcome.out, HasSubstr("forged + Vec3\tfalse\t"));
    EXPECT_THAT(outcome.out, HasSubstr("forged dot\tfalse\t"));
    // A table that claims a type is no value of it.
    EXPECT_THAT(outcome.out, HasSubstr("AnyVar of forged\tInvalid\n"));
    EXPECT_THAT(outcome.out, HasSubstr("AnyVar of Vec3\tVec3f\n"));
    EXPECT_THAT(outcome.out, HasSubstr("still usable\t6.0\n"));
}

TEST_F(KeluaTest, BadArgumentsAreRefused)
{
    // Spawn is used directly because Kelua appends a valid "-e" chunk. That would turn the empty
    // command line into a correct one, and a lone "-e" would take the appended "-e" as its code.
    EXPECT_EQ(Spawn({KE_KELUA_PATH}).code, 2);
    EXPECT_EQ(Spawn({KE_KELUA_PATH, "-e"}).code, 2);
    EXPECT_EQ(Spawn({KE_KELUA_PATH, "--unknown"}).code, 2);
    const Outcome missing = Spawn({KE_KELUA_PATH, (m_temp / "missing.lua").string()});
    // An unreadable script is a failed run with code 1, not a usage error with code 2.
    EXPECT_EQ(missing.code, 1);
    EXPECT_THAT(missing.err, HasSubstr("cannot read"));
}

// The case tables of the value classes, run by the host with the program's own
// registration instead of a test fixture's.
TEST_F(KeluaTest, ValueClassCaseTablesPassInTheHost)
{
    const std::string lua = std::string(KE_KELUA_SCRIPTS "/../../Core/Lua/lua/");
    // The files and the chunk share one state and run in this order, so the chunk can use the
    // Tables and RunTable globals. It prints a FAIL line for each failure, which the check at the
    // end shows. The "total > 100" guards against an empty set of tables, which would otherwise
    // count as no failures.
    const Outcome outcome = Kelua({lua + "MathTestLib.lua", lua + "Vec2.lua", lua + "Vec3.lua", lua + "Vec4.lua",
                                   lua + "Color.lua", "-e",
                                   "local total, failed = 0, 0\n"
                                   "for name in pairs(Tables) do\n"
                                   "  local failures, count = RunTable(name)\n"
                                   "  total = total + count\n"
                                   "  for _, message in ipairs(failures) do\n"
                                   "    print('FAIL ' .. name .. ': ' .. message)\n"
                                   "    failed = failed + 1\n"
                                   "  end\n"
                                   "end\n"
                                   "print('cases', total > 100, 'failed', failed)"});
    EXPECT_EQ(outcome.code, 0) << outcome.err;
    EXPECT_THAT(outcome.out, HasSubstr("cases\ttrue\tfailed\t0\n")) << outcome.out;
}

TEST_F(KeluaTest, EachSideBindsItsOwnClassesAndDocumentsBoth)
{
    struct Side
    {
        const char* side;
        std::vector<std::string> lines;
    };
    // The first flag for Input, Audio and Client is true on the client and false on the server,
    // while the second is true on both. Server goes the other way round. UI has its first flag
    // true on both sides, and ServerScene is the one whose second flag stays false on both.
    const Side sides[] = {
        {"client",
         {"Input\ttrue\ttrue", "Audio\ttrue\ttrue", "AudioSource\ttrue\ttrue", "AudioMusic\ttrue\ttrue",
          "UI\ttrue\ttrue", "Client\ttrue\ttrue",
          "Server\tfalse\ttrue", "ServerScene\tfalse\tfalse", "ServerSceneSettings\tfalse\ttrue",
          "side\ttrue\tfalse\tnil", "ui\tUINoValue\t12\t6\tfunction"}},
        {"server",
         {"Input\tfalse\ttrue", "Audio\tfalse\ttrue", "AudioSource\tfalse\ttrue", "AudioMusic\tfalse\ttrue",
          "UI\ttrue\tfalse", "Client\tfalse\ttrue", "Server\ttrue\ttrue", "ServerScene\ttrue\tfalse",
          "ServerSceneSettings\ttrue\ttrue", "side\tfalse\ttrue\tnil", "ui\tUINoValue\t12\t6\tnil"}},
    };
    for (const Side& side : sides)
    {
        SCOPED_TRACE(side.side);
        const Outcome outcome = Kelua({"--side", side.side, Script("sides.lua")});
        EXPECT_EQ(outcome.code, 0) << outcome.err;
        // The added newline makes the match reach the end of the line, so a longer value with the
        // same beginning is not accepted.
        for (const std::string& line : side.lines)
            EXPECT_THAT(outcome.out, HasSubstr(line + "\n"));
        // These lines do not depend on the side and must come out the same for both.
        for (const char* line :
             {"enums\t131072\t2\t4\tnone\n", "order\tNone,0,Atlas,2,Common,1\n", "types\t609\t803\t0\t0\n",
              "folders\tnil\tnil\tnil\tnil\n", "logs\t0\n", "logvalue\t0.0\t7.0\t0.0\n",
              "prefix\t2.0\n", "timers\ttable\ttrue\n", "dotcall\tfalse\t", "system\t2\t2\t0\n",
              "script\ttrue\n"})
            EXPECT_THAT(outcome.out, HasSubstr(line));
        // The first letter tells the two names apart: 'c' is the client and expects "Client" in
        // the version text.
        EXPECT_THAT(outcome.out, HasSubstr(std::string("version\t") + (side.side[0] == 'c' ? "Client" : "Server") + "/Linux-x86_64/"));
    }
}

TEST_F(KeluaTest, TheVersionNamesTheCommitOfTheBuild)
{
    const Outcome head = Spawn({"/usr/bin/git", "-C", KE_KELUA_SCRIPTS, "rev-parse", "HEAD"});
    // A folder outside a repository and a git that did not start, with its code of -1, both lead
    // to the skip.
    if (head.code != 0)
        GTEST_SKIP() << "not a git checkout";
    const Outcome outcome = Kelua({"-e", "print('hash ' .. KE:GetVersion().hash)"});
    // git's output ends with a newline, so the match covers the full hash up to the end of the
    // line and a shortened one fails.
    EXPECT_THAT(outcome.out, HasSubstr("hash " + head.out));
}

TEST_F(KeluaTest, AnUnknownSideIsRefused)
{
    // Kelua would demand the "still alive" line, which a refused command line never gets to print,
    // so Spawn is used here.
    const Outcome outcome = Spawn({KE_KELUA_PATH, "--side", "both", "-e", "print(1)"});
    EXPECT_EQ(outcome.code, 2);
    EXPECT_THAT(outcome.err, HasSubstr("usage: kelua [--side client|server]"));
}
} // namespace
