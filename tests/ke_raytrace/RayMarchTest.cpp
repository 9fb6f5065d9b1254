/*
 * Drives KvMarchRay without a scene and checks what the ray's state, the records and the job
 * statistics hold afterwards. Ray() prepares a state, KvMarchRay cuts the ray into segments and
 * hands each to the query function of a FakeAgent, and the result says whether the ray hit, took
 * the sky or stayed unresolved. The same state then feeds the record writers, which pack it into
 * bit fields and add to the statistics. The last tests cover a record's input form and the work
 * histogram.
 */
#include "ke_raytrace/RayMarch.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
using State = _KERaytrace::_RayState;
using Stats = _KERaytrace::JobStats;

// A test double of the intersection agent, which is bound by the scene: it
// records every query and hits at the query it is told to, at the given
// world position. The marching itself does not depend on how a segment is
// tested.
struct FakeAgent
{
    struct Query
    {
        _KERaytrace::_Segment segment;
        int32_t sdp;
        int32_t margin;
    };
    // Counts queries from 0. The default -1 matches no query, so such an agent misses throughout.
    int32_t hitAt = -1;
    KvVec3i hitWorld{0, 0, 0};
    int32_t workPerQuery = 3;
    std::vector<Query> queries;

    // The returned function holds a pointer to this agent. The agent must therefore stay alive and
    // in place while the march runs, and its queries can be read afterwards.
    KvIsectQueryFn Fn()
    {
        return [this](const _KERaytrace::_Segment& segment, int32_t sdp, int32_t margin, int32_t& work) {
            queries.push_back({segment, sdp, margin});
            work += workPerQuery;
            KvIsectHit hit;
            // The query was pushed just before, so size - 1 is its index. The cast keeps the
            // comparison signed, as hitAt may be -1. A hit left at its defaults counts as a miss.
            if (static_cast<int32_t>(queries.size()) - 1 == hitAt)
            {
                hit.collection = 0;
                hit.level = 2;
                hit.world = hitWorld;
            }
            return hit;
        };
    }
};

State Ray(float start, float end, int8_t sdp = 3)
{
    State state;
    state.startDistance = start;
    state.endDistance = end;
    state.sdp = sdp;
    state.weight = 0.5f;
    return state;
}

const KvVec3i kCamera{1000, 2000, 3000};
const KvVec3f kForward{0.0f, 0.0f, 1.0f};
constexpr float kMax = 327680.0f;

TEST(RayMarchTest, SegmentsDoubleWithTheirSdpUntilTheSeventeenthMiss)
{
    FakeAgent agent;
    State state = Ray(8.0f, 16.0f);
    Stats stats;
    // The maximum of 1e12 is out of reach, so neither the sky nor a hit can end this march, and
    // the limit on the number of segments does.
    const KvMarchResult result = KvMarchRay(kCamera, kForward, 1.0f, 1e12f, 5, state, stats, agent.Fn());
    EXPECT_EQ(result.kind, KvMarchResult::Unresolved);
    ASSERT_EQ(agent.queries.size(), 17u);
    for (size_t i = 0; i < 17; ++i)
    {
        // The first segment is as long as its distance from the camera, so both double together: 8
        // to 16, 16 to 32, and so on up to 524288 for the seventeenth. The sdp grows by one per
        // segment, from 3 to 19.
        const float start = 8.0f * float(1u << i);
        EXPECT_FLOAT_EQ(agent.queries[i].segment.start.z, 3000.0f + start) << i;
        EXPECT_FLOAT_EQ(agent.queries[i].segment.length, start) << i;
        EXPECT_EQ(agent.queries[i].sdp, 3 + int32_t(i)) << i;
        EXPECT_EQ(agent.queries[i].margin, 5);
    }
    EXPECT_EQ(state.queries, 17);
    // 17 queries of 3 units each.
    EXPECT_EQ(state.work, 51);
    EXPECT_FLOAT_EQ(state.workF, 51.0f);
    EXPECT_EQ(stats.queries, 17u);
}

