#pragma once

// The processor time the calling thread has used: a measure of a call's own
// work that other processes on a busy machine leave alone, where the wall
// clock also counts the time the thread waited for a processor.

#include <ctime>

namespace ke::test
{
inline double ThreadCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}
} // namespace ke::test
