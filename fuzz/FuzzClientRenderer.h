#pragma once

// A volume renderer of a client as the client-side streaming fuzz targets
// start it: a 1920 x 1080 view of 100 degrees, the client role, its clock
// held at 0, and the engine print stream silenced (every refused input
// would print a line).

#include "kvRendKEVV/KEVVRenderer.h"
#include "kv_t/PrintStream.h"

#include <cstdint>

namespace ke::fuzz
{
inline void StartQuietClientRenderer(KERendVolume::_KEVVRenderer& renderer)
{
    kvOut.SetOutputCallback([](const char*) {});
    const int32_t viewport[2] = {1920, 1080};
    const int32_t hints[2] = {17, 23};
    renderer.SetCommonParams(131072, 1.7453293f, viewport, hints, -1, -1);
    renderer.Streaming().isClientRenderer = 1;
    renderer.Clock().SetManualUs(0);
}
} // namespace ke::fuzz
