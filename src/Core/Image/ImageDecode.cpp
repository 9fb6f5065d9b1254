// Decoding encoded pictures into ke::Image: files by their kind, stb_image
// and libwebp from memory, the header reader and the texture-painting check.

#include "Core/File/FilePath.h"
#include "Core/File/FileStream.h"
#include "Core/File/Paths.h"
#include "Core/Image/Image.h"
#include "Core/Image/ImageFileKind.h"
#include "Core/Image/ImageInternal.h"
#include "Core/KEType/KEType.h"
#include "Core/Misc/StringUtils.h"
#include "Core/System/Log.h"

#include <stb/stb_image.h>
#include <webp/decode.h>

#include <climits>
#include <cstring>
#include <span>
#include <vector>

namespace ke
{
namespace
{
// Bytes 4 to 7 hold the RIFF chunk size, which differs per file, so they are skipped. The length
// test comes first, so shorter input is refused before either comparison reads it.
bool IsWebP(const uint8_t* bytes, size_t count)
{
    return count >= 12 && std::memcmp(bytes, "RIFF", 4) == 0 && std::memcmp(bytes + 8, "WEBP", 4) == 0;
}

// stb_image takes the byte count as an int.
bool FitsStb(size_t count)
{
    return count <= size_t(INT_MAX);
}

// The name of a texture format that the built-in decoders do not read, or
// null when the bytes are of no such format.
const char* UnreadFormatName(const uint8_t* bytes, size_t count)
{
    if (count >= 4 && bytes[0] == 0x76 && bytes[1] == 0x2F && bytes[2] == 0x31 && bytes[3] == 0x01)
        return "OpenEXR";
    if (count >= 12 && bytes[0] == 0xAB)
    {
        // Nothing is missed by giving up here: a file that starts with 0xAB cannot also start with
        // the "DDS " tested below.
        if (std::memcmp(bytes + 1, "KTX ", 4) != 0)
            return nullptr;
        // Byte 5 is the first digit of the version: "KTX 20" gives KTX2, "KTX 11" gives KTX.
        return bytes[5] == '2' ? "KTX2" : "KTX";
    }
    if (count >= 4 && std::memcmp(bytes, "DDS ", 4) == 0)
        return "DDS";
    return nullptr;
}

// 4 for Radiance HDR (decoded as floats), 2 for 16-bit PNG, PSD and PNM, 1
// otherwise.
int StbBytesPerChannel(const uint8_t* bytes, int count)
{
    // The result is both the channel size handed on with the pixels and the choice of decoder in
    // LoadFromMemory, so the two cannot disagree.
    if (stbi_is_hdr_from_memory(bytes, count))
        return 4;
    return stbi_is_16_bit_from_memory(bytes, count) ? 2 : 1;
}

bool ReadWebPFeatures(const uint8_t* bytes, size_t count, WebPBitstreamFeatures& features)
{
    return WebPGetFeatures(bytes, count, &features) == VP8_STATUS_OK;
}
} // namespace

// A constructor has no result to return: after a failed load the image is left as Clear leaves it,
// and the log holds the reason.
Image::Image(const FilePath& path)
{
    LoadFromFile(path);
}

Image::Image(const uint8_t* bytes, size_t count, int32_t channels)
{
    LoadFromMemory(bytes, count, channels);
}

// Reads the whole file into `data`, then lets one loader turn it into levels. The DDS and PVR
// loaders keep those bytes and point their levels into them; the TGA and LoadFromMemory branches
// replace them through SetPixels.
bool Image::LoadFromFile(const FilePath& path)
{
    Clear();
    const std::string utf8 = PathToUtf8(path);
    {
        // The stream lives only in this block, so it is gone before LoadTiffFromFile is given the
        // same path.
        FileStream stream(path);
        if (!stream.IsOpen())
        {
            KE_LOG_ERROR("Image file '{}' cannot be loaded, failed to open file.", utf8);
            return false;
        }
        const uint64_t size = stream.GetSize();
        data.resize(size);
        if (size == 0 || !stream.Read(data.data(), size))
        {
            Clear();
            KE_LOG_WARN("Image file '{}' of size {} bytes cannot be loaded, invalid data or locked", utf8, size);
            return false;
        }
    }

    bool loaded = false;
    // The kind comes from the bytes alone, so a DDS file named .png still takes the DDS branch.
    // TGA has no signature at its start, which is why its branch asks for the extension as well.
    const ImageFileKind kind = GetImageFileKind(std::span<const uint8_t>(data));
    if (kind == ImageFileKind::DDS)
        loaded = LoadDDSFromMemory();
    else if (kind == ImageFileKind::PVR2)
        loaded = LoadPVRFromMemory(false);
    else if (kind == ImageFileKind::PVR3)
        loaded = LoadPVRFromMemory(true);
    else if (kind == ImageFileKind::TIFF)
        loaded = LoadTiffFromFile(path);
    else if (GetFileExtensionLower(utf8) == "tga" && FitsStb(data.size()) &&
             image::detail::IsStbTga(data.data(), static_cast<int>(data.size())))
    {
        // The file's bytes stay in `data` until the decoded pixels replace them.
        int width = 0, height = 0, channels = 0;
        const image::detail::StbPixels pixels =
            image::detail::LoadStbTga(data.data(), static_cast<int>(data.size()), width, height, channels);
        if (pixels)
        {
            SetPixels(width, height, channels, 1, pixels.get());
            loaded = true;
        }
        else
        {
            const char* reason = stbi_failure_reason();
            KE_LOG_ERROR("Failed to load image from memory due to: {}", reason && *reason ? reason : "unknown error");
        }
    }
    else
    {
        // Decoded from `data` itself: SetPixels copies from the decoder's own
        // buffer, so `data` may be replaced under the decode.
        loaded = LoadFromMemory(data.data(), data.size(), 0);
    }
    // A loader that fails may leave the encoded file in `data`; LoadFromMemory, for one, does not
    // clear. Without this the failed image would still hold those bytes.
    if (!loaded)
        Clear();
    return loaded;
}

const char* Image::DecoderRefusalReason(const uint8_t* bytes, size_t count)
{
    return image::detail::StbRefusalReason(bytes, count);
}

// An empty result means that no completed copy is needed and the caller's bytes can be decoded as
// they are.
std::vector<uint8_t> Image::CompletePaletteCopy(const uint8_t* bytes, size_t count)
{
    return image::detail::StbCompletePaletteCopy(bytes, count);
}

// SetPixels is the last step on every path, so a failure leaves the image's earlier contents
// untouched. A caller that wants an empty image after a failure has to clear it, as LoadFromFile
// does.
bool Image::LoadFromMemory(const uint8_t* bytes, size_t count, int32_t channels)
{
    if (IsWebP(bytes, count))
        return LoadWebPFromMemory(bytes, count, channels);
    if (!FitsStb(count))
    {
        KE_LOG_ERROR("Failed to load image from memory due to: {}", "more than 2147483647 bytes");
        return false;
    }
    if (const char* refused = image::detail::StbRefusalReason(bytes, count))
    {
        KE_LOG_ERROR("Failed to load image from memory due to: {}", refused);
        return false;
    }
    // Declared at function scope because `bytes` may point into it until the decode is done; in a
    // narrower scope the decoder would read freed memory.
    const std::vector<uint8_t> completed = image::detail::StbCompletePaletteCopy(bytes, count);
    if (!completed.empty())
    {
        bytes = completed.data();
        count = completed.size();
    }
    // Taken only now, since `count` may have just changed to the length of the completed copy.
    const int size = static_cast<int>(count);
    // 0 asks stb_image for the file's own channel count. Anything but 1, 3 or 4 becomes 0, so a
    // request for 2 is treated as no request.
    const int requested = channels == 1 || channels == 3 || channels == 4 ? channels : 0;
    // Nothing reads this object; it works through its lifetime, which has to begin before the
    // loads below and last until they return.
    const image::detail::StbFlippedLoads flipped;

    const int bytesPerChannel = StbBytesPerChannel(bytes, size);
    int width = 0, height = 0, fileChannels = 0;
    image::detail::StbPixels pixels;
    // Each file goes to the loader of its own depth. stb_image would otherwise convert: HDR values
    // squeezed into 8 bits, or 16-bit samples cut to their high byte.
    switch (bytesPerChannel)
    {
    case 4:
        // StbPixels holds byte pointers whatever the sample type; bytesPerChannel later tells
        // SetPixels the real width, such as 12 bytes for a pixel of three floats.
        pixels.reset(reinterpret_cast<uint8_t*>(
            stbi_loadf_from_memory(bytes, size, &width, &height, &fileChannels, requested)));
        break;
    case 2:
        pixels.reset(reinterpret_cast<uint8_t*>(
            stbi_load_16_from_memory(bytes, size, &width, &height, &fileChannels, requested)));
        break;
    default: pixels.reset(stbi_load_from_memory(bytes, size, &width, &height, &fileChannels, requested)); break;
    }

    if (!pixels)
    {
        // Asked only after stb_image has failed, so a recognised but unread format gets a warning
        // with advice instead of a bare decoder error.
        if (const char* name = UnreadFormatName(bytes, count))
            KE_LOG_WARN("{} image skipped: this format is not supported by the built-in image loader (stb_image). "
                        "Convert the texture to PNG/JPG/HDR, or route it through KvImportEXR for .exr.",
                        name);
        else
        {
            const char* reason = stbi_failure_reason();
            KE_LOG_ERROR("Failed to load image from memory due to: {}", reason && *reason ? reason : "unknown error");
        }
        return false;
    }
    // stb_image accepts a PNM header of no pixels.
    if (width <= 0 || height <= 0)
    {
        KE_LOG_ERROR("Failed to load image from memory due to: {}", "empty image");
        return false;
    }
    // fileChannels reports what the file has, not what was delivered. An RGBA file loaded with 3
    // requested reports 4 while the buffer holds 3 per pixel, so using it then would read past the
    // end.
    SetPixels(width, height, requested != 0 ? requested : fileChannels, bytesPerChannel, pixels.get());
    return true;
}

bool Image::LoadWebPFromMemory(const uint8_t* bytes, size_t count, int32_t channels)
{
    WebPDecoderConfig config;
    // This must precede the header read, because it resets the whole config, including the `input`
    // part filled next.
    if (!WebPInitDecoderConfig(&config))
    {
        KE_LOG_ERROR("Failed to load WebP image: libwebp header/library ABI mismatch");
        return false;
    }
    if (!ReadWebPFeatures(bytes, count, config.input))
    {
        KE_LOG_ERROR("Failed to load WebP image: corrupt or truncated header");
        return false;
    }

    // With 0 the file decides; 4 always yields RGBA. Other values decode as RGB, and 1 is reduced
    // to grey afterwards.
    const bool alpha = channels == 4 || (channels == 0 && config.input.has_alpha);
    const int bytesPerPixel = alpha ? 4 : 3;
    // libwebp limits both sides to 16383, so the sizes fit an int.
    const int width = config.input.width;
    const int height = config.input.height;
    // The output is allocated from the header alone: a file of a few dozen
    // bytes may claim a gigabyte.
    if (uint64_t(width) * uint64_t(height) * 4 > kMaxDecodedBytes)
    {
        // The limit counts 4 bytes a pixel even when 3 are decoded, so the verdict does not depend
        // on `channels`: 4000 x 3000 counts as 48000000 bytes either way.
        KE_LOG_ERROR("Failed to load WebP image: {}", image::detail::kTooLargeReason);
        return false;
    }
    std::vector<uint8_t> decoded(size_t(width) * size_t(height) * size_t(bytesPerPixel));
    config.output.colorspace = alpha ? MODE_RGBA : MODE_RGB;
    // libwebp writes straight into `decoded` and does not own it, so WebPFreeDecBuffer below
    // leaves the vector alone.
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = decoded.data();
    // Rows are packed without padding, because SetPixels is given no stride: 5 RGB pixels take
    // exactly 15 bytes.
    config.output.u.RGBA.stride = width * bytesPerPixel;
    config.output.u.RGBA.size = decoded.size();
    // Puts the bottom row first in memory, the order that PrepareForEncode turns round again when
    // saving.
    config.options.flip = 1;
    const VP8StatusCode status = WebPDecode(bytes, count, &config);
    WebPFreeDecBuffer(&config.output);
    if (status != VP8_STATUS_OK)
    {
        KE_LOG_ERROR("Failed to load WebP image: libwebp status {}", static_cast<int>(status));
        return false;
    }

    if (channels == 1)
    {
        std::vector<uint8_t> grey(size_t(width) * size_t(height));
        for (size_t i = 0; i < grey.size(); ++i)
        {
            const uint8_t* rgb = &decoded[i * 3];
            // The weights add up to 256, so the shift by 8 keeps white at 255 and the sum never
            // leaves a byte. Pure red gives 77 * 255 = 19635, which becomes 76.
            grey[i] = static_cast<uint8_t>((77 * rgb[0] + 150 * rgb[1] + 29 * rgb[2]) >> 8);
        }
        SetPixels(width, height, 1, 1, grey.data());
    }
    else
        SetPixels(width, height, bytesPerPixel, 1, decoded.data());
    return true;
}

// Answers from the headers without decoding pixels, for a load that leaves `channels` at 0.
bool Image::ReadInfoFromMemory(const uint8_t* bytes, size_t count, TVector2<int>& size, PixelFormat& format)
{
    // Set before the first return, so every failure reports 0 x 0 and Unknown.
    size = {0, 0};
    format = PixelFormat::Unknown;
    if (IsWebP(bytes, count))
    {
        WebPBitstreamFeatures features;
        if (!ReadWebPFeatures(bytes, count, features))
            return false;
        size = {features.width, features.height};
        format = features.has_alpha ? PixelFormat::RGBA8888 : PixelFormat::RGB888;
        return true;
    }
    // The length test stands first because the casts to int below rely on it.
    if (!FitsStb(count) || image::detail::StbHeaderRefusalReason(bytes, count))
        return false;
    int width = 0, height = 0, channels = 0;
    if (!stbi_info_from_memory(bytes, static_cast<int>(count), &width, &height, &channels))
        return false;
    const PixelFormat found =
        image::detail::DecodedFormat(channels, StbBytesPerChannel(bytes, static_cast<int>(count)));
    if (found == PixelFormat::Unknown || width <= 0 || height <= 0)
        return false;
    // Written only once all checks have passed, so a refused file never leaves a size without a
    // format.
    size = {width, height};
    format = found;
    return true;
}

// An empty string means the format is accepted. The two accepted formats are also the only ones
// PrepareForEncode will save.
std::string GetImageFormatUnsupportedReason(PixelFormat format)
{
    switch (format)
    {
    case PixelFormat::RGB888:
    case PixelFormat::RGBA8888: return {};
    case PixelFormat::A8: return "grayscale images are not supported yet - re-export as RGB";
    case PixelFormat::RGB16U:
    case PixelFormat::RGBA16U:
    case PixelFormat::Int8:
    case PixelFormat::Int16:
    case PixelFormat::Int32:
    case PixelFormat::UInt8:
    case PixelFormat::UInt16:
    case PixelFormat::UInt32: return "16-bit images are not supported yet - re-export as 8-bit";
    case PixelFormat::R32f:
    case PixelFormat::RGB32f:
    case PixelFormat::RGBA32f:
    case PixelFormat::R16f:
    case PixelFormat::RGB16f:
    case PixelFormat::RGBA16f: return "floating point (HDR) images are not supported yet";
    default: return fmt::format("the pixel format '{}' is not supported yet", pixelformat::GetName(format));
    }
}
} // namespace ke
