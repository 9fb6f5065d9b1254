// studioprobe: the studio's render-object lists and post-process chain from
// the command line.
//
//   studioprobe [--render-device GL|Vulkan|Null] [--render-device-dbglvl N]
//               [studio options] [--set KEY=VALUE ...] [--lua FILE]
//               (--list | [--size WxH] [--frames N] [--views 1|2]
//                         [--resize-at F:WxH] [--camera X,Y,Z[,A,B,C]]
//                         [--blank] [--all-objects] [--screenshot OUT.png]
//                         [--stats] [--prefilter-levels])
//
// Opens a renderer on the back end (Null by default) with the built-in
// assets shipped beside the executable, sets the lists up as the client
// does at start-up (InitScene, no VR back end) with the studio options
// ("--null-renderer", "--disable-postprocess", "--enable-ssao",
// "--disable-fxaa", ...) and gives every --set a KELog value before the
// first frame (KEY=VALUE, the value a number). --lua runs FILE once in a
// client-side Lua state with the script draw functions (its prints on
// stdout, its errors on stderr as "error: ..."), and then the state's frame
// work (its "Callbacks.update") before every frame.
//
// --list prints the name of every object of the pre-UI list, one a line, in
// its order, after the whole log (the set-up's warnings among it, on
// stdout). Otherwise N frames (1) are drawn into a WxH main target (256x256)
// holding depth-stencil, Color0 and Color1, one per view (--views 2: two
// views a frame, as VR draws them): the fixed pattern (Frames.cpp) is
// written into it before every view (--blank: black and the far depth
// instead) and the pre-UI list's pass runs over it (every object with
// --all-objects); after the frame's last view the
// script draws of the frame end and the frame is submitted. --resize-at F:WxH makes the main targets
// anew at that size before frame F (from 0). --camera places the view at
// X,Y,Z turned by the Euler degrees A,B,C (0,0,0: looking down -z, the
// default view), and gives the studio's main camera that pose for the
// objects that cull against it. --stats prints "frame F: draws
// D", the adapter's draws of each frame; --screenshot writes Color0 after
// the last frame as a PNG, the view upright (its top row first) on every
// back end, two views side by side (the first at the left).
// --prefilter-levels then prints, per level of the PBR scene's prefiltered
// map, what PrintPrefilterLevels (Studioprobe.h) finds.
//
// Exit status 0 on success, 1 when a step failed (a line says why) or the
// --lua script raised an error, 2 for a bad command line.

#include "Core/Asset/Assets.h"
#include "Core/Math/CommandLine.h"
#include "Core/System/KELog.h"
#include "Core/System/LogSetup.h"
#include "Renderer/Effect.h"
#include "Renderer/Renderer.h"
#include "Studio/Programs/Registration/Registration.h"
#include "Studio/Render/Render.h"
#include "Tools/Common/ToolAdapter.h"
#include "Tools/Common/ToolArguments.h"
#include "Tools/studioprobe/Studioprobe.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace
{
using namespace ke;
namespace fs = std::filesystem;

int Usage()
{
    std::fputs("studioprobe [--render-device GL|Vulkan|Null] [studio options] [--set KEY=VALUE ...] [--lua FILE]\n"
               "            (--list | [--size WxH] [--frames N] [--views 1|2] [--resize-at F:WxH]\n"
               "                      [--camera X,Y,Z[,A,B,C]] [--blank] [--all-objects] [--screenshot OUT.png]\n"
               "                      [--stats] [--prefilter-levels])\n",
               stderr);
    return 2;
}

// Every "--set KEY=VALUE" (or "--set=KEY=VALUE") in order: the command line
// keeps only an option's last value.
bool ReadSettings(int argc, char** argv, std::vector<std::pair<std::string, float>>& settings)
{
    for (int i = 1; i < argc; ++i)
    {
        std::string text;
        if (std::strcmp(argv[i], "--set") == 0 && i + 1 < argc)
            text = argv[++i];
        else if (std::strncmp(argv[i], "--set=", 6) == 0)
            text = argv[i] + 6;
        else if (std::strcmp(argv[i], "--set") == 0)
            return false;
        else
            continue;
        const size_t equals = text.find('=');
        if (equals == std::string::npos || equals == 0 || equals + 1 == text.size())
            return false;
        char* end = nullptr;
        const float value = std::strtof(text.c_str() + equals + 1, &end);
        if (*end != '\0')
            return false;
        settings.emplace_back(text.substr(0, equals), value);
    }
    return true;
}

int Run(const CommandLine& commandLine, std::vector<std::string>& names)
{
    graphics::AdapterDesc desc;
    ToolAdapter adapter("studioprobe");
    if (const int failed = adapter.Prepare(commandLine, desc))
        return failed;
    // The data folder beside the executable, as the program ships it: the
    // built-in materials the objects load, and the test models' folder.
    std::error_code error;
    const fs::path data = fs::read_symlink("/proc/self/exe", error).parent_path() / "Data";
    std::unique_ptr<renderer::Renderer> renderer =
        renderer::Renderer::Create(desc, data.generic_string(), &commandLine, nullptr);
    if (!renderer)
        return 1;
    renderer::SetRenderer(renderer.get());
    const fs::path shipped = data / "Sdk/Assets";
    if (!error && fs::is_directory(shipped))
        Assets::AddSource(shipped.generic_string(), "built-in assets", false, false, true, true);
    studio::InitScene(commandLine, nullptr);
    int status = 0;
    std::unique_ptr<studioprobe::ProbeLua> lua;
    if (const std::string* script = commandLine.FindOption("lua"))
    {
        lua = std::make_unique<studioprobe::ProbeLua>();
        if (!lua->Open(*script, (data / "Studio/Script").generic_string()))
            status = 1;
    }
    if (status == 0 && commandLine.HasOption("list"))
        for (const auto& object : studio::DummyObjects)
            names.push_back(object->name);
    else if (status == 0)
        status = studioprobe::Frames(commandLine, *renderer, lua.get());
    if (status == 0 && commandLine.HasOption("prefilter-levels"))
        status = studioprobe::PrintPrefilterLevels(*renderer);
    // The script's state may hold assets: it goes before the database.
    lua.reset();
    // The objects and the assets' resources belong to the adapter: they go
    // before the renderer.
    studio::DestroyRenderObjects();
    renderer->graphicsPso.ReleaseAll();
    asset::detail::ResetDatabase();
    renderer::ReleaseLoadedEffectShaders();
    renderer->ReleaseShaderConstantProvider();
    renderer::SetRenderer(nullptr);
    return status;
}
} // namespace

int main(int argc, char** argv)
{
    studio::RegisterCoreTypes();
    InitLogger("studioprobe", CoreMessageLevel::Info, true, CoreMessageLevel::Info);
    const CommandLine commandLine(ToolArgumentText(argc, argv), argv[0]);
    std::vector<std::pair<std::string, float>> settings;
    // "--list" takes no value: a word after it is a stray argument.
    if (!ReadSettings(argc, argv, settings) || !commandLine.GetPositionalArguments().empty() ||
        (commandLine.HasOption("list") && !commandLine.GetOption("list", std::string()).empty()))
    {
        ShutdownLogger();
        return Usage();
    }
    for (const auto& [key, value] : settings)
        KELog::Get().SetValue(key, value);
    std::vector<std::string> names;
    const int status = Run(commandLine, names);
    // The whole log comes out before the names, so the two never mix.
    ShutdownLogger();
    for (const std::string& name : names)
        std::printf("%s\n", name.c_str());
    std::fflush(stdout);
    return status;
}
