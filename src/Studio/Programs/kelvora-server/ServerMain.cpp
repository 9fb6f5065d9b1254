// kelvora-server: the server application. It installs the program's
// registration and the server session into the shell, then runs it.
#include "Core/Script/Bind/LuaBind.h"
#include "Core/Script/LuaState.h"
#include "Scene/Prefab.h"
#include "Studio/App/ProgramMain.h"
#include "Studio/Programs/Registration/Registration.h"
#include "Studio/App/SessionHooks.h"
#include "Studio/Mcp/McpHooks.h"
#include "Studio/Server/Server.h"
#include "Studio/Server/ServerSession.h"

// The hooks must be filled before RunProgram takes over, since its call is the last thing main
// does; its result becomes the exit code of the process.
int main(int argc, char** argv)
{
    ke::studio::SessionHooks& hooks = ke::studio::GetSessionHooks();
    hooks.registerTypes = [] { ke::studio::RegisterCoreTypes(); };
    hooks.convertOldPrefabs = [](const std::string& folder) { ke::scene::ConvertOldPrefabs(folder); };
    // The script registration goes into the Server's own hooks, not the session's. The lambda
    // wraps the raw Lua state of the LuaState it is given in a StateView.
    ke::studio::Server::Hooks().registerLua = [](ke::LuaState& lua) {
        ke::studio::LuaReg_Studio(ke::lua::StateView(lua.state->Lua()), false, true);
    };
    ke::studio::InstallServerSession(hooks);
    ke::studio::InstallMcp(hooks);
    ke::studio::InstallServerThumbnails(hooks);
    return ke::studio::RunProgram(argc, argv, ke::studio::Flavour::Server);
}
