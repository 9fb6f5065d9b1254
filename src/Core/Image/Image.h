#pragma once

// ke::Image: a picture on the CPU side. One byte buffer holds every mip level
// of the picture, level 0 (the largest) first; each level record tells where
// the level lies in that buffer and how many bytes it has. A level holds its
// depth slices, or the six faces of a cube, one after another, each made of
// rows of GetRowPitch bytes. Which picture row comes first is up to whoever
// filled the image.
//
// A level may have no bytes in memory (null `pixels`): images that only
// describe a GPU texture, and images whose pixels were given away with
// ReleaseData. A non-null `pixels` always points into the image's own `data`
// with all its bytes inside it.
//
// Images are plain values, used by one thread at a time.
//
// Loading from DDS and PVR texture files keeps the file in `data` and points
// the levels at the bytes where the file stores them, the file's first row
// first, so compressed blocks reach the GPU as stored. A file whose header
// does not fit its bytes (cut short, negative sizes, more than 32 levels,
// levels or cube faces past the end, a level beyond 32 bits) is refused like
// one of an unknown format: one error line, the image cleared, false.

#include "Core/File/FilePathFwd.h"
#include "Core/Image/PixelFormat.h"
#include "Core/Math/Vector.h"

#include <cstdint>
#include <string>
#include <vector>

namespace ke
{
namespace lua
{
class StateView;
}

class Image
{
public:
    struct MipLevel
    {
        int32_t width = 0;
        int32_t height = 0;
        // Depth slices; 1 for flat images.
        int32_t depth = 0;
        // The level's first byte inside `data`, or null.
        uint8_t* pixels = nullptr;
        // All slices, or all six faces of a cube.
        uint32_t byteSize = 0;
    };

    // The constructors that compute a level's size refuse one that does not
    // fit the 32-bit byte size of a level, or a negative width, height or
    // depth, with std::runtime_error; allocation failure throws
    // std::bad_alloc.

    // No data, no levels, Unknown.
    Image();
    // One zero-filled level of bits per pixel x width x height x depth (x 6
    // for a cube) / 8 bytes.
    Image(TVector2<int> size, int32_t depth, bool cube, PixelFormat format);
    // One flat zero-filled level of bits per pixel x width x height / 8 bytes.
    Image(TVector2<int> size, PixelFormat format);
    // One flat level of `byteCount` bytes (0: bits per pixel x width x height
    // / 8) copied from `source`. Without a source the image holds no bytes:
    // the level keeps its size and has null `pixels`.
    Image(TVector2<int> size, const uint8_t* source, uint64_t byteCount, PixelFormat format);

    // Copies carry the bytes; each level points at the same offset of the
    // copy's own buffer. Neither copies nor moves carry `name`.
    Image(const Image& other);
    Image& operator=(const Image& other);
    // The source is left as a default image (keeping its name).
    Image(Image&& other) noexcept;
    Image& operator=(Image&& other) noexcept;
    ~Image();

    // Drops the bytes and the levels and makes the image Unknown; `name` stays.
    void Clear();
    // Drops the bytes only; levels, format and the cube flag stay, so the
    // image still describes a texture that received its pixels.
    void ReleaseData();
    // Replaces `data` with width x height x channels x bytesPerChannel bytes
    // from `source` and appends one level over them; the format follows from
    // the channel count and bytes per channel (1, 3 or 4 channels of 1, 2 or
    // 4 float bytes; anything else gives Unknown). Levels added before keep
    // their offsets while they still fit the new buffer and lose their
    // pixels otherwise. Refuses a size beyond a level's 32-bit byte size, or
    // a negative argument, with std::runtime_error.
    void SetPixels(int32_t width, int32_t height, int32_t channels, int32_t bytesPerChannel, const uint8_t* source);

    // Clears the image and reads the whole file into `data`, then hands DDS
    // and PVR files to their loaders. A file that does not open logs "Image
    // file '{}' cannot be loaded, failed to open file.", an empty or unread
    // one "Image file '{}' of size {} bytes cannot be loaded, invalid data or
    // locked"; both give false.
    bool LoadFromFile(const FilePath& path);
    // `data` holds a whole DDS file (header included); appends its levels.
    // A cube map with several levels is rebuilt so that each level's six
    // faces lie together (the header is dropped). "Unsupported pixel format
    // in DDS file" for a format that no table maps.
    bool LoadDDSFromMemory();
    // `data` holds a whole PVR file, version 3 or the legacy header; PVR
    // images are always flat. "Unsupported pixel format in PVR3 file" or
    // "... in PVR file" for a format that no table maps.
    bool LoadPVRFromMemory(bool isVersion3);

    // The bytes of the levels that have pixels in memory.
    uint64_t GetDataSize() const;
    // Bytes per block x (width of level 0 / block width, rounded down); 0
    // without a level or a format.
    int64_t GetRowPitch() const;
    bool IsValid() const { return format != PixelFormat::Unknown; }
    bool IsCube() const { return cube; }

    // The script class "Image": not constructible from scripts, carrying only
    // `ketype` and `ketypestr`, with its documentation record. Throws the
    // registry's check text when the type is not registered.
    static void LuaReg(lua::StateView lua);

    std::wstring name;
    std::vector<uint8_t> data;
    std::vector<MipLevel> levels;
    PixelFormat format = PixelFormat::Unknown;
    // Every level holds six faces.
    bool cube = false;

private:
    // Where each level's pixels start inside `data` (a marker for a level
    // without pixels), so the levels can follow the bytes into a new buffer.
    std::vector<size_t> LevelOffsets() const;
    // Points each level at its offset inside `data`; a level without an
    // offset, or one that no longer fits, gets null pixels.
    void RebaseLevels(const std::vector<size_t>& offsets);
    void TakeFrom(Image& other) noexcept;
};
} // namespace ke
