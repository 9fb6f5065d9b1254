/*
 * Checks how a memory report merges two sources: entries that components add by name, and figures
 * held in fields of its own. GetBytes and GetCounts return copies in which each named figure
 * replaces an entry with the same name, while the stored maps stay as they were.
 */
#include "Core/Misc/MemoryUsageReport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <utility>

namespace
{
using ::testing::Pair;
using ::testing::UnorderedElementsAre;

TEST(MemoryUsageReport, ANewReportShowsExactlyTheNamedFiguresAtZero)
{
    const ke::MemoryUsageReport report;
    EXPECT_THAT(report.GetBytes(), UnorderedElementsAre(Pair("Assets - Cache", 0u), Pair("Assets - Resources", 0u),
                                                        Pair("Assets - Sys", 0u), Pair("UI", 0u)));
    EXPECT_THAT(report.GetCounts(), UnorderedElementsAre(Pair("Assets - All", 0u), Pair("Assets - Cached", 0u),
                                                         Pair("Assets - Loaded", 0u)));
    EXPECT_TRUE(report.resourcesByType.empty());
}

TEST(MemoryUsageReport, NamedFiguresReplaceComponentEntriesOnlyInTheCopies)
{
    ke::MemoryUsageReport report;
    // Repeated additions under one name are summed: 100 + 20 gives 120.
    report.AddBytes("Log System", 100);
    report.AddBytes("Log System", 20);
    // This name collides with a named figure, so the copy must show the 4 set below, not 5 or 9.
    // The 999 items are replaced in the same way.
    report.AddBytes("UI", 5);
    report.AddItems("Assets - All", 999);
    report.AddItems("Log Entries", 3);
    report.assetsCacheBytes = 1;
    report.assetsResourceBytes = 2;
    report.assetsSysBytes = 3;
    report.uiBytes = 4;
    report.assetsAll = 0xFFFFFFFFu; // widened without sign extension
    report.assetsCached = 6;
    report.assetsLoaded = 7;
    const auto bytesBefore = report.bytes;
    const auto countsBefore = report.counts;

    const auto bytes = report.GetBytes();
    EXPECT_THAT(bytes, UnorderedElementsAre(Pair("Log System", 120u), Pair("Assets - Cache", 1u),
                                            Pair("Assets - Resources", 2u), Pair("Assets - Sys", 3u), Pair("UI", 4u)));
    const auto counts = report.GetCounts();
    EXPECT_THAT(counts, UnorderedElementsAre(Pair("Log Entries", 3u), Pair("Assets - All", 4294967295u),
                                             Pair("Assets - Cached", 6u), Pair("Assets - Loaded", 7u)));

    EXPECT_EQ(report.bytes, bytesBefore);
    EXPECT_EQ(report.counts, countsBefore);
    // A second call must give the same result, so nothing builds up between calls.
    EXPECT_EQ(report.GetBytes(), bytes);
    EXPECT_EQ(report.GetCounts(), counts);
}
} // namespace
