// The image decoders and encoders next to the libraries called directly:
// ke::Image::LoadFromMemory of a 4096 x 4096 RGBA PNG against stb_image's own
// call (which neither flips the rows nor copies them into an image) and
// libpng's simplified read; SaveAsJPG at quality 92 and SaveAsPNG of a
// 1920 x 1080 RGBA picture against stb_image_write's own calls (without the
// row reversal) and libjpeg-turbo's tjCompress2 (bottom-up rows, no chroma
// subsampling, as stb_image_write does at that quality).

#include "Core/Image/Image.h"

#include <benchmark/benchmark.h>
#include <png.h>
#include <stb/stb_image.h>
#include <stb/stb_image_write.h>
#include <turbojpeg.h>

#include <cstdint>
#include <vector>

namespace
{
using Bytes = std::vector<uint8_t>;

// Smooth colour with a little noise, so that neither codec has it easy.
Bytes Picture(int width, int height)
{
    Bytes pixels(size_t(width) * height * 4);
    uint32_t noise = 12345;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
        {
            // Fixed seed and wrapping unsigned arithmetic make the picture the same in each run.
            // The top three bits give a jitter of 0 to 7.
            noise = noise * 1664525u + 1013904223u;
            uint8_t* pixel = &pixels[(size_t(y) * width + x) * 4];
            const int jitter = int(noise >> 29);
            // For x = 960, width 1920 and jitter 3 this is 127 + 3 = 130. Near the right edge the
            // sum can pass 255 and wraps: 254 + 7 becomes 5.
            pixel[0] = uint8_t((x * 255 / width + jitter) & 255);
            pixel[1] = uint8_t((y * 255 / height + jitter) & 255);
            // Blue and alpha carry no noise: blue runs from 64 up to at most 190, alpha from 255
            // at the left down to 192 at the right.
            pixel[2] = uint8_t(((x + y) * 127 / (width + height) + 64) & 255);
            pixel[3] = uint8_t(255 - (x * 64 / width));
        }
    return pixels;
}

// The write callback for stb_image_write, which may deliver one picture in several pieces, so it
// appends and never overwrites. The context must point to a Bytes.
void Append(void* context, void* bytes, int size)
{
    auto& out = *static_cast<Bytes*>(context);
    out.insert(out.end(), static_cast<uint8_t*>(bytes), static_cast<uint8_t*>(bytes) + size);
}

constexpr int kPngSide = 4096;

const Bytes& LargePng()
{
    // Encoding this picture is slow, so it happens once, on the first call. The benchmarks call
    // LargePng before their loops to keep it out of their times.
    static const Bytes png = [] {
        const Bytes pixels = Picture(kPngSide, kPngSide);
        Bytes out;
        stbi_write_png_to_func(&Append, &out, kPngSide, kPngSide, 4, pixels.data(), kPngSide * 4);
        return out;
    }();
    return png;
}

void BM_ImageLoadFromMemoryPng(benchmark::State& state)
{
    const Bytes& png = LargePng();
    for (auto _ : state)
    {
        // Constructed and destroyed in each pass, so the time covers decoding, allocating and
        // freeing.
        ke::Image image(png.data(), png.size(), 0);
        benchmark::DoNotOptimize(image.data.data());
    }
}
BENCHMARK(BM_ImageLoadFromMemoryPng)->Unit(benchmark::kMillisecond);

void BM_StbLoadPngDirect(benchmark::State& state)
{
    const Bytes& png = LargePng();
    for (auto _ : state)
    {
        int width = 0, height = 0, channels = 0;
        // The final 0 asks for the channels the file has, four here. The result belongs to the
        // caller and has to go back through stbi_image_free in each pass.
        stbi_uc* pixels = stbi_load_from_memory(png.data(), int(png.size()), &width, &height, &channels, 0);
        benchmark::DoNotOptimize(pixels);
        stbi_image_free(pixels);
    }
}
BENCHMARK(BM_StbLoadPngDirect)->Unit(benchmark::kMillisecond);

void BM_LibpngSimplifiedRead(benchmark::State& state)
{
    const Bytes& png = LargePng();
    // Allocated once and reused, so this benchmark does not pay for an output buffer in each pass
    // as the stb_image one does.
    Bytes pixels(size_t(kPngSide) * kPngSide * 4);
    for (auto _ : state)
    {
        // libpng expects the structure zeroed and its version set before the read begins.
        png_image image{};
        image.version = PNG_IMAGE_VERSION;
        png_image_begin_read_from_memory(&image, png.data(), png.size());
        // Set between the two calls because beginning the read fills in the file's own format; the
        // value written here selects the output layout. The row stride of 0 below means tightly
        // packed rows.
        image.format = PNG_FORMAT_RGBA;
        png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr);
        benchmark::DoNotOptimize(pixels.data());
    }
}
BENCHMARK(BM_LibpngSimplifiedRead)->Unit(benchmark::kMillisecond);

