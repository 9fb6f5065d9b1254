// zstd frames from outside (session messages, transferred assets) through
// XFile::DecompressTo with a caller's limit: a frame is refused (false,
// destination empty) or gives at most the limit's bytes, which compress and
// decompress back to themselves. Decompressing in place gives the same.

#include "Core/File/XFile.h"
#include "FuzzCheck.h"

#include <cstdint>

namespace
{
constexpr uint64_t kLimit = 1u << 20;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const ke::XFile frame(data, size);
    ke::XFile content;
    content.WriteUInt32(7);
    const bool accepted = frame.DecompressTo(content, kLimit);
    KE_FUZZ_CHECK(content.pos == 0);
    if (!accepted)
    {
        KE_FUZZ_CHECK(content.data.empty());
        return 0;
    }
    KE_FUZZ_CHECK(content.data.size() <= kLimit);

    ke::XFile inPlace = frame;
    KE_FUZZ_CHECK(inPlace.DecompressTo(inPlace, kLimit) && inPlace.data == content.data);

    ke::XFile again;
    ke::XFile back;
    KE_FUZZ_CHECK(content.CompressTo(again, 1));
    KE_FUZZ_CHECK(again.DecompressTo(back, content.data.size()) && back.data == content.data);
    return 0;
}
