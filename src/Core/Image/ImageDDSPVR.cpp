// DDS and PVR textures: the levels stay where the file stores them (only a
// DDS cube map with several levels is rearranged), so block-compressed data
// reaches the GPU as stored. The files come from outside: every size read
// from a header is checked against the bytes that are there before a level
// points at them.

#include "Core/Image/DDSHeader.h"
#include "Core/Image/Image.h"
#include "Core/Image/ImageFileKind.h"
#include "Core/System/Log.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace ke
{
namespace
{
uint32_t ReadU32(const std::vector<uint8_t>& data, size_t offset)
{
    uint32_t value;
    std::memcpy(&value, data.data() + offset, sizeof value);
    return value;
}

// PVR3 fields: 24 height, 28 width, 44 mip count, 48 metadata size. Legacy
// PVR fields: 4 height, 8 width, 12 mip count, 16 flags.
constexpr size_t kPVRHeaderSize = 52;
constexpr uint32_t kLegacyPVRHasMipMaps = 0x100;

constexpr uint64_t kCubeFaces = 6;
// Sides below 2^31 halve to 1 x 1 within 32 levels. A header that asks for
// more is refused, so that a long run of 1 x 1 levels in a large file cannot
// make millions of level records.
constexpr uint64_t kMaxLevels = 32;

// What a texture header says about its levels.
struct LevelChain
{
    int64_t width = 0;
    int64_t height = 0;
    uint64_t count = 0;
    // Where level 0 begins in the file.
    uint64_t offset = 0;
    // 6 for a cube whose faces each hold the whole chain, else 1.
    uint64_t faces = 1;
};

// Bytes of one level (one face): bytes per block x blocks across x blocks
// down, a side of 0 counting as one block; nothing when that passes 32 bits.
std::optional<uint32_t> LevelSize(const PixelFormatDescriptor& descriptor, int64_t width, int64_t height)
{
    const uint64_t across = std::max<uint64_t>(1, (uint64_t(width) + descriptor.blockWidth - 1) / descriptor.blockWidth);
    const uint64_t down = std::max<uint64_t>(1, (uint64_t(height) + descriptor.blockHeight - 1) / descriptor.blockHeight);
    uint64_t size = descriptor.GetBytesPerBlock();
    if (__builtin_mul_overflow(size, across, &size) || __builtin_mul_overflow(size, down, &size) ||
        size > std::numeric_limits<uint32_t>::max())
        return std::nullopt;
    return static_cast<uint32_t>(size);
}

// Appends the levels of the chain over the image's own bytes, or returns why
// the file cannot hold them (nothing appended then). Level sizes are summed
// in 64 bits; the walk stops at the first level past the end of the data.
std::string AppendLevels(Image& image, const LevelChain& chain)
{
    if (chain.width < 0 || chain.height < 0)
        return fmt::format("negative size {} x {}", chain.width, chain.height);
    if (chain.count > kMaxLevels)
        return fmt::format("{} levels, more than {}", chain.count, kMaxLevels);
    const PixelFormatDescriptor& descriptor = pixelformat::GetPixelFormatDescriptor(image.format);
    const uint64_t available = image.data.size();
    if (chain.offset > available)
        return fmt::format("header of {} bytes passes the end of the file ({} bytes)", chain.offset, available);

    std::vector<Image::MipLevel> levels;
    uint64_t faceBytes = 0; // one face's levels so far
    int64_t width = chain.width;
    int64_t height = chain.height;
    for (uint64_t index = 0; index < chain.count; ++index)
    {
        const std::optional<uint32_t> size = LevelSize(descriptor, width, height);
        uint64_t allFaces = 0;
        if (!size || __builtin_mul_overflow(uint64_t{*size}, chain.faces, &allFaces) ||
            allFaces > std::numeric_limits<uint32_t>::max())
            return fmt::format("level {} of {} x {} exceeds 4294967295 bytes", index, width, height);
        uint64_t end = 0;
        if (__builtin_add_overflow(faceBytes, uint64_t{*size}, &faceBytes) ||
            __builtin_mul_overflow(faceBytes, chain.faces, &end) ||
            __builtin_add_overflow(end, chain.offset, &end) || end > available)
            return fmt::format("level {} ends past the end of the file ({} bytes)", index, available);
        levels.push_back({static_cast<int32_t>(std::max<int64_t>(width, 1)),
                          static_cast<int32_t>(std::max<int64_t>(height, 1)), 1,
                          image.data.data() + (chain.offset + faceBytes - *size), *size});
        width >>= 1;
        height >>= 1;
    }
    image.levels = std::move(levels);
    return {};
}

// The file stores face 0 with all its levels, then face 1 and so on; the GPU
// wants each level's six faces together. The new buffer is as long as the
// file and begins with level 0 (the header is dropped).
void GroupCubeFacesByLevel(Image& image, uint64_t firstLevelOffset)
{
    uint64_t chainBytes = 0;
    for (const Image::MipLevel& level : image.levels)
        chainBytes += level.byteSize;
    std::vector<uint8_t> grouped(image.data.size(), 0);
    uint8_t* next = grouped.data();
    uint64_t levelOffset = firstLevelOffset;
    for (Image::MipLevel& level : image.levels)
    {
        level.pixels = next;
        for (uint64_t face = 0; face < kCubeFaces; ++face)
        {
            std::memcpy(next, image.data.data() + levelOffset + face * chainBytes, level.byteSize);
            next += level.byteSize;
        }
        levelOffset += level.byteSize;
        level.byteSize = static_cast<uint32_t>(level.byteSize * kCubeFaces);
    }
    // Moving the vector keeps its storage, so the level pointers stay valid.
    image.data = std::move(grouped);
}
} // namespace

bool Image::LoadDDSFromMemory()
{
    levels.clear();
    cube = false;
    const uint64_t size = data.size();
    const bool extended = size >= kDDSHeaderSize && (ReadU32(data, kDDSPixelFlagsOffset) & kDDSFourCCValid) != 0 &&
                          ReadU32(data, kDDSFourCCOffset) == kDDSDX10;
    const uint64_t headerSize = extended ? kDDSExtendedHeaderSize : kDDSHeaderSize;
    if (size < headerSize)
    {
        KE_LOG_ERROR("DDS file of {} bytes is cut short: its header takes {}", size, headerSize);
        Clear();
        return false;
    }
    format = GetDDSPixelFormat(data);
    if (format == PixelFormat::Unknown)
    {
        KE_LOG_ERROR("Unsupported pixel format in DDS file");
        Clear();
        return false;
    }

    const bool mipCountValid = (ReadU32(data, 8) & kDDSMipCountValid) != 0;
    const bool isCube = (ReadU32(data, 108) & kDDSComplexSurface) != 0 &&
                        (ReadU32(data, 112) & kDDSAllCubeFaces) == kDDSAllCubeFaces;
    LevelChain chain;
    chain.height = static_cast<int32_t>(ReadU32(data, 12));
    chain.width = static_cast<int32_t>(ReadU32(data, 16));
    // A count of 0 still means the file's one top level.
    chain.count = mipCountValid ? std::max<uint32_t>(ReadU32(data, 28), 1) : 1;
    chain.offset = headerSize;
    chain.faces = isCube ? kCubeFaces : 1;
    if (const std::string problem = AppendLevels(*this, chain); !problem.empty())
    {
        KE_LOG_ERROR("Malformed DDS file: {}", problem);
        Clear();
        return false;
    }

    cube = isCube;
    if (!cube)
        return true;
    if (levels.size() == 1)
    {
        levels[0].byteSize = static_cast<uint32_t>(levels[0].byteSize * kCubeFaces);
        return true;
    }
    GroupCubeFacesByLevel(*this, chain.offset);
    return true;
}

bool Image::LoadPVRFromMemory(bool isVersion3)
{
    levels.clear();
    cube = false;
    const char* kind = isVersion3 ? "PVR3" : "PVR";
    const uint64_t size = data.size();
    if (size < kPVRHeaderSize)
    {
        KE_LOG_ERROR("{} file of {} bytes is cut short: its header takes {}", kind, size, kPVRHeaderSize);
        Clear();
        return false;
    }
    const std::span<const uint8_t> header(data.data(), data.size());
    format = isVersion3 ? GetPVR3PixelFormat(header) : GetPVR2PixelFormat(header);
    if (format == PixelFormat::Unknown)
    {
        if (isVersion3)
            KE_LOG_ERROR("Unsupported pixel format in PVR3 file");
        else
            KE_LOG_ERROR("Unsupported pixel format in PVR file");
        Clear();
        return false;
    }

    LevelChain chain;
    if (isVersion3)
    {
        chain.height = static_cast<int32_t>(ReadU32(data, 24));
        chain.width = static_cast<int32_t>(ReadU32(data, 28));
        chain.count = std::max<uint32_t>(ReadU32(data, 44), 1);
        // The metadata lies between the header and level 0.
        chain.offset = kPVRHeaderSize + uint64_t{ReadU32(data, 48)};
    }
    else
    {
        const uint32_t flags = ReadU32(data, 16);
        chain.height = static_cast<int32_t>(ReadU32(data, 4));
        chain.width = static_cast<int32_t>(ReadU32(data, 8));
        chain.count = (flags & kLegacyPVRHasMipMaps) != 0 ? uint64_t{ReadU32(data, 12)} + 1 : 1;
        chain.offset = kPVRHeaderSize;
    }
    if (const std::string problem = AppendLevels(*this, chain); !problem.empty())
    {
        KE_LOG_ERROR("Malformed {} file: {}", kind, problem);
        Clear();
        return false;
    }
    return true;
}
} // namespace ke
