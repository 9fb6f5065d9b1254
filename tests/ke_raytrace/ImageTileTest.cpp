// Image tiles: a tile is traced as a cone that splits only where it meets
// something, so every pixel inside the image gets exactly one record (also
// where odd splits leave one-pixel strips), pixels left of a wall hit it and
// the others take the sky, empty space costs the tile a handful of queries,
// a cone lost for 17 queries fills the tile with magenta, and the finished
// tile lands in the result maps.

#include "ke_raytrace/Tracer.h"

#include "../kv_t/OutputCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace
{
constexpr float kWallZ = 100.0f;

// A wall across z = 100 over x < 0 (seen from the origin looking along +z,
// the left half of the picture), widened by the query's margin.
KvIsectHit WallQuery(const _KERaytrace::_Segment& s, int32_t, int32_t margin, float, int32_t& work)
{
    work += 3;
    KvIsectHit hit;
    if (s.direction.z <= 0.0f)
        return hit;
    const float t = (kWallZ - s.start.z) / s.direction.z;
    const KvVec3f p = s.start + s.direction * t;
    if (t >= 0.0f && t <= s.length && p.x - float(margin) < 0.0f)
    {
        hit.collection = 0;
        hit.world = {int32_t(std::floor(p.x)), int32_t(std::floor(p.y)), int32_t(kWallZ)};
        hit.voxel = hit.world;
    }
    return hit;
}

KvIsectHit Nothing(const _KERaytrace::_Segment&, int32_t, int32_t, float, int32_t& work)
{
    work += 1;
    return {};
}

struct TileRun
{
    _KERaytrace tracer;
    std::unique_ptr<_KERaytrace::_Job> job = std::make_unique<_KERaytrace::_Job>();

    TileRun(int32_t width, int32_t height, int32_t tileSize, KvTraceQueryFn query, float maxDistance)
    {
        KvVoxelCollectionSet scene;
        scene.query = std::move(query);
        tracer.Bind(&scene);
        // Prepared sets keep the run from computing all of them.
        _KERaytrace::_Tracer& t = tracer.State();
        EXPECT_EQ(t.dirSets.nset[0][0].Init(4, 1, 1, "", false, {0.0f, 0.0f, 0.0f}, 0.0f), 0);
        EXPECT_EQ(t.dirSets.specular.Init(4, 1, 1, "", false, {1.0f, 0.0f, 0.0f}, 4.0f), 0);
        _KERaytrace::_Job& j = *job;
        j.InitTemplate();
        j.params.maxDistance = maxDistance;
        j.params.maxDepth = 0;
        j.params.diffuseSamples = j.params.specularSamples = 0;
        const float axes[3][3] = {{1.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f}, {0.0f, 0.0f, 1.0f}};
        for (int a = 0; a < 3; ++a)
        {
            j.xAxis[a] = axes[0][a];
            j.up[a] = axes[1][a];
            j.forward[a] = axes[2][a];
        }
        j.nearDistance = 1.0f;
        j.tanHalf[0] = 1.0f;
        j.tanHalf[1] = float(height) / float(width);
        j.width = width;
        j.height = height;
        j.invSize[0] = 1.0f / float(width);
        j.invSize[1] = 1.0f / float(height);
        j.tileSize = tileSize;
        j.rayCount = 0;
    }

    const KvRayRecord& At(int32_t x, int32_t y) const { return job->rays[y * 32 + x]; }
    bool IsSky(int32_t x, int32_t y)
    {
        const KvVec3f s = tracer.State().sky.Sample(_KERaytrace::_PixelRayAt(*job, x, y).direction, 0, 0);
        const KvRayRecord& r = At(x, y);
        return r.radiance[0] == s.x && r.radiance[1] == s.y && r.radiance[2] == s.z && r.detailCode == 31u;
    }
};

TEST(ImageTile, EveryPixelIsTracedOnceLeftOfTheWallItHitsElseSky)
{
    struct Case
    {
        int32_t width, height, tileSize;
    };
    // 32: even splits down to two pixels; 6 over a 6 x 5 image: odd splits
    // leave one-pixel strips and a row below the image.
    for (const Case c : {Case{32, 32, 32}, Case{6, 5, 6}, Case{20, 12, 32}})
    {
        kvtest::KvOutCapture capture;
        TileRun run(c.width, c.height, c.tileSize, WallQuery, 327680.0f);
        run.tracer.RunJob(*run.job);
        const _KERaytrace::JobStats& stats = run.job->stats;
        EXPECT_EQ(stats.records, uint64_t(c.width * c.height)) << c.width;
        for (int32_t y = 0; y < c.height; ++y)
            for (int32_t x = 0; x < c.width; ++x)
            {
                const bool left = _KERaytrace::_PixelRayAt(*run.job, x, y).direction.x < 0.0f;
                const KvRayRecord& r = run.At(x, y);
                if (left)
                {
                    EXPECT_TRUE(r.radiance[0] == 0.0f && r.radiance[2] == 0.0f && r.queries >= 1)
                        << c.width << " " << x << "," << y;
                }
                else
                {
                    EXPECT_TRUE(run.IsSky(x, y)) << c.width << " " << x << "," << y;
                }
            }
        // Untouched beyond the image inside the tile's records.
        if (c.width < c.tileSize)
        {
            EXPECT_EQ(run.At(c.width, 0).queries, 0);
        }
    }
    // A job claiming a larger tile than its 1024 records hold traces the
    // 32 x 32 pixels they hold.
    kvtest::KvOutCapture capture;
    TileRun run(64, 64, 64, WallQuery, 327680.0f);
    run.tracer.RunJob(*run.job);
    EXPECT_EQ(run.job->stats.records, 32u * 32u);
    EXPECT_GE(run.At(31, 31).queries, 1);
}

TEST(ImageTile, EmptySpaceCostsTheTileOneConeAndALostConeGivesMagenta)
{
    kvtest::KvOutCapture capture;
    {
        TileRun run(32, 32, 32, Nothing, 327680.0f);
        run.tracer.RunJob(*run.job);
        EXPECT_EQ(run.job->stats.records, 1024u);
        EXPECT_LE(run.job->stats.queries, 17u);
        EXPECT_GE(run.job->stats.queries, 1u);
        for (int32_t i = 0; i < 32; ++i)
            EXPECT_TRUE(run.IsSky(i, 31 - i)) << i;
    }
    {
        // So far away that the cone misses 17 times before reaching it.
        TileRun run(32, 32, 32, Nothing, 1e12f);
        run.tracer.RunJob(*run.job);
        EXPECT_EQ(run.job->stats.queries, 17u);
        EXPECT_EQ(run.job->stats.records, 1024u);
        for (int32_t i = 0; i < 1024; ++i)
        {
            const KvRayRecord& r = run.job->rays[i];
            ASSERT_TRUE(r.radiance[0] == 1.0f && r.radiance[1] == 0.0f && r.radiance[2] == 1.0f) << i;
            EXPECT_EQ(r.queries, 0);
        }
    }
}

// A job's SDP beyond the shift range, or a near distance that is no
// finite number, still gives every pixel of the tile one record.
TEST(ImageTile, BrokenJobFieldsStillFinishTheTile)
{
    struct Case
    {
        const char* what;
        int32_t minTermSdp;
        float nearDistance;
    };
    const Case cases[] = {
        {"SDP 40", 40, 1.0f},
        {"SDP -5", -5, 1.0f},
        {"infinite near", 0, INFINITY},
        {"NaN near", 0, NAN},
    };
    for (const Case& c : cases)
    {
        kvtest::KvOutCapture capture;
        TileRun run(8, 8, 8, Nothing, 327680.0f);
        run.job->params.minTermSdp = c.minTermSdp;
        run.job->nearDistance = c.nearDistance;
        run.tracer.RunJob(*run.job);
        EXPECT_EQ(run.job->stats.records, 64u) << c.what;
    }
}

TEST(ImageTile, TheFinishedTileLandsInTheMapsAndItsPreview)
{
    kvtest::KvOutCapture capture;
    TileRun run(40, 20, 32, WallQuery, 327680.0f);
    _KERaytrace::_Tracer& t = run.tracer.State();
    ASSERT_EQ(t.maps.targetMap.Init(40, 20, true), 0);
    ASSERT_EQ(t.maps.propsMap.Init(40, 20, true), 0);
    t.selectedPreview = 1; // the HDR colour as bytes
    run.job->tileX = 32;
    run.job->tileY = 0;
    run.tracer.RunJob(*run.job);
    EXPECT_EQ(run.job->stats.records, 8u * 20u);
    for (int32_t y = 0; y < 20; ++y)
        for (int32_t x = 32; x < 40; ++x)
        {
            const KvRayRecord& r = run.job->rays[y * 32 + (x - 32)];
            EXPECT_EQ(t.maps.targetMap.At(x, y).r.ToFloat(), KvHalf::FromFloat(r.radiance[0]).ToFloat());
            EXPECT_EQ(t.maps.propsMap.At(x, y).normalCode, r.normalCode);
            const uint32_t pixel = t.maps.helperBitmap.Row(y)[x];
            EXPECT_EQ(pixel >> 24, 255u);
        }
    // Outside the tile nothing was converted.
    EXPECT_EQ(t.maps.helperBitmap.Row(0)[0], 0x55ffffffu);
}

TEST(ImageTile, ProgressIsPrintedFromTheFirstTileInStepsOfATenthOfAPercent)
{
    kvtest::KvOutCapture capture;
    // 1,024 of 120,000 pixels: under 1 % after the first tile.
    TileRun run(400, 300, 32, Nothing, 327680.0f);
    _KERaytrace::_Tracer& t = run.tracer.State();
    ASSERT_EQ(t.maps.targetMap.Init(400, 300, true), 0);
    run.tracer.RunJob(*run.job);
    const std::string line = " (0.9%) of ";
    EXPECT_NE(capture.Text().find(line), std::string::npos) << capture.Text();
    EXPECT_NE(capture.Text().find(", 0 of 0 remote jobs done  "), std::string::npos);
    // The same tile again with 0.05 % more done elsewhere prints nothing;
    // past 0.1 % it prints.
    capture.Clear();
    t.stats.records = 60;
    run.job->stats = {};
    run.tracer.RunJob(*run.job);
    EXPECT_EQ(capture.Text().find("remote jobs done"), std::string::npos) << capture.Text();
    t.stats.records = 1024 + 120;
    run.job->stats = {};
    run.tracer.RunJob(*run.job);
    EXPECT_NE(capture.Text().find(" (1.8%) of "), std::string::npos) << capture.Text();

    // A sky-only picture reports its progress as well.
    capture.Clear();
    TileRun sky(400, 300, 32, Nothing, 327680.0f);
    ASSERT_EQ(sky.tracer.State().maps.targetMap.Init(400, 300, true), 0);
    sky.job->params.skyOnly = 1;
    sky.tracer.RunJob(*sky.job);
    EXPECT_NE(capture.Text().find(" (0.9%) of "), std::string::npos) << capture.Text();
}
} // namespace
