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
#include <optional>
#include <string>
#include <vector>

namespace ke::image::detail
{
void* StbZeroedRealloc(void* block, size_t oldSize, size_t newSize);
}
// Every buffer stb_image allocates starts zeroed, and so does the part that
// a reallocation adds: its PNG inflate copies a match of distance 0 (the
// codes 30 and 31, which deflate does not define) from output it has not
// written yet, and the picture would show what the heap held before.
#define STBI_MALLOC(size) std::calloc(1, size)
#define STBI_REALLOC_SIZED(block, oldSize, newSize) ke::image::detail::StbZeroedRealloc(block, oldSize, newSize)
#define STBI_FREE(block) std::free(block)

#include <stb/stb_image.h>
#include <stb/stb_image_resize.h>
#include <stb/stb_image_write.h>

namespace ke::image::detail
{
void* StbZeroedRealloc(void* block, size_t oldSize, size_t newSize)
{
    auto* grown = static_cast<uint8_t*>(std::realloc(block, newSize));
    if (grown != nullptr && newSize > oldSize)
        std::memset(grown + oldSize, 0, newSize - oldSize);
    return grown;
}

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
uint32_t LittleU16(const uint8_t* bytes, size_t at)
{
    return uint32_t(bytes[at]) | uint32_t(bytes[at + 1]) << 8;
}

uint32_t LittleU32(const uint8_t* bytes, size_t at)
{
    return LittleU16(bytes, at) | LittleU16(bytes, at + 2) << 16;
}

constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

// Calls visit(type, length, position, whole) for each chunk of a PNG as
// stb_image walks them (length, type, that many bytes, a checksum) until
// visit answers false, IEND, or a chunk that runs past the end (`whole`
// false, its bytes not to be read) has been visited.
template <typename Visit>
void WalkPngChunks(const uint8_t* bytes, size_t count, Visit visit)
{
    if (count < 8 || std::memcmp(bytes, kPngSignature, 8) != 0)
        return;
    for (size_t position = 8; count - position >= 8;)
    {
        const uint64_t length = (uint64_t(bytes[position]) << 24) | (uint64_t(bytes[position + 1]) << 16) |
                                (uint64_t(bytes[position + 2]) << 8) | uint64_t(bytes[position + 3]);
        const uint8_t* type = bytes + position + 4;
        const bool whole = length + 12 <= count - position;
        if (!visit(type, length, position, whole) || std::memcmp(type, "IEND", 4) == 0 || !whole)
            return;
        position += size_t(length) + 12;
    }
}

// Walks a JPEG's markers as stb_image's decoder takes them (segments by
// their lengths, a scan's entropy-coded bytes up to the next marker, reads
// past the end giving zeros) and says why its tables must not reach the
// decoder, or null. The decoder keeps its Huffman and quantization tables
// in memory it never clears: a scan that selects a Huffman table no DHT
// segment defined decodes through garbage and indexes past the table's
// arrays, and a component whose quantization table was never defined is
// scaled by garbage. A DHT segment of more than 256 codes overflows the
// table. Where the decoder itself stops with an error, so does the walk.
class JpegTableWalk
{
public:
    JpegTableWalk(const uint8_t* bytes, size_t count) : m_bytes(bytes), m_count(count) {}

    const char* Refusal()
    {
        // Any run of FF bytes may stand before the start-of-image marker.
        while (m_at < m_count && m_bytes[m_at] == 0xFF)
            ++m_at;
        if (m_at == 0 || m_at >= m_count || m_bytes[m_at] != 0xD8)
            return nullptr;
        ++m_at;
        unsigned marker = NextMarker();
        while (marker != 0xC0 && marker != 0xC1 && marker != 0xC2)
        {
            if (!Segment(marker))
                return m_refusal;
            // Before the frame, bytes that are no marker are passed over.
            for (marker = NextMarker(); marker == kNoMarker; marker = NextMarker())
                if (m_at >= m_count)
                    return nullptr;
        }
        m_progressive = marker == 0xC2;
        if (!Frame())
            return nullptr;
        for (marker = NextMarker(); marker != 0xD9; marker = NextMarker())
        {
            if (marker == 0xDA)
            {
                if (!Scan())
                    return m_refusal;
                SkipEntropyCodedData();
            }
            else if (marker == 0xDC)
                m_at += 4;
            else if (!Segment(marker))
                return m_refusal;
        }
        // A progressive image is scaled once, after its last scan.
        if (m_progressive)
            for (int component = 0; component < m_components; ++component)
                if (!m_quant[m_quantOf[component]])
                    return kUndefinedQuantTable;
        return nullptr;
    }

private:
    static constexpr unsigned kNoMarker = 0x100;
    static constexpr const char* kUndefinedHuffmanTable =
        "JPEG scan that uses a Huffman table the file does not define";
    static constexpr const char* kUndefinedQuantTable =
        "JPEG component that uses a quantization table the file does not define";

