/*
 * Backs the server-side scene and exposes its record of voxel debug switches to Lua. A scene
 * creates the record when it is constructed. Scripts then read and write the fields through the
 * accessors that Field builds during registration, so a script's assignment lands directly in the
 * C++ struct it was handed. Registration splits in two: the usable classes depend on the server
 * flag, while the property documentation is pushed regardless.
 */
#include "Scene/ServerScene.h"

#include "Core/Script/Bind/LuaBind.h"
#include "Core/Script/LuaDocClass.h"
#include "Core/Script/LuaUsertype.h"
#include "Core/System/Log.h"

namespace ke::scene
{
// The sixth base argument is fixed to true here, so a caller cannot choose it. The settings record
// comes from its in-class initialiser, which means GetSettings has a record to return as soon as
// construction ends, including through the default constructor below.
ServerScene::ServerScene(std::string name, LuaState* luaState, Dispatcher* mainDispatcher,
                         AsyncCallScheduler* asyncScheduler, CameraView* view, const CommandLine* commandLine)
    : Scene(std::move(name), luaState, mainDispatcher, asyncScheduler, view, true, commandLine)
{
}

// The scene's own view stands in for the server view.
ServerScene::ServerScene() : ServerScene("", nullptr, nullptr, nullptr, nullptr, nullptr) {}

void ServerScene::OnCommonCollectionReload()
{
    KE_LOG_INFO("ServerScene::OnCommonCollectionReload");
}

void ServerScene::RunVoxelServerBenchmark()
{
    KE_LOG_INFO("RunVoxelServerBenchmark");
}

namespace
{
// T is deduced from the member pointer, so one template serves both the int32_t and the bool
// fields, and the setter takes exactly the field's own type.
template <typename T>
void Field(lua::Usertype<ServerSceneSettings>& type, const char* name, T ServerSceneSettings::*field)
{
    // Both lambdas copy the member pointer, because they are called long after this function has
    // returned; capturing the parameter by reference would leave them dangling.
    type.Property(
        name, [field](const ServerSceneSettings& s) { return s.*field; },
        [field](ServerSceneSettings& s, T value) { s.*field = value; });
}
} // namespace

// A new switch needs three matching edits: the struct member, a Field line and an entry in the
// documentation list. Nothing ties the three together at compile time, so a name misspelt in one
// of them still builds.
void LuaRegServerScene(lua::StateView lua, bool server)
{
    if (server)
    {
        LuaRegisterTypedClass<ServerScene>(lua, "ServerScene").Base<Scene>();
        // The handle is kept only to add the fields one by one; the name string given to Field is
        // what scripts write after the dot.
        auto type = LuaRegisterTypedClass<ServerSceneSettings>(lua, "ServerSceneSettings");
        Field(type, "voxelCacheWarningCount", &ServerSceneSettings::voxelCacheWarningCount);
        Field(type, "enableLuaVoxelOpCallstack", &ServerSceneSettings::enableLuaVoxelOpCallstack);
        Field(type, "enableVoxelOpBoundsDraw", &ServerSceneSettings::enableVoxelOpBoundsDraw);
        Field(type, "voxelOpBoundsDrawDuration", &ServerSceneSettings::voxelOpBoundsDrawDuration);
        Field(type, "voxelOpBoundsShowVMask", &ServerSceneSettings::voxelOpBoundsShowVMask);
        Field(type, "voxelOpBoundsShowAlbedo", &ServerSceneSettings::voxelOpBoundsShowAlbedo);
        Field(type, "voxelOpBoundsShowColor", &ServerSceneSettings::voxelOpBoundsShowColor);
        Field(type, "voxelOpBoundsShowNormal", &ServerSceneSettings::voxelOpBoundsShowNormal);
        Field(type, "voxelOpBoundsShowRoughness", &ServerSceneSettings::voxelOpBoundsShowRoughness);
        Field(type, "voxelOpBoundsShowMetallicity", &ServerSceneSettings::voxelOpBoundsShowMetallicity);
        Field(type, "voxelOpBoundsShowMaterials", &ServerSceneSettings::voxelOpBoundsShowMaterials);
        Field(type, "enableVoxelCacheDraw", &ServerSceneSettings::enableVoxelCacheDraw);
        Field(type, "enableVoxelObjectBoundsDraw", &ServerSceneSettings::enableVoxelObjectBoundsDraw);
        Field(type, "voxelCacheDrawDuration", &ServerSceneSettings::voxelCacheDrawDuration);
    }
    // Outside the server check on purpose of the flow: a state without the class still receives
    // its description.
    LuaDocClass doc("ServerSceneSettings", true, false);
    doc.AddProperties({
        {"voxelCacheWarningCount : int",
         "VoxelCache count above which a voxel op logs a 'suspiciously high VC count' warning. Defaults to 2000; 0 "
         "disables the warning."},
        {"enableLuaVoxelOpCallstack : bool", "If true, enables callstack capture for Lua voxel operations."},
        {"enableVoxelOpBoundsDraw : bool", "If true, enables drawing of voxel operation bounds."},
        {"voxelOpBoundsDrawDuration : float", "Duration in seconds for which voxel operation bounds are drawn."},
        {"voxelOpBoundsShowVMask : bool",
         "If true, shows the voxel mask in the voxel operation bounds visualization."},
        {"voxelOpBoundsShowAlbedo : bool", "If true, shows the albedo in the voxel operation bounds visualization."},
        {"voxelOpBoundsShowColor : bool", "If true, shows the color in the voxel operation bounds visualization."},
        {"voxelOpBoundsShowNormal : bool", "If true, shows the normal in the voxel operation bounds visualization."},
        {"voxelOpBoundsShowRoughness : bool",
         "If true, shows the roughness in the voxel operation bounds visualization."},
        {"voxelOpBoundsShowMetallicity : bool",
         "If true, shows the metallicity in the voxel operation bounds visualization."},
        {"voxelOpBoundsShowMaterials : bool",
         "If true, shows the materials in the voxel operation bounds visualization."},
        {"enableVoxelCacheDraw : bool", "If true, enables drawing of the voxel cache."},
        {"enableVoxelObjectBoundsDraw : bool", "If true, enables drawing of voxel object bounds."},
        {"voxelCacheDrawDuration : float", "Duration in seconds for which the voxel cache is drawn."},
    });
    // Comes last, once the property list has been filled in.
    doc.PushToLua(lua);
}
} // namespace ke::scene
