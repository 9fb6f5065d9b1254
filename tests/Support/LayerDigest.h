#pragma once

// A digest of every BT of a layer manager: for each live layer, each level
// and each BT (in the iterator's order), its cell and its 64 bytes. Two
// managers holding the same voxels in the same layers give the same digest,
// however their BTs were written; the tests that speed up a path compare it
// with the digest the plain path gave on the same fixture.

#include "Database/Layer.h"

#include <cstdint>

namespace ke::test
{
inline uint64_t LayerDigest(database::ILayerManager& manager)
{
    uint64_t hash = 0xcbf29ce484222325ull;
    const auto add = [&hash](const void* data, size_t length) {
        const auto* bytes = static_cast<const uint8_t*>(data);
        for (size_t i = 0; i < length; ++i)
            hash = (hash ^ bytes[i]) * 0x100000001b3ull;
    };
    for (uint64_t index = 0; index < manager.GetLayerSlotCount(); ++index)
    {
        database::ILayer* layer = manager.GetLayerChecked(int32_t(index));
        if (!layer)
            continue;
        add(&index, sizeof index);
        for (uint32_t lod = 0; lod < layer->GetLodCount(); ++lod)
        {
            add(&lod, sizeof lod);
            for (database::ReadBtIterator it = layer->ReadBtIteratorAll(lod, false); it.IsValid(); it.Next())
            {
                if (!it.HasBt())
                    continue;
                const database::CellPos cell = it.GetBtPosition();
                add(&cell, sizeof cell);
                add(it.GetBt(), 64);
            }
        }
    }
    return hash;
}
} // namespace ke::test
