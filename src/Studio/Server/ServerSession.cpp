#include "Studio/Server/ServerSession.h"

#include "Scene/Scene.h"
#include "Studio/App/SessionHooks.h"
#include "Studio/Server/Server.h"

#include <memory>

namespace ke::studio
{
namespace
{
std::unique_ptr<Server>& Owned()
{
    static std::unique_ptr<Server> server;
    return server;
}
} // namespace

void InstallServerSession(SessionHooks& hooks)
{
    hooks.serverCreate = [] {
        // The scene's type ids, before the first Lua state exists.
        scene::RegisterSceneTypes();
        Owned() = std::make_unique<Server>();
        SetServer(Owned().get());
        Owned()->Init();
    };
    hooks.serverCreateScene = [] {
        if (Server* server = GetServer())
        {
            // The voxel scene object reaches the server scene once it is in
            // this build; until then the scene has no voxel world.
            server->CreateScene(nullptr);
            server->ScheduleLoadCorvane();
        }
    };
    hooks.serverHasScene = [] { return GetServer() && GetServer()->scene; };
    hooks.serverPreUpdate = [] {
        if (Server* server = GetServer())
            server->PreUpdate(server->GetFileChanges());
    };
    hooks.serverEarlyUpdate = [] { GetServer()->EarlyUpdate(); };
    hooks.serverFixedUpdate = [] { GetServer()->FixedUpdate(); };
    hooks.serverUpdate = [] { GetServer()->Update(); };
    hooks.serverLateUpdate = [] { GetServer()->LateUpdate(); };
    hooks.serverRender = [](uint32_t view) {
        if (Server* server = GetServer())
            server->RenderFrame(view);
    };
    hooks.serverClientCount = [] { return GetServer() ? GetServer()->GetClientCount() : 0u; };
    hooks.serverClose = [] {
        if (Server* server = GetServer())
            server->OnClose();
    };
    hooks.serverDestroy = [] {
        SetServer(nullptr);
        Owned().reset();
    };
}
} // namespace ke::studio
