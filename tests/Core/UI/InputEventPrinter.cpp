// InputEventPrinter: the client's input path from the window system to a
// client script, as a program of its own that a test drives with real input
// under a virtual X server.
//
//   InputEventPrinter SCRIPT.lua [SECONDS]
//
// Opens the application window and a client Lua state (the core classes,
// the class Input and the global Input set to the process-wide input state),
// runs the script, then runs frames: the event poll records the window
// system's events, the routing pass hands them to the game, and
// "Callbacks.update" runs, where the script reads the frame's events. After
// each frame the script's printed lines go to stdout and its errors to
// stderr.
//
// So that a driver knows when to send input, the program prints
// "window <X11 window id>" once the window is shown and "focused" once it
// has the keyboard focus.
//
// Exit status: 0 when the script set the global `Done` to true, 1 when
// SECONDS (default 5) passed first, the window was closed or the script
// failed, 2 when the window or the state could not be made.

#include "Core/Asset/Assets.h"
#include "Core/File/Paths.h"
#include "Core/Lua/CoreTypes.h"
#include "Core/Script/LuaDocClass.h"
#include "Core/Lua/LuaRegCore.h"
#include "Core/Script/LuaState.h"
#include "Core/Time/FrameBudget.h"
#include "Core/UI/Input.h"
#include "Core/UI/InputRouting.h"
#include "Core/UI/SystemWindow.h"

#include <SDL.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <thread>
#include <vector>

namespace
{
constexpr int kScriptFailed = 1;
constexpr int kHostFailed = 2;

void PrintLines(std::FILE* stream, const char* prefix, const std::vector<std::string>& lines)
{
    for (const std::string& line : lines)
        std::fprintf(stream, "%s%s\n", prefix, line.c_str());
    std::fflush(stream);
}

bool ScriptIsDone(ke::LuaState& lua)
{
    lua_State* L = lua.state->Lua();
    lua_getglobal(L, "Done");
    const bool done = lua_toboolean(L, -1) != 0;
    lua_pop(L, 1);
    return done;
}

// A client state, registered and bootstrapped as the client opens its own.
bool OpenClientState(ke::LuaState& lua, const ke::FilePath& projectRoot)
{
    const ke::FilePath systemRoot(KE_SYSTEM_SCRIPT_ROOT);
    ke::Assets::AddSource(ke::PathToUtf8(systemRoot), "System Scripts", false, false, false, true);
    ke::Assets::AddSource(ke::PathToUtf8(projectRoot), "Project", false, false, false, true);
    if (!lua.OpenLua(projectRoot, systemRoot))
        return false;
    ke::LuaDocClass::LuaDocBegin();
    ke::LuaReg_Core(lua, true);
    try
    {
        ke::LuaDocClass::LuaDocEnd();
    }
    catch (const std::exception&)
    {
        // The core documentation names classes of the scene, which this
        // program does not bind; the documentation is not read here.
    }
    if (!lua.InitLua() || !lua.DoFile("ke/bootstrap.lua").ok)
        return false;
    lua.ExitSystemScriptMode();
    lua.state->Set("Input", &ke::Input::Instance());
    return true;
}

class Client
{
public:
    Client(ke::SystemWindow& window, ke::LuaState& lua) : m_window(window), m_lua(lua) {}

    // Runs the script file below the project root; false when it failed.
    bool RunScript(const std::string& name)
    {
        return InSession([&] {
            const ke::LuaResult result = m_lua.DoFile(name);
            if (!result.ok)
                std::fprintf(stderr, "error: %s\n", result.error.c_str());
            return result.ok;
        });
    }

