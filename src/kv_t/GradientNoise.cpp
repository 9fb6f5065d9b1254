/*
 * Computes gradient noise by splitting each coordinate into a lattice cell and a fraction, hashing
 * the cell's corners to gradients and blending their dot products with faded weights. The
 * turbulence sum runs the 3D noise once per octave and adds up the absolute values.
 */
#include "kv_t/GradientNoise.h"

#include "kv_t/RandTable.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace
{
// Sixteen entries let a hash pick one with & 15; the last four repeat entries 0, 1, 9 and 11.
constexpr float kGradients[16][3] = {
    {1, 1, 0}, {-1, 1, 0}, {1, -1, 0}, {-1, -1, 0}, {1, 0, 1},  {-1, 0, 1},  {1, 0, -1}, {-1, 0, -1},
    {0, 1, 1}, {0, -1, 1}, {0, 1, -1}, {0, -1, -1}, {1, 1, 0},  {-1, 1, 0},  {0, -1, 1}, {0, -1, -1},
};

constexpr float kCoordinateLimit = 16777216.0f;

struct Lattice
{
    uint32_t low, high; // corner coordinates, reduced to 16 bits and wrapped
    float fraction;     // in [0, 1)
};

Lattice LatticeOf(float v, const uint32_t* wrap, int axis)
{
    // NaN is tested first because clamp would pass it through to the integer cast.
    const float clamped = std::isnan(v) ? 0.0f : std::clamp(v, -kCoordinateLimit, kCoordinateLimit);
    int32_t i = static_cast<int32_t>(clamped);
    float f = clamped - static_cast<float>(i);
    // The cast truncates toward zero, so negatives are moved to the floor: -1.25 gives i = -1, f =
    // -0.25, then -2 and 0.75.
    if (f < 0.0f)
    {
        i -= 1;
        f += 1.0f;
    }
    Lattice lattice{static_cast<uint16_t>(i), static_cast<uint32_t>(static_cast<uint16_t>(i)) + 1u, f};
    if (wrap != nullptr)
    {
        // A mask must be a power of two minus one to repeat evenly; with 255, low = 255 gets high
        // = 256 & 255 = 0.
        lattice.low &= wrap[axis];
        lattice.high &= wrap[axis];
    }
    return lattice;
}

uint32_t Bits(uint32_t index)
{
    return std::bit_cast<uint32_t>(kvRandTable[index & kvRandTableMask]);
}

float Fade(float t)
{
    // The slope is 0 at t = 0 and t = 1, so neighbouring cells join smoothly.
    return t * t * t * (t * (t * 6.0f - 15.0f) + 10.0f);
}

float Lerp(float t, float a, float b)
{
    return a + t * (b - a);
}

float Corner2(uint32_t i, uint32_t j, float x, float y)
{
    // Hashing i before adding j makes the result depend on the order of the coordinates.
    const float* g = kGradients[Bits(Bits(i) + j) & 15];
    return g[0] * x + g[1] * y;
}

float Corner3(uint32_t i, uint32_t j, uint32_t k, float x, float y, float z)
{
    const float* g = kGradients[Bits(Bits(Bits(i) + j) + k) & 15];
    return g[0] * x + g[1] * y + g[2] * z;
}
} // namespace

float kvGradientNoise2(const float p[2], const uint32_t* wrap)
{
    const Lattice x = LatticeOf(p[0], wrap, 0);
    const Lattice y = LatticeOf(p[1], wrap, 1);
    const float fx = x.fraction, fy = y.fraction;
    const float u = Fade(fx), v = Fade(fy);
    const float bottom = Lerp(u, Corner2(x.low, y.low, fx, fy), Corner2(x.high, y.low, fx - 1, fy));
    const float top = Lerp(u, Corner2(x.low, y.high, fx, fy - 1), Corner2(x.high, y.high, fx - 1, fy - 1));
    return Lerp(v, bottom, top);
}

float kvGradientNoise3(const float p[3], const uint32_t* wrap)
{
    const Lattice x = LatticeOf(p[0], wrap, 0);
    const Lattice y = LatticeOf(p[1], wrap, 1);
    const Lattice z = LatticeOf(p[2], wrap, 2);
    const float fx = x.fraction, fy = y.fraction, fz = z.fraction;
    const float u = Fade(fx), v = Fade(fy), w = Fade(fz);
    // Blends the four corners at one z level; dz is the offset from that level.
    const auto plane = [&](uint32_t k, float dz) {
        const float bottom = Lerp(u, Corner3(x.low, y.low, k, fx, fy, dz), Corner3(x.high, y.low, k, fx - 1, fy, dz));
        const float top =
            Lerp(u, Corner3(x.low, y.high, k, fx, fy - 1, dz), Corner3(x.high, y.high, k, fx - 1, fy - 1, dz));
        return Lerp(v, bottom, top);
    };
    return Lerp(w, plane(z.low, fz), plane(z.high, fz - 1));
}

float KvNoiseOctaves::Turbulence(const float p[3])
{
    const int32_t count = std::min(octaveCount, 16);
    // A zero first mask turns wrapping off on all three axes.
    const uint32_t* masks = wrap[0] != 0 ? wrap : nullptr;
    float sum = 0.0f;
    for (int32_t o = 0; o < count; ++o)
    {
        const float scaled[3] = {p[0] * frequency[o][0], p[1] * frequency[o][1], p[2] * frequency[o][2]};
        // Stores each octave's share in the object, so threads must not share one during this
        // call; entries from count on keep their old values.
        last[o] = std::fabs(kvGradientNoise3(scaled, masks) * amplitude[o]);
        sum += last[o];
    }
    return sum;
}
