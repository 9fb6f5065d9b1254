#pragma once

// Fuzz bytes as a .kv file: read from memory into a fresh in-memory layer
// manager (two read-ahead slots, decoding inline). The manager holds what
// was read before a refusal; imported tells whether the whole file read.

#include "Database/KvScene.h"
#include "Database/Layer.h"

#include <cstdint>
#include <cstdio>
#include <memory>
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
} // namespace ke::fuzz
