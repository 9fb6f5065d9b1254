// kvtool's commands that edit voxels in place: colour compression and the
// projectile explosion.

#include "Tools/kvtool/Commands.h"

#include "Core/Thread/ThreadPool.h"
#include "Database/KvScene.h"
#include "game_edit/ProjectileExplosion.h"
#include "game_volume/kvVolumePlotterHead/ColorBlocks.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <tuple>

namespace ke::kvtool
{
namespace
{
using namespace ke::database;

// Both commands follow one path: load a file into memory, edit its layers there, rebuild the BT
// dictionary and export to the output path, so a failure before the export writes nothing.
// Compression goes through the colour LODs one by one, while the explosion works through a plotter
// head that must first be bound to the loaded layers. The explosion also takes a snapshot of the
// colour words before and after its run, and counts the voxels that differ. Metres become voxel
// coordinates by the factor below.
constexpr float kDcPerMetre = 8192.0f;

// The trailing %c catches leftovers: "1,2,3" converts 3 items and passes, "1,2,3x" converts 4 and
// "1,2" only 2, so both fail. A failed parse may already have written part of out. %f also accepts
// "inf" and "nan", which is why Explode tests its point for finiteness.
bool ParseTriple(std::string_view text, float out[3])
{
    // A string_view need not end in a null character, which sscanf relies on.
    const std::string s(text);
    char tail = 0;
    return std::sscanf(s.c_str(), "%f,%f,%f%c", &out[0], &out[1], &out[2], &tail) == 3;
}

// The head of the file's standard layers, found by their bare names; false
// without a "volume" layer.
bool BindHead(LayerManager& m, _KvVPlotterHead& head)
{
    head.Init(0, nullptr, &m, "");
    for (int slot = 0; const char* name = _KvVPlotterHead::GetStdLayerName(slot); ++slot)
    {
        // A layer the file lacks gets slot -1, so later lookups must allow for a missing one.
        const uint32_t index = m.FindLayerIndex(name, 0);
        head.slotLayer[size_t(slot)] = index == 0xFFFFFFFFu ? -1 : int32_t(index);
    }
    // Slot 0 is the volume, and one without LODs counts as missing. Its LOD count, capped by the
    // head's record count, sets how many levels are bound, whatever the other layers hold.
    ILayer* volume = m.GetLayerChecked(head.slotLayer[0]);
    if (!volume || volume->GetLodCount() == 0)
        return false;
    head.lodRecordCount = std::min<int32_t>(_KvVPlotterHead::kLodRecordCount, int32_t(volume->GetLodCount()));
    head.BindPens();
    return true;
}

// The 32-bit colour words of LOD 0 inside the box, by position. The box and
// the positions are held in 64 bits: scaled for the 32-bit layer a box far
// out passes the int range, and past voxel shift 27 so does a BT's edge.
std::map<std::tuple<int64_t, int64_t, int64_t>, uint32_t> Words(VLod& lod, const AABB3i& box)
{
    std::map<std::tuple<int64_t, int64_t, int64_t>, uint32_t> words;
    const int32_t s = lod.GetVoxelShift();
    GridBox aligned = GridBox::Scaled(box, 1, 1, 1);
    aligned.AlignToStep(lod.GetBtEdge64());
    for (ReadBtIterator it = lod.ReadBtIteratorAabb(ToDataGridBox(aligned, 32), false); it.IsValid(); it.Next())
    {
        if (!it.HasBt())
            continue;
        const CellPos c = it.GetBtPosition();
        // A BT holds 16 words covering 4 x 2 x 2 voxels. Bit 0 of m steps x by 1, bit 1 y, bit 2 z
        // and bit 3 x by 2. For m = 13 (1101) in cell (1, 0, 2) the voxel is (4 + 3, 0, 4 + 1) =
        // (7, 0, 5), which at shift 13 gives the position (57344, 0, 40960).
        for (uint32_t m = 0; m < 16; ++m)
        {
            uint32_t w;
            std::memcpy(&w, it.GetBt() + 4 * m, 4);
            const int64_t x = (int64_t(c.x) * 4 + (m & 1) + 2 * ((m >> 3) & 1)) << s;
            const int64_t y = (int64_t(c.y) * 2 + ((m >> 1) & 1)) << s;
            const int64_t z = (int64_t(c.z) * 2 + ((m >> 2) & 1)) << s;
            // A voxel without colour has no entry, so one that loses its colour shows up as a key
            // missing from the later map.
            if (w != 0)
                words[{x, y, z}] = w;
        }
    }
    return words;
}
} // namespace

int Compress(std::span<const std::string_view> arguments)
{
    if (arguments.size() != 2)
        return kBadArguments;
    auto m = LoadKv(std::string(arguments[0]));
    if (!m)
        return 1;
    ILayer* source = m->FindLayer("rend/color32", 0);
    if (!source)
    {
        std::fprintf(stderr, "kvtool: %s has no \"rend/color32\" layer: nothing written\n",
                     std::string(arguments[0]).c_str());
        return 1;
    }
    // An existing "rend/color4" layer is reused and refilled; only a new one takes its content
    // type and dictionary flag from the source.
    ILayer* target = m->FindLayer("rend/color4", 0);
    if (!target)
    {
        target = m->GetLayer(int32_t(m->CreateLayer()));
        target->name = "rend/color4";
        target->SetLodGenMethod(12, true);
        target->contentType = source->contentType;
        target->dictionaryReferenceFlag = source->dictionaryReferenceFlag;
    }
    // The target's current count is also the index of its next LOD, so each added LOD takes the
    // voxel shift of its source twin: with 2 of 6 present, LODs 2 to 5 are added.
    while (target->GetLodCount() < source->GetLodCount())
        target->AddLod(3, source->GetLod(target->GetLodCount())->GetVoxelShift());
    uint64_t blocks = 0;
    for (uint32_t l = 0; l < source->GetLodCount(); ++l)
    {
        // The pen gives the voxel step only.
        _KvVPlotterHead::Pen pen;
        pen.slots[0].voxelSdp = source->GetLod(l)->GetVoxelShift();
        // Blocks from an earlier compression must go first, or those where the source no longer
        // has colour could remain.
        if (target->GetBtCount(l) != 0)
            target->GetLod(l)->Clear();
        if (CompressVLodColors(pen, std::nullopt, source->GetLod(l), target->GetLod(l)) != 0)
            return 1;
        blocks += target->GetBtCount(l);
    }
    m->RebuildBtDictionary();
    std::printf("compressed: %u LODs, %llu BTs of colour blocks\n", source->GetLodCount(), (unsigned long long)blocks);
    return ExportKvScene(*m, std::string(arguments[1]), nullptr, nullptr) ? 0 : 1;
}

int Explode(std::span<const std::string_view> arguments)
{
    if (arguments.empty())
        return kBadArguments;
    float at[3] = {}, tint[3] = {};
    float radius = 0.0f;
    bool hasAt = false, hasRadius = false, hasTint = false;
    std::string out;
    // Options come in name and value pairs after the input path. A repeated option replaces the
    // earlier one, its validity included: a good --at followed by a malformed one is refused.
    for (size_t i = 1; i < arguments.size(); i += 2)
    {
        if (i + 1 >= arguments.size())
            return kBadArguments;
        const std::string value(arguments[i + 1]);
        if (arguments[i] == "--at")
            hasAt = ParseTriple(value, at);
        else if (arguments[i] == "--tint")
            hasTint = ParseTriple(value, tint);
        else if (arguments[i] == "--radius")
            hasRadius = std::sscanf(value.c_str(), "%f", &radius) == 1 && radius > 0.0f;
        else if (arguments[i] == "--out")
            out = value;
        else
            return kBadArguments;
    }
    if (!hasAt || !hasRadius || !hasTint || out.empty())
        return kBadArguments;
    auto m = LoadKv(std::string(arguments[0]));
    if (!m)
        return 1;
    _KvVPlotterHead head{0};
    if (!BindHead(*m, head))
    {
        std::fprintf(stderr, "kvtool: %s has no \"volume\" layer: nothing written\n", std::string(arguments[0]).c_str());
        return 1;
    }
    // This needs the head bound above; level 0 is the finest, the one both snapshots read.
    VLod* colours = head.levelCaches[0].Lod(_KvVPlotterHead::Pen::kColor32Slot);
    if (!colours)
    {
        std::fprintf(stderr, "kvtool: %s has no \"rend/color32\" layer: nothing written\n",
                     std::string(arguments[0]).c_str());
        return 1;
    }
    // Voxel coordinates are int32 in 1/8192 m: an explosion whose box (one
    // voxel of margin round the sphere) passes their range has no voxels to
    // touch, and its corners would have no value as int32.
    for (const float c : at)
        if (!std::isfinite(c) || !std::isfinite(radius) ||
            std::fabs(double(c)) + double(radius) > (double(INT32_MAX) - 2) / kDcPerMetre)
        {
            // The limit is 262143.9996 m, which %.0f alone would round up to 262144, a distance
            // the test refuses; floor prints 262143.
            std::fprintf(stderr,
                         "kvtool: an explosion at %g,%g,%g m of radius %g m reaches past the voxel coordinates "
                         "(%.0f m either way of 0): nothing written\n",
                         double(at[0]), double(at[1]), double(at[2]), double(radius),
                         std::floor((double(INT32_MAX) - 2) / kDcPerMetre));
            return 1;
        }
    // Multiplying by 8192, a power of two, changes only a float's exponent, so the centre is
    // exactly the point tested above.
    const KvVec3f centre{at[0] * kDcPerMetre, at[1] * kDcPerMetre, at[2] * kDcPerMetre};
    // In double, where the sums are exact: in float they could round past the range.
    const double reachDc = double(radius) * kDcPerMetre;
    // The casts cut towards zero, which can shrink the box, and the extra 1 makes up for it: a
    // reach of 0.8 round 0 becomes -1 to 1. With the centre at 4096 and a reach of 8192, x runs
    // from -4097 to 12289.
    const AABB3i reach{int32_t(double(centre.x) - reachDc) - 1, int32_t(double(centre.y) - reachDc) - 1,
                       int32_t(double(centre.z) - reachDc) - 1, int32_t(double(centre.x) + reachDc) + 1,
                       int32_t(double(centre.y) + reachDc) + 1, int32_t(double(centre.z) + reachDc) + 1};
    // Taken before Run, which edits these same voxels in place. Both snapshots use the same box,
    // so untouched voxels cancel out.
    const auto before = Words(*colours, reach);
    ProjectileExplosion explosion;
    ThreadPool* pool = ThreadPools::Global() ? &ThreadPools::Global()->GetPool(false) : nullptr;
    const ExplosionReport report =
        explosion.Run(head, centre, radius * kDcPerMetre, {tint[0], tint[1], tint[2]}, 1, pool);
    if (!report.done)
    {
        // The first try is the requested radius, so 4 tries mean 3 smaller radii.
        std::fprintf(stderr,
                     "kvtool: an explosion of radius %g m needs more than %d caches, still at %g m after %d smaller "
                     "radii: nothing written\n",
                     double(radius), ProjectileExplosion::kMaxCaches, double(report.radius / kDcPerMetre),
                     report.tries - 1);
        return 1;
    }
    report.timing.Print();
    const auto after = Words(*colours, reach);
    // The first loop counts new and changed words, the second those that vanished. From {A: 5, B:
    // 7} to {A: 6, C: 9} it finds A and C, then B: 3 voxels.
    uint64_t recoloured = 0;
    for (const auto& [p, w] : after)
        if (const auto b = before.find(p); b == before.end() || b->second != w)
            ++recoloured;
    for (const auto& [p, w] : before)
        if (!after.contains(p))
            ++recoloured;
    // The radius printed is the one reached, which can be smaller than the one asked for.
    std::printf("explosion: radius %g m after %d tries, %d caches, %llu voxels recoloured\n",
                double(report.radius / kDcPerMetre), report.tries, report.caches, (unsigned long long)recoloured);
    m->RebuildBtDictionary();
    return ExportKvScene(*m, out, nullptr, nullptr) ? 0 : 1;
}
} // namespace ke::kvtool
