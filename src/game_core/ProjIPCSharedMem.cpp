/*
 * Maps shared-memory blocks that workers created, and at teardown asks those workers to end before
 * letting the blocks go. OpenBlock adds each mapping to m_blocks; ReleaseBlocks walks that list,
 * has PostTerm write a command into a free slot, retries while its wait budget lasts, and closes
 * the block whether or not the command got in. The destructor closes blocks too but sends no
 * command.
 */
#include "game_core/ProjIPCSharedMem.h"

#include "kv_t/EngineLog.h"
#include "kv_t/KvTimer.h"
#include "kv_t/NumFormat.h"
#include "kv_t/PrintStream.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
constexpr size_t kTableOffset = 8;   // the slot table within the view
constexpr size_t kNextSequence = 16; // within the view
constexpr size_t kFirstSlot = 24;    // within the view
constexpr size_t kSlotSize = kvSharedTableEntrySize;
constexpr int32_t kTermCommand = 1;

void SleepMs(uint32_t ms)
{
    // Splits the time because the nanosecond part must stay below one second: 1500 ms becomes 1 s
    // and 500000000 ns.
    timespec left{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    // When a signal interrupts the sleep, nanosleep stores the unslept rest in left, so the loop
    // sleeps only that rest.
    while (nanosleep(&left, &left) != 0 && errno == EINTR)
    {
    }
}

template <class T> void Store(unsigned char* at, T value) { std::memcpy(at, &value, sizeof value); }

void StoreState(unsigned char* slot, int32_t state)
{
    // atomic_ref needs an aligned word: the view starts on a page boundary and this word lies at
    // 52 + 72 x index, a multiple of 4.
    std::atomic_ref<int32_t>(*reinterpret_cast<int32_t*>(slot + 28)).store(state, std::memory_order_release);
}
} // namespace

KvProjIPCSharedMem::KvProjIPCSharedMem() : m_sleep(&SleepMs) {}

KvProjIPCSharedMem::~KvProjIPCSharedMem()
{
    // Entries stay in the list after ReleaseBlocks, so Close has to accept a block that was closed
    // before.
    for (KvSharedMemMapping& block : m_blocks)
        block.Close();
}

int KvProjIPCSharedMem::OpenBlock(const char* name)
{
    KvSharedMemMapping block;
    // Without O_CREAT a missing object is an error, not a new empty block.
    block.m_fileMapping = shm_open(name, O_RDWR, 0);
    struct stat info;
    if (block.m_fileMapping < 0 || fstat(block.m_fileMapping, &info) != 0 || info.st_size <= 0)
    {
        KV_LOG_ERROR("KvProjIPCSharedMem::OpenBlock: cannot open %s: %s", name, std::strerror(errno));
        block.Close();
        return -1;
    }
    void* view =
        mmap(nullptr, static_cast<size_t>(info.st_size), PROT_READ | PROT_WRITE, MAP_SHARED, block.m_fileMapping, 0);
    if (view == MAP_FAILED)
    {
        // errno is read before Close, whose own system calls could change it.
        KV_LOG_ERROR("KvProjIPCSharedMem::OpenBlock: cannot map %s: %s", name, std::strerror(errno));
        block.Close();
        return -1;
    }
    // Set only after the MAP_FAILED check, so a null view is the one sign of an unmapped block
    // that CountBlocks and ReleaseBlocks test.
    block.m_view = view;
    block.m_viewSize = static_cast<size_t>(info.st_size);
    m_blocks.push_back(block);
    return 0;
}

int32_t KvProjIPCSharedMem::CountBlocks(bool mappedOnly) const
{
    if (!mappedOnly)
        return static_cast<int32_t>(m_blocks.size());
    int32_t mapped = 0;
    for (const KvSharedMemMapping& block : m_blocks)
        mapped += block.m_view != nullptr;
    return mapped;
}

