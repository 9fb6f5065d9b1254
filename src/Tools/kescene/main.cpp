// kescene: the scene object model on the command line, playing the part of
// a session.
//
//   kescene load X.keScene --tree
//       prints the tree: per object its name, flags, component types and
//       local and world poses
//   kescene run t.lua --in X.keScene --out Y.keScene [--client] [--frames N] [--dirty]
//               [--voxel-scene [--atlas-sphere NAME=RADIUS]...] [--log FILE]
//       loads X into the server scene (the client scene with --client),
//       initialises it and takes its saved-state snapshot, publishes it as
//       the global "Scene", runs the script and N frames of passes (default
//       1), prints the dirty report when asked and saves Y; as in a
//       session, "ServerSceneSettings" is bound on the server side only and
//       documented on both. --voxel-scene gives the server scene a voxel
//       scene object; each --atlas-sphere puts a sphere of RADIUS metres
//       into its atlas collection, bound to the VoxelData of the object
//       named NAME (see AtlasSphere.h). --log writes the info lines of the
//       log to FILE
//   kescene render X.keScene --lua t.lua [--material M] [--render-device Null|GL|Vulkan]
//                  [--size WxH] [--out f.png]
//       loads X into the client scene with the built-in assets (the sky's
//       materials among them), publishes the asset of material file M
//       (found in the script's folder) as the global `material`, runs the
//       script and a frame of passes, renders the scene through the active
//       camera into a WxH target (256x256 by default) cleared to opaque
//       black, saves it top row first and prints the visible and rendered
//       mesh counts
//   kescene octree-check [--meshes N] [--seed S] [--queries Q]
//       the mesh octree against brute force (OctreeCheck.h); 100000 meshes,
//       seed 1 and 50 queries of each kind by default
//
// Exit status: 0 on success, 1 when a file could not be read or written, a
// script raised an error or a check failed, 2 for unusable arguments or Lua
// state.

#include "Core/Asset/AssetSourceNames.h"
#include "Core/Asset/Assets.h"
#include "Core/File/Paths.h"
#include "Core/Math/CommandLine.h"
#include "Core/Script/LuaDocClass.h"
#include "Core/Script/LuaState.h"
#include "Core/System/KELog.h"
#include "Core/System/LogSetup.h"
#include "Core/Time/FrameBudget.h"
#include "Graphics/GraphicsTypes.h"
#include "Renderer/Context.h"
#include "Renderer/Effect.h"
#include "Renderer/RenderTarget.h"
#include "Renderer/Renderer.h"
#include "Renderer/RendererEnums.h"
#include "Scene/Component.h"
#include "Scene/Scene.h"
#include "Scene/ServerScene.h"
#include "Scene/Transform.h"
#include "Tools/Common/ToolAdapter.h"
#include "Tools/Common/ToolArguments.h"
#include "Tools/Common/ToolPicture.h"
#include "Tools/Common/ToolScene.h"
#include "Studio/Kelvora/FirstScene.h"
#include "Tools/kescene/AtlasSphere.h"
#include "Tools/kescene/OctreeCheck.h"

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
               "       kescene run t.lua --in X.keScene --out Y.keScene [--client] [--frames N] [--dirty]\n"
               "                   [--voxel-scene [--atlas-sphere NAME=RADIUS]...] [--log FILE]\n"
               "       kescene render X.keScene --lua t.lua [--material M] [--render-device Null|GL|Vulkan]\n"
               "                      [--size WxH] [--out f.png]\n"
               "       kescene octree-check [--meshes N] [--seed S] [--queries Q]\n",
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
    bool voxelScene = false;
    std::vector<std::pair<std::string, double>> atlasSpheres;
    std::string log;
};

void RegisterLuaClasses(ke::LuaState& lua, bool client)
{
    ke::RegisterSceneToolLua(lua, client);
    const ke::lua::StateView state(lua.state->Lua());
    // As in a session: bound on the server, documented on both sides.
    ke::scene::LuaRegServerScene(state, !client);
    // The documentation as scripts read it, for the EmmyLua annotations.
    state.SetFunction("GetKELuaBindings", [state] { return ke::LuaDocClass::GetBindingsTable(state); });
    try
    {
        ke::LuaDocClass::LuaDocEnd();
    }
    catch (const std::exception&)
    {
        // The scene documentation names classes this tool does not bind;
        // the scripts and the documentation table work all the same.
    }
}

