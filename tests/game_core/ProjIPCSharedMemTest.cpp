/*
 * Checks how KvProjIPCSharedMem opens shared-memory blocks, posts a 'term' command into a slot and
 * lets its mappings go. WorkerBlock plays the worker's side on a real POSIX object and writes the
 * 24-byte header and 72-byte slots by raw offset. Release holds the set under test, with a sleep
 * that only records its argument. A test fills a block, opens it by name, calls ReleaseBlocks,
 * then reads the block's memory, the recorded sleeps and the captured text.
 */
#include "game_core/ProjIPCSharedMem.h"

#include "kv_t/OutputCapture.h"
#include "kv_t/PrintStream.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
// A shared-memory object as its worker makes it, mapped on the worker's side.
struct WorkerBlock
{
    std::string name;
    unsigned char* view = nullptr;
    size_t size = 0;

    explicit WorkerBlock(size_t bytes) : size(bytes)
    {
        static int serial = 0;
        // The process id keeps names apart between test processes and the serial keeps them apart
        // within one. With O_EXCL an existing name fails the open instead of being reused.
        name = "/kvtest-ipc-" + std::to_string(getpid()) + "-" + std::to_string(serial++);
        const int fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(ftruncate(fd, static_cast<off_t>(bytes)), 0);
        view = static_cast<unsigned char*>(mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
        // The mapping stays valid after its descriptor is closed.
        close(fd);
    }
    ~WorkerBlock()
    {
        munmap(view, size);
        shm_unlink(name.c_str());
    }

    // A header claiming count slots, each at state and key.
    void Fill(int32_t count, int32_t state, int64_t key)
    {
        // The size checks allow blocks too small for a header: with 16 bytes the count at 8 to 11
        // still fits, but the sequence number at 16 to 23 does not and is skipped.
        if (size >= 12)
            std::memcpy(view + 8, &count, 4);
        // Starting value of the header's sequence number: the first posted command carries 40 and
        // leaves 41 in the header.
        const uint64_t next = 40;
        if (size >= 24)
            std::memcpy(view + 16, &next, 8);
        // Writes the slots that fit whole, whatever count claims: 24 + 71 bytes gives none, 24 +
        // 72 * 2 gives two.
        for (size_t k = 0; 24 + (k + 1) * 72 <= size; ++k)
            SetSlot(k, state, key);
    }
    void SetSlot(size_t k, int32_t state, int64_t key)
    {
        // The key goes in before the release store of the state, so a thread that loads that state
        // with acquire also sees the key.
        std::memcpy(view + 24 + 72 * k + 64, &key, 8);
        StateOf(k).store(state, std::memory_order_release);
    }
    std::atomic_ref<int32_t> StateOf(size_t k)
    {
        // The state is read and written by two threads, so it is reached only through an
        // atomic_ref. Its offset, 52 in slot 0, is a multiple of 4 as the type needs.
        return std::atomic_ref<int32_t>(*reinterpret_cast<int32_t*>(view + 24 + 72 * k + 28));
    }
    // Copies the value out, so the offset needs no alignment. There is no bounds check: the caller
    // keeps offset + sizeof(T) within size.
    template <class T> T At(size_t offset) const
    {
        T v;
        std::memcpy(&v, view + offset, sizeof v);
        return v;
    }
};

// The sleep callback captures this, so a Release has to stay where it was constructed.
struct Release
{
    KvProjIPCSharedMem set;
    std::vector<uint32_t> sleeps;
    kvtest::KvOutCapture capture;

