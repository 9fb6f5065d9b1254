#pragma once

// The project's shared-memory worker blocks (KvProjIPCSharedMem) as the ray
// tracer's remote job blocks. A tracer job is a command slot of the block
// (the header and 72-byte slots of ProjIPCSharedMem.h) of kind 3 at byte
// 12, whose state word at byte 28 is the job's status (0 free, 4 finished,
// 5 cancel requested) and whose u64 at byte 16 is the offset of its job
// descriptor in the block; a worker writes the descriptor, then the
// status 4 last.
//
// Block i is locked through entry i of the project's mutex registry; Attach
// makes the entries when the registry has none, and the adapter's end closes
// the ones it made. While a block is locked the
// tracer works on a copy of its slots: statuses are read with acquire loads
// when it is locked and the changed ones written back with release stores
// when it is unlocked. A header that claims more slots than the view holds
// is cut to the view.
//
// One thread (the tracer's); the blocks and the registry outlive the
// attachment, which ends with the tracer's Reset or Detach.

#include "ke_raytrace/Tracer.h"

#include <cstdint>
#include <vector>

class KvMutexRegistry;
class KvProjIPCSharedMem;

class KvProjRemoteJobBlocks final : public KvRemoteJobBlocks
{
public:
    KvProjRemoteJobBlocks(KvProjIPCSharedMem& blocks, KvMutexRegistry& mutexes);
    ~KvProjRemoteJobBlocks() override;
    KvProjRemoteJobBlocks(const KvProjRemoteJobBlocks&) = delete;
    KvProjRemoteJobBlocks& operator=(const KvProjRemoteJobBlocks&) = delete;

    // Makes one mutex per block when the registry is empty and attaches the
    // blocks to the tracer: 0, or -1 (nothing attached) when the registry
    // holds fewer entries than there are blocks or a mutex cannot be made.
    int Attach(_KERaytrace& tracer);

    int32_t BlockCount() override;
    bool TryLock(int32_t block) override;
    void Unlock(int32_t block) override;
    Slot* Slots(int32_t block, int32_t& count) override;
    uint8_t* Bytes(int32_t block, uint64_t& size) override;

private:
    KvProjIPCSharedMem& m_blocks;
    KvMutexRegistry& m_mutexes;
    bool m_madeMutexes = false;
    // The slots of the locked block as they were read, and the tracer's copy.
    std::vector<Slot> m_read;
    std::vector<Slot> m_slots;
};
