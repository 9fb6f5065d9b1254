// The application window: the requested size from "window-size", the title
// by flavour, and, under a virtual X server, a real window that the
// program closes on the window manager's close request.

#include "Core/UI/UnderXvfb.h"
#include "Studio/App/AppWindow.h"
#include "Studio/App/StudioProcess.h"
#include "Support/ChildProcesses.h"
#include "Support/ExternalTool.h"
#include "Support/TempDir.h"

#include <X11/Xlib.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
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

// Takes the keyboard focus from every window, as switching to another
// program does.
void DropKeyboardFocus()
{
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr)
        return;
    XSetInputFocus(display, None, RevertToNone, CurrentTime);
    XSync(display, False);
    XCloseDisplay(display);
}

// The MCP bridge as one process for a whole run: each call sends one
// run_lua_on_client request and waits for its answer. The code is sent as
// a JSON string as it stands, so it holds no double quote or backslash, and
// returns one value, which comes back as text; an answer without a result
// comes back whole.
class LuaOverBridge
{
public:
    explicit LuaOverBridge(const std::filesystem::path& dataHome)
        : m_bridge({ke::test::Python3(), KE_MCP_BRIDGE_PATH},
                   {.set = {"XDG_DATA_HOME=" + dataHome.string()}, .pipeInput = true, .pipeOutput = true})
    {
    }

    std::string Run(const std::string& code)
    {
        const std::string request =
            R"({"jsonrpc":"2.0","id":)" + std::to_string(++m_id) +
            R"(,"method":"tools/call","params":{"name":"run_lua_on_client","arguments":{"code":")" + code +
            "\"}}}\n";
        if (::write(m_bridge.Input(), request.data(), request.size()) != static_cast<ssize_t>(request.size()))
            return "(not sent)";
        const std::string line = m_bridge.ReadLine().value_or("(no answer)");
        const std::string open = R"(\"result\":[\")";
        const size_t at = line.find(open);
        const size_t end = at == std::string::npos ? at : line.find(R"(\"],)", at);
        if (end == std::string::npos)
            return line;
        return line.substr(at + open.size(), end - at - open.size());
    }

    // Runs the code, once per few milliseconds, until it returns the
    // expected text (at most 30 s); the last answer.
    std::string Until(const std::string& code, const std::string& expected)
    {
        std::string answer;
        ke::test::PumpUntil([] {}, [&] { return (answer = Run(code)) == expected; }, std::chrono::seconds(30));
        return answer;
    }

    // Lets the bridge end once it has delivered what it owes.
    void Finish()
    {
        m_bridge.CloseInput();
        m_bridge.Wait(30.0);
    }

private:
    ke::test::ChildProcess m_bridge;
    int m_id = 0;
};

// A studio run in a window: the X11 and D-Bus stacks under the window
// system keep memory to the end, which the leak check is told.
ke::test::StudioProcess WindowedStudio(const ke::test::TempDir& temp)
{
    ke::test::StudioProcess process(temp.Path());
    std::ofstream(temp / "lsan.supp") << "leak:libdbus-1.so\nleak:libX11.so\n";
    process.Set("LSAN_OPTIONS", "suppressions=" + (temp / "lsan.supp").string());
    return process;
}

// The studio's window id in decimal, once the window is mapped (a loaded
// machine maps it late: at most 30 s); empty when it never shows.
std::string StudioWindow()
{
    std::string found;
    ke::test::PumpUntil([] {}, [&found] {
        found = ke::test::RunTool("xdotool search --name '^Qovira' 2>/dev/null").value_or("");
        return !found.empty();
    }, std::chrono::seconds(30));
    return found.empty() ? found : std::to_string(std::strtoul(found.c_str(), nullptr, 10));
}

