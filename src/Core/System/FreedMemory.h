#pragma once

// Hands the blocks the process has freed back to the system. The allocator
// keeps freed blocks for reuse, so after a burst of hundreds of megabytes
// (a script's heap, a peer's queued output) the process would otherwise
// stay at its peak; under AddressSanitizer its own allocator and quarantine
// hold them instead. Costs a walk over the heap: call it after a large
// release, not per block.

namespace ke
{
void ReleaseFreedMemory();
} // namespace ke
