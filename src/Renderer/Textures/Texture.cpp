/*
 * Turns a linked image or DDS file, or an image given in code, into an adapter texture, and
 * rewrites that texture when asked. GetResource calls LoadFromImageLink when there is no texture
 * or the asset's revision has moved on; that fills `image` and calls Update, or hands raw bytes to
 * CreateDDSTexture. Update creates the texture if there is none and otherwise writes level 0 into
 * it, calling GetResource on the way, so the two paths can nest. Sizes are checked against both
 * the texture and the bytes at hand before the adapter reads pixels. The helpers in `detail` also
 * serve the skybox texture.
 */
#include "Renderer/Textures/Texture.h"

#include "Core/Asset/Asset.h"
#include "Core/KEAny/KEAny.h"
#include "Core/KEType/CoreTypeIds.h"
#include "Core/Script/LuaConversions.h"
#include "Core/System/Log.h"
#include "Core/XNode/XNode.h"
#include "Graphics/Adapter.h"
#include "Graphics/Resources.h"
#include "Renderer/Renderer.h"
#include "Renderer/Textures/TexturesInternal.h"
#include "Renderer/XSerFields.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace ke::renderer
{
namespace
{
using graphics::GfxITextureUsage;
using graphics::TextureDesc;
using graphics::TextureType;

using detail::BoxBytes;
using detail::CurrentAdapter;
using detail::HeldImage;
using detail::kUsageCopyAndSample;
using detail::RegionInside;

constexpr uint32_t kUsageMipGeneration = 7; // and transfer source

// Bytes of `image` from the first byte of level 0 to the end of its buffer.
uint64_t BytesFromLevel0(const Image& image)
{
    // The image must have at least one level, and its pixels must point into `image.data`, or the
    // subtraction below has no meaning.
    const uint8_t* first = image.levels.front().pixels;
    if (first == nullptr)
        return 0;
    return static_cast<uint64_t>(image.data.data() + image.data.size() - first);
}

// The extent along z that regions of the texture may use: depth slices of a
// 3-D texture, else its layers (the six faces of a cube).
uint32_t DepthExtent(const TextureDesc& desc)
{
    return desc.type == TextureType::Texture3D ? desc.depth : desc.layerCount;
}

// Reverses the order of the first `rows` 4-texel rows inside one DXT block
// (the colour indices take a byte per row; DXT3 alpha two bytes per row; DXT5
// alpha indices 12 bits per row after two endpoint bytes).
void FlipDXTBlock(PixelFormat format, uint8_t* block, uint32_t rows)
{
    // DXT1 blocks begin with the colour part; in DXT3 and DXT5 blocks 8 bytes of alpha come first,
    // so the pointer moves on by 8 there.
    uint8_t* colour = block;
    if (format == PixelFormat::DXT3)
    {
        for (uint32_t row = 0; row < rows / 2; ++row)
            for (uint32_t byte = 0; byte < 2; ++byte)
                std::swap(block[row * 2 + byte], block[(rows - 1 - row) * 2 + byte]);
        colour = block + 8;
    }
    else if (format == PixelFormat::DXT5)
    {
        uint64_t bits = 0;
        std::memcpy(&bits, block + 2, 6);
        // Keeps the index rows past `rows` where they are. With rows = 2 the low 24 bits are
        // cleared for refilling and the upper 24 stay.
        uint64_t flipped = bits & ~((uint64_t{1} << (12 * rows)) - 1);
        // Each row is 12 bits, four indices of 3 bits. With rows = 4, row 0 moves from bits 0-11
        // to bits 36-47 and row 3 takes its place.
        for (uint32_t row = 0; row < rows; ++row)
            flipped |= ((bits >> (12 * row)) & 0xFFF) << (12 * (rows - 1 - row));
        std::memcpy(block + 2, &flipped, 6);
        colour = block + 8;
    }
    // Skips the two 16-bit endpoint colours; the index bytes after them are one per row, so
    // reversing bytes reverses rows.
    std::reverse(colour + 4, colour + 4 + rows);
}

bool IsDXT(PixelFormat format)
{
    // These are the block formats whose inner layout FlipDXTBlock knows; FlipDDSRows refuses other
    // block formats.
    return format == PixelFormat::DXT1 || format == PixelFormat::DXT1_with_ALPHA || format == PixelFormat::DXT3 ||
           format == PixelFormat::DXT5;
}

// Turns every level (each of its slices) of a DDS image, stored top row
// first, into the bottom-row-first order of the images the other loaders
// decode, so both draw the same way up. DXT blocks are reordered by block
// rows and flipped inside; a level of DXT data whose height is no multiple of
// four above four texels, or another block format, cannot be flipped: false.
bool FlipDDSRows(Image& image)
{
    const PixelFormatDescriptor& descriptor = pixelformat::GetPixelFormatDescriptor(image.format);
    const bool blocks = descriptor.blockWidth > 1 || descriptor.blockHeight > 1;
    if (blocks && !IsDXT(image.format))
        return false;
    // Checks every level before changing one, so a refusal leaves the image untouched. With height
    // 6 the second block row holds two real rows and two of padding; flipped, the padding would
    // come first and rows 1 and 0 would fall outside the picture.
    for (const Image::MipLevel& level : image.levels)
        if (blocks && level.height > 4 && level.height % 4 != 0)
            return false;
    for (Image::MipLevel& level : image.levels)
    {
        // Rounds up to whole blocks: a width of 5 with 4-texel blocks gives (5 + 3) / 4 = 2.
        // Formats without blocks have a block size of 1, so the same sums give texels and rows.
        const uint64_t across = (static_cast<uint64_t>(level.width) + descriptor.blockWidth - 1) / descriptor.blockWidth;
        const uint64_t down = (static_cast<uint64_t>(level.height) + descriptor.blockHeight - 1) / descriptor.blockHeight;
        const uint64_t pitch = across * descriptor.GetBytesPerBlock();
        // Also keeps the division below from dividing by zero.
        if (pitch == 0 || down == 0)
            continue;
        // The slice count comes from the byte size, not from the level's depth; a remainder
        // smaller than a slice is left alone.
        const uint64_t slices = level.byteSize / (pitch * down);
        for (uint64_t slice = 0; slice < slices; ++slice)
        {
            uint8_t* first = level.pixels + slice * pitch * down;
            // Stops at the middle: with 5 rows, 0 and 4 then 1 and 3 change places, and row 2
            // stays.
            for (uint64_t row = 0; row < down / 2; ++row)
                std::swap_ranges(first + row * pitch, first + (row + 1) * pitch, first + (down - 1 - row) * pitch);
            // Moving block rows only reorders groups of four texel rows, so each block must be
            // flipped inside as well. Levels of height 1 to 3 flip just their real rows and leave
            // the padding in place.
            if (blocks)
                for (uint64_t block = 0; block < across * down; ++block)
                    FlipDXTBlock(image.format, first + block * descriptor.GetBytesPerBlock(),
                                 static_cast<uint32_t>(std::min<int32_t>(level.height, 4)));
        }
    }
    return true;
}


void TextureLinks(const KEAny& value, AssetLinkSet& links)
{
    if (const auto& texture = *static_cast<const std::shared_ptr<Texture>*>(value.GetObject()))
    {
        links.insert(texture->imageLink);
        links.insert(texture->samplerLink);
    }
}

size_t TextureMemory(const void* object)
{
    const auto& texture = *static_cast<const std::shared_ptr<Texture>*>(object);
    return texture ? texture->GetMemoryUsage() : 0;
}
} // namespace

// Widens three-channel formats to the four-channel ones used for the texture. The pixels
// themselves are not converted here, so callers give the adapter the original format along with
// them.
PixelFormat GetGpuPixelFormat(PixelFormat format)
{
    switch (format)
    {
    case PixelFormat::RGB888:
        return PixelFormat::RGBA8888;
    case PixelFormat::BGR888:
        return PixelFormat::BGRA8888;
    case PixelFormat::RGB16U:
        return PixelFormat::RGBA16U;
    case PixelFormat::RGB32f:
        return PixelFormat::RGBA32f;
    case PixelFormat::RGB16f:
        return PixelFormat::RGBA16f;
    default:
        return format;
    }
}

// A texture made this way has its own sampler, which GetSamplerResource prefers to the linked one.
// With createNow false, Update must run before GetResource: without a texture, GetResource goes to
// LoadFromImageLink, which begins by clearing `image`.
Texture::Texture(std::string textureName, const SamplerParams& samplerParams, graphics::ResourceUsage textureUsage,
                 Image textureImage, bool createNow, bool generateMipMaps)
    : name(std::move(textureName)), image(std::move(textureImage)), usage(textureUsage),
      ownSampler(std::make_unique<Sampler>(samplerParams))
{
    if (createNow)
        Update(generateMipMaps);
}

graphics::ITexture* Texture::GetResource()
{
    // A revision other than the one stored at the last load means the linked file has changed, so
    // the texture is dropped and built anew. After a failed load `resource` is null, so the next
    // call tries again.
    if (resource)
        if (Asset* asset = imageLink.GetAsset(); asset && asset->revision != imageVersion)
            resource.Reset();
    if (!resource)
        LoadFromImageLink();
    return resource.Get();
}

graphics::ISampler* Texture::GetSamplerResource()
{
    Sampler* sampler = ownSampler ? ownSampler.get() : GetSamplerOfAsset(samplerLink.GetAsset());
    return sampler ? sampler->GetResource() : nullptr;
}

// Reads the size from the levels of `image`, not from the texture, and may load the link to get
// them; {0, 0} means there is no image even then.
std::pair<int32_t, int32_t> Texture::GetSize()
{
    if (!image.IsValid() || image.levels.empty())
        LoadFromImageLink();
    if (!image.IsValid() || image.levels.empty())
        return {0, 0};
    return {image.levels.front().width, image.levels.front().height};
}

bool Texture::HasImage()
{
    if (image.IsValid() && !image.levels.empty())
        return true;
    LoadFromImageLink();
    return image.IsValid() && !image.levels.empty();
}

// Fills `image` and `resource` from the linked asset. An asset that holds an image goes through
// Update; for other assets the raw file is tried as DDS, which sets `resource` alone and leaves
// `image` cleared.
void Texture::LoadFromImageLink()
{
    image.Clear();
    Asset* asset = imageLink.GetAsset();
    if (asset != nullptr)
    {
        // Must be stored before Update runs: with a texture in place Update calls GetResource,
        // which would see an old revision, drop the texture and load again from inside this load.
        imageVersion = asset->revision;
        if (name.empty())
            name = asset->relpath.empty() ? asset->name : asset->relpath;
        // HeldImage only looks at the value already present, so the asset has to be loaded first.
        if (asset->object.IsEmpty())
            asset->EnsureLoaded();
    }
    if (const std::shared_ptr<Image> linked = asset ? HeldImage(*asset) : nullptr)
    {
        // The conversion below changes the image in place, and `linked` is the asset's own, so a
        // copy is used.
        Image copy(*linked);
        if (pixelFormat != PixelFormat::Unknown && !copy.ConvertToFormat(pixelFormat))
            KE_LOG_WARN("Failed to convert texture image for the texture '{}' from '{}' to '{}'", name,
                        pixelformat::GetName(copy.format), pixelformat::GetName(pixelFormat));
        // Records the format in use, also after a failed conversion. Once set, it is the target
        // for later loads too: if Unknown became RGBA8888 here, a changed file is converted to
        // RGBA8888.
        pixelFormat = copy.format;
        image = std::move(copy);
        Update(false);
        // Without a texture the asset keeps its value, so a new attempt finds the image still
        // loaded.
        if (resource)
            asset->UnloadValue();
    }
    else if (asset != nullptr && asset->ReadText())
    {
        // CreateDDSTexture takes the bytes by value, so clearing the asset's text afterwards does
        // not affect it.
        if (graphics::IAdapter* adapter = CurrentAdapter())
            resource = detail::CreateDDSTexture(*adapter, asset->text, usage, name);
        asset->ClearText();
    }
    // Runs on every path, with or without a texture; a later write needs an image with pixels
    // again.
    image.ReleaseData();
}

// Creates the texture from `image`, or writes level 0 into an existing one. It returns false
// silently when there is no adapter, and true with a warning when the image has no levels.
// generateMipMaps matters only on creation.
bool Texture::Update(bool generateMipMaps)
{
    graphics::IAdapter* adapter = CurrentAdapter();
    if (adapter == nullptr)
        return false;
    if (!image.IsValid())
        return kelogerr("Texture::Update: image not valid");
    if (image.levels.empty())
    {
        kelogwarn("Texture::Update: input image has no data");
        return true;
    }
    if (!resource)
    {
        const Image::MipLevel& first = image.levels.front();
        if (!detail::HasSquareFaces(image))
            return kelogerr(fmt::format("Texture::Update: the cube image of the texture '{}' has faces of {} x {}, "
                                        "not square",
                                        name, first.width, first.height));
        TextureDesc desc;
        if (image.IsCube())
        {
            desc.type = TextureType::TextureCube;
            desc.layerCount = 6;
            desc.depth = 1;
        }
        else
        {
            desc.type = first.depth > 1 ? TextureType::Texture3D : TextureType::Texture2D;
            desc.layerCount = 1;
            desc.depth = static_cast<uint32_t>(std::max(first.depth, 1));
        }
        desc.format = GetGpuPixelFormat(image.format);
        desc.reserved0 = static_cast<uint32_t>(usage);
        desc.usage = generateMipMaps ? kUsageMipGeneration : kUsageCopyAndSample;
        desc.width = static_cast<uint32_t>(first.width);
        desc.height = static_cast<uint32_t>(first.height);
        desc.mipCount = static_cast<uint32_t>(image.levels.size());
        desc.reserved1 = 0;
        desc.optimalTiling = true;
        // The index is checked before it reaches the capability table. The test uses the texture's
        // format, so an RGB888 image passes if RGBA8888 is supported.
        const auto formatIndex = static_cast<size_t>(desc.format);
        if (formatIndex >= graphics::kPixelFormatCount || !adapter->GetCaps().pixelFormatSupported[formatIndex])
            return kelogerr(fmt::format("Texture::Update failed: Loaded image contains texture in format {}, but "
                                        "this format is not supported by the GPU.",
                                        pixelformat::GetName(desc.format)));
        // The adapter reads every level of the description from level 0 on,
        // in the image's own format.
        TextureDesc source = desc;
        // One level of 256 x 256 in RGB888 needs 196608 bytes; counted as RGBA8888 it would need
        // 262144, and a complete image would be refused.
        source.format = image.format;
        const uint64_t needed = graphics::GetTextureSize(graphics::NormalizeTextureDesc(source, false));
        const uint8_t* pixels = first.pixels;
        if (pixels != nullptr && BytesFromLevel0(image) < needed)
            return kelogerr(fmt::format("Texture::Update: the image of the texture '{}' holds {} bytes, its levels "
                                        "need {}",
                                        name, BytesFromLevel0(image), needed));
        resource.Reset(adapter->CreateTexture(&desc, image.format, pixels, generateMipMaps, name.c_str()));
        return static_cast<bool>(resource);
    }

    // A changed image file reloads `image` inside GetResource, so its levels
    // are read only after it.
    graphics::ITexture* texture = GetResource();
    if (texture == nullptr || image.levels.empty() || image.levels.front().pixels == nullptr)
        return kelogerr(fmt::format("Texture::Update: nothing to write into the texture '{}'", name));
    const Image::MipLevel& first = image.levels.front();
    // The faces of a cube are addressed along z, matching DepthExtent, which gives a cube's layer
    // count.
    const uint64_t depth = image.IsCube() ? 6 : static_cast<uint64_t>(std::max(first.depth, 1));
    const TextureDesc& desc = *texture->GetDesc();
    // A negative size becomes a huge unsigned number and is refused here. A smaller image passes
    // and covers only the corner starting at (0, 0, 0).
    if (!RegionInside(desc, 0, 0, 0, static_cast<uint64_t>(first.width), static_cast<uint64_t>(first.height), depth))
        return kelogerr(fmt::format("Texture::Update: the image of {} x {} x {} does not fit the texture '{}' of {} x "
                                    "{} x {}",
                                    first.width, first.height, depth, name, desc.width, desc.height,
                                    DepthExtent(desc)));
    if (first.byteSize < BoxBytes(image.format, static_cast<uint64_t>(first.width),
                                  static_cast<uint64_t>(first.height), depth))
        return kelogerr(fmt::format("Texture::Update: level 0 of the image of the texture '{}' is cut short", name));
    graphics::TextureRegion region;
    region.x1 = static_cast<uint32_t>(first.width);
    region.y1 = static_cast<uint32_t>(first.height);
    region.z1 = static_cast<uint32_t>(depth);
    return adapter->WriteTexture(texture, &region, 0, 1, image.format, first.pixels, 0);
}

// Writes level 0 of `source` into a box of the existing texture and leaves its smaller levels
// alone. It needs both a texture and a valid `image` beforehand, and does not copy the new pixels
// into `image`.
bool Texture::UpdateByImage(const Image& source, int32_t x, int32_t y, int32_t z)
{
    graphics::IAdapter* adapter = CurrentAdapter();
    if (adapter == nullptr || !source.IsValid() || !image.IsValid() || !resource)
        return kelogerr("Texture::UpdateByImage: image or texture is not valid");
    if (source.levels.empty() || source.levels.front().pixels == nullptr)
    {
        kelogwarn("Texture::UpdateByImage: input image has no data");
        return true;
    }
    // This may replace the texture if the linked file has changed, so the description is read from
    // the returned pointer, not from an earlier one.
    graphics::ITexture* texture = GetResource();
    if (texture == nullptr)
        return kelogerr("Texture::UpdateByImage: image or texture is not valid");
    const Image::MipLevel& level = source.levels.front();
    const auto width = static_cast<uint64_t>(std::max(level.width, 0));
    const auto height = static_cast<uint64_t>(std::max(level.height, 0));
    const auto depth = static_cast<uint64_t>(std::max(level.depth, 1));
    const TextureDesc& desc = *texture->GetDesc();
    // The signs are tested before the casts because unsigned sums wrap: x = -1 with width 4 would
    // add up to 3 and pass as inside.
    if (x < 0 || y < 0 || z < 0 ||
        !RegionInside(desc, static_cast<uint64_t>(x), static_cast<uint64_t>(y), static_cast<uint64_t>(z), width,
                      height, depth))
        return kelogerr(fmt::format("Texture::UpdateByImage: the region at ({}, {}, {}) of {} x {} x {} lies outside "
                                    "the texture '{}' of {} x {} x {}",
                                    x, y, z, width, height, depth, name, desc.width, desc.height, DepthExtent(desc)));
    if (level.byteSize < BoxBytes(source.format, width, height, depth))
        return kelogerr(fmt::format("Texture::UpdateByImage: level 0 of the source image is cut short ({} bytes)",
                                    level.byteSize));
    // The ends are exclusive: x = 16 with width 32 gives x0 = 16 and x1 = 48. On a cube, z = 2
    // with depth 1 writes only face 2.
    graphics::TextureRegion region;
    region.x0 = static_cast<uint32_t>(x);
    region.x1 = static_cast<uint32_t>(x + width);
    region.y0 = static_cast<uint32_t>(y);
    region.y1 = static_cast<uint32_t>(y + height);
    region.z0 = static_cast<uint32_t>(z);
    region.z1 = static_cast<uint32_t>(z + depth);
    return adapter->WriteTexture(texture, &region, 0, 1, source.format, level.pixels, 0);
}

// Stores the links and settings, not the pixels. Since LoadFromImageLink overwrites pixelFormat,
// saving after a load writes the format actually used.
void Texture::XSer(XNode& node)
{
    detail::XSerLinkField(node, "sampler", samplerLink);
    detail::XSerLinkField(node, "image", imageLink);
    detail::XSerEnumField(node, "usage", usage);
    detail::XSerEnumField(node, "pixelFormat", pixelFormat);
}

// Counts the image data and the object itself; the adapter's texture is not included.
uint64_t Texture::GetMemoryUsage() const
{
    return image.GetDataSize() + sizeof(Texture);
}

// Loads the asset if it is empty. The pointer is borrowed from the shared_ptr inside the asset, so
// it must not outlive that value; an asset of another type gives null.
Texture* GetTextureOfAsset(Asset* asset)
{
    if (asset == nullptr)
        return nullptr;
    if (asset->object.IsEmpty())
        asset->EnsureLoaded();
    if (asset->object.GetType() != kTextureTypeId)
        return nullptr;
    return static_cast<const std::shared_ptr<Texture>*>(asset->object.GetObject())->get();
}

void RegisterTextureType()
{
    KETypeInfo* info = KETypeRegisterShared<Texture>(kTextureTypeId, 1);
    info->XFileSave = &detail::SaveNothing;
    info->XFileLoad = &detail::LoadDefault<Texture>;
    info->XSer = &detail::XSerShared<Texture>;
    info->ReferencedAssets = &TextureLinks;
    info->MemorySize = &TextureMemory;
    info->ToLua = &KETypeToLuaObjImpl<std::shared_ptr<Texture>>;
    info->FromLua = &KETypeFromLuaObjSharedImpl<Texture>;
}

namespace detail
{
// Null without a renderer or without its adapter, so callers test it before use.
graphics::IAdapter* CurrentAdapter()
{
    Renderer* renderer = GetRenderer();
    return renderer != nullptr ? renderer->adapter.get() : nullptr;
}

std::shared_ptr<Image> HeldImage(Asset& asset)
{
    // The cast below reads the value as a shared_ptr<Image>, so both tests must pass first. The
    // type is tested first, so GetInfo is reached only for an image value.
    if (asset.object.GetType() != CoreTypeId::Image || asset.object.GetInfo()->flags != 1)
        return {};
    return *static_cast<const std::shared_ptr<Image>*>(asset.object.GetObject());
}

std::shared_ptr<Image> LoadedImageOf(Asset* asset)
{
    if (asset == nullptr)
        return {};
    if (asset->object.IsEmpty())
        asset->EnsureLoaded();
    return HeldImage(*asset);
}

// Measures the box as a 3-D texture with one level, so cube faces count as slices: 16 x 16 x 6 in
// RGBA8888 is 6144 bytes. The sizes are cut to 32 bits, which is why callers run RegionInside
// first.
uint64_t BoxBytes(PixelFormat format, uint64_t width, uint64_t height, uint64_t depth)
{
    TextureDesc box;
    box.type = TextureType::Texture3D;
    box.format = format;
    box.width = static_cast<uint32_t>(width);
    box.height = static_cast<uint32_t>(height);
    box.depth = static_cast<uint32_t>(depth);
    box.layerCount = 1;
    box.mipCount = 1;
    return graphics::GetTextureSize(box);
}

bool RegionInside(const TextureDesc& desc, uint64_t x, uint64_t y, uint64_t z, uint64_t width, uint64_t height,
                  uint64_t depth)
{
    // The sums are made in 64 bits, so a start plus a size near the 32-bit limit does not wrap to
    // a small number. Touching the edge is allowed, and an empty box within the bounds passes.
    return x + width <= desc.width && y + height <= desc.height && z + depth <= DepthExtent(desc);
}

// Builds a texture from the bytes of a DDS file. Every refusal is logged and gives a null pointer,
// which LoadFromImageLink stores in `resource`.
graphics::RefPtr<graphics::ITexture> CreateDDSTexture(graphics::IAdapter& adapter, std::string bytes,
                                                      graphics::ResourceUsage usage, const std::string& name)
{
    constexpr size_t kMipCountOffset = 28;
    constexpr size_t kHeaderFlagsOffset = 8;
    constexpr uint32_t kMipCountValid = 0x20000;
    if (bytes.size() < 4 || std::memcmp(bytes.data(), "DDS ", 4) != 0)
    {
        KE_LOG_ERROR("Texture '{}': the linked file is neither a loaded image nor a DDS file", name);
        return {};
    }
    Image dds;
    dds.data.assign(bytes.begin(), bytes.end());
    // The header's mip count announces the levels, 0 meaning one; the reader
    // then checks that every one of them lies inside the file.
    if (dds.data.size() >= kMipCountOffset + 4)
    {
        uint32_t flags = 0;
        std::memcpy(&flags, dds.data.data() + kHeaderFlagsOffset, sizeof flags);
        // Sets the flag even if the file left it clear, so the count at offset 28 is used. Only
        // the copy in `dds.data` changes, and the size test above ensures that both fields lie
        // inside it.
        flags |= kMipCountValid;
        std::memcpy(dds.data.data() + kHeaderFlagsOffset, &flags, sizeof flags);
    }
    if (!dds.LoadDDSFromMemory() || dds.levels.empty())
    {
        KE_LOG_ERROR("Texture '{}': DDS file of {} bytes refused", name, bytes.size());
        return {};
    }
    uint32_t width = 0;
    uint32_t height = 0;
    // A refused flip is not fatal: the image is unchanged then, and the texture is still created
    // with its top row first.
    if (!FlipDDSRows(dds))
        KE_LOG_WARN("Texture '{}': the rows of a DDS file in {} stay in the file's order (top row first)", name,
                    pixelformat::GetName(dds.format));
    // The DDS header stores the height at byte 12, before the width at byte 16. The flip moves
    // only level pixels, so both fields are still intact.
    std::memcpy(&height, dds.data.data() + 12, sizeof height);
    std::memcpy(&width, dds.data.data() + 16, sizeof width);

    TextureDesc desc;
    desc.type = TextureType::Texture2D;
    desc.format = GetGpuPixelFormat(dds.format);
    desc.reserved0 = static_cast<uint32_t>(usage);
    desc.usage = kUsageCopyAndSample;
    desc.width = width;
    desc.height = height;
    desc.depth = 1;
    desc.layerCount = 1;
    desc.mipCount = static_cast<uint32_t>(dds.levels.size());
    desc.reserved1 = 0;
    desc.optimalTiling = true;
    graphics::RefPtr<graphics::ITexture> texture(
        adapter.CreateTexture(&desc, dds.format, dds.levels.front().pixels, false, name.c_str()));
    // The null texture is still returned, so the caller has to test the result.
    if (!texture)
        KE_LOG_ERROR("Texture '{}': the adapter refused the DDS texture", name);
    return texture;
}
} // namespace detail
} // namespace ke::renderer