    unsigned At(size_t index) const { return index < m_count ? m_bytes[index] : 0u; }
    size_t Length() const { return size_t(At(m_at) << 8 | At(m_at + 1)); }

    // The marker at the read position, or kNoMarker (one byte passed) where
    // no FF stands.
    unsigned NextMarker()
    {
        if (At(m_at++) != 0xFF)
            return kNoMarker;
        unsigned marker = 0xFF;
        while (marker == 0xFF)
            marker = At(m_at++);
        return marker;
    }

    // A segment outside the frame and scan headers; false where the decoder
    // stops (m_refusal says whether it must not get there).
    bool Segment(unsigned marker)
    {
        if (marker == 0xDD)
        {
            if (Length() != 4)
                return false;
            m_at += 4;
            return true;
        }
        if (marker == 0xDB)
            return QuantTables();
        if (marker == 0xC4)
            return HuffmanTables();
        if ((marker >= 0xE0 && marker <= 0xEF) || marker == 0xFE)
        {
            const size_t length = Length();
            m_at += length;
            return length >= 2;
        }
        return false;
    }

    // The tables of a DQT or DHT segment. Each starts with a head byte, its
    // kind or precision (0 or 1) above its index (0 to 3); `table` reads the
    // rest and answers the bytes it took, head included, or -1 where the
    // decoder stops. False also where the tables do not fill the segment.
    template <typename ReadTable>
    bool Tables(ReadTable table)
    {
        long left = long(Length()) - 2;
        m_at += 2;
        while (left > 0)
        {
            const unsigned head = At(m_at++);
            if ((head >> 4) > 1 || (head & 15) > 3)
                return false;
            const long used = table(head >> 4, head & 15);
            if (used < 0)
                return false;
            left -= used;
        }
        return left == 0;
    }

    bool QuantTables()
    {
        return Tables([this](unsigned precision, unsigned table) -> long {
            m_quant[table] = true;
            m_at += precision ? 128 : 64;
            return precision ? 129 : 65;
        });
    }

    bool HuffmanTables()
    {
        return Tables([this](unsigned kind, unsigned table) -> long {
            size_t codes = 0;
            for (int length = 0; length < 16; ++length)
                codes += At(m_at++);
            if (codes > 256)
            {
                m_refusal = "bad DHT header";
                return -1;
            }
            (kind == 0 ? m_dc : m_ac)[table] = true;
            m_at += codes;
            return long(17 + codes);
        });
    }

    bool Frame()
    {
        const size_t length = Length();
        m_components = int(At(m_at + 7));
        if (At(m_at + 2) != 8 || (m_components != 1 && m_components != 3 && m_components != 4) ||
            length != size_t(8 + 3 * m_components))
            return false;
        for (int component = 0; component < m_components; ++component)
        {
            m_ids[component] = At(m_at + 8 + 3 * size_t(component));
            m_quantOf[component] = At(m_at + 10 + 3 * size_t(component));
            if (m_quantOf[component] > 3)
                return false;
        }
        m_at += length;
        return true;
    }

