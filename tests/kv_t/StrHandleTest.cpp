/*
 * Checks the string table and the handles that own one slot in it. A handle starts at index -1,
 * takes a slot from the shared TStrTable when it first needs one, and the slot owns a buffer whose
 * size is rounded up to a size class. Buffers up to 192 bytes come from pools and larger ones from
 * the heap, so a growing or shrinking text can move between the two. The tests look at the slot's
 * buffer size and at pool counts as well as at the text, since a moved buffer is invisible in the
 * text alone.
 */
#include "kv_t/StrHandle.h"

#include "kv_t/ElmPool.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace
{
// Gives the size class of the buffer, not the text length. The handle must already have a slot,
// because its index is used to look one up in the shared table.
int32_t BufferSize(const TStrHandle& handle)
{
    return TStrTable::Instance().Slot(handle.GetIndex()).m_size;
}

TEST(StrTable, FirstSlotIsOneAndGrowthIsByWholeChunks)
{
    // A table of its own, since the shared instance may already have slots in use and would not
    // start at 1.
    auto table = std::make_unique<TStrTable>();
    EXPECT_EQ(table->AllocSlot(), 1);
    // Slot 0 is never handed out, so the first chunk of 2048 yields 2047 slots, and the 2048th
    // request has to add a chunk.
    for (int i = 2; i <= 2047; ++i)
        ASSERT_EQ(table->AllocSlot(), i);
    EXPECT_EQ(table->GetCapacity(), 2048);
    EXPECT_EQ(table->AllocSlot(), 2048);
    EXPECT_EQ(table->GetCapacity(), 4096);

    table->FreeSlot(5);
    table->FreeSlot(9);
    EXPECT_EQ(table->AllocSlot(), 9) << "slots are reused last-in first-out";
    EXPECT_EQ(table->AllocSlot(), 5);
    // Had either index been put on the free list, the next AllocSlot would return it instead of
    // 2049, the first slot never used.
    table->FreeSlot(0);
    table->FreeSlot(4096);
    EXPECT_EQ(table->AllocSlot(), 2049) << "indices outside the table are ignored";
}

TEST(StrTable, SizeClasses)
{
    // The classes are powers of two and the sizes halfway between them from 24 up: 33 gives 48 and
    // 49 gives 64. The largest is 3 << 29, because the next one, 2^31, does not fit in int32_t;
    // requests above it give -1.
    const std::pair<int32_t, int32_t> classes[] = {{1, 8},    {8, 8},     {9, 16},    {12, 16},   {16, 16},
                                                   {17, 24},  {25, 32},   {33, 48},   {49, 64},   {65, 96},
                                                   {97, 128}, {129, 192}, {193, 256}, {257, 384}, {513, 768},
                                                   {(1 << 30) + 1, 3 << 29}, {(3 << 29) + 1, -1}, {INT32_MAX, -1}};
    for (const auto& [request, size] : classes)
        EXPECT_EQ(_TStr2Elm::SizeClass(request), size) << request;
}

TEST(StrHandle, BuffersComeFromThePoolsUpTo192Bytes)
{
    TContTypeRecord* pool192 = TContTypeRecord::GetStrBuf192();
    const uint32_t usedBefore = pool192->CountUsedElms();
    TStrHandle handle;
    // The terminator counts: 7 characters fill the 8-byte class exactly and 8 characters need 9
    // bytes, so 16. In the same way 191 characters are the longest text for the 192-byte pool.
    handle.Assign(std::string(7, 'a').c_str());
    EXPECT_EQ(BufferSize(handle), 8);
    handle.Assign(std::string(8, 'b').c_str());
    EXPECT_EQ(BufferSize(handle), 16);
    handle.Assign(std::string(191, 'c').c_str());
    EXPECT_EQ(BufferSize(handle), 192);
    EXPECT_EQ(pool192->CountUsedElms(), usedBefore + 1);
    handle.Assign(std::string(192, 'd').c_str());
    EXPECT_EQ(BufferSize(handle), 256);
    EXPECT_EQ(pool192->CountUsedElms(), usedBefore) << "the pooled buffer went back, the larger one is a heap one";
    EXPECT_EQ(std::string(handle.CStr()), std::string(192, 'd'));
}

TEST(StrHandle, AssignReserveAndRelease)
{
    TStrHandle handle;
    EXPECT_EQ(handle.CStr(), nullptr);
    ASSERT_EQ(handle.Assign("0123456789"), 0);
    const char* own = handle.CStr();
    EXPECT_EQ(handle.Assign(own), 0);
    EXPECT_EQ(handle.CStr(), own) << "assigning the handle's own text changes nothing";

    ASSERT_EQ(handle.Reserve(20), 0);
    EXPECT_STREQ(handle.CStr(), "0123456789");
    EXPECT_EQ(BufferSize(handle), 24);
    // Both sizes are above the largest class, so no buffer can be chosen and the current one must
    // be left in place.
    for (int32_t huge : {INT32_MAX, INT32_MAX - 1})
    {
        EXPECT_EQ(handle.Reserve(huge), -1) << huge;
        EXPECT_STREQ(handle.CStr(), "0123456789") << "a refused reservation keeps the text";
    }

    _TStr2Elm& slot = TStrTable::Instance().Slot(handle.GetIndex());
    // A request of 4 gives the 8-byte class, which holds 7 characters and the terminator.
    ASSERT_EQ(slot.Reserve(4, true), 0);
    EXPECT_STREQ(handle.CStr(), "0123456") << "a smaller class keeps what fits and stays terminated";

    handle.Release();
    EXPECT_EQ(handle.GetIndex(), -1);
    EXPECT_EQ(handle.CStr(), nullptr);
    handle.Release();
    EXPECT_EQ(handle.GetIndex(), -1) << "releasing a handle without a slot only resets it";

    // Unlike Append with a null text, this takes no slot for a handle that has none.
    EXPECT_EQ(handle.Assign(nullptr), 0);
    EXPECT_EQ(handle.GetIndex(), -1);
}

TEST(StrHandle, AssignConcat)
{
    TStrHandle handle;
    handle.AssignConcat("Timer/", "Physics");
    EXPECT_STREQ(handle.CStr(), "Timer/Physics");
    handle.AssignConcat(nullptr, "only");
    EXPECT_STREQ(handle.CStr(), "only");
    TStrHandle empty;
    empty.AssignConcat(nullptr, nullptr);
    EXPECT_GT(empty.GetIndex(), 0);
    EXPECT_EQ(empty.CStr(), nullptr) << "two null parts leave the slot without a buffer";
}

// A text taken from inside the handle's own buffer, whose buffer changes
// size class on the way: the old buffer is freed before the copy.
TEST(StrHandle, AssignFromInsideItsOwnText)
{
    struct Case
    {
        size_t length; // of the text held first
        size_t offset; // where the assigned text starts in it
    };
    // With the terminator, {16, 2} goes from the 24-byte class to 16 and {300, 250} from 384 on
    // the heap to 64 in a pool. {40, 1} and {300, 4} still need 48 and 384, so there the source
    // and the destination can overlap.
    for (const Case& c : {Case{16, 2}, Case{40, 1}, Case{300, 4}, Case{300, 250}})
    {
        std::string held;
        for (size_t i = 0; i < c.length; ++i)
            held += char('a' + i % 26);
        TStrHandle handle;
        ASSERT_EQ(handle.Assign(held.c_str()), 0);
        ASSERT_EQ(handle.Assign(handle.CStr() + c.offset), 0);
        EXPECT_EQ(std::string(handle.CStr()), held.substr(c.offset)) << c.length << " from " << c.offset;

        ASSERT_EQ(handle.Assign(held.c_str()), 0);
        const char* own = handle.CStr();
        // The second part starts at the last character, so it is one character long, and both
        // parts point into the buffer being replaced.
        handle.AssignConcat(own + c.offset, own + c.length - 1);
        EXPECT_EQ(std::string(handle.CStr()), held.substr(c.offset) + held.back()) << c.length << " from " << c.offset;
    }
}

TEST(StrHandle, AppendGrowsThroughTheSizeClasses)
{
    TStrHandle handle;
    EXPECT_EQ(handle.Append(nullptr), 0);
    EXPECT_GT(handle.GetIndex(), 0) << "a null text still gives the handle its slot";
    EXPECT_EQ(handle.CStr(), nullptr);
    std::string expected;
    for (int i = 0; i < 40; ++i)
    {
        const std::string piece = "piece" + std::to_string(i) + ";";
        ASSERT_EQ(handle.Append(piece.c_str()), 0);
        expected += piece;
        ASSERT_STREQ(handle.CStr(), expected.c_str());
    }
    // Ten pieces of 7 characters and thirty of 8 make 310, so 311 bytes are needed: the text has
    // grown out of the pools into the 384-byte class or above.
    EXPECT_GE(BufferSize(handle), int32_t(expected.size() + 1));
    // Its own text, though the buffer moves as it grows.
    ASSERT_EQ(handle.Append(handle.CStr()), 0);
    EXPECT_EQ(std::string(handle.CStr()), expected + expected);
}

// Threads assign, read and release their own handles while others make the
// table grow; every handle keeps its own text.
TEST(StrHandle, ConcurrentUseFromManyThreads)
{
    constexpr int kThreads = 8;
    constexpr int kHandles = 1500; // together several chunks of slots
    std::vector<std::thread> threads;
    // One counter per thread, so no two threads write the same element; they are read after the
    // joins.
    std::vector<int> failures(kThreads, 0);
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t, &failures] {
            std::vector<std::unique_ptr<TStrHandle>> handles;
            // The second round takes slots while other threads are giving theirs back, so reuse is
            // exercised as well as growth.
            for (int round = 0; round < 2; ++round)
            {
                for (int i = 0; i < kHandles; ++i)
                {
                    handles.push_back(std::make_unique<TStrHandle>());
                    // Texts of 2 to 301 characters, so both pooled and heap buffers are in use at
                    // once. The thread number in front shows a text that came from another
                    // thread's handle.
                    const std::string text = std::to_string(t) + "/" + std::string(size_t(i % 300), 'x');
                    if (handles.back()->Assign(text.c_str()) != 0)
                        ++failures[t];
                }
                for (int i = 0; i < kHandles; ++i)
                {
                    const std::string text = std::to_string(t) + "/" + std::string(size_t(i % 300), 'x');
                    const char* stored = handles[size_t(i)]->CStr();
                    if (!stored || text != stored)
                        ++failures[t];
                }
                handles.clear();
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(failures[t], 0) << "thread " << t;
}
} // namespace
