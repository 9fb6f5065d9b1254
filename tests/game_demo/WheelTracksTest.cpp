/*
 * Tests how wheel contacts become track events by writing the contact fields of a car by hand and
 * calling UpdateWheelTracks, with no physics step in between. Contact puts a wheel on the ground,
 * Step runs one update, and the Recorder keeps the resulting events in order. WheelTrackTable
 * remembers the last contact of each vehicle and wheel pair, so a step's result depends on the
 * steps before it and the order of calls within a test matters. Contacts are given in metres,
 * while the table stores them in DC.
 */
#include "game_demo/WheelTracks.h"

#include "../kv_t/OutputCapture.h"
#include "game_demo/LegacyPhysicsVehicles/LegacyVehicleSetup.h"
#include "game_volume/kvVolumePlotterHead/PlotterHead.h"
#include "kvPhys/ObjWorld.h"
#include "kvPhys/PhysMath.h"
#include "kvPhys/PhysWorld.h"
#include "kvPhys/QvObj2.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace
{
using kvphys::kDcPerMetre;

// Keeps a copy of each event. Nothing clears the list between steps, so a test either clears it or
// counts on from the earlier events.
class Recorder : public WheelTrackSink
{
public:
    void OnWheelTrack(const _WheelTrackEvent& event) override { events.push_back(event); }
    std::vector<_WheelTrackEvent> events;
};

class WheelTracksTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        hull = factory.CreateLegacyObject("hull", nullptr, 8192.0f);
        factory.SetLegacyTireMaterial(*QvObjWorld::Get().objects.Get(hull), 1.0f, 1000.0f);
        // The car record has to exist before wheels are added to it and before car is fetched
        // below; each step is asserted, as the tests use car without checking it.
        ASSERT_EQ(factory.AddLegacyCarProps(hull, 1.0f), 0);
        const float at[3] = {0.0f, 0.0f, 0.0f};
        for (int i = 0; i < 2; ++i)
            ASSERT_GE(factory.AddHeavyWheel(hull, "w", at, false, 1.0f, 0.6f, 0.4f, 2), 0);
        car = LegacyPhysics::GetLegacyCarProps(hull);
    }
    void TearDown() override
    {
        _QvObj2_::DestroyAllObjects(QvObjWorld::Get(), true);
        KvPhysWorld::TearDown();
        QvObjWorld::TearDown();
    }
    // Wheel i touches the ground with its centre at x metres (y 0.2 m: the
    // contact point is half the 0.4 m width lower, at y 0).
    void Contact(int i, float x)
    {
        // Marker 0 puts the wheel on the ground; tests write -1 to lift it off.
        car->wheels[i].geometryMarker = 0;
        car->wheels[i].contactCentre[0] = x;
        car->wheels[i].contactCentre[1] = 0.2f;
    }
    void Step(int64_t frame = 0) { tracks->UpdateWheelTracks(nullptr, frame, hull, &sink, params); }

    LegacyPhysics::LegacyVehicleFactory factory;
    kvtest::KvOutCapture capture;
    int32_t hull = -1;
    KvPhysCarProps* car = nullptr;
    std::unique_ptr<WheelTrackTable> tracks = std::make_unique<WheelTrackTable>();
    WheelTrackParams params{0.25f, 10.0f, 1.0f, 1};
    Recorder sink;
};

// There are 128 records, 16 for each of 8 vehicles in this loop. Once all are taken a new pair
// gets null, while a pair already known is still found: vehicle 3, wheel 5 is record 53, because
// records are handed out in order.
TEST(WheelTrackTableTest, RecordsStartFreeAndTheHundredTwentyNinthPairGetsNone)
{
    auto table = std::make_unique<WheelTrackTable>();
    // The last record is read to show that the starting values reach the end of the table.
    const _WheelTrackRecord& r = table->records[127];
    EXPECT_EQ(r.vehicle, -1);
    EXPECT_EQ(r.segmentTimeUs, -100000000);
    EXPECT_EQ(r.segmentDirection[0], 1.0f);
    EXPECT_EQ(r.segmentWidth, 0.15f);
    EXPECT_EQ(r.lastUp[1], 1.0f);
    EXPECT_EQ(r.newTrack, 1);
    for (int i = 0; i < WheelTrackTable::kRecords; ++i)
        ASSERT_NE(table->FindWheelTrackRecord(i / 16, i % 16), nullptr);
    EXPECT_EQ(table->FindWheelTrackRecord(8, 0), nullptr);
    EXPECT_EQ(table->FindWheelTrackRecord(3, 5), &table->records[3 * 16 + 5]);
}