TEST(RayMarchTest, TheSkyIsTakenWithoutQueriesOrAfterTheLastSegment)
{
    struct Case
    {
        const char* what;
        float start, end, invCos;
        size_t queries;
    };
    // In the fourth case the first segment covers 0 to 163840. The second would be twice as long
    // and end at 491520, so it is cut at 327680 and the sky follows its miss. In the last case the
    // factor 2 stretches the first segment to the maximum at once.
    const Case cases[] = {
        {"starting at 0.999 of the maximum", 0.999f * kMax, kMax, 1.0f, 0},
        {"a first segment of 1 DC", 100.0f, 101.0f, 1.0f, 0},
        {"a first segment reaching the maximum: one query", 10.0f, kMax, 1.0f, 1},
        {"40 m in two segments, the second cut at the maximum", 0.0f, 0.5f * kMax, 1.0f, 2},
        {"a pixel factor stretches the segment", 0.0f, 0.5f * kMax, 2.0f, 1},
    };
    for (const Case& c : cases)
    {
        FakeAgent agent;
        State state = Ray(c.start, c.end);
        Stats stats;
        EXPECT_EQ(KvMarchRay(kCamera, kForward, c.invCos, kMax, 0, state, stats, agent.Fn()).kind,
                  KvMarchResult::Sky)
            << c.what;
        EXPECT_EQ(agent.queries.size(), c.queries) << c.what;
    }
}

TEST(RayMarchTest, AHitInsideTheMaximumDistanceEndsTheMarch)
{
    FakeAgent agent;
    // The third query hits. The segments start at 16, 32 and 64, which gives the start of 3064
    // below, and two misses have raised the sdp from 3 to 5.
    agent.hitAt = 2;
    agent.hitWorld = {1000, 2000, 3000 + 100};
    State state = Ray(16.0f, 32.0f);
    state.workF = 8.0f; // quartered when the ray starts
    Stats stats;
    const KvMarchResult hit = KvMarchRay(kCamera, kForward, 1.0f, kMax, 0, state, stats, agent.Fn());
    EXPECT_EQ(hit.kind, KvMarchResult::Hit);
    EXPECT_EQ(hit.hit.level, 2);
    EXPECT_FLOAT_EQ(hit.segment.start.z, 3000.0f + 64.0f);
    EXPECT_EQ(state.sdp, 5);
    // A quarter of the initial 8, plus three queries of 3.
    EXPECT_FLOAT_EQ(state.workF, 2.0f + 9.0f);

    // Beyond the maximum a hit counts as none: the ray takes the sky.
    FakeAgent far;
    far.hitAt = 0;
    // This point lies exactly kMax from the camera, so a hit has to be nearer than the maximum to
    // count. Its depth along the ray is 0, which shows that the distance from the camera decides
    // and not the depth.
    far.hitWorld = {1000, 2000 + int32_t(kMax), 3000};
    State again = Ray(16.0f, 32.0f);
    EXPECT_EQ(KvMarchRay(kCamera, kForward, 1.0f, kMax, 0, again, stats, far.Fn()).kind, KvMarchResult::Sky);
}

