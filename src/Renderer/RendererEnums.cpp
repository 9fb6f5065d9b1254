/*
 * Translates enum names to flag bits and back, and enters the renderer's enumerations and value
 * types into the KEType registry. Both conversions work from the value and name tables in a type's
 * registry record, so they give results only after that type has been registered.
 * RegisterRendererTypes fills these records in one pass, the three enumerations first and then the
 * registration functions of the asset classes.
 */
#include "Renderer/RendererEnums.h"

#include "Core/KEType/CoreTypeIds.h"
#include "Renderer/Context.h"
#include "Renderer/Effect.h"
#include "Renderer/Material.h"
#include "Renderer/Textures/LightProbeTexture.h"
#include "Renderer/Textures/Sampler.h"
#include "Renderer/Textures/SkyboxTexture.h"
#include "Renderer/Textures/Texture.h"
#include "Renderer/Textures/TextureArray.h"

#include <mutex>

namespace ke::detail
{
uint64_t FlagsFromEnumList(KEType id, const std::vector<std::string>& names, const char* where)
{
    if (id == 0)
    {
        kelogerr(std::string(where).append(": Undefined enum type"));
        return 0;
    }
    const KETypeInfo* info = KETypeTryGetInfo(id);
    // A record whose id is 0 counts as unregistered, the same as no record.
    if (info == nullptr || info->id == 0)
    {
        kelogerr(std::string(where).append(": KEType not registered"));
        return 0;
    }
    uint64_t result = 0;
    // Bits are ORed, so a repeated name changes nothing: "Shadows", "Lighting", "Shadows" in
    // RendererStateFlags give 1 | 8 = 9. An unknown name does not stop the loop; the names after
    // it still count.
    for (const std::string& name : names)
    {
        const auto found = info->enumValueByName.find(name);
        if (found != info->enumValueByName.end())
        {
            result |= static_cast<uint64_t>(found->second);
            continue;
        }
        kelogwarn("Not a valid enum const:");
        kelogwarn(name);
        kelogwarn(info->name);
    }
    return result;
}

std::string StringFromFlags(KEType id, uint64_t flags, char separator)
{
    std::string text;
    if (id == 0)
    {
        kelogerr("KETypeCreateStringFromFlags: Undefined enum type");
        return text;
    }
    const KETypeInfo* info = KETypeTryGetInfo(id);
    if (info == nullptr || info->id == 0)
    {
        kelogerr("KETypeCreateStringFromFlags: KEType not registered");
        return text;
    }
    for (const int64_t value : info->enumValues)
    {
        const auto bits = static_cast<uint64_t>(value);
        // Zero needs its own test, since (flags & 0) == 0 would match every input. For flags
        // 0x20009 the values 1, 8 and 0x20000 pass, giving "Shadows,Lighting,DepthPass" with a
        // comma as separator.
        if (bits == 0 || (flags & bits) != bits)
            continue;
        const auto name = info->enumNameByValue.find(value);
        if (name == info->enumNameByValue.end())
            continue;
        // Added only before a second or later name, so the text neither starts nor ends with a
        // separator.
        if (!text.empty())
            text.push_back(separator);
        text.append(name->second);
    }
    return text;
}
} // namespace ke::detail

namespace ke::renderer
{
// The strings below are what the conversions match and print, so each pair must stay in step with
// its enumerator in the header.
bool RegisterRendererEnum(KEType id)
{
    switch (id)
    {
    case CoreTypeId::SkyTextureType:
        KETypeRegisterEnum<SkyTextureType>(CoreTypeId::SkyTextureType, "Unknown", 0, "Cube", 1, "Dome", 2, "Sphere", 3);
        return true;
    case CoreTypeId::TextureArrayAlignmentType:
        KETypeRegisterEnum<TextureArrayAlignmentType>(
            CoreTypeId::TextureArrayAlignmentType, "AlignToTopLeft", 0, "AlignToTopRight", 1, "AlignToBottomLeft", 2,
            "AlignToBottomRight", 3, "AlignToTopCenter", 4, "AlignToBottomCenter", 5, "AlignToLeftCenter", 6,
            "AlignToRightCenter", 7, "AlignToCenter", 8, "ScaleToFit", 9);
        return true;
    case CoreTypeId::RendererStateFlags:
        // The names cover bits 0 to 7 and bit 17; other set bits are missing from the text form.
        KETypeRegisterEnum<RendererStateFlags>(CoreTypeId::RendererStateFlags, "Shadows", 1, "Fog", 2, "MultiView", 4,
                                               "Lighting", 8, "PBR", 16, "IBL", 32, "VR", 64, "RASibGrouping", 128,
                                               "DepthPass", 0x20000);
        return true;
    default:
        return false;
    }
}

void RegisterRendererTypes()
{
    static std::once_flag once;
    // A concurrent caller waits here until the first one has finished, so it never goes on with
    // half the types registered.
    std::call_once(once, [] {
        for (const KEType id :
             {CoreTypeId::SkyTextureType, CoreTypeId::TextureArrayAlignmentType, CoreTypeId::RendererStateFlags})
            RegisterRendererEnum(id);
        RegisterEffectTypes();
        RegisterContextType();
        RegisterSamplerTypes();
        RegisterTextureType();
        RegisterTextureArrayTypes();
        RegisterLightProbeTextureTypes();
        RegisterSkyboxTextureType();
        RegisterMaterialType();
    });
}
} // namespace ke::renderer
