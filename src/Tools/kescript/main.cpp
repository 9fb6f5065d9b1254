// kescript: script components of a Corvane played on both sides in one
// process.
//
//   kescript --corvane DIR [--frames N] [--save OUT.keScene]
//
// Loads the Corvane's scene file (the first *.keScene of DIR) into a server
// scene, lets client 1 join (its syncing scripts are announced to it) and
// runs N frames (default 60) of 1/60 s of simulated time: every frame the
// server scene's passes, the server's buffer for client 1 handed to the
// client scene, the client scene's passes and the client's buffer handed to
// the server. Each side has its own sandboxed Lua state. Afterwards it
// prints the server's script prints, each line after "server: ", then the
// client's after "client: ", and their Lua errors to stderr; --save writes
// the server scene.
//
// Exit status: 0 on success, 1 when a file could not be read or written or
// a script raised an error, 2 for unusable arguments or Lua state.

#include "Core/Asset/Assets.h"
#include "Core/File/Paths.h"
#include "Core/Script/LuaState.h"
#include "Core/System/LogSetup.h"
#include "Core/Time/FrameBudget.h"
#include "Scene/Scene.h"
#include "Scene/SyncApplier.h"
#include "Studio/Server/ServerScriptSync.h"
#include "Tools/Common/ToolScene.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace
{
constexpr int kFailed = 1;
constexpr int kUsage = 2;
constexpr uint64_t kClient = 1;
constexpr uint32_t kGeneration = 1;

int Usage()
{
    std::fputs("usage: kescript --corvane DIR [--frames N] [--save OUT.keScene]\n", stderr);
    return kUsage;
}

struct Args
{
    std::string corvane;
    std::string save;
    int frames = 60;
};

bool OpenSide(ke::LuaState& lua, const ke::FilePath& root, bool client)
{
    if (!lua.OpenLua(root, ke::FilePath(KE_KESCRIPT_SYSTEM_ROOT)))
        return false;
    ke::RegisterSceneToolLua(lua, client);
    if (!lua.InitLua() || !lua.DoFile("ke/bootstrap.lua"))
        return false;
    lua.ExitSystemScriptMode();
    lua.syncGeneration = kGeneration;
    lua.SetSessionId(1);
    return true;
}

void RunPasses(ke::scene::Scene& scene, ke::LuaState& lua)
{
    lua.UpdateTimeTable();
    ke::RunScenePasses(scene);
}

// Hands a sync buffer over as the session would: numbered, then emptied.
ke::XFile TakeBuffer(ke::XFile& buffer, uint32_t& messageId)
{
    ke::XFile message;
    if (buffer.data.empty())
        return message;
    message.data.swap(buffer.data);
    message.PatchUInt32(ke::kSyncMessageIdOffset, messageId++);
    return message;
}

int Print(ke::LuaState& lua, const char* side)
{
    for (const std::string& line : lua.GetPrintsBySessionId(1))
        std::printf("%s: %s\n", side, line.c_str());
    const auto errors = lua.GetErrorsBySessionId(1);
    for (const std::string& line : errors)
        std::fprintf(stderr, "%s error: %s\n", side, line.c_str());
    return errors.empty() ? 0 : kFailed;
}

std::string FindSceneFile(const ke::FilePath& folder)
{
    std::error_code error;
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error))
        if (entry.path().extension() == ".keScene")
            found.push_back(ke::PathToUtf8(entry.path()));
    std::sort(found.begin(), found.end());
    return found.empty() ? std::string() : found.front();
}

