/*
 * Checks a registry of mutexes used by several threads, and two shared-memory helpers: the search
 * for a free table block and the closing of a mapping. The registry tests run on a fixture that
 * allocates three entries and gives a mutex to entry 1 only. Waits and releases then come from the
 * test's own thread or from a short-lived second one, since ownership belongs to a thread. CleanUp
 * empties the registry and reports through the stream that the fixture captures. The shared-memory
 * tests need no fixture and build their tables and mappings in place.
 */
#include "kv_t/MutexRegistry.h"

#include "OutputCapture.h"
#include "kv_t/PrintStream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
// The join comes before the return, so result needs no lock. A wait that succeeded here would
// leave the mutex with a thread that has ended, so the callers use it for waits expected to time
// out.
int WaitOnOtherThread(KvMutexRegistry& registry, int32_t index, uint32_t timeoutMs)
{
    int result = 0;
    std::thread([&] { result = registry.Wait(index, timeoutMs); }).join();
    return result;
}

class MutexRegistryTest : public ::testing::Test
{
protected:
    MutexRegistryTest()
    {
        EXPECT_EQ(registry.Alloc(3), 0);
        registry.GetEntries()[1].m_mutex = kvOsMutexCreate();
    }
    // The body runs before the members are destroyed, so the report of this CleanUp still lands in
    // the capture.
    ~MutexRegistryTest() override { registry.CleanUp(); }

    kvtest::KvOutCapture output{kvtest::KvOutCapture::kResetStream};
    KvMutexRegistry registry;
};

TEST_F(MutexRegistryTest, InvalidIndicesAndEntriesWithoutMutex)
{
    EXPECT_EQ(registry.Wait(3, 0), -1) << "index count";
    EXPECT_EQ(registry.Wait(-1, 0), -1);
    EXPECT_EQ(registry.Wait(0, 0), -1) << "entry without a mutex";
    EXPECT_EQ(registry.Release(3), -1);
    EXPECT_EQ(registry.Release(2), -1);
    EXPECT_EQ(registry.Alloc(2), -1) << "the registry already has entries";
}

TEST_F(MutexRegistryTest, LockIsOwnedReentrantAndTimesOut)
{
    const int acquired = registry.Wait(1, 0);
    ASSERT_TRUE(KvMutexRegistry::IsAcquired(acquired));
    EXPECT_EQ(registry.Wait(1, 0), kvWaitAcquired) << "re-entrant for its owner";
    EXPECT_EQ(WaitOnOtherThread(registry, 1, 0), kvWaitTimeout);
    EXPECT_EQ(WaitOnOtherThread(registry, 1, 20), kvWaitTimeout);
    EXPECT_FALSE(KvMutexRegistry::IsAcquired(kvWaitTimeout));

    int foreignRelease = 0;
    std::thread([&] { foreignRelease = registry.Release(1); }).join();
    EXPECT_EQ(foreignRelease, -1) << "only the owner releases";

    // Two successful waits need two releases; the third finds nothing held.
    EXPECT_EQ(registry.Release(1), 0);
    EXPECT_EQ(registry.Release(1), 0);
    EXPECT_EQ(registry.Release(1), -1) << "no longer held";

    int otherWait = -2;
    int otherRelease = -2;
    std::thread([&] {
        otherWait = registry.Wait(1, 100);
        otherRelease = registry.Release(1);
    }).join();
    EXPECT_EQ(otherWait, kvWaitAcquired);
    EXPECT_EQ(otherRelease, 0);
}

TEST_F(MutexRegistryTest, OwnerEndingWithoutReleaseLeavesItAbandoned)
{
    // The thread ends while it holds the mutex, and the next wait learns of that from its result.
    std::thread([this] { EXPECT_EQ(registry.Wait(1, 0), kvWaitAcquired); }).join();
    EXPECT_EQ(registry.Wait(1, 0), kvWaitAbandoned);
    EXPECT_EQ(registry.Release(1), 0) << "an abandoned wait still acquires";
}

