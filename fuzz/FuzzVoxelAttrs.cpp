// A .kv scene's levels from outside through the typed voxel value access
// that the plotter's pens, the ray tracer and the voxel tools use on layers
// a file names: every level of every layer read as 4-, 16-, 32- and 64-bit
// values and written as 16- and 32-bit values around a point. A file may
// give any layer any width: an access of another width than the level's
// answers as for a voxel without BT (the fallback) and writes nothing (-1),
// and none touches bytes outside a BT. Bytes 0 to 11 are the point (three
// i32), the rest is the file. Files with many BTs are passed over to keep
// each input quick.

#include "Database/KvScene.h"
#include "Database/Layer.h"
#include "Database/VLod.h"
#include "FuzzCheck.h"
#include "FuzzKvBytes.h"

#include <cstdint>
#include <cstring>

namespace
{
constexpr uint64_t kMostBts = 4096;
constexpr size_t kPointBytes = 12;
// The value width code of each access: values of 2^code bits.
constexpr uint32_t kWidth4 = 2, kWidth16 = 4, kWidth32 = 5, kWidth64 = 6;
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < kPointBytes)
        return 0;
    int32_t point[3];
    std::memcpy(point, data, sizeof point);
    auto manager = ke::fuzz::ImportSmallKvBytes(data + kPointBytes, size - kPointBytes, kMostBts);
    if (!manager)
        return 0;

    for (uint64_t i = 0; i < manager->GetLayerSlotCount(); ++i)
    {
        auto* layer = manager->GetLayerChecked(int32_t(i));
        for (uint32_t l = 0; layer && l < layer->GetLodCount(); ++l)
        {
            ke::database::VLod& lod = *layer->GetLod(l);
            const uint32_t width = lod.GetValueWidthCode();
            for (int n = 0; n < 8; ++n)
            {
                // The point and its neighbours one voxel of this level away.
                const int64_t e = int64_t(1) << lod.GetVoxelShift();
                const ke::database::CellPos p{int32_t(uint32_t(point[0]) + uint32_t((n & 1) * e)),
                                              int32_t(uint32_t(point[1]) + uint32_t(((n >> 1) & 1) * e)),
                                              int32_t(uint32_t(point[2]) + uint32_t(((n >> 2) & 1) * e))};
                const uint32_t a4 = lod.GetVoxelAttr4(p, 99);
                const uint16_t a16 = lod.GetVoxelAttr16(p, 0xABCD);
                const uint32_t a32 = lod.GetVoxelAttr32(p, 0xABCDEF01u);
                const uint64_t a64 = lod.GetVoxelAttr64(p, 0x0123456789ABCDEFull);
                const ke::database::VoxelAttr16Ref ref = lod.GetVoxelAttr16Ref(p);
                const auto [t32, present] = lod.TryGetVoxelAttr32(p);
                KE_FUZZ_CHECK(a4 == 99 || (width == kWidth4 && a4 < 16));
                if (width != kWidth16)
                    KE_FUZZ_CHECK(a16 == 0xABCD && ref.value == nullptr);
                if (width != kWidth32)
                    KE_FUZZ_CHECK(a32 == 0xABCDEF01u && !present && t32 == 0);
                if (width != kWidth64)
                    KE_FUZZ_CHECK(a64 == 0x0123456789ABCDEFull);
                const uint64_t before = lod.GetBtCount();
                const int w16 = lod.SetVoxelAttr16(p, uint16_t(a16 + 1));
                const int w32 = lod.SetVoxelAttr32(p, a32 + 1);
                if (width != kWidth16)
                    KE_FUZZ_CHECK(w16 == -1);
                if (width != kWidth32)
                    KE_FUZZ_CHECK(w32 == -1);
                if (width != kWidth16 && width != kWidth32)
                    KE_FUZZ_CHECK(lod.GetBtCount() == before);
            }
        }
    }
    return 0;
}
