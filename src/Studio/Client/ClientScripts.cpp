// The client's Lua state: opening it with the installed registration, the
// program's bootstrap, the collection step and the URL callbacks.

#include "Studio/Client/ClientScripts.h"

#include "Core/Script/Bind/LuaBind.h"
#include "Network/Http/Jobs/HttpJobs.h"
#include "Studio/App/ScriptDrawObjects.h"

#include <optional>
#include <stdexcept>
#include <utility>

namespace ke::studio
{
namespace
{
LuaRegistration& Registration()
{
    static LuaRegistration registration;
    return registration;
}
} // namespace

ClientScripts::ClientScripts() : mLuaState(false, nullptr) {}

void ClientScripts::SetRegistration(LuaRegistration registration)
{
    Registration() = std::move(registration);
}

void ClientScripts::Open(const std::function<FilePath()>& corvaneFolder, const FilePath& scriptFolder, HttpJobs* jobs)
{
    mLuaSessionRegistered = mLuaSession;
    mLuaState.OpenLua(corvaneFolder(), scriptFolder);
    const lua::StateView lua(mLuaState.state->Lua());
    if (!Registration())
        throw std::runtime_error("Client::RegisterLua: no Lua registration installed");
    Registration()(lua, true, false);
    // The web members need this session's jobs and folder: they go on the
    // class table while the global still names it.
    if (const auto classTable = lua.Get<std::optional<lua::Table>>("Client"); classTable && jobs)
        RegisterClientHttpFunctions(
            *classTable, *jobs, [this] { return static_cast<int32_t>(mLuaSession); }, corvaneFolder);
    LuaRegisterScriptDraw(lua);
    mLuaState.InitLua();
}

void ClientScripts::RunBootstrap()
{
    {
        ++mProgramScriptDepth;
        struct EndProgramScripts
        {
            int& depth;
            ~EndProgramScripts() { --depth; }
        } end{mProgramScriptDepth};
        mLuaState.DoFile("ke/bootstrap.lua");
    }
    mLuaState.ExitSystemScriptMode();
    mLuaState.ResetSyncBuffers(mLuaSessionRegistered);
}

void ClientScripts::CallUrlCallback(const char* name, const std::string& url)
{
    if (!mLuaState.IsOpen())
        return;
    mLuaState.CallCallback(name, url);
}

void ClientScripts::CollectGarbage(bool fullCycle)
{
    if (!mLuaState.IsOpen())
        return;
    if (fullCycle)
        mLuaState.CollectGarbage();
    else
        mLuaState.StepGarbageCollector();
}
} // namespace ke::studio
