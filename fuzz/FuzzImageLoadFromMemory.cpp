// Encoded pictures from outside through the memory decoder (stb_image and
// libwebp). A decode that succeeds leaves exactly one level over all of
// `data`, of the size the header reader reports and of the format that its
// channels and depth give; a failed one adds nothing. Each picture is
// decoded twice, over a stack filled with different bytes, and must come
// out the same: a decoder that reads stack memory it never wrote gives
// itself away.

#include "Core/Image/Image.h"
#include "FuzzCheck.h"
#include "FuzzImagePixels.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (ke::fuzz::ClaimsTooManyPixels(data, size))
        return 0;
    for (int32_t channels : {0, 4})
    {
        ke::fuzz::FillStack(0x00);
        ke::Image image;
        const bool loaded = image.LoadFromMemory(data, size, channels);
        ke::fuzz::FillStack(0xFF);
        ke::Image again;
        KE_FUZZ_CHECK(again.LoadFromMemory(data, size, channels) == loaded);
        KE_FUZZ_CHECK(again.data == image.data && again.format == image.format);
        if (!loaded)
        {
            KE_FUZZ_CHECK(image.data.empty() && image.levels.empty() && !image.IsValid());
            continue;
        }
        KE_FUZZ_CHECK(image.levels.size() == 1);
        const ke::Image::MipLevel& level = image.levels[0];
        KE_FUZZ_CHECK(level.pixels == image.data.data() && level.byteSize == image.data.size());
        KE_FUZZ_CHECK(level.width > 0 && level.height > 0 && level.depth == 1);
        if (image.IsValid())
        {
            const uint64_t bits = ke::pixelformat::GetBitsPerPixel(image.format);
            KE_FUZZ_CHECK(uint64_t(level.width) * uint64_t(level.height) * bits / 8 == level.byteSize);
        }
        if (channels == 4)
            KE_FUZZ_CHECK(image.format == ke::PixelFormat::RGBA8888 || image.format == ke::PixelFormat::RGBA16U ||
                          image.format == ke::PixelFormat::RGBA32f);
        // What the decoder made, the encoders take or refuse without harm.
        std::vector<uint8_t> out;
        image.SaveAsPNG(8, 8, out);
    }
    return 0;
}
