#pragma once

// Perlin's improved gradient noise in two and three dimensions: the twelve
// cube-edge gradients padded to sixteen and the fade 6t^5 - 15t^4 + 10t^3.
// Lattice points are hashed through the engine's fixed random table
// (kvRandTable, its entries' bit patterns) instead of a permutation, so every
// process sees the same noise. The noise is 0 at every lattice point.
//
// wrap, when given, holds one mask per axis that is ANDed into the lattice
// coordinates: with mask 255 the noise repeats every 256 units. Coordinates
// that are NaN count as 0 and those beyond +-2^24 are clamped there (floats
// that large have no fraction), so no input reaches an undefined conversion.
// Pure functions, safe from any thread.

#include <cstdint>

float kvGradientNoise2(const float p[2], const uint32_t* wrap);
float kvGradientNoise3(const float p[3], const uint32_t* wrap);
