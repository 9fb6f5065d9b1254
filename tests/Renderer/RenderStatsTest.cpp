// A new frame of the upload statistics: counters cleared, every resource
// row kept (in name order, buffers with their type) with zero writes.

#include "Renderer/RenderStats.h"

#include "Graphics/ShaderConstants.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace
{
using ke::graphics::FrameStatistics;

// Flattens a table into one string per row, in the order name, type, writes, bytes. The map
// iterates in key order, so "(unnamed)" comes before "vb" whatever the order of insertion.
std::vector<std::string> Rows(const std::map<std::string, FrameStatistics::Writes>& table)
{
    std::vector<std::string> rows;
    for (const auto& [name, row] : table)
        rows.push_back(name + " " + std::to_string(row.type) + " " + std::to_string(row.writes) + " " +
                       std::to_string(row.bytes));
    return rows;
}

TEST(RenderStatsTest, BeginFrameClearsTheCountsAndKeepsEveryRow)
{
    FrameStatistics stats;
    stats.drawCalls = 12;
    stats.vertices = 3000;
    stats.bufferWrites = 4;
    stats.bufferBytesWritten = 4096;
    stats.textureWrites = 2;
    stats.cbufferAllocations = 9;
    // A row is written as writes, bytes, type: three writes of 300 bytes in total for type 1. The
    // array index is the type too.
    stats.bufferWritesByType[1] = {3, 300, 1};
    stats.bufferWritesByType[7] = {1, 10, 7};
    stats.bufferWritesByName["vb"] = {3, 300, 1};
    stats.bufferWritesByName["(unnamed)"] = {1, 10, 7};
    stats.textureWritesByName["atlas"] = {2, 2048, 0};

    ke::renderer::RenderStats::BeginFrame(stats);

    EXPECT_EQ(stats.drawCalls, 0u);
    EXPECT_EQ(stats.vertices, 0u);
    EXPECT_EQ(stats.bufferWrites, 0u);
    EXPECT_EQ(stats.bufferBytesWritten, 0u);
    EXPECT_EQ(stats.textureWrites, 0u);
    EXPECT_EQ(stats.cbufferAllocations, 0u);
    // Covers the whole array, also the types that had no writes before the frame began.
    for (const auto& row : stats.bufferWritesByType)
    {
        EXPECT_EQ(row.writes, 0u);
        EXPECT_EQ(row.bytes, 0u);
    }
    // The type outlives the reset although the counts beside it do not, so {1, 10, 7} becomes {0,
    // 0, 7}.
    EXPECT_EQ(stats.bufferWritesByType[7].type, 7u);
    EXPECT_EQ(Rows(stats.bufferWritesByName), (std::vector<std::string>{"(unnamed) 7 0 0", "vb 1 0 0"}));
    EXPECT_EQ(Rows(stats.textureWritesByName), (std::vector<std::string>{"atlas 0 0 0"}));
}
} // namespace
