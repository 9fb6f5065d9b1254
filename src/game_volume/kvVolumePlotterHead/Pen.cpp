#include "game_volume/kvVolumePlotterHead/PlotterHead.h"

#include "kv_t/Assert.h"
#include "kv_t/ColorWord.h"

#include <algorithm>
#include <climits>
#include <cmath>

using ke::database::CellPos;
using ke::database::VLod;

namespace
{
constexpr CellPos Exchanged(CellPos p) { return {p.x, p.z, p.y}; }

VLod& Required(const _KvVPlotterHead::Pen& pen, int slot)
{
    VLod* lod = pen.Lod(slot);
    KE_ASSERT(lod != nullptr);
    return *lod;
}

bool HoldsBts(VLod* lod) { return lod && lod->GetBtCount() != 0; }
} // namespace

void _KvVPlotterHead::Pen::Init(int lod, ke::database::ILayerManager* manager, _KvVPlotterHead* owner)
{
    lodIndex = lod;
    layerManager = manager;
    head = owner;
}

void _KvVPlotterHead::Pen::BindLayers(ke::database::ILayerManager* manager)
{
    layerManager = manager;
    for (int i = 0; i < kSlotCount; ++i)
    {
        SlotLod& s = slots[size_t(i)];
        s.layerIndex = head ? head->slotLayer[size_t(i)] : -1;
        s.lodIndex = lodIndex;
        s.layer = nullptr;
        s.lod = nullptr;
        if (s.layerIndex < 0)
            s.layerIndex = -1;
        else if (manager)
        {
            s.layer = manager->GetLayerChecked(s.layerIndex);
            s.lod = s.layer ? s.layer->GetLodChecked(uint32_t(lodIndex)) : nullptr;
        }
        // Slot 0 keeps the pen's shift when it has no level; the others
        // carry their own level's, or the pen's.
        if (i == kVolumeSlot && !s.lod)
            continue;
        s.voxelSdp = s.lod ? s.lod->GetVoxelShift() : slots[kVolumeSlot].voxelSdp;
        s.voxelEdge = s.voxelSdp >= 0 && s.voxelSdp < 31 ? 1 << s.voxelSdp : 0;
    }
}

void _KvVPlotterHead::Pen::Mark(CellPos p)
{
    if (markModifications)
        Required(*this, kModBtSlot).SetVoxel(p);
}

int _KvVPlotterHead::Pen::SetNormal16(CellPos p, uint16_t code)
{
    const int status = Required(*this, kNormal16Slot).SetVoxelAttr16(Exchanged(p), code);
    if (status == 0)
        Mark(p);
    return status;
}

int _KvVPlotterHead::Pen::SetColor16(CellPos p, uint16_t value)
{
    const int status = Required(*this, kColor16Slot).SetVoxelAttr16(Exchanged(p), value);
    if (status == 0)
        Mark(p);
    return status;
}

int _KvVPlotterHead::Pen::SetColor32(CellPos p, uint32_t value)
{
    const int status = Required(*this, kColor32Slot).SetVoxelAttr32(p, value);
    if (status == 0)
        Mark(p);
    return status;
}

int _KvVPlotterHead::Pen::SetColor32Bck(CellPos p, uint32_t value)
{
    const int status = Required(*this, kColor32BckSlot).SetVoxelAttr32(p, value);
    if (status == 0)
        Mark(p);
    return status;
}

int _KvVPlotterHead::Pen::SetColorRGB(CellPos p, const KvVec3f& rgb, uint8_t minimum)
{
    return SetColor32(p, std::max<uint32_t>(PackVec3_11_11_10(rgb), minimum));
}

int _KvVPlotterHead::Pen::SetVoxelColor32(CellPos p, uint32_t value)
{
    const int occupancy = Required(*this, kVolumeSlot).SetVoxel(p);
    const int colour = Required(*this, kColor32Slot).SetVoxelAttr32(p, value);
    if (occupancy == 0 || colour == 0)
        Mark(p);
    return occupancy | colour;
}

int _KvVPlotterHead::Pen::SetVoxelRGB(CellPos p, const KvVec3f& rgb, uint8_t minimum)
{
    return SetVoxelColor32(p, std::max<uint32_t>(PackVec3_11_11_10(rgb), minimum));
}