constexpr int kEncodeWidth = 1920;
constexpr int kEncodeHeight = 1080;

const ke::Image& EncodeSource()
{
    static const ke::Image image = [] {
        const Bytes pixels = Picture(kEncodeWidth, kEncodeHeight);
        return ke::Image({kEncodeWidth, kEncodeHeight}, pixels.data(), pixels.size(), ke::PixelFormat::RGBA8888);
    }();
    return image;
}

void BM_ImageSaveAsJPG(benchmark::State& state)
{
    const ke::Image& image = EncodeSource();
    for (auto _ : state)
    {
        // A new vector in each pass makes the growth of the output part of the time, here and in
        // the stb_image_write runs.
        Bytes out;
        image.SaveAsJPG(0, 0, out, 92);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_ImageSaveAsJPG)->Unit(benchmark::kMillisecond);

void BM_StbWriteJpgDirect(benchmark::State& state)
{
    const ke::Image& image = EncodeSource();
    for (auto _ : state)
    {
        Bytes out;
        stbi_write_jpg_to_func(&Append, &out, kEncodeWidth, kEncodeHeight, 4, image.data.data(), 92);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_StbWriteJpgDirect)->Unit(benchmark::kMillisecond);

void BM_TurboJpegCompress(benchmark::State& state)
{
    const ke::Image& image = EncodeSource();
    // One compressor serves all passes, so its setup is not timed.
    tjhandle handle = tjInitCompress();
    for (auto _ : state)
    {
        // A null pointer with size 0 lets tjCompress2 allocate the output itself, which is why
        // each pass ends with tjFree.
        unsigned char* jpeg = nullptr;
        unsigned long size = 0;
        // The pitch of 0 stands for tightly packed rows, 1920 * 4 = 7680 bytes.
        tjCompress2(handle, image.data.data(), kEncodeWidth, 0, kEncodeHeight, TJPF_RGBA, &jpeg, &size, TJSAMP_444,
                    92, TJFLAG_BOTTOMUP);
        benchmark::DoNotOptimize(jpeg);
        tjFree(jpeg);
    }
    tjDestroy(handle);
}
BENCHMARK(BM_TurboJpegCompress)->Unit(benchmark::kMillisecond);

void BM_ImageSaveAsPNG(benchmark::State& state)
{
    const ke::Image& image = EncodeSource();
    for (auto _ : state)
    {
        Bytes out;
        image.SaveAsPNG(0, 0, out);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_ImageSaveAsPNG)->Unit(benchmark::kMillisecond);

void BM_StbWritePngDirect(benchmark::State& state)
{
    const ke::Image& image = EncodeSource();
    for (auto _ : state)
    {
        Bytes out;
        // The last argument is the row stride in bytes, 7680, not a pixel count.
        stbi_write_png_to_func(&Append, &out, kEncodeWidth, kEncodeHeight, 4, image.data.data(), kEncodeWidth * 4);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_StbWritePngDirect)->Unit(benchmark::kMillisecond);
} // namespace
