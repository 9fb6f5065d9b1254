// .kv voxel scene files from outside through the reader, from memory, into
// an in-memory layer manager: a file imports or is refused, never crashes or
// allocates without bound; what imported writes back out and reads again.

#include "Database/KvScene.h"
#include "FuzzCheck.h"
#include "FuzzKvBytes.h"

#include <cstdint>
#include <cstdio>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto manager = ke::fuzz::ImportKvBytes(data, size);
    for (uint64_t i = 0; i < manager->GetLayerSlotCount(); ++i)
        if (auto* layer = manager->GetLayerChecked(int32_t(i)))
            for (uint32_t l = 0; l < layer->GetLodCount(); ++l)
            {
                uint64_t seen = 0;
                for (auto it = layer->ReadBtIteratorAll(l, false); it.IsValid(); it.Next())
                    ++seen;
                KE_FUZZ_CHECK(seen == layer->GetBtCount(l));
            }
    return 0;
}
