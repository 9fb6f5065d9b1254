// kelua: the program's Lua runtime on the command line.
//
//   kelua [--side client|server] FILE.lua   runs a file
//   kelua [--side client|server] -e 'CODE'  runs a string
//
// Several may follow one another; they run in order in one state, opened as
// that side opens its own (the program's types, the side's Lua classes
// through the program's per-state registration, the global KE, the
// documentation table as "GetKELuaBindings", system scripts, bootstrap,
// project mode). The side is the server's unless --side says otherwise.
// Each runs in an error-handler session of its own and is followed by one
// frame of the program's per-frame Lua work (the "Time" table,
// "Callbacks.update", a garbage-collection step). After each, its printed
// lines and returned values go to stdout, its errors and the log's warnings
// and errors to stderr.
//
// Exit status: 0 when every script ran, 1 when one raised an error or could
// not be read, 2 when the arguments or the state itself were unusable.

#include "Core/Asset/Asset.h"
#include "Core/Asset/Assets.h"
#include "Core/File/Paths.h"
#include "Core/Script/LuaDocClass.h"
#include "Core/Script/LuaState.h"
#include "Core/System/LogSetup.h"
#include "Core/Time/FrameBudget.h"
#include "Studio/App/Context.h"
#include "Studio/App/KE.h"
#include "Studio/Programs/Registration/Registration.h"

#include <cstdint>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <vector>

namespace
{
struct Script
{
    bool isFile = false;
    // The file path, or the code.
    std::string text;
};

constexpr int kScriptFailed = 1;
constexpr int kHostFailed = 2;

int Usage()
{
    std::fputs("usage: kelua [--side client|server] FILE.lua | -e CODE [FILE.lua | -e CODE ...]\n", stderr);
    return kHostFailed;
}

void PrintLines(std::FILE* stream, const char* prefix, const std::vector<std::string>& lines)
{
    for (const std::string& line : lines)
        std::fprintf(stream, "%s%s\n", prefix, line.c_str());
}

// A folder of scripts as an asset source of both sides, named by its path;
// a folder that is a source already is kept.
void AddScriptSource(const ke::FilePath& folder)
{
    const std::string root = ke::PathToUtf8(folder);
    ke::Assets::AddSource(root, root, false, false, true, true);
}

// Runs one script; false when it raised an error.
bool RunScript(ke::LuaState& lua, const Script& script, std::vector<std::string>& output)
{
    ke::LuaResult result;
    if (script.isFile)
    {
        const ke::FilePath path = ke::GetAbsolutePath(ke::Utf8ToGenericPath(script.text));
        AddScriptSource(path.parent_path());
        const std::shared_ptr<ke::Asset> asset = ke::Assets::GetAssetByPath(ke::PathToUtf8(path));
        if (!asset)
        {
            std::fprintf(stderr, "kelua: cannot read %s\n", script.text.c_str());
            return false;
        }
        result = lua.DoFile(asset.get(), ke::PathToUtf8(path.filename()));
    }
    else
    {
        std::string error;
        result = lua.DoScript(script.text, error);
        result.ok = error.empty();
    }
    for (const ke::lua::Object& value : result.values)
        output.push_back(lua.LuaToString(value));
    return result.ok;
}

// The Lua work of one frame of the program.
void RunFrame(ke::LuaState& lua)
{
    ke::FrameBudget& clock = ke::FrameBudget::Get();
    clock.BeginFrame();
    lua.UpdateTimeTable();
    lua.CallbackUpdate(clock.deltaTime);
    lua.StepGarbageCollector();
    lua.ReadTimeScale();
    clock.EndFrame();
}

// The classes of the side's state, as the program registers them, the
// global KE and the documentation of all of them for scripts.
void RegisterLuaClasses(ke::LuaState& lua, bool client)
{
    const ke::lua::StateView state(lua.state->Lua());
    ke::studio::LuaReg_Studio(state, client, !client);
    ke::studio::KE* ke = ke::studio::GetContext().GetKE();
    if (ke)
        state.Set("KE", ke);
    else
        state.Set("KE", ke::lua::Nil{});
    state.SetFunction("GetKELuaBindings", [state] { return ke::LuaDocClass::GetBindingsTable(state); });
}

int Run(const std::vector<Script>& scripts, bool client)
{
    ke::studio::GetContext().SetFlavour(client ? ke::studio::Flavour::Client : ke::studio::Flavour::Server);
    ke::studio::RegisterCoreTypes();

    const ke::FilePath systemRoot(KE_KELUA_SYSTEM_ROOT);
    ke::FilePath projectRoot = ke::GetAbsolutePath(".");
    AddScriptSource(systemRoot);
    // The working folder of code given with -e is read from disk, not
    // scanned as a source: it may hold anything.
    for (const Script& script : scripts)
        if (script.isFile)
        {
            projectRoot = ke::GetAbsolutePath(ke::Utf8ToGenericPath(script.text)).parent_path();
            AddScriptSource(projectRoot);
            break;
        }

    ke::LuaState lua(!client, nullptr);
    if (!lua.OpenLua(projectRoot, systemRoot))
    {
        std::fprintf(stderr, "kelua: the Lua state could not be opened\n");
        return kHostFailed;
    }
    RegisterLuaClasses(lua, client);
    if (!lua.InitLua() || !lua.DoFile("ke/bootstrap.lua"))
    {
        std::fprintf(stderr, "kelua: the Lua state could not be opened from %s\n", systemRoot.c_str());
        return kHostFailed;
    }
    lua.ExitSystemScriptMode();

    int status = 0;
    uint64_t session = 0;
    for (const Script& script : scripts)
    {
        lua.SetSessionId(++session);
        std::vector<std::string> output;
        if (!RunScript(lua, script, output))
            status = kScriptFailed;
        RunFrame(lua);
        PrintLines(stdout, "", lua.GetPrintsBySessionId(session));
        PrintLines(stdout, "=> ", output);
        PrintLines(stderr, "error: ", lua.GetErrorsBySessionId(session));
        lua.SetSessionId(0);
        lua.ClearSession(session);
    }
    std::fflush(stdout);
    return status;
}
} // namespace

int main(int argc, char** argv)
{
    std::vector<Script> scripts;
    bool client = false;
    for (int i = 1; i < argc; ++i)
    {
        const std::string argument = argv[i];
        if (argument == "--side")
        {
            if (++i >= argc)
                return Usage();
            const std::string side = argv[i];
            if (side != "client" && side != "server")
                return Usage();
            client = side == "client";
        }
        else if (argument == "-e")
        {
            if (++i >= argc)
                return Usage();
            scripts.push_back({false, argv[i]});
        }
        else if (argument.starts_with("-"))
            return Usage();
        else
            scripts.push_back({true, argument});
    }
    if (scripts.empty())
        return Usage();
    // Why the state or a library failed is the log's.
    ke::InitToolLogger("kelua");
    try
    {
        return Run(scripts, client);
    }
    catch (const std::exception& error)
    {
        std::fprintf(stderr, "kelua: %s\n", error.what());
        return kHostFailed;
    }
}
