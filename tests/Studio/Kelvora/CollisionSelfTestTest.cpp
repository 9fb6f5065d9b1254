/*
 * Feeds sequences of collision results to a CollisionSelfTestMonitor and checks which of them it
 * reports. The monitor carries state from one Observe() to the next, so the order of the steps is
 * part of each case. An empty string from Observe() means nothing to report; after a report,
 * MessageType() tells a status change (13) from a jump in distance (14).
 */
#include "Studio/Kelvora/CollisionSelfTest.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using ke::studio::CollisionSelfTestMonitor;
using Kind = CollisionSelfTestMonitor::Kind;

// Sets only what decides whether a report is due; the other fields keep their defaults.
KERendVolume::CDResult Result(int32_t code, double distance)
{
    KERendVolume::CDResult result;
    result.code = code;
    result.distance = distance;
    return result;
}

struct Step
{
    // 3 is a hit and 1 is no hit in these sequences.
    int32_t code;
    double distance;
    bool reported;
    int16_t type; // of a report
};

// One monitor sees all the steps, and the name and step index in the messages locate a failure.
void Watch(Kind kind, const std::vector<Step>& steps, const char* name)
{
    CollisionSelfTestMonitor monitor(kind);
    for (size_t i = 0; i < steps.size(); ++i)
    {
        const std::string report = monitor.Observe(Result(steps[i].code, steps[i].distance));
        EXPECT_EQ(!report.empty(), steps[i].reported) << name << " step " << i << ": " << report;
        if (steps[i].reported)
        {
            EXPECT_EQ(monitor.MessageType(), steps[i].type) << name << " step " << i;
        }
    }
}

// A step's percentage is taken from the step before it: 8600 * 0.951 is 4.9 % down and stays
// quiet, while 9500 to 9000 is 5.3 % down and is reported.
TEST(CollisionSelfTestMonitor, OnlyStatusChangesAndJumpsBeyondFivePercentAreReported)
{
    // Ray: distances in DC (8192 a metre).
    Watch(Kind::Ray,
        {
            {3, 8192, false, 0},   // the first run only sets the previous result
            {3, 8600, false, 0},   // +4.98 %
            {3, 8600 * 0.951, false, 0},
            {3, 9500, true, 14},   // +16 %
            {3, 9000, true, 14},   // -5.3 %
            {1, 1e34, true, 13},   // hit to no hit
            {1, 1e34, false, 0},   // still nothing found
            {3, 8192, true, 13},
        },
        "ray");
    // Capsule: the depth is minus the distance, watched only while it hits.
    Watch(Kind::Capsule,
        {
            {3, -100, false, 0},
            {3, -104, false, 0},
            {3, -200, true, 14},
            {1, 1e34, true, 13},
            {1, -5, false, 0},     // no hit: the depth does not count
            {3, -5, true, 13},
        },
        "capsule");
}

TEST(CollisionSelfTestMonitor, TheReportNamesBothResultsInMetres)
{
    CollisionSelfTestMonitor ray(Kind::Ray);
    ray.Observe(Result(3, 8192));
    KERendVolume::CDResult next = Result(3, 16384);
    next.entityId = 4;
    next.voxelMSdp = 10;
    next.pos.x = 1;
    next.pos.y = 2;
    next.pos.z = 3;
    next.cpuTime = 0.0025;
    // Distances are divided by 8192, so 8192 and 16384 print as 1.000 and 2.000; the position is
    // printed as given, and 0.0025 s becomes 2.500ms.
    EXPECT_EQ(ray.Observe(next), "\n!!!\nCD result changed abruptly: status: 3->3 t:1.000->2.000 ent=4 @vx_msdp=10 "
                                 "@(1,2,3) took 2.500ms\n!!!\n");
    CollisionSelfTestMonitor capsule(Kind::Capsule);
    capsule.Observe(Result(3, -819.2));
    // The depth flips the sign: 819.2 / 8192 gives 0.100. The text stops at the arrow because the
    // new result has no hit.
    EXPECT_NE(capsule.Observe(Result(1, 1e34)).find("status: 3->1 depth:0.100->"), std::string::npos);
}
} // namespace
