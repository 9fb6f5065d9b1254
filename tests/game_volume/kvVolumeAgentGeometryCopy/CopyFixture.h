#pragma once

// Two in-memory collections (a source in context slot 0 and a
// destination), layers of a given width with levels from SDP 13, and the
// raw BTs of a level for byte-for-byte comparisons.

#include "game_volume/kvVolumeAgentGeometryCopy/GeometryCopyAgent.h"

#include <map>
#include <memory>
#include <tuple>
#include <vector>

namespace copytest
{
using ke::database::CellPos;
using ke::database::ILayer;
using ke::database::LayerManager;
using ke::database::VLod;
using namespace KEPlotterAgent;

using Cell = std::tuple<int32_t, int32_t, int32_t>;
using Bts = std::map<Cell, std::vector<uint8_t>>;

struct Collections
{
    std::unique_ptr<LayerManager> src = LayerManager::CreateInMemory(13);
    std::unique_ptr<LayerManager> dst = LayerManager::CreateInMemory(13);
    KERendContext context;

    Collections()
    {
        context.ResetCollectionSlots();
        context.slots[0] = {src.get(), 0};
    }
    // A layer of 2^w bits per voxel named name, levels of SDP sdp .. sdp + n - 1.
    static ILayer* Add(LayerManager& manager, const char* name, uint32_t w, int32_t sdp = 13, uint32_t n = 4)
    {
        const int32_t index = int32_t(manager.CreateLayer());
        ILayer* layer = manager.GetLayer(index);
        layer->name = name;
        layer->valueWidthCode = w;
        for (uint32_t i = 0; i < n; ++i)
            layer->AddLod(3, sdp + int32_t(i));
        return layer;
    }
    static Bts Read(VLod& lod)
    {
        Bts out;
        for (auto it = lod.ReadBtIteratorAll(false); it.IsValid(); it.Next())
            if (it.HasBt())
            {
                const CellPos c = it.GetBtPosition();
                out[{c.x, c.y, c.z}] = std::vector<uint8_t>(it.GetBt(), it.GetBt() + 64);
            }
        return out;
    }
    static void Fill(VLod& lod, const CellPos& cell, uint8_t seed)
    {
        uint8_t* bt = lod.GetCachedBtForWrite(cell).GetBtForWrite();
        for (int i = 0; i < 64; ++i)
            bt[i] = uint8_t(seed * 37 + i * 11);
    }
    _CopyStats Copy(const char* name, const _Constraint& constraint, const std::array<int32_t, 3>& offset,
                    int32_t flags = 0, ke::database::ILayerManager* to = nullptr)
    {
        _Transf transf;
        transf.dPosWc = offset;
        return _GeometryCopyAgent::CopyLayer(context, to ? to : dst.get(), name, 0, 0, 0, constraint, transf, flags,
                                             nullptr);
    }
};

inline _Constraint NoBox()
{
    _Constraint c;
    c.Reset();
    return c;
}
} // namespace copytest
