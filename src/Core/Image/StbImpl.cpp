// The program's one compilation of stb_image, stb_image_write and
// stb_image_resize (v1), from Debian's libstb-dev headers, and the TGA route
// over stb_image's internal TGA reader. Everything else calls the public stb
// functions that this file defines. Files are never read or written by stb:
// the callers hand it memory.

#define STBI_NO_STDIO
#define STBI_WRITE_NO_STDIO
#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_RESIZE_IMPLEMENTATION

#include "Core/Image/Image.h"
#include "Core/Image/ImageInternal.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include <stb/stb_image.h>
#include <stb/stb_image_resize.h>
#include <stb/stb_image_write.h>

namespace ke::image::detail
{
StbFlippedLoads::StbFlippedLoads()
    : m_wasSet(stbi__vertically_flip_on_load_set), m_wasFlipped(stbi__vertically_flip_on_load_local)
{
    stbi_set_flip_vertically_on_load_thread(1);
}

StbFlippedLoads::~StbFlippedLoads()
{
    stbi__vertically_flip_on_load_local = m_wasFlipped;
    stbi__vertically_flip_on_load_set = m_wasSet;
}

void StbFree::operator()(void* pixels) const
{
    stbi_image_free(pixels);
}

namespace
{
bool HasOversizedJpegHuffmanTable(const uint8_t* bytes, size_t count)
{
    // stb_image takes any run of FF bytes before the start-of-image marker.
    size_t start = 0;
    while (start < count && bytes[start] == 0xFF)
        ++start;
    if (start == 0 || start >= count || bytes[start] != 0xD8)
        return false;
    auto at = [&](size_t index) -> int { return index < count ? bytes[index] : 0; };
    for (size_t marker = start + 1; marker + 1 < count; ++marker)
    {
        if (bytes[marker] != 0xFF || bytes[marker + 1] != 0xC4)
            continue;
        size_t cursor = marker + 2;
        int remaining = ((at(cursor) << 8) | at(cursor + 1)) - 2;
        cursor += 2;
        while (remaining > 0 && cursor < count)
        {
            int codes = 0;
            for (int length = 0; length < 16; ++length)
                codes += at(cursor + 1 + length);
            if (codes > 256)
                return true;
            cursor += 17 + size_t(codes);
            remaining -= 17 + codes;
        }
    }
    return false;
}

// Why a binary PGM or PPM header must not reach stb_image, or null: a
// number past its int ("integer parse overflow"), or a maximum above 255,
// whose 16-bit samples its reader converts past the end of its buffer. The
// three numbers are read as stb_image's PNM reader reads them (its white
// space, '#' comments and end-of-data rules).
const char* PnmRefusal(const uint8_t* bytes, size_t count)
{
    if (count < 2 || bytes[0] != 'P' || (bytes[1] != '5' && bytes[1] != '6'))
        return nullptr;
    size_t position = 2;
    auto atEnd = [&] { return position >= count; };
    auto next = [&]() -> char { return position < count ? char(bytes[position++]) : char(0); };
    auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; };
    char c = next();
    auto skipSpace = [&] {
        for (;;)
        {
            while (!atEnd() && isSpace(c))
                c = next();
            if (atEnd() || c != '#')
                break;
            while (!atEnd() && c != '\n' && c != '\r')
                c = next();
        }
    };
    int64_t value = 0;
    for (int number = 0; number < 3; ++number)
    {
        skipSpace();
        value = 0;
        while (!atEnd() && c >= '0' && c <= '9')
        {
            value = value * 10 + (c - '0');
            if (value > INT32_MAX)
                return "integer parse overflow";
            c = next();
        }
    }
    return value > 255 ? "PGM or PPM with 16-bit samples (maximum above 255), which this program does not read"
                       : nullptr;
}

// Why a PNG's image-data chunks must not reach stb_image, or null: one
// longer than the bytes after it gets the memory its length claims (up to
// 2 GiB) before it is read ("outofdata"); an empty first one is copied from
// the null buffer that no chunk has filled yet. The chunks are walked as it
// walks them: length, type, that many bytes, a checksum.
const char* PngRefusal(const uint8_t* bytes, size_t count)
{
    static constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    if (count < 8 || std::memcmp(bytes, kSignature, 8) != 0)
        return nullptr;
    bool seenData = false;
    for (size_t position = 8; count - position >= 8;)
    {
        const uint64_t length = (uint64_t(bytes[position]) << 24) | (uint64_t(bytes[position + 1]) << 16) |
                                (uint64_t(bytes[position + 2]) << 8) | uint64_t(bytes[position + 3]);
        const uint8_t* type = bytes + position + 4;
        if (std::memcmp(type, "IDAT", 4) == 0)
        {
            if (length > count - position - 8)
                return "outofdata";
            if (length == 0 && !seenData)
                return "empty first IDAT chunk";
            seenData = true;
        }
        if (std::memcmp(type, "IEND", 4) == 0 || length + 12 > count - position)
            return nullptr;
        position += size_t(length) + 12;
    }
    return nullptr;
}

// A run-length coded Radiance HDR scanline with a count of 0 (also the 0
// that stb_image reads past the end), on which stb_image's decoder loops for
// ever. The header and the scanlines are read as it reads them.
bool HasEndlessHdrRun(const uint8_t* bytes, size_t count)
{
    size_t position = 0;
    auto atEnd = [&] { return position >= count; };
    auto next = [&]() -> int { return position < count ? bytes[position++] : 0; };
    // A header line: up to '\n', at most 1023 characters (the rest of a
    // longer line skipped), compared as a C string.
    auto token = [&] {
        std::string line;
        int c = next();
        while (!atEnd() && c != '\n')
        {
            line.push_back(char(c));
            if (line.size() == 1023)
            {
                while (!atEnd() && next() != '\n')
                {
                }
                break;
            }
            c = next();
        }
        return std::string(line.c_str());
    };
    const std::string identifier = token();
    if (identifier != "#?RADIANCE" && identifier != "#?RGBE")
        return false;
    bool valid = false;
    for (std::string line = token(); !line.empty(); line = token())
        valid = valid || line == "FORMAT=32-bit_rle_rgbe";
    const std::string layout = token();
    if (!valid || layout.compare(0, 3, "-Y ") != 0)
        return false;
    char* end = nullptr;
    const int height = int(std::strtol(layout.c_str() + 3, &end, 10));
    while (*end == ' ')
        ++end;
    if (std::strncmp(end, "+X ", 3) != 0)
        return false;
    const int width = int(std::strtol(end + 3, nullptr, 10));
    if (width < 8 || width >= 32768 || height <= 0 || height > STBI_MAX_DIMENSIONS)
        return false;
    for (int row = 0; row < height; ++row)
    {
        const int c1 = next(), c2 = next(), high = next();
        if (c1 != 2 || c2 != 2 || (high & 0x80) || ((high << 8) | next()) != width)
            return false;
        for (int channel = 0; channel < 4; ++channel)
            for (int filled = 0; filled < width;)
            {
                int run = next();
                if (run == 0)
                    return true;
                if (run > 128)
                {
                    next();
                    run -= 128;
                }
                else
                    position += size_t(std::min<int64_t>(run, int64_t(count - std::min(position, count))));
                if (run > width - filled)
                    return false;
                filled += run;
            }
    }
    return false;
}

enum class StbFormat
{
    Other,
    Bmp,
    Tga,
    Hdr,
};

// The format stb_image's loader takes the bytes as, testing in its order:
// TGA, whose test is the weakest, only when no other format claims them.
StbFormat StbLoadedFormat(stbi__context& context)
{
    if (stbi__png_test(&context))
        return StbFormat::Other;
    if (stbi__bmp_test(&context))
        return StbFormat::Bmp;
    if (stbi__gif_test(&context) || stbi__psd_test(&context) || stbi__pic_test(&context) ||
        stbi__jpeg_test(&context) || stbi__pnm_test(&context))
        return StbFormat::Other;
    if (stbi__hdr_test(&context))
        return StbFormat::Hdr;
    return stbi__tga_test(&context) ? StbFormat::Tga : StbFormat::Other;
}

constexpr const char* kTooLarge = "image larger than the 512 MiB of pixels this program decodes";

// Whether the header's size, at four channels of the samples' width (floats
// for Radiance HDR), passes Image::kMaxDecodedBytes: stb_image allocates the
// whole picture, and its compressed data's buffer, from the header alone.
bool HeaderClaimsTooMuch(stbi__context& context, StbFormat format)
{
    int width = 0, height = 0, channels = 0;
    if (!stbi__info_main(&context, &width, &height, &channels))
        return false;
    stbi__rewind(&context);
    const uint64_t bytesPerChannel = format == StbFormat::Hdr ? 4 : stbi__is_16_main(&context) ? 2 : 1;
    const uint64_t pixels = uint64_t(std::max(width, 0)) * uint64_t(std::max(height, 0));
    return pixels * 4 * bytesPerChannel > Image::kMaxDecodedBytes;
}
} // namespace

