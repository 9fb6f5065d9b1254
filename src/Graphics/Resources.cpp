/*
 * Normalises texture descriptions, computes their size in bytes, hands out layout stamps and
 * stores stencil settings in binary and keyed form. GetTextureSize expects the result of
 * NormalizeTextureDesc, since a layer or mip count of 0 makes its total 0. The binary form carries
 * no field names, so its reader and writer must keep the same order.
 */
#include "Graphics/Resources.h"

#include "Core/File/XFile.h"
#include "Core/KEType/KEType.h"
#include "Core/XNode/XNode.h"
#include "Core/XNode/XNodeFields.h"

#include <algorithm>
#include <atomic>
#include <bit>

namespace ke::graphics
{
namespace
{
bool KeepsLayers(TextureType type)
{
    return type == TextureType::Texture1DArray || type == TextureType::Texture2DArray ||
           type == TextureType::TextureCube || type == TextureType::TextureCubeArray;
}
} // namespace

uint64_t NewLayoutStamp()
{
    // fetch_add returns the previous value, so the first stamp is 1 and 0 stays free to mean
    // unstamped. Relaxed order is enough because only uniqueness matters.
    static std::atomic<uint64_t> last{0};
    return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

TextureDesc NormalizeTextureDesc(const TextureDesc& desc, bool generateMipMaps)
{
    TextureDesc out = desc;
    out.width = std::max(out.width, 1u);
    out.height = std::max(out.height, 1u);
    out.depth = std::max(out.depth, 1u);
    out.layerCount = std::max(out.layerCount, 1u);
    // The type rules run before the mip limit is derived, so a 1-D texture of width 256 and height
    // 1024 gets at most 9 levels, not 11.
    if (out.type == TextureType::Texture1D || out.type == TextureType::Texture1DArray)
        out.height = 1;
    if (out.type != TextureType::Texture3D)
        out.depth = 1;
    if (!KeepsLayers(out.type))
        out.layerCount = 1;
    const uint32_t maxMips = static_cast<uint32_t>(std::bit_width(std::max({out.width, out.height, out.depth})));
    if (generateMipMaps)
    {
        out.usage |= Bits(GfxITextureUsage::UsageTransferSrcBIT | GfxITextureUsage::UsageTransferDstBIT);
        out.mipCount = maxMips;
    }
    else
        out.mipCount = std::max(std::min(out.mipCount, maxMips), 1u);
    return out;
}

uint64_t GetTextureSize(const TextureDesc& desc)
{
    const PixelFormatDescriptor& format = pixelformat::GetPixelFormatDescriptor(desc.format);
    // Keeps the block rounding below from dividing by zero.
    if (format.blockWidth == 0 || format.blockHeight == 0)
        return 0;
    const uint64_t bytesPerBlock = format.GetBytesPerBlock();
    // A level's edge that is not a whole number of blocks still fills its
    // last block, as the uploads and the image files lay it out.
    const auto blocks = [](uint32_t edge, uint32_t level, uint32_t block) -> uint64_t {
        // With 4-texel blocks an edge of 10 takes 3 blocks at level 0, 2 at level 1 (5 texels) and
        // 1 at level 2 (2 texels).
        const uint64_t texels = std::max(ShiftDown(edge, level), 1u);
        return (texels + block - 1) / block;
    };
    uint64_t total = 0;
    // The leading factor is 64-bit, so no step of the product is computed in 32 bits.
    for (uint32_t level = 0; level < desc.mipCount; ++level)
        total += bytesPerBlock * std::max(ShiftDown(desc.depth, level), 1u) *
                 blocks(desc.height, level, format.blockHeight) * blocks(desc.width, level, format.blockWidth) *
                 desc.layerCount;
    return total;
}

void StencilParams::LoadFromXFile(XFile& file)
{
    // Read into a copy first, so that a record cut short or of another tag
    // or version leaves this one as it was.
    file.LoadTypeVer(kTypeTag, kVersion);
    StencilParams read;
    // Same order as in SaveToXFile. Masks survive the signed read: 0xFFFFFFFF arrives as -1 and
    // casts back to 0xFFFFFFFF.
    read.failOp = static_cast<StencilOp>(file.ReadInt32());
    read.passOp = static_cast<StencilOp>(file.ReadInt32());
    read.depthFailOp = static_cast<StencilOp>(file.ReadInt32());
    read.compareOp = static_cast<CompareFunc>(file.ReadInt32());
    read.compareMask = static_cast<uint32_t>(file.ReadInt32());
    read.writeMask = static_cast<uint32_t>(file.ReadInt32());
    read.reference = static_cast<uint32_t>(file.ReadInt32());
    *this = read;
}

void StencilParams::SaveToXFile(XFile& file) const
{
    file.SaveTypeVer(kTypeTag, kVersion);
    for (uint32_t value : {Bits(failOp), Bits(passOp), Bits(depthFailOp), Bits(compareOp), compareMask, writeMask,
                           reference})
        file.WriteUInt32(value);
}

// The key strings are part of the stored form; after renaming one, older data no longer sets that
// field.
void StencilParams::XSer(XNode& node)
{
    XSerEnumField(node, "failOp", failOp);
    XSerEnumField(node, "passOp", passOp);
    XSerEnumField(node, "depthFailOp", depthFailOp);
    XSerEnumField(node, "compareOp", compareOp);
    XSerUInt32Field(node, "compareMask", compareMask);
    XSerUInt32Field(node, "writeMask", writeMask);
    XSerUInt32Field(node, "reference", reference);
}
} // namespace ke::graphics
