#include "Core/Services/OSServices.h"
#include "Core/UI/Clipboard.h"
#include "Support/ExternalTool.h"
#include "Support/FileText.h"
#include "Support/LoggerFixture.h"
#include "Support/TempDir.h"

#include <SDL.h>
#include <gmock/gmock.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <thread>

namespace
{
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;

// Set in the environment of the copy of this test that runs inside the
// virtual X server.
constexpr const char* kUnderXvfb = "KE_CLIPBOARD_TEST_UNDER_XVFB";

using ke::test::ReadFile;

class ClipboardTest : public ke::test::LoggerFixture
{
protected:
    // Runs the current test again under xvfb-run, so that it never touches
    // the clipboard of a real desktop, and takes over its result.
    void RunUnderXvfb()
    {
        if (!ke::test::HaveTool("xvfb-run"))
            FAIL() << "xvfb-run (package xvfb) is not installed";
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        const fs::path result = m_temp / "result.xml";
        setenv(kUnderXvfb, "1", 1);
        const int code = ke::system::RunProcessAndWait(
            {"xvfb-run", "-a", fs::read_symlink("/proc/self/exe").string(),
             std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name(),
             "--gtest_output=xml:" + result.string()});
        unsetenv(kUnderXvfb);
        const std::string xml = ReadFile(result);
        if (xml.find("result=\"skipped\"") != std::string::npos)
            GTEST_SKIP() << "skipped under xvfb-run:\n" << xml;
        EXPECT_EQ(code, 0) << xml;
        EXPECT_THAT(xml, HasSubstr("failures=\"0\""));
    }

    // Waits for the condition while this process answers the window
    // system's requests (it serves the clipboard it owns).
    static bool PumpUntil(const std::function<bool()>& done)
    {
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (!done() && std::chrono::steady_clock::now() < deadline)
        {
            SDL_PumpEvents();
            std::this_thread::sleep_for(2ms);
        }
        return done();
    }

    ke::test::TempDir m_temp;
};

TEST_F(ClipboardTest, TextRoundTripsWithXclip)
{
    if (!std::getenv(kUnderXvfb))
        return RunUnderXvfb();
    if (!ke::test::HaveTool("xclip"))
        FAIL() << "xclip is not installed (package xclip)";

    // Before the window system is up, a write is refused and said so.
    ke::system::CopyTextToClipboard("early");
    EXPECT_TRUE(Logged("CopyTextToClipboard: the system refused the write (5 chars): "));

    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();

    // Ours, read by xclip.
    const std::string ours = "Kelvora \"clip\" 'board' \xe2\x9c\x93";
    ke::system::CopyTextToClipboard(ours);
    EXPECT_TRUE(Logged("CopyTextToClipboard: " + std::to_string(ours.size()) + " chars"));
    std::atomic<bool> done{false};
    std::optional<std::string> read;
    std::thread reader([&] {
        read = ke::test::RunTool("timeout 5 xclip -selection clipboard -o");
        done = true;
    });
    PumpUntil([&] { return done.load(); });
    reader.join();
    EXPECT_EQ(read.value_or("<xclip failed>"), ours);

    int calls = 0;
    ke::system::RequestTextFromClipboard([&](const std::string& text) {
        ++calls;
        EXPECT_EQ(text, ours);
    });
    EXPECT_EQ(calls, 1);

    // xclip's, read by us. xclip serves a few requests from the background
    // (its output goes elsewhere, so that the pipe here ends); until it owns
    // the selection, we read our own text.
    const std::string theirs = "from xclip:\ta b";
    ASSERT_TRUE(ke::test::RunTool("printf %s " + ke::test::ShellQuote(theirs) +
                                  " | timeout 5 xclip -selection clipboard -i -loops 3 >/dev/null 2>&1"));
    std::string got;
    EXPECT_TRUE(PumpUntil([&] { return (got = ke::system::GetTextFromClipboard()) == theirs; })) << got;

    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}
} // namespace
