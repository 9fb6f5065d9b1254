// The voxel scene's debug lines: lifetimes on the application clock, the
// stream written before removals, growth without loss, removal by moving the
// last segment, the grid, four threads adding while the main thread updates,
// and the volume renderer's lines arriving through the scene's debug drawing.

#include "Core/Math/CommandLine.h"
#include "Core/Time/FrameBudget.h"
#include "Renderer/RendererTestSupport.h"
#include "Studio/App/Context.h"
#include "Studio/Kelvora/FirstScene.h"
#include "Studio/Kelvora/LinesObject.h"
#include "game_volume/kvVolumePlotterHead/DebugDrawSink.h"
#include "kvPhys/ObjWorld.h"
#include "kvPhys/PhysWorld.h"
#include "kvRendKEVV/KEVVRenderer.h"
#include "kv_t/CapsuleQuad.h"

#include "game_volume/kvVolumePlotterHead/DebugDrawSink.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <atomic>
#include <chrono>
#include <optional>
#include <thread>
#include <vector>

namespace
{
using ke::studio::LinesObject;

constexpr float kWhite[4] = {1.0f, 1.0f, 1.0f, 1.0f};

// Adds a vertical segment of height 1 at the given x. The x serves as the segment's identity, so a
// test can still recognise it after a removal has moved it to another index.
void AddAt(LinesObject& lines, float x, int32_t lifetimeMs)
{
    const float a[3] = {x, 0.0f, 0.0f}, b[3] = {x, 1.0f, 0.0f};
    lines.AddLine(a, b, kWhite, kWhite, lifetimeMs);
}

// Reads the x back from the first vertex only, as AddAt gives both ends the same one. The index
// must be below GetSegmentCount().
float XOf(const LinesObject& lines, int32_t i)
{
    LinesObject::Vertex v[2];
    int32_t lifetime = 0;
    lines.GetSegment(i, v, lifetime);
    return v[0].position[0];
}

int32_t LifetimeOf(const LinesObject& lines, int32_t i)
{
    LinesObject::Vertex v[2];
    int32_t lifetime = 0;
    lines.GetSegment(i, v, lifetime);
    return lifetime;
}

// The application clock is process-wide state, so each test starts it at 1 s and puts it back to 0
// before the renderer is torn down. Without the reset a later suite would start with this suite's
// time.
class LinesObjectTest : public ke::test::RendererFixture
{
protected:
    void SetUp() override
    {
        ke::test::RendererFixture::SetUp();
        ASSERT_TRUE(MakeRenderer());
        // Set before a test constructs its LinesObject, so that the first Update sees no time gone
        // by. The steps below are all measured from 1.0.
        ke::FrameBudget::Get().appTime = 1.0;
    }
    void TearDown() override
    {
        ke::FrameBudget::Get().appTime = 0.0;
        ke::test::RendererFixture::TearDown();
    }
    // Takes an absolute time, not a step: At(1.06) is 60 ms after the start, whatever was set
    // before.
    void At(double seconds) { ke::FrameBudget::Get().appTime = seconds; }
};

TEST_F(LinesObjectTest, LifetimesLoseTheWholeMillisecondsOfEachUpdate)
{
    LinesObject lines(ke::renderer::GetRenderer(), 16);
    EXPECT_EQ(lines.name, "LinesObject");
    AddAt(lines, 1.0f, 0);
    AddAt(lines, 2.0f, 100);
    // The clock has not moved since the adds, so the 100 ms segment keeps its full lifetime.
    lines.Update(0);
    // The lifetime-0 segment goes at the first update, however little time passed.
    ASSERT_EQ(lines.GetSegmentCount(), 1);
    EXPECT_EQ(XOf(lines, 0), 2.0f);
    EXPECT_EQ(LifetimeOf(lines, 0), 100);
    struct Step
    {
        double at;
        int32_t count, lifetime;
    };
    // The updates take off 60, 39, 0 and 1 ms: the fraction left at each one is dropped, not
    // carried over. At 1.1004 s a total of 100.4 ms has passed, yet 1 ms of life remains. Only the
    // 1.6 ms up to 1.1020 s give the last whole millisecond that removes the segment.
    const Step steps[] = {{1.0605, 1, 40}, {1.0999, 1, 1}, {1.1004, 1, 1}, {1.1020, 0, 0}};
    for (const Step& s : steps)
    {
        At(s.at);
        lines.Update(0);
        ASSERT_EQ(lines.GetSegmentCount(), s.count) << s.at;
        // With no segment left there is no index 0 to read, so the lifetime in the last step is
        // only a filler.
        if (s.count > 0)
        {
            EXPECT_EQ(LifetimeOf(lines, 0), s.lifetime) << s.at;
        }
    }
}

TEST_F(LinesObjectTest, TheStreamIsWrittenBeforeRemovalsAndMovedVerticesFollow)
{
    LinesObject lines(ke::renderer::GetRenderer(), 16);
    // Null until a segment has been added; the check after the two adds finds a buffer before any
    // Update has run.
    EXPECT_EQ(lines.GetVertexBuffer(), nullptr);
    AddAt(lines, 1.0f, 50);
    AddAt(lines, 2.0f, 0);
    // Two segments of two vertices each.
    EXPECT_EQ(lines.GetPendingVertexCount(), 4);
    EXPECT_NE(lines.GetVertexBuffer(), nullptr);
    lines.Update(0);
    // Both were written; the removal of the second leaves its old extent pending.
    EXPECT_EQ(lines.GetSegmentCount(), 1);
    // Four, not the two vertices that are left: the extent before the removal is what has to be
    // written again.
    EXPECT_EQ(lines.GetPendingVertexCount(), 4);
    ke::graphics::DrawCommand draw;
    // The draw covers the live segments only, one segment of two vertices, although four vertices
    // are still pending.
    lines.GetDrawParams(*lines.GetVertexBuffer(), draw);
    EXPECT_EQ(draw.count, 2);
    // The clock stands still, so the 50 ms segment stays, nothing is removed, and the pending
    // extent is written without a new one arising.
    lines.Update(0);
    EXPECT_EQ(lines.GetPendingVertexCount(), 0);
}

TEST_F(LinesObjectTest, RemovalMovesTheLastSegmentIntoTheGap)
{
    LinesObject lines(ke::renderer::GetRenderer(), 16);
    const int32_t lifetimes[] = {10, 10, 0, 10, 10};
    for (int i = 0; i < 5; ++i)
        AddAt(lines, float(i + 1), lifetimes[i]);
    lines.Update(0);
    ASSERT_EQ(lines.GetSegmentCount(), 4);
    // Index 2, the segment at x = 3, has lifetime 0. The last one, x = 5, takes its place and the
    // others keep their index. Closing the gap by shifting would give 1, 2, 4, 5, so callers can't
    // rely on the order of insertion after an update.
    const float expected[] = {1.0f, 2.0f, 5.0f, 4.0f};
    for (int32_t i = 0; i < 4; ++i)
        EXPECT_EQ(XOf(lines, i), expected[i]) << i;
}

TEST_F(LinesObjectTest, AFullObjectDoublesWithoutLosingSegments)
{
    // The second argument is the starting capacity in segments, not vertices; the loop adds
    // exactly one more than fits.
    LinesObject lines(ke::renderer::GetRenderer(), 20000);
    for (int32_t i = 0; i < 20001; ++i)
        AddAt(lines, float(i), 1000);
    EXPECT_EQ(lines.GetCapacity(), 40000);
    ASSERT_EQ(lines.GetSegmentCount(), 20001);
    // The three indices are the first segment, the last one that fitted before the growth, and the
    // one that caused it.
    EXPECT_EQ(XOf(lines, 0), 0.0f);
    EXPECT_EQ(XOf(lines, 19999), 19999.0f);
    EXPECT_EQ(XOf(lines, 20000), 20000.0f);
    // The clock has not moved, so none of the 1000 ms segments expires and the whole enlarged
    // stream is written in one update.
    lines.Update(0);
    EXPECT_EQ(lines.GetPendingVertexCount(), 0);
    EXPECT_EQ(lines.GetSegmentCount(), 20001);
}

TEST_F(LinesObjectTest, TheGridSpansItsHalfSizeOnBothAxes)
{
    LinesObject lines(ke::renderer::GetRenderer(), 4);
    // Half size 10 with 4 cells gives a spacing of 20 / 4 = 5 and 5 lines per axis, the border
    // lines included, hence 10 segments. The object starts with room for 4, so the grid also has
    // to grow it on the way.
    lines.AddGrid(10.0f, 4, kWhite, 100);
    ASSERT_EQ(lines.GetSegmentCount(), 10);
    const float d[] = {-10.0f, -5.0f, 0.0f, 5.0f, 10.0f};
    for (int32_t i = 0; i < 5; ++i)
    {
        LinesObject::Vertex along[2], across[2];
        int32_t lifetime = 0;
        // The two directions alternate: even indices hold lines parallel to z at x = d[i], odd
        // ones lines parallel to x at z = d[i]. For i = 1 these are segments 2 and 3, both at -5.
        lines.GetSegment(2 * i, along, lifetime);
        lines.GetSegment(2 * i + 1, across, lifetime);
        EXPECT_EQ(along[0].position[0], d[i]);
        EXPECT_EQ(along[0].position[2], -10.0f);
        EXPECT_EQ(along[1].position[2], 10.0f);
        EXPECT_EQ(across[0].position[2], d[i]);
        EXPECT_EQ(across[0].position[0], -10.0f);
        EXPECT_EQ(across[1].position[0], 10.0f);
        EXPECT_EQ(along[0].position[1], 0.0f);
        EXPECT_EQ(along[0].colour[3], 255);
    }
}

// Colours come from loaded objects' primitives too: channels outside 0..1
// are clamped and a channel that is not a number stores 0.
TEST_F(LinesObjectTest, ColourChannelsBecomeBytesClampedAndNaNAsZero)
{
    LinesObject lines(ke::renderer::GetRenderer(), 4);
    const float a[3] = {0.0f, 0.0f, 0.0f}, b[3] = {1.0f, 0.0f, 0.0f};
    const float odd[4] = {std::nanf(""), -2.0f, 7.0f, 0.5f};
    lines.AddLine(a, b, odd, kWhite, 10);
    LinesObject::Vertex v[2];
    int32_t lifetime = 0;
    lines.GetSegment(0, v, lifetime);
    // 0.5 * 255 is 127.5 and is cut to 127, not rounded to 128. The NaN needs its own rule because
    // comparisons with it are false, so a plain clamp may let it through to the integer
    // conversion.
    const uint8_t expected[4] = {0, 0, 255, 127};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(v[0].colour[i], expected[i]) << i;
    // Each end keeps its own colour: the odd values of the first vertex don't affect the second.
    EXPECT_EQ(v[1].colour[0], 255);
}

// n = 0: 8 lines along the cylinder, then the start's half sphere facing away
// from the end and the end's facing away from the start (32 segments each),
// for an axis the frame builds from y and one it builds from z.
TEST_F(LinesObjectTest, ACapsuleIsItsCylinderAndTwoOuterHalfSpheres)
{
    // Both axes have length 1, which the projection below relies on.
    const KvVec3f directions[] = {{0.0f, 0.0f, 1.0f}, {0.0f, -1.0f, 0.0f}};
    for (const KvVec3f& d : directions)
    {
        SCOPED_TRACE(d.y);
        LinesObject lines(ke::renderer::GetRenderer(), 16);
        // Start, direction, length and radius, in units of 8192 to the metre. The lines come out
        // in metres, so the start lies at x = 1, the length is 4 and the radius 1.
        const KvCapsule capsule{{8192.0f, 0.0f, 0.0f}, d, 4.0f * 8192.0f, 8192.0f};
        lines.DrawCapsule(capsule, kWhite, 100, 0);
        ASSERT_EQ(lines.GetSegmentCount(), 72);
        for (int32_t i = 0; i < 72; ++i)
        {
            LinesObject::Vertex v[2];
            int32_t lifetime = 0;
            lines.GetSegment(i, v, lifetime);
            for (const LinesObject::Vertex& vertex : v)
            {
                // Metres: the axis runs from (1, 0, 0) for 4 m, radius 1 m.
                const float r[3] = {vertex.position[0] - 1.0f, vertex.position[1], vertex.position[2]};
                // Splits the vertex into its distance t along the axis and its distance from the
                // axis. With d = (0, -1, 0), the vertex (2, -4, 0) gives r = (1, -4, 0), t = 4 and
                // a radial distance of 1, so it lies on the cylinder's far rim.
                const float t = r[0] * d.x + r[1] * d.y + r[2] * d.z;
                const float off[3] = {r[0] - t * d.x, r[1] - t * d.y, r[2] - t * d.z};
                const float radial = std::sqrt(off[0] * off[0] + off[1] * off[1] + off[2] * off[2]);
                // The 8 cylinder lines must come first, as the index alone decides which shape a
                // segment is checked against. Their vertices lie on one of the two rims, at t = 0
                // or t = 4.
                if (i < 8)
                {
                    EXPECT_NEAR(radial, 1.0f, 1e-4f) << i;
                    EXPECT_TRUE(std::fabs(t) < 1e-4f || std::fabs(t - 4.0f) < 1e-4f) << i << " " << t;
                    continue;
                }
                // Segments 8 to 39 belong to the sphere around the start, 40 to 71 to the one
                // around the end.
                const float centre = i < 40 ? 0.0f : 4.0f;
                const float along = t - centre;
                EXPECT_NEAR(std::sqrt(along * along + radial * radial), 1.0f, 1e-4f) << i;
                if (i < 40)
                {
                    // A half sphere facing inwards would pass the radius check too; only the sign
                    // of the offset tells them apart. The tolerance admits vertices on the rim,
                    // where the offset is about 0.
                    EXPECT_LE(along, 1e-4f) << i;
                }
                else
                {
                    EXPECT_GE(along, -1e-4f) << i;
                }
            }
        }
    }
}

// The renderer's workers add while the main thread updates: nothing is lost.
TEST_F(LinesObjectTest, FourThreadsAddWhileTheMainThreadUpdates)
{
    // A small start makes the workers force the growth while updates run: from 64, nine doublings
    // reach 32768, the first capacity that holds 20000.
    LinesObject lines(ke::renderer::GetRenderer(), 64);
    std::atomic<int> done{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&lines, &done, t] {
            // The lifetime of 1000 s and a clock that stands still keep segments from expiring, so
            // a missing one could only have been lost between the threads.
            for (int i = 0; i < 5000; ++i)
                AddAt(lines, float(t), 1000000);
            // Counted after the thread's last add, so once the main thread reads 4 all the
            // segments are in.
            ++done;
        });
    // One update per frame in the program: a main thread that spins on the
    // lock rewrites the whole stream for each segment the workers add.
    while (done.load() < 4)
    {
        lines.Update(0);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    // The workers hold references to locals of this test, and destroying a joinable std::thread
    // ends the program.
    for (std::thread& thread : threads)
        thread.join();
    // Workers may have added segments after the loop's last update; this one writes them, so that
    // the pending count can be 0.
    lines.Update(0);
    EXPECT_EQ(lines.GetSegmentCount(), 20000);
    EXPECT_EQ(lines.GetCapacity(), 32768);
    EXPECT_EQ(lines.GetPendingVertexCount(), 0);
}

TEST_F(LinesObjectTest, TheRenderersLinesReachTheScenesObject)
{
    ke::studio::GetContext().SetAppDataPath(KE_BUILD_DATA_FOLDER);
    const ke::CommandLine options("--client-vram-mb 128", "kelvora");
    // The context gets the address of a local, so it is set back to null below, before options
    // goes out of scope.
    ke::studio::GetContext().SetCommandLine(&options);
    {
        ke::studio::FirstScene scene(true, false);
        ASSERT_NE(scene.GetLinesObject(), nullptr);
        // Units of 8192 to the metre again: the ends should arrive as (1, 0, 2) and (0, 1, 0),
        // while the lifetime of 500 passes unchanged.
        const float from[3] = {8192.0f, 0.0f, 16384.0f}, to[3] = {0.0f, 8192.0f, 0.0f};
        KERendVolume::_KEVVRenderer::Get().GetDebugDrawSink()->DrawLine(from, to, kWhite, kWhite, 1.0f, 500);
        ASSERT_EQ(scene.GetLinesObject()->GetSegmentCount(), 1);
        LinesObject::Vertex v[2];
        int32_t lifetime = 0;
        scene.GetLinesObject()->GetSegment(0, v, lifetime);
        EXPECT_EQ(v[0].position[0], 1.0f);
        EXPECT_EQ(v[0].position[2], 2.0f);
        EXPECT_EQ(v[1].position[1], 1.0f);
        EXPECT_EQ(lifetime, 500);
    }
    // The scene is gone: the renderer's sink draws nothing any more.
    const float p[3] = {0.0f, 0.0f, 0.0f};
    // There is no object left to count lines in; the check is that the sink is still there and the
    // call returns.
    KERendVolume::_KEVVRenderer::Get().GetDebugDrawSink()->DrawLine(p, p, kWhite, kWhite, 1.0f, 500);
    ke::studio::GetContext().SetCommandLine(nullptr);
    ke::studio::GetContext().SetAppDataPath({});
    QvObjWorld::TearDown();
}

// The plotter kernels' one sink is the scene's while it lives, on a server
// too, and gone with it.
TEST_F(LinesObjectTest, ThePlotterKernelsLinesReachTheScenesObject)
{
    ke::studio::GetContext().SetAppDataPath(KE_BUILD_DATA_FOLDER);
    const ke::CommandLine options("--client-vram-mb 128", "kelvora");
    ke::studio::GetContext().SetCommandLine(&options);
    // The server case runs second, so it also shows that a new scene can install its sink after
    // the previous one has taken its own away.
    for (const bool clientMode : {true, false})
    {
        SCOPED_TRACE(clientMode ? "client" : "server");
        {
            ke::studio::FirstScene scene(clientMode, false);
            ASSERT_NE(scene.GetLinesObject(), nullptr);
            ASSERT_NE(KvGetDebugDrawSink(), nullptr);
            const float from[3] = {8192.0f, 0.0f, 16384.0f}, to[3] = {0.0f, 8192.0f, 0.0f};
            KvGetDebugDrawSink()->DrawLine(from, to, kWhite, kWhite, 1.0f, 1000);
            ASSERT_EQ(scene.GetLinesObject()->GetSegmentCount(), 1);
            LinesObject::Vertex v[2];
            int32_t lifetime = 0;
            scene.GetLinesObject()->GetSegment(0, v, lifetime);
            EXPECT_EQ(v[0].position[2], 2.0f);
            EXPECT_EQ(v[1].position[1], 1.0f);
            EXPECT_EQ(lifetime, 1000);
        }
        // Unlike the renderer's sink, which can still be called after the scene, this pointer
        // itself becomes null, so code that draws through it has to test it first.
        EXPECT_EQ(KvGetDebugDrawSink(), nullptr);
    }
    ke::studio::GetContext().SetCommandLine(nullptr);
    ke::studio::GetContext().SetAppDataPath({});
    QvObjWorld::TearDown();
}

// Each update draws the physics world's accumulated boxes, which then go,
// and the collidee updater's, which stay; with neither nothing is drawn.
TEST_F(LinesObjectTest, ThePhysicsDebugBoxesAreDrawnEachUpdate)
{
    ke::studio::GetContext().SetAppDataPath(KE_BUILD_DATA_FOLDER);
    const ke::CommandLine options("--client-vram-mb 128", "kelvora");
    ke::studio::GetContext().SetCommandLine(&options);
    {
        ke::studio::FirstScene scene(true, false);
        scene.AllocVRAMResources(false);
        ASSERT_NE(scene.GetVPuzzleObject(), nullptr);
        KvPhysWorld& world = KvPhysWorld::Get();
        const int32_t lo[3] = {0, 0, 0}, hi[3] = {8192, 8192, 8192};
        world.AddDebugBox(lo, hi, kWhite, 1, false);
        // Only kind and colour are set. The box still has to add its 12 lines to reach the count
        // below.
        KvPhysDebugPrimitive kept{};
        kept.kind = KvPhysDebugPrimitive::kBox;
        std::copy(std::begin(kWhite), std::end(kWhite), kept.color);
        world.collideeUpdater.debugPrimitives.push_back(kept);
        scene.Update();
        // Two boxes of 12 edges each, one from either source.
        EXPECT_EQ(scene.GetLinesObject()->GetSegmentCount(), 24);
        EXPECT_TRUE(world.debugPrimitives.empty());
        EXPECT_EQ(world.collideeUpdater.debugPrimitives.size(), 1u);
        // The updater's list is not emptied by drawing, so the test has to clear it, or the box
        // would be drawn again at each of the updates below.
        world.collideeUpdater.debugPrimitives.clear();
        // Moves the clock by 100 ms, so that the lines already drawn can run out; with a still
        // clock they would lose no lifetime.
        ke::FrameBudget::Get().appTime += 0.1;
        scene.Update();
        scene.Update();
        EXPECT_EQ(scene.GetLinesObject()->GetSegmentCount(), 0);
    }
    ke::studio::GetContext().SetCommandLine(nullptr);
    ke::studio::GetContext().SetAppDataPath({});
    QvObjWorld::TearDown();
}
} // namespace
