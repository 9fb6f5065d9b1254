#include "Studio/Server/ServerVoxelTools.h"

#include "Core/System/Log.h"
#include "Studio/Kelvora/FirstScene.h"
#include "kv_t/tSampleAttr.h"

#include <fmt/format.h>

#include <algorithm>
#include <stdexcept>
#include <string>

namespace ke::studio
{
namespace
{
using Pen = _KvVPlotterHead::Pen;

// The common collection's level-0 pen when it has the layers the tools write.
Pen* WritablePen(FirstScene* voxels, const char* tool)
{
    _KvVPlotterHead* head = voxels ? voxels->GetPlotterHeads().Get(0) : nullptr;
    Pen* pen = head ? &head->levelCaches[0] : nullptr;
    if (!pen || !pen->Lod(Pen::kVolumeSlot) || !pen->Lod(Pen::kColor32Slot) || !pen->Lod(Pen::kNormal16Slot))
    {
        KE_LOG_ERROR("Server::{}: the common collection has no volume, C32 and N16 layers", tool);
        return nullptr;
    }
    return pen;
}

// Levels of the slot's layer from its first level up to its last, inside
// the region.
void GenLevels(_KvVPlotterHead& head, const Pen& pen, int slot, const AABB3i& region, bool gradient)
{
    const _KvVPlotterHead::SlotLod& lod = pen.slots[size_t(slot)];
    if (!lod.layer)
        return;
    head.GenLODsInBox(lod.layerIndex, lod.lodIndex, int(lod.layer->GetLodCount()) - 1, true, &region, gradient, 0);
}

std::string Banner(const char* text)
{
    return fmt::format("======================================= {} =====================================================",
                       text);
}
} // namespace

void MakeVoxelScene(FirstScene* voxels, int64_t maxZ, int64_t maxY, int64_t maxX, int64_t patternSize)
{
    // The band of a voxel is its z divided by the pattern size.
    if (patternSize < 1)
        throw std::invalid_argument(fmt::format("MakeVoxelScene: patternSize must be 1 or more, not {}", patternSize));
    Pen* pen = WritablePen(voxels, "MakeVoxelScene");
    if (!pen)
        return;
    KE_LOG_INFO("{}", Banner("Server::MakeVoxelScene started"));
    KE_LOG_INFO("Server::MakeVoxelScene:  generating ....");
    const int32_t shift = pen->VoxelShift();
    const uint16_t down = KE_SAMPLE_ATTR::_N16Sample::EncodeNormal({0.0f, 0.0f, -1.0f});
    const uint16_t up = KE_SAMPLE_ATTR::_N16Sample::EncodeNormal({0.0f, 0.0f, 1.0f});
    for (int64_t z = 0; z < maxZ; ++z)
    {
        const bool odd = ((z / patternSize) & 1) != 0;
        const KvVec3f colour = odd ? KvVec3f{1.0f, 1.0f, 0.0f} : KvVec3f{0.0f, 1.0f, 0.0f};
        for (int64_t y = 0; y < maxY; ++y)
            for (int64_t x = 0; x < maxX; ++x)
            {
                const database::CellPos p{int32_t(x) << shift, int32_t(y) << shift, int32_t(z) << shift};
                pen->SetVoxelRGB(p, colour, 1);
                pen->SetNormal16(p, odd ? up : down);
            }
    }
    KE_LOG_INFO("Server::MakeVoxelScene:  filtering ....");
    // Both corners are written voxels; with a count of 0 the box is empty.
    const AABB3i region{0,
                        0,
                        0,
                        int32_t(std::max<int64_t>(maxX - 1, -1)) << shift,
                        int32_t(std::max<int64_t>(maxY - 1, -1)) << shift,
                        int32_t(std::max<int64_t>(maxZ - 1, -1)) << shift};
    if (region.IsValid(true))
    {
        _KvVPlotterHead& head = *voxels->GetPlotterHeads().Get(0);
        GenLevels(head, *pen, Pen::kVolumeSlot, region, false);
        head.RemoveHiddenVoxelsInLayers({0, 0}, nullptr, 0, false, false, &region, true, 1);
        GenLevels(head, *pen, Pen::kColor32Slot, region, true);
    }
    KE_LOG_INFO("{}", Banner("Server::MakeVoxelScene finished"));
}
} // namespace ke::studio
