/*
 * Asks the allocator the build uses to give its free memory back, with no padding kept at the
 * heap's top.
 */
#include "Core/System/FreedMemory.h"

#include "kv_t/SanitizerBuild.h"

#include <malloc.h>
#if KE_ADDRESS_SANITIZER
#include <sanitizer/allocator_interface.h>
#endif

namespace ke
{
void ReleaseFreedMemory()
{
#if KE_ADDRESS_SANITIZER
    __sanitizer_purge_allocator();
#else
    malloc_trim(0);
#endif
}
} // namespace ke
