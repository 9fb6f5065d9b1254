#include "Studio/Kelvora/ClientDebugReports.h"

#include <gtest/gtest.h>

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
} // namespace
