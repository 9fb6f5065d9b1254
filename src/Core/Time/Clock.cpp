#include "Core/Time/Clock.h"

#include <ctime>

#include <time.h>

namespace ke
{
namespace
{
// Made by whichever static initialiser reads the clock first: other files'
// initialisers (the registry of figures) may run before this one.
const std::chrono::steady_clock::time_point& ProcessStart()
{
    static const std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    return start;
}

// Captured during static initialisation, before the program's entry point.
[[maybe_unused]] const std::chrono::steady_clock::time_point& g_capturedAtStart = ProcessStart();
} // namespace

double SecondsSinceStartup()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - ProcessStart()).count();
}

// The steady clock is CLOCK_MONOTONIC, whose coarse twin counts from the
// same origin.
double CoarseSecondsSinceStartup()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    const std::chrono::nanoseconds since =
        std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec) - ProcessStart().time_since_epoch();
    return std::chrono::duration<double>(since).count();
}

std::string GetTimeStampString()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[32];
    const size_t length = std::strftime(text, sizeof(text), "%Y-%m-%d-%H-%M-%S", &local);
    return std::string(text, length);
}
} // namespace ke
