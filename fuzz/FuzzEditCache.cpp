// A .kv scene from outside, from memory, through the instant-edit cache and
// the edit helpers that read what a file holds: every level's 32-bit colours
// compressed into its colour blocks, the content bounds of a level, and a
// projectile explosion on that level's content (layout, masks, scorch and
// the flush of every table the input asks for, then the published bounds).
// A file may give its layers any width and its levels any voxel size up to
// 2^30 DC; nothing may crash, read outside a BT or run without bound.
// Byte 0 picks the level, byte 1 the radius in voxels (1 to 64), byte 2 the
// flushes of albedo, normals and material values, byte 3 the rotation; the
// rest is the file. Files with many BTs are passed over to keep each input
// quick.

#include "Database/KvScene.h"
#include "FuzzCheck.h"
#include "FuzzKvBytes.h"
#include "FuzzPlotterHead.h"
#include "game_edit/Explosion.h"
#include "game_edit/Flush.h"
#include "game_volume/kvVolumePlotterHead/ColorBlocks.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>

namespace
{
constexpr uint64_t kMostBts = 4096;
constexpr size_t kControlBytes = 4;
constexpr int32_t kMostCaches = 64;

using Pen = _KvVPlotterHead::Pen;
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < kControlBytes)
        return 0;
    auto manager = ke::fuzz::ImportSmallKvBytes(data + kControlBytes, size - kControlBytes, kMostBts);
    if (!manager)
        return 0;
    _KvRendVolumeSettings settings;
    _KvVPlotterHead head(0);
    if (!ke::fuzz::PrepareHeadOnVolume(head, settings, *manager) || head.lodRecordCount < 1)
        return 0;

    for (int32_t l = 0; l < head.lodRecordCount; ++l)
    {
        Pen& pen = head.levelCaches[size_t(l)];
        (void)CompressVLodColors(pen, std::nullopt, pen.Lod(Pen::kColor32Slot), pen.Lod(3));
    }

    const int32_t lod = int32_t(data[0] % uint32_t(head.lodRecordCount));
    Pen& pen = head.levelCaches[size_t(lod)];
    AABB3i content;
    pen.CalcContentAABB(content, true, lod > 0 ? &head.levelCaches[size_t(lod - 1)] : nullptr, nullptr, nullptr,
                        false);
    if (content.minX > content.maxX)
        return 0;
    KE_FUZZ_CHECK(content.minX <= content.maxX && content.minY <= content.maxY && content.minZ <= content.maxZ);

    // The explosion at the middle of the content, as the demo's tool would
    // hit it.
    const auto middle = [](int32_t lo, int32_t hi) { return float((int64_t(lo) + int64_t(hi)) / 2); };
    const float radius = float(data[1] % 64 + 1) * float(pen.VoxelSize());
    const EditSphere outer{middle(content.minX, content.maxX), middle(content.minY, content.maxY),
                           middle(content.minZ, content.maxZ), radius};
    const EditSphere inner{outer.x, outer.y, outer.z, radius / 2};
    const auto lo = [](float c, float r) { return int32_t(std::clamp(std::floor(c - r), -2e9f, 2e9f)); };
    const auto hi = [](float c, float r) { return int32_t(std::clamp(std::ceil(c + r), -2e9f, 2e9f)); };
    const AABB3i box{lo(outer.x, radius), lo(outer.y, radius), lo(outer.z, radius),
                     hi(outer.x, radius), hi(outer.y, radius), hi(outer.z, radius)};
    EffectCacheLayout layout;
    layout.Setup(pen.VoxelShift(), box, {0, 0, 0}, 0);
    const int32_t caches = layout.CacheCount();
    if (caches < 1 || caches > kMostCaches)
        return 0;

    static const NoiseCubeMap noise{64, 8.0f, -2};
    const ExplosionParams params{data[3], {0.3f, 0.2f, 0.1f}, &noise};
    FlushOptions options;
    options.albedo = (data[2] & 1) != 0;
    options.normals = (data[2] & 2) != 0;
    options.auxiliary = (data[2] & 4) != 0;
    options.defaults = {uint8_t(data[2] >> 4), uint8_t(data[2] >> 5)};
    // One cache after another, each flushed before the next loads: the
    // cores do not overlap.
    const auto cache = std::make_unique<EffectCache<64>>();
    EffectResult merged;
    for (int32_t n = 0; n < caches; ++n)
    {
        EffectResult result;
        KE_FUZZ_CHECK(cache->Init(&head, lod, layout.CacheBoxes(layout.CacheCoords(n))) == 0);
        LoadMask(*cache, true, true, {1, std::nullopt, outer});
        cache->ApplyExplosionEffect(result, outer, inner, params);
        FlushChangesToDB(*cache, result, options);
        merged.Merge(result);
    }
    cache->PublishEditBounds(merged);
    return 0;
}
