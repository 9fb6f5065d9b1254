#pragma once

// The pacing of the engine's repeated reports: the first occurrence, then
// every Nth. One counter per kind of report; not thread-safe (each report
// runs on the thread of its frame).

#include <cstdint>

namespace ke::kvstreaming
{
struct EveryNth
{
    uint64_t seen = 0;
    bool Pass(uint64_t n) { return seen++ % n == 0; }
};
} // namespace ke::kvstreaming
