#include "Scene/UidRegistry.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <vector>

namespace
{
using ke::Guid;
using ke::scene::UidRegistry;

// A uid whose hash is `hash`: with a zero low word the hash is the high word
// plus the golden constant, so entries can be made to share home slots and
// to run past the end of the slots.
Guid WithHash(uint64_t hash, uint64_t tag)
{
    return Guid{hash - 0x9E3779B97F4A7C15ull + (tag << 20), 0};
}

// Runs of entries that share their home slots and wrap around the end of a
// sixteen-slot registry, erased in every position of the run; each step is
// checked against an ordered map: every remaining uid is found with its own
// value, every erased one is not, and the iteration visits each entry once.
TEST(UidRegistryTest, EraseKeepsEveryOtherEntryFindable)
{
    struct Case
    {
        std::vector<uint64_t> homes;
        std::vector<size_t> eraseOrder;
    };
    const std::vector<Case> cases = {
        {{15, 15, 15, 0, 1}, {0, 1, 2, 3, 4}},
        {{15, 15, 15, 0, 1}, {4, 3, 2, 1, 0}},
        {{14, 15, 14, 0, 15, 1, 0}, {1, 0, 5, 3, 2, 6, 4}},
        {{3, 3, 4, 3, 5, 4, 7}, {0, 2, 1, 6, 3, 5, 4}},
        {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {5, 0, 10, 1, 9, 2, 8, 3, 7, 4, 6}},
    };
    for (size_t c = 0; c < cases.size(); ++c)
    {
        SCOPED_TRACE(c);
        UidRegistry<int> registry;
        std::map<uint64_t, std::shared_ptr<int>> expected;
        std::vector<Guid> ids;
        for (size_t i = 0; i < cases[c].homes.size(); ++i)
        {
            ids.push_back(WithHash(cases[c].homes[i], i + 1));
            auto value = std::make_shared<int>(static_cast<int>(i));
            ASSERT_TRUE(registry.Emplace(ids.back(), value));
            expected[ids.back().hi] = value;
        }
        for (const size_t erased : cases[c].eraseOrder)
        {
            auto* entry = registry.Find(ids[erased]);
            ASSERT_NE(entry, nullptr);
            EXPECT_EQ(registry.Erase(entry), expected[ids[erased].hi]);
            expected.erase(ids[erased].hi);
            EXPECT_EQ(registry.size(), expected.size());
            for (size_t i = 0; i < ids.size(); ++i)
            {
                auto* found = registry.Find(ids[i]);
                if (expected.count(ids[i].hi))
                {
                    ASSERT_NE(found, nullptr) << "entry " << i;
                    EXPECT_EQ(found->second, expected[ids[i].hi]);
                }
                else
                {
                    EXPECT_EQ(found, nullptr) << "entry " << i;
                }
            }
            std::map<uint64_t, std::shared_ptr<int>> visited;
            for (const auto& [id, value] : registry)
                EXPECT_TRUE(visited.emplace(id.hi, value).second);
            EXPECT_EQ(visited, expected);
        }
    }
}

// Growing moves every entry; a repeated uid and the zero uid are refused
// without touching what is there.
TEST(UidRegistryTest, GrowsAndRefusesRepeatedAndZeroUids)
{
    UidRegistry<int> registry;
    std::vector<std::shared_ptr<int>> values;
    for (int i = 0; i < 1000; ++i)
    {
        values.push_back(std::make_shared<int>(i));
        ASSERT_TRUE(registry.Emplace(Guid{uint64_t(i) * 7919, uint64_t(i) + 1}, values.back()));
    }
    EXPECT_FALSE(registry.Emplace(Guid{7919, 2}, std::make_shared<int>(-1)));
    EXPECT_FALSE(registry.Emplace(Guid{}, std::make_shared<int>(-1)));
    EXPECT_EQ(registry.Find(Guid{}), nullptr);
    ASSERT_EQ(registry.size(), 1000u);
    for (int i = 0; i < 1000; ++i)
    {
        auto* found = registry.Find(Guid{uint64_t(i) * 7919, uint64_t(i) + 1});
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(found->second, values[static_cast<size_t>(i)]);
    }
}

// The registry holds strong references: an erased entry's reference goes to
// the caller, Assign hands back the one it replaced, clear lets every one go
// and the registry fills again afterwards.
TEST(UidRegistryTest, ReferencesGoWhereTheyAreHandedBack)
{
    UidRegistry<int> registry;
    const Guid id{1, 2};
    auto first = std::make_shared<int>(1);
    ASSERT_TRUE(registry.Emplace(id, first));
    EXPECT_EQ(first.use_count(), 2);
    auto second = std::make_shared<int>(2);
    EXPECT_EQ(registry.Assign(id, second), first);
    EXPECT_EQ(first.use_count(), 1);
    EXPECT_EQ(registry.Find(id)->second, second);
    auto taken = registry.Erase(registry.Find(id));
    EXPECT_EQ(taken, second);
    EXPECT_EQ(second.use_count(), 2);
    EXPECT_TRUE(registry.empty());

    ASSERT_TRUE(registry.Emplace(id, first));
    registry.clear();
    EXPECT_EQ(first.use_count(), 1);
    EXPECT_EQ(registry.Find(id), nullptr);
    EXPECT_EQ(registry.begin(), registry.end());
    ASSERT_TRUE(registry.Emplace(id, second));
    EXPECT_EQ(registry.Find(id)->second, second);
}
} // namespace