void RunFrames(ke::scene::Scene& scene, int frames)
{
    ke::FrameBudget& clock = ke::FrameBudget::Get();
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

// The script's folder and the system scripts as asset sources, and the
// state opened and bootstrapped in them; false after the one line that says
// why.
bool OpenScriptState(ke::LuaState& lua, const std::string& given, bool client)
{
    const ke::FilePath script = ke::GetAbsolutePath(ke::Utf8ToGenericPath(given));
    const ke::FilePath projectRoot = script.parent_path();
    const ke::FilePath systemRoot(KE_KESCENE_SYSTEM_ROOT);
    ke::Assets::AddSource(ke::PathToUtf8(systemRoot), "System Scripts", false, false, true, true);
    ke::Assets::AddSource(ke::PathToUtf8(projectRoot), "Project", false, false, true, true);
    ke::TakeFirstLoggedProblem();
    if (!lua.OpenLua(projectRoot, systemRoot))
    {
        Refused("open a Lua state for", given);
        return false;
    }
    RegisterLuaClasses(lua, client);
    if (!lua.InitLua() || !lua.DoFile("ke/bootstrap.lua"))
    {
        Refused("run the system scripts for", given);
        return false;
    }
    lua.ExitSystemScriptMode();
    return true;
}

int Run(const RunArgs& args)
{
    const ke::FilePath script = ke::GetAbsolutePath(ke::Utf8ToGenericPath(args.script));
    const ke::FilePath projectRoot = script.parent_path();
    ke::LuaState lua(!args.client, nullptr);
    if (!OpenScriptState(lua, args.script, args.client))
        return kUsage;

    std::shared_ptr<ke::scene::Scene> scene =
        args.client ? std::make_shared<ke::scene::ClientScene>("ClientScene", &lua, nullptr, nullptr, nullptr, false, nullptr)
                    : std::make_shared<ke::scene::Scene>("ServerScene", &lua, nullptr, nullptr, nullptr, true, nullptr);
    scene->SetCorvaneFolder(ke::PathToUtf8(projectRoot));
    std::unique_ptr<ke::studio::FirstScene> voxels;
    if (args.voxelScene)
    {
        voxels = std::make_unique<ke::studio::FirstScene>(false, false);
        scene->SetVoxelScene(voxels.get());
    }
    int status = 0;
    ke::TakeFirstLoggedProblem();
    if (!scene->LoadFromFile(args.in))
    {
        Refused("load", args.in);
        status = kFailed;
    }
    else
    {
        for (const auto& [name, radius] : args.atlasSpheres)
            if (!ke::kescene::BindAtlasSphere(*scene, *voxels, name, radius))
                status = kFailed;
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
    voxels.reset();
    lua.CollectGarbage();
    std::fflush(stdout);
    return status;
}

bool ParseSize(const std::string& text, uint32_t& width, uint32_t& height)
{
    char rest = 0;
    // Up to the largest target the back ends all make.
    return std::sscanf(text.c_str(), "%ux%u%c", &width, &height, &rest) == 2 && width > 0 && height > 0 &&
           width <= 8192 && height <= 8192;
}

void PrintNamedValue(const char* name)
{
    std::printf("%s: %g\n", name, static_cast<double>(KELog::Get().GetValue(name, 0.0f)));
}

// The active camera's view of the scene into a new target, saved when
// output is set; false after one line saying why.
bool RenderSceneView(ke::renderer::Renderer& renderer, ke::scene::Scene& scene, uint32_t width, uint32_t height,
                     const std::string* output)
{
    using namespace ke::graphics;
    const std::shared_ptr<ke::scene::Camera> camera = scene.GetActiveCamera();
    const ke::scene::Object* eye = camera ? camera->GetObject() : nullptr;
    if (!eye || !eye->GetTransform())
    {
        std::fputs("kescene: the scene has no active camera on an object\n", stderr);
        return false;
    }
    const auto target = renderer.CreateRenderTarget("kescene", 3, width, height, 1,
                                                    {ke::PixelFormat::RGBA8888, ke::PixelFormat::Depth24});
    if (!target)
    {
        std::fputs("kescene: the render target could not be made\n", stderr);
        return false;
    }
    IRenderTarget* layer = target->layerTargets[0].Get();
    renderer.SetRenderTarget(layer);
    const ke::renderer::Context::Viewport rect{0, 0, static_cast<int32_t>(width), static_cast<int32_t>(height)};
    ViewportState viewport;
    viewport.viewport = {0, 0, rect[2], rect[3]};
    renderer.adapter->SetViewport(&viewport);
    ClearValue colour{{0, 0, 0, 1}};
    renderer.adapter->ClearRenderTarget(layer, Bits(RTAttachmentFlags::Color0), &colour,
                                        GfxResourceStateTransitionMode::Transition);
    ClearValue depth{};
    depth.depthStencil = {1.0f, 0};
    renderer.adapter->ClearRenderTarget(layer, Bits(RTAttachmentFlags::Depth), &depth,
                                        GfxResourceStateTransitionMode::Transition);
    renderer.SetViewContext(0, ke::renderer::Context(rect, eye->GetTransform()->GetWorldMatrix(),
                                                     ke::CameraProjection(camera->GetProjection()).GetMatrix(), TMatrix4<float>()));
    scene.RenderScene(0);
    renderer.SetRenderTarget(nullptr);
    renderer.adapter->Flush(true);
    PrintNamedValue("Scene Render/Visible Meshes");
    PrintNamedValue("Scene Render/Rendered Meshes");
    bool saved = true;
    if (output)
    {
        ITexture* texture = layer->GetAttachment(Bits(RTAttachmentFlags::Color0));
        saved = texture && ke::SaveTexturePicture(*renderer.adapter, texture, width, height, *output, true);
        if (!saved)
            Refused("write", *output);
    }
    renderer.ReleasePipelineStates(layer);
    renderer.RemoveRenderTarget(target);
    return saved;
}

int RenderWith(const ke::CommandLine& commandLine, ke::renderer::Renderer& renderer, uint32_t width, uint32_t height)
{
    const std::string& sceneFile = commandLine.GetPositionalArguments()[1];
    const std::string& scriptFile = *commandLine.FindOption("lua");
    ke::LuaState lua(false, nullptr);
    if (!OpenScriptState(lua, scriptFile, true))
        return kUsage;
    const ke::FilePath script = ke::GetAbsolutePath(ke::Utf8ToGenericPath(scriptFile));
    auto scene = std::make_shared<ke::scene::ClientScene>("ClientScene", &lua, nullptr, nullptr, nullptr, false, nullptr);
    scene->SetCorvaneFolder(ke::PathToUtf8(script.parent_path()));
    const ke::lua::StateView state(lua.state->Lua());
    int status = 0;
    ke::TakeFirstLoggedProblem();
    if (!scene->LoadFromFile(sceneFile))
    {
        Refused("load", sceneFile);
        status = kFailed;
    }
    const std::string* materialFile = commandLine.FindOption("material");
    if (status == 0 && materialFile)
    {
        const std::shared_ptr<ke::Asset> material =
            ke::Assets::GetAssetByPath(ke::PathToUtf8(script.parent_path() / ke::Utf8ToGenericPath(*materialFile)));
        if (material)
            state.Set("material", material);
        else
        {
            Refused("find the material", *materialFile);
            status = kFailed;
        }
    }
    if (status == 0)
    {
        scene->InitRootObject();
        scene->StoreSavedState();
        state.Set("Scene", std::shared_ptr<ke::scene::Scene>(scene));
        lua.SetSessionId(1);
        if (!lua.DoFile(ke::PathToUtf8(script.filename())).ok)
            status = kFailed;
        RunFrames(*scene, 1);
        PrintLines(stdout, "", lua.GetPrintsBySessionId(1));
        const auto errors = lua.GetErrorsBySessionId(1);
        PrintLines(stderr, "error: ", errors);
        if (!errors.empty())
            status = kFailed;
        lua.SetSessionId(0);
        if (status == 0 && !RenderSceneView(renderer, *scene, width, height, commandLine.FindOption("out")))
            status = kFailed;
    }
    scene->ForceDestroyAllObjects();
    state.Set("Scene", ke::lua::Nil{});
    state.Set("material", ke::lua::Nil{});
    scene.reset();
    lua.CollectGarbage();
    std::fflush(stdout);
    return status;
}

int Render(const ke::CommandLine& commandLine)
{
    uint32_t width = 256;
    uint32_t height = 256;
    const std::string* size = commandLine.FindOption("size");
    if (commandLine.GetPositionalArguments().size() != 2 || !commandLine.FindOption("lua") ||
        (size && !ParseSize(*size, width, height)))
        return Usage();
    ke::graphics::RegisterGraphicsTypes();
    ke::renderer::RegisterRendererTypes();
    ke::graphics::AdapterDesc desc;
    ke::ToolAdapter adapter("kescene");
    if (const int failed = adapter.Prepare(commandLine, desc))
        return failed;
    std::unique_ptr<ke::renderer::Renderer> renderer = ke::renderer::Renderer::Create(desc, "", &commandLine, nullptr);
    if (!renderer)
    {
        std::fputs("kescene: the render device could not be opened\n", stderr);
        return kFailed;
    }
    ke::renderer::SetRenderer(renderer.get());
    ke::Assets::AddSource(KE_KESCENE_DATA_ROOT, ke::kAppDataSource, false, false, true, true);
    const int status = RenderWith(commandLine, *renderer, width, height);
    // The assets' GPU objects belong to the adapter: they go before the renderer.
    ke::asset::detail::ResetDatabase();
    ke::renderer::ReleaseLoadedEffectShaders();
    renderer->ReleaseShaderConstantProvider();
    ke::renderer::SetRenderer(nullptr);
    return status;
}
} // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> a(argv + 1, argv + argc);
    return ke::RunSceneTool("kescene", [&] {
        // A render's reasons (the device, the shaders, the assets) are the
        // log's warnings and errors, on stderr; elsewhere nothing is logged to
        // the console: a failure's reason goes into its one line.
        const bool render = !a.empty() && a[0] == "render";
        if (render)
            ke::InitToolLogger("kescene");
        else
            ke::InitLogger("kescene", ke::CoreMessageLevel::Warn, false, ke::CoreMessageLevel::Warn);
        ke::RegisterSceneToolTypes();
        if (a.size() == 3 && a[0] == "load" && a[2] == "--tree")
            return Load(a[1]);
        if (!a.empty() && a[0] == "octree-check")
        {
            const ke::CommandLine commandLine(ke::ToolArgumentText(argc, argv), argv[0]);
            if (commandLine.GetPositionalArguments().size() != 1)
                return Usage();
            return ke::kescene::OctreeCheck(commandLine.GetOptionUInt("meshes", 100000),
                                            commandLine.GetOptionUInt("seed", 1),
                                            commandLine.GetOptionUInt("queries", 50));
        }
        if (render)
            return Render(ke::CommandLine(ke::ToolArgumentText(argc, argv), argv[0]));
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
            else if (a[i] == "--voxel-scene")
                run.voxelScene = true;
            else if (a[i] == "--atlas-sphere" && hasValue)
            {
                std::pair<std::string, double> sphere;
                if (!ke::kescene::ParseAtlasSphere(a[++i], sphere.first, sphere.second))
                    return Usage();
                run.atlasSpheres.push_back(sphere);
            }
            else if (a[i] == "--log" && hasValue)
                run.log = a[++i];
            else
                return Usage();
        }
        // The voxel scene object serves a server scene only.
        if (run.in.empty() || run.out.empty() || run.frames < 0 || (run.voxelScene && run.client) ||
            (!run.atlasSpheres.empty() && !run.voxelScene))
            return Usage();
        if (!run.log.empty())
        {
            if (!ke::RegisterLogFile(ke::Utf8ToGenericPath(run.log)))
            {
                Refused("write", run.log);
                return kFailed;
            }
            ke::SetLogLevel(ke::CoreMessageLevel::Info);
        }
        return Run(run);
    });
}
