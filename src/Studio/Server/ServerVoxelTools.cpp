/*
 * Writes test geometry into the common collection's voxel layers, rebuilds their coarser levels
 * and draws their normals as debug lines. The generators share one path: WritablePen finds the
 * level-0 pen or ends the tool, the pen writes voxels, levels are generated over the written box,
 * and InvalidateWritten tells the renderer. That order matters, because levels are made from what
 * the finer level holds and the renderer must be told last. The two rebuild tools start from the
 * occupancy already there, and ShowAllNormals writes no voxels at all.
 */
#include "Studio/Server/ServerVoxelTools.h"

#include "Core/System/Log.h"
#include "Database/BtTypes.h"
#include "Database/Layer.h"
#include "Studio/Kelvora/FirstScene.h"
#include "Studio/Kelvora/LinesObject.h"
#include "game_volume/kvVolumePlotterHead/ColorBlocks.h"
#include "kvRendKEVV/KEVVRenderer.h"
#include "kv_t/ColorWord.h"
#include "kv_t/tSampleAttr.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>

namespace ke::studio
{
namespace
{
using Pen = _KvVPlotterHead::Pen;

// The common collection's level-0 pen when it has the layers the tools write.
Pen* WritablePen(FirstScene* voxels, const char* tool)
{
    // A null scene, an absent head and a missing layer all end in the same error line. A non-null
    // result therefore also proves that the scene and its head 0 exist, which is why the
    // generators dereference both later without a test.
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
    // A slot without a layer is passed over silently. WritablePen has already tested the three
    // slots it names; the 4-bit colour slot is optional and is tested by its caller.
    const _KvVPlotterHead::SlotLod& lod = pen.slots[size_t(slot)];
    if (!lod.layer)
        return;
    head.GenLODsInBox(lod.layerIndex, lod.lodIndex, int(lod.layer->GetLodCount()) - 1, true, &region, gradient, 0);
}

// How an invalidation treats the octants the renderer knows as empty: the
// generators may have put matter there, a level rebuild never does.
enum class NewMatter
{
    Possible,
    None
};

// The common collection's entities grow over the region (voxel corners,
// max inclusive), the clients drop its nodes there and the server compiles
// them again.
void InvalidateWritten(const AABB3i& region, int32_t voxelShift, NewMatter matter = NewMatter::Possible)
{
    // Turns the corner of the last voxel into the far edge of that voxel: with a shift of 4, a
    // corner at 48 becomes 64. The sum is made in 64 bits and capped, because kWholeRegion already
    // has its maximum at INT_MAX and one more voxel would overflow.
    const auto past = [voxelShift](int32_t v) {
        return int32_t(std::min<int64_t>(int64_t{v} + (int64_t{1} << voxelShift), INT32_MAX));
    };
    const AABB3i box{region.minX, region.minY, region.minZ, past(region.maxX), past(region.maxY), past(region.maxZ)};
    KERendVolume::_KEVVRenderer& renderer = KERendVolume::_KEVVRenderer::Get();
    for (int32_t id = 0; id < renderer.Entities().table.GetHighWaterMark(); ++id)
    {
        // Ids below the high-water mark need not be in use, so both lookups can give null and such
        // ids are skipped.
        KERendVolume::_KEVVRenderer::_Entity* entity = renderer.GetLiveEntity(id);
        const KERendVolume::_KEVVRenderer::_Source* source = entity ? renderer.GetSource(entity->sourceId) : nullptr;
        if (!source || source->inStream || source->dbCollectionIdx != kCollectionCommon)
            continue;
        AABB3i grown;
        // The box lies as raw bytes at offset 8 of the entity's descriptor; copying it out avoids
        // reading those bytes through a pointer of another type.
        std::memcpy(&grown, entity->entityDesc + 8, sizeof(grown));
        // An inverted x range means the entity has no box yet. It is replaced rather than merged,
        // since a merge would keep its leftover corner: a stored 1..0 joined with 64..80 would
        // give 1..80.
        if (grown.minX > grown.maxX)
            grown = box;
        // The box only ever grows here, so matter the entity already covered outside the region
        // stays inside it.
        grown = {std::min(grown.minX, box.minX), std::min(grown.minY, box.minY), std::min(grown.minZ, box.minZ),
                 std::max(grown.maxX, box.maxX), std::max(grown.maxY, box.maxY), std::max(grown.maxZ, box.maxZ)};
        KERendVolume::_KEVVRenderer::SetDBAABB(*entity, grown);
    }
    // Bit 1 (value 2) is what separates the two cases: it is set when voxels may have appeared in
    // octants known as empty, and left out when only levels were rebuilt.
    const int32_t flags = matter == NewMatter::Possible ? 3 : 1;
    // The collections are passed as a bit mask in two 64-bit words, with just the common
    // collection's bit set.
    renderer.InvalidateBox(box, 0, {uint64_t{1} << kCollectionCommon, 0}, flags, 1);
}

// The rebuilt region as a box of debug lines, for five minutes.
void DrawRegion(const AABB3i& region, const float colour[4])
{
    constexpr int32_t kRegionLifetimeMs = 300000;
    if (KERendVolume::KEVVDebugDrawSink* sink = KERendVolume::_KEVVRenderer::Get().GetDebugDrawSink())
        sink->DrawBoxI(region, colour, 1.0f, kRegionLifetimeMs);
}

// The 4-bit colour layer that the colour compression writes.
constexpr int kColor4Slot = 3;

// The block of counts voxels from the origin: its volume, then the colour
// and normal of each band of patternSize voxels along z (odd: the second
// band of two) through paint, for the part of each volume BT in the band.
// A volume BT that it and its six face neighbours fill hides every voxel:
// the hidden-voxel pass would clear and remove what paint wrote there, so
// paint skips it.
template <class Paint>
void FillBands(Pen& pen, const std::array<int64_t, 3>& counts, int64_t patternSize, Paint&& paint)
{
    const int32_t shift = pen.VoxelShift();
    const auto at = [shift](int64_t voxel) { return int32_t(voxel) << shift; };
    // The occupancy has to be complete before the loop below, because buried looks at neighbours
    // that the loop reaches only later. Both corners are inclusive, so 10 voxels run from index 0
    // to 9.
    pen.FillVolume({0, 0, 0}, {at(counts[0] - 1), at(counts[1] - 1), at(counts[2] - 1)});
    database::VLod& volume = *pen.Lod(Pen::kVolumeSlot);
    database::VoxelReader reader(volume);
    const auto full = [&reader](int32_t x, int32_t y, int32_t z) {
        // A cell without a BT counts as not full. The cells on the block's faces are therefore
        // painted, unless matter from before fills the cells next to them.
        const uint8_t* bt = reader.Bt({x, y, z});
        return bt && std::all_of(bt, bt + 64, [](uint8_t b) { return b == 0xFF; });
    };
    const auto buried = [&full](int32_t x, int32_t y, int32_t z) {
        return full(x, y, z) && full(x - 1, y, z) && full(x + 1, y, z) && full(x, y - 1, z) && full(x, y + 1, z) &&
               full(x, y, z - 1) && full(x, y, z + 1);
    };
    // Voxels per volume BT along each axis, and the last cell of the block.
    const int64_t cellVoxels = int64_t(1) << (volume.GetBtShift() - shift);
    // Rounds down from the last voxel, not from the count: 20 voxels in cells of 8 give 19 / 8 =
    // 2, so cells 0 to 2, while 16 voxels give cells 0 and 1.
    const std::array<int64_t, 3> lastCell{(counts[0] - 1) / cellVoxels, (counts[1] - 1) / cellVoxels,
                                          (counts[2] - 1) / cellVoxels};
    for (int64_t z = 0, end = 0; z < counts[2]; z = end)
    {
        // z is a multiple of patternSize at the top of each pass, so the quotient is the band's
        // number and its low bit the colour.
        const bool odd = ((z / patternSize) & 1) != 0;
        // Compares the remainder instead of testing z + patternSize, which could overflow for a
        // huge patternSize. With 10 voxels and a size of 4 the bands are 0..3, 4..7 and 8..9.
        end = counts[2] - z <= patternSize ? counts[2] : z + patternSize;
        // A cell that straddles a band border is visited once for each band that touches it, and
        // each visit paints just its own slice.
        for (int64_t cz = z / cellVoxels; cz <= (end - 1) / cellVoxels; ++cz)
            for (int64_t cy = 0; cy <= lastCell[1]; ++cy)
                for (int64_t cx = 0; cx <= lastCell[0]; ++cx)
                {
                    if (buried(int32_t(cx), int32_t(cy), int32_t(cz)))
                        continue;
                    // Clips the cell to the band. With cells of 8, 10 voxels and a size of 4, the
                    // second band (4..7) takes z 4 to 7 of cell 0, and the third (8..9) takes z 8
                    // to 9 of cell 1. The ends are inclusive, hence the - 1.
                    const int64_t z0 = std::max(z, cz * cellVoxels), z1 = std::min(end, (cz + 1) * cellVoxels) - 1;
                    // The far cells may reach past the block: of 20 voxels, the last cell of 8
                    // covers 16 to 23 but is painted only to 19.
                    const int64_t y1 = std::min(counts[1], (cy + 1) * cellVoxels) - 1;
                    const int64_t x1 = std::min(counts[0], (cx + 1) * cellVoxels) - 1;
                    paint(database::CellPos{at(cx * cellVoxels), at(cy * cellVoxels), at(z0)},
                          database::CellPos{at(x1), at(y1), at(z1)}, odd);
                }
    }
}

std::string Corners(const AABB3i& region)
{
    return fmt::format("[[{}, {}, {}], [{}, {}, {}]]", region.minX, region.minY, region.minZ, region.maxX, region.maxY,
                       region.maxZ);
}

std::string Banner(const char* text)
{
    return fmt::format("======================================= {} =====================================================",
                       text);
}
} // namespace

// The sizes come in the order z, y, x, while FillBands takes x, y, z. The checks come before the
// first write, so a throw leaves the layers as they were. patternSize is tested even before the
// pen, because FillBands divides by it and advances by it.
void MakeVoxelScene(FirstScene* voxels, int64_t maxZ, int64_t maxY, int64_t maxX, int64_t patternSize)
{
    // The band of a voxel is its z divided by the pattern size.
    if (patternSize < 1)
        throw std::invalid_argument(fmt::format("MakeVoxelScene: patternSize must be 1 or more, not {}", patternSize));
    Pen* pen = WritablePen(voxels, "MakeVoxelScene");
    if (!pen)
        return;
    // The last voxel of each count must have an int32 coordinate at the pen's level.
    const int64_t most = (int64_t{INT32_MAX} >> pen->VoxelShift()) + 1;
    // With a shift of 4 the limit is 134217728: the last voxel, 134217727, shifted by 4 is
    // 2147483632 and still fits. Counts of 0 or less pass, as they write nothing. This test must
    // come before the shifts below, which narrow to int32.
    for (const auto& [name, count] : {std::pair{"maxX", maxX}, std::pair{"maxY", maxY}, std::pair{"maxZ", maxZ}})
        if (count > most)
            throw std::invalid_argument(
                fmt::format("MakeVoxelScene: {} must be at most {}, past which voxels have no coordinate, not {}", name,
                            most, count));
    // Each layer keeps only the cells its keys hold and refuses a fill past
    // them: a block whose far corner leaves a layer's cells would be
    // painted cell by cell to no effect, for as long as it is large.
    if (maxX > 0 && maxY > 0 && maxZ > 0)
    {
        const database::CellPos last{int32_t(maxX - 1) << pen->VoxelShift(), int32_t(maxY - 1) << pen->VoxelShift(),
                                     int32_t(maxZ - 1) << pen->VoxelShift()};
        // The N16 layer stores its cells in the order x, z, y, so its far corner is looked up with
        // y and z swapped. The fills further down take unswapped positions for all the layers.
        for (const auto& [slot, corner] : {std::pair{Pen::kVolumeSlot, last}, std::pair{Pen::kColor32Slot, last},
                                           std::pair{Pen::kNormal16Slot, database::CellPos{last.x, last.z, last.y}}})
            if (!database::IsBtCellInKeyRange(pen->Lod(slot)->CellOf(corner)))
                throw std::invalid_argument(fmt::format(
                    "MakeVoxelScene: a block of {} x {} x {} voxels passes the edge of the voxel database", maxX, maxY,
                    maxZ));
    }
    KE_LOG_INFO("{}", Banner("Server::MakeVoxelScene started"));
    KE_LOG_INFO("Server::MakeVoxelScene:  generating ....");
    const int32_t shift = pen->VoxelShift();
    const uint16_t down = KE_SAMPLE_ATTR::_N16Sample::EncodeNormal({0.0f, 0.0f, -1.0f});
    const uint16_t up = KE_SAMPLE_ATTR::_N16Sample::EncodeNormal({0.0f, 0.0f, 1.0f});
    const uint32_t yellow = std::max<uint32_t>(PackVec3_11_11_10({1.0f, 1.0f, 0.0f}), 1);
    const uint32_t green = std::max<uint32_t>(PackVec3_11_11_10({0.0f, 1.0f, 0.0f}), 1);
    // With a count of 0 the block's far corner would be at -1, so FillBands is entered only when
    // all three counts are positive.
    if (maxX > 0 && maxY > 0 && maxZ > 0)
        FillBands(*pen, {maxX, maxY, maxZ}, patternSize, [&](const database::CellPos& first,
                                                             const database::CellPos& last, bool odd) {
            pen->FillColor32(first, last, odd ? yellow : green);
            pen->FillNormal16(first, last, odd ? up : down);
        });
    KE_LOG_INFO("Server::MakeVoxelScene:  filtering ....");
    // Both corners are written voxels; with a count of 0 the box is empty.
    const AABB3i region{0,
                        0,
                        0,
                        int32_t(std::max<int64_t>(maxX - 1, -1)) << shift,
                        int32_t(std::max<int64_t>(maxY - 1, -1)) << shift,
                        int32_t(std::max<int64_t>(maxZ - 1, -1)) << shift};
    // Counts of 0 and -5 both end at voxel -1, below the minimum of 0. The box is then not valid,
    // and no levels, hidden-voxel pass or invalidation run.
    if (region.IsValid(true))
    {
        _KvVPlotterHead& head = *voxels->GetPlotterHeads().Get(0);
        // The steps depend on their order: the hidden-voxel pass follows the finished occupancy
        // levels, and the C32 levels come after it so that they are built from the colours it has
        // left in level 0.
        GenLevels(head, *pen, Pen::kVolumeSlot, region, false);
        head.RemoveHiddenVoxelsInLayers({0, 0}, nullptr, 0, false, false, &region, true, 1);
        GenLevels(head, *pen, Pen::kColor32Slot, region, true);
        InvalidateWritten(region, shift);
    }
    KE_LOG_INFO("{}", Banner("Server::MakeVoxelScene finished"));
}

void GenTestVoxelScene(FirstScene* voxels)
{
    Pen* pen = WritablePen(voxels, "GenTestVoxelScene");
    if (!pen)
        return;
    KE_LOG_INFO("{}", Banner("Server::GenTestVoxelScene START"));
    KE_LOG_INFO("Server::GenTestVoxelScene:  generating ....");
    const int32_t s = pen->VoxelShift();
    // Each z layer holds 4 * (1 + 2 + ... + 128) = 33024 voxels, or 4227072 over the 128 layers,
    // each written by its own call. At x 0 the yellow part starts at y 64, because 127 - 128 / 2 =
    // 63 and the comparison is strict.
    for (int32_t z = 0; z < kStaircaseRows; ++z)
        for (int32_t y = 0; y < kStaircaseRows; ++y)
            for (int32_t x = 0; x < kStaircaseStep * (y + 1); ++x)
                pen->SetVoxelRGB({x << s, y << s, z << s},
                                 IsStaircaseTop(x, y) ? KvVec3f{1.0f, 1.0f, 0.0f} : KvVec3f{0.0f, 1.0f, 0.0f}, 1);
    KE_LOG_INFO("Server::GenTestVoxelScene:  filtering ....");
    const int32_t last = kStaircaseRows - 1;
    // The box spans the longest row, 512 voxels (0 to 511), although the shorter rows fill only
    // part of it.
    const AABB3i region{0, 0, 0, (kStaircaseStep * kStaircaseRows - 1) << s, last << s, last << s};
    _KvVPlotterHead& head = *voxels->GetPlotterHeads().Get(0);
    GenLevels(head, *pen, Pen::kVolumeSlot, region, false);
    head.RemoveHiddenVoxelsInLayers({0, 0}, nullptr, 0, false, false, &region, true, 1);
    GenLevels(head, *pen, Pen::kColor32Slot, region, true);
    InvalidateWritten(region, s);
    KE_LOG_INFO("{}", Banner("Server::GenTestVoxelScene END"));
}

void GenTestVoxelScene2(FirstScene* voxels)
{
    Pen* pen = WritablePen(voxels, "GenTestVoxelScene2");
    if (!pen)
        return;
    KE_LOG_INFO("{}", Banner("Server::GenTestVoxelScene2 START"));
    KE_LOG_INFO("Server::GenTestVoxelScene2:  generating ....");
    const int32_t s = pen->VoxelShift();
    const uint16_t normal = KE_SAMPLE_ATTR::_N16Sample::EncodeNormal({1.0f, 0.0f, 0.0f});
    for (int32_t z = 0; z < 4; ++z)
        for (int32_t y = 0; y < 3; ++y)
            for (int32_t x = 0; x < 4; ++x)
            {
                const database::CellPos p{x << s, y << s, z << s};
                // The parity of the coordinate sum alternates the greys along every axis: (0, 0,
                // 0) is 0.5, and its neighbours (1, 0, 0), (0, 1, 0) and (0, 0, 1) are 0.1.
                const float grey = (x + y + z) % 2 == 0 ? 0.5f : 0.1f;
                pen->SetVoxelRGB(p, {grey, grey, grey}, 1);
                if (y == 1)
                {
                    KE_LOG_INFO("posi=[{}, {}, {}]", p.x, p.y, p.z);
                    pen->SetNormal16(p, normal);
                }
            }
    KE_LOG_INFO("Server::GenTestVoxelScene2:  filtering ....");
    const AABB3i region{0, 0, 0, 3 << s, 2 << s, 3 << s};
    _KvVPlotterHead& head = *voxels->GetPlotterHeads().Get(0);
    // No hidden-voxel pass runs here, so the four voxels enclosed on all six sides (x and z 1 or
    // 2, y 1) keep their colour and normal. All three layers get levels, none by the gradient
    // method.
    for (int slot : {Pen::kVolumeSlot, Pen::kColor32Slot, Pen::kNormal16Slot})
        GenLevels(head, *pen, slot, region, false);
    InvalidateWritten(region, s);
    KE_LOG_INFO("{}", Banner("Server::GenTestVoxelScene2 END"));
}

void GenTestVoxelScene3(FirstScene* voxels)
{
    Pen* pen = WritablePen(voxels, "GenTestVoxelScene3");
    if (!pen)
        return;
    KE_LOG_INFO("{}", Banner("Server::GenTestVoxelScene3 START"));
    KE_LOG_INFO("Server::GenTestVoxelScene3:  generating ....");
    const int32_t s = pen->VoxelShift();
    for (int32_t z = 0; z < 8; ++z)
        for (int32_t y = 0; y < 8; ++y)
            for (int32_t x = 0; x < 16; ++x)
            {
                // The hollow is 14 x 6 x 6 = 504 of the 1024 voxels, which leaves a wall one voxel
                // thick on each side.
                const bool inside = x >= 1 && x <= 14 && y >= 1 && y <= 6 && z >= 1 && z <= 6;
                if (!inside)
                    pen->SetVoxelRGB({x << s, y << s, z << s}, {1.0f, 1.0f, 1.0f}, 1);
            }
    KE_LOG_INFO("Server::GenTestVoxelScene3:  filtering and color compression ....");
    const AABB3i region{0, 0, 0, 15 << s, 7 << s, 7 << s};
    _KvVPlotterHead& head = *voxels->GetPlotterHeads().Get(0);
    GenLevels(head, *pen, Pen::kVolumeSlot, region, false);
    // Without a 4-bit colour layer the colours simply stay in C32 and only the occupancy gets
    // levels. With one, the copy has to precede GenLevels, which builds that layer's levels from
    // the copied level 0.
    if (database::VLod* c4 = pen->Lod(kColor4Slot))
    {
        database::VLod* c32 = pen->Lod(Pen::kColor32Slot);
        CopyVLodContent(*pen, std::nullopt, c32, c4);
        if (c32 && c32->GetLayer())
            c32->GetLayer()->MarkAllBtsModified(true);
        GenLevels(head, *pen, kColor4Slot, region, false);
    }
    InvalidateWritten(region, s);
    KE_LOG_INFO("{}", Banner("Server::GenTestVoxelScene3 END"));
}

void RebuildLODsBrightnessMethod(FirstScene* voxels, const AABB3i& region)
{
    _KvVPlotterHead* head = voxels ? voxels->GetPlotterHeads().Get(0) : nullptr;
    const _KvVPlotterHead::SlotLod* c32 = head ? &head->levelCaches[0].slots[Pen::kColor32Slot] : nullptr;
    if (!c32 || !c32->layer)
        return;
    KE_LOG_INFO("Rebuilding C32 and N16 LODs using the brightness method {} ..... ", Corners(region));
    // The averaging is weighted with the normals, so it runs only once they have been made. One
    // call covers both layers, unlike the gradient method's call for each layer.
    if (head->GenNormals(&region, false, nullptr))
        head->GenLODsBrightnessInBox(0, int(c32->layer->GetLodCount()) - 1, true, &region);
    InvalidateWritten(region, head->levelCaches[0].VoxelShift(), NewMatter::None);
    static constexpr float kWhite[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    DrawRegion(region, kWhite);
    KE_LOG_INFO("C32 and N16 LODs rebuilt using the brightness method ..... ");
}

bool RebuildLODsGradientMethod(FirstScene* voxels, const AABB3i& region)
{
    KE_LOG_INFO("Rebuilding C32 and N16 LODs using the gradient method {} ..... ", Corners(region));
    _KvVPlotterHead* head = voxels ? voxels->GetPlotterHeads().Get(0) : nullptr;
    // GenNormals reports here the box in which it wrote normals. The levels are limited to it,
    // which matters for kWholeRegion, whose own box spans the full int range.
    AABB3i written{};
    if (!head || !head->GenNormals(&region, false, &written))
    {
        KE_LOG_INFO("GenNormals failed");
        return false;
    }
    const Pen& pen = head->levelCaches[0];
    for (const auto& [slot, name] : {std::pair{Pen::kNormal16Slot, "N16"}, std::pair{Pen::kColor32Slot, "C32"}})
    {
        const _KvVPlotterHead::SlotLod& lod = pen.slots[size_t(slot)];
        if (!lod.layer)
            continue;
        KE_LOG_INFO("Rebuilding LODs for {} ..... ", name);
        // Level 1 stays as the normals left it: the rebuild starts above it.
        if (written.IsValid(true))
            head->GenLODsInBox(lod.layerIndex, 1, int(lod.layer->GetLodCount()) - 1, true, &written, true, 0);
        KE_LOG_INFO("{} LODs rebuilt ..... ", name);
    }
    // Takes the requested region, not the box of written normals, so a region that produced no
    // normals is still invalidated and outlined.
    InvalidateWritten(region, pen.VoxelShift(), NewMatter::None);
    static constexpr float kMagenta[4] = {1.0f, 0.0f, 1.0f, 1.0f};
    DrawRegion(region, kMagenta);
    KE_LOG_INFO("C32 and N16 LODs rebuilt using the gradient method ..... ");
    return true;
}

int64_t ShowAllNormals(FirstScene* voxels, int64_t lodI, bool perBrick)
{
    const char* tool = perBrick ? "ShowNormals2" : "ShowNormals";
    KE_LOG_INFO("{} START", tool);
    _KvVPlotterHead* head = voxels ? voxels->GetPlotterHeads().Get(0) : nullptr;
    const _KvVPlotterHead::SlotLod* n16 = head ? &head->levelCaches[0].slots[Pen::kNormal16Slot] : nullptr;
    if (!n16 || !n16->layer)
    {
        KE_LOG_ERROR("N16 layer not initialized");
        return -1;
    }
    constexpr int64_t kColourCount = 20;
    // The level indexes both the head's level records and the layer's levels, so the smaller count
    // is the limit.
    const int64_t levels = std::min<int64_t>(head->lodRecordCount, n16->layer->GetLodCount());
    if (lodI < 0 || lodI >= levels || lodI >= kColourCount)
    {
        KE_LOG_ERROR("{}: level {} is not one of the N16 layer's {} levels", tool, lodI, std::min(levels, kColourCount));
        return -1;
    }
    const Pen& pen = head->levelCaches[size_t(lodI)];
    database::VLod* lod = pen.Lod(Pen::kNormal16Slot);
    // A brick spans at least two voxels along its shortest axis.
    if (!lod || lod->GetBtShift() < 2)
    {
        KE_LOG_ERROR("{}: level {} of the N16 layer is not initialized", tool, lodI);
        return -1;
    }
    static constexpr float kCycle[8][4] = {{1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 1}, {1, 1, 0, 1},
                                           {1, 0, 1, 1}, {0, 1, 1, 1}, {1, 1, 1, 1}, {0, 0, 0, 1}};
    // The eight colours repeat: level 8 is red like level 0, and level 9 green like level 1.
    const float* colour = kCycle[lodI % 8];
    LinesObject* lines = voxels->GetLinesObject();
    const int32_t b = lod->GetBtShift(), s = lod->GetVoxelShift(), o = s >> 1;
    const auto fits = [](int64_t v) { return v >= INT32_MIN && v <= INT32_MAX; };
    int64_t drawn = 0;
    // A 16-bit brick holds 4 x 4 x 2 voxels of the (x, z, y) stored order.
    // Positions in 64 bits: on a level past an int BT edge (a terrain file
    // may bring one) cell -1 starts below the int range, where no voxel lies.
    for (database::ReadBtIterator it = lod->ReadBtIteratorAll(false); it.IsValid(); it.Next())
    {
        const database::CellPos cell = it.GetBtPosition();
        // Multiplies rather than shifts because cell indices may be negative. Stored z has half
        // the extent of x and y: with b 7 and s 4, cell (1, 2, -1) starts at (64, 128, -32), and
        // its 4 x 4 x 2 voxels of 16 units fill 64 x 64 x 32.
        const int64_t x0 = cell.x * (int64_t(1) << (b - 1)), y0 = cell.y * (int64_t(1) << (b - 1)),
                      z0 = cell.z * (int64_t(1) << (b - 2));
        bool done = false;
        // The stored x runs fastest, then z, then y, which decides which normal counts as the
        // first of a brick. done ends all three loops together.
        for (int32_t a = 0; a < 4 && !done; ++a)
            for (int32_t e = 0; e < 2 && !done; ++e)
                for (int32_t c = 0; c < 4 && !done; ++c)
                {
                    const int64_t x = x0 + (int64_t(c) << s), y = y0 + (int64_t(a) << s), z = z0 + (int64_t(e) << s);
                    if (!fits(x) || !fits(y) || !fits(z))
                        continue;
                    const database::CellPos p{int32_t(x), int32_t(y), int32_t(z)};
                    const uint16_t code = lod->GetVoxelAttr16(p, 0);
                    // A code of 0 means that the voxel has no normal.
                    if (code == 0)
                        continue;
                    const KvVec3f n = KE_SAMPLE_ATTR::_N16Sample::DecodeNormal(code);
                    // Three voxels at this level: 3 * 2^s, so 48 units for a shift of 4.
                    const float length = std::ldexp(3.0f, s);
                    // Swaps the stored y and z back to scene order. The decoded normal is already
                    // in scene order and is added as it is.
                    const float from[3] = {float(p.x + o), float(p.z + o), float(p.y + o)};
                    const float to[3] = {from[0] + length * n.x, from[1] + length * n.y, from[2] + length * n.z};
                    if (lines)
                        lines->AddLineDC(from, to, colour, colour, 40000);
                    // Counts without a lines object too, so the result tells how many normals were
                    // found even when nothing can be drawn.
                    ++drawn;
                    done = perBrick;
                }
    }
    if (perBrick)
        KE_LOG_INFO("ShowNormals2 END");
    else
        KE_LOG_INFO("ShowNormals END ({}/{})", drawn, drawn);
    return drawn;
}
} // namespace ke::studio
