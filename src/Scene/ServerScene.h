#pragma once

// ke::scene::ServerScene: the server side's scene, which carries one shared
// record of server-only debug and behaviour switches for voxel operations,
// ServerSceneSettings. Server scripts read and assign the record's fields
// through the Lua class "ServerSceneSettings" (Server.settings); nothing
// else in the program consults them. The class exists in the server's Lua
// state only, its documentation in every state. Main thread only.

#include "Scene/Scene.h"

#include <cstdint>
#include <memory>

namespace ke::scene
{
struct ServerSceneSettings
{
    int32_t voxelCacheWarningCount = 2000;
    bool enableLuaVoxelOpCallstack = false;
    bool enableVoxelOpBoundsDraw = false;
    int32_t voxelOpBoundsDrawDuration = 2000;
    bool voxelOpBoundsShowVMask = true;
    bool voxelOpBoundsShowAlbedo = true;
    bool voxelOpBoundsShowColor = true;
    bool voxelOpBoundsShowNormal = true;
    bool voxelOpBoundsShowRoughness = true;
    bool voxelOpBoundsShowMetallicity = true;
    bool voxelOpBoundsShowMaterials = true;
    bool enableVoxelCacheDraw = false;
    bool enableVoxelObjectBoundsDraw = false;
    int32_t voxelCacheDrawDuration = 2000;
};

class ServerScene : public Scene
{
public:
    // The scene's arguments; static voxel data is always allowed.
    ServerScene(std::string name, LuaState* luaState, Dispatcher* mainDispatcher, AsyncCallScheduler* asyncScheduler,
                CameraView* view, const CommandLine* commandLine);
    // No name (so no server flag) and its own view.
    ServerScene();

    const std::shared_ptr<ServerSceneSettings>& GetSettings() const { return m_settings; }

    // Each writes one info line ("ServerScene::OnCommonCollectionReload",
    // "RunVoxelServerBenchmark") and changes nothing.
    void OnCommonCollectionReload() override;
    void RunVoxelServerBenchmark();

private:
    std::shared_ptr<ServerSceneSettings> m_settings = std::make_shared<ServerSceneSettings>();
};

// "ServerScene" (derived from "Scene") and "ServerSceneSettings" when
// `server` is set; the documentation of "ServerSceneSettings" always.
void LuaRegServerScene(lua::StateView lua, bool server);
} // namespace ke::scene
