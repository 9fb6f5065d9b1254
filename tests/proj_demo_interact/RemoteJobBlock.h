#pragma once

// The worker's side of a remote job block: a POSIX shared-memory object
// named after the process, with a header claiming `claimed` command slots
// and room for a job descriptor at kJobAt; unlinked at the end. Tiles are
// written as a worker finishes them, the status word last.

#include "ke_raytrace/Job.h"
#include "ke_raytrace/Tracer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

namespace kvtest
{
struct RemoteJobBlock
{
    static constexpr size_t kJobAt = 4096;

    std::string name = "/kvtest-remote-" + std::to_string(getpid());
    size_t size = kJobAt + sizeof(_KERaytrace::_Job);
    uint8_t* view = nullptr;

    explicit RemoteJobBlock(int32_t claimed)
    {
        const int fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(ftruncate(fd, off_t(size)), 0);
        view = static_cast<uint8_t*>(mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
        close(fd);
        std::memcpy(view + 8, &claimed, 4);
    }
    ~RemoteJobBlock()
    {
        munmap(view, size);
        shm_unlink(name.c_str());
    }
    RemoteJobBlock(const RemoteJobBlock&) = delete;
    RemoteJobBlock& operator=(const RemoteJobBlock&) = delete;

    void SetSlot(size_t k, int32_t kind, int32_t state, uint64_t jobOffset)
    {
        uint8_t* slot = view + 24 + 72 * k;
        std::memcpy(slot + 12, &kind, 4);
        std::memcpy(slot + 16, &jobOffset, 8);
        State(k).store(state, std::memory_order_release);
    }
    std::atomic_ref<int32_t> State(size_t k)
    {
        return std::atomic_ref<int32_t>(*reinterpret_cast<int32_t*>(view + 24 + 72 * k + 28));
    }

    // A finished tile of 32 x 32 pixels at (x, y) of a width x height
    // picture at kJobAt, every record `record`, counting 1024 records and 7
    // queries; its slot 0 of kind 3 finished.
    void FinishTile(int32_t x, int32_t y, int32_t width, int32_t height, const KvRayRecord& record)
    {
        auto job = std::make_unique<_KERaytrace::_Job>();
        job->InitTemplate();
        job->width = width;
        job->height = height;
        job->tileX = x;
        job->tileY = y;
        job->tileSize = 32;
        for (KvRayRecord& r : job->rays)
            r = record;
        job->stats.records = 1024;
        job->stats.queries = 7;
        std::memcpy(view + kJobAt, job.get(), sizeof *job);
        SetSlot(0, KvRemoteJobBlocks::Slot::kRaytraceJob, KvRemoteJobBlocks::Slot::kFinished, kJobAt);
    }
};
} // namespace kvtest
