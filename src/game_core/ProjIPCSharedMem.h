#pragma once

// The project's shared-memory worker blocks and the IPC host record. Each
// block is a POSIX shared-memory object mapped whole; its view starts with a
// command slot table (little-endian):
//
//   0   8 bytes  not used here
//   8   i32      slot count (bounded by the mapped size when read)
//   16  u64      next command sequence number
//   24  slots of 72 bytes: u64 sequence at 0, i32 kind at 12 (1 = 'term'),
//       i32 0 at 24, i32 state at 28 (0 or -1 free, 1 being written,
//       2 posted, 5 done), u64 post time in microseconds at 32, f32 1.0 at
//       40, three i32 0 at 44, i64 ordering key at 64 (negative: never
//       claimed).
//
// The project maps blocks that workers made (OpenBlock) and at teardown
// releases them (ReleaseBlocks): with flag kSendTerm each mapped block's
// workers get a 'term' command in a free slot, waiting in 10 ms steps
// from one budget for all blocks; then the block is unmapped and closed, and
// the caller sleeps the settle time. On kvOut, inside the block
// "KvProjIPCSharedMem::ReleaseBlocks":
//   "Waiting W ms for workers to finish block I jobs.." and as many
//   backspaces, per wait step;
//   "Releasing block I .." and 48 blanks, then "done.\n", per mapped block;
//   "Sent S 'term' commands, F failed.\n" when anything was sent or failed.
// The state word of a posted slot is written last (1 first, 2 when complete)
// with release stores; slots are read with acquire loads. A header that
// claims more slots than the view holds is cut to the view.
//
// Main dispatcher thread only; the waits block it, through an injectable
// sleep so that tests need not wait.

#include "kv_t/MutexRegistry.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class KvProjIPCSharedMem
{
public:
    static constexpr uint8_t kSendTerm = 0x02;
    static constexpr uint32_t kWaitStepMs = 10;

    using SleepFn = std::function<void(uint32_t ms)>;

    KvProjIPCSharedMem();
    ~KvProjIPCSharedMem();
    KvProjIPCSharedMem(const KvProjIPCSharedMem&) = delete;
    KvProjIPCSharedMem& operator=(const KvProjIPCSharedMem&) = delete;

    // Maps the whole shared-memory object of that name ("/name") as a new
    // block: 0, or -1 with one log line when it cannot be opened or mapped.
    int OpenBlock(const char* name);
    // The block count, or with mappedOnly the blocks that have a view.
    int32_t CountBlocks(bool mappedOnly) const;
    const KvSharedMemMapping& Block(int32_t index) const { return m_blocks[static_cast<size_t>(index)]; }

    void SetFlags(uint8_t flags) { m_flags = flags; }
    // Replaces the sleep (nanosleep by default).
    void SetSleep(SleepFn sleep) { m_sleep = std::move(sleep); }

    void ReleaseBlocks(int32_t waitBudgetMs, int32_t settleMs);

private:
    // Claims a free slot of the view and posts 'term' in it: false when none
    // is free.
    bool PostTerm(KvSharedMemMapping& block);

    std::vector<KvSharedMemMapping> m_blocks;
    uint8_t m_flags = 0;
    SleepFn m_sleep;
};

// The folder through which the workers are reached.
struct KvProjIPCHost
{
    void* core = nullptr;
    std::string folder = "data/ipc/";
};

// Sets the folder to "data/ipc/". A share name (a network share of the
// host) has no form here: it is logged once per process and ignored.
void SetIpcFolder(KvProjIPCHost& host, const char* shareName);
