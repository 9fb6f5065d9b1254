/*
 * Checks which pages the limiter evicts and how it keeps its figures, using fake pages that touch
 * no disk. FakeHandle reports the sizes, durations and failures a test sets in its fields and
 * counts the calls it gets. The tests drive Acquire and Release on such pages, then read IsLoaded
 * and GetFigures. Both end by passing every page to Forget while the pages still exist.
 */
#include "Database/LoadLimiter.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace ke::database
{
namespace
{
class FakeHandle final : public LoadLimiter::Handle
{
public:
    uint64_t size = 1000;
    uint64_t loadDuration = kNoDiskAccess;
    uint64_t unloadDuration = 50;
    bool modified = false;
    bool unloadFails = false;
    int loads = 0, unloads = 0, saves = 0;

    bool Load(uint64_t& duration) override
    {
        ++loads;
        duration = loadDuration;
        return true;
    }
    bool Unload(uint64_t& duration) override
    {
        duration = unloadDuration;
        // A failed unload still reports its duration but is not counted, so unloads holds
        // successes only.
        if (unloadFails)
            return false;
        ++unloads;
        return true;
    }
    bool Save(uint64_t& duration) override
    {
        duration = kNoDiskAccess;
        ++saves;
        return true;
    }
    bool Remove(uint64_t& duration) override
    {
        duration = kNoDiskAccess;
        return true;
    }
    bool IsModified() override { return modified; }
    void GetSizes(uint64_t& total, uint64_t& bt, uint64_t& elm) override
    {
        total = size;
        bt = size / 2;
        elm = size / 4;
    }
};

std::vector<std::unique_ptr<FakeHandle>> Pages(int n)
{
    std::vector<std::unique_ptr<FakeHandle>> pages;
    for (int i = 0; i < n; ++i)
        pages.push_back(std::make_unique<FakeHandle>());
    return pages;
}
} // namespace

TEST(LoadLimiterTest, EvictsOldestUnreferencedPagesDownToThePreferredLoad)
{
    // Each page measures 1000, so two fit within 2500 and three do not.
    LoadLimiter limiter(2500);
    auto pages = Pages(4);
    // Only this page reports a load time, the others keep kNoDiskAccess; hence one disk read with
    // a minimum of 7 against four misses below.
    pages[0]->loadDuration = 7;
    for (auto& p : pages)
    {
        limiter.Acquire(*p);
        limiter.Release(*p);
    }
    // The fourth arrival pushed the load to 4000: the two oldest went.
    EXPECT_FALSE(pages[0]->IsLoaded());
    EXPECT_FALSE(pages[1]->IsLoaded());
    EXPECT_TRUE(pages[2]->IsLoaded());
    LoadLimiter::Figures f = limiter.GetFigures();
    EXPECT_EQ(f.currentLoad, 2000u);
    EXPECT_EQ(f.currentBlocks, 2u);
    EXPECT_EQ(f.evictions, 2u);
    EXPECT_EQ(f.misses, 4u);
    EXPECT_EQ(f.diskReads, 1u);
    EXPECT_EQ(f.readMin, 7u);
    EXPECT_EQ(f.writeMin, 50u);
    EXPECT_EQ(f.evictedLoad, 2000u);

    // A referenced page is passed over; a modified one is re-measured when
    // its last reference goes.
    limiter.Acquire(*pages[2]);
    pages[2]->modified = true;
    pages[2]->size = 3000;
    limiter.Release(*pages[2]);
    f = limiter.GetFigures();
    // Page 2 now measures 3000 and page 3 1000, together 4000, which only equals the earlier peak.
    // As 3000 alone exceeds 2500, page 2 itself has to go.
    EXPECT_LE(f.currentLoad, 2500u);
    EXPECT_EQ(f.peakLoad, 4000u);

    // With no effective limit the releases below must evict nothing, so all four pages are still
    // loaded for SavePages.
    limiter.SetPreferredLoad(~uint64_t(0));
    for (auto& p : pages)
        limiter.Acquire(*p);
    const uint64_t evictions = limiter.GetFigures().evictions;
    for (auto& p : pages)
        limiter.Release(*p);
    EXPECT_EQ(limiter.GetFigures().evictions, evictions);
    limiter.SavePages(10);
    for (auto& p : pages)
        EXPECT_EQ(p->saves, 1);
    for (auto& p : pages)
        limiter.Forget(*p);
    EXPECT_EQ(limiter.GetFigures().currentBlocks, 0u);
    EXPECT_EQ(limiter.GetFigures().currentLoad, 0u);
}

TEST(LoadLimiterTest, APageThatCannotBeSavedStaysResidentAndCounted)
{
    // A preferred load of 0 leaves no room for an unreferenced page.
    LoadLimiter limiter(0);
    auto pages = Pages(2);
    pages[0]->unloadFails = true;
    limiter.Acquire(*pages[0]);
    limiter.Release(*pages[0]);
    limiter.Acquire(*pages[1]);
    EXPECT_TRUE(pages[0]->IsLoaded());
    const LoadLimiter::Figures f = limiter.GetFigures();
    EXPECT_EQ(f.currentBlocks, 2u);
    EXPECT_EQ(f.currentLoad, 2000u);
    EXPECT_EQ(f.evictions, 0u);
    pages[0]->unloadFails = false;
    limiter.Release(*pages[1]);
    pages[1]->modified = true;
    limiter.Acquire(*pages[1]);
    limiter.Release(*pages[1]);
    EXPECT_FALSE(pages[0]->IsLoaded());
    for (auto& p : pages)
        limiter.Forget(*p);
}
} // namespace ke::database
