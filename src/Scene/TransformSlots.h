#pragma once

// The memory of transforms: each one, with its shared pointer's control
// block, takes a slot of fixed size cut from blocks of the thread that makes
// it, one after the other, so that the transforms of objects made in a row
// (a scene built or loaded) lie side by side in that order and a pass over
// their world matrices reads memory as one stream, not one heap allocation
// per transform among the objects'.
//
// A freed slot is taken again before a new one is cut. A block whose slots
// are all free goes back to the heap, unless new slots are being cut from
// it, which then starts again from its first slot. Transforms outlive the
// thread that made them and may be freed on any thread: each thread's
// blocks are guarded by a lock of their own, which only that thread and
// threads freeing its transforms take. The blocks of a thread whose
// transforms are all gone go when the thread has ended.
//
// Under AddressSanitizer a free slot is poisoned until it is taken again and
// every slot is followed by a poisoned gap, so that a use after free and an
// overrun into the next transform are reported as on the heap.

#include "Scene/Transform.h"
#include "kv_t/SanitizerBuild.h"

#include <cstddef>

namespace ke::scene::detail
{
// Room for a transform behind a control block of up to three words, in whole
// cache lines.
inline constexpr size_t kTransformSlotAlignment = 64;
inline constexpr size_t kTransformSlotBytes =
    (3 * sizeof(void*) + sizeof(Transform) + kTransformSlotAlignment - 1) / kTransformSlotAlignment *
    kTransformSlotAlignment;
// From one slot of a block to the next: the slot, and the poisoned gap.
#if KE_ADDRESS_SANITIZER
inline constexpr size_t kTransformSlotStride = kTransformSlotBytes + kTransformSlotAlignment;
#else
inline constexpr size_t kTransformSlotStride = kTransformSlotBytes;
#endif

// One slot of kTransformSlotBytes, aligned to kTransformSlotAlignment;
// throws std::bad_alloc when no block can be had.
void* TakeTransformSlot();
// Gives back a slot that TakeTransformSlot handed out, on any thread.
void GiveBackTransformSlot(void* slot) noexcept;
} // namespace ke::scene::detail
