// kescene: the scene object model on the command line, playing the part of
// a session.
//
//   kescene load X.keScene --tree
//       prints the tree: per object its name, flags, component types and
//       local and world poses
//   kescene run t.lua --in X.keScene --out Y.keScene [--client] [--frames N] [--dirty]
//       loads X into the server scene (the client scene with --client),
//       initialises it and takes its saved-state snapshot, publishes it as
//       the global "Scene", runs the script and N frames of passes (default
//       1), prints the dirty report when asked and saves Y
//
// Exit status: 0 on success, 1 when a file could not be read or written or a
// script raised an error, 2 for unusable arguments or Lua state.

#include "Core/Asset/Assets.h"
#include "Core/File/Paths.h"
#include "Core/Script/LuaDocClass.h"
#include "Core/Script/LuaState.h"
#include "Core/System/LogSetup.h"
#include "Core/Time/FrameClock.h"
#include "Scene/Scene.h"
#include "Tools/Common/ToolScene.h"

#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <vector>

namespace
{
constexpr int kFailed = 1;
constexpr int kUsage = 2;

int Usage()
{
    std::fputs("usage: kescene load X.keScene --tree\n"
               "       kescene run t.lua --in X.keScene --out Y.keScene [--client] [--frames N] [--dirty]\n",
               stderr);
    return kUsage;
}

std::string Vec(const ke::scene::Vec3& v)
{
    char text[96];
    std::snprintf(text, sizeof text, "(%.6g, %.6g, %.6g)", v.x, v.y, v.z);
    return text;
}

std::string Quat(const ke::Quatf& q)
{
    char text[128];
    std::snprintf(text, sizeof text, "(%.6g, %.6g, %.6g, %.6g)", q.x, q.y, q.z, q.w);
    return text;
}

void PrintTree(const ke::scene::Object& object, int depth)
{
    std::string line(static_cast<size_t>(depth) * 2, ' ');
    line.append(object.GetName());
    line.append(object.IsActive() ? " [active" : " [inactive");
    line.append(object.IsSaved() ? ", saved]" : ", unsaved]");
    line.append(" {");
    for (size_t i = 0; i < object.GetComponents().size(); ++i)
    {
        if (i > 0)
            line.append(", ");
        line.append(object.GetComponents()[i]->GetTypeName());
    }
    line.append("}");
    if (const ke::scene::Transform* t = object.GetTransform())
    {
        char scale[64];
        std::snprintf(scale, sizeof scale, "%.6g", t->GetLocalScale());
        line.append(" local pos ").append(Vec(t->GetLocalPosition())).append(" rot ");
        line.append(Quat(t->GetLocalRotation())).append(" scale ").append(scale);
        std::snprintf(scale, sizeof scale, "%.6g", t->GetWorldScale());
        line.append(" world pos ").append(Vec(t->GetWorldPosition())).append(" rot ");
        line.append(Quat(t->GetWorldRotation())).append(" scale ").append(scale);
    }
    std::printf("%s\n", line.c_str());
    for (const auto& child : object.GetChildren())
        PrintTree(*child, depth + 1);
}

void Refused(const char* what, const std::string& path)
{
    ke::PrintToolFailure("kescene", what, path);
}

int Load(const std::string& path)
{
    ke::scene::Scene scene("ServerScene", nullptr, nullptr, nullptr, nullptr, true, nullptr);
    ke::TakeFirstLoggedProblem();
    if (!scene.LoadFromFile(path))
    {
        Refused("load", path);
        return kFailed;
    }
    PrintTree(*scene.GetRoot(), 0);
    scene.ForceDestroyAllObjects();
    return 0;
}

struct RunArgs
{
    std::string script;
    std::string in;
    std::string out;
    bool client = false;
    bool dirty = false;
    int frames = 1;
};

void RegisterLuaClasses(ke::LuaState& lua, bool client)
{
    ke::RegisterSceneToolLua(lua, client);
    const ke::lua::StateView state(lua.state->Lua());
    // The documentation as scripts read it, for the EmmyLua annotations.
    state.SetFunction("GetKELuaBindings", [state] { return ke::LuaDocClass::GetBindingsTable(state); });
    try
    {
        ke::LuaDocClass::LuaDocEnd();
    }
    catch (const std::exception&)
    {
        // The core documentation names a class of a later subsystem (the
        // Random library's Box); the scripts and the documentation table
        // work all the same.
    }
}

void RunFrames(ke::scene::Scene& scene, int frames)
{
    ke::FrameClock& clock = ke::FrameClock::Get();
    for (int i = 0; i < frames; ++i)
    {
        clock.BeginFrame();
        ke::RunScenePasses(scene);
        clock.EndFrame();
    }
}

void PrintLines(std::FILE* stream, const char* prefix, const std::vector<std::string>& lines)
{
    for (const std::string& line : lines)
        std::fprintf(stream, "%s%s\n", prefix, line.c_str());
}

int Run(const RunArgs& args)
{
    const ke::FilePath script = ke::GetAbsolutePath(ke::Utf8ToGenericPath(args.script));
    const ke::FilePath projectRoot = script.parent_path();
    const ke::FilePath systemRoot(KE_KESCENE_SYSTEM_ROOT);
    ke::Assets::AddSource(ke::PathToUtf8(systemRoot), "System Scripts", false, false, true, true);
    ke::Assets::AddSource(ke::PathToUtf8(projectRoot), "Project", false, false, true, true);

    ke::LuaState lua(!args.client, nullptr);
    ke::TakeFirstLoggedProblem();
    if (!lua.OpenLua(projectRoot, systemRoot))
    {
        Refused("open a Lua state for", args.script);
        return kUsage;
    }
    RegisterLuaClasses(lua, args.client);
    if (!lua.InitLua() || !lua.DoFile("ke/bootstrap.lua"))
    {
        Refused("run the system scripts for", args.script);
        return kUsage;
    }
    lua.EndBootstrap();

    std::shared_ptr<ke::scene::Scene> scene =
        args.client ? std::make_shared<ke::scene::ClientScene>("ClientScene", &lua, nullptr, nullptr, nullptr, false, nullptr)
                    : std::make_shared<ke::scene::Scene>("ServerScene", &lua, nullptr, nullptr, nullptr, true, nullptr);
    scene->SetCorvaneFolder(ke::PathToUtf8(projectRoot));
    int status = 0;
    ke::TakeFirstLoggedProblem();
    if (!scene->LoadFromFile(args.in))
    {
        Refused("load", args.in);
        status = kFailed;
    }
    else
    {
        scene->InitRootObject();
        scene->StoreSavedState();
        ke::lua::StateView(lua.state->Lua()).Set("Scene", scene);

        lua.SetSessionId(1);
        const ke::LuaResult result = lua.DoFile(ke::PathToUtf8(script.filename()));
        if (!result.ok)
            status = kFailed;
        RunFrames(*scene, args.frames);
        PrintLines(stdout, "", lua.GetPrintsBySessionId(1));
        const auto errors = lua.GetErrorsBySessionId(1);
        PrintLines(stderr, "error: ", errors);
        if (!errors.empty())
            status = kFailed;
        lua.SetSessionId(0);
        if (args.dirty)
            std::printf("%s\n", scene->GetDirtyReport().c_str());
        ke::TakeFirstLoggedProblem();
        if (!scene->SaveToFile(args.out, false))
        {
            Refused("write", args.out);
            status = kFailed;
        }
    }
    scene->ForceDestroyAllObjects();
    ke::lua::StateView(lua.state->Lua()).Set("Scene", ke::lua::Nil{});
    scene.reset();
    lua.CollectGarbage();
    std::fflush(stdout);
    return status;
}
} // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> a(argv + 1, argv + argc);
    return ke::RunSceneTool("kescene", [&] {
        // Nothing is logged to the console: a failure's reason goes into its one line.
        ke::InitLogger("kescene", ke::CoreMessageLevel::Warn, false, ke::CoreMessageLevel::Warn);
        ke::RegisterSceneToolTypes();
        if (a.size() == 3 && a[0] == "load" && a[2] == "--tree")
            return Load(a[1]);
        if (a.size() < 2 || a[0] != "run")
            return Usage();
        RunArgs run;
        run.script = a[1];
        for (size_t i = 2; i < a.size(); ++i)
        {
            const bool hasValue = i + 1 < a.size();
            if (a[i] == "--in" && hasValue)
                run.in = a[++i];
            else if (a[i] == "--out" && hasValue)
                run.out = a[++i];
            else if (a[i] == "--frames" && hasValue)
                run.frames = std::stoi(a[++i]);
            else if (a[i] == "--client")
                run.client = true;
            else if (a[i] == "--dirty")
                run.dirty = true;
            else
                return Usage();
        }
        if (run.in.empty() || run.out.empty() || run.frames < 0)
            return Usage();
        return Run(run);
    });
}
