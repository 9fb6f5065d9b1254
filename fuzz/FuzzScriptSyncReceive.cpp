// Both sides' readers of sync messages from their peer: the server's reading
// of a client's message and the client's reading of the server's, each
// against a scene with one script that every RPC may target. The first byte
// picks the side; the rest is the message. Nothing a peer sends may crash a
// side, leave values on its Lua stack or give two of a client's components
// one id, run a script callback for a client, and the side still runs its
// script afterwards.

#include "Core/Asset/Assets.h"
#include "Core/File/FileSystem.h"
#include "Core/File/Paths.h"
#include "Core/File/XFile.h"
#include "Core/Lua/CoreTypes.h"
#include "Core/Script/LuaDocClass.h"
#include "Core/Lua/LuaRegCore.h"
#include "Core/Script/LuaState.h"
#include "FuzzCheck.h"
#include "Scene/LuaScene.h"
#include "Scene/Object.h"
#include "Scene/Scene.h"
#include "Scene/Script.h"
#include "Scene/SyncApplier.h"
#include "Studio/Server/ServerScriptSync.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace
{
constexpr const char* kTarget = R"lua(
local T = { n = 1, _serialize = { "n" } }
function T:Hit(...) calls = (calls or 0) + 1 end
function T:Update() updates = (updates or 0) + 1 end
return T
)lua";

struct Side
{
    std::vector<uint64_t> clients{1, 2};
    std::unique_ptr<ke::LuaState> lua;
    std::shared_ptr<ke::scene::Scene> scene;
    std::shared_ptr<ke::scene::Script> script;
    std::unique_ptr<ke::scene::SyncApplier> sync;

    void Open(bool server, const ke::FilePath& root)
    {
        lua = std::make_unique<ke::LuaState>(server, server ? &clients : nullptr);
        KE_FUZZ_CHECK(lua->OpenLua(root, ke::FilePath(KE_FUZZ_SYSTEM_ROOT)));
        const ke::lua::StateView state(lua->state->Lua());
        ke::LuaDocClass::LuaDocBegin();
        ke::LuaReg_Core(*lua, !server);
        ke::scene::LuaRegSceneClasses(state);
        ke::scene::LuaRegScripting(state);
        KE_FUZZ_CHECK(lua->InitLua() && lua->DoFile("ke/bootstrap.lua"));
        lua->ExitSystemScriptMode();
        lua->ResetSyncBuffers(0);
        if (server)
            scene = std::make_shared<ke::scene::Scene>("ServerScene", lua.get(), nullptr, nullptr, nullptr, true, nullptr);
        else
            scene = std::make_shared<ke::scene::ClientScene>("ClientScene", lua.get(), nullptr, nullptr, nullptr, false, nullptr);
        scene->SetCorvaneFolder(ke::PathToUtf8(root));
        state.Set("Scene", scene);
        auto object = scene->CreateObject(nullptr, "Target");
        script = scene->AddScriptComponent(object.get());
        script->SetFile("target.lua");
        KE_FUZZ_CHECK(script->Compile());
        scene->OnUpdate();
        if (!server)
            sync = std::make_unique<ke::scene::SyncApplier>(*scene, ke::scene::SyncApplier::Side::Client);
    }
};

// How often the target's Update has run on that side.
lua_Integer Updates(Side& side)
{
    lua_State* L = side.lua->state->Lua();
    lua_getglobal(L, "updates");
    const lua_Integer count = lua_tointeger(L, -1);
    lua_pop(L, 1);
    return count;
}

Side* g_server = nullptr;
Side* g_client = nullptr;
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    RegisterCoreTypes();
    ke::scene::RegisterSceneTypes();
    ke::scene::RegisterScriptTypes();
    char folder[] = "/tmp/ke-fuzz-sync-XXXXXX";
    KE_FUZZ_CHECK(mkdtemp(folder) != nullptr);
    const ke::FilePath root(folder);
    ke::Assets::AddSource(KE_FUZZ_SYSTEM_ROOT, "System Scripts", false, false, true, true);
    ke::Assets::AddSource(ke::PathToUtf8(root), "Corvane", false, false, true, true);
    KE_FUZZ_CHECK(ke::Assets::SaveTextFile((root / "target.lua").generic_string(), kTarget));
    g_server = new Side;
    g_server->Open(true, root);
    g_client = new Side;
    g_client->Open(false, root);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    ke::XFile message(data + 1, size - 1);
    Side& side = (data[0] & 1) ? *g_client : *g_server;
    // A message written with the script's id and the expected generation
    // reaches the script: the first 16 bytes after a record type 5 may be
    // anything, so the target's id is patched in when they are all 0xAB.
    if (message.data.size() >= 12 + 2 + 16 && message.data.compare(14, 16, std::string(16, '\xAB')) == 0)
    {
        ke::XFile id;
        side.script->GetUid().SaveXFile(id.data);
        message.data.replace(14, 16, id.data);
    }
    if (&side == g_server)
    {
        // A client's call runs none of the script's callbacks, by any name.
        const lua_Integer updates = Updates(side);
        ke::studio::ReceiveSyncMessage(*side.scene, *side.lua, 1, message);
        KE_FUZZ_CHECK(Updates(side) == updates);
    }
    else
    {
        side.sync->ApplyMessage(message);
        side.sync->FlushPendingScripts();
        // No record gives two components one id: each is the one its id finds.
        std::vector<std::shared_ptr<ke::scene::Object>> objects;
        side.scene->GetRoot()->GetAllDescendants(objects);
        for (const auto& object : objects)
            for (const auto& component : object->GetComponents())
                KE_FUZZ_CHECK(side.scene->FindComponentByUid(component->GetUid()) == component);
        // Scripts a message added go again, so the scene stays small.
        const auto children = side.scene->GetRoot()->GetChildren();
        for (const auto& object : children)
            if (object->GetName() != "Target")
                side.scene->DestroyObject(object.get());
    }
    lua_State* L = side.lua->state->Lua();
    KE_FUZZ_CHECK(lua_gettop(L) == 0);
    side.script->Update();
    side.lua->ClearSession(0);
    side.lua->ResetSyncBuffers(0);
    return 0;
}