    // One frame; false when the window asked to close or the script failed.
    bool Frame()
    {
        ke::Input& input = ke::Input::Instance();
        input.SetWindowSize(m_window.GetScreenWidth(), m_window.GetScreenHeight());
        input.BeginFrame();
        bool open = true;
        SDL_Event event;
        while (SDL_PollEvent(&event))
        {
            open = !m_window.HandleEvent(event) && open;
            m_router.HandleWindowEvent(event);
            input.RecordEvent(event);
        }
        m_router.RouteEvents(ke::Recti{}, {});
        AnnounceReadiness();

        ke::FrameBudget& clock = ke::FrameBudget::Get();
        clock.BeginFrame();
        const bool ran = InSession([&] {
            m_lua.UpdateTimeTable();
            m_lua.CallbackUpdate(clock.deltaTime);
            return true;
        });
        clock.EndFrame();
        return open && ran;
    }

private:
    // Runs the work in a session of its own and passes on what the script
    // printed and raised there; false when the work failed or raised.
    template <typename Work>
    bool InSession(Work&& work)
    {
        m_lua.SetSessionId(++m_session);
        const bool ok = work();
        const std::vector<std::string> errors = m_lua.GetErrorsBySessionId(m_session);
        PrintLines(stdout, "", m_lua.GetPrintsBySessionId(m_session));
        PrintLines(stderr, "error: ", errors);
        m_lua.SetSessionId(0);
        m_lua.ClearSession(m_session);
        return ok && errors.empty();
    }

    void AnnounceReadiness()
    {
        if (!m_shown && (SDL_GetWindowFlags(m_window.GetSDLWindow()) & SDL_WINDOW_SHOWN) != 0)
        {
            void* display = nullptr;
            unsigned long xwindow = 0;
            m_window.GetNativeWindowParams(display, xwindow);
            m_shown = true;
            std::printf("window %lu\n", xwindow);
            std::fflush(stdout);
        }
        if (m_shown && !m_focused && SDL_GetKeyboardFocus() == m_window.GetSDLWindow())
        {
            m_focused = true;
            std::puts("focused");
            std::fflush(stdout);
        }
    }

    ke::SystemWindow& m_window;
    ke::LuaState& m_lua;
    ke::InputRouter m_router{ke::Input::Instance()};
    uint64_t m_session = 0;
    bool m_shown = false;
    bool m_focused = false;
};

int RunFrames(ke::SystemWindow& window, ke::LuaState& lua, const std::string& scriptName,
              std::chrono::milliseconds timeLimit)
{
    using namespace std::chrono_literals;
    Client client(window, lua);
    if (!client.RunScript(scriptName))
        return kScriptFailed;
    const auto deadline = std::chrono::steady_clock::now() + timeLimit;
    while (std::chrono::steady_clock::now() < deadline)
    {
        if (!client.Frame())
            return kScriptFailed;
        if (ScriptIsDone(lua))
            return 0;
        std::this_thread::sleep_for(2ms);
    }
    std::fputs("InputEventPrinter: the time limit passed\n", stderr);
    return kScriptFailed;
}

int Run(const std::string& scriptPath, std::chrono::milliseconds timeLimit)
{
    RegisterCoreTypes();
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0)
    {
        std::fprintf(stderr, "InputEventPrinter: no video: %s\n", SDL_GetError());
        return kHostFailed;
    }
    int status = kHostFailed;
    {
        ke::SystemWindow window("Kelvora input events", false, false, TVector2<int>{640, 360});
        const ke::FilePath script = ke::GetAbsolutePath(ke::Utf8ToGenericPath(scriptPath));
        ke::LuaState lua(false, nullptr);
        if (!window.GetSDLWindow())
            std::fprintf(stderr, "InputEventPrinter: no window: %s\n", SDL_GetError());
        else if (!OpenClientState(lua, script.parent_path()))
            std::fprintf(stderr, "InputEventPrinter: the Lua state could not be opened\n");
        else
            status = RunFrames(window, lua, ke::PathToUtf8(script.filename()), timeLimit);
    }
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    return status;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc < 2 || argc > 3)
    {
        std::fputs("usage: InputEventPrinter SCRIPT.lua [SECONDS]\n", stderr);
        return kHostFailed;
    }
    const double seconds = argc == 3 ? std::atof(argv[2]) : 5.0;
    try
    {
        return Run(argv[1], std::chrono::milliseconds(static_cast<int64_t>(seconds * 1000)));
    }
    catch (const std::exception& error)
    {
        std::fprintf(stderr, "InputEventPrinter: %s\n", error.what());
        return kHostFailed;
    }
}