// Whether a TGA's palette or pixels run past the end of the data: stb_image
// reads the missing bytes as zeros and gives a whole picture. The bytes are
// walked as its TGA reader walks them: the header, the image id, the
// palette after its skipped start bytes, then the pixels, in run-length
// packets for the coded types.
bool HasTgaPixelsPastTheEnd(const uint8_t* bytes, size_t count)
{
    if (count < 18)
        return true;
    const auto word = [bytes](size_t at) { return size_t(bytes[at]) | size_t(bytes[at + 1]) << 8; };
    const bool indexed = bytes[1] != 0;
    const bool coded = bytes[2] >= 8;
    const bool grey = bytes[2] - (coded ? 8 : 0) == 3;
    const size_t width = word(12), height = word(14);
    const int bitsPerPixel = bytes[16];
    int rgb16 = 0;
    const int channels = indexed ? stbi__tga_get_comp(bytes[7], 0, &rgb16) : stbi__tga_get_comp(bitsPerPixel, grey, &rgb16);
    if (channels == 0)
        return false; // refused by the reader itself
    uint64_t position = 18 + uint64_t(bytes[0]);
    if (indexed)
        position += word(3) + uint64_t(word(5)) * (rgb16 ? 2 : channels);
    const uint64_t pixelBytes = indexed ? (bitsPerPixel == 8 ? 1 : 2) : rgb16 ? 2 : uint64_t(channels);
    const uint64_t pixels = uint64_t(width) * height;
    if (!coded)
        return position + pixels * pixelBytes > count;
    for (uint64_t done = 0; done < pixels;)
    {
        if (position >= count)
            return true;
        const uint8_t command = bytes[position++];
        const uint64_t run = std::min<uint64_t>(1 + (command & 127), pixels - done);
        position += (command & 0x80 ? 1 : run) * pixelBytes;
        done += run;
    }
    return position > count;
}