    bool Scan()
    {
        const size_t length = Length();
        const int count = int(At(m_at + 2));
        if (count < 1 || count > 4 || count > m_components || length != size_t(6 + 2 * count))
            return false;
        const size_t tail = m_at + 3 + 2 * size_t(count);
        const unsigned spectralStart = At(tail), successiveHigh = At(tail + 2) >> 4;
        if (!m_progressive && (spectralStart != 0 || At(tail + 2) != 0))
            return false;
        // Only a first DC scan decodes DC codes, only an AC scan AC codes.
        const bool usesDc = !m_progressive || (spectralStart == 0 && successiveHigh == 0);
        const bool usesAc = !m_progressive || spectralStart != 0;
        for (int i = 0; i < count; ++i)
        {
            const unsigned id = At(m_at + 3 + 2 * size_t(i)), tables = At(m_at + 4 + 2 * size_t(i));
            const int component = int(std::find(m_ids, m_ids + m_components, id) - m_ids);
            if (component == m_components || (tables >> 4) > 3 || (tables & 15) > 3)
                return false;
            if ((usesDc && !m_dc[tables >> 4]) || (usesAc && !m_ac[tables & 15]))
            {
                m_refusal = kUndefinedHuffmanTable;
                return false;
            }
            if (!m_progressive && !m_quant[m_quantOf[component]])
            {
                m_refusal = kUndefinedQuantTable;
                return false;
            }
        }
        m_at += length;
        return true;
    }

    // Up to the first FF that a byte other than 0 or a restart marker
    // follows: where the decoder's bit reader stops.
    void SkipEntropyCodedData()
    {
        for (; m_at < m_count; ++m_at)
        {
            if (m_bytes[m_at] != 0xFF)
                continue;
            size_t next = m_at + 1;
            while (next < m_count && m_bytes[next] == 0xFF)
                ++next;
            const unsigned follower = At(next);
            if (follower != 0 && (follower < 0xD0 || follower > 0xD7))
                return;
            m_at = next;
        }
    }

    const uint8_t* m_bytes;
    size_t m_count;
    size_t m_at = 0;
    const char* m_refusal = nullptr;
    bool m_progressive = false;
    bool m_dc[4] = {}, m_ac[4] = {}, m_quant[4] = {};
    int m_components = 0;
    unsigned m_ids[4] = {}, m_quantOf[4] = {};
};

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
    const char* refusal = nullptr;
    bool seenData = false;
    WalkPngChunks(bytes, count, [&](const uint8_t* type, uint64_t length, size_t position, bool) {
        if (std::memcmp(type, "IDAT", 4) != 0)
            return true;
        if (length > count - position - 8)
            refusal = "outofdata";
        else if (length == 0 && !seenData)
            refusal = "empty first IDAT chunk";
        seenData = true;
        return refusal == nullptr;
    });
    return refusal;
}

// Why a Radiance HDR must not reach stb_image, or null: a run-length coded
// scanline with a count of 0 (also the 0 that stb_image reads past the end),
// on which its decoder loops for ever ("corrupt"); flat pixels, four bytes
// each, that run past the end of the data ("outofdata"): it converts the
// four bytes of its own that it never filled. Flat pixels are those of a
// picture narrower than 8 or at least 32768 wide, and every pixel after the
// first of one whose scanline does not start run-length coded. The header
// and the scanlines are read as it reads them.
const char* HdrRefusal(const uint8_t* bytes, size_t count)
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
        return nullptr;
    bool valid = false;
    for (std::string line = token(); !line.empty(); line = token())
        valid = valid || line == "FORMAT=32-bit_rle_rgbe";
    const std::string layout = token();
    if (!valid || layout.compare(0, 3, "-Y ") != 0)
        return nullptr;
    char* end = nullptr;
    const int height = int(std::strtol(layout.c_str() + 3, &end, 10));
    while (*end == ' ')
        ++end;
    if (std::strncmp(end, "+X ", 3) != 0)
        return nullptr;
    const int width = int(std::strtol(end + 3, nullptr, 10));
    if (width <= 0 || height <= 0 || width > STBI_MAX_DIMENSIONS || height > STBI_MAX_DIMENSIONS)
        return nullptr;
    const auto flatPastTheEnd = [&](uint64_t pixels) { return position + pixels * 4 > count ? "outofdata" : nullptr; };
    if (width < 8 || width >= 32768)
        return flatPastTheEnd(uint64_t(width) * uint64_t(height));
    for (int row = 0; row < height; ++row)
    {
        const int c1 = next(), c2 = next(), high = next();
        if (c1 != 2 || c2 != 2 || (high & 0x80))
        {
            next(); // the first pixel's exponent
            return flatPastTheEnd(uint64_t(width) * uint64_t(height) - 1);
        }
        if (((high << 8) | next()) != width)
            return nullptr;
        for (int channel = 0; channel < 4; ++channel)
            for (int filled = 0; filled < width;)
            {
                int run = next();
                if (run == 0)
                    return "corrupt";
                if (run > 128)
                {
                    next();
                    run -= 128;
                }
                else
                    position += size_t(std::min<int64_t>(run, int64_t(count - std::min(position, count))));
                if (run > width - filled)
                    return nullptr;
                filled += run;
            }
    }
    return nullptr;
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
    const auto word = [bytes](size_t at) { return size_t(LittleU16(bytes, at)); };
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

