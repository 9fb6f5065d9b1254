/*
 * Makes the GPU textures of two small assets and registers how the type system stores them and
 * finds their links. The probe texture is allocated empty and filled through a bounds-checked box
 * write, which callers can use again for partial updates; the normal table is uploaded whole at
 * creation. Both set their initialised flag before any step that can fail, so a user who tests
 * IsInitialised does not repeat a failed attempt. Loading a tree changes only the settings, and an
 * existing texture keeps its old size and format until CreateResource is called again.
 */
#include "Renderer/Textures/LightProbeTexture.h"

#include "Core/Asset/Asset.h"
#include "Core/Asset/AssetContent.h"
#include "Core/KEAny/KEAny.h"
#include "Core/KEType/CoreTypeIds.h"
#include "Core/Lua/KETypeOps.h"
#include "Core/System/Log.h"
#include "Core/XNode/XNode.h"
#include "Graphics/Adapter.h"
#include "Renderer/Textures/Texture.h"
#include "Renderer/Textures/TexturesInternal.h"
#include "Renderer/XSerFields.h"

#include <algorithm>

namespace ke::renderer
{
namespace
{
// A missing key leaves the field as it was. The tree holds 64-bit integers, so a loaded value
// keeps only its low 32 bits: 4294967297 loads as 1.
void XSerInt32Field(XNode& node, const char* key, int32_t& field)
{
    if (node.loading)
    {
        if (XNode* child = node.FindChild(key))
            field = static_cast<int32_t>(child->value.GetInt64());
        return;
    }
    node.AddChild(key).value.SetInt64(field);
}

// "dimensions" with the children of the given fields (z may be null).
void XSerDimensions(XNode& node, int32_t& x, int32_t& y, int32_t* z)
{
    // Saving adds the node, loading only looks for it; when it is absent, the sizes stay as they
    // are.
    XNode* dimensions = node.loading ? node.FindChild("dimensions") : &node.AddChild("dimensions");
    if (dimensions == nullptr)
        return;
    XSerInt32Field(*dimensions, "x", x);
    XSerInt32Field(*dimensions, "y", y);
    if (z != nullptr)
        XSerInt32Field(*dimensions, "z", *z);
}

// Reports the sampler link and one more link, chosen by member pointer so that both texture
// classes share the body. The value must hold a shared_ptr<T>, since the cast does not check it;
// an empty pointer adds no links.
template <typename T>
void SamplerThenLink(const KEAny& value, AssetLinkSet& links, AssetLink T::*link)
{
    if (const auto& held = *static_cast<const std::shared_ptr<T>*>(value.GetObject()))
    {
        links.insert(held->samplerLink);
        links.insert((*held).*link);
    }
}

graphics::TextureDesc Describe(graphics::TextureType type, PixelFormat format, graphics::ResourceUsage usage,
                               int32_t x, int32_t y, int32_t z)
{
    graphics::TextureDesc desc;
    desc.type = type;
    desc.format = format;
    // The resource usage travels in reserved0, while `usage` takes the copy and sample bits.
    desc.reserved0 = static_cast<uint32_t>(usage);
    desc.usage = detail::kUsageCopyAndSample;
    // Negative sizes become 0 here; cast directly, -1 would turn into 4294967295.
    desc.width = static_cast<uint32_t>(std::max(x, 0));
    desc.height = static_cast<uint32_t>(std::max(y, 0));
    desc.depth = static_cast<uint32_t>(std::max(z, 0));
    desc.layerCount = 1;
    desc.mipCount = 1;
    desc.reserved1 = 0;
    desc.optimalTiling = true;
    return desc;
}
} // namespace

void LightProbeTexture::CreateResource()
{
    // Must be set before UpdateByImage is called below: that method calls CreateResource while the
    // flag is unset, and the two would recurse without end.
    m_initialised = true;
    if (graphics::IAdapter* adapter = detail::CurrentAdapter())
    {
        const graphics::TextureDesc desc = Describe(graphics::TextureType::Texture3D, GetGpuPixelFormat(pixelFormat),
                                                    usage, sizeX, sizeY, sizeZ);
        // Created without pixels; the contents come from the box write that follows.
        texture.Reset(adapter->CreateTexture(&desc, pixelFormat, nullptr, false, "Light Probe"));
    }
    Asset* asset = imageLink.GetAsset();
    const std::shared_ptr<Image> image = detail::LoadedImageOf(asset);
    // Called even when there is no image, in which case UpdateByImage logs the error. The asset is
    // unloaded only afterwards, because the upload reads the image's pixels.
    UpdateByImage(image.get(), 0, 0, 0);
    if (asset != nullptr)
        asset->UnloadValue();
}

bool LightProbeTexture::UpdateByImage(const Image* image, int32_t x, int32_t y, int32_t z)
{
    // A first update therefore writes the linked image before its own box, and the box wins where
    // the two overlap.
    if (!m_initialised)
        CreateResource();
    graphics::IAdapter* adapter = detail::CurrentAdapter();
    if (image == nullptr || !image->IsValid() || !texture || adapter == nullptr)
        return kelogerr("LightProbeTexture::UpdateByImage: not valid");
    if (image->levels.empty())
        return false;
    const Image::MipLevel& level = image->levels.front();
    const auto w = static_cast<uint64_t>(std::max(level.width, 0));
    const auto h = static_cast<uint64_t>(std::max(level.height, 0));
    // A depth of 0 counts as one slice, so a 16 x 16 image is written as a 16 x 16 x 1 box. Width
    // and height have no such minimum.
    const auto d = static_cast<uint64_t>(std::max(level.depth, 1));
    const graphics::TextureDesc& desc = *texture->GetDesc();
    // The signs are tested before the casts to unsigned, where -1 would become a huge offset.
    if (x < 0 || y < 0 || z < 0 ||
        !detail::RegionInside(desc, static_cast<uint64_t>(x), static_cast<uint64_t>(y), static_cast<uint64_t>(z), w, h,
                              d))
        return kelogerr(fmt::format("LightProbeTexture::UpdateByImage: the box at ({}, {}, {}) of {} x {} x {} lies "
                                    "outside the texture of {} x {} x {}",
                                    x, y, z, w, h, d, desc.width, desc.height, desc.depth));
    // The size needed follows from the image's own format, which may differ from the texture's, so
    // this check cannot use the texture description.
    if (level.pixels == nullptr || level.byteSize < detail::BoxBytes(image->format, w, h, d))
        return kelogerr(fmt::format("LightProbeTexture::UpdateByImage: the image holds {} bytes, fewer than its box "
                                    "needs",
                                    level.pixels == nullptr ? 0 : level.byteSize));
    // The end coordinates are exclusive: x = 4 with a width of 8 gives x0 = 4 and x1 = 12.
    graphics::TextureRegion region;
    region.x0 = static_cast<uint32_t>(x);
    region.x1 = static_cast<uint32_t>(x + w);
    region.y0 = static_cast<uint32_t>(y);
    region.y1 = static_cast<uint32_t>(y + h);
    region.z0 = static_cast<uint32_t>(z);
    region.z1 = static_cast<uint32_t>(z + d);
    return adapter->WriteTexture(texture.Get(), &region, 0, 1, image->format, level.pixels, 0);
}

void LightProbeTexture::XSer(XNode& node)
{
    detail::XSerLinkField(node, "sampler", samplerLink);
    detail::XSerEnumField(node, "usage", usage);
    detail::XSerLinkField(node, "image", imageLink);
    detail::XSerEnumField(node, "pixelFormat", pixelFormat);
    XSerDimensions(node, sizeX, sizeY, &sizeZ);
}

// Each early return leaves the flag set and `texture` untouched, so data linked later is picked up
// only by an explicit new call.
void HUNormalsTexture::CreateResource()
{
    m_initialised = true;
    Asset* asset = dataLink.GetAsset();
    if (asset == nullptr)
        return;
    if (asset->object.IsEmpty())
        asset->EnsureLoaded();
    graphics::IAdapter* adapter = detail::CurrentAdapter();
    // The type id has to be checked before the cast below, because GetObject returns an untyped
    // pointer.
    if (asset->object.GetType() != CoreTypeId::BinData || asset->object.GetObject() == nullptr || adapter == nullptr)
        return;
    const auto& data = *static_cast<const std::shared_ptr<BinData>*>(asset->object.GetObject());
    if (!data)
        return;
    // Four bytes a texel, computed in 64 bits: 256 x 256 needs 262144 bytes, and 65536 x 65536
    // would overflow a 32-bit product. Negative sizes count as 0.
    const uint64_t needed = uint64_t(std::max(sizeX, 0)) * uint64_t(std::max(sizeY, 0)) * 4;
    if (data->data.size() < needed)
    {
        KE_LOG_ERROR("HUNormalsTexture: the data of {} bytes is shorter than the {} x {} table needs ({} bytes)",
                     data->data.size(), sizeX, sizeY, needed);
        return;
    }
    // The table is fixed once made: Static whatever the asset says.
    const graphics::TextureDesc desc = Describe(graphics::TextureType::Texture2D, PixelFormat::UInt32,
                                                graphics::ResourceUsage::Static, sizeX, sizeY, 1);
    // The bytes are handed over at creation, so no later write is needed. Unlike the probe's
    // image, the data asset is not unloaded here.
    texture.Reset(adapter->CreateTexture(&desc, PixelFormat::UInt32, data->data.data(), false, ""));
}

void HUNormalsTexture::XSer(XNode& node)
{
    detail::XSerLinkField(node, "sampler", samplerLink);
    detail::XSerEnumField(node, "usage", usage);
    detail::XSerLinkField(node, "data", dataLink);
    XSerDimensions(node, sizeX, sizeY, nullptr);
}

// ReferencedAssets reports exactly two links for each type; a further AssetLink field in either
// class has to be added there to be reported.
void RegisterLightProbeTextureTypes()
{
    KETypeInfo* probe = KETypeRegisterShared<LightProbeTexture>(kLightProbeTextureTypeId, 1);
    probe->XFileSave = &detail::SaveNothing;
    probe->XFileLoad = &detail::LoadDefault<LightProbeTexture>;
    probe->XSer = &detail::XSerShared<LightProbeTexture>;
    probe->ReferencedAssets = [](const KEAny& value, AssetLinkSet& links) {
        SamplerThenLink(value, links, &LightProbeTexture::imageLink);
    };
    probe->MemorySize = &ketype::detail::SizeOfShared<LightProbeTexture>;

    KETypeInfo* normals = KETypeRegisterShared<HUNormalsTexture>(kHUNormalsTextureTypeId, 1);
    normals->XFileSave = &detail::SaveNothing;
    normals->XFileLoad = &detail::LoadDefault<HUNormalsTexture>;
    normals->XSer = &detail::XSerShared<HUNormalsTexture>;
    normals->ReferencedAssets = [](const KEAny& value, AssetLinkSet& links) {
        SamplerThenLink(value, links, &HUNormalsTexture::dataLink);
    };
    normals->MemorySize = &ketype::detail::SizeOfShared<HUNormalsTexture>;
}
} // namespace ke::renderer
