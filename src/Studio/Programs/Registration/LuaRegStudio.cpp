// The per-state Lua registration of both sides, in its fixed order.

#include "Audio/AudioLua.h"
#include "Core/Script/Bind/LuaBind.h"
#include "Core/Script/LuaDocClass.h"
#include "Core/Lua/LuaRegCore.h"
#include "Core/System/Log.h"
#include "Scene/ConfigMap.h"
#include "Renderer/LuaEffect.h"
#include "Renderer/Material.h"
#include "Renderer/Textures/Texture.h"
#include "Scene/LuaScene.h"
#include "Scene/LuaShapes.h"
#include "Scene/Script.h"
#include "Scene/ServerScene.h"
#include "Scene/VoxelInspectData.h"
#include "Studio/App/KE.h"
#include "Studio/Kelvora/VoxelApi.h"
#include "Studio/Programs/Registration/Registration.h"
#include "Studio/Client/Client.h"
#include "UI/UI.h"
#include "Studio/Server/Server.h"

namespace ke::studio
{
namespace
{
// The enum tables every state gets, in their order.
constexpr KEType kLuaEnums[] = {1000, 1001, 1002, 331, 905, 1100, 1101, 1102, 1103, 1104, 1105, 1015, 1018, 1019, 1023};

// Object's script lookups return the table a script's file returned, which
// the documentation names "ScriptInstance"; it has no members of its own.
void DocumentScriptInstance(lua::StateView lua)
{
    LuaDocClass("ScriptInstance").PushToLua(lua);
}
} // namespace

void LuaReg_Studio(lua::StateView lua, bool client, bool server)
{
    KE_LOG_INFO("Register Lua Classes");
    LuaDocClass::LuaDocBegin();
    LuaReg_Core(lua, client);
    scene::ConfigMap::LuaReg(lua);
    scene::LuaRegObject(lua);
    // Component with Camera, Sky, RigidBody, Mesh and VoxelData.
    scene::LuaRegComponents(lua);
    // Script, VarTable, VarList, VarEnum.
    scene::LuaRegScripting(lua);
    DocumentScriptInstance(lua);
    scene::LuaRegVoxelDataResource(lua);
    scene::LuaReg_Shapes(lua);
    // Filter, Hit, VVCollision, Overlap, PhysSimEvent.
    scene::VVCollision::LuaReg(lua);
    scene::LuaRegVoxelInspectData(lua);
    scene::LuaRegScene(lua);
    scene::LuaRegServerScene(lua, server);
    audio::LuaRegAudioSourceAndMusic(lua, client);
    audio::LuaRegAudio(lua, client);
    ui::UI::LuaReg(lua, client);
    renderer::Texture::LuaReg(lua);
    renderer::Material::LuaReg(lua);
    renderer::LuaRegisterEffectClasses(lua);
    KE::LuaReg(lua, server);
    Server::LuaReg(lua, server);
    Client::LuaReg(lua, client);
    for (const KEType id : kLuaEnums)
        LuaBindEnum(lua, id);
    LuaDocClass::LuaDocEnd();
}
} // namespace ke::studio
