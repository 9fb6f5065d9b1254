// KEVV stream files from outside, read the way the voxel scene object reads
// them (with a memory copy, a level offset, header, index and state blocks)
// or the way the tools do (the file's placement choosing), then every state
// loaded on demand with sibling-index encoding, and the states already held
// released (as the renderer releases what it evicts) and loaded again
// through their state block records. Nothing may crash or read past the
// file; state data sizes are capped so that a claim of gigabytes is refused
// rather than allocated.

#include "kvRendScene/kvRendVolumeVideo/PrecompiledRAtomManag.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <string>

using KERendVolume::_PrecompiledRAtomManag;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const int fd = memfd_create("kevv", 0);
    if (fd < 0)
        return 0;
    if (size > 0 && write(fd, data, size) != static_cast<ssize_t>(size))
    {
        close(fd);
        return 0;
    }
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    {
        KERendVolume::CoderMan coders;
        _PrecompiledRAtomManag* stream = coders.GetStream(coders.CreateStream());
        stream->SetMaxStateDataBytes(1 << 22);
        const uint32_t options = size % 2 ? _PrecompiledRAtomManag::kOptionRAMCopy : 0;
        if (stream->OpenFile(path.c_str(), _PrecompiledRAtomManag::STREAM_IN_FILE, options, 255) == 0)
        {
            const int32_t grouping = static_cast<int32_t>(size % 3);
            stream->GetFileRec(0)->levelOffset = static_cast<int32_t>(size / 8 % 5) - 2;
            if (size % 5 == 0)
                stream->_LoadFileHeader(grouping);
            else
                stream->_LoadFileHeader(size % 4 < 2, grouping);
            auto& man = stream->GetTimelineMan();
            for (int32_t t = 0; t < man.GetHighWaterMark(); ++t)
                if (man.IsAllocated(t))
                    for (int32_t s = 0; s < man.GetTimeline(t).count; ++s)
                    {
                        const bool held = man.GetTimeline(t).states[s].IsLoaded();
                        if (held)
                            stream->_ReleaseRAtomStateStorableData(t, s, false);
                        stream->_SeekAndLoadRAtomStateData(0, static_cast<uint32_t>(t), static_cast<uint32_t>(s),
                                                           held, grouping);
                    }
            _PrecompiledRAtomManag::StreamRootInfo info;
            stream->CalcStreamRootInfo(info);
        }
    }
    close(fd);
    return 0;
}