TEST_F(WheelTracksTest, ContactsBecomeSegmentsAndFarJumpsRestart)
{
    Contact(0, 0.0f);
    Contact(1, 0.0f);
    Step();
    ASSERT_EQ(sink.events.size(), 2u);
    // From the record's origin at the same point: a segment of length 0.
    EXPECT_EQ(sink.events[0].kind, _WheelTrackEvent::kSegment);
    EXPECT_EQ(sink.events[0].newTrack, 1);
    EXPECT_EQ(sink.events[1].wheel, 1);

    // Each row starts from the contact of the one before: 1 m, then exactly 10 m, which is still a
    // segment, then 10 m and 1 DC, which restarts the track, then 1 m less 1 DC.
    const struct
    {
        float dc; // the next contact's x, DC
        int32_t kind;
    } cases[] = {{8192.0f, _WheelTrackEvent::kSegment},
                 {8192.0f + 10.0f * kDcPerMetre, _WheelTrackEvent::kSegment},
                 {8192.0f + 20.0f * kDcPerMetre + 1.0f, _WheelTrackEvent::kRestart},
                 {8192.0f + 21.0f * kDcPerMetre, _WheelTrackEvent::kSegment}};
    for (const auto& c : cases)
    {
        sink.events.clear();
        // A metre is 8192 DC, a power of two, so the division is exact in float and the single DC
        // that decides the third row survives.
        Contact(0, c.dc / kDcPerMetre);
        // Wheel 1 is lifted in each row, so each step gives two events, its own being a restart of
        // length 0.
        car->wheels[1].geometryMarker = -1;
        Step();
        ASSERT_EQ(sink.events.size(), 2u) << c.dc;
        EXPECT_EQ(sink.events[0].kind, c.kind) << c.dc;
        // The wheel off the ground restarts.
        EXPECT_EQ(sink.events[1].kind, _WheelTrackEvent::kRestart);
        EXPECT_EQ(sink.events[1].wheel, 1);
        EXPECT_EQ(sink.events[1].length, 0.0f);
    }
    const _WheelTrackRecord& r = *tracks->FindWheelTrackRecord(hull, 0);
    // 22 m in DC. A restart moves the stored contact too, otherwise this last segment would start
    // at 11 m and be too long.
    EXPECT_EQ(r.lastContact[0], 8192 + 21 * 8192);
    EXPECT_EQ(r.lastContact[1], 0);
    EXPECT_EQ(r.inContact, 1);
    // The first segment after a restart carries newTrack in its event, checked below, and the
    // record's flag is cleared once it is sent.
    EXPECT_EQ(r.newTrack, 0);
    EXPECT_EQ(tracks->FindWheelTrackRecord(hull, 1)->inContact, 0);
    const _WheelTrackEvent& last = sink.events[0];
    // From the restart's point, 1 DC past 21 m.
    EXPECT_FLOAT_EQ(last.start[0], (21.0f * kDcPerMetre + 1.0f) / kDcPerMetre);
    EXPECT_FLOAT_EQ(last.length, (kDcPerMetre - 1.0f) / kDcPerMetre);
    EXPECT_FLOAT_EQ(last.direction[0], 1.0f);
    EXPECT_EQ(last.newTrack, 1);
    // Half the 0.4 m width, doubled again in the event; the suspension at
    // rest (its travel's middle) gives a depth of 0.3 + 0.7 x 4 x the
    // travel fraction, at most the width.
    EXPECT_FLOAT_EQ(last.width, 0.4f);
    // 0.1 / 0.73 is about 0.137, so the factor is 0.137 x 2.8 + 0.3 = 0.684, below the cap of 1,
    // and the depth about 0.137 m.
    const float fraction = 0.1f / 0.73f;
    EXPECT_NEAR(last.depth, std::min(1.0f, fraction * 2.8f + 0.3f) * 0.2f, 1e-6f);
    // Without gravity the intensity is the least, 0.02, averaged in.
    EXPECT_GT(last.intensity, 0.0f);
    EXPECT_LE(last.intensity, 0.02f);
}

