/*
 * Checks the leak detector from single record comparisons up to its timed updates. Crafted builds
 * measurements with chosen times and records, so growth can be tested without allocating, while
 * the later tests measure the real pools. Time comes from the fixture's now field, which a test
 * sets before it calls Update. Output is checked both as console text and as log lines, and the
 * measurement sources, shared by all detectors, are reset after each test.
 */
#include "Scene/LegacyCodeMemLeakDetector.h"

#include "../kv_t/OutputCapture.h"
#include "Support/LoggerFixture.h"
#include "kv_t/ElmPool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace
{
using Detector = ke::scene::DebugLegacyCodeMemLeakDetector;
using Measurement = Detector::Measurement;
using ClassRec = Detector::ClassRec;

// A type of this test's own gives it a separate pool that it can grow at will.
struct GrowingElm
{
    uint64_t words[4];
};

// The negative trigger keeps the constructor from tying the state to a due time; the timestamp is
// then set by hand. Records are given as name, object size, allocated count and used count.
Measurement Crafted(double at, std::vector<ClassRec> recs)
{
    Measurement m(-1.0);
    m.mMeasurementTimestampS = at;
    m.mRecs = std::move(recs);
    return m;
}

class LegacyCodeMemLeakDetectorTest : public ke::test::LoggerFixture
{
protected:
    void TearDown() override
    {
        // The sources are static and their functions would otherwise carry over into later tests.
        Detector::SetMeasurementSources({});
        LoggerFixture::TearDown();
    }

    double now = 0.0;
    Detector MakeDetector(double timeCf = 1.0)
    {
        // The clock function reads now through this, so a detector must not outlive the fixture.
        return Detector(1.0, timeCf, [this] { return now; });
    }
};

TEST_F(LegacyCodeMemLeakDetectorTest, GrowthAgainstTheAllowedRateAndItsReport)
{
    struct Case
    {
        uint64_t prev, curr;
        double elapsedS;
        uint32_t anomaly;
        const char* growth;
    };
    // 1000 to 1004 is 0.4 percent and passes, 1006 is 0.6 and does not, which fits an allowance of
    // 1.0 percent an hour, or 0.5 in 1800 seconds. Growth from 0 to 3 reads as 200.0, as if the
    // earlier count were 1: (3 - 1) / 1. Shrinking is no anomaly.
    const Case cases[] = {
        {1000, 1004, 1800.0, 0, nullptr},
        {1000, 1006, 1800.0, 1, "0.6"},
        {0, 3, 1800.0, 1, "200.0"},
        {0, 0, 1800.0, 0, nullptr},
        {1000, 900, 1800.0, 0, nullptr},
    };
    Detector detector = MakeDetector();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.prev << " -> " << c.curr);
        kvtest::KvOutCapture out;
        const ClassRec prev{"class Foo", 16, c.prev, 1};
        const ClassRec curr{"class Foo", 16, c.curr, 1};
        EXPECT_EQ(detector.EvaluateChange(7, curr, prev, c.elapsedS), c.anomaly);
        if (!c.growth)
        {
            EXPECT_EQ(out.Text(), "");
            continue;
        }
        const std::string expected = std::string("Possible anomaly detected - TCont class #7 has grown by ") +
                                     c.growth + " percent in the past 1800.0 seconds:\n  prev state: name=class Foo";
        // Searching backwards from position 0 can match only at the start, so this tests that the
        // output begins with the expected text.
        EXPECT_EQ(out.Text().rfind(expected, 0), 0u) << out.Text();
        EXPECT_NE(out.Text().find("\n  curr state: name=class Foo"), std::string::npos);
        EXPECT_TRUE(Logged(std::string("Possible anomaly detected - class #7 has grown by ") + c.growth));
    }
}

