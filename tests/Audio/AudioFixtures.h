#pragma once

// The sound files of the audio tests, made once per process with sox and
// ffmpeg below the build tree's test-tmp folder: in a folder of the process's
// own, as CTest runs the tests of one executable side by side, and removed
// when the process ends.

#include "Support/ExternalTool.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

namespace ke::test
{
struct AudioFixtureFolder
{
    std::filesystem::path path;
    ~AudioFixtureFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

inline const std::filesystem::path& AudioFixtureDir()
{
    static const AudioFixtureFolder folder{[]
    {
        const std::filesystem::path made =
            std::filesystem::path(KE_TEST_TEMP_ROOT) / ("audio-fixtures-" + std::to_string(::getpid()));
        std::filesystem::remove_all(made);
        std::filesystem::create_directories(made);
        const std::string d = ShellQuote(made.string()) + "/";
        const std::string commands[] = {
            "sox -n " + d + "beep.ogg synth 1 sine 440",
            // 440 Hz on the left, 880 Hz on the right.
            "sox -n -c 2 " + d + "stereo.ogg synth 1 sine 440 sine 880",
            "sox -n -c 5 " + d + "five.ogg synth 0.5 sine 440",
            "sox -n -c 3 " + d + "three.ogg synth 0.5 sine 440",
            "sox -n -r 44100 " + d + "music.ogg synth 1.5 sine 330",
            "sox -n -r 44100 " + d + "loop.ogg synth 0.8 sine 220",
            "sox -n -r 44100 " + d + "beep.wav synth 1 sine 440",
            "ffmpeg -loglevel error -y -i " + d + "beep.wav -c:a libmp3lame " + d + "beep.mp3",
            "cp " + d + "beep.mp3 " + d + "B.MP3",
            "head -c 3000 " + d + "beep.ogg > " + d + "cut.ogg",
            ": > " + d + "empty.ogg",
            "echo 'this is not an mp3 file at all' > " + d + "x.mp3",
        };
        for (const std::string& command : commands)
            EXPECT_EQ(std::system(command.c_str()), 0) << command;
        return made;
    }()};
    return folder.path;
}

inline std::string ReadFixture(const std::string& name)
{
    std::ifstream in(AudioFixtureDir() / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}
} // namespace ke::test
