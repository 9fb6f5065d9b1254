#pragma once

// The heap the process holds now, for tests that bound what a piece of work
// keeps: the allocator's blocks in use, the mapped large ones included.

#include "kv_t/SanitizerBuild.h"

#include <malloc.h>

#include <cstddef>

#if KE_ADDRESS_SANITIZER
// AddressSanitizer's allocator keeps its own count; mallinfo2 does not see it.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace ke::test
{
inline size_t HeapBytesInUse()
{
#if KE_ADDRESS_SANITIZER
    return __sanitizer_get_current_allocated_bytes();
#else
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
#endif
}
} // namespace ke::test
