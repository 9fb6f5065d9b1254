/*
 * Checks how programs and shaders leave their slot tables, what cleaning up a program that holds a
 * GL object prints, and how a slot value is looked up by key. The tables are globals, so the
 * removal test compares with the mark and count it reads itself, not with fixed numbers. The
 * helpers put records in, RemoveProgram takes them out, and the fixture collects printed text in a
 * string for the tests to compare.
 */
#include "kvGfxStructs/keGlslShaders.h"

#include "kv_t/PrintStream.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
using namespace KE_GLSL_SHADERS;

// A global because the output callback is a plain function that gets only the text.
std::string g_printed;

void Capture(const char* text)
{
    g_printed += text;
}

// The program never fills a slot: the tests put records past the high-water
// mark themselves.
template <typename Record>
int32_t PutInSlot(_SlotTable& table, Record* record)
{
    // Takes the slot at the mark and ignores the free list, so records put in one after the other
    // get rising indices.
    const int32_t index = table.highWater++;
    if (table.slots.size() <= size_t(index))
        table.slots.resize(size_t(index) + 1);
    // One word holds 32 slots. Index 32 with one word gives 32 <= 32 and grows to two; its bit is
    // then bit 0 of word 1.
    if (table.usedBits.size() * 32 <= size_t(index))
        table.usedBits.resize(size_t(index) / 32 + 1);
    table.slots[size_t(index)] = record;
    table.usedBits[size_t(index) / 32] |= 1u << (uint32_t(index) % 32);
    ++table.count;
    return index;
}

int32_t PutProgram(const char* name, uint32_t glProgram, const int32_t shaders[3])
{
    _Program* program = NewProgram();
    if (name != nullptr)
        program->name.Assign(name);
    program->glProgram = glProgram;
    for (int i = 0; i < 3; ++i)
        program->shaders[i] = shaders[i];
    return PutInSlot(g_Programs, program);
}

class keGlslShadersTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        g_printed.clear();
        // Saved before the flags are replaced, so that TearDown can put them back.
        m_flags = kvOut.GetFlags();
        kvOut.SetOutputCallback(&Capture);
        kvOut.SetFlags(kvPrintCallbackOutput);
    }
    void TearDown() override
    {
        kvOut.SetOutputCallback(nullptr);
        kvOut.SetFlags(m_flags);
    }

private:
    uint32_t m_flags = 0;
};

TEST_F(keGlslShadersTest, RemovingAProgramFreesItsSlotAndItsShaders)
{
    const int32_t base = g_Programs.highWater;
    const int32_t shader = PutInSlot(g_Shaders, NewShader());
    const int32_t withShaders[3] = {shader, -1, -1};
    const int32_t none[3] = {-1, -1, -1};
    const int32_t first = PutProgram("p", 7, withShaders);
    const int32_t second = PutProgram(nullptr, 0, none);
    EXPECT_EQ(first, base);
    UseProgram(first);
    UseProgram(first);
    EXPECT_EQ(static_cast<_Program*>(g_Programs.slots[size_t(first)])->useCount, 2u);

    const int32_t count = g_Programs.count;
    // The program has been used twice and still holds a GL number, yet it is removed.
    RemoveProgram(first, true);
    EXPECT_FALSE(g_Programs.IsUsed(first));
    EXPECT_EQ(g_Programs.freeHead, first);
    EXPECT_EQ(g_Programs.count, count - 1);
    EXPECT_EQ(g_Programs.highWater, base + 2) << "not the top slot";
    EXPECT_FALSE(g_Shaders.IsUsed(shader)) << "its shaders went with it";
    EXPECT_TRUE(g_printed.empty()) << "a removed program is no error";

    // The mark drops by one slot only, although the slot below it is free as well.
    RemoveProgram(second, false);
    EXPECT_EQ(g_Programs.highWater, base + 1) << "the top slot lowers the mark";
    // Removing the same index again, or one outside the table, must not lower the count a second
    // time.
    RemoveProgram(second, false);
    RemoveProgram(-1, true);
    RemoveProgram(1 << 20, true);
    RemoveShader(1 << 20);
    EXPECT_EQ(g_Programs.count, count - 2) << "free and outside slots are left alone";
}

TEST_F(keGlslShadersTest, CleaningUpAProgramThatHoldsAGlObjectIsReported)
{
    _Program* program = NewProgram();
    program->name.Assign("p");
    program->glProgram = 3;
    program->useCount = 4;
    program->Cleanup(false);
    EXPECT_EQ(g_printed, "Error: Program \"p\" was not removed prior to calling _Program::Cleanup().\n");
    EXPECT_EQ(program->glProgram, 0u);
    EXPECT_EQ(program->useCount, 0u);
    EXPECT_EQ(program->shaders[0], -1);
    g_printed.clear();
    // The first cleanup also cleared the name, so the second message prints a question mark.
    program->glProgram = 1;
    program->Cleanup(true);
    EXPECT_EQ(g_printed, "Error: Program \"?\" was not removed prior to calling _Program::Cleanup().\n");
}

TEST(keGlslShadersValueTest, FindSlotValueFindsTheNthPairOfAKeyBeforeTheFirstZeroKey)
{
    _SlotValueTable table;
    const int32_t pairs[][2] = {{1, 10}, {2, 20}, {1, 11}, {0, 99}, {1, 12}};
    for (size_t i = 0; i < std::size(pairs); ++i)
    {
        table.pairs[i][0] = pairs[i][0];
        table.pairs[i][1] = pairs[i][1];
    }
    // The last argument counts matches from 0, so 1 asks for the second pair with that key.
    EXPECT_EQ(FindSlotValue(table, 2, 0), 20);
    EXPECT_EQ(FindSlotValue(table, 1, 0), 10);
    EXPECT_EQ(FindSlotValue(table, 1, 1), 11);
    EXPECT_EQ(FindSlotValue(table, 1, 2), -1) << "the search stops at key 0";
    EXPECT_EQ(FindSlotValue(table, 3, 0), -1);
    _SlotValueTable full;
    // With no zero key the end of the table stops the search: match 15 is the last pair.
    for (auto& pair : full.pairs)
        pair[0] = 5, pair[1] = 6;
    EXPECT_EQ(FindSlotValue(full, 5, 15), 6);
    EXPECT_EQ(FindSlotValue(full, 5, 16), -1) << "sixteen pairs at most";
}
} // namespace