// Whether an uncompressed BMP's rows run past the end of the data (the last
// row's padding may be missing): stb_image reads the missing bytes as zeros,
// pixel by pixel, however many rows the header claims. Compressed forms are
// the reader's own to refuse.
bool HasBmpPixelsPastTheEnd(const uint8_t* bytes, size_t count)
{
    if (count < 30)
        return true;
    const auto u16 = [bytes](size_t at) { return uint32_t(bytes[at]) | uint32_t(bytes[at + 1]) << 8; };
    const auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
    const uint64_t offset = u32(10);
    const uint32_t headerSize = u32(14);
    uint64_t width = 0, height = 0, bitsPerPixel = 0;
    if (headerSize == 12)
    {
        width = u16(18);
        height = u16(20);
        bitsPerPixel = u16(24);
    }
    else
    {
        if (count < 34)
            return true;
        const uint32_t compression = u32(30);
        if (compression != 0 && compression != 3)
            return false;
        width = uint64_t(std::abs(int64_t(int32_t(u32(18)))));
        height = uint64_t(std::abs(int64_t(int32_t(u32(22)))));
        bitsPerPixel = u16(28);
    }
    if (width == 0 || height == 0 || bitsPerPixel == 0)
        return false; // refused by the reader itself
    const uint64_t rowBytes = (width * bitsPerPixel + 7) / 8;
    const uint64_t stride = (rowBytes + 3) / 4 * 4;
    return offset + stride * (height - 1) + rowBytes > count;
}

const char* StbRefusalReason(const uint8_t* bytes, size_t count)
{
    if (HasOversizedJpegHuffmanTable(bytes, count))
        return "bad DHT header";
    if (const char* pnm = PnmRefusal(bytes, count))
        return pnm;
    if (const char* png = PngRefusal(bytes, count))
        return png;
    if (HasEndlessHdrRun(bytes, count))
        return "corrupt";
    if (count > size_t(INT_MAX))
        return nullptr;
    stbi__context context;
    stbi__start_mem(&context, bytes, int(count));
    const StbFormat format = StbLoadedFormat(context);
    // A test that claims the bytes may leave the read position behind their
    // signature (the PNM test does): the header is read from the start.
    stbi__rewind(&context);
    // Its TGA reader goes on past the end for every pixel the header claims.
    if (format == StbFormat::Tga && HasTgaPixelsPastTheEnd(bytes, count))
        return "outofdata";
    if (format == StbFormat::Bmp && HasBmpPixelsPastTheEnd(bytes, count))
        return "outofdata";
    if (HeaderClaimsTooMuch(context, format))
        return kTooLarge;
    return nullptr;
}

bool IsStbTga(const uint8_t* bytes, int count)
{
    stbi__context context;
    stbi__start_mem(&context, bytes, count);
    return stbi__tga_test(&context) != 0;
}

StbPixels LoadStbTga(const uint8_t* bytes, int count, int& width, int& height, int& channels)
{
    if (HasTgaPixelsPastTheEnd(bytes, size_t(count)))
    {
        stbi__err("outofdata", "Corrupt TGA");
        return nullptr;
    }
    stbi__context context;
    stbi__start_mem(&context, bytes, count);
    if (HeaderClaimsTooMuch(context, StbFormat::Tga))
    {
        stbi__err(kTooLarge, "Image too large");
        return nullptr;
    }
    stbi__result_info info{};
    info.bits_per_channel = 8;
    StbPixels pixels(static_cast<uint8_t*>(stbi__tga_load(&context, &width, &height, &channels, 0, &info)));
    if (pixels)
        stbi__vertical_flip(pixels.get(), width, height, channels);
    return pixels;
}

bool AppendStbPng(const uint8_t* rows, int stride, int width, int height, int channels,
                  std::vector<uint8_t>& output)
{
    int length = 0;
    unsigned char* png = stbi_write_png_to_mem(rows, stride, width, height, channels, &length);
    if (!png)
        return false;
    output.insert(output.end(), png, png + length);
    STBIW_FREE(png);
    return true;
}
} // namespace ke::image::detail