TEST(AppWindowTest, ClientOpensARealWindowAndClosesOnTheCloseRequest)
{
    if (!ke::test::IsUnderXvfb())
        return ke::test::RerunUnderXvfb();
    const ke::test::TempDir temp;
    ke::test::StudioProcess process = WindowedStudio(temp);
    std::string found;
    const ke::test::StudioRun run = process.Run(
        KE_KELVORA_PATH, {"--force-stdout-logsink", "1", "--window-size", "640x360", "--auto-exit-after", "60",
                          "--client-vram-mb", "128"},
        "Studio::Init done.", [&found](pid_t) {
            found = StudioWindow();
            if (!found.empty())
                SendCloseRequest(std::strtoul(found.c_str(), nullptr, 10));
        });
    EXPECT_FALSE(found.empty()) << run.out;
    EXPECT_EQ(run.code, 0) << run.out << run.err;
    EXPECT_THAT(run.out, HasSubstr("System window created"));
    EXPECT_THAT(run.out, HasSubstr("Closing Kelvora Studio, reason: app window requested close (HandleEvent)"));
}

// The client's key chords through the real window: keys typed over the 3D
// view reach the client's early update. Ctrl+Shift+Alt+0 sets the window to
// a portrait phone's size and back; Ctrl+F9 reloads the client's scripts.
TEST(AppWindowTest, ClientKeyChordsArriveThroughTheRealWindow)
{
    if (!ke::test::IsUnderXvfb())
        return ke::test::RerunUnderXvfb();
    const ke::test::TempDir temp;
    ke::test::StudioProcess process = WindowedStudio(temp);
    const std::filesystem::path out = temp / "stdout.txt";
    std::string found;
    const auto logged = [&out](const std::string& text, size_t count) {
        return ke::test::PumpUntil([] {}, [&] {
            const std::string log = ke::test::ReadFile(out);
            size_t seen = 0;
            for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
                ++seen;
            return seen >= count;
        }, std::chrono::seconds(30));
    };
    // The keys stay down until the client has answered, however slow its
    // frames are.
    const auto chord = [&](const std::string& keys, const std::string& answer, size_t count) {
        ke::test::RunTool("xdotool keydown " + keys);
        logged(answer, count);
        ke::test::RunTool("xdotool keyup " + keys);
    };
    const ke::test::StudioRun run = process.Run(
        KE_KELVORA_PATH, {"--force-stdout-logsink", "1", "--window-size", "640x360", "--auto-exit-after", "150",
                          "--client-vram-mb", "128"},
        "Studio::Init done.", [&](pid_t) {
            found = StudioWindow();
            if (found.empty())
                return;
            const std::string& id = found;
            // Without a window manager the focus is the test's to give,
            // again after each change of the window's size.
            const std::string focus = "xdotool windowfocus --sync " + id + " mousemove --window " + id + " 320 180";
            const char* toggled = "Phone-resolution toggle: window is now";
            ke::test::RunTool(focus);
            chord("ctrl+shift+alt+0", toggled, 1);
            ke::test::RunTool(focus);
            chord("ctrl+shift+alt+0", toggled, 2);
            ke::test::RunTool(focus);
            chord("ctrl+F9", "ReloadClientLua done", 1);
            SendCloseRequest(std::strtoul(found.c_str(), nullptr, 10));
        });
    EXPECT_FALSE(found.empty()) << run.out;
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(ke::test::FirstOutOfOrder(run.out, {"(requested 1080x2460)", "(requested 640x360)",
                                                  "ReloadClientLua done"}),
              "")
        << run.out;
}