int _KvVPlotterHead::Pen::ClearColor(CellPos p, bool onlyWhereSet)
{
    int result = 0;
    if (VLod* c16 = Lod(kColor16Slot); HoldsBts(c16))
    {
        const ke::database::VoxelAttr16Ref ref = c16->GetVoxelAttr16Ref(Exchanged(p));
        if (!onlyWhereSet || (ref.value && *ref.value != 0))
            result = SetColor16(p, 0);
    }
    if (VLod* c32 = Lod(kColor32Slot); HoldsBts(c32))
    {
        const auto [value, present] = c32->TryGetVoxelAttr32(p);
        if (onlyWhereSet && (!present || value == 0))
            return result;
        const int status = c32->SetVoxelAttr32(p, 0);
        if (status == 0)
            Mark(p);
        return status;
    }
    return result;
}

uint32_t _KvVPlotterHead::Pen::GetColorRGB888(CellPos p, bool keepNonZero)
{
    const auto [w, present] = Required(*this, kColor32Slot).TryGetVoxelAttr32(p);
    if (!present)
        return 0;
    const uint32_t c = ((w >> 3) & 0xFF) | ((w >> 14) & 0xFF) << 8 | ((w >> 24) & 0xFF) << 16;
    return keepNonZero && w != 0 && c == 0 ? 1 : c;
}

KvSkinWeights4 _KvVPlotterHead::Pen::GetSkinRecord(int slot, CellPos p, const KvSkinWeights4& fallback)
{
    VLod& lod = Required(*this, slot);
    ke::database::ReadBtHandle& h = lod.GetCachedBtForRead(lod.CellOf(p));
    if (!h.HasBt())
        return fallback;
    return KvSkinWeights4::Unpack(h.GetBt() + 16 * lod.SlotOf(p));
}

int _KvVPlotterHead::Pen::SetSkinRecord(int slot, CellPos p, const KvSkinWeights4& record)
{
    VLod& lod = Required(*this, slot);
    record.Pack(lod.GetCachedBtForWrite(lod.CellOf(p)).GetBtForWrite() + 16 * lod.SlotOf(p));
    return 0;
}

KvVec3f EstimateVoxelNormal(_KvVPlotterHead::Pen& pen, const KvVec3i& p, bool all26, const AABB3i* box)
{
    AABB3i bounds{INT_MIN + 1, INT_MIN + 1, INT_MIN + 1, INT_MAX, INT_MAX, INT_MAX};
    if (box && box->minX < box->maxX && box->minY < box->maxY && box->minZ < box->maxZ)
        bounds = *box;
    // The 6 faces first, then the 12 edges and 8 corners.
    KvVec3i offsets[26];
    int count = 0;
    for (int axis = 0; axis < 3; ++axis)
        for (int sign : {-1, 1})
        {
            KvVec3i d{0, 0, 0};
            d[axis] = sign;
            offsets[count++] = d;
        }
    if (all26)
        for (int dz = -1; dz <= 1; ++dz)
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx)
                    if (std::abs(dx) + std::abs(dy) + std::abs(dz) >= 2)
                        offsets[count++] = {dx, dy, dz};
    VLod& volume = Required(pen, _KvVPlotterHead::Pen::kVolumeSlot);
    const int32_t shift = pen.VoxelShift();
    KvVec3i sum{0, 0, 0};
    for (int i = 0; i < count; ++i)
    {
        const KvVec3i& d = offsets[i];
        const int64_t nx = int64_t(p.x) + (int64_t(d.x) << shift);
        const int64_t ny = int64_t(p.y) + (int64_t(d.y) << shift);
        const int64_t nz = int64_t(p.z) + (int64_t(d.z) << shift);
        if (nx < bounds.minX || nx >= bounds.maxX || ny < bounds.minY || ny >= bounds.maxY || nz < bounds.minZ ||
            nz >= bounds.maxZ)
            continue;
        if (!volume.IsVoxelSet({int32_t(nx), int32_t(ny), int32_t(nz)}))
            sum += d;
    }
    if (sum == KvVec3i{0, 0, 0})
        return {0.0f, 0.0f, 0.0f};
    const KvVec3f f = KvVecCast<float>(sum);
    return f / KvLength(f);
}
