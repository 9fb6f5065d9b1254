#include "Core/UI/Clipboard.h"
#include "Core/UI/UnderXvfb.h"
#include "Support/ExternalTool.h"
#include "Support/LoggerFixture.h"

#include <SDL.h>
#include <gmock/gmock.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <thread>

namespace
{
using namespace std::chrono_literals;

class ClipboardTest : public ke::test::LoggerFixture
{
protected:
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
};

TEST_F(ClipboardTest, TextRoundTripsWithXclip)
{
    if (!ke::test::IsUnderXvfb())
        return ke::test::RerunUnderXvfb();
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
