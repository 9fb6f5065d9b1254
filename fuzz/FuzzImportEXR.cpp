// OpenEXR files from outside through the 2-D import: every input either
// imports (0, a bitmap of 1, 3 or 4 bytes per pixel holding width x height
// pixels) or gives a negative code, with nothing left allocated. Each file
// is imported twice, over a stack filled with different bytes, and must
// come out the same.

#include "FuzzCheck.h"
#include "kvImport2D/kvImport2D.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // tinyexr reads files: the bytes become an anonymous in-memory file.
    const int fd = memfd_create("fuzz.exr", 0);
    KE_FUZZ_CHECK(fd >= 0);
    KE_FUZZ_CHECK(write(fd, data, size) == static_cast<ssize_t>(size));
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    ke::fuzz::FillStack(0x00);
    TBitmap8 bitmap;
    const int32_t code = ke::KvImportEXRTo8Bit(bitmap, path.c_str());
    ke::fuzz::FillStack(0xFF);
    TBitmap8 again;
    KE_FUZZ_CHECK(ke::KvImportEXRTo8Bit(again, path.c_str()) == code);
    KE_FUZZ_CHECK(again.size == bitmap.size && again.flags == bitmap.flags &&
                  (bitmap.size == 0 || std::memcmp(again.data, bitmap.data, bitmap.size) == 0));
    again.Init(0, 0, true);
    close(fd);
    if (code != 0)
    {
        KE_FUZZ_CHECK(code < 0);
        bitmap.Init(0, 0, true);
        return 0;
    }
    const uint32_t channels = (bitmap.flags >> 15) & 0xF;
    KE_FUZZ_CHECK(channels == 1 || channels == 3 || channels == 4);
    KE_FUZZ_CHECK(((bitmap.flags >> 19) & 0x1F) == channels);
    KE_FUZZ_CHECK(bitmap.data && bitmap.width > 0 && bitmap.height > 0 && bitmap.width % channels == 0);
    KE_FUZZ_CHECK(bitmap.size == uint64_t(bitmap.width) * uint64_t(bitmap.height));
    volatile uint8_t last = bitmap.data[bitmap.size - 1];
    (void)last;
    bitmap.Init(0, 0, true);
    return 0;
}
