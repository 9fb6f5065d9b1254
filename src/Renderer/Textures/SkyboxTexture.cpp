/*
 * Builds a cube texture from a linked image on first use and hands it out together with the
 * adapter sampler. GetResource triggers InitAfterLoad, which passes a copy of the asset's image to
 * LoadFromImage; that puts a cube image into `cubeImage`, and CreateResource uploads it. The
 * pixels must stay in `cubeImage` until CreateResource has read them and are released only
 * afterwards.
 */
#include "Renderer/Textures/SkyboxTexture.h"

#include "Core/Asset/Asset.h"
#include "Core/KEAny/KEAny.h"
#include "Core/KEType/CoreTypeIds.h"
#include "Core/Lua/KETypeOps.h"
#include "Core/System/Log.h"
#include "Core/XNode/XNode.h"
#include "Graphics/Adapter.h"
#include "Renderer/Textures/Sampler.h"
#include "Renderer/Textures/Texture.h"
#include "Renderer/Textures/TexturesInternal.h"
#include "Renderer/XSerFields.h"

#include <algorithm>

namespace ke::renderer
{
graphics::ITexture* SkyboxTexture::GetResource()
{
    if (!initialised)
        InitAfterLoad();
    return resource.Get();
}

graphics::ISampler* SkyboxTexture::GetSamplerResource()
{
    Asset* asset = sampler.GetAsset();
    if (asset == nullptr)
        return nullptr;
    Sampler* held = GetSamplerOfAsset(asset);
    if (held == nullptr)
        return nullptr;
    if (!held->resource)
        held->InitSamplerResource();
    return held->resource.Get();
}

void SkyboxTexture::InitAfterLoad()
{
    // Set before the work, so a failed load also counts as done and GetResource does not go
    // through the asset again at each call.
    initialised = true;
    if (Asset* asset = image.GetAsset())
    {
        if (const std::shared_ptr<Image> source = detail::LoadedImageOf(asset))
        {
            // LoadFromImage may move from its argument, and the image belongs to the asset, so it
            // works on a copy.
            Image copy(*source);
            LoadFromImage(copy, textureType, color, strength);
        }
        asset->UnloadValue();
    }
    valid = cubeImage.IsValid();
}

bool SkyboxTexture::LoadFromImage(Image& source, SkyTextureType type, const Colorf& groundColor, float fadeStrength)
{
    if (!source.IsValid())
        return kelogerr("Failed to load skybox image");
    // Dome and Sphere read `source` and leave it intact; other types move it out, so the caller
    // must not rely on it afterwards.
    Image converted = type == SkyTextureType::Dome || type == SkyTextureType::Sphere
                          ? ConvertToCubemap(source, type, groundColor, fadeStrength)
                          : std::move(source);
    // A flat picture with type Unknown or Cube ends here, before `cubeImage` is touched.
    if (!converted.IsValid() || !converted.IsCube() || !detail::HasSquareFaces(converted))
        return kelogerr("Failed to convert skybox image to cubemap");
    cubeImage = std::move(converted);
    if (!CreateResource())
        return kelogerr("Failed to create HW texture for the skybox image");
    textureType = type;
    color = groundColor;
    strength = fadeStrength;
    cubeImage.ReleaseData();
    valid = cubeImage.IsValid();
    return true;
}

bool SkyboxTexture::CreateResource()
{
    graphics::IAdapter* adapter = detail::CurrentAdapter();
    if (adapter == nullptr || !cubeImage.IsValid())
        return false;
    // An image without levels counts as success, although `resource` stays as it was.
    if (cubeImage.levels.empty())
        return true;
    const Image::MipLevel& first = cubeImage.levels.front();
    // Level sizes are signed: without the clamp, -1 would turn into 4294967295.
    const auto width = static_cast<uint32_t>(std::max(first.width, 0));
    const auto height = static_cast<uint32_t>(std::max(first.height, 0));
    if (resource)
    {
        // Only level 0 is rewritten: it must be whole and the texture's size.
        const graphics::TextureDesc& desc = *resource->GetDesc();
        // The six faces count as depth 6. For RGBA8888 faces of 1024 x 1024 the level must hold
        // 1024 * 1024 * 4 * 6 = 25165824 bytes.
        if (first.pixels == nullptr || !detail::RegionInside(desc, 0, 0, 0, width, height, 6) ||
            first.byteSize < detail::BoxBytes(cubeImage.format, width, height, 6))
            return kelogerr("SkyboxTexture: the cube image does not fit its texture");
        graphics::TextureRegion region;
        region.x1 = width;
        region.y1 = height;
        region.z1 = 6;
        return adapter->WriteTexture(resource.Get(), &region, 0, 1, cubeImage.format, first.pixels, 0);
    }
    graphics::TextureDesc desc;
    desc.type = graphics::TextureType::TextureCube;
    desc.format = GetGpuPixelFormat(cubeImage.format);
    desc.reserved0 = static_cast<uint32_t>(usage);
    desc.usage = detail::kUsageCopyAndSample;
    desc.width = width;
    desc.height = height;
    desc.depth = 1;
    desc.layerCount = 6;
    desc.mipCount = static_cast<uint32_t>(cubeImage.levels.size());
    desc.reserved1 = 0;
    desc.optimalTiling = true;
    // The adapter reads every level from level 0 on: the bytes must be there.
    graphics::TextureDesc source = desc;
    // Counted in the format the bytes have in memory; `desc` may name a wider one.
    source.format = cubeImage.format;
    const uint64_t needed = graphics::GetTextureSize(graphics::NormalizeTextureDesc(source, false));
    const uint8_t* pixels = first.pixels;
    // `pixels` points into cubeImage.data, so the difference is what remains from level 0 to the
    // buffer's end. Null skips the test and is passed on.
    if (pixels != nullptr &&
        static_cast<uint64_t>(cubeImage.data.data() + cubeImage.data.size() - pixels) < needed)
        return kelogerr(fmt::format("SkyboxTexture: the cube image holds fewer bytes than its {} levels need",
                                    cubeImage.levels.size()));
    resource.Reset(adapter->CreateTexture(&desc, cubeImage.format, pixels, false, "Skybox"));
    return static_cast<bool>(resource);
}

void SkyboxTexture::XSer(XNode& node)
{
    detail::XSerLinkField(node, "sampler", sampler);
    detail::XSerLinkField(node, "image", image);
    detail::XSerEnumField(node, "usage", usage);
    detail::XSerEnumField(node, "textureType", textureType);
    // Loading may find no child, which leaves `color` unchanged; saving creates it.
    XNode* colour = node.loading ? node.FindChild("color") : &node.AddChild("color");
    if (colour != nullptr)
    {
        detail::XSerFloatField(*colour, "x", color.r);
        detail::XSerFloatField(*colour, "y", color.g);
        detail::XSerFloatField(*colour, "z", color.b);
        detail::XSerFloatField(*colour, "w", color.a);
    }
    detail::XSerFloatField(node, "strength", strength);
}

void RegisterSkyboxTextureType()
{
    KETypeInfo* info = KETypeRegisterShared<SkyboxTexture>(kSkyboxTextureTypeId, 1);
    info->XFileSave = &detail::SaveNothing;
    info->XFileLoad = &detail::LoadDefault<SkyboxTexture>;
    info->XSer = &detail::XSerShared<SkyboxTexture>;
    info->ReferencedAssets = [](const KEAny& value, AssetLinkSet& links) {
        // The KEAny holds a shared_ptr, which may be empty; then no links are reported.
        if (const auto& sky = *static_cast<const std::shared_ptr<SkyboxTexture>*>(value.GetObject()))
        {
            links.insert(sky->sampler);
            links.insert(sky->image);
        }
    };
    info->MemorySize = &ketype::detail::SizeOfShared<SkyboxTexture>;
}
} // namespace ke::renderer