TEST_F(LegacyCodeMemLeakDetectorTest, RenamedAndMissingPoolsAreReportedNotCompared)
{
    Detector detector = MakeDetector();
    const Measurement prev = Crafted(0.0, {{"class A", 8, 10, 1}, {"class B", 8, 10, 1}, {"class C", 8, 10, 1}});
    // Record 1 jumps from 10 to 99 under another name and record 2 is gone. Neither may count as
    // an anomaly, since records are paired by their place and a different name there means a
    // different class.
    const Measurement curr = Crafted(1800.0, {{"class A", 8, 10, 1}, {"class X", 8, 99, 1}});
    kvtest::KvOutCapture out;
    EXPECT_EQ(detector.EvaluateChangeInTContObjects(prev, curr), 0u);
    const std::string text = out.Text();
    EXPECT_NE(text.find("Cannot compare the footprint of objects of the class #1 - class names do not match:   prev "
                        "state: name=class B"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("Cannot compare the footprint of objects of the class #2 - current state doesn't contain "
                        "such class:   prev state: name=class C"),
              std::string::npos);
    EXPECT_NE(text.find("EvaluateChangeInTContObjects: no anomalies were detected\n"), std::string::npos);
    EXPECT_TRUE(Logged("class #1 - class names do not match"));
    EXPECT_TRUE(Logged("  name=class C   objSize=8 bytes   usedC=1 (8 bytes)   allC=10 (80 bytes)"));
}

TEST_F(LegacyCodeMemLeakDetectorTest, GeometryRecordsTwoToFourPrintEmptyAndNeverGrow)
{
    Measurement prev(-1.0);
    prev.mMeasurementTimestampS = 0.0;
    Measurement curr = prev;
    curr.mMeasurementTimestampS = 1800.0;
    // 32 to 40 allocated objects is 25 percent in half an hour, the one anomaly expected below.
    // The records are set after the copy, so the two states differ.
    curr.mCoders = {"CoderMan::Coder", 4200, 40, 3};
    prev.mCoders = {"CoderMan::Coder", 4200, 32, 3};
    Detector detector = MakeDetector();
    kvtest::KvOutCapture out;
    EXPECT_EQ(detector.EvaluateChangeInGeometryClasses(prev, curr), 1u);
    EXPECT_NE(out.Text().find("EvaluateChangeInGeometryClasses: 1 anomalies were detected!\n"), std::string::npos);

    // Drops the comparison's output, so the lines searched for next can come only from PrintState.
    out.Clear();
    curr.PrintState(nullptr, nullptr);
    for (int i = 2; i <= 4; ++i)
        EXPECT_NE(out.Text().find("  grec[" + std::to_string(i) +
                                  "]: name= objSize=0 bytes  usedC=0 (0 bytes)  allC=0 (0 bytes)  -> =\n"),
                  std::string::npos)
            << out.Text();
}

// The message type under which each piece reached kvOut.
struct TypedCapture
{
    TypedCapture() { kvOut.SetOutputCallback(&Collect); }
    ~TypedCapture() { kvOut.SetOutputCallback(nullptr); }
    // The type is read inside the callback because it belongs to the piece being written at that
    // moment.
    static void Collect(const char* text) { pieces().push_back({kvOut.GetMsgType(), text}); }
    static std::vector<std::pair<int16_t, std::string>>& pieces()
    {
        // The callback is a plain function without an object, so the list is static and outlives
        // each capture; a test has to clear it before use.
        static std::vector<std::pair<int16_t, std::string>> list;
        return list;
    }
    // Returns the type of the first piece with exactly this text, or -1 if there was none.
    int16_t TypeOf(const std::string& text) const
    {
        for (const auto& [type, piece] : pieces())
            if (piece == text)
                return type;
        return -1;
    }
};

TEST_F(LegacyCodeMemLeakDetectorTest, RecordLinesColourTheAllocatedBytesAndShowTheChange)
{
    TypedCapture::pieces().clear();
    // The destructor removes the callback at the end of the test, also when a check fails.
    const TypedCapture capture;
    const ClassRec big{"class Big", 2'000'000, 1, 0};
    // One byte over 100 million in total, which is expected in red, while the 2,000,000 bytes
    // above are expected in white.
    const ClassRec huge{"class Huge", 100'000'001, 1, 0};
    const ClassRec small{"class S", 100, 1'000, 10};
    big.PrintToStream(nullptr, nullptr, true);
    huge.PrintToStream("  rec[0]: ", nullptr, true);
    EXPECT_EQ(capture.TypeOf("2,000,000"), kvMsgWhite);
    EXPECT_EQ(capture.TypeOf("100,000,001"), kvMsgRed);
    EXPECT_EQ(capture.TypeOf("  -> ="), kvMsgGrey);

    // From 800 to 1,000 allocated objects is a change of 200 / 800, so 25.00 percent.
    const ClassRec earlier{"class S", 100, 800, 10};
    small.PrintToStream(nullptr, &earlier, false);
    EXPECT_EQ(capture.TypeOf("  delta=25.00%"), kvMsgGrey);
    small.PrintToLog("p: ", nullptr);
    EXPECT_TRUE(Logged(
        "p: name=class S   objSize=100 bytes   usedC=10 (1,000 bytes)   allC=1,000 (100,000 bytes)  -> ="));
}

// Against an earlier state each record shows its change where the earlier
// one has a record at the same place.
TEST_F(LegacyCodeMemLeakDetectorTest, StateAgainstAnEarlierOne)
{
    const Measurement earlier = Crafted(0.0, {{"class A", 8, 800, 1}});
    // This local hides the fixture's clock of the same name. Its second record has no partner in
    // the earlier state, so its line must end in "-> =" instead of a percentage.
    const Measurement now = Crafted(10.0, {{"class A", 8, 1000, 1}, {"class B", 8, 5, 1}});
    kvtest::KvOutCapture out;
    now.PrintState("Title", &earlier);
    EXPECT_EQ(out.Text().rfind("Title\n  rec[0]: name=class A objSize=8 bytes  usedC=1 (8 bytes)  allC=1,000 (8,000 "
                               "bytes)  delta=25.00%\n  rec[1]: name=class B",
                               0),
              0u)
        << out.Text();
    EXPECT_NE(out.Text().find("allC=5 (40 bytes)  -> =\n  grec[0]"), std::string::npos);
    EXPECT_TRUE(Logged("    rec[0]: name=class A   objSize=8 bytes   usedC=1 (8 bytes)   allC=1,000 (8,000 bytes)  "
                       "delta=25.00%"));
}

// The entries of mGeomRecs point at members of the same measurement. A plain memberwise copy would
// leave them pointing into the original, and they would dangle once that is destroyed.
TEST_F(LegacyCodeMemLeakDetectorTest, CopyRefersToItsOwnGeometryRecords)
{
    Measurement original(-1.0);
    original.mCoders.name = "coders";
    const Measurement copy = original;
    Measurement assigned(5.0);
    assigned = original;
    // Covers copy construction and assignment alike; the cast gives both list elements the same
    // pointer type.
    for (const Measurement* m : {&copy, static_cast<const Measurement*>(&assigned)})
    {
        EXPECT_EQ(m->mGeomRecs[0], &m->mCoders);
        EXPECT_EQ(m->mGeomRecs[4], &m->mSources);
        EXPECT_EQ(m->mGeomRecs[0]->name, "coders");
    }
}

TEST_F(LegacyCodeMemLeakDetectorTest, MeasureTakesEveryPoolAndTheRegisteredSources)
{
    TContTypeRecord* pool = TContPool<GrowingElm>::Record();
    // Sources left empty are simply not measured, so the misc records are one from streaming and
    // one for the volume renderer's bytes.
    Detector::SetMeasurementSources({
        .geometry = [](ClassRec& coders, ClassRec& pages) {
            coders = {"CoderMan::Coder", 4200, 32, 2};
            pages = {"CoderMan::Coder::TSizedAllocator::PageAllocator::PageRec", 1 << 20, 3, 1};
        },
        .streaming = [](std::vector<ClassRec>& misc) { misc.push_back({"kv_streaming.msgComprBuff", 64, 1, 1}); },
        .volumeRendererBytes = [] { return uint64_t{1000}; },
        .rendererEntities = {},
        .legacyPhysicsObjects = {},
    });
    const Measurement m(Measurement::MeasureNow{}, 0.0);
    EXPECT_EQ(m.mTriggerTimestampS, 0.0);
    EXPECT_EQ(m.mMeasurementTimestampS, 0.0);
    // Taken right after the measurement, with no new pool in between, so that both lists have the
    // same length and order and can be compared by index.
    const std::vector<TContTypeRecord*> pools = kvTContPoolsSnapshot();
    ASSERT_EQ(m.mRecs.size(), pools.size());
    uint64_t poolBytes = 0;
    for (size_t i = 0; i < pools.size(); ++i)
    {
        EXPECT_EQ(m.mRecs[i].name, pools[i]->GetClassName());
        poolBytes += m.mRecs[i].AllocatedBytes();
    }
    EXPECT_NE(std::find(pools.begin(), pools.end(), pool), pools.end());
    ASSERT_EQ(m.mMiscRecs.size(), 2u);
    EXPECT_EQ(m.mMiscRecs[1].name, "kevv_rend");
    // Beyond the pools the sources add 134,400 + 3,145,728 + 64 + 1,000 = 3,281,192 bytes. The
    // volume renderer reports bytes directly, the others size times count.
    EXPECT_EQ(m.TotalAllocatedBytes(), poolBytes + 4200 * 32 + (3 << 20) + 64 + 1000);
}

TEST_F(LegacyCodeMemLeakDetectorTest, UpdateTakesSnapshotsWhenDueAndComparesCurrentOnes)
{
    TContTypeRecord* pool = TContPool<GrowingElm>::Record();
    Detector detector = MakeDetector(0.01); // early 0.3 s, late 6 s, period 18 s
    kvtest::KvOutCapture out;
    // Just below the early time of 0.3 s nothing is taken, while exactly 0.3 is enough.
    now = 0.29;
    detector.Update();
    EXPECT_FALSE(detector.mEarlyState.IsMeasured());
    now = 0.3;
    detector.Update();
    EXPECT_EQ(detector.mEarlyState.mMeasurementTimestampS, 0.3);
    // The late state was due at 6 s but is taken now, because snapshots happen only inside Update
    // and carry the time of that call.
    now = 18.0;
    detector.Update();
    EXPECT_FALSE(detector.mCurrentState.IsMeasured()) << "due only strictly after the period";
    EXPECT_EQ(detector.mLateState.mMeasurementTimestampS, 18.0);
    now = 18.5;
    detector.Update();
    EXPECT_NE(out.Text().find("DebugLegacyCodeMemLeakDetector: Current state:\n  rec[0]: "), std::string::npos);
    EXPECT_TRUE(Logged("DebugLegacyCodeMemLeakDetector::Update: This is the first update - nothing to compare the "
                       "current state with"));

    out.Clear();
    // 18.1 s after the last current state at 18.5, so a new one is due, and this time there is an
    // earlier one to compare with.
    now = 36.6;
    detector.Update();
    EXPECT_NE(out.Text().find("EvaluateChangeInTContObjects: no anomalies were detected\n"), std::string::npos);
    EXPECT_NE(out.Text().find("EvaluateChangeInGeometryClasses: no anomalies were detected\n"), std::string::npos);

    // A pool grown by one block of 256 elements is an anomaly.
    std::vector<void*> elms;
    // One more than the free elements, so the last allocation forces the pool to add a block.
    const uint32_t toTake = pool->GetFreeCount() + 1;
    for (uint32_t i = 0; i < toTake; ++i)
        elms.push_back(pool->AllocElm());
    out.Clear();
    // 18.4 s after 36.6. The allowance for so short a time is tiny, so a whole new block exceeds
    // it.
    now = 55.0;
    detector.Update();
    EXPECT_NE(out.Text().find("Possible anomaly detected - TCont class #"), std::string::npos) << out.Text();
    // The pool belongs to the process, not to the test, so the elements go back to it.
    for (void* elm : elms)
        pool->FreeElm(elm);

    // A new coefficient moves the next current measurement but takes no
    // one-shot snapshot again.
    detector.SetTimeCf(1.0);
    // The trigger is recomputed for the new coefficient, 0.3 / 0.01 = 30, but the measurement
    // already taken keeps its time.
    EXPECT_EQ(detector.mEarlyState.mTriggerTimestampS, 30.0);
    EXPECT_EQ(detector.mEarlyState.mMeasurementTimestampS, 0.3);
    // 1799 s after the measurement at 55, one short of the new period of 1800, so the current
    // state stays. The early trigger of 30 has also passed, yet its snapshot is not repeated.
    now = 1854.0;
    detector.Update();
    EXPECT_EQ(detector.mCurrentState.mMeasurementTimestampS, 55.0);
    EXPECT_EQ(detector.mEarlyState.mMeasurementTimestampS, 0.3);
    // 1800.5 s after 55, now past the period.
    now = 1855.5;
    detector.Update();
    EXPECT_EQ(detector.mCurrentState.mMeasurementTimestampS, 1855.5);
}

TEST_F(LegacyCodeMemLeakDetectorTest, NegativeTriggerIsNeverDue)
{
    Detector detector = MakeDetector();
    // A trigger of -1 lies before any clock value, so a plain comparison with the time would call
    // it due; it has to be treated as switched off.
    detector.mEarlyState.mTriggerTimestampS = -1.0;
    now = 100.0;
    detector.Update();
    EXPECT_FALSE(detector.mEarlyState.IsMeasured());
}
} // namespace