bool KvProjIPCSharedMem::PostTerm(KvSharedMemMapping& block)
{
    // A view under 24 bytes cannot hold the header; this test also keeps the subtraction below
    // from wrapping.
    if (block.m_viewSize < kFirstSlot)
        return false;
    auto* view = static_cast<unsigned char*>(block.m_view);
    const int32_t index = kvFindFreeSharedBlock(view + kTableOffset, block.m_viewSize - kTableOffset, 0);
    if (index < 0)
        return false;
    // Slot 2, for example, starts at 24 + 2 x 72 = 168.
    unsigned char* slot = view + kFirstSlot + static_cast<size_t>(index) * kSlotSize;
    StoreState(slot, 1);
    Store<uint64_t>(slot + 32, kvTimeNowNs() / 1000);
    Store<float>(slot + 40, 1.0f);
    Store<int32_t>(slot + 44, 0);
    Store<int32_t>(slot + 48, 0);
    Store<int32_t>(slot + 52, 0);
    uint64_t sequence;
    std::memcpy(&sequence, view + kNextSequence, sizeof sequence);
    // The slot takes the counter's present value and the counter moves on: with 41 stored, the
    // slot gets 41 and the view then holds 42.
    Store<uint64_t>(slot, sequence);
    Store<uint64_t>(view + kNextSequence, sequence + 1);
    Store<int32_t>(slot + 12, kTermCommand);
    Store<int32_t>(slot + 24, 0);
    // Comes after all the fields, so a worker that reads state 2 with an acquire load also sees
    // the complete command.
    StoreState(slot, 2);
    return true;
}

void KvProjIPCSharedMem::ReleaseBlocks(int32_t waitBudgetMs, int32_t settleMs)
{
    TPrintIndentScope scope(kvOut, 1, "KvProjIPCSharedMem::ReleaseBlocks");
    int32_t sent = 0;
    int32_t failed = 0;
    int32_t budget = waitBudgetMs;
    for (int32_t i = 0; i < CountBlocks(false); ++i)
    {
        KvSharedMemMapping& block = m_blocks[static_cast<size_t>(i)];
        if (block.m_view == nullptr)
            continue;
        if (m_flags & kSendTerm)
        {
            bool posted = false;
            // A budget of 25 allows tries at 25, 15 and 5, then ends at -5 after 30 ms of waiting.
            // Later blocks find the budget spent, so they count as failed without a try, yet are
            // still released.
            while (budget > 0 && !(posted = PostTerm(block)))
            {
                const std::string waiting = std::string("Waiting ") + std::to_string(budget) +
                                            "ms for workers to finish block " + std::to_string(i) + " jobs..";
                kvOut.WriteStr(kvStrWithBackspaces(waiting.c_str()));
                m_sleep(kWaitStepMs);
                budget -= static_cast<int32_t>(kWaitStepMs);
            }
            if (posted)
                ++sent;
            else
                ++failed;
        }
        // The blanks cover what a longer waiting text left on the line: 20 + 48 characters over
        // the 50 of a three-digit wait on block 0.
        kvOut.WriteStr("Releasing block ").WriteInt(i).WriteStr(" ..").WriteStr(std::string(48, ' ').c_str());
        block.Close();
        kvOut.WriteStr("done.\n");
    }
    if (sent != 0 || failed != 0)
        kvOut.WriteStr("Sent ").WriteInt(sent).WriteStr(" 'term' commands, ").WriteInt(failed).WriteStr(" failed.\n");
    // A negative settle time becomes 0; cast directly, -1 would turn into a sleep of about 49
    // days.
    m_sleep(static_cast<uint32_t>(std::max(settleMs, 0)));
}

void SetIpcFolder(KvProjIPCHost& host, const char* shareName)
{
    host.folder = "data/ipc/";
    static std::atomic<bool> logged = false;
    // The null test comes first, so a call without a share name does not use up the single
    // warning; exchange lets just one caller through, even with several threads.
    if (shareName != nullptr && !logged.exchange(true))
        KV_LOG_WARN("SetIpcFolder: a share name (%s) has no form on Linux; the IPC folder stays data/ipc/", shareName);
}
