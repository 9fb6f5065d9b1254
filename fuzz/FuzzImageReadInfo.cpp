// Encoded pictures from outside through the header reader: it answers
// without decoding, and either fails with (0, 0) and Unknown or gives a
// positive size and one of the formats a decode can give.

#include "Core/Image/Image.h"
#include "FuzzCheck.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using ke::PixelFormat;
    TVector2<int> extent{-1, -1};
    PixelFormat format = PixelFormat::DXT1;
    if (!ke::Image::ReadInfoFromMemory(data, size, extent, format))
    {
        KE_FUZZ_CHECK(extent.x == 0 && extent.y == 0 && format == PixelFormat::Unknown);
        return 0;
    }
    KE_FUZZ_CHECK(extent.x > 0 && extent.y > 0);
    switch (format)
    {
    case PixelFormat::A8:
    case PixelFormat::RGB888:
    case PixelFormat::RGBA8888:
    case PixelFormat::UInt16:
    case PixelFormat::RGB16U:
    case PixelFormat::RGBA16U:
    case PixelFormat::R32f:
    case PixelFormat::RGB32f:
    case PixelFormat::RGBA32f: break;
    default: KE_FUZZ_CHECK(!"a format no decoder gives");
    }
    return 0;
}
