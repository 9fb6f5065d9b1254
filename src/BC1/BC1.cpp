/*
 * Turns BC1 blocks into texels and back, one 4 x 4 square at a time. Decoding loads a block's
 * eight bytes into one word, builds a four-entry palette and writes through row pointers straight
 * into the destination. Encoding copies each square out of the source and hands it to libsquish,
 * the fitting encoder or the fast encoder here, which takes the brightest and darkest opaque
 * texels as end colours and picks each index by distance. The code here keeps no state between
 * blocks.
 */
#include "BC1/BC1.h"

#include <squish.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>

namespace ke
{
namespace
{
constexpr uint32_t kAlpha = 0xFF000000u;

// R, G, B of a 565 colour in the low three bytes, each channel's low bits 0.
constexpr uint32_t Expand565(uint32_t c)
{
    // Red ends in the lowest byte to match the texel order: 0xFFFF gives 0x00F8FCF8, that is 248,
    // 252, 248.
    return ((c >> 11) << 3) | ((((c >> 5) & 63u) << 2) << 8) | (((c & 31u) << 3) << 16);
}

uint64_t LoadBlock(const uint8_t* bytes)
{
    uint64_t block = 0;
    // Runs from the last byte down so that bytes[0] ends in bits 0-7, whatever the byte order of
    // the machine.
    for (int i = 7; i >= 0; --i)
        block = (block << 8) | bytes[i];
    return block;
}

void StoreBlock(uint8_t* bytes, uint64_t block)
{
    for (int i = 0; i < 8; ++i)
        bytes[i] = static_cast<uint8_t>(block >> (8 * i));
}

struct Rgb
{
    float r, g, b;
};

Rgb ToFloat(uint32_t r, uint32_t g, uint32_t b)
{
    return {static_cast<float>(r) / 255.0f, static_cast<float>(g) / 255.0f, static_cast<float>(b) / 255.0f};
}

float Distance(const Rgb& a, const Rgb& b)
{
    return (std::fabs(a.r - b.r) + std::fabs(a.g - b.g) + std::fabs(a.b - b.b)) / 3.0f;
}

Rgb Mix(const Rgb& a, float wa, const Rgb& b, float wb)
{
    return {wa * a.r + wb * b.r, wa * a.g + wb * b.g, wa * a.b + wb * b.b};
}

bool IsOpaque(uint32_t texel)
{
    return (texel >> 24) >= 0x77u;
}

float Brightness(uint32_t texel)
{
    const Rgb c = ToFloat(texel & 0xFF, (texel >> 8) & 0xFF, (texel >> 16) & 0xFF);
    return (c.r + c.g + c.b) / 3.0f;
}

// Channel rounding of the fast encoder: up by 4 when bit 2 is set and there
// is room.
uint32_t RoundChannel(uint32_t c)
{
    return (c & 4u) && c <= 251u ? c + 4u : c;
}

struct Endpoint
{
    uint32_t packed565;
    Rgb colour;
};

// The float colour keeps the rounded channels from before their low bits are cut: a red of 13
// rounds to 17 and is stored as 2 (16 once expanded), yet is compared as 17 / 255.
Endpoint MakeEndpoint(uint32_t texel)
{
    const uint32_t r = RoundChannel(texel & 0xFF);
    const uint32_t g = RoundChannel((texel >> 8) & 0xFF);
    const uint32_t b = RoundChannel((texel >> 16) & 0xFF);
    return {((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3), ToFloat(r, g, b)};
}
} // namespace

void DecodeBC1Block(uint64_t block, uint32_t* const rows[4])
{
    const uint32_t c0 = static_cast<uint32_t>(block & 0xFFFF);
    const uint32_t c1 = static_cast<uint32_t>((block >> 16) & 0xFFFF);
    const uint32_t e0 = Expand565(c0);
    const uint32_t e1 = Expand565(c1);
    // Every expanded channel is a multiple of 4: a quarter of each fits six
    // bits, so the mixes below never carry from one channel into the next.
    const uint32_t q0 = e0 >> 2;
    const uint32_t q1 = e1 >> 2;
    uint32_t palette[4];
    palette[0] = e0 | kAlpha;
    palette[1] = e1 | kAlpha;
    if (c0 > c1)
    {
        // The weights add up to four quarters, so a sum still fits its byte: red 248 against 0 has
        // quarters 62 and 0 and gives 186 and 62.
        palette[2] = (3 * q0 + q1) | kAlpha;
        palette[3] = (q0 + 3 * q1) | kAlpha;
    }
    else
    {
        palette[2] = ((q0 + q1) << 1) | kAlpha;
        palette[3] = 0;
    }
    const uint32_t indices = static_cast<uint32_t>(block >> 32);
    // Row 1, column 2 takes the two bits from bit 12 on.
    for (int r = 0; r < 4; ++r)
        for (int x = 0; x < 4; ++x)
            rows[r][x] = palette[(indices >> (8 * r + 2 * x)) & 3u];
}

int32_t DecodeBC1Image(const uint8_t* blocks, int32_t width, int32_t height, uint8_t* destination, int64_t pitch)
{
    // Rounds up: a width of 5 takes 2 blocks, the second writing columns 4 to 7.
    const int32_t blocksPerRow = (width + 3) / 4;
    for (int32_t by = 0; by * 4 < height; ++by)
    {
        for (int32_t bx = 0; bx < blocksPerRow; ++bx)
        {
            uint32_t* rows[4];
            for (int r = 0; r < 4; ++r)
                rows[r] = reinterpret_cast<uint32_t*>(destination + (int64_t(by) * 4 + r) * pitch) + int64_t(bx) * 4;
            DecodeBC1Block(LoadBlock(blocks + (int64_t(by) * blocksPerRow + bx) * 8), rows);
        }
    }
    return height;
}

uint64_t EncodeBC1BlockFast(const uint32_t texels[16])
{
    int darkest = -1;
    int brightest = -1;
    float darkestValue = 0.0f;
    float brightestValue = 0.0f;
    bool allOpaque = true;
    for (int i = 0; i < 16; ++i)
    {
        if (!IsOpaque(texels[i]))
        {
            allOpaque = false;
            continue;
        }
        const float value = Brightness(texels[i]);
        // The first opaque texel is both extremes; later ones must be strictly brighter or darker,
        // so ties keep the earlier texel.
        if (brightest < 0)
        {
            darkest = brightest = i;
            darkestValue = brightestValue = value;
        }
        else if (value > brightestValue)
        {
            brightest = i;
            brightestValue = value;
        }
        else if (value < darkestValue)
        {
            darkest = i;
            darkestValue = value;
        }
    }
    // No opaque texel: with all bits set the end colours are equal, which selects the three-colour
    // mode, and every index is 3, transparent black.
    if (brightest < 0)
        return ~uint64_t(0);

    Endpoint a = MakeEndpoint(texels[brightest]);
    Endpoint b = MakeEndpoint(texels[darkest]);
    if (a.packed565 < b.packed565)
        std::swap(a, b);
    uint32_t hi = a.packed565;
    uint32_t lo = b.packed565;
    const Rgb& pHi = a.colour;
    const Rgb& pLo = b.colour;

    uint32_t indices = 0;
    uint64_t colours = 0;
    if (allOpaque)
    {
        // Equal ends would select the three-colour mode, where index 3 is transparent, so one end
        // moves by a blue step. Raising hi only when blue is 0 and lowering lo otherwise keeps the
        // change inside the blue bits: 0xF800 gives hi 0xF801, 0x001F gives lo 0x001E. The
        // distances below still use the unmoved colours.
        if (hi == lo)
        {
            if ((lo & 31u) == 0)
                ++hi;
            else
                --lo;
        }
        colours = hi | (uint64_t(lo) << 16);
        const Rgb third = Mix(pHi, 0.6666666f, pLo, 0.33333334f);
        const Rgb twoThirds = Mix(pHi, 0.3333333f, pLo, 0.6666667f);
        for (int i = 0; i < 16; ++i)
        {
            const Rgb t = ToFloat(texels[i] & 0xFF, (texels[i] >> 8) & 0xFF, (texels[i] >> 16) & 0xFF);
            const float d0 = Distance(t, pHi);
            const float d1 = Distance(t, pLo);
            const float d2 = Distance(t, third);
            const float d3 = Distance(t, twoThirds);
            uint32_t index;
            // A mix must be strictly nearer than both end colours to be chosen, so ties go to an
            // end, and between the ends to index 0.
            if (d3 < std::min(std::min(d0, d1), d2))
                index = 3;
            else if (d2 < std::min(d0, d1))
                index = 2;
            else
                index = d0 <= d1 ? 0 : 1;
            indices |= index << (2 * i);
        }
    }
    else
    {
        // The smaller value goes first to select the three-colour mode; equal ends select it too,
        // so they need no step apart. Index 0 therefore means lo and index 1 hi, the reverse of
        // the opaque branch.
        colours = lo | (uint64_t(hi) << 16);
        const Rgb middle = Mix(pHi, 0.5f, pLo, 0.5f);
        for (int i = 0; i < 16; ++i)
        {
            uint32_t index = 3;
            if (IsOpaque(texels[i]))
            {
                const Rgb t = ToFloat(texels[i] & 0xFF, (texels[i] >> 8) & 0xFF, (texels[i] >> 16) & 0xFF);
                const float toHi = Distance(t, pHi);
                const float toLo = Distance(t, pLo);
                const float toMiddle = Distance(t, middle);
                if (toHi >= toLo)
                    index = toLo <= toMiddle ? 0 : 2;
                else
                    index = toHi <= toMiddle ? 1 : 2;
            }
            indices |= index << (2 * i);
        }
    }
    return colours | (uint64_t(indices) << 32);
}

void EncodeBC1Image(uint8_t* destination, const uint32_t* source, int32_t width, int32_t height, int32_t pitch,
                    uint64_t mode)
{
    const uint32_t encoder = static_cast<uint32_t>(mode);
    const uint32_t option = static_cast<uint32_t>(mode >> 32);
    const int32_t fitLevel = option == 0 ? 0 : option == 1 ? 1 : 4;
    // Counted in texels, not in bytes as the pitch of DecodeBC1Image is.
    const int64_t rowPitch = pitch == -1 ? width : pitch;
    const int32_t blocksPerRow = (width + 3) / 4;
    for (int32_t by = 0; by * 4 < height; ++by)
    {
        for (int32_t bx = 0; bx < blocksPerRow; ++bx)
        {
            uint32_t texels[16];
            for (int y = 0; y < 4; ++y)
                std::memcpy(texels + 4 * y, source + (int64_t(by) * 4 + y) * rowPitch + int64_t(bx) * 4,
                            4 * sizeof(uint32_t));
            uint8_t* out = destination + (int64_t(by) * blocksPerRow + bx) * 8;
            if (encoder == 1)
                squish::Compress(reinterpret_cast<const squish::u8*>(texels), out, squish::kDxt1);
            else if (encoder == 2)
            {
                float rgba[16][4];
                for (int i = 0; i < 16; ++i)
                    for (int c = 0; c < 4; ++c)
                        rgba[i][c] = static_cast<float>(texels[i] >> (8 * c) & 0xFF) / 255.0f;
                StoreBlock(out, EncodeBC1BlockFit(fitLevel, rgba));
            }
            else
                StoreBlock(out, EncodeBC1BlockFast(texels));
        }
    }
}
} // namespace ke
