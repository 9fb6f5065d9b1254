/*
 * Builds the shared settings record on first use and packs colours into 16 bits with table-driven
 * rounding.
 */
#include "kvRendScene/kvRendVolumeSettings.h"

#include "kv_t/RandTable.h"

#include <algorithm>
#include <cmath>

_KvRendVolumeSettings& _KvRendVolumeSettings::Get()
{
    static _KvRendVolumeSettings settings;
    return settings;
}

uint16_t KvDitherSource::PackVec3_5_6_5_Dithered(const KvVec3f& v, uint16_t minimum)
{
    const uint32_t c = cursor.fetch_add(3);
    const float r1 = kvRandTable[c & kvRandTableMask];
    const float r2 = kvRandTable[(c + 1) & kvRandTableMask];
    const float r3 = kvRandTable[(c + 2) & kvRandTableMask];
    const auto channel = [](float value, float scale, float r, int32_t top) {
        const float scaled = value * scale;
        const float whole = std::trunc(scaled);
        // For x = 0.5, scaled is 15.5: 16 if r is below 0.5, else 15. The clamp catches inputs
        // outside 0..1.
        return std::clamp(int32_t(whole) + (scaled - whole > r ? 1 : 0), 0, top);
    };
    const int32_t x = channel(v.x, 31.0f, r3, 31);
    const int32_t y = channel(v.y, 63.0f, r2, 63);
    const int32_t z = channel(v.z, 31.0f, r1, 31);
    // Compares whole packed words, not channels; a smaller colour is replaced entirely by minimum.
    return std::max(uint16_t(2048 * z + 32 * y + x), minimum);
}
