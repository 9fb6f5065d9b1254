/*
 * Serves both request forms from one cache and sends each miss through Create, which checks,
 * completes, decodes and uploads the image in that order. The path form reads the file only after
 * its lookup fails, so a hit touches no disk. A cache entry owns a reference while callers get a
 * raw pointer, so replacing or erasing an entry can end a texture that is still in use elsewhere.
 * The mipmap flag is not part of the key: the first successful request for a name decides it for
 * later ones.
 */
#include "Renderer/TextureManager.h"

#include "Core/File/FileStream.h"
#include "Core/Image/Image.h"
#include "Core/Image/PixelFormat.h"
#include "Core/System/Log.h"
#include "Graphics/Adapter.h"
#include "Graphics/Resources.h"
#include "Renderer/Renderer.h"
#include "Renderer/Textures/Texture.h"

#include <stb/stb_image.h>

#include <climits>
#include <memory>
#include <vector>

namespace ke::renderer
{
namespace
{
// Pixels from stb_image must go back through its own free function. The deleter takes void*
// because one holder serves both the byte and the float decode.
struct StbFree
{
    void operator()(void* pixels) const { stbi_image_free(pixels); }
};

// Two channels fall through to Unknown, which Create turns into an error. Three channels give
// RGB32f when hdr is set and RGB888 otherwise.
PixelFormat DecodedFormat(int channels, bool hdr)
{
    switch (channels)
    {
    case 1:
        return hdr ? PixelFormat::R32f : PixelFormat::A8;
    case 3:
        return hdr ? PixelFormat::RGB32f : PixelFormat::RGB888;
    case 4:
        return hdr ? PixelFormat::RGBA32f : PixelFormat::RGBA8888;
    default:
        return PixelFormat::Unknown;
    }
}
} // namespace

graphics::ITexture* TextureManager::RequestTexture(const std::string& name, const uint8_t* bytes, size_t count,
                                                   bool generateMipMaps)
{
    // On a hit the bytes are not looked at, so new contents under a known name still return the
    // earlier texture.
    if (const auto found = cache.find(name); found != cache.end())
        return found->second.Get();
    return Create(name, bytes, count, generateMipMaps, false);
}

graphics::ITexture* TextureManager::RequestTexture(const std::string& path, bool generateMipMaps)
{
    if (const auto found = cache.find(path); found != cache.end())
        return found->second.Get();
    std::vector<uint8_t> bytes;
    if (!FileStream::ReadBinaryFile(path, bytes))
    {
        KE_LOG_ERROR("Failed to load image from {} due to {}.", path, "can't fopen");
        return nullptr;
    }
    return Create(path, bytes.data(), bytes.size(), generateMipMaps, true);
}

graphics::ITexture* TextureManager::Create(const std::string& key, const uint8_t* bytes, size_t count,
                                           bool generateMipMaps, bool fromFile)
{
    // stb_image takes an int length; a larger count is capped here, where a plain cast could turn
    // it negative.
    int size = count > size_t(INT_MAX) ? INT_MAX : static_cast<int>(count);
    int width = 0;
    int height = 0;
    int channels = 0;
    // The first texture row is the picture's bottom row, as for every image
    // this program decodes; the switch is this thread's own.
    stbi_set_flip_vertically_on_load_thread(1);
    if (const char* refused = bytes != nullptr ? Image::DecoderRefusalReason(bytes, count) : nullptr)
    {
        if (fromFile)
            KE_LOG_ERROR("Failed to load image from {} due to {}.", key, refused);
        else
            KE_LOG_ERROR("Failed to load image from memory due to {}.", refused);
        return nullptr;
    }
    // This buffer must live until decoding is done, because `bytes` may point into it from here
    // on. An empty result leaves the caller's bytes in use.
    const std::vector<uint8_t> completed =
        bytes != nullptr ? Image::CompletePaletteCopy(bytes, count) : std::vector<uint8_t>();
    if (!completed.empty())
    {
        bytes = completed.data();
        size = static_cast<int>(completed.size());
    }
    const bool hdr = bytes != nullptr && stbi_is_hdr_from_memory(bytes, size) != 0;
    // The final 0 asks stb_image for the file's own channel count, which DecodedFormat depends on.
    // Null bytes skip decoding and reach the "no data" branch below.
    std::unique_ptr<void, StbFree> pixels(
        bytes == nullptr ? nullptr
        : hdr            ? static_cast<void*>(stbi_loadf_from_memory(bytes, size, &width, &height, &channels, 0))
                         : static_cast<void*>(stbi_load_from_memory(bytes, size, &width, &height, &channels, 0)));
    if (!pixels)
    {
        const char* reason = bytes == nullptr ? "no data" : stbi_failure_reason();
        if (fromFile)
            KE_LOG_ERROR("Failed to load image from {} due to {}.", key, reason ? reason : "unknown");
        else
            KE_LOG_ERROR("Failed to load image from memory due to {}.", reason ? reason : "unknown");
        return nullptr;
    }
    const PixelFormat format = DecodedFormat(channels, hdr);
    if (format == PixelFormat::Unknown)
    {
        KE_LOG_ERROR("TextureManager: the image '{}' has two channels, which no texture format holds", key);
        return nullptr;
    }
    // Without a renderer or adapter the code still runs on to the shared "Failed to create texture
    // resource." exit.
    graphics::IAdapter* adapter = renderer != nullptr ? renderer->adapter.get() : nullptr;
    graphics::TextureDesc desc;
    desc.type = graphics::TextureType::Texture2D;
    // The description carries the GPU format, while CreateTexture also gets the format of the
    // decoded pixels, so the two may differ.
    desc.format = GetGpuPixelFormat(format);
    desc.width = static_cast<uint32_t>(width);
    desc.height = static_cast<uint32_t>(height);
    desc.depth = 1;
    desc.layerCount = 1;
    desc.mipCount = 1;
    desc.usage = generateMipMaps ? 7u : 6u; // transfer destination and sampled, and transfer source for mips
    desc.reserved0 = 0;
    desc.reserved1 = 0;
    desc.optimalTiling = true;
    graphics::RefPtr<graphics::ITexture> texture(
        adapter != nullptr ? adapter->CreateTexture(&desc, format, pixels.get(), generateMipMaps, key.c_str())
                           : nullptr);
    if (!texture)
    {
        KE_LOG_ERROR("Failed to create texture resource.");
        return nullptr;
    }
    // Taken before the move, which leaves `texture` empty.
    graphics::ITexture* made = texture.Get();
    cache[key] = std::move(texture);
    return made;
}
} // namespace ke::renderer
