/*
 * Runs the same edits on a UIDrawStream of uint32_t and on a std::vector, which serves as the
 * reference for contents, size and emptiness. A table of lambda pairs carries the edits, and each
 * pair gets a fresh stream and vector holding 1, 2, 3, so no case depends on another. Two further
 * tests cover writing through the pointer that Grow returns, and copying, moving and
 * bounds-checked reads.
 */
#include "UI/UIDrawStream.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

namespace
{
using ke::ui::UIDrawStream;
using Stream = UIDrawStream<uint32_t>;

// Each edit on a stream and on a std::vector holding the same entries
// leaves both alike, through growth, inserts in the middle and sources
// inside the stream itself (which growing would move under the copy).
TEST(UIDrawStreamTest, EditsMatchAVector)
{
    // Both lambdas must describe the same logical edit, since only their results are compared with
    // each other and no expected entries are written down.
    struct Case
    {
        const char* name;
        std::function<void(Stream&)> onStream;
        std::function<void(std::vector<uint32_t>&)> onVector;
    };
    const std::vector<Case> cases{
        {"push past capacity",
         [](Stream& s) {
             for (uint32_t i = 0; i < 100; ++i)
                 s.push_back(i);
         },
         [](std::vector<uint32_t>& v) {
             for (uint32_t i = 0; i < 100; ++i)
                 v.push_back(i);
         }},
        {"push own entry", [](Stream& s) { s.push_back(s[0]); }, [](std::vector<uint32_t>& v) { v.push_back(v[0]); }},
        {"resize with value", [](Stream& s) { s.resize(40, 9); }, [](std::vector<uint32_t>& v) { v.resize(40, 9); }},
        {"shrink", [](Stream& s) { s.resize(1); }, [](std::vector<uint32_t>& v) { v.resize(1); }},
        {"fill in the middle", [](Stream& s) { s.insert(s.begin() + 1, 3, 7); },
         [](std::vector<uint32_t>& v) { v.insert(v.begin() + 1, 3, 7); }},
        {"range at the front",
         [](Stream& s) {
             const std::vector<uint32_t> more{5, 6};
             s.insert(s.begin(), more.begin(), more.end());
         },
         [](std::vector<uint32_t>& v) {
             const std::vector<uint32_t> more{5, 6};
             v.insert(v.begin(), more.begin(), more.end());
         }},
        {"own entries at the end", [](Stream& s) { s.insert(s.end(), s.begin(), s.end()); },
         [](std::vector<uint32_t>& v) {
             // The standard forbids inserting a vector's own range into itself, so the reference
             // goes through a copy, while the stream is handed its own iterators. Both should end
             // as 1, 2, 3, 1, 2, 3.
             const std::vector<uint32_t> copy = v;
             v.insert(v.end(), copy.begin(), copy.end());
         }},
        {"list at the end",
         [](Stream& s) {
             s.insert(s.end(), {8, 9});
         },
         [](std::vector<uint32_t>& v) {
             v.insert(v.end(), {8, 9});
         }},
        {"assign a count", [](Stream& s) { s.assign(5, 4); }, [](std::vector<uint32_t>& v) { v.assign(5, 4); }},
        {"assign own tail", [](Stream& s) { s.assign(s.begin() + 1, s.end()); },
         [](std::vector<uint32_t>& v) { v.assign(v.begin() + 1, v.end()); }},
        {"clear", [](Stream& s) { s.clear(); }, [](std::vector<uint32_t>& v) { v.clear(); }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Stream stream{1, 2, 3};
        std::vector<uint32_t> vector{1, 2, 3};
        c.onStream(stream);
        c.onVector(vector);
        EXPECT_EQ(stream, vector);
        EXPECT_EQ(stream.size(), vector.size());
        EXPECT_EQ(stream.empty(), vector.empty());
    }
}

// Grow hands out the entries for the caller to write, behind the ones there.
TEST(UIDrawStreamTest, GrowAppendsEntriesToWrite)
{
    Stream stream{1};
    for (uint32_t i = 0; i < 50; ++i)
    {
        // The pointer is fetched anew each round and both entries are written at once, because a
        // later Grow may move the storage.
        uint32_t* const at = stream.Grow(2);
        at[0] = i;
        at[1] = i + 100;
    }
    // One initial entry plus 50 rounds of two make 101. Round i fills indices 1 + 2i and 2 + 2i,
    // so the last round, i = 49, puts 49 at index 99 and 149 at index 100.
    ASSERT_EQ(stream.size(), 101U);
    EXPECT_EQ(stream[0], 1U);
    EXPECT_EQ(stream[99], 49U);
    EXPECT_EQ(stream.back(), 149U);
    EXPECT_GE(stream.capacity(), stream.size());
}

// Copies own their entries; a move leaves the source empty; at() beyond the
// end throws.
TEST(UIDrawStreamTest, CopiesMovesAndChecks)
{
    Stream original{1, 2, 3};
    Stream copy = original;
    copy[0] = 9;
    EXPECT_EQ(original, (std::vector<uint32_t>{1, 2, 3}));
    copy = original;
    EXPECT_EQ(copy, original);
    Stream moved = std::move(copy);
    EXPECT_EQ(moved, original);
    EXPECT_TRUE(copy.empty()); // NOLINT(bugprone-use-after-move): a moved stream is empty
    // Assigning a shorter list must drop the old entries: index 1 was valid before and is out of
    // range now.
    moved = {4};
    EXPECT_EQ(moved, (std::vector<uint32_t>{4}));
    EXPECT_EQ(moved.at(0), 4U);
    EXPECT_THROW((void)moved.at(1), std::out_of_range);
}
} // namespace
