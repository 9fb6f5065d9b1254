#include "kvPhys/RendGraph.h"

#include "kv_t/OutputCapture.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
using namespace KE_GLSL_SHADERS;

int32_t PutProgram(_Program* program)
{
    _SlotTable& table = g_Programs;
    const int32_t index = table.highWater++;
    if (table.slots.size() <= size_t(index))
        table.slots.resize(size_t(index) + 1);
    if (table.usedBits.size() * 32 <= size_t(index))
        table.usedBits.resize(size_t(index) / 32 + 1);
    table.slots[size_t(index)] = program;
    table.usedBits[size_t(index) / 32] |= 1u << (uint32_t(index) % 32);
    ++table.count;
    return index;
}

// Moves every level window of a side somewhere and marks its cells found.
void Touch(_VRendGraph::Side& side)
{
    for (KvLevelBuffer& level : side.lodGrid.buffers.levels)
    {
        level.origin[0] = level.origin[1] = level.origin[2] = 8;
        for (int32_t i = 0; i < level.CellCount(); ++i)
            level.cells[i] = QvLodCell{0, 3, 16};
        level.clearedCells = 0;
    }
}

bool Invalidated(const _VRendGraph::Side& side)
{
    for (const KvLevelBuffer& level : side.lodGrid.buffers.levels)
    {
        if (level.origin[0] != INT_MAX || level.origin[1] != INT_MAX || level.origin[2] != INT_MAX ||
            level.clearedCells != uint64_t(level.CellCount()))
            return false;
        for (int32_t i = 0; i < level.CellCount(); ++i)
            if (level.cells[i].level != -1 || level.cells[i].kind != 0)
                return false;
    }
    return true;
}

bool Untouched(const _VRendGraph::Side& side)
{
    for (const KvLevelBuffer& level : side.lodGrid.buffers.levels)
        if (level.origin[0] != 8 || level.clearedCells != 0 || level.cells[0].level != 3)
            return false;
    return true;
}

TEST(VRendGraph, ConstructionGivesBothSidesEveryLevelWindow)
{
    _VRendGraph graph;
    for (const _VRendGraph::Side& side : graph.sides)
    {
        EXPECT_EQ(side.sideId, 0);
        for (const KvLevelBuffer& level : side.lodGrid.buffers.levels)
        {
            ASSERT_NE(level.cells, nullptr);
            EXPECT_EQ(level.CellCount(), 128);
            EXPECT_EQ(level.origin[0], INT_MAX);
        }
    }
    EXPECT_EQ(graph.resources[0].materialIndex, -1);
}

TEST(VRendGraph, InvalidationResetsOnlyTheSelectedSides)
{
    const struct
    {
        int32_t sideIds[2];
        uint64_t mask;
        bool first, second;
    } cases[] = {
        {{0, 0}, 1, true, true},   // both sides answer to bit 0 after construction
        {{0, 1}, 2, false, true},  // the second side alone
        {{0, 1}, 3, true, true},   //
        {{0, 1}, 4, false, false}, // no side's bit: nothing
        {{5, 63}, uint64_t(1) << 63, false, true},
        {{0, 1}, 0, false, false},
    };
    _VRendGraph graph;
    for (const auto& c : cases)
    {
        for (int s = 0; s < 2; ++s)
        {
            graph.sides[s].sideId = c.sideIds[s];
            Touch(graph.sides[s]);
        }
        graph.InvalidateBox(AABB3i{-4, -4, -4, 4, 4, 4}, c.mask, 0);
        EXPECT_EQ(Invalidated(graph.sides[0]), c.first) << c.mask;
        EXPECT_EQ(Untouched(graph.sides[0]), !c.first) << c.mask;
        EXPECT_EQ(Invalidated(graph.sides[1]), c.second) << c.mask;
        EXPECT_EQ(Untouched(graph.sides[1]), !c.second) << c.mask;
    }
}

std::vector<uint32_t> g_deleted;
bool RecordDeletion(uint32_t name)
{
    g_deleted.push_back(name);
    return true;
}

struct TeardownCase
{
    int32_t materialIndex;
    bool withDeleter;
    bool removes;
};

TEST(VRendGraph, TeardownRemovesTheFirstSidesMaterialProgramOnce)
{
    for (const TeardownCase& c : {TeardownCase{1, true, true}, TeardownCase{1, false, true},
                                  TeardownCase{-1, true, false}, TeardownCase{2, true, false}})
    {
        _Program* program = NewProgram();
        program->glProgram = 77;
        program->useCount = 5;
        const int32_t id = PutProgram(program);
        std::vector<QvObjMaterial> materials(2);
        // The first entry of kind 2 wins over an earlier one of kind 1.
        materials[1].slots.pairs[0][0] = 1;
        materials[1].slots.pairs[0][1] = -1;
        materials[1].slots.pairs[1][0] = 2;
        materials[1].slots.pairs[1][1] = id;
        g_deleted.clear();

        _VRendGraph graph;
        graph.resources[0].materialIndex = c.materialIndex;
        graph.deleteGlProgram = c.withDeleter ? &RecordDeletion : nullptr;
        kvtest::KvOutCapture capture;
        graph.Shutdown(materials.data(), 2);

        EXPECT_EQ(capture.Text(), c.removes ? "TODO: _VResource: Remove the material properly.\n" : "");
        EXPECT_EQ(g_deleted, (c.removes && c.withDeleter ? std::vector<uint32_t>{77} : std::vector<uint32_t>{}));
        EXPECT_EQ(g_Programs.IsUsed(id), !c.removes);
        EXPECT_EQ(graph.resources[0].materialIndex, -1);
        for (const _VRendGraph::Side& side : graph.sides)
            for (const KvLevelBuffer& level : side.lodGrid.buffers.levels)
                EXPECT_EQ(level.cells, nullptr);
        if (!c.removes)
        {
            EXPECT_EQ(program->useCount, 5u);
            program->glProgram = 0;
            RemoveProgram(id, false);
        }
        // Invalidation after teardown finds no cells.
        graph.InvalidateBox(AABB3i{0, 0, 0, 1, 1, 1}, ~uint64_t(0), 0);
    }
}
} // namespace
