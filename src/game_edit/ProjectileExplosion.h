#pragma once

// The projectile explosion's edit of a plotter head's volume at its finest
// level: the sphere's box laid out over at most 512 caches (else up to 21
// smaller radii, each 0.85 of the last), then per cache Init, both masks
// (coarse check, the outer sphere) and the scorch with half the radius
// inside, on the pool's workers when one is given, then every cache flushed
// in turn on the calling thread, the results merged and the bounds
// published on the first cache.
//
// Caches are reused in batches of at most kBatch: with margin 0 their boxes
// do not overlap, so a batch flushed before the next one loads changes
// nothing the next one reads.

#include "game_edit/Explosion.h"
#include "game_edit/Flush.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace ke
{
class ThreadPool;
}

struct ExplosionReport
{
    // False when no radius of the retries fits in 512 caches, or the centre
    // or radius is not finite (no try then); nothing was changed.
    bool done = false;
    float radius = 0.0f; // the radius used, or the last one tried (DC)
    int32_t caches = 0;  // of the last layout tried, 0 when it was refused
    int32_t tries = 0;
    EffectResult result;
    EffectTiming timing; // summed over the caches
};

class ProjectileExplosion
{
public:
    static constexpr int32_t kMaxCaches = 512;
    static constexpr int kMaxRetries = 21;
    static constexpr size_t kBatch = 32;

    ProjectileExplosion();
    ~ProjectileExplosion();

    // centre and radius in DC; rotation is the caller's explosion counter.
    ExplosionReport Run(_KvVPlotterHead& head, const KvVec3f& centre, float radius, const KvVec3f& tint,
                        uint32_t rotation, ke::ThreadPool* pool);

private:
    NoiseCubeMap m_noise{64, 8.0f, -2};
    std::vector<std::unique_ptr<EffectCache<64>>> m_caches;
};
