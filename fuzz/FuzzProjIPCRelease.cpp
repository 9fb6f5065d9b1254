// A worker block's mapped bytes from outside through the teardown release:
// whatever slot count, states and keys the header claims, the 'term' post
// stays inside the view and the release ends.

#include "game_core/ProjIPCSharedMem.h"

#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0 || size > 65536)
        return 0;
    const std::string name = "/kvfuzz-ipc-" + std::to_string(getpid());
    const int fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    if (fd < 0)
        return 0;
    const bool written = ftruncate(fd, static_cast<off_t>(size)) == 0 &&
                         pwrite(fd, data, size, 0) == static_cast<ssize_t>(size);
    close(fd);
    if (written)
    {
        KvProjIPCSharedMem set;
        set.SetFlags(KvProjIPCSharedMem::kSendTerm);
        set.SetSleep([](uint32_t) {});
        if (set.OpenBlock(name.c_str()) == 0)
            set.ReleaseBlocks(30, 0);
    }
    shm_unlink(name.c_str());
    return 0;
}
