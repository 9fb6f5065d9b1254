// The converter table of PixelFormat.h and Image::ConvertOrCopyImageFormat.
//
// Every converter but the BC1 pair walks the run grid with a per-pixel step
// fixed at compile time (constant multiplications, divisions, shifts and
// masks), so the inner loops have no calls or branches and may vectorise.

#include "Core/Image/Image.h"
#include "Core/Image/ImageSampler.h"
#include "Core/Image/PixelFormat.h"
#include "Core/System/Log.h"
#include "BC1/BC1.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <limits>
#include <vector>

static_assert(std::endian::native == std::endian::little, "pixel words are read in place as little-endian values");

namespace ke
{
namespace
{
using pixelformat::PixelConverter;
using P = PixelFormat;

// UInt32 has to stay the last enumerator: a format added after it would fall outside the table and
// be refused.
constexpr size_t kFormatCount = static_cast<size_t>(PixelFormat::UInt32) + 1;

using pixellayout::Load;
using pixellayout::Store;

// The grid walk shared by the pixel converters: Step::kSource and
// Step::kDestination bytes per pixel, Step::Convert(destination, source).
template <class Step>
void WalkRuns(uint8_t* destination, uint64_t destinationRunStride, uint64_t destinationGroupStride,
              const uint8_t* source, uint64_t sourceRunStride, uint64_t sourceGroupStride, uint64_t runBytes,
              uint32_t runsPerGroup, uint32_t groups)
{
    // runBytes counts source bytes, and a trailing part of a pixel is dropped: 10 bytes of a
    // 4-byte format give 2 pixels.
    const uint64_t pixels = runBytes / Step::kSource;
    for (uint32_t g = 0; g < groups; ++g)
    {
        for (uint32_t r = 0; r < runsPerGroup; ++r)
        {
            // Each run is located from the strides alone, so padding between runs or groups is
            // skipped on both sides and never written.
            const uint8_t* s = source + g * sourceGroupStride + r * sourceRunStride;
            uint8_t* d = destination + g * destinationGroupStride + r * destinationRunStride;
            for (uint64_t i = 0; i < pixels; ++i)
                Step::Convert(d + i * Step::kDestination, s + i * Step::kSource);
        }
    }
}

void CopyRuns(uint8_t* destination, uint64_t destinationRunStride, uint64_t destinationGroupStride,
              const uint8_t* source, uint64_t sourceRunStride, uint64_t sourceGroupStride, uint64_t runBytes,
              uint32_t runsPerGroup, uint32_t groups)
{
    // An empty image may come with null pointers, which memcpy must not be given even for zero
    // bytes.
    if (runBytes == 0)
        return;
    for (uint32_t g = 0; g < groups; ++g)
        for (uint32_t r = 0; r < runsPerGroup; ++r)
            std::memcpy(destination + g * destinationGroupStride + r * destinationRunStride,
                        source + g * sourceGroupStride + r * sourceRunStride, runBytes);
}

// RGBA8888 <-> BGRA8888 on whole words, which compilers vectorise.
struct SwapRedBlue
{
    static constexpr size_t kSource = 4;
    static constexpr size_t kDestination = 4;
    static void Convert(uint8_t* d, const uint8_t* s)
    {
        const uint32_t w = Load<uint32_t>(s);
        // Alpha and green stay put while the outer two bytes trade places: 0xAABBGGRR becomes
        // 0xAARRGGBB. The step is its own inverse, so one struct serves both directions.
        Store<uint32_t>(d, (w & 0xFF00FF00u) | ((w >> 16) & 0xFFu) | ((w & 0xFFu) << 16));
    }
};

// Destination byte i takes source byte Order[i]; a value of 255 stores 255.
template <size_t kSourceBytes, uint8_t... Order>
struct Reorder
{
    static constexpr size_t kSource = kSourceBytes;
    static constexpr size_t kDestination = sizeof...(Order);
    static void Convert(uint8_t* d, const uint8_t* s)
    {
        // The comma fold runs left to right, so i follows Order. Source and destination must not
        // overlap: with the order 2, 1, 0 in place, d[0] would overwrite s[0] before d[2] reads
        // it.
        size_t i = 0;
        ((d[i++] = Order == 255 ? uint8_t(255) : s[Order]), ...);
    }
};

// Channels of 16 bits to their high bytes, and 8-bit channels x 257.
template <size_t kChannels>
struct Narrow16
{
    static constexpr size_t kSource = 2 * kChannels;
    static constexpr size_t kDestination = kChannels;
    static void Convert(uint8_t* d, const uint8_t* s)
    {
        // The low byte is cut off, not rounded: 0x80FF gives 0x80.
        for (size_t c = 0; c < kChannels; ++c)
            d[c] = static_cast<uint8_t>(Load<uint16_t>(s + 2 * c) >> 8);
    }
};

template <size_t kChannels>
struct Widen8
{
    static constexpr size_t kSource = kChannels;
    static constexpr size_t kDestination = 2 * kChannels;
    static void Convert(uint8_t* d, const uint8_t* s)
    {
        // Multiplying by 257 puts the byte in both halves, 0xAB to 0xABAB, so 255 reaches 65535
        // and Narrow16 gets the exact byte back.
        for (size_t c = 0; c < kChannels; ++c)
            Store<uint16_t>(d + 2 * c, static_cast<uint16_t>(s[c] * 257u));
    }
};

struct Float3To4
{
    static constexpr size_t kSource = 12;
    static constexpr size_t kDestination = 16;
    static void Convert(uint8_t* d, const uint8_t* s)
    {
        std::memcpy(d, s, 12);
        // The added fourth component is 0, unlike the 255 that the 8-bit RGB to RGBA steps store.
        Store<float>(d + 12, 0.0f);
    }
};

struct Float4To3
{
    static constexpr size_t kSource = 16;
    static constexpr size_t kDestination = 12;
    static void Convert(uint8_t* d, const uint8_t* s) { std::memcpy(d, s, 12); }
};

// The five formats of the rescale pairs: channel widths (0: absent) and
// their packing.
struct Channels
{
    // Each value sits in the low bits at the width of the layout it came from; RescaleStep changes
    // the widths between Unpack and Pack.
    uint32_t r, g, b, a;
};

// Red is the first byte in memory here. The packed layouts below instead keep red in the top bits
// of a little-endian word, so their first byte holds the lowest channels.
struct LayoutRGBA8888
{
    static constexpr size_t kBytes = 4;
    static constexpr uint32_t kR = 8, kG = 8, kB = 8, kA = 8;
    static Channels Unpack(const uint8_t* p) { return {p[0], p[1], p[2], p[3]}; }
    static void Pack(uint8_t* p, const Channels& c)
    {
        p[0] = uint8_t(c.r);
        p[1] = uint8_t(c.g);
        p[2] = uint8_t(c.b);
        p[3] = uint8_t(c.a);
    }
};

struct LayoutRGB565
{
    static constexpr size_t kBytes = 2;
    static constexpr uint32_t kR = 5, kG = 6, kB = 5, kA = 0;
    static Channels Unpack(const uint8_t* p)
    {
        const uint32_t w = Load<uint16_t>(p);
        return {w >> 11, (w >> 5) & 63u, w & 31u, 0};
    }
    // Nothing is masked here or in the other word layouts, so a channel wider than its field would
    // spill into its neighbour. Rescale keeps values in range, as the full source value maps to
    // the full target value.
    static void Pack(uint8_t* p, const Channels& c) { Store<uint16_t>(p, uint16_t((c.r << 11) | (c.g << 5) | c.b)); }
};

struct LayoutRGBA5551
{
    static constexpr size_t kBytes = 2;
    static constexpr uint32_t kR = 5, kG = 5, kB = 5, kA = 1;
    static Channels Unpack(const uint8_t* p)
    {
        const uint32_t w = Load<uint16_t>(p);
        // Alpha is bit 0: 0x07C1 unpacks to green 31 and alpha 1, with red and blue 0.
        return {w >> 11, (w >> 6) & 31u, (w >> 1) & 31u, w & 1u};
    }
    static void Pack(uint8_t* p, const Channels& c)
    {
        Store<uint16_t>(p, uint16_t((c.r << 11) | (c.g << 6) | (c.b << 1) | c.a));
    }
};

struct LayoutRGBA4444
{
    static constexpr size_t kBytes = 2;
    static constexpr uint32_t kR = 4, kG = 4, kB = 4, kA = 4;
    static Channels Unpack(const uint8_t* p)
    {
        const uint32_t w = Load<uint16_t>(p);
        // One hex digit per channel, red first: 0x1234 gives 1, 2, 3, 4.
        return {w >> 12, (w >> 8) & 15u, (w >> 4) & 15u, w & 15u};
    }
    static void Pack(uint8_t* p, const Channels& c)
    {
        Store<uint16_t>(p, uint16_t((c.r << 12) | (c.g << 8) | (c.b << 4) | c.a));
    }
};

struct LayoutRGB10A2
{
    static constexpr size_t kBytes = 4;
    static constexpr uint32_t kR = 10, kG = 10, kB = 10, kA = 2;
    static Channels Unpack(const uint8_t* p)
    {
        const uint32_t w = Load<uint32_t>(p);
        // The fields start at bits 22, 12 and 2 with alpha below them: 0xFFC00003 is red 1023,
        // green 0, blue 0, alpha 3.
        return {w >> 22, (w >> 12) & 1023u, (w >> 2) & 1023u, w & 3u};
    }
    static void Pack(uint8_t* p, const Channels& c) { Store<uint32_t>(p, (c.r << 22) | (c.g << 12) | (c.b << 2) | c.a); }
};

// x of n bits to m bits: x (2^m - 1) / (2^n - 1), multiplied first, the
// quotient rounded toward zero; an absent channel gives 0.
template <uint32_t n, uint32_t m>
constexpr uint32_t Rescale(uint32_t x)
{
    // The zero-width case must come first, as n == 0 would divide by zero below. It also means
    // RGB565 to RGBA8888 yields alpha 0, not 255.
    if constexpr (n == 0 || m == 0)
        return 0;
    else if constexpr (n == m)
        return x;
    else
        return x * ((1u << m) - 1u) / ((1u << n) - 1u);
}

// Joins two layouts into one step for WalkRuns. A new layout needs kBytes, the four widths, Unpack
// and Pack, and then a line in SetRescalesFrom and a call in BuildTable.
template <class To, class From>
struct RescaleStep
{
    static constexpr size_t kSource = From::kBytes;
    static constexpr size_t kDestination = To::kBytes;
    static void Convert(uint8_t* d, const uint8_t* s)
    {
        const Channels c = From::Unpack(s);
        To::Pack(d, {Rescale<From::kR, To::kR>(c.r), Rescale<From::kG, To::kG>(c.g), Rescale<From::kB, To::kB>(c.b),
                     Rescale<From::kA, To::kA>(c.a)});
    }
};

template <class Step>
constexpr PixelConverter Walk()
{
    return &WalkRuns<Step>;
}

// The run here is a row of 8-byte blocks but runsPerGroup is the height in pixels, not block rows:
// 32 bytes mean 4 blocks, so 16 pixels across. The source strides and the group arguments are
// ignored, so the blocks must be packed and a call handles one slice.
void DecodeBC1Runs(uint8_t* destination, uint64_t destinationRunStride, uint64_t, const uint8_t* source, uint64_t,
                   uint64_t, uint64_t runBytes, uint32_t runsPerGroup, uint32_t)
{
    DecodeBC1Image(source, static_cast<int32_t>(4 * (runBytes / 8)), static_cast<int32_t>(runsPerGroup), destination,
                   static_cast<int64_t>(destinationRunStride));
}

// Here runs are pixel rows of 4 bytes per pixel. The source stride is passed on in pixels, so it
// must be a multiple of 4; the destination strides and group arguments are ignored, so blocks come
// out packed and one slice is handled per call.
void EncodeBC1Runs(uint8_t* destination, uint64_t, uint64_t, const uint8_t* source, uint64_t sourceRunStride,
                   uint64_t, uint64_t runBytes, uint32_t runsPerGroup, uint32_t)
{
    EncodeBC1Image(destination, reinterpret_cast<const uint32_t*>(source), static_cast<int32_t>(runBytes / 4),
                   static_cast<int32_t>(runsPerGroup), static_cast<int32_t>(sourceRunStride / 4), 0);
}

using Table = std::array<PixelConverter, kFormatCount * kFormatCount>;

// The destination picks the row and the source the column. GetPixelConverter computes the same
// position itself, so the two must change together.
constexpr size_t Index(PixelFormat destination, PixelFormat source)
{
    return static_cast<size_t>(destination) * kFormatCount + static_cast<size_t>(source);
}

template <class To, class From>
void SetRescale(Table& table, PixelFormat to, PixelFormat from)
{
    table[Index(to, from)] = Walk<RescaleStep<To, From>>();
}

template <class From>
void SetRescalesFrom(Table& table, PixelFormat from)
{
    // The layout type cannot be deduced from the format argument, hence the explicit template
    // calls below; each must pair a layout with its own format.
    const auto set = [&]<class To>(PixelFormat to) {
        // Leaves the CopyRuns entry on the diagonal in place.
        if (to != from)
            SetRescale<To, From>(table, to, from);
    };
    set.template operator()<LayoutRGBA8888>(P::RGBA8888);
    set.template operator()<LayoutRGB565>(P::RGB565);
    set.template operator()<LayoutRGBA5551>(P::RGBA5551);
    set.template operator()<LayoutRGBA4444>(P::RGBA4444);
    set.template operator()<LayoutRGB10A2>(P::RGB10A2);
}

Table BuildTable()
{
    // Starts with null in all entries; a pair that is not filled in below stays null, which
    // callers read as "no such conversion".
    Table table{};
    // Gives each format a plain copy to itself, block formats included, since their rows of blocks
    // are copied as bytes.
    for (size_t f = 0; f < kFormatCount; ++f)
        table[f * kFormatCount + f] = &CopyRuns;

    table[Index(P::RGB888, P::BGR888)] = Walk<Reorder<3, 2, 1, 0>>();
    table[Index(P::BGR888, P::RGB888)] = Walk<Reorder<3, 2, 1, 0>>();
    // The index order is (destination, source), while Reorder starts with the source size: 4 bytes
    // in, the first three out, alpha dropped.
    table[Index(P::RGB888, P::RGBA8888)] = Walk<Reorder<4, 0, 1, 2>>();
    table[Index(P::BGR888, P::BGRA8888)] = Walk<Reorder<4, 0, 1, 2>>();
    table[Index(P::RGB888, P::BGRA8888)] = Walk<Reorder<4, 2, 1, 0>>();
    table[Index(P::BGR888, P::RGBA8888)] = Walk<Reorder<4, 2, 1, 0>>();
    // The trailing 255 makes the added alpha opaque.
    table[Index(P::RGBA8888, P::RGB888)] = Walk<Reorder<3, 0, 1, 2, 255>>();
    table[Index(P::BGRA8888, P::BGR888)] = Walk<Reorder<3, 0, 1, 2, 255>>();
    table[Index(P::RGBA8888, P::BGR888)] = Walk<Reorder<3, 2, 1, 0, 255>>();
    table[Index(P::BGRA8888, P::RGB888)] = Walk<Reorder<3, 2, 1, 0, 255>>();
    table[Index(P::RGBA8888, P::BGRA8888)] = Walk<SwapRedBlue>();
    table[Index(P::BGRA8888, P::RGBA8888)] = Walk<SwapRedBlue>();

    table[Index(P::RGB888, P::RGB16U)] = Walk<Narrow16<3>>();
    table[Index(P::RGBA8888, P::RGBA16U)] = Walk<Narrow16<4>>();
    table[Index(P::A8, P::UInt16)] = Walk<Narrow16<1>>();
    table[Index(P::UInt8, P::UInt16)] = Walk<Narrow16<1>>();
    table[Index(P::RGB16U, P::RGB888)] = Walk<Widen8<3>>();
    table[Index(P::RGBA16U, P::RGBA8888)] = Walk<Widen8<4>>();

    table[Index(P::RGBA32f, P::RGB32f)] = Walk<Float3To4>();
    table[Index(P::RGB32f, P::RGBA32f)] = Walk<Float4To3>();

    SetRescalesFrom<LayoutRGBA8888>(table, P::RGBA8888);
    SetRescalesFrom<LayoutRGB565>(table, P::RGB565);
    SetRescalesFrom<LayoutRGBA5551>(table, P::RGBA5551);
    SetRescalesFrom<LayoutRGBA4444>(table, P::RGBA4444);
    SetRescalesFrom<LayoutRGB10A2>(table, P::RGB10A2);

    // These are the only conversions into or out of a block format; plain DXT1, for instance, can
    // only be copied.
    table[Index(P::RGBA8888, P::DXT1_with_ALPHA)] = &DecodeBC1Runs;
    table[Index(P::DXT1_with_ALPHA, P::RGBA8888)] = &EncodeBC1Runs;
    return table;
}

// --- Image levels

constexpr uint64_t kNoSize = std::numeric_limits<uint64_t>::max();

// a x b, or kNoSize when that does not fit.
uint64_t Times(uint64_t a, uint64_t b)
{
    // The result saturates so that checks can follow a chain of products: kNoSize times 1 is still
    // kNoSize, and times 2 overflows to it again. Only a factor of 0 brings it back to 0.
    uint64_t product = 0;
    return __builtin_mul_overflow(a, b, &product) ? kNoSize : product;
}

bool IsBlockFormat(PixelFormat format)
{
    // Relies on the block formats being contiguous in the enum. PixelFormat.cpp has the same test
    // for its block sizes, so the two must agree.
    return format >= P::DXT1 && format <= P::PVRTC2_RGBA;
}

struct SliceShape
{
    uint64_t rowBytes = 0; // one row of pixels or of blocks
    uint64_t rows = 0;
    uint64_t Bytes() const { return Times(rowBytes, rows); }
};

SliceShape ShapeOf(PixelFormat format, int32_t width, int32_t height)
{
    const PixelFormatDescriptor& d = pixelformat::GetPixelFormatDescriptor(format);
    // The Unknown format has block sides of 0, which would divide by zero below, and a negative
    // side would wrap to a huge unsigned one. Both give an empty shape.
    if (d.blockWidth == 0 || d.blockHeight == 0 || width < 0 || height < 0)
        return {};
    // Rounds up to whole blocks: a width of 5 with 4-pixel blocks gives (5 + 3) / 4 = 2. Formats
    // with 1 x 1 blocks keep their size.
    uint64_t across = (uint64_t(width) + d.blockWidth - 1) / d.blockWidth;
    uint64_t down = (uint64_t(height) + d.blockHeight - 1) / d.blockHeight;
    // A block format occupies at least one block even when a side is 0, whereas a pixel format
    // then takes no bytes.
    if (IsBlockFormat(format))
    {
        across = std::max<uint64_t>(across, 1);
        down = std::max<uint64_t>(down, 1);
    }
    // A 5 x 5 DXT1 slice has 2 blocks of 8 bytes across and 2 down: rowBytes 16, rows 2, 32 bytes
    // in all.
    return {d.GetBytesPerBlock() * across, down};
}

bool IsBC1Pair(PixelFormat target, PixelFormat source)
{
    return (target == P::RGBA8888 && source == P::DXT1_with_ALPHA) ||
           (target == P::DXT1_with_ALPHA && source == P::RGBA8888);
}

// One slice of a BC1 pair; sides that are not multiples of 4 go through a
// buffer of whole blocks (the encoder's repeating the edge pixels).
void ConvertBC1Slice(uint8_t* destination, PixelFormat target, const uint8_t* source, PixelFormat sourceFormat,
                     uint32_t width, uint32_t height)
{
    // Both sides must be at least 1, or the height - 1 and width - 1 further down would wrap. The
    // caller skips levels whose RGBA8888 side has no bytes, which covers this.
    const uint32_t blocksAcross = (width + 3) / 4;
    const uint32_t blocksDown = (height + 3) / 4;
    const uint64_t blockRowBytes = uint64_t(blocksAcross) * 8;
    const uint64_t pixelRowBytes = uint64_t(width) * 4;
    const bool whole = width % 4 == 0 && height % 4 == 0;
    if (target == P::RGBA8888)
    {
        if (whole)
        {
            // The results of these calls are not checked, as both BC1 entries are in the table.
            pixelformat::ConvertPixels(destination, target, pixelRowBytes, pixelRowBytes * height, source,
                                       sourceFormat, blockRowBytes, blockRowBytes * blocksDown, blockRowBytes, height,
                                       1);
            return;
        }
        // A 5 x 6 slice has 2 x 2 blocks, so it decodes to 8 x 8 pixels: 32 bytes a row, 256 in
        // all. The first 20 bytes of the first 6 rows are then kept.
        const uint64_t paddedRowBytes = uint64_t(blocksAcross) * 16;
        std::vector<uint8_t> padded(paddedRowBytes * blocksDown * 4);
        pixelformat::ConvertPixels(padded.data(), target, paddedRowBytes, padded.size(), source, sourceFormat,
                                   blockRowBytes, blockRowBytes * blocksDown, blockRowBytes, blocksDown * 4, 1);
        for (uint32_t y = 0; y < height; ++y)
            std::memcpy(destination + y * pixelRowBytes, padded.data() + y * paddedRowBytes, pixelRowBytes);
        return;
    }
    if (whole)
    {
        pixelformat::ConvertPixels(destination, target, blockRowBytes, blockRowBytes * blocksDown, source,
                                   sourceFormat, pixelRowBytes, pixelRowBytes * height, pixelRowBytes, height, 1);
        return;
    }
    const uint32_t paddedWidth = blocksAcross * 4;
    const uint32_t paddedHeight = blocksDown * 4;
    std::vector<uint32_t> padded(uint64_t(paddedWidth) * paddedHeight);
    for (uint32_t y = 0; y < paddedHeight; ++y)
    {
        // Rows past the end repeat the last one and, below, columns repeat the last pixel: at
        // width 5, columns 5 to 7 read pixel 4. The colours of a BC1 block share two endpoints, so
        // foreign padding colours would degrade the visible pixels.
        const uint8_t* row = source + std::min(y, height - 1) * pixelRowBytes;
        uint32_t* out = padded.data() + uint64_t(y) * paddedWidth;
        for (uint32_t x = 0; x < paddedWidth; ++x)
            std::memcpy(out + x, row + 4 * std::min(x, width - 1), 4);
    }
    const uint64_t paddedRowBytes = uint64_t(paddedWidth) * 4;
    pixelformat::ConvertPixels(destination, target, blockRowBytes, blockRowBytes * blocksDown,
                               reinterpret_cast<const uint8_t*>(padded.data()), sourceFormat, paddedRowBytes,
                               paddedRowBytes * paddedHeight, paddedRowBytes, paddedHeight, 1);
}
} // namespace

namespace pixelformat
{
PixelConverter GetPixelConverter(PixelFormat destinationFormat, PixelFormat sourceFormat)
{
    // Built on the first call; the language makes that initialisation happen once even when
    // several threads arrive together.
    static const Table table = BuildTable();
    const auto to = static_cast<uint32_t>(destinationFormat);
    const auto from = static_cast<uint32_t>(sourceFormat);
    // Negative format values have become large unsigned ones, so this one comparison catches them
    // too.
    if (to >= kFormatCount || from >= kFormatCount)
        return nullptr;
    return table[to * kFormatCount + from];
}

bool ConvertPixels(uint8_t* destination, PixelFormat destinationFormat, uint64_t destinationRunStride,
                   uint64_t destinationGroupStride, const uint8_t* source, PixelFormat sourceFormat,
                   uint64_t sourceRunStride, uint64_t sourceGroupStride, uint64_t runBytes, uint32_t runsPerGroup,
                   uint32_t groups)
{
    const PixelConverter converter = GetPixelConverter(destinationFormat, sourceFormat);
    // On false the destination has not been touched. No buffer sizes are passed in, so the caller
    // must make both buffers fit the strides and counts.
    if (!converter)
        return false;
    converter(destination, destinationRunStride, destinationGroupStride, source, sourceRunStride, sourceGroupStride,
              runBytes, runsPerGroup, groups);
    return true;
}
} // namespace pixelformat

bool Image::ConvertOrCopyImageFormat(PixelFormat target)
{
    // Level 0 is also reported when the formats themselves are the reason.
    const auto refuse = [](size_t level) {
        KE_LOG_ERROR("Failed to convert image format of mip map #{}", level);
        return false;
    };
    // Tested before the empty case, so that an image without levels cannot take on a value outside
    // the enum.
    if (static_cast<uint32_t>(target) >= kFormatCount)
        return refuse(0);
    // With no pixels to convert, any format in range is accepted, even one the table has no
    // converter for.
    if (levels.empty())
    {
        data.clear();
        format = target;
        return true;
    }
    if (!pixelformat::GetPixelConverter(target, format))
        return refuse(0);

    const uint64_t faces = cube ? 6 : 1;
    // The first pass checks and sizes each level, the second converts into a new buffer, and the
    // members change only at the end. A refusal at any level therefore leaves the image as it was.
    std::vector<MipLevel> converted(levels.size());
    std::vector<uint64_t> offsets(levels.size());
    uint64_t total = 0;
    for (size_t i = 0; i < levels.size(); ++i)
    {
        const MipLevel& level = levels[i];
        // A depth of 0 or less means no slices; a cube of depth 1 has 6, stored one after another.
        const uint64_t slices = level.depth > 0 ? uint64_t(level.depth) * faces : 0;
        const uint64_t sourceBytes = Times(ShapeOf(format, level.width, level.height).Bytes(), slices);
        const uint64_t targetBytes = Times(ShapeOf(target, level.width, level.height).Bytes(), slices);
        // Sizes that overflowed are kNoSize and fail here as well. The target limit exists because
        // byteSize is stored as 32 bits.
        if ((sourceBytes > 0 && !level.pixels) || sourceBytes > level.byteSize || targetBytes > UINT32_MAX)
            return refuse(i);
        // The pixel pointer stays null for now, as the buffer is allocated only once the total is
        // known.
        converted[i] = {level.width, level.height, level.depth, nullptr, static_cast<uint32_t>(targetBytes)};
        offsets[i] = total;
        total += targetBytes;
    }

    std::vector<uint8_t> buffer(total);
    for (size_t i = 0; i < levels.size(); ++i)
    {
        const MipLevel& level = levels[i];
        MipLevel& out = converted[i];
        // Levels lie back to back without padding, and an empty one gets a null pointer rather
        // than the address of its neighbour.
        out.pixels = out.byteSize > 0 ? buffer.data() + offsets[i] : nullptr;
        const uint64_t slices = level.depth > 0 ? uint64_t(level.depth) * faces : 0;
        const SliceShape from = ShapeOf(format, level.width, level.height);
        const SliceShape to = ShapeOf(target, level.width, level.height);
        if (slices == 0 || from.Bytes() == 0 || to.Bytes() == 0)
            continue;
        // The BC1 converters ignore the group arguments, so slices are passed one at a time.
        if (IsBC1Pair(target, format))
        {
            for (uint64_t s = 0; s < slices; ++s)
                ConvertBC1Slice(out.pixels + s * to.Bytes(), target, level.pixels + s * from.Bytes(), format,
                                uint32_t(level.width), uint32_t(level.height));
            continue;
        }
        // Rows are the runs and slices the groups. Narrowing the slice count loses nothing: each
        // slice has at least one target byte, and their total was checked to fit in 32 bits.
        pixelformat::ConvertPixels(out.pixels, target, to.rowBytes, to.Bytes(), level.pixels, format, from.rowBytes,
                                   from.Bytes(), from.rowBytes, static_cast<uint32_t>(from.rows),
                                   static_cast<uint32_t>(slices));
    }
    // The new levels point into the buffer's storage, which the move hands over intact; a copy
    // would leave them dangling. The old data may back the source levels, so it is replaced only
    // after the last read.
    data = std::move(buffer);
    levels = std::move(converted);
    format = target;
    return true;
}

bool Image::ConvertToFormat(PixelFormat target)
{
    // An image already in the target format is left alone, while ConvertOrCopyImageFormat would
    // copy its levels into a fresh, packed buffer.
    return target == format || ConvertOrCopyImageFormat(target);
}
} // namespace ke
