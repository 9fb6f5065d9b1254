#pragma once

// Tests that need a window system run inside a virtual X server of their
// own: the test starts a copy of the test program under xvfb-run with a
// filter that selects only itself, and takes over its result. So no test
// ever touches the windows, keyboard or clipboard of a real desktop.
//
//     TEST_F(MyTest, Something)
//     {
//         if (!ke::test::IsUnderXvfb())
//             return ke::test::RerunUnderXvfb();
//         ... // runs with DISPLAY set to the virtual server
//     }

#include "Core/Services/OSServices.h"
#include "Support/ExternalTool.h"

#include <SDL.h>
#include <gmock/gmock.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace ke::test
{
// Set in the environment of the copy that runs inside the virtual server.
inline constexpr const char* kUIUnderXvfbEnv = "KE_UI_TEST_UNDER_XVFB";

inline bool IsUnderXvfb()
{
    return std::getenv(kUIUnderXvfbEnv) != nullptr;
}

inline void RerunUnderXvfb()
{
    namespace fs = std::filesystem;
    if (!HaveTool("xvfb-run"))
        FAIL() << "xvfb-run (package xvfb) is not installed";
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // Apart from the test's own temporary folder, which the copy empties.
    const fs::path result = fs::path(KE_TEST_TEMP_ROOT) /
                            ("xvfb-" + std::string(info->test_suite_name()) + "." + info->name() + ".xml");
    fs::create_directories(result.parent_path());
    fs::remove(result);
    setenv(kUIUnderXvfbEnv, "1", 1);
    // A key that a test holds down repeats once the server's auto-repeat
    // delay (660 ms by default) has passed, so a slow machine would see
    // extra key-downs that a fast one does not; the delay is set far beyond
    // any test's hold. The status is the copy's own, not xvfb-run's.
    std::vector<std::string> command =
        ShArgumentsUnderXvfb({fs::read_symlink("/proc/self/exe").string(),
                              std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name(),
                              "--gtest_output=xml:" + result.string()},
                             "-screen 0 1280x1024x24 -nolisten tcp -ardelay 600000");
    command.insert(command.begin(), "sh");
    const int code = ke::system::RunProcessAndWait(command);
    unsetenv(kUIUnderXvfbEnv);
    std::stringstream xml;
    {
        std::ifstream in(result, std::ios::binary);
        xml << in.rdbuf();
    }
    fs::remove(result);
    if (xml.str().find("result=\"skipped\"") != std::string::npos)
        GTEST_SKIP() << "skipped under xvfb-run:\n" << xml.str();
    EXPECT_EQ(code, 0) << xml.str();
    EXPECT_THAT(xml.str(), ::testing::HasSubstr("failures=\"0\""));
}

// Calls the step (which should pump or poll the window system's events)
// until the condition holds, for at most the limit.
inline bool PumpUntil(const std::function<void()>& step, const std::function<bool()>& done,
                      std::chrono::milliseconds limit = std::chrono::seconds(5))
{
    using namespace std::chrono_literals;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < deadline)
    {
        step();
        std::this_thread::sleep_for(2ms);
    }
    return done();
}

// Runs xdotool with the arguments; false when it failed or is missing.
inline bool Xdotool(const std::string& arguments)
{
    return RunTool("xdotool " + arguments + " 2>&1").has_value();
}
} // namespace ke::test
