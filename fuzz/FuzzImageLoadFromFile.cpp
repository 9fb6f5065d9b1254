// Image files from outside through the file loader, which picks the reader by
// the first bytes (DDS, either PVR layout, TIFF) and otherwise by the ".tga"
// name and the content. Each input is written to a temporary ".tga" file, so
// that the TGA route is reached as well as the general decoder. A load
// agrees with the reader that the bytes name, run on the same bytes, and
// leaves every level inside the image's own bytes; a failed one leaves the
// image cleared. TIFF files, which libtiff reads by their path, have a
// target of their own.

#include "Core/Image/Image.h"
#include "Core/Image/ImageFileKind.h"
#include "Core/Image/ImageInternal.h"
#include "FuzzCheck.h"
#include "FuzzImagePixels.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <span>
#include <string>

namespace
{
const std::string& TemporaryPath()
{
    static const std::string path =
        (std::filesystem::temp_directory_path() / ("ke-fuzz-image-" + std::to_string(getpid()) + ".tga")).string();
    return path;
}

// What the reader that the kind names makes of the bytes.
bool LoadByKind(ke::ImageFileKind kind, const uint8_t* data, size_t size, ke::Image& image)
{
    if (kind == ke::ImageFileKind::Unknown)
        return image.LoadFromMemory(data, size, 0);
    image.data.assign(data, data + size);
    if (kind == ke::ImageFileKind::DDS)
        return image.LoadDDSFromMemory();
    return image.LoadPVRFromMemory(kind == ke::ImageFileKind::PVR3);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const ke::ImageFileKind kind = ke::GetImageFileKind(std::span<const uint8_t>(data, size));
    if (kind == ke::ImageFileKind::TIFF || ke::fuzz::ClaimsTooManyPixels(data, size))
        return 0;
    const std::string& path = TemporaryPath();
    std::FILE* file = std::fopen(path.c_str(), "wb");
    KE_FUZZ_CHECK(file);
    KE_FUZZ_CHECK(std::fwrite(data, 1, size, file) == size);
    std::fclose(file);

    ke::Image image;
    const bool loaded = image.LoadFromFile(ke::FilePath(path));
    std::remove(path.c_str());
    if (!loaded)
        KE_FUZZ_CHECK(image.data.empty() && image.levels.empty() && !image.IsValid());
    const uint8_t* begin = image.data.data();
    const uint8_t* end = begin + image.data.size();
    for (const ke::Image::MipLevel& level : image.levels)
    {
        KE_FUZZ_CHECK(level.width >= 1 && level.height >= 1 && level.depth >= 1);
        KE_FUZZ_CHECK(level.pixels >= begin && level.pixels <= end &&
                      level.byteSize <= static_cast<size_t>(end - level.pixels));
    }

    // An empty file is refused before its kind is asked; a TGA that the file
    // route decodes has no memory route to agree with.
    const bool tga = kind == ke::ImageFileKind::Unknown && size <= size_t(INT32_MAX) &&
                     ke::image::detail::IsStbTga(data, static_cast<int>(size));
    if (size == 0 || tga)
        return 0;
    ke::Image reference;
    KE_FUZZ_CHECK(LoadByKind(kind, data, size, reference) == loaded);
    KE_FUZZ_CHECK(reference.format == image.format && reference.data == image.data &&
                  reference.levels.size() == image.levels.size());
    return 0;
}
