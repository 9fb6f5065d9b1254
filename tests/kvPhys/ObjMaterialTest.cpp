/*
 * Checks how a material counts uses of its shader program, looks up ids in its slot pairs, and how
 * a material list presents records nobody has written. The counter test works on the global
 * g_Programs table and alters its bits and pointers directly, so it has to restore them before
 * removing its program.
 */
#include "kvPhys/ObjMaterial.h"

#include "ProgramSlot.h"

#include <gtest/gtest.h>

namespace obj_material_test
{
using namespace KE_GLSL_SHADERS;

TEST(QvObjMaterial, BumpProgramCounterOnlyForLivePrograms)
{
    _Program* program = NewProgram();
    const int32_t id = PutProgram(program);
    QvObjMaterial material;
    EXPECT_EQ(material.programId, -1);
    material.BumpProgramCounter(); // no program: nothing

    material.programId = id;
    material.BumpProgramCounter();
    material.BumpProgramCounter();
    EXPECT_EQ(program->useCount, 2u);

    // The third id is the first one past the used bitmap, the fourth lies far beyond it; neither
    // may be used to index the table.
    for (const int32_t other : {-1, INT32_MIN, static_cast<int32_t>(32 * g_Programs.BitWords()), 1 << 30})
    {
        material.programId = other;
        material.BumpProgramCounter();
    }
    EXPECT_EQ(program->useCount, 2u);

    // A slot whose bit is clear, and a used slot without a record.
    g_Programs.usedBits[size_t(id) / 32] &= ~(1u << (uint32_t(id) % 32));
    material.programId = id;
    material.BumpProgramCounter();
    EXPECT_EQ(program->useCount, 2u);
    g_Programs.usedBits[size_t(id) / 32] |= 1u << (uint32_t(id) % 32);
    g_Programs.slots[size_t(id)] = nullptr;
    // No count can change here; the point is that the call returns without following the null
    // record.
    material.BumpProgramCounter();
    // The record goes back before RemoveProgram, which then sees a consistent slot.
    g_Programs.slots[size_t(id)] = program;
    RemoveProgram(id, false);
    EXPECT_FALSE(g_Programs.IsUsed(id));
}

TEST(QvObjMaterial, SlotIdsAndPrograms)
{
    QvObjMaterial material;
    // The first value of a pair is the key FindProgram matches, 0 meaning empty; the second is the
    // id returned.
    material.slots.pairs[3][0] = 2;
    material.slots.pairs[3][1] = 7;
    material.slots.pairs[15][0] = 1;
    material.slots.pairs[15][1] = 9;
    const struct
    {
        // Index 15 is the last valid one. Unset slots and indices outside 0 to 15 both give -1.
        int32_t index, id;
    } cases[] = {{3, 7}, {0, -1}, {2, -1}, {15, 9}, {16, -1}, {-1, -1}, {INT32_MIN, -1}};
    for (const auto& c : cases)
        EXPECT_EQ(material.GetSlotId(c.index), c.id) << c.index;

    EXPECT_EQ(material.FindProgram(2, 0), -1) << "the scan stops at the empty slot 0";
    // The pairs now read (2,4), (5,6), (2,8), (2,7). The second argument counts matches from 0, so
    // match 2 for key 2 is in slot 3 and gives 7, while key 5 has no match 1.
    material.slots.pairs[0][0] = 2;
    material.slots.pairs[0][1] = 4;
    material.slots.pairs[1][0] = 5;
    material.slots.pairs[1][1] = 6;
    material.slots.pairs[2][0] = 2;
    material.slots.pairs[2][1] = 8;
    EXPECT_EQ(material.FindProgram(2, 0), 4);
    EXPECT_EQ(material.FindProgram(2, 1), 8);
    EXPECT_EQ(material.FindProgram(2, 2), 7);
    EXPECT_EQ(material.FindProgram(5, 1), -1);
}
// Every record of a list reads as a new record, by index or through the
// array, from a list whose records were never made, and a write is seen
// through either path.
TEST(QvObjMaterialList, RecordsReadAsNewUntilWrittenThroughEveryPath)
{
    // Covers both orders: reading before anything is written, and reading record 0 after a write
    // to record 63.
    for (const bool writeFirst : {false, true})
    {
        QvObjMaterialList<64> list;
        // The const reference selects the const accessors, while writes go through the non-const
        // ones.
        const QvObjMaterialList<64>& view = list;
        if (writeFirst)
            list[63].programId = 5;
        EXPECT_EQ(view[0].programId, -1) << writeFirst;
        EXPECT_EQ(view[0].GetSlotId(0), -1) << writeFirst;
        EXPECT_EQ(view.data()[63].programId, writeFirst ? 5 : -1);
        // Equal addresses show that both paths reach the same storage, not equal copies.
        EXPECT_EQ(&view.data()[10], &view[10]);
        list[10].slots.pairs[0][0] = 1;
        list[10].slots.pairs[0][1] = 9;
        EXPECT_EQ(view.data()[10].GetSlotId(0), 9) << writeFirst;
        EXPECT_EQ(view[11].GetSlotId(0), -1) << writeFirst;
    }
    EXPECT_EQ(QvObjMaterialList<64>::size(), 64u);
}
} // namespace obj_material_test
