#pragma once

// A scene of one side with its own Lua state, opened as the sessions open
// theirs (core, scene and scripting classes, the system scripts), the
// project folder as the Corvane folder and asset source, and helpers that
// add scripts from Lua text.

#include "Core/Asset/Assets.h"
#include "Core/File/Paths.h"
#include "Core/Script/LuaDocClass.h"
#include "Core/Lua/LuaRegCore.h"
#include "Core/Script/LuaState.h"
#include "Scene/LuaScene.h"
#include "Scene/SceneFixture.h"
#include "Scene/Script.h"
#include "Support/TempDir.h"

#include <memory>
#include <string>
#include <vector>

namespace ke::test
{
class ScriptFixture : public LoggerFixture
{
protected:
    // The server's state knows clients 1, 2 and 3.
    void Open(bool server)
    {
        RegisterCoreTypes();
        ke::scene::RegisterSceneTypes();
        ke::scene::RegisterScriptTypes();
        m_project = std::make_unique<TempDir>();
        asset::detail::ResetDatabase();
        Assets::AddSource(KE_SYSTEM_SCRIPT_ROOT, "System Scripts", false, false, true, true);
        Assets::AddSource(PathToUtf8(m_project->Path()), "Corvane", false, false, true, true);
        lua = std::make_unique<LuaState>(server, server ? &clients : nullptr);
        ASSERT_TRUE(lua->OpenLua(m_project->Path(), FilePath(KE_SYSTEM_SCRIPT_ROOT)));
        const lua::StateView state(L());
        LuaDocClass::LuaDocBegin();
        LuaReg_Core(*lua, !server);
        scene::LuaRegSceneClasses(state);
        scene::LuaRegScripting(state);
        ASSERT_TRUE(lua->InitLua());
        ASSERT_TRUE(lua->DoFile("ke/bootstrap.lua"));
        lua->ExitSystemScriptMode();
        lua->ResetSyncBuffers(0);
        if (server)
            scene = std::make_shared<scene::Scene>("ServerScene", lua.get(), nullptr, nullptr, &view, true, nullptr);
        else
            scene = std::make_shared<scene::ClientScene>("ClientScene", lua.get(), nullptr, nullptr, &view, false, nullptr);
        scene->SetCorvaneFolder(PathToUtf8(m_project->Path()));
        state.Set("Scene", scene);
    }

    void TearDown() override
    {
        if (scene)
        {
            scene->ForceDestroyAllObjects();
            lua::StateView(L()).Set("Scene", lua::Nil{});
            scene.reset();
        }
        if (lua)
            lua->CloseLua();
        lua.reset();
        asset::detail::ResetDatabase();
        m_project.reset();
        LoggerFixture::TearDown();
    }

    lua_State* L() const { return lua->state->Lua(); }

    void WriteFile(const std::string& relpath, const std::string& text) const
    {
        ASSERT_TRUE(Assets::SaveTextFile((m_project->Path() / relpath).generic_string(), text));
    }

    // A new object with a script of that file (written first when text is
    // given), compiled; not attached.
    std::shared_ptr<scene::Script> AddScript(const std::string& file, const std::string& text = {},
                                             const std::string& objectName = "O")
    {
        if (!text.empty())
            WriteFile(file, text);
        auto object = scene->CreateObject(nullptr, objectName);
        auto script = scene->AddScriptComponent(object.get());
        script->SetFile(file);
        script->Compile();
        return script;
    }

    // Runs Lua text; the error text ("" on success).
    std::string Run(const std::string& code)
    {
        std::string error;
        lua->DoScript(code, error);
        return error;
    }

    // The field of a script's instance.
    template <typename T>
    T Field(const scene::Script& script, const char* name)
    {
        return script.GetInstance().As<lua::Table>().Get<T>(name);
    }

    // The prints of the default session, then forgets them.
    std::vector<std::string> Prints()
    {
        std::vector<std::string> prints = lua->GetPrintsBySessionId(0);
        lua->ClearSession(0);
        return prints;
    }

    std::vector<uint64_t> clients{1, 2, 3};
    std::unique_ptr<LuaState> lua;
    CameraView view;
    std::shared_ptr<scene::Scene> scene;

private:
    std::unique_ptr<TempDir> m_project;
};
} // namespace ke::test
