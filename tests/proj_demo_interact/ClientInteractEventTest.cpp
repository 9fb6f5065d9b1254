/*
 * Sends interaction events into a small voxel scene and checks which are refused, what an accepted
 * edit changes, and what is logged. A test takes an event from Down, alters a field or some
 * fixture state, and runs it either through DemoExecuteClientInteractEvent, where the event's ray
 * has to find the hit, or through ClientInteractEventExec with a hit made by hand. Results are
 * read back from the fixture's checksum and voxel count, from the captured text, and from the
 * capsule kept per stroke. That capsule outlives the event, so tests with several events on one
 * fixture depend on their order.
 */
#include "proj_demo_interact/ClientInteractEvent.h"

#include "proj_demo_interact/DemoInteract.h"
#include "proj_demo_interact/ProjCore.h"

#include "EventFixture.h"

#include "game_volume/kvVolumePlotterHead/AmbientOcclusion.h"

#include "../kv_t/OutputCapture.h"
#include "kv_t/ColorWord.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <tuple>
#include <utility>
#include <vector>

namespace
{
constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();
using kvtest::Down;
using kvtest::EventFixture;
using kvtest::kClient;
using kvtest::kE;
using Pen = _KvVPlotterHead::Pen;
// Each case starts from a removal that would otherwise dig into the scene and spoils one thing
// about it. A passing case therefore shows that this one thing was enough to stop the edit.
TEST(ClientInteractEvent, HostileEventsChangeNothing)
{
    struct Case
    {
        const char* what;
        // The GID the event arrives under, as opposed to e.clientId, which the event claims for
        // itself. The record cases set both to the same value, 777 or -1, so that the missing
        // record is reported and not a forgery.
        int64_t connection;
        void (*edit)(ClientInteractEvent&, EventFixture&);
        // Searched for as a substring, so a short prefix is enough. Where the full text is given
        // it also pins the number format: 777 is 0x309, and -1 prints as the unsigned 64-bit
        // maximum.
        const char* message;
    };
    const Case cases[] = {
        {"tool 8", kClient, [](ClientInteractEvent& e, EventFixture&) { e.toolId = 8; },
         "Invalid tool_id coming from client with client_GID=78,187,493,520\n"},
        {"tool -1", kClient, [](ClientInteractEvent& e, EventFixture&) { e.toolId = -1; }, "Invalid tool_id"},
        {"length 0", kClient, [](ClientInteractEvent& e, EventFixture&) { e.rayLength = 0.0f; },
         "Zero ray length coming from client with client_GID="},
        {"length -0", kClient, [](ClientInteractEvent& e, EventFixture&) { e.rayLength = -0.0f; }, "Zero ray length"},
        {"NaN length", kClient, [](ClientInteractEvent& e, EventFixture&) { e.rayLength = nan; },
         "Invalid values coming from client with client_GID="},
        {"NaN origin", kClient, [](ClientInteractEvent& e, EventFixture&) { e.rayOrigin[1] = nan; }, "Invalid values"},
        {"infinite radius", kClient, [](ClientInteractEvent& e, EventFixture&) { e.radius[0] = inf; },
         "Invalid values"},
        {"radius 1e30", kClient, [](ClientInteractEvent& e, EventFixture&) { e.radius[0] = 1e30f; }, "Invalid values"},
        {"second radius 1e30", kClient, [](ClientInteractEvent& e, EventFixture&) { e.radius[1] = 1e30f; },
         "Invalid values"},
        {"negative radius", kClient, [](ClientInteractEvent& e, EventFixture&) { e.radius[0] = -1.0f; },
         "Invalid values"},
        {"origin 1e30", kClient, [](ClientInteractEvent& e, EventFixture&) { e.rayOrigin[0] = 1e30f; },
         "Invalid values"},
        {"length 1e30", kClient, [](ClientInteractEvent& e, EventFixture&) { e.rayLength = 1e30f; }, "Invalid values"},
        {"direction (2, 0, 0)", kClient,
         [](ClientInteractEvent& e, EventFixture&) {
             // Makes a vector of length 2 that is finite and aligned to an axis, so what is left
             // to refuse is that it is not a unit vector.
             e.rayDirection[0] = 2.0f;
             e.rayDirection[1] = 0.0f;
         },
         "Invalid values"},
        {"NaN embedding", kClient, [](ClientInteractEvent& e, EventFixture&) { e.toolEmbedCf = nan; },
         "Invalid values"},
        {"NaN colour", kClient,
         [](ClientInteractEvent& e, EventFixture&) {
             // memcpy needs an address and carries the NaN's bit pattern into the event's raw data
             // unchanged.
             const float c = std::numeric_limits<float>::quiet_NaN();
             std::memcpy(e.executorData3 + 4, &c, 4);
         },
         "Invalid values"},
        {"no client record", 777,
         [](ClientInteractEvent& e, EventFixture&) { e.clientId = 777; },
         "It seems Server tries to execute an interaction event coming from Client that has already disconnected: "
         "client_GID=777 (hex=0000000000000309)\n"},
        {"GID of an empty record", -1, [](ClientInteractEvent& e, EventFixture&) { e.clientId = -1; },
         "It seems Server tries to execute an interaction event coming from Client that has already disconnected: "
         "client_GID=18,446,744,073,709,551,615 (hex=FFFFFFFFFFFFFFFF)\n"},
        {"forged GID", kClient, [](ClientInteractEvent& e, EventFixture&) { e.clientId = 42; },
         "Forged client_GID=42 in an interaction event coming from client with client_GID=78,187,493,520\n"},
        {"-2 in a message", kClient, [](ClientInteractEvent& e, EventFixture&) { e.clientId = -2; }, "Forged"},
        {"box past the pen box", kClient,
         [](ClientInteractEvent&, EventFixture& f) { f.Head(0).levelCaches[0].penBox.maxY = 128; },
         "Prim aabb extending out of pen AABB: AABB="},
        {"removal without target flags", kClient,
         [](ClientInteractEvent&, EventFixture& f) { f.core.toolTable.tools[TOOL_REMOVAL].targetFlags = 0; },
         "Error: ClientInteractEvent::GetRayIsect: No target enabled.\n"},
        {"no hit", kClient, [](ClientInteractEvent& e, EventFixture&) { e.rayOrigin[0] = 3000.0f; },
         "Ray isect lod index not valid when calculating isect coming from client with client_GID="},
    };
    for (const Case& k : cases)
    {
        // A new fixture per case keeps one case's edits to pen boxes or tool flags, and its stroke
        // and forgery state, out of the next.
        EventFixture f;
        ClientInteractEvent e = Down(TOOL_REMOVAL, 260, 260, 40);
        k.edit(e, f);
        // Taken after the edit, since some edits alter the fixture itself; the comparison then
        // covers just what the event did.
        const uint64_t before = f.Checksum();
        kvtest::KvOutCapture capture;
        f.Verbose();
        DemoExecuteClientInteractEvent(f.core, k.connection, e);
        EXPECT_EQ(f.Checksum(), before) << k.what;
        EXPECT_NE(capture.Text().find(k.message), std::string::npos) << k.what;
    }
}

TEST(ClientInteractEvent, ForgeriesAreCountedAndLoggedOncePerConnection)
{
    EventFixture f;
    kvtest::KvOutCapture capture;
    ClientInteractEvent e = Down(TOOL_REMOVAL, 260, 260, 40);
    // Any id other than the connection's own makes the event a forgery; here 5 arrives under
    // kClient.
    e.clientId = 5;
    for (int i = 0; i < 3; ++i)
        DemoExecuteClientInteractEvent(f.core, kClient, e);
    EXPECT_EQ(f.core.interaction.forgedEvents, 3u);
    const std::string text = capture.Text();
    // The first and the last occurrence coincide when the text appears once. They also coincide,
    // both npos, when it is absent, so the next check is needed as well.
    EXPECT_EQ(text.find("Forged client_GID"), text.rfind("Forged client_GID"));
    EXPECT_NE(text.find("Forged client_GID"), std::string::npos);
}

TEST(ClientInteractEvent, ARemovalLowersTheCountByTheVoxelsInItsSphere)
{
    EventFixture f;
    // Must be read before the event, as the expected count is this number minus the voxels found
    // inside the capsule.
    const int64_t before = f.Count();
    DemoExecuteClientInteractEvent(f.core, kClient, Down(TOOL_REMOVAL, 260, 260, 40));
    // The hit voxel's centre is (260, 124, 260); the sphere is a capsule of length r / 100 upwards.
    const BrushCapsule capsule{{260, 124, 260}, {0, 1, 0}, 0.4f, 40.0f};
    EXPECT_EQ(f.core.interaction.Stroke(3).capsule.origin, capsule.origin);
    // The expected loss is counted independently of the executor: a voxel counts when its centre,
    // half an edge from its corner on each axis, lies in the capsule.
    int64_t inside = 0;
    for (int32_t x = 0; x < 512; x += kE)
        for (int32_t z = 0; z < 512; z += kE)
            for (int32_t y = 0; y < EventFixture::kTop; y += kE)
                inside += capsule.ContainsPoint({x + kE / 2.0f, y + kE / 2.0f, z + kE / 2.0f}) ? 1 : 0;
    // Keeps the equality below from passing on an empty sphere, where nothing would have to be
    // removed.
    EXPECT_GT(inside, 50);
    EXPECT_EQ(f.Count(), before - inside);
    // The coarser pens were rebuilt: pen 1 no longer holds the voxel at the sphere's centre.
    EXPECT_FALSE(f.Volume(0, 1).IsVoxelSet({256, 112, 256}));
    // The far corner must survive, so a rebuild that merely emptied the coarser pen would fail
    // here.
    EXPECT_TRUE(f.Volume(0, 1).IsVoxelSet({0, 0, 0}));
}

TEST(ClientInteractEvent, AtVerbosityTwoAnEditTimesItsThreePhases)
{
    for (const int32_t verbosity : {1, 2})
    {
        EventFixture f;
        kvtest::KvOutCapture capture;
        KESceneIsect::_VolumeIsectInfo hit;
        hit.collectionId = 0;
        hit.lodIndex = 0;
        hit.position = {260, 124, 260};
        // The ready-made hit and the explicit verbosity go straight to the executor, so the timing
        // lines depend on neither the ray nor the event count.
        ClientInteractEventExec(f.core, verbosity).ExecuteEvent(kClient, 3, Down(TOOL_REMOVAL, 260, 260, 40), &hit);
        const std::string text = capture.Text();
        const size_t content = text.find("Content modif.. ");
        // The searches are chained, each starting from an earlier match, so they test order as
        // well as presence. This one finds the end of the content phase, which must come before
        // the LOD heading.
        const size_t lods = text.find(" ..done in ", content);
        const size_t lodsName = text.find("LODs construction.. ", content);
        const size_t fix = text.find("Integrity fix.. ", lodsName);
        const size_t last = text.find(" ..done in ", fix);
        if (verbosity == 1)
        {
            EXPECT_EQ(content, std::string::npos);
            EXPECT_EQ(text.find(" ..done in "), std::string::npos);
            continue;
        }
        ASSERT_NE(content, std::string::npos);
        // If the LOD heading were missing, lodsName would be npos and this check could still pass.
        // The search for the integrity heading starts at lodsName, however, so it would then find
        // nothing and the next check would fail.
        EXPECT_LT(lods, lodsName);
        EXPECT_NE(fix, std::string::npos);
        EXPECT_NE(last, std::string::npos);
    }
}

TEST(ClientInteractEvent, AmbientOcclusionFollowsAnEditOnlyWhenTheCollectionAsksForIt)
{
    constexpr int kAo8Slot = 15; // "rend/ao8"
    for (const int32_t askedFor : {0, 1})
    {
        EventFixture f;
        f.core.aoEnabled = true;
        f.core.aoVerbosity = 1;
        // The one setting that differs between the two runs. The enabled flag, the verbosity and
        // the value stored in the layer stay the same, so the printed pass depends on this field
        // alone.
        f.Head(0).lodParamC = askedFor;
        ke::database::VLod* ao = f.Head(0).levelCaches[0].Lod(kAo8Slot);
        ASSERT_NE(ao, nullptr);
        KvSetVoxel8Linear(ao, {0, 0, 0}, 200);
        kvtest::KvOutCapture capture;
        DemoExecuteClientInteractEvent(f.core, kClient, Down(TOOL_REMOVAL, 260, 260, 40));
        EXPECT_EQ(capture.Text().find("Calc AO .. ") != std::string::npos, askedFor != 0) << askedFor;
    }
}

TEST(ClientInteractEvent, TheFirstAndEveryHundredthEventAreVerbose)
{
    EventFixture f;
    kvtest::KvOutCapture capture;
    std::vector<int> verbose;
    // 201 events are the fewest that show the period twice: events 1, 101 and 201 are verbose, and
    // neither 100 nor 200 is.
    for (int i = 1; i <= 201; ++i)
    {
        // Without this the text of event 1 would still be there for event 2, and every later event
        // would look verbose.
        capture.Clear();
        DemoExecuteClientInteractEvent(f.core, kDemoInternalClient, Down(TOOL_COLOR_PICKER, 260, 260, 40));
        if (capture.TextWithoutTimeReports().find("DemoExecuteClientInteractEvent") != std::string::npos)
            verbose.push_back(i);
        EXPECT_NE(capture.Text().find("Tool 'Color Picker' target geometry: Static=Yes Dynamic=Yes\n"),
                  std::string::npos);
    }
    EXPECT_EQ(verbose, (std::vector<int>{1, 101, 201}));
}

TEST(ClientInteractEvent, StrokesContinueFromTheLastEndWithinTheirReach)
{
    struct Case
    {
        float step;
        bool continues;
    };
    // The values sit on both sides of each limit. A step of 163.84 or 24576 still continues the
    // stroke, while 163.83 is too short and 24577 too long; either of those starts a new sphere at
    // the hit.
    for (const Case k : {Case{163.83f, false}, Case{163.84f, true}, Case{24576.0f, true}, Case{24577.0f, false}})
    {
        EventFixture f;
        ClientInteractEventExec exec(f.core, 0);
        KESceneIsect::_VolumeIsectInfo hit;
        hit.collectionId = 0;
        hit.lodIndex = 0;
        hit.position = {0, 2000, 0};
        const ClientInteractEvent e = Down(TOOL_PSYS_INT, 0, 0, 10);
        exec.ExecuteEvent(kDemoInternalClient, -1, e, &hit);
        // A reference into the live stroke state: moving its origin below changes what the next
        // event continues from, and that event then overwrites the same object.
        BrushCapsule& capsule = f.core.interaction.Stroke(-1).capsule;
        EXPECT_EQ(capsule.origin, (KvVec3f{0, 2000, 0}));
        EXPECT_FLOAT_EQ(capsule.length, 0.1f);
        // Hit positions are integers: the first sphere is moved so that the
        // next hit lies exactly the step from its origin.
        hit.position = {int32_t(k.step), 2000, 0};
        // For a step of 163.84 the hit is at x = 163 and the origin at about -0.84, so the
        // fraction is carried by the origin.
        capsule.origin = {float(hit.position.x) - k.step, 2000, 0};
        // Has to be copied before the second event, which replaces the capsule that End is
        // computed from.
        const KvVec3f end = capsule.End();
        exec.ExecuteEvent(kDemoInternalClient, -1, e, &hit);
        if (k.continues)
        {
            EXPECT_EQ(capsule.origin, end) << k.step;
            EXPECT_NEAR(capsule.length, KvLength(KvVecCast<float>(hit.position) - end), 1e-3f) << k.step;
            // Not exactly 1, because the first sphere's end lies 0.1 above its origin and the new
            // capsule slopes down by that much to reach the hit.
            EXPECT_NEAR(capsule.direction.x, 1.0f, 1e-4f) << k.step;
            EXPECT_EQ(capsule.radius, 10.0f);
        }
        else
        {
            // A stroke that does not continue looks like a first sample: its origin is the hit and
            // it points straight up.
            EXPECT_EQ(capsule.origin, KvVecCast<float>(hit.position)) << k.step;
            EXPECT_EQ(capsule.direction, (KvVec3f{0, 1, 0})) << k.step;
        }
    }
}

// An event that changed voxels has the renderer forget the nodes around its
// stroke's capsule in the hit collection; one that changed nothing does not.
TEST(ClientInteractEvent, ChangesInvalidateTheRenderNodesAroundTheirCapsule)
{
    struct Case
    {
        const char* what;
        int16_t tool;
        float x;
        bool invalidated;
    };
    const Case cases[] = {
        {"Removal", TOOL_REMOVAL, 260, true},
        {"Brush", TOOL_BRUSH, 260, true},
        {"Blob", TOOL_BLOB, 260, true},
        {"Color Picker", TOOL_COLOR_PICKER, 260, false},
        {"no hit", TOOL_REMOVAL, 3000, false},
    };
    // Static so that the lambda below, which captures nothing, can reach it. It outlives the
    // fixtures and is therefore cleared for each case.
    static std::vector<std::pair<KvCapsule, uint64_t>> calls;
    for (const Case& k : cases)
    {
        EventFixture f;
        calls.clear();
        f.core.invalidateByPrim = [](const KvCapsule& c, uint64_t mask) { calls.emplace_back(c, mask); };
        DemoExecuteClientInteractEvent(f.core, kClient, Down(k.tool, k.x, 260, 40));
        // Stops the test on a mismatch, because calls[0] is read further down.
        ASSERT_EQ(calls.size(), k.invalidated ? 1u : 0u) << k.what;
        if (!k.invalidated)
            continue;
        const auto& [c, mask] = calls[0];
        const BrushCapsule& stroke = f.core.interaction.Stroke(3).capsule;
        EXPECT_EQ(c.origin, stroke.origin) << k.what;
        EXPECT_EQ(c.direction, stroke.direction) << k.what;
        EXPECT_EQ(c.length, stroke.length) << k.what;
        // The renderer is given a wider capsule than the stroke's: three finest voxel edges are
        // added, so 40 becomes 64.
        EXPECT_EQ(c.radius, 40.0f + 3 * kE) << k.what;
        EXPECT_EQ(mask, 1u) << k.what;
    }
}

// Every voxel an event changes (matter, colour or normal of the finest pen)
// lies inside a capsule the renderer was told of; else clients never receive
// the edit. The erosion of tool 4 and an explosion's three erosions flush
// through the edit caches instead of the executor's own rebuild.
TEST(ClientInteractEvent, EveryChangedVoxelLiesInAnInvalidatedCapsule)
{
    static std::vector<std::pair<KvCapsule, uint64_t>> calls;
    const auto covered = [](const KvVec3f& centre) {
        // A voxel the capsule reaches into: its centre within half a diagonal.
        const float slack = 0.5f * std::sqrt(3.0f) * float(kE);
        for (const auto& [c, mask] : calls)
        {
            // Projects the centre onto the axis and clamps it to the segment, which gives the
            // nearest axis point; beyond either end this measures to the rounded cap.
            const float t = std::clamp(KvDot(centre - c.origin, c.direction), 0.0f, c.length);
            if (mask == 1u && KvLength(centre - (c.origin + c.direction * t)) <= c.radius + slack)
                return true;
        }
        return false;
    };
    for (const int16_t tool : {TOOL_REMOVAL, TOOL_BRUSH, TOOL_BLOB, TOOL_EROSION, TOOL_EXPLOSION})
    {
        EventFixture f;
        calls.clear();
        f.core.invalidateByPrim = [](const KvCapsule& c, uint64_t mask) { calls.emplace_back(c, mask); };
        Pen& pen = f.Head(0).levelCaches[0];
        const auto sample = [&pen](const KvVec3i& p) {
            const ke::database::CellPos at{p.x, p.y, p.z};
            // The 16-bit layers hold y and z exchanged.
            return std::tuple(pen.Lod(Pen::kVolumeSlot)->IsVoxelSet(at),
                              pen.Lod(Pen::kColor32Slot)->GetVoxelAttr32(at, 0),
                              pen.Lod(Pen::kNormal16Slot)->GetVoxelAttr16({p.x, p.z, p.y}, 0));
        };
        std::vector<std::tuple<bool, uint32_t, uint16_t>> before;
        // Well past the largest reach, 1.3 x 60 DC around the hit (260, 128, 260).
        const auto each = [](auto&& visit) {
            // 41 x 24 x 41 voxels, 40,344 in all. The reach of 78 spans 182 to 338 on x and z and
            // 50 to 206 on y, well inside these bounds.
            for (int32_t x = 96; x < 424; x += kE)
                for (int32_t z = 96; z < 424; z += kE)
                    for (int32_t y = 32; y < 224; y += kE)
                        visit(KvVec3i{x, y, z});
        };
        each([&](const KvVec3i& p) { before.push_back(sample(p)); });
        ClientInteractEvent e = Down(tool, 260, 260, 40);
        e.radius[1] = 60;
        DemoExecuteClientInteractEvent(f.core, kClient, e);
        size_t changed = 0, uncovered = 0, i = 0;
        each([&](const KvVec3i& p) {
            // The index must advance for unchanged voxels too, hence the increment inside the
            // comparison. It pairs the two passes only because each visits the voxels in the same
            // order.
            if (sample(p) == before[i++])
                return;
            ++changed;
            uncovered += !covered(KvVecCast<float>(p) + KvVec3f{4, 4, 4});
        });
        // Without a changed voxel the coverage check would hold trivially, so every tool has to
        // alter something.
        EXPECT_GT(changed, 0u) << tool;
        EXPECT_EQ(uncovered, 0u) << tool << ": " << uncovered << " of " << changed << " changed voxels";
    }
}

TEST(ClientInteractEvent, ToolNoneEndsTheStroke)
{
    EventFixture f;
    DemoExecuteClientInteractEvent(f.core, kClient, Down(TOOL_COLOR_PICKER, 260, 260, 40));
    // Shows that a stroke was under way; otherwise the zero radius after TOOL_NONE would prove
    // nothing.
    EXPECT_GT(f.core.interaction.Stroke(3).capsule.radius, 0.0f);
    DemoExecuteClientInteractEvent(f.core, kClient, Down(TOOL_NONE, 260, 260, 40));
    EXPECT_EQ(f.core.interaction.Stroke(3).capsule.radius, 0.0f);
    EXPECT_EQ(f.core.interaction.Stroke(3).lastCollectionId, 0);
}

TEST(ClientInteractEvent, EmbeddingMovesOnlyARemovalSphereOutsideTheMiddleBand)
{
    struct Case
    {
        float embed;
        bool moved;
    };
    // Outside 0..1 the embedding is clamped: -3e38 moves the sphere as 0 does.
    for (const Case k : {Case{0.5f, false}, Case{0.52f, false}, Case{0.53f, true}, Case{0.0f, true},
                         Case{-3e38f, true}, Case{3e38f, true}})
    {
        EventFixture f;
        ClientInteractEvent e = Down(TOOL_REMOVAL, 260, 260, 40);
        e.toolEmbedCf = k.embed;
        DemoExecuteClientInteractEvent(f.core, kClient, e);
        const KvVec3f origin = f.core.interaction.Stroke(3).capsule.origin;
        if (k.moved)
        {
            // Along the upward normal by 2 r (0.5 - embedding in 0..1).
            EXPECT_NEAR(origin.y, 124.0f + 2.0f * 40.0f * (0.5f - std::clamp(k.embed, 0.0f, 1.0f)), 0.3f) << k.embed;
            EXPECT_NEAR(origin.x, 260.0f, 0.3f) << k.embed;
        }
        else
        {
            EXPECT_EQ(origin, (KvVec3f{260, 124, 260})) << k.embed;
        }
    }
}

TEST(ClientInteractEvent, PenBoxLimits)
{
    struct Case
    {
        const char* what;
        // With 0 the box below belongs to the hit's own pen and must contain the edit; with 1 it
        // is the finer pen's and the edit must stay out of it.
        int32_t hitLod;
        AABB3i pen0;
        bool refused;
        const char* message;
        // The length of r / 100 upwards counts as well. For radius 2010 the top is 124 + 20.1 +
        // 2010 + 24 = 2178.1, past the BT border at 2176, while radius 2000 ends at 2168.
        float radius = 40.0f;
    };
    // The prim box of a radius-40 sphere at (260, 124, 260), grown by 3 voxel
    // edges and aligned: x 192 .. 328 at LOD 0 (edge 8), 160 .. 352 at LOD 1.
    // Radius 2000 reaches into 64 BTs (of 64 DC) on every axis, x -1792 ..
    // 2304: 64^3 BTs, the most an edit may. Radius 2010 reaches y -1912,
    // into the BT from -1920, and so into 65 BTs on y.
    const Case cases[] = {
        {"inside", 0, {-4096, -4096, -4096, 4096, 4096, 4096}, false, nullptr},
        {"max equal to the pen box max", 0, {-4096, -4096, -4096, 328, 4096, 4096}, true,
         "Prim aabb extending out of pen AABB"},
        {"max one below the pen box max", 0, {-4096, -4096, -4096, 329, 4096, 4096}, false, nullptr},
        {"reaching into the finer pen", 1, {320, -4096, -4096, 4096, 4096, 4096}, true,
         "Prim aabb extending into sub-pen AABB:\n"},
        {"next to the finer pen", 1, {352, -4096, -4096, 4096, 4096, 4096}, false, nullptr},
        {"64^3 BTs", 0, {-4096, -4096, -4096, 4096, 4096, 4096}, false, nullptr, 2000.0f},
        {"64 x 65 x 64 BTs", 0, {-4096, -4096, -4096, 4096, 4096, 4096}, true,
         "Prim aabb too large for an edit: AABB=", 2010.0f},
    };
    for (const Case& k : cases)
    {
        EventFixture f;
        f.Head(0).levelCaches[0].penBox = k.pen0;
        KESceneIsect::_VolumeIsectInfo hit;
        hit.collectionId = 0;
        hit.lodIndex = k.hitLod;
        hit.position = {260, 124, 260};
        const uint64_t before = f.Checksum();
        kvtest::KvOutCapture capture;
        ClientInteractEventExec(f.core, 1).ExecuteEvent(kClient, 3, Down(TOOL_REMOVAL, 260, 260, k.radius), &hit);
        // Checks both directions at once: a refused edit leaves the checksum alone, and an
        // accepted one must change it.
        EXPECT_EQ(f.Checksum() == before, k.refused) << k.what;
        if (k.message)
        {
            EXPECT_NE(capture.Text().find(k.message), std::string::npos) << k.what;
        }
    }
}
} // namespace

