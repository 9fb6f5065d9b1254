#pragma once

// Directions for the light-probe weight tables in tests: the shell weights
// only need directions spread evenly, not the shipped set.

#include "kv_t/tSampleAttr.h"

#include <cmath>
#include <cstdint>

namespace kvtest
{
// An even spiral over each hemisphere (odd entries below z = 0), quantised as
// the shipped set is. Callers keep the previous entries with HUSetEntriesGuard.
inline void FillSpiralDirections()
{
    using KE_SAMPLE_ATTR::_HUSet;
    _HUSet::entries[0] = 0;
    for (int32_t i = 1; i < KE_SAMPLE_ATTR::kvHUSetEntries; ++i)
    {
        const double z = 1.0 - (i + 0.5) / 65536.0;
        const double r = std::sqrt(1.0 - z * z);
        const double phi = i * 2.399963229728653;
        const auto quantise = [](double v) { return static_cast<uint32_t>(std::lround(v * 32767.0 + 32767.0)); };
        _HUSet::entries[i] = quantise(r * std::cos(phi)) | (quantise(r * std::sin(phi)) << 16);
    }
}
} // namespace kvtest
