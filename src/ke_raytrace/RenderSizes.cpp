/*
 * Fills a fixed-capacity list with image size presets, and finds the nearest standard aspect pair
 * for a size that comes without one.
 */
#include "ke_raytrace/RenderSizes.h"

#include <algorithm>
#include <cmath>
#include <cstring>

void KvRenderSize::Set(int32_t w, int32_t h, float s, const char* text, int32_t aspectW, int32_t aspectH)
{
    width = w;
    height = h;
    scale = s;
    aspectWidth = aspectW;
    aspectHeight = aspectH;
    // Clearing the whole array first keeps the name terminated, since strncpy writes at most 63 of
    // its 64 bytes.
    std::memset(name, 0, sizeof name);
    if (text)
        std::strncpy(name, text, sizeof name - 1);
    if (aspectW != 0 || aspectH != 0)
        return;
    constexpr int32_t kPairs[8][2] = {{1, 1}, {2, 1}, {3, 2}, {4, 3}, {16, 9}, {16, 10}, {9, 5}, {19, 10}};
    // Height over width, with a width below 1 taken as 1 to avoid dividing by zero. 1366 x 768
    // gives 0.5622, nearest to the 0.5625 of 16:9.
    const double ratio = static_cast<double>(h) / static_cast<double>(std::max(w, 1));
    double best = INFINITY;
    for (const auto& pair : kPairs)
    {
        const double distance = std::fabs(static_cast<double>(pair[1]) / pair[0] - ratio);
        if (distance < best)
        {
            best = distance;
            aspectWidth = pair[0];
            aspectHeight = pair[1];
        }
    }
}

void KvRenderSizeList::AddDefaults()
{
    struct Preset
    {
        int32_t w, h;
        const char* name;
        int32_t aspectW, aspectH;
    };
    // The first two entries leave their aspect at 0:0, so Set derives 4:3 from 640 x 480.
    static constexpr Preset kPresets[] = {
        {640, 480, "view-sized", 0, 0},
        {640, 480, "custom", 0, 0},
        {160, 120, "", 4, 3},
        {320, 200, "", 16, 10},
        {320, 240, "", 4, 3},
        {480, 272, "", 16, 9},
        {640, 400, "", 16, 10},
        {512, 384, "", 4, 3},
        {720, 400, "", 9, 5},
        {800, 600, "", 4, 3},
        {1024, 768, "", 4, 3},
        {1280, 720, "", 16, 9},
        {1600, 900, "", 16, 9},
        {1600, 1200, "", 4, 3},
        {1920, 1080, "", 16, 9},
        {1920, 1200, "", 16, 10},
        {2048, 1080, "", 19, 10},
        {2048, 1536, "", 4, 3},
        {2560, 1440, "", 16, 9},
        {3840, 2160, "4K UHD", 16, 9},
        {4096, 2160, "DCI 4K (DLP CINEMA)", 19, 10},
        {5120, 2880, "5K/UHD+", 16, 9},
        {7680, 4320, "8K UHD", 16, 9},
    };
    for (const Preset& p : kPresets)
    {
        // Repeated calls append the presets again: four calls store 92 and a fifth adds only 8
        // more.
        if (count >= kCapacity)
            return;
        sizes[count++].Set(p.w, p.h, 1.0f, p.name, p.aspectW, p.aspectH);
    }
}
