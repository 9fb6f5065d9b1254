/*
 * Loads six face images, checks that they agree in format and size, joins their top mip levels
 * into one block and hands that to the adapter as a cube texture. The checks come before the copy
 * because the block carries no per-face sizes or offsets, so unequal faces could not be told
 * apart. Any failure gives a null pointer.
 */
#include "Studio/Render/SkyboxFaces.h"

#include "Core/Image/Image.h"
#include "Core/System/Log.h"
#include "Graphics/Adapter.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <vector>

namespace ke::studio
{
namespace
{
// In the cube's face order.
constexpr std::array<const char*, 6> kFaces = {"posx", "negx", "posy", "negy", "posz", "negz"};

std::string FacePath(const std::string& dataFolder, const char* face)
{
    return dataFolder + "/Studio/Textures/skybox/clouds_" + face + ".bmp";
}
} // namespace

graphics::RefPtr<graphics::ITexture> CreateCloudSkyboxTexture(graphics::IAdapter& adapter,
                                                              const std::string& dataFolder,
                                                              const char* textureName)
{
    std::array<Image, 6> images;
    // The conditions run left to right: a face must load before its levels and format mean
    // anything. Face 0 is compared with itself, which always passes.
    for (size_t i = 0; i < kFaces.size(); ++i)
        if (!images[i].LoadFromFile(std::filesystem::path(FacePath(dataFolder, kFaces[i]))) ||
            images[i].levels.empty() || images[i].format != images[0].format)
            return {};
    const Image::MipLevel& first = images[0].levels[0];
    for (size_t i = 1; i < kFaces.size(); ++i)
    {
        const Image::MipLevel& level = images[i].levels[0];
        if (level.width != first.width || level.height != first.height || level.byteSize != first.byteSize)
        {
            KE_LOG_ERROR("Sky box face '{}' is {}x{}, but '{}' is {}x{}", FacePath(dataFolder, kFaces[i]),
                         level.width, level.height, FacePath(dataFolder, kFaces[0]), first.width, first.height);
            return {};
        }
    }
    std::vector<uint8_t> pixels;
    pixels.reserve(static_cast<size_t>(first.byteSize) * kFaces.size());
    // Faces follow one another in kFaces order with no gap, so face i starts at i times
    // first.byteSize; with 1024 bytes each, face 2 starts at 2048.
    for (const Image& image : images)
        pixels.insert(pixels.end(), image.levels[0].pixels, image.levels[0].pixels + image.levels[0].byteSize);

    graphics::TextureDesc desc;
    desc.type = graphics::TextureType::TextureCube;
    desc.format = PixelFormat::RGBA8888;
    desc.usage = Bits(graphics::GfxITextureUsage::UsageTransferDstBIT) |
                 Bits(graphics::GfxITextureUsage::UsageSampledBIT);
    desc.width = static_cast<uint32_t>(first.width);
    desc.height = static_cast<uint32_t>(first.height);
    desc.depth = 1;
    desc.layerCount = 6;
    desc.mipCount = 1;
    // The images' own format goes in beside the cube's RGBA8888, because it describes the bytes in
    // `pixels`.
    graphics::RefPtr<graphics::ITexture> texture(
        adapter.CreateTexture(&desc, images[0].format, pixels.data(), false, textureName));
    if (!texture)
        KE_LOG_ERROR("Failed to create target texture for RTX rendering");
    return texture;
}
} // namespace ke::studio
