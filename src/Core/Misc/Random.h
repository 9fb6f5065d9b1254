#pragma once

// The process-wide pseudo-random engine shared by math.random,
// math.randomseed and the script Random library, so that one re-seed makes
// every script draw reproducible. Used only on the thread that runs Lua; it
// has no lock.

#include <random>

namespace ke::Random
{
// A 64-bit Mersenne Twister, created at first use and seeded once from the
// operating system's non-deterministic random source.
std::mt19937_64& GetEngine();
} // namespace ke::Random
