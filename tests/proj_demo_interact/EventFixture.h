/*
 * Does all the set-up in the constructor, so that a test can send an event made by the free
 * function at once. The event and the fixture share one client id, which ties the sample to the
 * registered client. Two read-only walks over the stored blocks let a test compare the database
 * before and after an edit, by content or by number of set bits.
 */
#pragma once

// A slab of collection 0 (x, z in [0, 512), y in [0, 128) DC, voxels of 8),
// every pen's box [-4096, 4096), one known client, and tool samples straight
// down onto it.

#include "proj_demo_interact/ClientInteractEvent.h"

#include "IsectFixture.h"

#include <bit>
#include <cstring>

namespace kvtest
{
constexpr int64_t kClient = 0x1234567890;

struct EventFixture : IsectFixture
{
    static constexpr int32_t kTop = 128;
    EventFixture()
    {
        for (int32_t x = 0; x < 512; x += kE)
            for (int32_t z = 0; z < 512; z += kE)
                for (int32_t y = 0; y < kTop; y += kE)
                    Set(0, {x, y, z});
        // Must follow the voxel loop: the coarser pens are built from what pen 0 holds at this
        // moment.
        BuildLods(0);
        for (_KvVPlotterHead::Pen& pen : Head(0).levelCaches)
            pen.penBox = {-4096, -4096, -4096, 4096, 4096, 4096};
        core.interaction.clientGids[3] = uint64_t(kClient);
    }
    // Every BT of every layer and LOD with its position.
    uint64_t Checksum()
    {
        uint64_t h = 1469598103934665603ull;
        // Xor before multiply makes the value depend on byte order, so equal blocks visited in
        // another order hash differently.
        const auto mix = [&h](const void* data, size_t n) {
            for (size_t i = 0; i < n; ++i)
                h = (h ^ static_cast<const uint8_t*>(data)[i]) * 1099511628211ull;
        };
        ke::database::ILayerManager& m = *managers[0];
        for (uint64_t l = 0; l < m.GetLayerSlotCount(); ++l)
            if (ke::database::ILayer* layer = m.GetLayerChecked(int32_t(l)))
                for (uint32_t lod = 0; lod < layer->GetLodCount(); ++lod)
                    for (auto it = layer->GetLod(lod)->ReadBtIteratorAll(false); it.IsValid(); it.Next())
                        if (const uint8_t* bt = it.HasBt() ? it.GetBt() : nullptr)
                        {
                            // Without the position, a block moved unchanged to another place could
                            // go unnoticed.
                            const auto c = it.GetBtPosition();
                            mix(&c, sizeof c);
                            mix(bt, 64);
                        }
        return h;
    }
    int64_t Count()
    {
        int64_t n = 0;
        for (auto it = Volume(0, 0).ReadBtIteratorAll(false); it.IsValid(); it.Next())
            if (const uint8_t* bt = it.HasBt() ? it.GetBt() : nullptr)
                for (int i = 0; i < 8; ++i)
                {
                    // Copying the bytes out avoids reading them through a uint64_t pointer, which
                    // would need aligned data.
                    uint64_t w;
                    std::memcpy(&w, bt + 8 * i, 8);
                    n += std::popcount(w);
                }
        return n;
    }
    void Verbose() { core.interaction.verboseCountdown = 0; }
};

// A tool sample straight down onto the slab at (x, z).
inline ClientInteractEvent Down(int16_t tool, float x, float z, float radius)
{
    // The ray runs from y 1000 to y -1000, so it meets the slab's top at 128 after 872. The stroke
    // id is the same in every sample; a test that wants separate strokes sets its own.
    ClientInteractEvent e;
    e.clientId = kClient;
    e.rayOrigin[0] = x;
    e.rayOrigin[1] = 1000.0f;
    e.rayOrigin[2] = z;
    e.rayDirection[1] = -1.0f;
    e.rayLength = 2000.0f;
    e.toolId = tool;
    e.prevToolId = tool;
    e.strokeId = 1;
    e.toolEmbedCf = 0.5f;
    e.radius[0] = e.radius[1] = radius;
    const float colour[4] = {0.5f, 0.5f, 0.5f, 1.0f};
    std::memcpy(e.executorData3, colour, sizeof colour);
    return e;
}

} // namespace kvtest
