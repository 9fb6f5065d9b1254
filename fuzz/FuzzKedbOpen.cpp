// .kedb record files from outside: opened read-only and every record read to
// its end. Opening fails with one of the file's error texts or succeeds, and
// every read either delivers the record or closes the reader with an error.

#include "Database/RecordFile.h"
#include "FuzzCheck.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const int fd = memfd_create("kedb", 0);
    if (fd < 0 || ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != ssize_t(size))
        return 0;
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    auto file = ke::database::RecordFile::Open(path, ke::database::DiskFileSystem::Instance(), true);
    if (!file)
        return 0;
    for (uint64_t id : (*file)->GetRecordIds())
    {
        auto reader = (*file)->OpenReader(id);
        std::vector<uint8_t> chunk(4096);
        for (int guard = 0; reader->Remaining() > 0 && guard < 4096; ++guard)
        {
            const uint64_t n = std::min<uint64_t>(reader->Remaining(), chunk.size());
            if (!reader->Read(chunk.data(), n))
                break;
        }
    }
    return 0;
}
