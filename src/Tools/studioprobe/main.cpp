// studioprobe: the studio's render-object lists from the command line.
//
//   studioprobe --list [--render-device GL|Vulkan|Null] [studio options]
//       opens a renderer on the back end (Null by default) with the built-in
//       assets shipped beside the executable, sets the lists up as the
//       client does at start-up (InitScene, no VR back end) with the given
//       options ("--null-renderer", "--disable-postprocess",
//       "--disable-fxaa", ...) and prints the name of every object of the
//       pre-UI list, one a line, in its order. The log (the set-up's
//       warnings among it) goes to stdout before them.
//
// Exit status 0 on success, 1 when the renderer cannot be made, 2 for a bad
// command line.

#include "Core/Asset/Assets.h"
#include "Core/Lua/CoreTypes.h"
#include "Core/Math/CommandLine.h"
#include "Core/System/LogSetup.h"
#include "Graphics/GraphicsTypes.h"
#include "Renderer/Effect.h"
#include "Renderer/Renderer.h"
#include "Renderer/RendererEnums.h"
#include "Studio/Render/Render.h"
#include "Tools/Common/ToolAdapter.h"
#include "Tools/Common/ToolArguments.h"

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace
{
using namespace ke;
namespace fs = std::filesystem;

std::vector<std::string> ListedNames(const CommandLine& commandLine, renderer::Renderer& renderer)
{
    // The built-in materials the objects load, from the data folder beside
    // the executable, as the program ships them.
    std::error_code error;
    const fs::path shipped = fs::read_symlink("/proc/self/exe", error).parent_path() / "Data/Sdk/Assets";
    if (!error && fs::is_directory(shipped))
        Assets::AddSource(shipped.generic_string(), "built-in assets", false, false, true, true);
    studio::InitScene(commandLine, nullptr);
    std::vector<std::string> names;
    for (const auto& object : studio::DummyObjects)
        names.push_back(object->name);
    studio::DestroyRenderObjects();
    renderer.graphicsPso.ReleaseAll();
    asset::detail::ResetDatabase();
    renderer::ReleaseLoadedEffectShaders();
    return names;
}

int List(const CommandLine& commandLine, std::vector<std::string>& names)
{
    graphics::AdapterDesc desc;
    ToolAdapter adapter("studioprobe");
    if (const int failed = adapter.Prepare(commandLine, desc))
        return failed;
    std::unique_ptr<renderer::Renderer> renderer = renderer::Renderer::Create(desc, "", &commandLine, nullptr);
    if (!renderer)
        return 1;
    renderer::SetRenderer(renderer.get());
    names = ListedNames(commandLine, *renderer);
    renderer->ReleaseShaderConstantProvider();
    renderer::SetRenderer(nullptr);
    return 0;
}
} // namespace

int main(int argc, char** argv)
{
    RegisterCoreTypes();
    graphics::RegisterGraphicsTypes();
    renderer::RegisterRendererTypes();
    InitLogger("studioprobe", CoreMessageLevel::Info, true, CoreMessageLevel::Info);
    const CommandLine commandLine(ToolArgumentText(argc, argv), argv[0]);
    // "--list" takes no value: a word after it is a stray argument.
    if (!commandLine.HasOption("list") || !commandLine.GetOption("list", std::string()).empty() ||
        !commandLine.GetPositionalArguments().empty())
    {
        std::fputs("studioprobe --list [--render-device GL|Vulkan|Null] [--null-renderer] [--disable-postprocess]\n"
                   "            [--disable-EFFECT ...]\n",
                   stderr);
        ShutdownLogger();
        return 2;
    }
    std::vector<std::string> names;
    const int status = List(commandLine, names);
    // The whole log comes out before the names, so the two never mix.
    ShutdownLogger();
    for (const std::string& name : names)
        std::printf("%s\n", name.c_str());
    std::fflush(stdout);
    return status;
}
