// The edit and hidden-voxel subcommands: what a finished voxel edit and the
// hidden-voxel removal do to a file's levels, with what they report.

#include "Tools/kvplot/Commands.h"

#include "ke_raytrace/KvVoxelEditApply.h"
#include "kv_t/Geometry.h"

#include <fmt/format.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <vector>

namespace ke::kvplot
{
namespace
{
using namespace ke::database;

// Reads the centre and radius as "x,y,z,r", in voxels of the volume's finest level, as Edit uses
// them. "10,20,30,4" is a sphere of radius 4 around (10, 20, 30). A radius of 0 is accepted and
// covers a single voxel; a negative one is refused.
bool ParseSphere(std::string_view text, int64_t out[4])
{
    std::string s(text);
    size_t at = 0;
    for (int i = 0; i < 4; ++i)
    {
        size_t used = 0;
        out[i] = std::stoll(s.substr(at), &used);
        at += used;
        if (i < 3 && (at >= s.size() || s[at++] != ','))
            return false;
    }
    return at == s.size() && out[3] >= 0;
}

// Clears the voxel at p (DC) of a layer's finest level, whatever its width.
void ClearVoxel(ILayer& layer, const CellPos& p)
{
    VLod& lod = *layer.GetLod(0);
    const uint32_t bits = ValueBits(layer);
    // Layers with 16-bit values are addressed with y and z exchanged, so the point (1, 2, 3) is
    // looked up at (1, 3, 2). The cell and the slot below must both come from q, or the wrong
    // value would be cleared.
    const CellPos q = bits == 16 ? CellPos{p.x, p.z, p.y} : p;
    // Looking through the read handle first means that a cell without a BT is left alone and no
    // write access is requested for it.
    ReadBtHandle& read = lod.GetCachedBtForRead(lod.CellOf(q));
    if (!read.HasBt())
        return;
    uint8_t* bt = lod.GetCachedBtForWrite(lod.CellOf(q)).GetBtForWrite();
    const uint32_t n = lod.SlotOf(q);
    // The slot n counts values, so each width finds its byte differently. For 1 bit, n = 13 is bit
    // 5 of byte 1; for 4 bits, n = 5 is the high half of byte 2; for 16 bits, n = 10 is the two
    // bytes from 20. The masks keep the neighbours that share the byte.
    if (bits == 1)
        bt[n >> 3] = uint8_t(bt[n >> 3] & ~(1u << (n & 7)));
    else if (bits == 4)
        bt[n >> 1] = uint8_t(bt[n >> 1] & ~(15u << (4 * (n & 1))));
    else
        std::memset(bt + n * bits / 8, 0, bits / 8);
}

// Counts values, not bytes: a BT is 64 bytes, so it holds 512 values of 1 bit, 32 of 16 bits or 16
// of 32 bits. A wide value counts once if any of its bytes is non-zero. Cells without a BT add
// nothing.
int64_t NonZeroValues(VLod& lod)
{
    const uint32_t w = lod.GetValueWidthCode(), bytes = w >= 3 ? 1u << (w - 3) : 1;
    int64_t n = 0;
    for (auto it = lod.ReadBtIteratorAll(false); it.IsValid(); it.Next())
    {
        if (!it.HasBt())
            continue;
        const uint8_t* bt = it.GetBt();
        if (w < 3)
        {
            // Values narrower than a byte: count the non-zero fields.
            const uint32_t bits = 1u << w, mask = (1u << bits) - 1;
            // Fields narrower than a byte never straddle two bytes. With 4 bits, k = 5 starts at
            // bit 20, which is byte 2 shifted by 4.
            for (uint32_t k = 0; k < 512 / bits; ++k)
                n += (bt[k * bits / 8] >> (k * bits % 8) & mask) != 0 ? 1 : 0;
            continue;
        }
        for (uint32_t k = 0; k < 64 / bytes; ++k)
            n += std::any_of(bt + k * bytes, bt + (k + 1) * bytes, [](uint8_t b) { return b != 0; }) ? 1 : 0;
    }
    return n;
}

void PrintBox(const char* what, const AABB3i& b)
{
    std::printf("%s (%d, %d, %d)..(%d, %d, %d)\n", what, b.minX, b.minY, b.minZ, b.maxX, b.maxY, b.maxZ);
}
} // namespace

int Edit(std::span<const std::string_view> arguments)
{
    if (arguments.size() != 5)
        return kBadArguments;
    int64_t sphere[4];
    std::string out;
    for (size_t i = 1; i + 1 < arguments.size(); i += 2)
    {
        // A sphere that ParseSphere turns down falls through to the next test and is rejected
        // there, because its option is not --out.
        if (arguments[i] == "--carve-sphere" && ParseSphere(arguments[i + 1], sphere))
            continue;
        if (arguments[i] != "--out")
            return kBadArguments;
        out = arguments[i + 1];
    }
    if (out.empty())
        return kBadArguments;
    auto plot = OpenPlot(std::string(arguments[0]), 1);
    if (!plot)
        return 1;
    _KvVPlotterHead& head = *plot->head;
    ILayer& volume = *plot->manager->GetLayerChecked(head.slotLayer[0]);
    const int32_t v = volume.GetLod(0)->GetVoxelShift();
    const int64_t r = sphere[3];
    // Every layer on the volume's finest level loses the sphere's voxels.
    std::vector<ILayer*> layers;
    // One layer can fill several slots; the set of seen indices lists it once. The shift must
    // equal the volume's because the same points are cleared in each listed layer.
    std::set<int32_t> seen;
    for (int slot = 0; slot < _KvVPlotterHead::kSlotCount; ++slot)
        if (const int32_t index = head.slotLayer[size_t(slot)]; index >= 0 && seen.insert(index).second)
            if (ILayer* layer = plot->manager->GetLayerChecked(index);
                layer && layer->GetLodCount() > 0 && layer->GetLod(0)->GetVoxelShift() == v)
                layers.push_back(layer);
    int64_t carved = 0;
    for (int64_t z = -r; z <= r; ++z)
        for (int64_t y = -r; y <= r; ++y)
            for (int64_t x = -r; x <= r; ++x)
            {
                // Keeps the lattice points inside or on the sphere: for r = 2, 33 of the 125
                // points in the cube.
                if (x * x + y * y + z * z > r * r)
                    continue;
                const CellPos p{int32_t((sphere[0] + x) << v), int32_t((sphere[1] + y) << v),
                                int32_t((sphere[2] + z) << v)};
                // The count must come before the clearing, because the volume is itself one of the
                // layers cleared below. Only voxels that were set are counted, not every point of
                // the sphere.
                carved += volume.GetLod(0)->IsVoxelSet(p) ? 1 : 0;
                for (ILayer* layer : layers)
                    ClearVoxel(*layer, p);
            }
    // The maximum is exclusive, hence the extra 1. With centre 10, r = 2 and v = 4 an axis runs
    // from 128 to 208, which covers voxels 8 to 12.
    const AABB3i box{int32_t((sphere[0] - r) << v), int32_t((sphere[1] - r) << v), int32_t((sphere[2] - r) << v),
                     int32_t((sphere[0] + r + 1) << v), int32_t((sphere[1] + r + 1) << v),
                     int32_t((sphere[2] + r + 1) << v)};
    std::printf("carved %lld voxels\n", static_cast<long long>(carved));

    // A carve changes the volume and the colour layer; the edit's other and
    // normal boxes stand for repaints, whose levels keep what the carve took.
    KvVoxelEdit edit;
    edit.editBox = edit.colourBox = box;
    KvVoxelEditOwner owner;
    owner.invalidatePhysics = [](const AABB3i& b, uint64_t mask, int kind) {
        PrintBox(fmt::format("physics: mask 0x{:x}, kind {}, box", mask, kind).c_str(), b);
    };
    owner.invalidateRenderer = [](const AABB3i& b, int kind, uint64_t mask) {
        PrintBox(fmt::format("renderer: mask 0x{:x}, kind {}, box", mask, kind).c_str(), b);
    };
    // Runs after the voxels are gone from the finest level, since the coarser levels are to be
    // made from the carved data.
    KvVoxelEditApply(owner, edit, head, head.slotLayer[6]);
    // The rest of the layers the carve touched follow over the same box.
    for (ILayer* layer : layers)
    {
        const int32_t index = int32_t(plot->manager->FindLayerIndex(layer->name.c_str(), 0));
        const int slots[] = {0, 6};
        // The volume in slot 0 and the layer in slot 6 went through the edit above, so they are
        // not generated again here.
        if (std::none_of(std::begin(slots), std::end(slots), [&](int s) { return head.slotLayer[size_t(s)] == index; }))
            head.GenLODsInBox(index, 0, int(layer->GetLodCount()) - 1, true, &box, false, 0);
    }
    for (uint32_t level = 0; level < volume.GetLodCount(); ++level)
    {
        VLod& lod = *volume.GetLod(level);
        AABB3i cells = box;
        cells.AlignToStep(lod.GetBtEdge64());
        int64_t bts = 0;
        // Counts the BTs that hold data in the aligned box once the edit is done; cells without
        // one are visited but add 0.
        for (auto it = lod.ReadBtIteratorAabb(cells, false); it.IsValid(); it.Next())
            bts += it.HasBt() ? 1 : 0;
        std::printf("LOD %u: %lld BTs rewritten\n", level, static_cast<long long>(bts));
    }
    return SavePlot(*plot, out) ? 0 : 1;
}

int Hidden(std::span<const std::string_view> arguments)
{
    if (arguments.size() != 1 && !(arguments.size() == 3 && arguments[1] == "--out"))
        return kBadArguments;
    auto plot = OpenPlot(std::string(arguments[0]), 1);
    if (!plot)
        return 1;
    _KvVPlotterHead& head = *plot->head;
    const int slots[] = {6, 11, 31, 34};
    int64_t before[4];
    // The removal changes the layers in place, so the counts for the comparison have to be taken
    // first.
    for (int k = 0; k < 4; ++k)
        before[k] = NonZeroValues(*plot->manager->GetLayerChecked(head.slotLayer[size_t(slots[k])])->GetLod(0));
    const auto counts = head.RemoveHiddenVoxelsInLayers({0, 0}, nullptr, 0, false, false, nullptr, true, 0);
    for (int k = 0; k < 4; ++k)
    {
        ILayer& layer = *plot->manager->GetLayerChecked(head.slotLayer[size_t(slots[k])]);
        // Both figures come from the finest level: 1000 non-zero values before and 940 after print
        // as 60 cleared and 940 kept. The totals in the last line are those the removal itself
        // returns.
        const int64_t after = NonZeroValues(*layer.GetLod(0));
        std::printf("layer '%s': %lld values cleared, %lld kept\n", layer.name.c_str(),
                    static_cast<long long>(before[k] - after), static_cast<long long>(after));
    }
    std::printf("rule counts: cleared %d, BTs removed %d, visited %d\n", counts.cleared, counts.removed,
                counts.visited);
    // Without --out the command only reports; the changed layers are dropped with the plot and the
    // exit code is 0.
    return arguments.size() == 3 ? (SavePlot(*plot, std::string(arguments[2])) ? 0 : 1) : 0;
}
} // namespace ke::kvplot
