#pragma once

// Fuzz bytes as a .kv file: read from memory into a fresh in-memory layer
// manager (two read-ahead slots, decoding inline). The manager holds what
// was read before a refusal; imported tells whether the whole file read.
// ImportSmallKvBytes keeps only a whole file of at most maxBts BTs, so that
// one input's work stays small.

#include "Database/KvScene.h"
#include "Database/Layer.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <utility>
#include <vector>

namespace ke::fuzz
{
inline std::unique_ptr<ke::database::LayerManager> ImportKvBytes(const uint8_t* data, size_t size,
                                                                 bool* imported = nullptr)
{
    auto manager = ke::database::LayerManager::CreateInMemory(13);
    std::vector<uint8_t> bytes(data, data + size);
    bytes.push_back(0); // fmemopen wants a buffer of at least one byte
    std::FILE* file = fmemopen(bytes.data(), size, "rb");
    bool read = false;
    if (file)
    {
        ke::database::KvImportOptions options;
        options.slots = 2;
        read = ke::database::ImportKvSceneFromFile(*manager, file, &options, nullptr);
        std::fclose(file);
    }
    if (imported)
        *imported = read;
    return manager;
}

inline std::unique_ptr<ke::database::LayerManager> ImportSmallKvBytes(const uint8_t* data, size_t size,
                                                                      uint64_t maxBts)
{
    bool imported = false;
    auto manager = ImportKvBytes(data, size, &imported);
    if (!imported)
        return nullptr;
    uint64_t bts = 0;
    for (uint64_t i = 0; i < manager->GetLayerSlotCount(); ++i)
        if (auto* layer = manager->GetLayerChecked(int32_t(i)))
            for (uint32_t l = 0; l < layer->GetLodCount(); ++l)
                bts += layer->GetBtCount(l);
    return bts <= maxBts ? std::move(manager) : nullptr;
}
} // namespace ke::fuzz
