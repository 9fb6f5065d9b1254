/*
 * Manages the byte buffer of a picture together with level records that hold raw pointers into it.
 * Whatever replaces the buffer must also repair those pointers: copying and SetPixels turn them
 * into offsets first and back into pointers afterwards, while moving takes over the storage and
 * leaves them as they are. Sizes are checked before a buffer is allocated, so a refused size
 * throws before existing pixels are touched.
 */
#include "Core/Image/Image.h"

#include "Core/Image/ImageInternal.h"

#include <initializer_list>
#include <limits>
#include <stdexcept>
#include <utility>

namespace ke
{
namespace
{
// Marks a level without pixels in an offset list; 0 cannot serve, as it is the usual offset of the
// first level.
constexpr size_t kNoPixels = std::numeric_limits<size_t>::max();

// Has to run before the casts to uint64_t, which would turn -1 into a huge positive factor.
void RefuseNegative(std::initializer_list<int32_t> values)
{
    for (int32_t value : values)
        if (value < 0)
            throw std::runtime_error("Image: negative image size");
}

// The product of the factors, divided, as a level's byte size; refuses one
// that does not fit 32 bits. A product that passes 64 bits is far beyond 32
// bits even after the division.
uint32_t CheckedLevelSize(std::initializer_list<uint64_t> factors, uint64_t divisor = 1)
{
    uint64_t product = 1;
    // The product is tested at each step, because one that wrapped round could end up small and
    // pass the 32-bit check.
    for (uint64_t factor : factors)
        if (__builtin_mul_overflow(product, factor, &product))
            throw std::runtime_error("Image: level size exceeds 4294967295 bytes");
    product /= divisor;
    if (product > std::numeric_limits<uint32_t>::max())
        throw std::runtime_error("Image: level size exceeds 4294967295 bytes");
    return static_cast<uint32_t>(product);
}

// Bits per pixel x width x height x slices / 8, rounded down.
uint32_t AllocatedLevelSize(PixelFormat format, TVector2<int> size, int32_t depth, bool cube)
{
    RefuseNegative({size.x, size.y, depth});
    return CheckedLevelSize({pixelformat::GetBitsPerPixel(format), uint64_t(size.x), uint64_t(size.y),
                             uint64_t(depth), cube ? 6u : 1u},
                            8);
}
} // namespace

namespace image::detail
{
// Two-channel (grey and alpha) pictures have no format of their own.
PixelFormat DecodedFormat(int32_t channels, int32_t bytesPerChannel)
{
    const int column = bytesPerChannel == 2 ? 1 : bytesPerChannel == 4 ? 2 : 0;
    constexpr PixelFormat kOneChannel[] = {PixelFormat::A8, PixelFormat::UInt16, PixelFormat::R32f};
    constexpr PixelFormat kThreeChannels[] = {PixelFormat::RGB888, PixelFormat::RGB16U, PixelFormat::RGB32f};
    constexpr PixelFormat kFourChannels[] = {PixelFormat::RGBA8888, PixelFormat::RGBA16U, PixelFormat::RGBA32f};
    switch (channels)
    {
    case 1: return kOneChannel[column];
    case 3: return kThreeChannels[column];
    case 4: return kFourChannels[column];
    default: return PixelFormat::Unknown;
    }
}
} // namespace image::detail

Image::Image() = default;

Image::Image(TVector2<int> size, int32_t depth, bool cube, PixelFormat format)
    : data(AllocatedLevelSize(format, size, depth, cube)), format(format), cube(cube)
{
    levels.push_back({size.x, size.y, depth, data.data(), static_cast<uint32_t>(data.size())});
}

Image::Image(TVector2<int> size, PixelFormat format) : Image(size, 1, false, format) {}

Image::Image(TVector2<int> size, const uint8_t* source, uint64_t byteCount, PixelFormat format) : format(format)
{
    RefuseNegative({size.x, size.y});
    // A byte count given by the caller is used as it stands and is not compared with what the
    // format and size need.
    const uint32_t levelSize =
        byteCount == 0 ? AllocatedLevelSize(format, size, 1, false) : CheckedLevelSize({byteCount});
    if (source)
        data.assign(source, source + levelSize);
    levels.push_back({size.x, size.y, 1, source ? data.data() : nullptr, levelSize});
}

Image::Image(const Image& other) : data(other.data), levels(other.levels), format(other.format), cube(other.cube)
{
    // Until this call the copied records still point into the other image's buffer.
    RebaseLevels(other.LevelOffsets());
}

// Builds the whole copy first and then moves it in, so a failed allocation leaves this image
// unchanged.
Image& Image::operator=(const Image& other)
{
    if (this != &other)
        *this = Image(other);
    return *this;
}

Image::Image(Image&& other) noexcept
{
    TakeFrom(other);
}

Image& Image::operator=(Image&& other) noexcept
{
    // Without this test, a self-move would clear the bytes before taking them.
    if (this != &other)
    {
        Clear();
        TakeFrom(other);
    }
    return *this;
}

Image::~Image()
{
    Clear();
}

void Image::TakeFrom(Image& other) noexcept
{
    // Moving a vector keeps its storage, so the level pointers stay valid.
    data = std::move(other.data);
    levels = std::move(other.levels);
    format = std::exchange(other.format, PixelFormat::Unknown);
    cube = std::exchange(other.cube, false);
    other.data.clear();
    other.levels.clear();
}

void Image::Clear()
{
    ReleaseData();
    levels.clear();
    format = PixelFormat::Unknown;
    cube = false;
}

void Image::ReleaseData()
{
    // The pointers are reset before the storage goes, so none is left dangling. Swapping with an
    // empty vector gives the memory back, which clear() would not do.
    for (MipLevel& level : levels)
        level.pixels = nullptr;
    std::vector<uint8_t>().swap(data);
}

void Image::SetPixels(int32_t width, int32_t height, int32_t channels, int32_t bytesPerChannel, const uint8_t* source)
{
    RefuseNegative({width, height, channels, bytesPerChannel});
    const uint32_t byteCount =
        CheckedLevelSize({uint64_t(width), uint64_t(height), uint64_t(channels), uint64_t(bytesPerChannel)});
    // Must be read before the buffer changes: assign or resize may move the storage, after which
    // the old pointers can no longer be turned into offsets.
    const std::vector<size_t> offsets = LevelOffsets();
    // One pass over the bytes: no zero fill before the copy.
    if (source)
        data.assign(source, source + byteCount);
    else
        data.resize(byteCount);
    // Comes before the new level is added, because the list has one offset for each older level
    // only.
    RebaseLevels(offsets);
    format = image::detail::DecodedFormat(channels, bytesPerChannel);
    levels.push_back({width, height, 1, data.data(), byteCount});
}

uint64_t Image::GetDataSize() const
{
    // Summed in 64 bits, since several levels of up to 4 GiB can pass 32 bits. File headers kept
    // in front of the levels are not counted.
    uint64_t size = 0;
    for (const MipLevel& level : levels)
        if (level.pixels)
            size += level.byteSize;
    return size;
}

int64_t Image::GetRowPitch() const
{
    const PixelFormatDescriptor& descriptor = pixelformat::GetPixelFormatDescriptor(format);
    // The zero test protects the division below. With 8-byte blocks 4 pixels wide, a level 10 wide
    // has a pitch of 8 x 2 = 16.
    if (levels.empty() || descriptor.blockWidth == 0)
        return 0;
    return static_cast<int64_t>(descriptor.GetBytesPerBlock()) * (levels.front().width / descriptor.blockWidth);
}

std::vector<size_t> Image::LevelOffsets() const
{
    std::vector<size_t> offsets;
    offsets.reserve(levels.size());
    // Valid only while the pointers still belong to the current buffer, because it subtracts the
    // buffer's start from them.
    for (const MipLevel& level : levels)
        offsets.push_back(level.pixels ? static_cast<size_t>(level.pixels - data.data()) : kNoPixels);
    return offsets;
}

void Image::RebaseLevels(const std::vector<size_t>& offsets)
{
    for (size_t index = 0; index < levels.size(); ++index)
    {
        MipLevel& level = levels[index];
        const size_t offset = offsets[index];
        // The offset is compared first so that the unsigned subtraction cannot wrap. In a 16-byte
        // buffer, a level of 12 bytes at offset 8 has only 8 bytes left and loses its pixels.
        const bool fits = offset != kNoPixels && offset <= data.size() && level.byteSize <= data.size() - offset;
        level.pixels = fits ? data.data() + offset : nullptr;
    }
}
} // namespace ke
