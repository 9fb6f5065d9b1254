/*
 * Checks the element pools behind user I/O responses and the registry that owns the responses.
 * Responses and list links come from shared pools, are filled by hand and are then given back by a
 * single ReleaseAll. Pool counts and the reuse of freed slots show that texts, chains and
 * responses were all returned. The last test covers the registry's fixed range of request records,
 * which is separate from the registered responses.
 */
#include "kv_t/KvUserIoResponse.h"

#include "kv_t/ElmPool.h"

#include <gtest/gtest.h>

#include <new>
#include <string>

namespace
{
// Pairs a pool getter with the element size in bytes and the class name its record must report.
struct PoolCase
{
    TContTypeRecord* (*getter)();
    uint32_t elmSize;
    const char* className;
};

TEST(KvUserIoResponseTest, ThePoolsOfThisLibraryNameTheirClassesAndSizes)
{
    const PoolCase cases[] = {
        {TContTypeRecord::GetSimpleChainInt, 16, "class _TSimpleChain_<int>"},
        {TContTypeRecord::GetSimpleChainQvObj2, 16, "class _TSimpleChain_<_QvObj2_*>"},
        {TContTypeRecord::GetUserIoResponseChain, 16,
         "class _TSimpleChain_<_KvUserIoResponse::EntityListElm>"},
        {TContTypeRecord::GetKvUserIoResponse, 104, "class _KvUserIoResponse"},
    };
    for (const PoolCase& c : cases)
    {
        TContTypeRecord* pool = c.getter();
        ASSERT_NE(pool, nullptr) << c.className;
        // A second call has to return the same record, or the used counts would be split between
        // pools.
        EXPECT_EQ(pool, c.getter()) << "one record per class";
        EXPECT_EQ(pool->GetElmSize(), c.elmSize) << c.className;
        // Names are compared as strings, because comparing the pointers would test addresses and
        // not text.
        EXPECT_EQ(std::string(pool->GetClassName()), c.className);
    }
}

TEST(KvUserIoResponseTest, ReleaseAllGivesTextsChainsAndResponsesBack)
{
    TContTypeRecord* responses = TContTypeRecord::GetKvUserIoResponse();
    TContTypeRecord* links = TContTypeRecord::GetUserIoResponseChain();
    const uint32_t responsesBefore = responses->CountUsedElms();
    const uint32_t linksBefore = links->CountUsedElms();
    KvUserIoResponseRegistry registry;
    _KvUserIoResponse* held[2];
    for (int i = 0; i < 2; ++i)
    {
        // No constructor runs here, so the test relies on the pool handing out elements whose
        // texts and lists are already empty.
        held[i] = static_cast<_KvUserIoResponse*>(responses->AllocElm());
        ASSERT_NE(held[i], nullptr);
        ASSERT_EQ(registry.Add(held[i]), i);
    }
    ASSERT_EQ(held[1]->texts[2].Assign("picked the door"), 0);
    // Remembered so that the reuse of this slot at the end can show that the text was released.
    const int32_t textSlot = held[1]->texts[2].GetIndex();
    for (int list = 0; list < 2; ++list)
        for (int n = 0; n < 3; ++n)
        {
            auto* link = static_cast<_KvUserIoResponse::EntityLink*>(links->AllocElm());
            ASSERT_NE(link, nullptr);
            link->value = {list * 10 + n, 0};
            // Each link goes in at the head, so the list reads backwards: list 0 holds 2, 1, 0 and
            // list 1 holds 12, 11, 10.
            link->next = held[0]->entityLists[list];
            held[0]->entityLists[list] = link;
        }
    // Two lists of three links each belong to response 0, and releasing it has to return the six
    // of them.
    EXPECT_EQ(links->CountUsedElms(), linksBefore + 6);
    EXPECT_EQ(registry.Get(1), held[1]);
    EXPECT_EQ(registry.Get(2), nullptr);
    EXPECT_EQ(registry.Add(nullptr), -1);
    EXPECT_EQ(registry.Add(held[0]), -1) << "a second registration would free the response twice";

    registry.ReleaseAll();
    EXPECT_EQ(registry.CountRegistered(), 0);
    EXPECT_EQ(responses->CountUsedElms(), responsesBefore);
    EXPECT_EQ(links->CountUsedElms(), linksBefore);
    EXPECT_EQ(held[0]->entityLists[0], nullptr);
    // Highest index first: response 0 went back last and is handed out first.
    void* next = responses->AllocElm();
    EXPECT_EQ(next, held[0]);
    responses->FreeElm(next);
    TStrHandle text;
    text.Assign("x");
    EXPECT_EQ(text.GetIndex(), textSlot);
}

TEST(KvUserIoResponseTest, RequestRecordsStartZeroAndAreMarkedWhenSet)
{
    KvUserIoResponseRegistry registry;
    // These are the first and last valid indices; a record that was never set has flags of 0.
    for (const int32_t index : {0, 1023})
        EXPECT_EQ(registry.GetRequest(index).flags, 0u);
    const int32_t values[5] = {1, -2, 3, 4, 5};
    ASSERT_TRUE(registry.SetRequest(1023, values, 0x1234'5678'9ABCull));
    const KvUserIoResponseRegistry::Request set = registry.GetRequest(1023);
    EXPECT_EQ(set.flags, KvUserIoResponseRegistry::kRequestSet);
    EXPECT_EQ(set.values[1], -2);
    EXPECT_EQ(set.values[4], 5);
    EXPECT_EQ(set.value64, 0x1234'5678'9ABCull);
    // The neighbouring record must stay unset, which would catch a write at the wrong index.
    EXPECT_EQ(registry.GetRequest(1022).flags, 0u);
    // One below and one above the valid range: setting is refused with false, and reading gives a
    // record with flags of 0.
    for (const int32_t outside : {-1, 1024})
    {
        EXPECT_FALSE(registry.SetRequest(outside, values, 1));
        EXPECT_EQ(registry.GetRequest(outside).flags, 0u);
    }
}
} // namespace
