// The program's value types in the KEType registry, once per process.

#include "Audio/Audio.h"
#include "Core/KEType/CoreTypeIds.h"
#include "Core/KEType/KEType.h"
#include "Core/Lua/CoreTypes.h"
#include "Core/Script/LuaConversions.h"
#include "Graphics/GraphicsTypes.h"
#include "Renderer/Context.h"
#include "Renderer/Effect.h"
#include "Renderer/Material.h"
#include "Renderer/Textures/LightProbeTexture.h"
#include "Renderer/Textures/Sampler.h"
#include "Renderer/Textures/SkyboxTexture.h"
#include "Renderer/Textures/Texture.h"
#include "Renderer/Textures/TextureArray.h"
#include "Scene/ConfigMap.h"
#include "Scene/LuaShapes.h"
#include "Scene/Scene.h"
#include "Scene/Script.h"
#include "Studio/App/KE.h"
#include "Studio/Client/Client.h"
#include "Studio/Kelvora/VPuzzleTextureArray.h"
#include "Studio/Kelvora/VoxelApi.h"
#include "Studio/Programs/Registration/Registration.h"
#include "Studio/Server/Server.h"
#include "UI/UITypes.h"

#include <memory>

namespace ke::studio
{
namespace
{
// A session object that passes to and from Lua only: no Create, no stored
// form, so a stored value of it is refused whole and never builds one.
template <typename T>
void RegisterLuaOnly(KEType id)
{
    KETypeInfo* info = KETypeRegister<T>(id, 1);
    info->Destroy = [](void* object) { delete static_cast<std::shared_ptr<T>*>(object); };
    info->Copy = [](void*& out, const void* source) {
        out = new std::shared_ptr<T>(*static_cast<const std::shared_ptr<T>*>(source));
    };
    info->ToLua = &KETypeToLuaObjImpl<std::shared_ptr<T>>;
    info->FromLua = &KETypeFromLuaObjSharedImpl<T>;
}

// A shared object that the registry can also make: a default one.
template <typename T>
void RegisterLuaShared(KEType id)
{
    KETypeInfo* info = KETypeRegisterShared<T>(id, 1);
    info->ToLua = &KETypeToLuaObjImpl<std::shared_ptr<T>>;
    info->FromLua = &KETypeFromLuaObjSharedImpl<T>;
}
} // namespace

void RegisterCoreTypes()
{
    // The core's own types and script values, through its own once-only
    // entry, so that a process that registered them first still registers
    // the rest here.
    ::RegisterCoreTypes();

    // Objects and components.
    scene::RegisterConfigMapType();
    scene::RegisterSceneTypes();
    scene::RegisterScriptTypes();
    scene::VVCollision::RegisterType();
    scene::RegisterShapeTypes();
    // A sound or music made by the registry is a silent one.
    RegisterLuaShared<audio::AudioSource>(CoreTypeId::AudioSource);
    RegisterLuaShared<audio::AudioMusic>(CoreTypeId::AudioMusic);
    RegisterLuaOnly<audio::Audio>(CoreTypeId::Audio);

    ui::RegisterUITypes();

    // Renderer resources and pipeline state.
    renderer::RegisterTextureType();
    renderer::RegisterTextureArrayTypes();
    RegisterVPuzzleTextureArrayType();
    renderer::RegisterLightProbeTextureTypes();
    renderer::RegisterSkyboxTextureType();
    renderer::RegisterMaterialType();
    renderer::RegisterEffectTypes();
    renderer::RegisterSamplerTypes();
    graphics::RegisterStencilParamsType();
    renderer::RegisterContextType();

    // The sessions.
    RegisterLuaOnly<KE>(CoreTypeId::KE);
    RegisterLuaOnly<Server>(CoreTypeId::Server);
    RegisterLuaOnly<Client>(CoreTypeId::Client);

    RegisterEnums();
}
} // namespace ke::studio
