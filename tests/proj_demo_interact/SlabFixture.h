#pragma once

// A slab of pen-0 voxels in collection 0 of an IsectFixture: x, z in
// [0, 512), y in [0, 128) DC, voxels of 8 DC; the top layer is surface.

#include "IsectFixture.h"

#include <bit>
#include <cstring>

namespace kvtest
{
// The plotter head's slot of "surfmask".
constexpr int kSurfMaskSlot = 25;

struct SlabFixture : IsectFixture
{
    static constexpr int32_t kTop = 128;
    SlabFixture()
    {
        for (int32_t x = 0; x < 512; x += kE)
            for (int32_t z = 0; z < 512; z += kE)
                for (int32_t y = 0; y < kTop; y += kE)
                {
                    Set(0, {x, y, z});
                    if (y == kTop - kE)
                        Head(0).levelCaches[0].Lod(kSurfMaskSlot)->SetVoxel({x, y, z});
                }
        BuildLods(0);
    }
    ke::database::VLod& Lod(int slot) { return *Head(0).levelCaches[0].Lod(slot); }
    int64_t Count()
    {
        int64_t n = 0;
        for (auto it = Volume(0, 0).ReadBtIteratorAll(false); it.IsValid(); it.Next())
            if (const uint8_t* bt = it.HasBt() ? it.GetBt() : nullptr)
                for (int i = 0; i < 8; ++i)
                {
                    uint64_t w;
                    std::memcpy(&w, bt + 8 * i, 8);
                    n += std::popcount(w);
                }
        return n;
    }
};
} // namespace kvtest