    Release()
    {
        set.SetFlags(KvProjIPCSharedMem::kSendTerm);
        set.SetSleep([this](uint32_t ms) { sleeps.push_back(ms); });
    }
    // The last recorded sleep is the settle time, which is there even when nothing waited. 101
    // records therefore mean 100 wait steps.
    size_t Waits() const { return sleeps.empty() ? 0 : sleeps.size() - 1; }
};

// Produces the title through the same scope class, so the empty-set test can compare the whole
// text without spelling out the format.
std::string TitleOnly()
{
    kvtest::KvOutCapture capture;
    {
        TPrintIndentScope scope(kvOut, 1, "KvProjIPCSharedMem::ReleaseBlocks");
    }
    return capture.Text();
}

TEST(KvProjIPCSharedMem, WorkerThreadGetsTerm)
{
    WorkerBlock block(24 + 72 * 2);
    block.Fill(2, 2, 0); // both slots busy until the worker finishes a job

    Release release;
    ASSERT_EQ(release.set.OpenBlock(block.name.c_str()), 0);
    EXPECT_EQ(release.set.CountBlocks(true), 1);

    // The first wait step lets the worker finish slot 1's job; the worker
    // then answers the posted command.
    std::mutex lock;
    std::condition_variable changed;
    bool finishJob = false, jobDone = false;
    std::atomic<bool> stop = false;
    int32_t kindSeen = 0;
    // Plays the worker for slot 1: it waits for the first sleep, sets state 5 for a finished job,
    // then spins until state 2 shows a posted command. The acquire load of that 2 comes before the
    // read of the command kind at offset 12 of the slot.
    std::thread worker(
        [&]
        {
            {
                std::unique_lock held(lock);
                changed.wait(held, [&] { return finishJob || stop.load(); });
            }
            block.StateOf(1).store(5, std::memory_order_release);
            {
                std::lock_guard held(lock);
                jobDone = true;
            }
            changed.notify_all();
            while (!stop.load() && block.StateOf(1).load(std::memory_order_acquire) != 2)
                std::this_thread::yield();
            kindSeen = block.At<int32_t>(24 + 72 + 12);
            block.StateOf(1).store(5, std::memory_order_release);
        });
    // Replaces the recording sleep with one that also holds the caller until the worker has set
    // state 5. This makes the number of wait steps exact instead of a matter of thread timing. In
    // the later settle sleep jobDone is already true, so it returns at once.
    release.set.SetSleep(
        [&](uint32_t ms)
        {
            release.sleeps.push_back(ms);
            std::unique_lock held(lock);
            finishJob = true;
            changed.notify_all();
            changed.wait(held, [&] { return jobDone; });
        });
    release.set.ReleaseBlocks(1000, 1500);
    stop = true;
    changed.notify_all();
    worker.join();

    EXPECT_EQ(kindSeen, 1) << "'term'";
    EXPECT_EQ(release.sleeps, (std::vector<uint32_t>{10, 1500})) << "one wait step, then the settle time";
    // Slot 1 begins at 24 + 72 = 96, and its first eight bytes receive the number.
    EXPECT_EQ(block.At<uint64_t>(24 + 72), 40u) << "the header's sequence number";
    EXPECT_EQ(block.At<uint64_t>(16), 41u);
    EXPECT_EQ(block.At<float>(24 + 72 + 40), 1.0f);
    EXPECT_EQ(block.StateOf(0).load(), 2) << "the busy slot untouched";
    const std::string text = release.capture.Text();
    const std::string waiting = "Waiting 1000ms for workers to finish block 0 jobs..";
    // The waiting text is followed by as many backspaces as it has characters, so that the next
    // output overwrites it on a console.
    EXPECT_NE(text.find(waiting + std::string(waiting.size(), '\b')), std::string::npos) << text;
    EXPECT_NE(text.find("Releasing block 0 .." + std::string(48, ' ') + "done.\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Sent 1 'term' commands, 0 failed.\n"), std::string::npos) << text;
    // A released block keeps its entry in the set; only the count of open blocks drops to 0.
    EXPECT_EQ(release.set.CountBlocks(false), 1);
    EXPECT_EQ(release.set.CountBlocks(true), 0);
    EXPECT_EQ(release.set.Block(0).m_view, nullptr);
    EXPECT_EQ(release.set.Block(0).m_fileMapping, -1);
}

TEST(KvProjIPCSharedMem, BudgetAndEmptySet)
{
    {
        WorkerBlock a(24 + 72 * 3), b(24 + 72);
        a.Fill(3, 1, 0);
        b.Fill(1, 2, 0);
        Release release;
        ASSERT_EQ(release.set.OpenBlock(a.name.c_str()), 0);
        ASSERT_EQ(release.set.OpenBlock(b.name.c_str()), 0);
        release.set.ReleaseBlocks(1000, 1500);
        // 1000 ms in steps of 10 ms gives 100 waits. The budget is shared by all blocks, so none
        // is left for the second one.
        EXPECT_EQ(release.Waits(), 100u) << "the first block spends the whole budget";
        EXPECT_EQ(release.sleeps.back(), 1500u);
        const std::string text = release.capture.Text();
        EXPECT_NE(text.find("Sent 0 'term' commands, 2 failed.\n"), std::string::npos) << text;
        EXPECT_EQ(text.find("finish block 1"), std::string::npos) << "the second fails at once";
        EXPECT_NE(text.find("Releasing block 1 .."), std::string::npos);
        EXPECT_EQ(release.set.CountBlocks(true), 0);
    }
    {
        Release release;
        release.set.ReleaseBlocks(1000, 1500);
        EXPECT_EQ(release.sleeps, (std::vector<uint32_t>{1500}));
        // With no blocks the settle sleep still happens, and only the title is printed.
        EXPECT_EQ(release.capture.Text(), TitleOnly());
    }
    {
        // Without the flag nothing is sent and nothing waits.
        WorkerBlock a(24 + 72);
        a.Fill(1, 2, 0);
        Release release;
        release.set.SetFlags(0);
        ASSERT_EQ(release.set.OpenBlock(a.name.c_str()), 0);
        release.set.ReleaseBlocks(1000, 0);
        // The settle sleep is made even for 0 ms.
        EXPECT_EQ(release.sleeps, (std::vector<uint32_t>{0}));
        EXPECT_EQ(release.capture.Text().find("Sent "), std::string::npos);
        EXPECT_EQ(release.set.CountBlocks(true), 0);
    }
}

// Which slot gets the command, whatever the header claims.
TEST(KvProjIPCSharedMem, ClaimsWithinTheView)
{
    // The count is signed and comes from shared memory, so it is tried at both extremes: INT32_MIN
    // yields no slot, and INT32_MAX is cut down to the one slot that the view holds.
    const struct
    {
        const char* what;
        size_t bytes;
        int32_t count;
        int32_t posted; // slot, or -1 for none
    } cases[] = {
        {"done key 0 before free key 7", 24 + 72 * 2, 2, 1},
        {"a count of 2^31", 24 + 72 * 2, INT32_MIN, -1},
        {"a count past the view", 24 + 72, INT32_MAX, 0},
        {"no room for a slot", 24 + 71, 1, -1},
        {"no header", 16, 1, -1},
    };
    for (const auto& c : cases)
    {
        WorkerBlock block(c.bytes);
        block.Fill(c.count, 2, 0);
        // With two slots, the free slot 0 has key 7 and the finished slot 1 has key 0, so the
        // lower key has to win over the slot order. A single slot gets state -1, which must accept
        // a command as well.
        if (c.bytes >= 24 + 72 * 2)
        {
            block.SetSlot(0, 0, 7);
            block.SetSlot(1, 5, 0);
        }
        else if (c.bytes >= 24 + 72)
            block.SetSlot(0, -1, 3);
        Release release;
        ASSERT_EQ(release.set.OpenBlock(block.name.c_str()), 0) << c.what;
        release.set.ReleaseBlocks(30, 0);
        const std::string text = release.capture.Text();
        EXPECT_NE(text.find(c.posted >= 0 ? "Sent 1 'term' commands, 0 failed." : "Sent 0 'term' commands, 1 failed."),
                  std::string::npos)
            << c.what;
        if (c.posted >= 0)
        {
            EXPECT_EQ(block.StateOf(static_cast<size_t>(c.posted)).load(), 2) << c.what;
            EXPECT_EQ(block.At<int32_t>(24 + 72 * static_cast<size_t>(c.posted) + 12), 1) << c.what;
        }
    }
}

TEST(KvProjIPCSharedMem, OpenFailsAndIpcFolder)
{
    kvtest::LogCapture log;
    KvProjIPCSharedMem set;
    EXPECT_EQ(set.OpenBlock("/kvtest-ipc-no-such-block"), -1);
    EXPECT_EQ(set.CountBlocks(false), 0);
    ASSERT_EQ(log.Records().size(), 1u);

    KvProjIPCHost host;
    EXPECT_EQ(host.folder, "data/ipc/");
    host.folder = "elsewhere/";
    // A null share name brings back the default folder.
    SetIpcFolder(host, nullptr);
    EXPECT_EQ(host.folder, "data/ipc/");
    SetIpcFolder(host, "share");
    SetIpcFolder(host, "share");
    EXPECT_EQ(host.folder, "data/ipc/");
    // One record comes from the failed open and one from the first "share" call; the second call
    // adds none.
    EXPECT_EQ(log.Records().size(), 2u) << "the share name is logged once";
}
} // namespace
