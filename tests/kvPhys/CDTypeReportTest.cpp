/*
 * Checks the collision-detection error reports: their exact console text, the matching log records
 * and the rate limiting that thins them out. The fixture supplies one object and replaces the time
 * source with a variable, so a test decides how many seconds pass between calls. Each test has its
 * own limiter, whose call count and last pass carry over from one loop to the next.
 */
#include "kvPhys/CDTypeReport.h"

#include "../kv_t/OutputCapture.h"
#include "kvPhys/CDVolume.h"
#include "kvPhys/QvObj2.h"

#include <gtest/gtest.h>

using kvphys::CDRateLimiter;

namespace
{
double g_now = 0.0;
double FakeClock()
{
    return g_now;
}

class CDTypeReport : public ::testing::Test
{
protected:
    _QvObj2_ object{};

    void SetUp() override
    {
        // g_now outlives each test and several tests move it, so every test has to start again
        // from the same time.
        g_now = 1000.0;
        kvphys::SetCDClock(&FakeClock);
        object.name.Assign("ball");
        object.path.Assign("/pile/ball");
    }
    void TearDown() override
    {
        kvphys::SetCDClock(nullptr);
        object.name.Assign(nullptr);
        object.path.Assign(nullptr);
    }

    void Declare(uint32_t simpleType, uint32_t complexType)
    {
        // This replaces the whole flags word, so both types have to be given in one call.
        object.flags = simpleType << kQvObjSimpleTypeShift | complexType << kQvObjComplexTypeShift;
    }
};

TEST_F(CDTypeReport, LimiterPassesTheFirstCallThenOneInEveryPeriodAndNeverTwiceWithinTheInterval)
{
    struct Step
    {
        int calls;
        double advance; // seconds before the calls
        int passes;
    };
    // Period 100, 10 s: a burst passes once; the next period's first call
    // waits for the interval; later bursts pass once per period.
    const Step steps[] = {{100, 0.0, 1}, {100, 5.0, 0}, {100, 5.0, 1}, {300, 20.0, 1}, {100, 0.0, 0}};
    CDRateLimiter limiter;
    int index = 0;
    for (const Step& step : steps)
    {
        // The limiter carries on through the steps, and calls 1, 101, 201 and so on are the
        // candidates. Call 101 comes 5 s after the first pass and is refused, call 201 comes at
        // exactly 10 s and passes, and of calls 301, 401 and 501 only the first is late enough.
        g_now += step.advance;
        int passes = 0;
        for (int i = 0; i < step.calls; ++i)
            passes += limiter.Pass(100, 10.0) ? 1 : 0;
        EXPECT_EQ(passes, step.passes) << "step " << index;
        ++index;
    }
}

TEST_F(CDTypeReport, ColliderReportNamesTheDeclaredTypesAndWhatTheStructureHolds)
{
    kvtest::KvOutCapture out;
    kvtest::LogCapture log;
    Capsulef capsule{};
    // Flags of 3 give simple kind 3 in the low bits and complex kind 0 above them, the two numbers
    // the report prints.
    _KvCDVolumeStruc volume{3, &capsule, nullptr};
    Declare(1, 0);
    CDRateLimiter limiter;
    // With a period of 20, calls 1, 21, 41, 61 and 81 are candidates, but the clock stands still
    // and the 5 s interval holds back the last four.
    for (int i = 0; i < 100; ++i)
        kvphys::ReportColliderTypeError(object, &volume, 709, limiter, 20, 5.0);
    EXPECT_EQ(out.Text(), "Error: _KvCD: CD volume type(s) error around line 709: cldr-simple=V_BSPHERE_COMBI "
                          "cldr-complex=V_COMPLEX_NONE vs-simple=3 (ptr:valid) vs-complex=0 (ptr:nullptr) "
                          "cldr-name=ball cldr-path=/pile/ball\n");
    ASSERT_EQ(log.Records().size(), 1u);
    EXPECT_EQ(log.Records()[0].level, kvLogLevel::Error);
    EXPECT_EQ(log.Records()[0].function, "_KvCDObjCase::<lambda_1>::operator ()");
    EXPECT_EQ(log.Records()[0].message,
              "_KvCD: CD volume type(s) error around line 709: cldr-simple=V_BSPHERE_COMBI "
              "cldr-complex=V_COMPLEX_NONE vs-simple=3 (ptr:valid) vs-complex=0 (ptr:nullptr) cldr-name=ball "
              "cldr-path=/pile/ball");
}

TEST_F(CDTypeReport, CollideeReportPrintsInvalidTypesAndAMissingStructure)
{
    kvtest::KvOutCapture out;
    kvtest::LogCapture log;
    // Complex type 6 has no name and prints as invalid, while the null structure turns both vs
    // fields into bad-vs.
    Declare(2, 6);
    CDRateLimiter limiter;
    // Period and interval are left to their defaults: 50 calls at one instant print one line, and
    // the 51st, 5 s later, prints the second.
    for (int i = 0; i < 50; ++i)
        kvphys::ReportCollideeTypeError(object, nullptr, 565, limiter);
    g_now += 5.0;
    kvphys::ReportCollideeTypeError(object, nullptr, 565, limiter);
    const std::string line = "Error: _KvCD: CD volume type(s) error around line 565: cldee-simple=V_BCAPS_COMBI "
                             "cldee-complex=invalid vs-simple=bad-vs (ptr:nullptr) vs-complex=bad-vs (ptr:nullptr) "
                             "cldee-name=ball cldee-path=/pile/ball\n";
    EXPECT_EQ(out.Text(), line + line);
    ASSERT_EQ(log.Records().size(), 2u);
    EXPECT_EQ(log.Records()[0].function, "_KvCD::<lambda_1>::operator ()");
}

TEST_F(CDTypeReport, SelfCollisionNamesTheObjectAndWhereItIsOncePerHundredAndTenSeconds)
{
    kvtest::KvOutCapture out;
    kvtest::LogCapture log;
    object.index = 7;
    // Positions count 8192 units to the metre: 28672 / 8192 = 3.50 and -8192 gives -1.00. 41 /
    // 8192 is just over 0.005, so it rounds up to 0.01, where 40 would print 0.00.
    object.position[0] = 8192 * 3 + 4096;
    object.position[1] = -8192;
    object.position[2] = 41;
    CDRateLimiter limiter;
    for (int i = 0; i < 250; ++i)
    {
        kvphys::ReportSelfCollision(object, limiter);
        g_now += 0.125; // calls 101 and 201 come more than 10 s after the one before
    }
    const std::string line =
        "Error: _KvCD: attempt to self-collide with oidx=7 (\"ball\", path=/pile/ball) at (3.50,-1.00,0.01)m - was "
        "there a multi-insertion to scene, or a missing removal, or missed marking as processed in an isect "
        "query?\n";
    EXPECT_EQ(out.Text(), line + line + line);
    ASSERT_EQ(log.Records().size(), 3u);
    EXPECT_EQ(log.Records()[0].level, kvLogLevel::Warning);
    EXPECT_EQ(log.Records()[0].function, "_KvCD");
    // Unlike the console line, the log record leaves out the position and labels the name and path
    // as legacy fields.
    EXPECT_EQ(log.Records()[0].message,
              "_KvCD: attempt to self-collide with oidx=7 legacy_name=ball legacy_path=/pile/ball - was there a "
              "multi-insertion to scene, or a missing removal, or missed marking as processed in an isect query?");

    out.Clear();
    object.name.Assign(nullptr);
    g_now += 10.0;
    // 250 calls are already counted, so the run must be long enough to reach call 301, the next
    // candidate.
    for (int i = 0; i < 100; ++i)
        kvphys::ReportSelfCollision(object, limiter);
    EXPECT_NE(out.Text().find("oidx=7 (\"?\", path="), std::string::npos) << out.Text();
}

TEST(CDTypeNames, EveryFieldValueHasAName)
{
    const char* simple[] = {"V_SCENE_SPHERE", "V_BSPHERE_COMBI", "V_BCAPS_COMBI", "V_BBOX", "invalid"};
    for (uint32_t v = 0; v < 5; ++v)
        EXPECT_STREQ(kvphys::SimpleTypeName(v), simple[v]);
    // The array index is the field value, so the order matters; 6 and 7 are the values without a
    // type.
    const char* complex[] = {"V_COMPLEX_NONE", "V_COMPLEX_HO",    "V_COMPLEX_HOCOMBI", "V_COMPLEX_WC_AA",
                             "V_COMPLEX_WC_O", "V_COMPLEX_COMBI", "invalid",           "invalid"};
    for (uint32_t v = 0; v < 8; ++v)
        EXPECT_STREQ(kvphys::ComplexTypeName(v), complex[v]);
}
} // namespace
