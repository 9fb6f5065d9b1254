#include "kvImport2D/kvImport2D.h"

#include "Core/File/FilePath.h"
#include "Core/File/FileStream.h"
#include "Core/File/Paths.h"
#include "Core/Image/Image.h"
#include "Core/Image/PixelFormat.h"
#include "Core/System/Log.h"
#include "Core/Thread/Mutex.h"

#include <tinyexr.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cctype>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace ke
{
namespace
{
// Guards the status text: set by the importing thread, read by any.
Mutex statusLock;
std::string statusText KE_GUARDED_BY(statusLock);

void SetStatus(const char* text)
{
    const ke::MutexLock lock(statusLock);
    statusText = text;
}

constexpr uint32_t kChannelShift = 15;
constexpr uint32_t kChannelMask = 0xFu << kChannelShift;
constexpr uint32_t kPixelBytesShift = 19;
constexpr uint32_t kPixelBytesMask = 0x1Fu << kPixelBytesShift;
constexpr uint32_t kPaddingMask = 0xFu << 24;
constexpr uint32_t kSubFormatShift = 11;
constexpr uint32_t kSubFormatMask = 0xFu << kSubFormatShift;

bool HasExrExtension(std::string_view path)
{
    const size_t dot = path.rfind('.');
    if (dot == std::string_view::npos || path.size() - dot != 4)
        return false;
    std::string extension(path.substr(dot + 1));
    for (char& c : extension)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return extension == "exr";
}

uint32_t WithChannels(uint32_t flags, uint32_t channels)
{
    return (flags & ~(kChannelMask | kPixelBytesMask)) | ((channels << kChannelShift) & kChannelMask) |
           ((channels << kPixelBytesShift) & kPixelBytesMask);
}

// Frees what tinyexr allocated for one file. The header is freed also
// after a failed parse, which can leave parts of it allocated (freeing an
// initialised, empty header is safe); a failed image load frees its own.
struct ExrFile
{
    EXRHeader header;
    EXRImage image;
    bool haveImage = false;
    ExrFile()
    {
        InitEXRHeader(&header);
        InitEXRImage(&image);
    }
    ~ExrFile()
    {
        if (haveImage)
            FreeEXRImage(&image);
        FreeEXRHeader(&header);
    }
    ExrFile(const ExrFile&) = delete;
    ExrFile& operator=(const ExrFile&) = delete;
};

int32_t LoaderFailure(const char* path, int code, const char* error)
{
    KE_LOG_WARN("KvImportImage: tinyexr failed to load {} (code {})", path, code);
    if (error)
        FreeEXRErrorMessage(error);
    return code;
}

// What the header check finds: a header that tinyexr can take, the reason
// it cannot, or a channel count the import does not take.
struct ExrHeaderCheck
{
    int code = TINYEXR_SUCCESS;
    int channels = 0;
};

uint32_t ReadLittle32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// A zero-terminated text of 1 to 255 bytes at `at`, within `end`: its
// length, or 0.
size_t ExrNameLength(const uint8_t* at, const uint8_t* end)
{
    const size_t room = std::min<size_t>(size_t(end - at), 256);
    const auto* zero = static_cast<const uint8_t*>(std::memchr(at, 0, room));
    return zero ? size_t(zero - at) : 0;
}

// Walks the header of a single-part scan-line file as the format lays it
// out, so that tinyexr, which asserts on headers it does not expect (a
// "type" that contradicts the tiling, a tile description of another size),
// only sees one it takes: every attribute's name and type within 255 bytes
// and its value within the file, the channel list well formed with sampling
// 1, the windows 16 bytes with a data window of at least one pixel whose
// sides fit an int, no tiles and a "type" of "scanlineimage" if any.
ExrHeaderCheck CheckExrHeader(const std::vector<uint8_t>& bytes)
{
    ExrHeaderCheck check;
    const uint8_t* at = bytes.data() + 8; // past the magic number and the version
    const uint8_t* const end = bytes.data() + bytes.size();
    bool haveChannels = false;
    bool haveDataWindow = false;
    const auto refuse = [&check](int code) {
        check.code = code;
        return check;
    };
    for (;;)
    {
        if (at >= end)
            return refuse(TINYEXR_ERROR_INVALID_HEADER);
        if (*at == 0)
            break;
        const size_t nameLength = ExrNameLength(at, end);
        if (nameLength == 0)
            return refuse(TINYEXR_ERROR_INVALID_HEADER);
        const std::string_view name(reinterpret_cast<const char*>(at), nameLength);
        at += nameLength + 1;
        const size_t typeLength = at < end ? ExrNameLength(at, end) : 0;
        if (typeLength == 0 || size_t(end - at) < typeLength + 1 + 4)
            return refuse(TINYEXR_ERROR_INVALID_HEADER);
        at += typeLength + 1;
        const uint32_t size = ReadLittle32(at);
        at += 4;
        if (size > size_t(end - at))
            return refuse(TINYEXR_ERROR_INVALID_HEADER);
        const uint8_t* const value = at;
        at += size;
        if (name == "tiles")
            return refuse(TINYEXR_ERROR_UNSUPPORTED_FORMAT);
        if (name == "type")
        {
            // tinyexr reads the text up to its first zero.
            const std::string_view type(reinterpret_cast<const char*>(value), strnlen(reinterpret_cast<const char*>(value), size));
            if (!type.empty() && type != "scanlineimage")
                return refuse(TINYEXR_ERROR_UNSUPPORTED_FORMAT);
        }
        if ((name == "dataWindow" || name == "displayWindow") && size != 16)
            return refuse(TINYEXR_ERROR_INVALID_HEADER);
        if (name == "dataWindow")
        {
            const int64_t minX = int32_t(ReadLittle32(value)), minY = int32_t(ReadLittle32(value + 4));
            const int64_t maxX = int32_t(ReadLittle32(value + 8)), maxY = int32_t(ReadLittle32(value + 12));
            if (maxX < minX || maxY < minY || maxX - minX + 1 > INT32_MAX || maxY - minY + 1 > INT32_MAX)
                return refuse(TINYEXR_ERROR_INVALID_HEADER);
            haveDataWindow = true;
        }
        if (name == "channels")
        {
            // Per channel: its name, the pixel type (int), linear, three
            // reserved bytes and the x and y sampling (ints); a zero ends it.
            const uint8_t* channel = value;
            const uint8_t* const listEnd = value + size;
            check.channels = 0;
            for (;;)
            {
                if (channel >= listEnd)
                    return refuse(TINYEXR_ERROR_INVALID_HEADER);
                if (*channel == 0)
                    break;
                const size_t length = ExrNameLength(channel, listEnd);
                if (length == 0 || size_t(listEnd - channel) < length + 1 + 16)
                    return refuse(TINYEXR_ERROR_INVALID_HEADER);
                channel += length + 1;
                if (ReadLittle32(channel) > TINYEXR_PIXELTYPE_FLOAT || ReadLittle32(channel + 8) != 1 ||
                    ReadLittle32(channel + 12) != 1)
                    return refuse(TINYEXR_ERROR_UNSUPPORTED_FORMAT);
                channel += 16;
                ++check.channels;
            }
            haveChannels = true;
        }
    }
    if (!haveChannels || !haveDataWindow)
        return refuse(TINYEXR_ERROR_INVALID_HEADER);
    return check;
}

uint8_t ToByte(float s)
{
    if (!(s > 0.0f))
        return 0;
    if (s >= 1.0f)
        return 255;
    return static_cast<uint8_t>(s * 255.0f + 0.5f);
}
} // namespace

const char* KvImportStatusText()
{
    const ke::MutexLock lock(statusLock);
    return statusText.c_str();
}

int32_t KvImportEXRTo8Bit(TBitmap8& bitmap, const char* path)
{
    // The file is read once: the bytes that were checked are the bytes tinyexr reads.
    std::vector<uint8_t> bytes;
    if (!FileStream::ReadBinaryFile(Utf8ToGenericPath(path), bytes))
        return LoaderFailure(path, TINYEXR_ERROR_CANT_OPEN_FILE, nullptr);
    EXRVersion version;
    int code = ParseEXRVersionFromMemory(&version, bytes.data(), bytes.size());
    if (code != TINYEXR_SUCCESS)
        return LoaderFailure(path, code, nullptr);
    if (version.multipart || version.non_image || version.tiled)
        return LoaderFailure(path, TINYEXR_ERROR_UNSUPPORTED_FORMAT, nullptr);
    const ExrHeaderCheck check = CheckExrHeader(bytes);
    if (check.code != TINYEXR_SUCCESS)
        return LoaderFailure(path, check.code, nullptr);
    if (check.channels != 1 && check.channels != 3 && check.channels != 4)
    {
        KE_LOG_WARN("KvImportImage: {} has {} .exr components, not supported", path, check.channels);
        return -4;
    }
    ExrFile file;
    const char* error = nullptr;
    code = ParseEXRHeaderFromMemory(&file.header, &version, bytes.data(), bytes.size(), &error);
    if (code != TINYEXR_SUCCESS)
        return LoaderFailure(path, code, error);
    bool floats = true;
    for (int c = 0; c < file.header.num_channels; ++c)
    {
        if (file.header.pixel_types[c] == TINYEXR_PIXELTYPE_HALF)
            file.header.requested_pixel_types[c] = TINYEXR_PIXELTYPE_FLOAT;
        else if (file.header.pixel_types[c] != TINYEXR_PIXELTYPE_FLOAT)
            floats = false;
    }
    // A header may claim far more pixels than a file can hold; tinyexr would
    // allocate them all before it reads a chunk. Pictures past the image
    // decoders' limit (four float channels counted) are refused as an
    // allocation failure.
    const int64_t claimedWidth = int64_t(file.header.data_window.max_x) - file.header.data_window.min_x + 1;
    const int64_t claimedHeight = int64_t(file.header.data_window.max_y) - file.header.data_window.min_y + 1;
    constexpr int64_t kMaxPixels = int64_t(Image::kMaxDecodedBytes / (4 * sizeof(float)));
    if (claimedWidth > 0 && claimedHeight > 0 && claimedWidth * claimedHeight > kMaxPixels)
    {
        KE_LOG_WARN("KvImportImage: failed to allocate {}x{}x{} for {}", claimedWidth, claimedHeight,
                    file.header.num_channels * 8, path);
        return -6;
    }
    try
    {
        code = LoadEXRImageFromMemory(&file.image, &file.header, bytes.data(), bytes.size(), &error);
    }
    catch (const std::exception&)
    {
        // tinyexr lets its containers' exceptions out on some damaged files.
        return LoaderFailure(path, TINYEXR_ERROR_INVALID_DATA, nullptr);
    }
    if (code != TINYEXR_SUCCESS)
        return LoaderFailure(path, code, error);
    file.haveImage = true;

    const int channels = file.image.num_channels;
    if (!file.image.images || channels < 1)
        return -2;
    if (!floats)
    {
        KE_LOG_WARN("KvImportImage: {} has non-float .exr components, not supported", path);
        return -3;
    }
    if (channels != 1 && channels != 3 && channels != 4)
    {
        KE_LOG_WARN("KvImportImage: {} has {} .exr components, not supported", path, channels);
        return -4;
    }
    const int32_t width = file.image.width;
    const int32_t height = file.image.height;
    if (width < 1 || height < 1)
        return -5;

    // Red, green, blue, alpha by name; a single channel as it is; names
    // that are not R, G, B, A keep the file's order.
    int source[4] = {0, 1, 2, 3};
    if (channels > 1)
    {
        const char* names[4] = {"R", "G", "B", "A"};
        for (int want = 0; want < channels; ++want)
            for (int c = 0; c < channels; ++c)
                if (std::strcmp(file.header.channels[c].name, names[want]) == 0)
                    source[want] = c;
    }
    const int64_t rowBytes = int64_t(width) * channels;
    if (rowBytes > INT32_MAX || bitmap.Init(int32_t(rowBytes), height, true) != 0)
    {
        KE_LOG_WARN("KvImportImage: failed to allocate {}x{}x{} for {}", width, height, channels * 8, path);
        return -6;
    }
    bitmap.flags = WithChannels(bitmap.flags, uint32_t(channels));
    const auto* const* planes = reinterpret_cast<const float* const*>(file.image.images);
    for (int32_t y = 0; y < height; ++y)
    {
        // The file's first row is the bitmap's last.
        uint8_t* out = bitmap.Row(height - 1 - y);
        for (int32_t x = 0; x < width; ++x)
            for (int c = 0; c < channels; ++c)
                out[int64_t(x) * channels + c] = ToByte(planes[source[c]][int64_t(y) * width + x]);
    }
    return 0;
}

int32_t KvImportImage(TBitmap8& bitmap, const char* utf8Path)
{
    std::string text(utf8Path);
    std::replace(text.begin(), text.end(), '\\', '/');
    const FilePath path = Utf8ToGenericPath(text);
    if (!FileExists(path))
        return -1;
    if (HasExrExtension(text))
    {
        const int32_t result = KvImportEXRTo8Bit(bitmap, text.c_str());
        if (result == 0)
            SetStatus("KvImport2D: OK");
        return result;
    }

    Image image;
    if (!image.LoadFromFile(path) || !image.IsValid())
        return -2;
    const PixelFormat format = image.format;
    if (format != PixelFormat::RGB888 && format != PixelFormat::RGBA8888 && format != PixelFormat::A8 &&
        format != PixelFormat::LA88)
    {
        const uint8_t channels = pixelformat::GetPixelFormatDescriptor(format).channelCount;
        const PixelFormat target = channels == 1   ? PixelFormat::A8
                                   : channels == 2 ? PixelFormat::LA88
                                   : channels == 3 ? PixelFormat::RGB888
                                                   : PixelFormat::RGBA8888;
        KE_LOG_INFO("Converting {} from {} to {} format", text, pixelformat::GetName(format),
                    pixelformat::GetName(target));
        if (!image.ConvertToFormat(target))
        {
            KE_LOG_WARN("KvImportImage: Can't convert {} from {} to {} format", text, pixelformat::GetName(format),
                        pixelformat::GetName(target));
            return -5;
        }
    }
    if (image.levels.empty())
        return -3;
    const Image::MipLevel& level = image.levels[0];
    const uint32_t bits = pixelformat::GetBitsPerPixel(image.format);
    if (bits < 8)
    {
        KE_LOG_WARN("KvImportImage: unable to process compressed texture {}, format is {}", text,
                    pixelformat::GetName(image.format));
        return -4;
    }
    const uint32_t pixelBytes = bits / 8;
    const int64_t rowBytes = int64_t(level.width) * pixelBytes;
    const int32_t height = level.height;
    if (!level.pixels || rowBytes > INT32_MAX || uint64_t(rowBytes) * uint64_t(std::max(height, 0)) > level.byteSize)
        return -3;

    // A bitmap of the right size may still have no buffer (its allocation
    // failed before, or it adopted none): it is allocated like a small one.
    if (bitmap.data == nullptr || bitmap.size < uint64_t(rowBytes) * uint64_t(height))
    {
        if (bitmap.Init(int32_t(rowBytes), height, true) != 0)
        {
            KE_LOG_WARN("KvImportImage: failed to allocate {}x{}x{} for {}", level.width, height, pixelBytes * 8,
                        text);
            return -6;
        }
    }
    else if (bitmap.width != rowBytes || bitmap.height != height)
    {
        bitmap.width = int32_t(rowBytes);
        bitmap.height = height;
        bitmap.stride = int32_t(rowBytes);
    }
    static constexpr uint32_t kSubFormats[5] = {0, 0, 2, 4, 6};
    const uint32_t subFormat = pixelBytes <= 4 ? kSubFormats[pixelBytes] : 8;
    uint32_t flags = WithChannels(bitmap.flags, pixelBytes) & ~(kPaddingMask | kSubFormatMask);
    flags |= subFormat << kSubFormatShift;
    flags &= ~((1u << 7) | (1u << 8) | (1u << 10));
    flags |= 1u << 9;
    bitmap.flags = flags;
    for (int32_t i = 0; i < height; ++i)
        std::memcpy(bitmap.Row(height - 1 - i), level.pixels + int64_t(i) * rowBytes, size_t(rowBytes));
    SetStatus("KvImport2D: OK");
    return 0;
}
} // namespace ke