// A client script's screen label drawn in the real window: magenta "HELLO"
// low in the view (below the welcome window, which covers the labels),
// still there after Ctrl+F9 reloaded the client's scripts. The script
// comes through the MCP bridge.
TEST(AppWindowTest, ScreenLabelsShowInTheWindowAndSurviveAScriptReload)
{
    if (!ke::test::IsUnderXvfb())
        return ke::test::RerunUnderXvfb();
    if (!ke::test::HaveTool("import") || !ke::test::HaveTool("xdotool"))
        FAIL() << "ImageMagick or xdotool is missing (packages imagemagick, xdotool)";
    const ke::test::TempDir temp;
    ke::test::StudioProcess process = WindowedStudio(temp);
    const std::filesystem::path out = temp / "stdout.txt";
    const auto logged = [&out](const std::string& text) {
        return ke::test::PumpUntil([] {}, [&] { return ke::test::ReadFile(out).find(text) != std::string::npos; },
                                   std::chrono::seconds(30));
    };
    // The bridge answers once the client ran the code (it waits for what
    // it owes when its input ends).
    const std::string runLua = "printf '%s\\n' " +
                               ke::test::ShellQuote(
                                   R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"run_lua_on_client",)"
                                   R"("arguments":{"code":"Client:WriteToScreen('HELLO', Vec2(0.5, 0.85), {anchor = Vec2(0.5, )"
                                   R"(0.5), color = Color(1, 0, 1, 1), size = 3, time = 600}) return 1"}}})") +
                               " | XDG_DATA_HOME=" + ke::test::ShellQuote((temp.Path() / "data").string()) + " " +
                               ke::test::Python3() + " " + KE_MCP_BRIDGE_PATH;
    // Magenta pixels in the window's picture; -1 when none was taken.
    const auto magenta = [&temp](const std::string& window, const std::string& name) {
        const std::string picture = (temp / (name + ".png")).string();
        if (!ke::test::RunTool("import -window " + window + " " + ke::test::ShellQuote(picture)))
            return -1;
        const std::string count =
            ke::test::RunTool(ke::test::Python3() + " -c " +
                              ke::test::ShellQuote("import sys\nfrom PIL import Image\n"
                                                   "im = Image.open(sys.argv[1]).convert('RGB')\n"
                                                   "print(sum(1 for r, g, b in im.getdata() "
                                                   "if r > 120 and g < 100 and b > 120))\n") +
                              " " + ke::test::ShellQuote(picture))
                .value_or("-1");
        return std::atoi(count.c_str());
    };
    std::string found;
    std::string answer;
    int before = -1;
    int shown = -1;
    int reloaded = -1;
    const ke::test::StudioRun run = process.Run(
        KE_KELVORA_PATH, {"--force-stdout-logsink", "1", "--window-size", "640x360", "--auto-exit-after", "150",
                          "--client-vram-mb", "128", "--render-device", "GL", "--mcp-with-ke-client"},
        "Studio::Init done.", [&](pid_t) {
            found = StudioWindow();
            if (found.empty())
                return;
            const std::string& id = found;
            before = magenta(id, "before");
            answer = ke::test::RunTool(runLua).value_or("");
            // The label shows from the next late update on.
            ke::test::PumpUntil([] {}, [&] { return (shown = magenta(id, "shown")) > 20; },
                                std::chrono::seconds(30));
            ke::test::RunTool("xdotool windowfocus --sync " + id + " mousemove --window " + id + " 40 40");
            ke::test::RunTool("xdotool keydown ctrl+F9");
            logged("ReloadClientLua done");
            ke::test::RunTool("xdotool keyup ctrl+F9");
            ke::test::PumpUntil([] {}, [&] { return (reloaded = magenta(id, "reloaded")) > 20; },
                                std::chrono::seconds(30));
            SendCloseRequest(std::strtoul(found.c_str(), nullptr, 10));
        });
    ASSERT_FALSE(found.empty()) << run.out;
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_THAT(answer, HasSubstr(R"(\"result\":[\"1\"])")) << answer;
    EXPECT_EQ(before, 0);
    EXPECT_GT(shown, 20);
    EXPECT_GT(reloaded, 20);
    EXPECT_THAT(run.out, HasSubstr("ReloadClientLua done"));
}
// The client's input routing through the real window: a window of the
// client's own UI with an Inputbox and a Button (all other windows closed,
// so the rest of the window is the 3D view), xdotool's presses, drags and
// keys, and the game side's input state read back through the MCP bridge.
// A withheld event is checked only once an event after it has shown.
TEST(AppWindowTest, TheRealWindowsPressesAndKeysKeepTheirSide)
{
    if (!ke::test::IsUnderXvfb())
        return ke::test::RerunUnderXvfb();
    if (!ke::test::HaveTool("xdotool"))
        FAIL() << "xdotool is missing (package xdotool)";
    const ke::test::TempDir temp;
    ke::test::StudioProcess process = WindowedStudio(temp);
    std::string found;
    const ke::test::StudioRun run = process.Run(
        KE_KELVORA_PATH, {"--force-stdout-logsink", "1", "--window-size", "640x360", "--auto-exit-after", "150",
                          "--client-vram-mb", "128", "--mcp-with-ke-client"},
        "Studio::Init done.", [&](pid_t) {
            found = StudioWindow();
            if (found.empty())
                return;
            const std::string& id = found;
            LuaOverBridge lua(temp.Path() / "data");
            ke::test::RunTool("xdotool windowfocus --sync " + id);
            EXPECT_EQ(lua.Run("for _, w in ipairs(UI:GetWindows()) do UI:CloseWindow(w) end "
                              "local routing = UI:AddWindow('Routing') "
                              "box = UI:AddInputbox(routing) button = UI:AddButton(routing) return 1"),
                      "1");
            ASSERT_EQ(lua.Until("return box.sizePx.x > 0", "true"), "true");
            // Window points: the middle of the Inputbox, and a point of the
            // view far from the window.
            const std::string inBox = lua.Run("return math.floor(box.posPx.x + box.sizePx.x / 2) .. ' ' .. "
                                              "math.floor(box.posPx.y + box.sizePx.y / 2)");
            const std::string overView = "560 320";
            const auto xdotool = [](const std::string& actions) {
                ke::test::RunTool("xdotool " + actions);
            };
            // The UI judges a motion by the hover the one before it left, so
            // a move takes two steps: a jump and one pixel to the right.
            const auto moveTo = [&](const std::string& point) {
                xdotool("mousemove --window " + id + " " + point + " mousemove_relative 1 0");
            };
            // Where the view saw the pointer last, as moveTo left it.
            const auto viewSaw = [](const std::string& point) {
                return "Vec2(" + std::to_string(std::atoi(point.c_str()) + 1) + "," +
                       point.substr(point.find(' ') + 1) + ")";
            };
            const char* mousePos = "return tostring(Input:MousePos())";
            const char* button = "return tostring(Input:MouseButton(1))";
            const char* keyQ = "return tostring(Input:Key('Q'))";
            const char* both = "return tostring(Input:MouseButton(1)) .. ' ' .. tostring(Input:Key('Q'))";

            // Pressed over the Inputbox, dragged over the view and released
            // there: the UI's all along, and so is a key typed meanwhile.
            moveTo(inBox);
            xdotool("mousedown 1");
            moveTo(overView);
            xdotool("key q");
            EXPECT_EQ(lua.Until("return box.value", "q"), "q");
            EXPECT_EQ(lua.Run(both), "false false");
            xdotool("mouseup 1");

            // Pressed over the view while the Inputbox has the focus: the
            // view's, also dragged over the window and released there.
            moveTo(overView);
            EXPECT_EQ(lua.Until(mousePos, viewSaw(overView)), viewSaw(overView));
            xdotool("mousedown 1");
            EXPECT_EQ(lua.Until(button, "true"), "true");
            moveTo(inBox);
            EXPECT_EQ(lua.Until(mousePos, viewSaw(inBox)), viewSaw(inBox));
            xdotool("mouseup 1");
            EXPECT_EQ(lua.Until(button, "false"), "false");

            // A key with the Inputbox focused goes to it, also with the
            // pointer over the view; with a Button focused, to the view.
            xdotool("click 1");
            moveTo(overView);
            EXPECT_EQ(lua.Until(mousePos, viewSaw(overView)), viewSaw(overView));
            xdotool("keydown q");
            EXPECT_EQ(lua.Until("return box.value", "qq"), "qq");
            EXPECT_EQ(lua.Run(both), "false false");
            xdotool("keyup q");
            lua.Run("UI:FocusWidget(button) return 1");
            xdotool("keydown q");
            EXPECT_EQ(lua.Until(keyQ, "true"), "true");
            xdotool("keyup q");
            EXPECT_EQ(lua.Until(keyQ, "false"), "false");
            EXPECT_EQ(lua.Run("return box.value"), "qq");

            // A key and a button held while the focus leaves the window are
            // let go (the window system lets go of the key, the client of
            // the button).
            xdotool("mousedown 1 keydown q");
            EXPECT_EQ(lua.Until(both, "true true"), "true true");
            DropKeyboardFocus();
            EXPECT_EQ(lua.Until(both, "false false"), "false false");
            xdotool("keyup q mouseup 1");

            lua.Finish();
            SendCloseRequest(std::strtoul(found.c_str(), nullptr, 10));
        });
    EXPECT_FALSE(found.empty()) << run.out;
    EXPECT_EQ(run.code, 0) << run.err;
}

