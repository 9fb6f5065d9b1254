// DDS and PVR textures from outside through the conversion to RGBA8888 and
// a resampling, as the texture loaders and the 2-D import use them. Byte 0
// picks the loader (bit 0: PVR, bit 1: PVR version 3), the addressing mode
// (bits 2-3) and the filter (bit 4); the next eight bytes are the scale and
// the translation of the transform; the rest is the file. A conversion
// either refuses (false, image untouched) or gives RGBA8888 levels of width
// x height x depth x 4 bytes inside the image's bytes, the same bytes when
// converted again over a stack filled with other bytes; a resampling gives
// a 17 x 9 RGBA8888 image or an invalid one.

#include "Core/Image/Image.h"
#include "Core/Image/PixelUtils.h"
#include "Core/Math/Matrix.h"
#include "FuzzCheck.h"

#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 9)
        return 0;
    const uint8_t choice = data[0];
    int16_t numbers[4];
    std::memcpy(numbers, data + 1, sizeof numbers);
    const auto load = [&](ke::Image& image) {
        image.data.assign(data + 9, data + size);
        return (choice & 1) ? image.LoadPVRFromMemory((choice & 2) != 0) : image.LoadDDSFromMemory();
    };
    ke::Image image;
    if (!load(image))
        return 0;

    const ke::PixelFormat before = image.format;
    const size_t levelCount = image.levels.size();
    const bool cube = image.IsCube();
    ke::fuzz::FillStack(0x00);
    const bool converted = image.ConvertOrCopyImageFormat(ke::PixelFormat::RGBA8888);
    ke::Image again;
    KE_FUZZ_CHECK(load(again));
    ke::fuzz::FillStack(0xFF);
    KE_FUZZ_CHECK(again.ConvertOrCopyImageFormat(ke::PixelFormat::RGBA8888) == converted);
    KE_FUZZ_CHECK(again.data == image.data);
    if (!converted)
    {
        KE_FUZZ_CHECK(image.format == before && image.levels.size() == levelCount);
        return 0;
    }
    KE_FUZZ_CHECK(image.format == ke::PixelFormat::RGBA8888 && image.levels.size() == levelCount);
    const uint8_t* begin = image.data.data();
    const uint8_t* end = begin + image.data.size();
    uint64_t total = 0;
    for (const ke::Image::MipLevel& level : image.levels)
    {
        const uint64_t expected =
            uint64_t(level.width) * uint64_t(level.height) * uint64_t(level.depth) * (cube ? 6 : 1) * 4;
        KE_FUZZ_CHECK(level.byteSize == expected);
        total += level.byteSize;
        if (level.byteSize == 0)
            continue;
        KE_FUZZ_CHECK(level.pixels >= begin && level.byteSize <= static_cast<size_t>(end - level.pixels));
        volatile uint8_t last = level.pixels[level.byteSize - 1];
        (void)last;
    }
    KE_FUZZ_CHECK(total == image.data.size());

    TMatrix3<float> transform;
    transform(0, 0) = numbers[0] / 64.0f;
    transform(1, 1) = numbers[1] / 64.0f;
    transform(2, 0) = numbers[2] / 16.0f;
    transform(2, 1) = numbers[3] / 16.0f;
    const ke::Image result =
        image.Resample(transform, static_cast<ke::PixelWrap>((choice >> 2) & 3),
                       static_cast<ke::PixelFilter>((choice >> 4) & 1), 17, 9);
    if (result.IsValid())
        KE_FUZZ_CHECK(result.format == ke::PixelFormat::RGBA8888 && result.levels.size() == 1 &&
                      result.levels[0].byteSize == 17 * 9 * 4);
    else
        KE_FUZZ_CHECK(result.data.empty());
    return 0;
}
