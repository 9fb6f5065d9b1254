#pragma once

// The render size presets of the tracer's image mode: the sizes from
// 160 x 120 to 7680 x 4320 with their aspect pairs, in a list of at most 100
// that the tracer fills when it is bound. Plain records: no threads, no I/O.

#include <cstdint>

struct KvRenderSize
{
    int32_t width = 0;
    int32_t height = 0;
    int32_t aspectWidth = 0; // 16 of 16:9
    int32_t aspectHeight = 0;
    float scale = 0.0f;
    char name[64] = {};

    // Stores the size, scale, aspect and name (cut to 63 characters). An
    // aspect of 0:0 becomes the standard pair whose height over width lies
    // nearest the size's, of 1:1, 2:1, 3:2, 4:3, 16:9, 16:10, 9:5 and 19:10
    // (the earlier one on a tie).
    void Set(int32_t w, int32_t h, float s, const char* text, int32_t aspectW, int32_t aspectH);
};

struct KvRenderSizeList
{
    static constexpr int32_t kCapacity = 100;

    KvRenderSize sizes[kCapacity];
    int32_t count = 0;

    // Appends the 23 standard presets while there is room: "view-sized" and
    // "custom" at 640 x 480, the common sizes from 160 x 120 up, "4K UHD",
    // "DCI 4K (DLP CINEMA)", "5K/UHD+" and "8K UHD".
    void AddDefaults();
};
