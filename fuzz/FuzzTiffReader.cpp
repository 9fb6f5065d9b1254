// TIFF files from outside through libtiff and the raw-sample put routines.
// libtiff reads files itself, so each input is written to a temporary file
// first. A load that succeeds holds one level of width x height x bytes per
// pixel over all of `data`; a failed one leaves the image cleared. Each
// file is loaded twice, over a stack filled with different bytes, and must
// come out the same.

#include "Core/Image/Image.h"
#include "FuzzCheck.h"

#include <tiffio.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

namespace
{
constexpr uint64_t kMaxPixels = uint64_t(1) << 22;

const std::string& TemporaryPath()
{
    static const std::string path =
        (std::filesystem::temp_directory_path() / ("ke-fuzz-tiff-" + std::to_string(getpid()) + ".tif")).string();
    return path;
}

int Quiet(TIFF*, void*, const char*, const char*, va_list)
{
    return 1;
}

// Pictures claiming more pixels than a fuzz run should allocate are skipped;
// their headers take the same path as small ones.
bool ClaimsTooManyPixels(const std::string& path)
{
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetErrorHandlerExtR(options, &Quiet, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options, &Quiet, nullptr);
    TIFF* tiff = TIFFOpenExt(path.c_str(), "r", options);
    TIFFOpenOptionsFree(options);
    if (!tiff)
        return false;
    uint32_t width = 0, height = 0;
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
    TIFFClose(tiff);
    return uint64_t(width) * height > kMaxPixels;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string& path = TemporaryPath();
    std::FILE* file = std::fopen(path.c_str(), "wb");
    KE_FUZZ_CHECK(file);
    KE_FUZZ_CHECK(std::fwrite(data, 1, size, file) == size);
    std::fclose(file);
    if (ClaimsTooManyPixels(path))
        return 0;

    ke::fuzz::FillStack(0x00);
    ke::Image image;
    const bool loaded = image.LoadTiffFromFile(path);
    ke::fuzz::FillStack(0xFF);
    ke::Image again;
    KE_FUZZ_CHECK(again.LoadTiffFromFile(path) == loaded);
    KE_FUZZ_CHECK(again.data == image.data && again.format == image.format);
    if (!loaded)
    {
        KE_FUZZ_CHECK(image.data.empty() && image.levels.empty() && !image.IsValid());
        return 0;
    }
    KE_FUZZ_CHECK(image.levels.size() == 1);
    const ke::Image::MipLevel& level = image.levels[0];
    KE_FUZZ_CHECK(level.pixels == image.data.data() && level.byteSize == image.data.size());
    const uint64_t bits = ke::pixelformat::GetBitsPerPixel(image.format);
    KE_FUZZ_CHECK(bits > 0 && uint64_t(level.width) * uint64_t(level.height) * bits / 8 == level.byteSize);
    return 0;
}
