#pragma once

// Builds DDS and PVR texture files byte by byte for the tests: no installed
// tool writes them. Every byte after the header is the low byte of its own
// file offset modulo 251, so a test can tell which file bytes a level holds.

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace ke::test
{
using FileBytes = std::vector<uint8_t>;

inline void PutU32(FileBytes& bytes, size_t offset, uint32_t value)
{
    std::memcpy(bytes.data() + offset, &value, sizeof value);
}

inline void PutText(FileBytes& bytes, size_t offset, const std::string& text)
{
    std::memcpy(bytes.data() + offset, text.data(), text.size());
}

inline uint8_t PatternByte(size_t offset)
{
    return uint8_t(offset % 251);
}

// `payload` bytes of pattern after a header of `headerSize` bytes.
inline FileBytes WithPayload(size_t headerSize, uint64_t payload)
{
    FileBytes bytes(headerSize + payload, 0);
    for (size_t offset = headerSize; offset < bytes.size(); ++offset)
        bytes[offset] = PatternByte(offset);
    return bytes;
}

struct DDSFile
{
    uint32_t width = 4;
    uint32_t height = 4;
    // Written with the mip-count flag when set.
    std::optional<uint32_t> mipCount;
    uint32_t pixelFlags = 0x4; // FourCC valid
    std::string fourCC = "DXT1";
    uint32_t bitCount = 0;
    uint32_t masks[4] = {0, 0, 0, 0};
    uint32_t caps = 0x1000;
    uint32_t caps2 = 0;
    // Writes the "DX10" extension header with this DXGI format.
    std::optional<uint32_t> dxgi;
    uint64_t payload = 8;

    DDSFile& Cube()
    {
        caps |= 0x8;
        caps2 |= 0xFE00;
        return *this;
    }

    FileBytes Bytes() const
    {
        const size_t header = dxgi ? 148 : 128;
        FileBytes bytes = WithPayload(header, payload);
        PutText(bytes, 0, "DDS ");
        PutU32(bytes, 4, 124);
        PutU32(bytes, 8, 0x1007 | (mipCount ? 0x20000 : 0));
        PutU32(bytes, 12, height);
        PutU32(bytes, 16, width);
        PutU32(bytes, 28, mipCount.value_or(0));
        PutU32(bytes, 76, 32);
        PutU32(bytes, 80, pixelFlags);
        PutText(bytes, 84, dxgi ? "DX10" : fourCC);
        PutU32(bytes, 88, bitCount);
        for (size_t i = 0; i < 4; ++i)
            PutU32(bytes, 92 + 4 * i, masks[i]);
        PutU32(bytes, 108, caps);
        PutU32(bytes, 112, caps2);
        if (dxgi)
        {
            PutU32(bytes, 128, *dxgi);
            PutU32(bytes, 132, 3); // a 2-D texture
            PutU32(bytes, 140, 1); // array size
        }
        return bytes;
    }
};

struct PVR3File
{
    // Channel letters in the low half, bit counts in the high half; a value
    // below 2^32 names a compressed format.
    uint64_t pixelFormat = 0x0808080861626772; // "rgba" 8888
    uint32_t colourSpace = 0;
    uint32_t channelType = 0;
    uint32_t width = 4;
    uint32_t height = 4;
    uint32_t mipCount = 1;
    uint32_t metadataSize = 0;
    uint64_t payload = 64;

    FileBytes Bytes() const
    {
        FileBytes bytes = WithPayload(52, metadataSize + payload);
        PutU32(bytes, 0, 0x03525650);
        PutU32(bytes, 8, uint32_t(pixelFormat));
        PutU32(bytes, 12, uint32_t(pixelFormat >> 32));
        PutU32(bytes, 16, colourSpace);
        PutU32(bytes, 20, channelType);
        PutU32(bytes, 24, height);
        PutU32(bytes, 28, width);
        PutU32(bytes, 32, 1); // depth
        PutU32(bytes, 36, 1); // surfaces
        PutU32(bytes, 40, 1); // faces
        PutU32(bytes, 44, mipCount);
        PutU32(bytes, 48, metadataSize);
        return bytes;
    }
};

struct LegacyPVRFile
{
    uint32_t flags = 0x12; // RGBA8888
    uint32_t width = 4;
    uint32_t height = 4;
    uint32_t mipCount = 0; // levels beyond the first, read with flag 0x100
    uint64_t payload = 64;

    FileBytes Bytes() const
    {
        FileBytes bytes = WithPayload(52, payload);
        PutU32(bytes, 0, 52);
        PutU32(bytes, 4, height);
        PutU32(bytes, 8, width);
        PutU32(bytes, 12, mipCount);
        PutU32(bytes, 16, flags);
        PutText(bytes, 44, "PVR!");
        return bytes;
    }
};
} // namespace ke::test
