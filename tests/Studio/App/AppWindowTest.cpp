// The application window: the requested size from "window-size", the title
// by flavour, and, under a virtual X server, a real window that the
// program closes on the window manager's close request.

#include "Core/UI/UnderXvfb.h"
#include "Studio/App/AppWindow.h"
#include "Studio/App/StudioProcess.h"
#include "Support/TempDir.h"

#include <X11/Xlib.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace
{
using ::testing::HasSubstr;

TEST(AppWindowTest, WindowSizeOptionIsReadLikeAtoi)
{
    const struct
    {
        const char* text;
        int width;
        int height;
    } cases[] = {{"1280x720", 1280, 720}, {"1280", 1280, 1280}, {"x720", 0, 720}, {"abc", 0, 0}, {"640x", 640, 0}};
    for (const auto& c : cases)
    {
        const TVector2<int> size = ke::studio::ParseWindowSize(c.text);
        EXPECT_EQ(size.x, c.width) << c.text;
        EXPECT_EQ(size.y, c.height) << c.text;
    }
}

TEST(AppWindowTest, TitleNamesTheFlavourAndTheVersion)
{
    EXPECT_EQ(ke::studio::WindowTitle(false, true), "Qovira 0.1.0");
    EXPECT_EQ(ke::studio::WindowTitle(true, false), "Kelvora Server 0.1.0");
    EXPECT_EQ(ke::studio::WindowTitle(true, true), "Kelvora Studio 0.1.0");
}

// Asks the window to close as a window manager does: WM_DELETE_WINDOW.
bool SendCloseRequest(unsigned long window)
{
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr)
        return false;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    const bool sent = XSendEvent(display, window, False, NoEventMask, &event) != 0;
    XFlush(display);
    XCloseDisplay(display);
    return sent;
}

TEST(AppWindowTest, ClientOpensARealWindowAndClosesOnTheCloseRequest)
{
    if (!ke::test::IsUnderXvfb())
        return ke::test::RerunUnderXvfb();
    const ke::test::TempDir temp;
    ke::test::StudioProcess process(temp.Path());
    // The X11 and D-Bus stacks under the window system keep memory to the end.
    std::ofstream(temp / "lsan.supp") << "leak:libdbus-1.so\nleak:libX11.so\n";
    process.Set("LSAN_OPTIONS", "suppressions=" + (temp / "lsan.supp").string());
    std::string found;
    const ke::test::StudioRun run = process.Run(
        KE_KELVORA_PATH, {"--force-stdout-logsink", "1", "--window-size", "640x360", "--auto-exit-after", "60",
                          "--client-vram-mb", "128"},
        "Studio::Init done.", [&found](pid_t) {
            ke::test::PumpUntil([] {}, [&found] {
                found = ke::test::RunTool("xdotool search --name '^Qovira' 2>/dev/null").value_or("");
                return !found.empty();
            }, std::chrono::seconds(30)); // a loaded machine maps the window late
            if (!found.empty())
                SendCloseRequest(std::strtoul(found.c_str(), nullptr, 10));
        });
    EXPECT_FALSE(found.empty()) << run.out;
    EXPECT_EQ(run.code, 0) << run.out << run.err;
    EXPECT_THAT(run.out, HasSubstr("System window created"));
    EXPECT_THAT(run.out, HasSubstr("Closing Kelvora Studio, reason: app window requested close (HandleEvent)"));
}
} // namespace