int Run(const Args& args)
{
    const ke::FilePath root = ke::GetAbsolutePath(ke::Utf8ToGenericPath(args.corvane));
    const std::string sceneFile = FindSceneFile(root);
    if (sceneFile.empty())
    {
        std::fprintf(stderr, "kescript: no .keScene in %s\n", args.corvane.c_str());
        return kFailed;
    }
    ke::Assets::AddSource(KE_KESCRIPT_SYSTEM_ROOT, "System Scripts", false, false, true, true);
    ke::Assets::AddSource(ke::PathToUtf8(root), "Corvane", false, true, true, true);

    const std::vector<uint64_t> clients{kClient};
    ke::LuaState serverLua(true, &clients);
    ke::LuaState clientLua(false, nullptr);
    ke::TakeFirstLoggedProblem();
    if (!OpenSide(serverLua, root, false) || !OpenSide(clientLua, root, true))
    {
        ke::PrintToolFailure("kescript", "open the Lua states for", args.corvane);
        return kUsage;
    }

    auto server = std::make_shared<ke::scene::Scene>("ServerScene", &serverLua, nullptr, nullptr, nullptr, true, nullptr);
    auto client = std::make_shared<ke::scene::ClientScene>("ClientScene", &clientLua, nullptr, nullptr, nullptr, false, nullptr);
    server->SetCorvaneFolder(ke::PathToUtf8(root));
    client->SetCorvaneFolder(ke::PathToUtf8(root));
    ke::lua::StateView(serverLua.state->Lua()).Set("Scene", server);
    ke::lua::StateView(clientLua.state->Lua()).Set("Scene", std::static_pointer_cast<ke::scene::Scene>(client));
    int status = 0;
    ke::TakeFirstLoggedProblem();
    if (!server->LoadFromFile(sceneFile))
    {
        ke::PrintToolFailure("kescript", "load", sceneFile);
        status = kFailed;
    }
    else
    {
        server->InitRootObject();
        client->InitRootObject();
        // Client 1 joins: its buffer starts, the syncing scripts are announced.
        serverLua.ResetSyncBuffers(kGeneration);
        ke::studio::AnnounceScriptsToClient(*server, kClient);
        ke::scene::SyncApplier clientSync(*client, ke::scene::SyncApplier::Side::Client);

        ke::FrameBudget& clock = ke::FrameBudget::Get();
        clock.Reset();
        uint32_t toClient = 0;
        uint32_t toServer = 0;
        for (int frame = 0; frame < args.frames; ++frame)
        {
            clock.BeginFrameAt(frame / 60.0);
            RunPasses(*server, serverLua);
            ke::XFile down = TakeBuffer(serverLua.clientSyncBuffers[kClient], toClient);
            if (!down.data.empty())
                clientSync.ApplyMessage(down);
            clientSync.FlushPendingScripts();
            RunPasses(*client, clientLua);
            ke::XFile up = TakeBuffer(clientLua.syncBuffer, toServer);
            if (!up.data.empty())
                ke::studio::ReceiveSyncMessage(*server, serverLua, kClient, up);
            clock.EndFrame();
        }
        status |= Print(serverLua, "server");
        status |= Print(clientLua, "client");
        ke::TakeFirstLoggedProblem();
        if (!args.save.empty() && !server->SaveToFile(args.save, false))
        {
            ke::PrintToolFailure("kescript", "write", args.save);
            status = kFailed;
        }
    }
    for (auto* scene : {static_cast<ke::scene::Scene*>(server.get()), static_cast<ke::scene::Scene*>(client.get())})
        scene->ForceDestroyAllObjects();
    ke::lua::StateView(serverLua.state->Lua()).Set("Scene", ke::lua::Nil{});
    ke::lua::StateView(clientLua.state->Lua()).Set("Scene", ke::lua::Nil{});
    server.reset();
    client.reset();
    serverLua.CollectGarbage();
    clientLua.CollectGarbage();
    std::fflush(stdout);
    return status;
}
} // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> a(argv + 1, argv + argc);
    return ke::RunSceneTool("kescript", [&] {
        // Nothing is logged to the console: a failure's reason goes into its one line.
        ke::InitLogger("kescript", ke::CoreMessageLevel::Warn, false, ke::CoreMessageLevel::Warn);
        ke::RegisterSceneToolTypes();
        Args args;
        for (size_t i = 0; i < a.size(); ++i)
        {
            const bool hasValue = i + 1 < a.size();
            if (a[i] == "--corvane" && hasValue)
                args.corvane = a[++i];
            else if (a[i] == "--frames" && hasValue)
                args.frames = std::stoi(a[++i]);
            else if (a[i] == "--save" && hasValue)
                args.save = a[++i];
            else
                return Usage();
        }
        if (args.corvane.empty() || args.frames < 0)
            return Usage();
        return Run(args);
    });
}
