#pragma once

// The springs' part of a sub-step: every spring of the physics world is
// measured in world space and its one force along the spring is queued as an
// influence on each simulated end; springs whose objects are gone are
// removed (each reported once), quiet springs between resting objects are
// skipped. Nothing is integrated here. Physics thread only; the three
// rate-limited warnings wait one unit longer after each message.

#include <cstdint>

struct KvPhysStepContext;

namespace KvPhysExecuteStep
{
// context is not read; stepUs is only stored with the measurement.
void ApplySimpleSprings(const KvPhysStepContext* context, int64_t startUs, int64_t stepUs);
// One spring of a valid id.
void ApplySimpleSpring(const KvPhysStepContext* context, int springId, int64_t startUs, int64_t stepUs);
} // namespace KvPhysExecuteStep
