/*
 * Links the counting operators in once and hands out their running total.
 */
#include "UI/FrameAllocations.h"

#include "Support/CountingAllocator.h"

namespace ke::bench
{
// Covers all threads and is never reset, so subtract two readings.
uint64_t UIAllocationCount()
{
    return AllocationCount();
}
} // namespace ke::bench