namespace
{
// Five samples of one Brush stroke: the first a sphere, each next one a
// capsule from the last end to its hit; exactly the surface voxels inside
// them take 0.7 x the colour and the concrete mask, and no voxel comes or goes.
TEST(ClientInteractEvent, ABrushStrokePaintsItsSweptCapsules)
{
    EventFixture f;
    const int64_t before = f.Count();
    const float r = 30.0f;
    // At voxel centres, so that each ray hits one top voxel head-on.
    const std::pair<float, float> samples[] = {{60, 60}, {228, 60}, {396, 60}, {396, 228}, {396, 396}};
    std::vector<BrushCapsule> capsules;
    // Neighbouring samples are 168 apart, just above the shortest step that continues a stroke.
    // Moving them closer than 163.84 would start new spheres and break the chain checked below.
    for (const auto& [x, z] : samples)
    {
        DemoExecuteClientInteractEvent(f.core, kClient, Down(TOOL_BRUSH, x, z, r));
        // Stored by value, since the next event overwrites the stroke's capsule.
        capsules.push_back(f.core.interaction.Stroke(3).capsule);
    }
    EXPECT_EQ(capsules[0].origin, (KvVec3f{60, 124, 60}));
    EXPECT_FLOAT_EQ(capsules[0].length, r / 100.0f);
    for (size_t i = 1; i < capsules.size(); ++i)
    {
        EXPECT_EQ(capsules[i].origin, capsules[i - 1].End()) << i;
        const KvVec3f hit{samples[i].first, 124, samples[i].second};
        EXPECT_NEAR(KvLength(capsules[i].End() - hit), 0.0f, 1e-3f) << i;
    }
    // 0.7 x 0.5 = 0.35 in each channel, packed the way the layer stores it so that the comparison
    // can be exact.
    const uint32_t code = PackVec3_11_11_10({0.35f, 0.35f, 0.35f});
    ke::database::VLod& colours = *f.Head(0).levelCaches[0].Lod(Pen::kColor32Slot);
    ke::database::VLod& concrete = *f.managers[0]->FindLayer("concrete mask", 4)->GetLod(0);
    int64_t painted = 0;
    for (int32_t x = 0; x < 512; x += kE)
        for (int32_t z = 0; z < 512; z += kE)
            for (int32_t y = 0; y < EventFixture::kTop; y += kE)
            {
                // The scene is a solid block, so its surface is the outermost layer of voxels on
                // all six sides. Voxels deeper inside a capsule must stay unpainted.
                const bool surface = x == 0 || x == 512 - kE || z == 0 || z == 512 - kE || y == 0 ||
                                     y == EventFixture::kTop - kE;
                const KvVec3f centre{x + kE / 2.0f, y + kE / 2.0f, z + kE / 2.0f};
                bool inside = false;
                for (const BrushCapsule& c : capsules)
                    inside |= surface && c.ContainsPoint(centre);
                // Voxels outside the stroke must still read 0, which catches paint that spills
                // over. ASSERT ends the test at the first mismatch instead of reporting thousands.
                ASSERT_EQ(colours.GetVoxelAttr32({x, y, z}, 0), inside ? code : 0u) << x << "," << y << "," << z;
                ASSERT_EQ(concrete.IsVoxelSet({x, y, z}), inside) << x << "," << y << "," << z;
                painted += inside ? 1 : 0;
            }
    EXPECT_GT(painted, 200);
    EXPECT_EQ(f.Count(), before);
    // The coarser colour levels were rebuilt over the stroke.
    EXPECT_NE(f.Head(0).levelCaches[1].Lod(Pen::kColor32Slot)->GetVoxelAttr32({400, 112, 400}, 0), 0u);
}
} // namespace