namespace
{
// The palette of a BMP of 1, 4 or 8 bits a pixel as stb_image reads it: its
// entries (3 or 4 bytes each) fill the room between the header and the
// pixel data's offset, and a negative count means the offset lies inside
// the header. Empty for other BMPs and other data.
struct BmpPalette
{
    uint32_t offset = 0;
    uint32_t headerSize = 0;
    uint32_t entrySize = 0;
    int64_t entries = 0;
    uint32_t indices = 0; // as many as the pixel depth can name
};

std::optional<BmpPalette> ReadBmpPalette(const uint8_t* bytes, size_t count)
{
    if (count < 30 || bytes[0] != 'B' || bytes[1] != 'M')
        return std::nullopt;
    const auto u16 = [bytes](size_t at) { return LittleU16(bytes, at); };
    const auto u32 = [bytes](size_t at) { return LittleU32(bytes, at); };
    BmpPalette palette;
    palette.offset = u32(10);
    palette.headerSize = u32(14);
    const uint32_t headerSize = palette.headerSize;
    if (headerSize != 12 && headerSize != 40 && headerSize != 56 && headerSize != 108 && headerSize != 124)
        return std::nullopt;
    const uint32_t bitsPerPixel = u16(headerSize == 12 ? 24 : 28);
    if ((bitsPerPixel != 1 && bitsPerPixel != 4 && bitsPerPixel != 8) || palette.offset > uint32_t(INT_MAX))
        return std::nullopt;
    palette.entrySize = headerSize == 12 ? 3 : 4;
    const int64_t room = int64_t(palette.offset) - 14 - (headerSize == 12 ? 24 : headerSize);
    palette.entries = headerSize == 12 ? room / 3 : room >> 2;
    palette.indices = 1u << bitsPerPixel;
    return palette;
}
} // namespace

