#pragma once

// One side of a session for the script benchmarks: the core, scene and script
// types registered once per process, a Lua state opened as the sessions open
// theirs (core and scene bindings, the system scripts booted) and a scene of
// that state whose Corvane folder, a fresh temporary one, holds the given
// scripts. The folder goes with the side.

#include "Core/Asset/Assets.h"
#include "Core/File/Paths.h"
#include "Core/Lua/CoreTypes.h"
#include "Core/Script/LuaDocClass.h"
#include "Core/Lua/LuaRegCore.h"
#include "Core/Script/LuaState.h"
#include "Scene/LuaScene.h"
#include "Scene/Scene.h"
#include "Scene/Script.h"

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace ke::bench
{
struct ScriptFile
{
    const char* name;
    const char* text;
};

class ScriptSide
{
public:
    ScriptSide(const std::string& folderName, bool server, std::initializer_list<ScriptFile> scripts)
    {
        RegisterCoreTypes();
        ke::scene::RegisterSceneTypes();
        ke::scene::RegisterScriptTypes();
        root = std::filesystem::temp_directory_path() / folderName;
        std::filesystem::create_directories(root);
        ke::Assets::AddSource(KE_SYSTEM_SCRIPT_ROOT, "System Scripts", false, false, true, true);
        ke::Assets::AddSource(ke::PathToUtf8(root), "Corvane", false, false, true, true);
        for (const ScriptFile& script : scripts)
            ke::Assets::SaveTextFile((root / script.name).generic_string(), script.text);
        lua = std::make_unique<ke::LuaState>(server, server ? &clients : nullptr);
        lua->OpenLua(root, ke::FilePath(KE_SYSTEM_SCRIPT_ROOT));
        const ke::lua::StateView state(lua->state->Lua());
        ke::LuaDocClass::LuaDocBegin();
        ke::LuaReg_Core(*lua, !server);
        ke::scene::LuaRegSceneClasses(state);
        ke::scene::LuaRegScripting(state);
        lua->InitLua();
        lua->DoFile("ke/bootstrap.lua");
        lua->ExitSystemScriptMode();
        scene = std::make_shared<ke::scene::Scene>(server ? "ServerScene" : "ClientScene", lua.get(), nullptr, nullptr,
                                                   nullptr, server, nullptr);
        scene->SetCorvaneFolder(ke::PathToUtf8(root));
        state.Set("Scene", scene);
    }
    ~ScriptSide()
    {
        scene->ForceDestroyAllObjects();
        ke::lua::StateView(lua->state->Lua()).Set("Scene", ke::lua::Nil{});
        scene.reset();
        lua->CloseLua();
        std::filesystem::remove_all(root);
    }
    ScriptSide(const ScriptSide&) = delete;
    ScriptSide& operator=(const ScriptSide&) = delete;

    std::filesystem::path root;
    std::vector<uint64_t> clients{1}; // a server's one connected client
    std::unique_ptr<ke::LuaState> lua;
    std::shared_ptr<ke::scene::Scene> scene;
};
} // namespace ke::bench