namespace
{
// A Removal with a material removal kind at a LOD whose pen four levels
// coarser does not exist warns and leaves every BT as it was.
TEST(ClientInteractEvent, AMaterialRemovalWithoutItsCoarsePenChangesNothing)
{
    EventFixture f;
    f.core.toolTable.tools[TOOL_REMOVAL].behaviourFlags &= ~kToolRemovalKindMask;
    // Four levels coarser is then index lodRecordCount, one past the last pen.
    const int32_t lod = f.Head(0).lodRecordCount - 4;
    // The hit's own pen gets a huge box and the next finer one a tiny box far away, so neither pen
    // box limit refuses the edit before the coarse pen is looked up. Halving the integer limits
    // leaves room for arithmetic on the bounds.
    f.Head(0).levelCaches[size_t(lod)].penBox = {INT32_MIN / 2, INT32_MIN / 2, INT32_MIN / 2, INT32_MAX / 2,
                                                 INT32_MAX / 2, INT32_MAX / 2};
    f.Head(0).levelCaches[size_t(lod - 1)].penBox = {INT32_MAX / 2, INT32_MAX / 2, INT32_MAX / 2, INT32_MAX / 2 + 1,
                                                     INT32_MAX / 2 + 1, INT32_MAX / 2 + 1};
    KESceneIsect::_VolumeIsectInfo hit;
    hit.collectionId = 0;
    hit.lodIndex = lod;
    hit.position = {260, 124, 260};
    const uint64_t before = f.Checksum();
    kvtest::KvOutCapture capture;
    ClientInteractEventExec(f.core, 1).ExecuteEvent(kClient, 3, Down(TOOL_REMOVAL, 260, 260, 40), &hit);
    EXPECT_EQ(f.Checksum(), before);
    EXPECT_NE(capture.Text().find("WARN: Material RM Tool: cannot load matter mask low-LOD pen #" +
                                  std::to_string(lod + 4) + "!\n"),
              std::string::npos)
        << capture.Text();
}
} // namespace