// Whether an uncompressed BMP's rows run past the end of the data (the last
// row's padding may be missing): stb_image reads the missing bytes as zeros,
// pixel by pixel, however many rows the header claims. The compression codes
// it refuses itself are 1, 2 and 4 on, taken as an int: a code with the top
// bit set is negative to it and read as uncompressed.
bool HasBmpPixelsPastTheEnd(const uint8_t* bytes, size_t count)
{
    if (count < 30)
        return true;
    const auto u16 = [bytes](size_t at) { return LittleU16(bytes, at); };
    const auto u32 = [bytes](size_t at) { return LittleU32(bytes, at); };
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
        const int32_t compression = int32_t(u32(30));
        if (compression > 0 && compression != 3)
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

namespace
{
const char* RefusalReason(const uint8_t* bytes, size_t count, bool countDecodedSize)
{
    if (const char* jpeg = JpegTableWalk(bytes, count).Refusal())
        return jpeg;
    if (const char* pnm = PnmRefusal(bytes, count))
        return pnm;
    if (const char* png = PngRefusal(bytes, count))
        return png;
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
    // Such a palette is never read: every pixel would take a colour of
    // stb_image's uninitialized palette.
    if (const std::optional<BmpPalette> palette = ReadBmpPalette(bytes, count);
        format == StbFormat::Bmp && palette && palette->entries < 0)
        return "bad offset";
    if (countDecodedSize && HeaderClaimsTooMuch(context, format))
        return kTooLargeReason;
    return HdrRefusal(bytes, count);
}
} // namespace

const char* StbRefusalReason(const uint8_t* bytes, size_t count)
{
    return RefusalReason(bytes, count, true);
}

const char* StbHeaderRefusalReason(const uint8_t* bytes, size_t count)
{
    return RefusalReason(bytes, count, false);
}

namespace
{
// The PNG with the last PLTE chunk of a palette image (colour type 3), the
// one whose length stb_image keeps, made as long as the pixel depth can
// index, the added entries black; empty when it is not shorter. A tRNS
// chunk longer than its palette is left for stb_image to refuse. The
// checksums stay as they were: stb_image skips them.
std::vector<uint8_t> PngWithCompletePalette(const uint8_t* bytes, size_t count)
{
    uint32_t indices = 0, entries = 0;
    size_t palette = 0; // where the last PLTE chunk starts
    bool longTransparency = false;
    WalkPngChunks(bytes, count, [&](const uint8_t* type, uint64_t length, size_t position, bool whole) {
        const uint8_t* data = type + 4;
        if (!whole)
            return false;
        if (std::memcmp(type, "IHDR", 4) == 0 && length == 13 && data[9] == 3 && data[8] <= 8)
            indices = 1u << data[8];
        else if (std::memcmp(type, "PLTE", 4) == 0 && length % 3 == 0)
        {
            entries = uint32_t(length / 3);
            palette = position;
        }
        else if (std::memcmp(type, "tRNS", 4) == 0 && indices != 0 && length > entries)
            longTransparency = true;
        return !longTransparency;
    });
    if (longTransparency)
        return {};
    if (entries == 0 || entries >= indices)
        return {};
    const size_t dataEnd = palette + 8 + size_t(entries) * 3;
    std::vector<uint8_t> complete;
    complete.reserve(count + 768);
    complete.insert(complete.end(), bytes, bytes + dataEnd);
    const uint32_t length = indices * 3;
    for (int i = 0; i < 4; ++i)
        complete[palette + size_t(i)] = uint8_t(length >> (24 - 8 * i));
    complete.insert(complete.end(), size_t(indices - entries) * 3, uint8_t(0));
    complete.insert(complete.end(), bytes + dataEnd, bytes + count);
    return complete;
}

// The BMP of 1, 4 or 8 bits a pixel with a palette of as many entries as the
// depth can index, the added entries black, inserted after the last one
// that stb_image reads and the pixel data's offset moved by as much; empty
// when the palette is already whole. The palette's size is taken as
// stb_image takes it, from the room between the header and the pixels.
std::vector<uint8_t> BmpWithCompletePalette(const uint8_t* bytes, size_t count)
{
    const std::optional<BmpPalette> palette = ReadBmpPalette(bytes, count);
    if (!palette || palette->entries <= 0 || palette->entries >= palette->indices)
        return {};
    const size_t paletteEnd = 14 + palette->headerSize + size_t(palette->entries) * palette->entrySize;
    const size_t added = size_t(palette->indices - palette->entries) * palette->entrySize;
    std::vector<uint8_t> complete(bytes, bytes + std::min(paletteEnd, count));
    // Bytes past the end read as zeros to stb_image, as the added entries do.
    complete.resize(paletteEnd + added, 0);
    if (paletteEnd < count)
        complete.insert(complete.end(), bytes + paletteEnd, bytes + count);
    const uint32_t moved = palette->offset + uint32_t(added);
    for (int i = 0; i < 4; ++i)
        complete[10 + i] = uint8_t(moved >> (8 * i));
    return complete;
}
} // namespace

std::vector<uint8_t> StbCompletePaletteCopy(const uint8_t* bytes, size_t count)
{
    if (count > size_t(INT_MAX) - 1024)
        return {};
    std::vector<uint8_t> png = PngWithCompletePalette(bytes, count);
    return png.empty() ? BmpWithCompletePalette(bytes, count) : png;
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
        stbi__err(kTooLargeReason, "Image too large");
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
