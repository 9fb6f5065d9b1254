// keaudio driven as a process: a script's sounds on OpenAL Soft's null
// output, its errors, a machine without output, and bad arguments.

#include "Support/ExternalTool.h"
#include "Support/TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace
{
using ke::test::RunCommand;
using ke::test::ShellQuote;
using ::testing::HasSubstr;

class KeaudioTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::filesystem::create_directories(folder / "Assets");
        // sox makes half a second of a 440 Hz tone without an input file. An ASSERT that fails in
        // SetUp keeps the test body from running, so a missing sox is reported here and not as a
        // missing sound.
        ASSERT_EQ(std::system(("sox -n " + ShellQuote((folder / "Assets" / "beep.ogg").string()) +
                               " synth 0.5 sine 440")
                                  .c_str()),
                  0);
    }
    // Each call overwrites the same script.lua, so calls within a test must follow one another.
    // The options go in unquoted, so that one string can carry several arguments. The drivers
    // string selects OpenAL Soft's output: "null" plays without hardware.
    ke::test::CommandResult Keaudio(const std::string& script, const std::string& options = "",
                                    const std::string& drivers = "null")
    {
        const std::filesystem::path file = folder / "script.lua";
        std::ofstream(file) << script;
        return RunCommand("ALSOFT_DRIVERS=" + drivers + " " + KE_KEAUDIO_PATH + " --assets " +
                          ShellQuote(folder.Path().string()) + " " + options + " " + ShellQuote(file.string()) +
                          " 2>&1");
    }

    // gtest builds a new fixture for each test, so tests do not share this folder.
    ke::test::TempDir folder;
};

TEST_F(KeaudioTest, PlaysTheScriptsSoundsAndReportsTheDevice)
{
    // The run of 0.2 s ends before the 0.5 s sound does, which is why two sources are still
    // counted.
    const auto result = Keaudio("local a = Audio:PlaySound('beep')\n"
                                "held = Audio:PlaySound('beep', Vec3(1, 0, 0))\n"
                                "print('sound', a.playing, a.playbackLength)\n",
                                "--seconds 0.2 --camera 0,0,0,90");
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_THAT(result.output, HasSubstr("sound\ttrue\t0.5\n"));
    // One buffer of 0.5 s at 48 kHz in 16-bit mono; both sources still play.
    EXPECT_THAT(result.output, HasSubstr("Audio Buffers\t48000\t1\nAudio Sources\t2\n"));
}

TEST_F(KeaudioTest, ErrorsAndAMissingOutputLeaveTheToolStanding)
{
    const auto missing = Keaudio("Audio:PlaySound('nope')\n");
    // The script's error sets the status to 1, yet the closing figures are still printed.
    EXPECT_EQ(missing.status, 1);
    EXPECT_THAT(missing.output, HasSubstr("Failed to load sound: nope (audio asset not found)"));
    EXPECT_THAT(missing.output, HasSubstr("Audio Sources\t0\n"));

    // No driver has this name, so no device opens. That is not an error for the script: the sound
    // object exists and just reports that it is not playing.
    const auto silent = Keaudio("print('playing', Audio:PlaySound('beep').playing)\n", "--seconds 0.1",
                                "nonexistent");
    EXPECT_EQ(silent.status, 0) << silent.output;
    EXPECT_THAT(silent.output, HasSubstr("playing\tfalse\n"));
    // The device's failure is the log's, shown on stderr.
    EXPECT_THAT(silent.output, HasSubstr("[keaudio] [error] [AudioOpenAL.cpp:"));
    EXPECT_THAT(silent.output, HasSubstr("] Could not open an OpenAL output device; the client runs without sound\n"));
    EXPECT_THAT(silent.output, HasSubstr("Audio Buffers\t0\t0\nAudio Sources\t0\n"));

    // A value that is no number, too few camera components and a negative time. Status 2 sets bad
    // arguments apart from a failing script's 1.
    for (const char* options : {"--seconds x", "--camera 1,2", "--seconds -1"})
        EXPECT_EQ(Keaudio("", options).status, 2) << options;
}
} // namespace
