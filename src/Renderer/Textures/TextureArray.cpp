/*
 * Builds a 2-D array texture from a list of linked images on first use, and lets callers overwrite
 * regions of single layers afterwards. GetResource and UpdateByImage both start InitAfterLoad,
 * which creates the texture without data, then loads, fits and converts each layer's image and
 * passes it to UpdateByImage, so the initial fill meets the same checks as later writes. They
 * share m_initialised and `texture`: once InitAfterLoad has returned, a set flag with a null
 * texture means creation failed. XSer supplies the fields InitAfterLoad reads, so it has to run
 * before the first use to shape the texture.
 */
#include "Renderer/Textures/TextureArray.h"

#include "Core/Asset/Asset.h"
#include "Core/Image/ImageSampler.h"
#include "Core/KEAny/KEAny.h"
#include "Core/Math/Matrix.h"
#include "Core/System/Log.h"
#include "Core/XNode/XNode.h"
#include "Graphics/Adapter.h"
#include "Graphics/Resources.h"
#include "Renderer/Textures/Sampler.h"
#include "Renderer/Textures/TexturesInternal.h"
#include "Renderer/XSerFields.h"

#include <algorithm>
#include <cstring>

namespace ke::renderer
{
namespace
{
using detail::CurrentAdapter;

// The first `width` x `height` texels of level 0 (rows from the first on);
// block formats and images that fit are copied whole.
Image Cropped(const Image& image, uint32_t width, uint32_t height)
{
    // The emptiness test has to come first, because the later ones call front(). Images returned
    // here unchanged still face the checks of UpdateByImage, which refuses several levels, for
    // example.
    if (image.levels.empty() || image.levels.size() > 1 || image.IsCube() || image.levels.front().pixels == nullptr)
        return image;
    const Image::MipLevel& level = image.levels.front();
    const PixelFormatDescriptor& descriptor = pixelformat::GetPixelFormatDescriptor(image.format);
    const bool blocks = descriptor.blockWidth > 1 || descriptor.blockHeight > 1;
    const auto w = static_cast<uint32_t>(std::max(level.width, 0));
    const auto h = static_cast<uint32_t>(std::max(level.height, 0));
    // Cutting by texel rows would split blocks, so block formats leave here even when they are
    // larger than the layer.
    if (blocks || level.depth > 1 || (w <= width && h <= height))
        return image;
    // Each side is cut on its own: a 300 x 100 image for a 256 x 256 layer keeps 256 x 100 and is
    // not stretched. With four bytes per texel and tightly packed rows, `pitch` is 1200 and
    // `keptPitch` 1024.
    const uint32_t keptWidth = std::min(w, width);
    const uint32_t keptHeight = std::min(h, height);
    const auto pitch = static_cast<uint64_t>(image.GetRowPitch());
    const uint64_t keptPitch = detail::BoxBytes(image.format, keptWidth, 1, 1);
    if (level.byteSize < pitch * h)
        return image; // cut short: UpdateByImage refuses it
    Image cropped({static_cast<int>(keptWidth), static_cast<int>(keptHeight)}, image.format);
    // Source and target advance by different pitches, so each row is copied separately; one memcpy
    // over the whole block would pull the cut-off columns into the following rows.
    for (uint32_t row = 0; row < keptHeight; ++row)
        std::memcpy(cropped.levels.front().pixels + row * keptPitch, level.pixels + row * pitch, keptPitch);
    return cropped;
}

// The registry passes a pointer to the shared_ptr, not to the array itself, and that shared_ptr
// may be empty, which counts as 0 bytes.
size_t TextureArrayMemory(const void* object)
{
    const auto& array = *static_cast<const std::shared_ptr<TextureArray>*>(object);
    return array ? array->GetMemorySize() : 0;
}

void TextureArrayLinks(const KEAny& value, AssetLinkSet& links)
{
    if (const auto& array = *static_cast<const std::shared_ptr<TextureArray>*>(value.GetObject()))
        array->CollectReferencedAssets(links);
}

void LayerImageLinks(const KEAny& value, AssetLinkSet& links)
{
    if (const auto& layer = *static_cast<const std::shared_ptr<TextureArrayLayerImage>*>(value.GetObject()))
        links.insert(layer->imageRes);
}
} // namespace

// The index is stored as read, with no range check here; InitAfterLoad compares it with layerCount
// and skips the layer when it is too large.
void TextureArrayLayerImage::XSer(XNode& node)
{
    detail::XSerLinkField(node, "imageRes", imageRes);
    XSerUInt32Field(node, "index", index);
    detail::XSerEnumField(node, "alignment", alignment);
}

void TextureArray::InitAfterLoad()
{
    // Set before any work for two reasons: UpdateByImage, called in the loop below, would
    // otherwise start InitAfterLoad again without end, and a failed creation is not retried at
    // each GetResource.
    m_initialised = true;
    if (!layerImages.empty() && layerImages.size() != layerCount)
        KE_LOG_WARN("TextureArray: defined to have {} layers but {} layer images specified", layerCount,
                    layerImages.size());
    // Has to run before the size test and before the descriptor is filled, since an override may
    // supply the format, width, height and layer count used there.
    OnBeforeCreate();
    graphics::IAdapter* adapter = CurrentAdapter();
    if (width == 0 || height == 0 || adapter == nullptr)
    {
        KE_LOG_WARN("TextureArray: failed to create GPU resource");
        return;
    }
    graphics::TextureDesc desc;
    desc.type = graphics::TextureType::Texture2DArray;
    desc.format = pixelFormat;
    desc.reserved0 = static_cast<uint32_t>(usage);
    desc.usage = detail::kUsageCopyAndSample;
    desc.width = width;
    desc.height = height;
    // Layers are counted in layerCount, so depth stays 1. The single mip level matches
    // UpdateByImage, which writes level 0 and refuses images with more levels.
    desc.depth = 1;
    desc.layerCount = layerCount;
    desc.mipCount = 1;
    desc.reserved1 = 0;
    desc.optimalTiling = true;
    texture.Reset(adapter->CreateTexture(&desc, PixelFormat::Unknown, nullptr, false, "Texture Array"));
    if (!texture)
    {
        KE_LOG_WARN("TextureArray: failed to create GPU resource");
        return;
    }
    // A layer that fails is logged and left unwritten while the rest go on, so a non-null texture
    // does not prove that every layer was filled. When two entries name the same index, the later
    // one is written over the earlier.
    for (TextureArrayLayerImage& layer : layerImages)
    {
        if (layer.index >= layerCount)
        {
            KE_LOG_WARN("TextureArray: invalid layer index {}", layer.index);
            continue;
        }
        Asset* asset = layer.imageRes.GetAsset();
        const std::shared_ptr<Image> source = detail::LoadedImageOf(asset);
        if (!source)
        {
            KE_LOG_WARN("TextureArray: failed to load image for layer {}", layer.index);
            continue;
        }
        // `fitted` is an image of its own and `source` still shares the loaded one, so the asset
        // can drop its object before the conversion. If a later layer links the same asset,
        // LoadedImageOf loads it again.
        Image fitted = FitLayerImage(*source, layer.alignment);
        asset->UnloadValue();
        if (!fitted.ConvertToFormat(pixelFormat))
            KE_LOG_WARN("TextureArray: failed to convert layer {} to internal format", layer.index);
        else if (!UpdateByImage(fitted, 0, 0, layer.index))
            KE_LOG_WARN("TextureArray: failed to update layer {}", layer.index);
    }
}

// A first call from outside fills the layers from their links before this image is written, so the
// new texels end up on top. The image is not converted here: its own format goes to the adapter
// with the pixels.
bool TextureArray::UpdateByImage(const Image& image, int32_t x, int32_t y, uint32_t layer)
{
    if (!m_initialised)
        InitAfterLoad();
    graphics::IAdapter* adapter = CurrentAdapter();
    if (!image.IsValid() || !texture || adapter == nullptr)
        return kelogerr("image or texture not valid");
    if (image.levels.empty())
    {
        kelogwarn("input image has no data");
        return true;
    }
    if (image.levels.size() > 1)
        return kelogerr("mipmaps are not supported");
    const Image::MipLevel& level = image.levels.front();
    const auto w = static_cast<uint64_t>(std::max(level.width, 0));
    const auto h = static_cast<uint64_t>(std::max(level.height, 0));
    const graphics::TextureDesc& desc = *texture->GetDesc();
    // The sign tests come before the casts, as -1 would turn into a huge unsigned offset. The
    // layer takes the place of z, with a depth of 1.
    if (x < 0 || y < 0 || !detail::RegionInside(desc, static_cast<uint64_t>(x), static_cast<uint64_t>(y), layer, w, h, 1))
        return kelogerr(fmt::format("TextureArray: the region at ({}, {}) of {} x {} in layer {} lies outside the "
                                    "array of {} x {} x {}",
                                    x, y, w, h, layer, desc.width, desc.height, desc.layerCount));
    // The adapter receives a bare pointer without a length, so the byte count has to be checked
    // here to keep it from reading past the pixels.
    if (level.pixels == nullptr || level.byteSize < detail::BoxBytes(image.format, w, h, 1))
        return kelogerr(fmt::format("TextureArray: the image for layer {} holds {} bytes, fewer than {} x {} need",
                                    layer, level.pixels == nullptr ? 0 : level.byteSize, w, h));
    // The upper bounds are exclusive: a 64 x 32 image at (16, 8) in layer 3 gives x 16 to 80, y 8
    // to 40 and z 3 to 4.
    graphics::TextureRegion region;
    region.x0 = static_cast<uint32_t>(x);
    region.x1 = static_cast<uint32_t>(x + w);
    region.y0 = static_cast<uint32_t>(y);
    region.y1 = static_cast<uint32_t>(y + h);
    region.z0 = layer;
    region.z1 = layer + 1;
    return adapter->WriteTexture(texture.Get(), &region, 0, 1, image.format, level.pixels, 0);
}

graphics::ITexture* TextureArray::GetResource()
{
    if (!m_initialised)
        InitAfterLoad();
    return texture.Get();
}

// Does not depend on InitAfterLoad. A sampler without an adapter object is initialised here, with
// a second attempt after the error line; if that fails too, the result is null.
graphics::ISampler* TextureArray::GetSamplerResource()
{
    Asset* asset = samplerLink.GetAsset();
    if (asset == nullptr)
        return nullptr;
    Sampler* sampler = GetSamplerOfAsset(asset);
    if (sampler == nullptr)
    {
        AssetsReworkError("GetRendRes null!");
        return nullptr;
    }
    if (!sampler->resource)
        sampler->InitSamplerResource();
    if (!sampler->resource)
    {
        AssetsReworkError("GetRendRes 2 null!");
        sampler->InitSamplerResource();
    }
    return sampler->resource.Get();
}

// Top means the first rows and left the first columns. Apart from the cropped case, the result is
// resampled to exactly width x height, so it covers the whole layer.
Image TextureArray::FitLayerImage(const Image& image, TextureArrayAlignmentType alignment) const
{
    const auto index = static_cast<uint32_t>(alignment);
    if (alignment == TextureArrayAlignmentType::AlignToTopLeft || index > 9)
        return Cropped(image, width, height);
    const float W = static_cast<float>(width);
    const float H = static_cast<float>(height);
    const float w = image.levels.empty() ? 0.0f : static_cast<float>(image.levels.front().width);
    const float h = image.levels.empty() ? 0.0f : static_cast<float>(image.levels.front().height);
    // Each case sets just the rows it needs and relies on the default matrix for the others:
    // rows[2] holds the x and y offset, rows[0] and rows[1] the scale.
    TMatrix3<float> m;
    switch (alignment)
    {
    case TextureArrayAlignmentType::AlignToTopRight:
        // A 100 wide image in a 256 wide layer moves right by 156, or by 78 when centred. A 300
        // wide one gets -44, so its left 44 columns fall outside the layer.
        m.rows[2] = {W - w, 0.0f, 1.0f};
        break;
    case TextureArrayAlignmentType::AlignToBottomLeft:
        m.rows[2] = {0.0f, H - h, 1.0f};
        break;
    case TextureArrayAlignmentType::AlignToBottomRight:
        m.rows[2] = {W - w, H - h, 1.0f};
        break;
    case TextureArrayAlignmentType::AlignToTopCenter:
        m.rows[2] = {(W - w) / 2.0f, 0.0f, 1.0f};
        break;
    case TextureArrayAlignmentType::AlignToBottomCenter:
        m.rows[2] = {(W - w) / 2.0f, H - h, 1.0f};
        break;
    case TextureArrayAlignmentType::AlignToLeftCenter:
        m.rows[2] = {0.0f, (H - h) / 2.0f, 1.0f};
        break;
    case TextureArrayAlignmentType::AlignToRightCenter:
        m.rows[2] = {W - w, (H - h) / 2.0f, 1.0f};
        break;
    case TextureArrayAlignmentType::AlignToCenter:
        m.rows[2] = {(W - w) / 2.0f, (H - h) / 2.0f, 1.0f};
        break;
    case TextureArrayAlignmentType::ScaleToFit:
        // The sides scale independently, so the proportions may change: 128 x 128 into 256 x 64
        // gives factors 2 and 0.5.
        m.rows[0] = {W / w, 0.0f, 0.0f};
        m.rows[1] = {0.0f, H / h, 0.0f};
        break;
    default:
        break;
    }
    // ClampToBorder gives the parts of the layer that the moved image leaves uncovered the border
    // value; edge texels are not smeared across them.
    return image.Resample(m, PixelWrap::ClampToBorder, PixelFilter::Bilinear, static_cast<int32_t>(width),
                          static_cast<int32_t>(height));
}

void TextureArray::CollectReferencedAssets(AssetLinkSet& links) const
{
    links.insert(samplerLink);
    for (const TextureArrayLayerImage& layer : layerImages)
        links.insert(layer.imageRes);
}

// Uses the capacity, not the size, so list space reserved but not filled counts too.
size_t TextureArray::GetMemorySize() const
{
    return sizeof(TextureArray) + layerImages.capacity() * sizeof(TextureArrayLayerImage);
}

// One method serves both directions, and a key added to one branch has to be added to the other.
// It does not touch m_initialised or `texture`, so loading into an array already in use changes
// the fields but not the adapter texture.
void TextureArray::XSer(XNode& node)
{
    detail::XSerLinkField(node, "sampler", samplerLink);
    detail::XSerEnumField(node, "usage", usage);
    detail::XSerEnumField(node, "pixelFormat", pixelFormat);
    if (node.loading)
    {
        if (XNode* dimensions = node.FindChild("dimensions"))
        {
            XSerUInt32Field(*dimensions, "x", width);
            XSerUInt32Field(*dimensions, "y", height);
            XSerUInt32Field(*dimensions, "z", layerCount);
        }
        // Cleared even when the key is missing, so loading into a filled object cannot append to
        // its old layers.
        layerImages.clear();
        if (XNode* list = node.FindChild("layerImages"))
            for (auto& child : list->children)
                layerImages.emplace_back().XSer(*child);
        return;
    }
    XNode& dimensions = node.AddChild("dimensions");
    XSerUInt32Field(dimensions, "x", width);
    XSerUInt32Field(dimensions, "y", height);
    XSerUInt32Field(dimensions, "z", layerCount);
    XNode& list = node.AddChild("layerImages");
    for (TextureArrayLayerImage& layer : layerImages)
        layer.XSer(list.AddChild("v"));
}

// Both types are held through shared_ptr, so the callbacks set here must match that: each receives
// the address of the shared_ptr and casts it to the type named in its registration.
void RegisterTextureArrayTypes()
{
    KETypeInfo* layer = KETypeRegisterShared<TextureArrayLayerImage>(kTextureArrayLayerImageTypeId, 1);
    layer->XFileSave = &detail::SaveNothing;
    layer->XFileLoad = &detail::LoadDefault<TextureArrayLayerImage>;
    layer->XSer = &detail::XSerShared<TextureArrayLayerImage>;
    layer->ReferencedAssets = &LayerImageLinks;
    layer->MemorySize = [](const void*) { return sizeof(TextureArrayLayerImage); };

    KETypeInfo* array = KETypeRegisterShared<TextureArray>(kTextureArrayTypeId, 1);
    array->XFileSave = &detail::SaveNothing;
    array->XFileLoad = &detail::LoadDefault<TextureArray>;
    array->XSer = &detail::XSerShared<TextureArray>;
    array->ReferencedAssets = &TextureArrayLinks;
    array->MemorySize = &TextureArrayMemory;
}
} // namespace ke::renderer