TEST_F(MutexRegistryTest, CleanUpClosesEveryMutexAndReports)
{
    registry.GetEntries()[2].m_mutex = kvOsMutexCreate();
    ASSERT_EQ(registry.Wait(2, 0), kvWaitAcquired) << "a mutex the owner holds is closed as well";
    registry.CleanUp();
    EXPECT_EQ(registry.GetCount(), 0);
    EXPECT_EQ(registry.GetEntries(), nullptr);
    EXPECT_EQ(registry.Wait(1, 0), -1);
    EXPECT_EQ(output.Text(), "\nCleaning up Mutexes..\n    done.\n") << "after a reset the stream is not at line start";

    output.Clear();
    registry.CleanUp();
    EXPECT_EQ(output.Text(), "Cleaning up Mutexes..\n    done.\n") << "an empty registry only reports";
    output.Clear();
}

// A command table: count at byte 0, 72-byte entries from byte 16 with the
// state at byte 28 and the key at byte 64.
std::vector<unsigned char> MakeTable(const std::vector<std::pair<int32_t, int64_t>>& entries, int32_t claimed)
{
    std::vector<unsigned char> table(kvSharedTableHeaderSize + entries.size() * kvSharedTableEntrySize, 0xEE);
    std::memcpy(table.data(), &claimed, 4);
    for (size_t i = 0; i < entries.size(); ++i)
    {
        // Entry 1 starts at byte 16 + 72 = 88, so its state lies at 116 and its key at 152.
        unsigned char* entry = table.data() + kvSharedTableHeaderSize + i * kvSharedTableEntrySize;
        std::memcpy(entry + 28, &entries[i].first, 4);
        std::memcpy(entry + 64, &entries[i].second, 8);
    }
    return table;
}

TEST(SharedMem, FindFreeBlock)
{
    auto busy = MakeTable({{1, 1}, {2, 2}, {1, 3}}, 3);
    EXPECT_EQ(kvFindFreeSharedBlock(busy.data(), busy.size(), 0), -1);

    // States 1 and 2 are passed over; 0, -1 and 5 count as free. From key 4 on, entry 2 (key 5) is
    // busy, so key 7 wins; entries 1 and 5 both have it.
    auto table = MakeTable({{2, 1}, {0, 7}, {1, 5}, {-1, 3}, {5, 9}, {5, 7}}, 6);
    EXPECT_EQ(kvFindFreeSharedBlock(table.data(), table.size(), 4), 1) << "smallest key not below 4, first on ties";
    EXPECT_EQ(kvFindFreeSharedBlock(table.data(), table.size(), INT64_MIN), 3);
    EXPECT_EQ(kvFindFreeSharedBlock(table.data(), table.size(), 10), -1);

    // The count claims a million entries, but the 160 bytes hold two. Ten bytes do not even hold
    // the 16-byte header.
    auto lying = MakeTable({{2, 1}, {0, 7}}, 1000000);
    EXPECT_EQ(kvFindFreeSharedBlock(lying.data(), lying.size(), 0), 1) << "entries beyond the readable bytes are never read";
    EXPECT_EQ(kvFindFreeSharedBlock(lying.data(), 10, 0), -1);
}

TEST(SharedMem, CloseMapping)
{
    KvSharedMemMapping empty;
    EXPECT_EQ(empty.Close(), 0);

    KvSharedMemMapping mapping;
    mapping.m_viewSize = 4096;
    mapping.m_view = mmap(nullptr, mapping.m_viewSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(mapping.m_view, MAP_FAILED);
    // A duplicate, so that Close does not close the standard input of the test process.
    mapping.m_fileMapping = dup(0);
    EXPECT_EQ(mapping.Close(), 0);
    EXPECT_EQ(mapping.m_view, nullptr);
    EXPECT_EQ(mapping.m_fileMapping, -1);

    KvSharedMemMapping broken;
    broken.m_fileMapping = 1 << 20; // not an open descriptor
    EXPECT_EQ(broken.Close(), -1);
    EXPECT_EQ(broken.m_fileMapping, -1) << "the field is cleared even when closing fails";
}
} // namespace
