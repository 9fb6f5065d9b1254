// .kv voxel scene files from outside through the reader, from memory, into
// an in-memory layer manager: a file imports or is refused, never crashes or
// allocates without bound; what imported writes back out and reads again.
// A second import of the same bytes runs with an import box (its sense from
// the input's size) and a stats record that takes the first layer's bounds.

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

    auto boxed = ke::database::LayerManager::CreateInMemory(13);
    std::vector<uint8_t> bytes(data, data + size);
    bytes.push_back(0); // fmemopen wants a buffer of at least one byte
    if (std::FILE* file = fmemopen(bytes.data(), size, "rb"))
    {
        ke::database::KvImportOptions options;
        options.slots = 2;
        options.importBox = {-256, -256, -256, 256, 256, 256};
        options.boxSense = int32_t(size & 1);
        options.boundsLayerIndex = 0;
        ke::database::KvImportStats stats;
        (void)ke::database::ImportKvSceneFromFile(*boxed, file, &options, &stats);
        std::fclose(file);
    }
    return 0;
}
