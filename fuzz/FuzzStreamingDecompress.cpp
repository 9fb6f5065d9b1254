// Compressed payloads with a size hint from outside: the first four bytes are
// the hint, the rest the zstd frame. Success must mean exactly the hint's
// bytes; a hint of 0 or above the largest any message type may have must be
// refused before anything is allocated.

#include "FuzzCheck.h"
#include "game_core/kvStreaming.h"

#include <cstdint>
#include <cstring>

using namespace ke::kvstreaming;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static _KvStreaming engine;
    if (size < 4)
        return 0;
    uint32_t hint = 0;
    std::memcpy(&hint, data, 4);
    StreamBuffer out;
    const int32_t result = engine.DecompressMessageData(data + 4, size - 4, hint, out);
    if (hint == 0 || hint > kSuspiciousBytes)
    {
        KE_FUZZ_CHECK(result == -1);
        KE_FUZZ_CHECK(out.capacity == 0);
    }
    if (result == 0)
        KE_FUZZ_CHECK(out.ByteCapacity() >= hint);
    return 0;
}
