// Picture files from outside (a Corvane's sky dome, a light probe's map, the
// voxel tools' textures) through the 2-D import into the byte bitmap, other
// than EXR. Byte 0 picks the file name (bit 0: ".tga", else ".img"; the
// loaders tell the rest by content) and whether the bitmap already holds a
// buffer (bit 1), bytes 1 and 2 that buffer's row bytes and rows; the rest
// is the file. An import either gives 0 with a bitmap whose rows hold the
// image's levels bottom-up, channels and pixel bytes in its flags, or a
// negative code, with the bitmap as it was unless the failure is its
// buffer's allocation; an import into a bitmap with a buffer gives what one
// into a fresh bitmap gives.

#include "FuzzCheck.h"
#include "kvImport2D/kvImport2D.h"

#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace
{
namespace fs = std::filesystem;

struct Folder
{
    Folder()
    {
        path = fs::temp_directory_path() / ("FuzzImportImage-" + std::to_string(getpid()));
        fs::remove_all(path);
        fs::create_directories(path);
    }
    ~Folder() { fs::remove_all(path); }

    fs::path path;
};

uint32_t Channels(const TBitmap8& bitmap)
{
    return (bitmap.flags >> 15) & 0xF;
}

uint32_t PixelBytes(const TBitmap8& bitmap)
{
    return (bitmap.flags >> 19) & 0x1F;
}

bool SameRows(const TBitmap8& a, const TBitmap8& b)
{
    if (a.width != b.width || a.height != b.height)
        return false;
    for (int32_t y = 0; y < a.height; ++y)
        if (a.width > 0 && std::memcmp(a.Row(y), b.Row(y), size_t(a.width)) != 0)
            return false;
    return true;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Folder folder;
    if (size < 3)
        return 0;
    const fs::path file = folder.path / ((data[0] & 1) != 0 ? "picture.tga" : "picture.img");
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(data + 3), std::streamsize(size - 3));

    TBitmap8 fresh;
    const int32_t code = ke::KvImportImage(fresh, file.c_str());
    TBitmap8 held;
    if ((data[0] & 2) != 0)
        KE_FUZZ_CHECK(held.Init(data[1] + 1, data[2] + 1, true) == 0);
    const struct
    {
        int32_t width, height;
        uint32_t flags;
        int32_t stride;
        uint64_t size;
        const uint8_t* data;
    } before{held.width, held.height, held.flags, held.stride, held.size, held.data};
    const int32_t heldCode = ke::KvImportImage(held, file.c_str());
    // A failure before the buffer is sized leaves the bitmap as it was.
    if (heldCode < 0 && heldCode != -6)
        KE_FUZZ_CHECK(held.width == before.width && held.height == before.height && held.flags == before.flags &&
                      held.stride == before.stride && held.size == before.size && held.data == before.data);
    // Only an allocation may fail in one and not the other.
    KE_FUZZ_CHECK(heldCode == code || code == -6 || heldCode == -6);

    KE_FUZZ_CHECK(code <= 0 && heldCode <= 0);
    if (code == 0)
    {
        KE_FUZZ_CHECK(fresh.data && fresh.width > 0 && fresh.height > 0);
        KE_FUZZ_CHECK(fresh.size >= uint64_t(fresh.width) * uint64_t(fresh.height));
        KE_FUZZ_CHECK(fresh.stride == fresh.width);
        const uint32_t pixelBytes = PixelBytes(fresh);
        KE_FUZZ_CHECK(pixelBytes >= 1 && pixelBytes <= 4 && Channels(fresh) == pixelBytes);
        KE_FUZZ_CHECK(fresh.width % int32_t(pixelBytes) == 0);
        KE_FUZZ_CHECK((fresh.flags & (1u << 9)) != 0);
        KE_FUZZ_CHECK(((fresh.flags >> 11) & 0xF) == 2 * (pixelBytes - 1));
        volatile uint8_t last = fresh.Row(fresh.height - 1)[fresh.width - 1];
        (void)last;
    }
    if (code == 0 && heldCode == 0)
    {
        KE_FUZZ_CHECK(SameRows(fresh, held));
        KE_FUZZ_CHECK(held.stride == held.width && held.size >= uint64_t(held.width) * uint64_t(held.height));
        KE_FUZZ_CHECK(((held.flags ^ fresh.flags) & 0x00FFFE00u) == 0);
    }
    fresh.Init(0, 0, true);
    held.Init(0, 0, true);
    return 0;
}