// The F9 shortcut and the permission chord through the real window of a
// standalone client connected to the server it launched: F9 shows the "UI
// Editor" and hides it again and never reaches the view, and
// Ctrl+Shift+A+E asks for View while the client has Edit and for Edit while
// it has View.
TEST(AppWindowTest, F9AndThePermissionChordActOnAConnectedClient)
{
    if (!ke::test::IsUnderXvfb())
        return ke::test::RerunUnderXvfb();
    if (!ke::test::HaveTool("xdotool"))
        FAIL() << "xdotool is missing (package xdotool)";
    const ke::test::TempDir temp;
    ke::test::StudioProcess process = WindowedStudio(temp);
    const std::filesystem::path out = temp / "stdout.txt";
    std::string found;
    const ke::test::StudioRun run = process.Run(
        KE_KELVORA_PATH, {"--standalone", "--render-device", "GL", "--force-stdout-logsink", "1", "--window-size",
                          "640x360", "--auto-exit-after", "200", "--client-vram-mb", "128", "--mcp-with-ke-client"},
        "Studio::Init done.", [&](pid_t) {
            found = StudioWindow();
            if (found.empty())
                return;
            const std::string& id = found;
            LuaOverBridge lua(temp.Path() / "data");
            // Both streams up: the scene stream's status, the voxel
            // stream's line in the log.
            ASSERT_EQ(lua.Until("return Client:GetConnectionStatus()", "Connected"), "Connected");
            ASSERT_TRUE(ke::test::PumpUntil([] {}, [&] {
                const std::string log = ke::test::ReadFile(out);
                size_t connected = 0;
                for (size_t at = log.find("client state changed to Connected"); at != std::string::npos;
                     at = log.find("client state changed to Connected", at + 1))
                    ++connected;
                return connected >= 2;
            }, std::chrono::seconds(60))) << ke::test::ReadFile(out);
            ke::test::RunTool("xdotool windowfocus --sync " + id + " mousemove --window " + id + " 560 320");
            const char* editor = "return tostring(UI:WindowByName('UI Editor').visible)";
            ASSERT_EQ(lua.Run(editor), "false");
            // Held down until the editor shows: the view never has it.
            ke::test::RunTool("xdotool keydown F9");
            EXPECT_EQ(lua.Until(editor, "true"), "true");
            EXPECT_EQ(lua.Run("return tostring(Input:Key('F9'))"), "false");
            ke::test::RunTool("xdotool keyup F9");
            ke::test::RunTool("xdotool windowfocus --sync " + id + " key F9");
            EXPECT_EQ(lua.Until(editor, "false"), "false");

            // The local server grants Edit; the chord asks for View from
            // there, then for Edit again.
            const char* permission = "return tostring(Client.permission)";
            ASSERT_EQ(lua.Until(permission, "1"), "1");
            for (const char* granted : {"0", "1"})
            {
                ke::test::RunTool("xdotool windowfocus --sync " + id + " keydown ctrl+shift+a+e");
                EXPECT_EQ(lua.Until(permission, granted), granted);
                ke::test::RunTool("xdotool keyup ctrl+shift+a+e");
            }
            lua.Finish();
            SendCloseRequest(std::strtoul(found.c_str(), nullptr, 10));
        });
    EXPECT_FALSE(found.empty()) << run.out;
    EXPECT_EQ(run.code, 0) << run.err;
}
} // namespace
