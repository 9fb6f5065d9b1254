/*
 * Applies a spherical explosion in three stages: find a radius whose layout fits the cache limit,
 * process the caches in batches, then publish the merged bounds once. Within a batch, loading and
 * the effect may run in parallel, but flushing and merging follow in index order on the calling
 * thread. The cache objects are kept between runs and reused.
 */
#include "game_edit/ProjectileExplosion.h"

#include "Core/Thread/ThreadPool.h"

#include <algorithm>
#include <cmath>

ProjectileExplosion::ProjectileExplosion() = default;
ProjectileExplosion::~ProjectileExplosion() = default;

ExplosionReport ProjectileExplosion::Run(_KvVPlotterHead& head, const KvVec3f& centre, float radius,
                                         const KvVec3f& tint, uint32_t rotation, ke::ThreadPool* pool)
{
    ExplosionReport report;
    // A NaN or infinite centre or radius has no box of integer corners.
    if (!std::isfinite(centre.x) || !std::isfinite(centre.y) || !std::isfinite(centre.z) || !std::isfinite(radius))
        return report;
    _KvVPlotterHead::Pen& pen = head.levelCaches[0];
    EffectCacheLayout layout;
    // The radius is recorded before each reduction, so the report holds the one actually tried:
    // 100, then 85, then 72.25.
    for (int attempt = 0; attempt <= kMaxRetries; ++attempt, radius *= 0.85f)
    {
        // Rounding outwards keeps the whole sphere inside the box, and the clamp keeps the
        // conversion to int32_t in range.
        const auto lo = [](float c, float r) { return int32_t(std::clamp(std::floor(c - r), -2e9f, 2e9f)); };
        const auto hi = [](float c, float r) { return int32_t(std::clamp(std::ceil(c + r), -2e9f, 2e9f)); };
        const AABB3i box{lo(centre.x, radius), lo(centre.y, radius), lo(centre.z, radius),
                         hi(centre.x, radius), hi(centre.y, radius), hi(centre.z, radius)};
        layout.Setup(pen.VoxelShift(), box, {0, 0, 0}, 0);
        report.tries = attempt + 1;
        report.caches = layout.CacheCount();
        report.radius = radius;
        if (report.caches > 0 && report.caches <= kMaxCaches)
        {
            report.done = true;
            break;
        }
    }
    if (!report.done)
        return report;

    const EditSphere outer{centre.x, centre.y, centre.z, report.radius};
    const EditSphere inner{centre.x, centre.y, centre.z, report.radius / 2};
    const ExplosionParams params{rotation, tint, &m_noise};
    const int32_t count = report.caches;
    // The pool only grows, up to one batch. For 40 caches it holds 32, used for indices 0 to 31
    // and then again for 32 to 39.
    while (m_caches.size() < std::min<size_t>(kBatch, size_t(count)))
        m_caches.push_back(std::make_unique<EffectCache<64>>());
    std::vector<EffectResult> results(m_caches.size());
    for (int32_t first = 0; first < count; first += int32_t(kBatch))
    {
        // Inclusive, as both the parallel call and the serial loops treat it.
        const int32_t last = std::min<int32_t>(first + int32_t(kBatch), count) - 1;
        // Each index has its own cache and result slot, so parallel calls share no slot within a
        // batch.
        const auto effect = [&](int32_t n) {
            EffectCache<64>& cache = *m_caches[size_t(n - first)];
            // A reused cache still carries the times of its previous use, which would be added to
            // the report again.
            cache.timing = {};
            cache.Init(&head, 0, layout.CacheBoxes(layout.CacheCoords(n)));
            LoadMask(cache, true, true, {1, std::nullopt, outer});
            cache.ApplyExplosionEffect(results[size_t(n - first)], outer, inner, params);
        };
        if (pool)
            pool->ParallelFor(first, last, std::max(1u, pool->GetThreadCount()), true, effect);
        else
            for (int32_t n = first; n <= last; ++n)
                effect(n);
        for (int32_t n = first; n <= last; ++n)
        {
            EffectCache<64>& cache = *m_caches[size_t(n - first)];
            FlushChangesToDB(cache, results[size_t(n - first)]);
            report.result.Merge(results[size_t(n - first)]);
            report.timing.Add(cache.timing);
        }
    }
    EffectCache<64>& publisher = *m_caches[0];
    // The first cache's times were already added in the batch loop, so they are cleared to count
    // only the publishing.
    publisher.timing = {};
    publisher.PublishEditBounds(report.result);
    report.timing.Add(publisher.timing);
    return report;
}