TEST_F(WheelTracksTest, OffScheduleStepsSendNoRestartsButStillSegments)
{
    params.onceInFrames = 3;
    Contact(0, 0.0f);
    car->wheels[1].geometryMarker = -1;
    // The car-properties index is 0: frame 1 is off the schedule, 3 on it.
    Step(1);
    // Just wheel 0's segment arrives; the restart of the lifted wheel 1 is held back until a frame
    // on the schedule.
    ASSERT_EQ(sink.events.size(), 1u);
    EXPECT_EQ(sink.events[0].onSchedule, 0);
    // The time keeps its starting value, as a segment sent off the schedule does not update it.
    // Frame 3 below does.
    EXPECT_EQ(tracks->FindWheelTrackRecord(hull, 0)->segmentTimeUs, -100000000);
    Step(3);
    ASSERT_EQ(sink.events.size(), 3u);
    EXPECT_EQ(sink.events[1].onSchedule, 1);
    EXPECT_EQ(sink.events[2].kind, _WheelTrackEvent::kRestart);
    EXPECT_GT(tracks->FindWheelTrackRecord(hull, 0)->segmentTimeUs, 0);

    // No sink: the bookkeeping goes on.
    Contact(0, 1.0f);
    tracks->UpdateWheelTracks(nullptr, 3, hull, nullptr, params);
    EXPECT_EQ(tracks->FindWheelTrackRecord(hull, 0)->lastContact[0], 8192);
    // Counts the segments of this step alone: earlier steps also sent one each for this wheel, and
    // it is still 1.
    EXPECT_EQ(tracks->FindWheelTrackRecord(hull, 0)->segmentsThisStep, 1);
}

TEST_F(WheelTracksTest, TheSegmentsLevelIsTheFirstPenBoxHoldingIt)
{
    auto head = std::make_unique<_KvVPlotterHead>(0);
    head->lodRecordCount = 2;
    // The boxes are in DC. 0 m lies in the first, 1 m (8192) and 5 m (40960) in the second, and 13
    // m (106496) in neither, which gives -1.
    head->levelCaches[0].penBox = {-100, -100, -100, 100, 100, 100};
    head->levelCaches[1].penBox = {-100000, -100000, -100000, 100000, 100000, 100000};
    for (const auto& [x, level] : {std::pair{0.0f, 0}, std::pair{1.0f, 1}, std::pair{5.0f, 1}, std::pair{13.0f, -1}})
    {
        Contact(0, x);
        tracks->UpdateWheelTracks(head.get(), 0, hull, &sink, params);
        const _WheelTrackRecord& r = *tracks->FindWheelTrackRecord(hull, 0);
        EXPECT_EQ(r.lodIndex, level) << x;
        EXPECT_EQ(r.penOwner, head.get());
    }
    // A level finer than the head lets edits use is raised; none stays none.
    head->lowestUsableLod = 1;
    // Going from 13 m to 5 m still gives level 1 although the segment starts outside both boxes,
    // so the new contact decides the level. The moves stay under 10 m to avoid a restart.
    for (const auto& [x, level] : {std::pair{13.0f, -1}, std::pair{5.0f, 1}, std::pair{0.0f, 1}})
    {
        Contact(0, x);
        tracks->UpdateWheelTracks(head.get(), 0, hull, &sink, params);
        EXPECT_EQ(tracks->FindWheelTrackRecord(hull, 0)->lodIndex, level) << x;
    }
}

TEST_F(WheelTracksTest, NothingHappensWithoutACarRecord)
{
    // Covers an object that exists but has no car record, and an id that belongs to no object.
    const int32_t bare = factory.CreateLegacyObject("bare", nullptr, 8192.0f);
    tracks->UpdateWheelTracks(nullptr, 0, bare, &sink, params);
    tracks->UpdateWheelTracks(nullptr, 0, 100000, &sink, params);
    EXPECT_TRUE(sink.events.empty());
    // The first record is still free, so the refused calls did not use up a place in the table.
    EXPECT_EQ(tracks->records[0].vehicle, -1);
}
} // namespace
