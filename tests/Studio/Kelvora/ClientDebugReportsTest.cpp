#include "Studio/Kelvora/ClientDebugReports.h"

#include "Scene/LegacyCodeMemLeakDetector.h"
#include "kv_t/OutputCapture.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
TEST(ClientDebugReports, TheFootprintLineFollowsTheFirstFrameAndTenPercentChanges)
{
    struct Case
    {
        bool first;
        int64_t pages, previous;
        bool due;
    };
    const Case cases[] = {
        {true, 0, 0, true},     // the first frame, even without pages
        {false, 0, 0, false},   // nothing stored, nothing changed
        {false, 10, 0, true},   // the first pages
        {false, 109, 100, false},
        {false, 110, 100, true},
        {false, 90, 100, true},
        {false, 91, 100, false},
        {false, 0, 5, true},    // all pages gone
        {false, 100, 100, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ke::studio::FootprintReportDue(c.first, c.pages, c.previous), c.due)
            << c.first << " " << c.pages << " " << c.previous;
}

// The footprint report prints the client's whole measurement, the volume
// renderer's buffer among it, on the first frame only while nothing moves.
TEST(ClientDebugReports, TheFirstFootprintPrintsTheClientState)
{
    using Detector = ke::scene::DebugLegacyCodeMemLeakDetector;
    Detector::SetMeasurementSources({.geometry = {},
                                     .streaming = {},
                                     .volumeRendererBytes = [] { return uint64_t{4096}; },
                                     .rendererEntities = {},
                                     .legacyPhysicsObjects = {}});
    ke::studio::ClientDebugReports reports;
    for (const uint64_t frame : {1u, 2u})
    {
        kvtest::KvOutCapture out;
        reports.SendClientDebugReports(frame);
        const std::string text = out.Text();
        const bool first = frame == 1;
        EXPECT_EQ(text.find("Client state: \n") != std::string::npos, first) << text;
        EXPECT_EQ(text.find("kevv_rend") != std::string::npos, first) << text;
    }
    Detector::SetMeasurementSources({});
}
} // namespace
