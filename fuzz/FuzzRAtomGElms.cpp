// A state's gelms with fuzzed headers and TSegm origin tables, turned from
// the TSegm-relative into the atlas form as the renderer does at upload, in
// place and into a second buffer. Nothing may crash or touch bytes outside the
// gelms and the table; both forms must agree.

#include "kvRendScene/kvRendVolumeVideo/PrecompiledRAtomManag.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

using KERendVolume::_PrecompiledRAtomManag;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 8)
        return 0;
    _PrecompiledRAtomManag::_RAtomStateRec state;
    state.Reset();
    const uint8_t resolutions[4] = {32, 36, 64, data[0]};
    state.tsegms.header.resX = resolutions[data[1] & 3];
    state.tsegms.header.resY = data[1] & 4 ? data[2] : state.tsegms.header.resX;
    // The two sizes the transcoders know, and any other (left alone).
    const uint8_t gelmSizes[4] = {8, 16, 8, static_cast<uint8_t>(1 + data[3] / 4 % 24)};
    state.geom.header.gelmSize = gelmSizes[data[3] & 3];
    // Fields inside the gelm, as a valid header has them: of any width up to
    // the whole gelm, across its words too.
    const int bits = state.geom.header.gelmSize * 8;
    state.geom.header.uWidth = static_cast<uint8_t>(data[4] % (bits + 1));
    state.geom.header.vWidth = static_cast<uint8_t>(data[5] % (bits + 1));
    state.geom.header.uShift = static_cast<uint8_t>(data[6] % (bits - state.geom.header.uWidth + 1));
    state.geom.header.vShift = static_cast<uint8_t>(data[7] % (bits - state.geom.header.vWidth + 1));
    data += 8;
    size -= 8;
    const size_t entries = size ? data[0] % 16 : 0;
    std::vector<uint64_t> origins(entries);
    const size_t tableBytes = std::min(size, 1 + entries * 8);
    if (tableBytes > 1)
        std::memcpy(origins.data(), data + 1, tableBytes - 1);
    data += tableBytes;
    size -= tableBytes;
    const size_t gelmBytes = size / state.geom.header.gelmSize * state.geom.header.gelmSize;
    std::vector<uint8_t> inPlace(data, data + gelmBytes), copied(gelmBytes);
    const int32_t a = state.DeserializeGElms(inPlace.data(), inPlace.data(), static_cast<int32_t>(gelmBytes),
                                             origins.data(), static_cast<int32_t>(entries));
    const int32_t b = state.DeserializeGElms(copied.data(), data, static_cast<int32_t>(gelmBytes), origins.data(),
                                             static_cast<int32_t>(entries));
    const uint8_t r = state.tsegms.header.resX;
    const uint8_t g = state.geom.header.gelmSize;
    const bool supported = r == state.tsegms.header.resY && (r == 32 || r == 36 || r == 64) && (g == 8 || g == 16);
    if (a != b || (supported && gelmBytes && std::memcmp(inPlace.data(), copied.data(), gelmBytes) != 0))
        std::abort();
    // Gelms the transcoders do not know stay as they were.
    if (!supported && gelmBytes &&
        (std::memcmp(inPlace.data(), data, gelmBytes) != 0 || copied != std::vector<uint8_t>(gelmBytes)))
        std::abort();
    return 0;
}