TEST(RayMarchTest, RecordsCarryTheirOutcome)
{
    Stats stats;
    State state = Ray(0.0f, 1.0f);
    state.queries = 70000; // 16 bits in the record
    state.work = 0x12345;
    state.workF = 10.0f;
    state.minLevel = 3;
    state.minSdp = 9;

    KvRayRecord sky;
    _KERaytrace::_WriteSkyRecord(sky, {0.25f, 0.5f, 2.0f}, state, stats);
    EXPECT_FLOAT_EQ(sky.radiance[2], 2.0f);
    EXPECT_EQ(sky.diffuse.g.ToFloat(), 0.5f);
    EXPECT_EQ(sky.specular.b.ToFloat(), 2.0f);
    // The top bits normally hold the level and the low five bits of detailCode the sdp. A sky
    // record puts 31 in both, whatever minLevel and minSdp say.
    EXPECT_EQ(sky.normalCode, 31u << 26);
    EXPECT_EQ(sky.detailCode, 31u);
    EXPECT_EQ(sky.queries, uint16_t(70000));
    EXPECT_EQ(sky.work, 0x2345);
    // workF times the ray's weight: 10 * 0.5.
    EXPECT_FLOAT_EQ(sky.marchValue, 5.0f);

    KvRayRecord fail;
    _KERaytrace::_WriteFailRecord(fail, state, stats);
    EXPECT_EQ(fail.radiance[0], 1.0f);
    EXPECT_EQ(fail.radiance[1], 0.0f);
    EXPECT_EQ(fail.specular.r.ToFloat(), 1.0f);
    EXPECT_EQ(fail.specular.b.ToFloat(), 1.0f);

    // A wall facing the ray: its normal points back along the forward axis.
    state.normal = {0.0f, 0.0f, -1.0f};
    state.normalSource = 2;
    state.materialRatio = 0.5f;
    state.materialMask = 0x05;
    state.baseColour = {1.0f, 1.0f, 1.0f};
    KvRayRecord hit;
    // The first argument group is diffuse, specular and radiance, in this order; the three
    // different values below would show a mix-up.
    _KERaytrace::_WriteHitRecord(hit, {{0.5f, 0.5f, 0.5f}, {0.25f, 0.25f, 0.25f}, {3.0f, 2.0f, 1.0f}},
                                 {{-1.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f}, {0.0f, 0.0f, 1.0f}}, state, stats);
    EXPECT_EQ(hit.radiance[0], 3.0f);
    EXPECT_EQ(hit.diffuse.r.ToFloat(), 0.5f);
    EXPECT_EQ(hit.specular.r.ToFloat(), 0.25f);
    EXPECT_EQ(hit.normalCode & 0xFFu, 127u);
    EXPECT_EQ((hit.normalCode >> 8) & 0xFFu, 127u);
    // A component n is stored as 127 + 127 * n, so 0 gives 127 and 1 gives 254. The third axis is
    // turned around: a normal facing the ray reads as +1.
    EXPECT_EQ((hit.normalCode >> 16) & 0xFFu, 254u);
    EXPECT_EQ((hit.normalCode >> 24) & 3u, 2u);
    EXPECT_EQ(hit.normalCode >> 26, 3u);
    // The sdp takes bits 0 to 4, the ratio the eight bits from 5 (0.5 becomes 128) and the
    // material mask starts at bit 13: 9 + 4096 + 40960 = 45065.
    EXPECT_EQ(hit.detailCode, 9u | (128u << 5) | (0x05u << 13));
    EXPECT_EQ(hit.lumCode, 4095u);

    EXPECT_EQ(stats.records, 3u);
    // The queries are summed as the records store them, cut to 16 bits (70000 becomes 4464), while
    // the work is summed in full although a record keeps just its low 16 bits.
    EXPECT_EQ(stats.recordQueries, 3u * uint16_t(70000));
    EXPECT_EQ(stats.recordWork, 3u * 0x12345u);
}

TEST(RayMarchTest, RecordsKeepTheirInputUntilWritten)
{
    const KvRayRecord::Input input{{1.0f, 2.0f, 3.0f}, {0.0f, 1.0f, 0.0f}, 327680.0f, 12.5f};
    // Packing and reading back must not change a value, hence the exact comparisons.
    const KvRayRecord::Input back = KvRayRecord::FromInput(input).ReadInput();
    EXPECT_EQ(back.origin, input.origin);
    EXPECT_EQ(back.direction, input.direction);
    EXPECT_EQ(back.endDistance, input.endDistance);
    EXPECT_EQ(back.startDistance, input.startDistance);
}

TEST(RayMarchTest, WorkFallsIntoTheBucketOfItsHighestBit)
{
    Stats stats;
    // 0 has no highest bit and shares bucket 0 with 1. 2 and 3 go to bucket 1, 4 to bucket 2, and
    // the top bit to the last one, 31.
    for (uint32_t work : {0u, 1u, 2u, 3u, 4u, 0x80000000u})
        stats.AddWork(work);
    EXPECT_EQ(stats.histogram[0], 2);
    EXPECT_EQ(stats.histogram[1], 2);
    EXPECT_EQ(stats.histogram[2], 1);
    EXPECT_EQ(stats.histogram[31], 1);
    EXPECT_EQ(stats.histogramWork, 10u + 0x80000000u);
    Stats other;
    other.queries = 4;
    other.histogram[1] = 5;
    other.samples[3] = 7;
    // The sum adds field by field and leaves both operands alone: bucket 1 gives 2 + 5 = 7.
    const Stats sum = stats + other;
    EXPECT_EQ(sum.queries, 4u);
    EXPECT_EQ(sum.histogram[1], 7);
    EXPECT_EQ(sum.samples[3], 7u);
    EXPECT_EQ(sum.histogramWork, stats.histogramWork);
}
} // namespace
