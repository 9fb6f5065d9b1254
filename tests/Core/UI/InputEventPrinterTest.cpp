// The client's input path end to end: the printer program runs a client
// script inside a virtual X server, xdotool types and clicks into its
// window, and the lines the script prints show the frame's events.

#include "Core/UI/UnderXvfb.h"
#include "Support/ChildProcesses.h"
#include "Support/ExternalTool.h"

#include <gmock/gmock.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace
{
using namespace ke::test;
using ::testing::Contains;
using ::testing::HasSubstr;

// The printer with its output and errors on a pipe; its own time limit
// bounds the wait for its end.
class Printer
{
public:
    explicit Printer(const std::string& script)
        : m_child({KE_INPUT_EVENT_PRINTER_PATH, script, "5"}, {.pipeOutput = true, .errorsToOutput = true})
    {
    }

    bool Started() const { return m_child.Started(); }

    // Reads lines until one satisfies the condition; false at the end of
    // the output.
    bool ReadUntil(const std::function<bool(const std::string&)>& wanted)
    {
        while (const std::optional<std::string> line = m_child.ReadLine())
        {
            lines.push_back(*line);
            if (wanted(*line))
                return true;
        }
        return false;
    }

    // Reads the rest of the output; the program's exit status, -1 when it
    // did not exit normally.
    int Finish()
    {
        ReadUntil([](const std::string&) { return false; });
        return m_child.Wait().code;
    }

    std::string Output() const { return ::testing::PrintToString(lines); }

    std::vector<std::string> lines;

private:
    ChildProcess m_child;
};

TEST(InputEventPrinterTest, AClientScriptPrintsTheFramesRealKeysAndClicks)
{
    if (!IsUnderXvfb())
        return RerunUnderXvfb();
    if (!HaveTool("xdotool"))
        FAIL() << "xdotool is not installed (package xdotool)";
    // Appended, not added: GCC 12's array-bounds check misreads the
    // operator+ of a literal at -O2.
    std::string script = KE_INPUT_TEST_SCRIPTS;
    script.append("/print_events.lua");
    Printer printer(script);
    ASSERT_TRUE(printer.Started());
    std::string window;
    ASSERT_TRUE(printer.ReadUntil([&](const std::string& line) {
        if (line.starts_with("window "))
            window = line.substr(7);
        return !window.empty();
    })) << printer.Output();
    ASSERT_TRUE(Xdotool("windowfocus --sync " + window));
    ASSERT_TRUE(printer.ReadUntil([](const std::string& line) { return line == "focused"; })) << printer.Output();

    ASSERT_TRUE(Xdotool("key ctrl+shift+s"));
    ASSERT_TRUE(Xdotool("mousemove --window " + window + " 100 80 click 1"));
    EXPECT_EQ(printer.Finish(), 0) << printer.Output();

    EXPECT_EQ(printer.lines.front(), "script loaded");
    // The combination is reported in the frame of its S.
    std::string frameOfS;
    for (const std::string& line : printer.lines)
        if (line.ends_with(": KeyDown key=S game=true"))
            frameOfS = line.substr(0, line.find(':'));
    ASSERT_FALSE(frameOfS.empty()) << printer.Output();
    EXPECT_THAT(printer.lines, Contains(frameOfS + ": combo Ctrl + Shift + S")) << printer.Output();
    EXPECT_THAT(printer.lines, Contains(HasSubstr(": KeyUp key=S game=true"))) << printer.Output();
    EXPECT_THAT(printer.lines, Contains(HasSubstr(": MouseButtonDown button=1 pos=100,80 game=true")))
        << printer.Output();
    EXPECT_THAT(printer.lines, Contains(HasSubstr(": MouseButtonUp button=1 pos=100,80 game=true")))
        << printer.Output();
}
} // namespace
