// The surface subcommands: normals, the weighted rebuilds, content bounds,
// colour compression, ambient occlusion and the geometry copy agent over a
// file, with what each reports.

#include "Tools/kvplot/Commands.h"

#include "Database/KvScene.h"
#include "game_volume/kvVolumeAgentGeometryCopy/GeometryCopyAgent.h"
#include "game_volume/kvVolumePlotterHead/AmbientOcclusion.h"
#include "game_volume/kvVolumePlotterHead/ColorBlocks.h"
#include "kv_t/ColorWord.h"
#include "kv_t/TruncToInt.h"
#include "kv_t/tSampleAttr.h"

#include <fmt/format.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <tuple>
#include <vector>

namespace ke::kvplot
{
namespace
{
using namespace ke::database;

// Rebuild runs its level rules from 0 to kLevels - 1, and the commands that open a plot hand the
// same count to OpenPlot.
constexpr int kLevels = 6;
// These are slots of the plotter head, not layer ids. Pass them through SlotLayer, or through
// head.slotLayer where a call wants the id itself.
constexpr int kColor4 = 3, kColor32 = 6, kNormals = 11, kSurfMask = 25;

// The options after the file: pairs of --name value, and the flags.
struct Options
{
    // Each occurrence of an option is kept in order. Value reads only the last one, so a second
    // --box replaces the first, while Points reads them all, so repeated --at options add up.
    std::map<std::string, std::vector<std::string>> values;
    std::vector<std::string> flags;
    bool bad = false;

    Options(std::span<const std::string_view> arguments, std::initializer_list<const char*> flagNames)
    {
        // Argument 0 is the file, so parsing starts at 1. An empty span never enters the loop,
        // which lets callers build Options first and test arguments.empty() afterwards.
        for (size_t i = 1; i < arguments.size(); ++i)
        {
            const std::string a(arguments[i]);
            // Flags are matched before pairs, otherwise a flag such as --move would swallow the
            // argument after it as its value. Any other name that starts with two dashes and has
            // an argument after it is accepted, even if no command reads it. A stray word, or a
            // name at the very end, sets bad.
            if (std::find(flagNames.begin(), flagNames.end(), a) != flagNames.end())
                flags.push_back(a);
            else if (a.rfind("--", 0) == 0 && i + 1 < arguments.size())
                values[a].emplace_back(arguments[++i]);
            else
                bad = true;
        }
    }
    bool Has(const char* flag) const { return std::find(flags.begin(), flags.end(), flag) != flags.end(); }
    // A missing option and one given an empty value both come back as an empty string. The back()
    // call always finds an element, because an entry in values is created only together with its
    // first value.
    std::string Value(const char* name) const
    {
        const auto it = values.find(name);
        return it == values.end() ? std::string() : it->second.back();
    }
    // Returns false only when --box is present but does not parse as six integers. Without the
    // option it succeeds with has false and leaves box untouched, so callers must look at has
    // before using the box.
    bool Box(AABB3i& box, bool& has) const
    {
        has = values.count("--box") != 0;
        int64_t v[6];
        if (!has)
            return true;
        if (!ParseInts(Value("--box"), v, 6))
            return false;
        // The numbers are taken as the minimum corner x, y, z and then the maximum corner x, y, z.
        box = {SaturateToInt(v[0]), SaturateToInt(v[1]), SaturateToInt(v[2]), SaturateToInt(v[3]), SaturateToInt(v[4]), SaturateToInt(v[5])};
        return true;
    }
    // Appends one point per --at, in the order given. No --at at all is a success with nothing
    // added. On a malformed triple the points parsed before it stay in out, and callers drop them
    // by returning kBadArguments.
    bool Points(std::vector<CellPos>& out) const
    {
        const auto it = values.find("--at");
        // The test against end() comes first in the condition, so it->second is not touched when
        // --at is absent.
        for (size_t i = 0; it != values.end() && i < it->second.size(); ++i)
        {
            int64_t v[3];
            if (!ParseInts(it->second[i], v, 3))
                return false;
            out.push_back({SaturateToInt(v[0]), SaturateToInt(v[1]), SaturateToInt(v[2])});
        }
        return true;
    }
};

// Two lookups: the slot gives a layer id from the head's table, and the manager turns that id into
// the layer.
ILayer* SlotLayer(Plot& plot, int slot) { return plot.manager->GetLayerChecked(plot.head->slotLayer[size_t(slot)]); }

// Without --out nothing is saved and the command still succeeds, so a command can be run just for
// its report. With --out the result is that of SavePlot.
bool Finish(Plot& plot, const Options& options)
{
    const std::string out = options.Value("--out");
    return out.empty() || SavePlot(plot, out);
}

// Every non-zero 32-bit value of the level by position.
std::map<std::tuple<int32_t, int32_t, int32_t>, uint32_t> Colours(VLod& lod)
{
    std::map<std::tuple<int32_t, int32_t, int32_t>, uint32_t> out;
    // The level's positions are in voxels, and shifting left by v turns them into plotter units,
    // so the keys of different levels share one coordinate system.
    const int32_t v = lod.GetVoxelShift();
    for (auto it = lod.ReadBtIteratorAll(false); it.IsValid(); it.Next())
        for (int n = 0; it.HasBt() && n < 16; ++n)
            if (const uint32_t w = it.GetBt32()[n])
            {
                // A BT of 32-bit values covers 4 x 2 x 2 voxels. Bits 0 and 3 of n give x, bit 1
                // gives y and bit 2 gives z. For n = 13 (binary 1101) that is x 3, y 0, z 1; in
                // the BT at 2,1,0 with v = 1 the key becomes 22,4,2.
                const CellPos c = it.GetBtPosition();
                out[{(c.x * 4 + (n & 1) + ((n >> 2) & 2)) << v, (c.y * 2 + ((n >> 1) & 1)) << v,
                     (c.z * 2 + ((n >> 2) & 1)) << v}] = w;
            }
    return out;
}

// The colour a 4-bit block level holds at p (Morton blocks of 4 x 2 x 2).
uint32_t BlockColour(VLod& lod, const CellPos& p)
{
    const int32_t v = lod.GetVoxelShift();
    // Position in whole blocks, which are 4 voxels wide in x and 2 in y and z. A BT holds 2 x 2 x
    // 2 blocks, so the low bit of each coordinate picks the block and the rest picks the BT. With
    // v = 0, point 13,3,2 gives s = 3,1,1, BT 1,0,0 and block 7.
    const CellPos s{p.x >> (v + 2), p.y >> (v + 1), p.z >> (v + 1)};
    ReadBtHandle h = lod.GetBtForRead({s.x >> 1, s.y >> 1, s.z >> 1});
    // A missing BT reads as word 0, so in Compress a colour that never reached the target shows up
    // as an error instead of being left out.
    if (!h.HasBt())
        return 0;
    const uint64_t block = h.GetBt64()[(s.x & 1) + 2 * (s.y & 1) + 4 * (s.z & 1)];
    const int texel = ((p.x >> v) & 3) + 4 * ((p.y >> v) & 1) + 8 * ((p.z >> v) & 1);
    // The upper 32 bits of a block are sixteen 2-bit palette indices, one per texel. Point 13,3,2
    // with v = 0 is texel 1 + 4 + 0 = 5, whose index sits at bit 42.
    return DecodeColorBlock(block)[size_t((block >> (32 + 2 * texel)) & 3)];
}

void PrintSurfaceBox(const char* what, const AABB3i& b)
{
    std::printf("%s: %d,%d,%d .. %d,%d,%d\n", what, b.minX, b.minY, b.minZ, b.maxX, b.maxY, b.maxZ);
}
} // namespace

// Generates the normals over the whole plot, reports the box they were written in, then the raw
// 16-bit code at level 0 for each --at point, and saves last.
int Normals(std::span<const std::string_view> arguments)
{
    const Options options(arguments, {});
    std::vector<CellPos> points;
    if (arguments.empty() || options.bad || !options.Points(points))
        return kBadArguments;
    auto plot = OpenPlot(std::string(arguments[0]), kLevels);
    if (!plot)
        return 1;
    AABB3i written;
    if (!plot->head->GenNormals(nullptr, true, &written))
    {
        std::fprintf(stderr, "kvplot: no normals: no normal layer or no source\n");
        return 1;
    }
    PrintSurfaceBox("normals written in", written);
    VLod& lod = *SlotLayer(*plot, kNormals)->GetLod(0);
    // The normal layer keeps voxel (x, y, z) at (x, z, y), so y and z are swapped for the lookup
    // but printed in the order the user gave.
    for (const CellPos& p : points)
        std::printf("normal at %d,%d,%d: %u\n", p.x, p.y, p.z, lod.GetVoxelAttr16({p.x, p.z, p.y}, 0));
    return Finish(*plot, options) ? 0 : 1;
}

// Regenerates the normals, rebuilds the coarser levels by the chosen method and prints per-level
// means, so that the two methods can be compared on one file. A --method other than brightness or
// gradient, or none, is a bad argument.
int Rebuild(std::span<const std::string_view> arguments)
{
    const Options options(arguments, {});
    AABB3i box{};
    bool hasBox = false;
    std::vector<CellPos> points;
    const std::string method = options.Value("--method");
    if (arguments.empty() || options.bad || !options.Box(box, hasBox) || !options.Points(points) ||
        (method != "brightness" && method != "gradient"))
        return kBadArguments;
    auto plot = OpenPlot(std::string(arguments[0]), kLevels);
    if (!plot)
        return 1;
    _KvVPlotterHead& head = *plot->head;
    // Runs before any level is rebuilt, because the gradient path derives the normal layer's
    // levels from what this call leaves.
    if (!head.GenNormals(hasBox ? &box : nullptr, false, nullptr))
        return 1;
    ILayer* colours = SlotLayer(*plot, kColor32);
    ILayer* normals = SlotLayer(*plot, kNormals);
    int r = 0;
    if (method == "brightness")
        r = head.GenLODsBrightnessInBox(0, kLevels - 1, true, hasBox ? &box : nullptr);
    else
    {
        // The gradient path handles two layers, normals first and then colours. The colour pass is
        // skipped when the normals return a non-zero code, so r always holds the first failure.
        r = head.GenLODsInBox(head.slotLayer[kNormals], 0, kLevels - 1, true, hasBox ? &box : nullptr, true, 0);
        if (r == 0)
            r = head.GenLODsInBox(head.slotLayer[kColor32], 0, kLevels - 1, true, hasBox ? &box : nullptr, true, 0);
    }
    if (r != 0)
    {
        std::fprintf(stderr, "kvplot: rebuild: %d\n", r);
        return 1;
    }
    // Per level the mean colour and the mean direction of the normals.
    for (int l = 1; l < kLevels && colours->GetLodChecked(uint32_t(l)); ++l)
    {
        double rgb[3] = {}, n[3] = {};
        size_t count = 0, normalCount = 0;
        // Colours returns only non-zero words, so empty voxels do not pull the mean towards black.
        for (const auto& [p, w] : Colours(*colours->GetLod(uint32_t(l))))
        {
            const auto c = UnpackVec3_11_11_10(w);
            for (int k = 0; k < 3; ++k)
                rgb[k] += c[size_t(k)];
            ++count;
        }
        // A level the normal layer lacks leaves normalCount at 0. Code 0 marks an empty voxel and
        // is skipped. The mean vector is not normalised again, so its length shrinks as the
        // normals point in more different directions.
        if (VLod* lod = normals->GetLodChecked(uint32_t(l)))
            for (auto it = lod->ReadBtIteratorAll(false); it.IsValid(); it.Next())
                for (int k = 0; it.HasBt() && k < 32; ++k)
                    if (const uint16_t code = reinterpret_cast<const uint16_t*>(it.GetBt())[k])
                    {
                        const KvVec3f d = KE_SAMPLE_ATTR::_N16Sample::DecodeNormal(code);
                        n[0] += d.x, n[1] += d.y, n[2] += d.z;
                        ++normalCount;
                    }
        // A count of at least 1 keeps an empty level from dividing by zero; it prints means of 0.
        const double c = double(std::max<size_t>(count, 1)), m = double(std::max<size_t>(normalCount, 1));
        std::printf("level %d: colours %zu mean %.4f,%.4f,%.4f; normals %zu mean %.4f,%.4f,%.4f\n", l, count,
                    rgb[0] / c, rgb[1] / c, rgb[2] / c, normalCount, n[0] / m, n[1] / m, n[2] / m);
        // The level's voxel over each point: its colour and its normal.
        for (const CellPos& p : points)
        {
            VLod& lod = *colours->GetLod(uint32_t(l));
            const int32_t v = lod.GetVoxelShift();
            // Snaps the point to the minimum corner of the voxel that contains it. With v = 2, x =
            // 13 becomes 12, and x = -1 becomes -4, since the right shift rounds down.
            const CellPos q{p.x >> v << v, p.y >> v << v, p.z >> v << v};
            const auto rgb = UnpackVec3_11_11_10(lod.GetVoxelAttr32(q, 0));
            VLod* nl = normals->GetLodChecked(uint32_t(l));
            const KvVec3f d =
                KE_SAMPLE_ATTR::_N16Sample::DecodeNormal(nl ? nl->GetVoxelAttr16({q.x, q.z, q.y}, 0) : 0);
            std::printf("level %d at %d,%d,%d: colour %.4f,%.4f,%.4f normal %.4f,%.4f,%.4f\n", l, p.x, p.y, p.z,
                        rgb[0], rgb[1], rgb[2], d.x, d.y, d.z);
        }
    }
    return Finish(*plot, options) ? 0 : 1;
}

// Works out the content box by three queries on the head and once by brute force, and exits with 0
// only if both comparisons at the end hold. Nothing is saved.
int Bounds(std::span<const std::string_view> arguments)
{
    const Options options(arguments, {});
    if (arguments.empty() || options.bad)
        return kBadArguments;
    auto plot = OpenPlot(std::string(arguments[0]), kLevels);
    if (!plot)
        return 1;
    _KvVPlotterHead& head = *plot->head;
    AABB3i exact, fast, bts, brute;
    head.GetContentAABB(exact, 0, head.lodRecordCount - 1, true);
    head.GetContentAABBDcFast(fast, 0, head.lodRecordCount - 1, false);
    head.GetContentAABB(bts, 0, head.lodRecordCount - 1, false);
    // Starts empty so that the first set voxel defines it. The loop below reads every bit of level
    // 0 of slot 0.
    brute.InitEmpty(true);
    VLod& volume = *SlotLayer(*plot, 0)->GetLod(0);
    const int32_t v = volume.GetVoxelShift(), s = volume.GetBtShift();
    for (auto it = volume.ReadBtIteratorAll(false); it.IsValid(); it.Next())
    {
        if (!it.HasBt())
            continue;
        const CellPos c = it.GetBtPosition();
        for (uint32_t n = 0; n < 512; ++n)
            if ((it.GetBt()[n >> 3] >> (n & 7)) & 1)
            {
                // The bit index n interleaves the axes: bits 0, 3 and 6 are x, bits 1, 4 and 7 are
                // y, bits 2, 5 and 8 are z. For n = 75, which is byte 9 bit 3, bits 0, 1, 3 and 6
                // are set, giving voxel 7,1,0 of the BT.
                const int32_t x = (c.x << s) + (int32_t((n & 1) | ((n >> 2) & 2) | ((n >> 4) & 4)) << v);
                const int32_t y = (c.y << s) + (int32_t(((n >> 1) & 1) | ((n >> 3) & 2) | ((n >> 5) & 4)) << v);
                const int32_t z = (c.z << s) + (int32_t(((n >> 2) & 1) | ((n >> 4) & 2) | ((n >> 6) & 4)) << v);
                // The maximum is exclusive, so a voxel at x = 24 with v = 3 stretches the box to
                // 32 and not to 24.
                brute.Extend({x, y, z, x + (1 << v), y + (1 << v), z + (1 << v)});
            }
    }
    PrintSurfaceBox("voxel-exact", exact);
    PrintSurfaceBox("brute force", brute);
    PrintSurfaceBox("by BTs", bts);
    PrintSurfaceBox("fast by BTs", fast);
    const bool same = exact == brute;
    const int32_t edge = 1 << s;
    // The fast box works in whole BTs, so it may overshoot the true one, but by less than one BT
    // edge. With an edge of 8 and a true minX of 13, a fast minX from 6 to 13 passes.
    const bool near = fast.minX > brute.minX - edge && fast.minX <= brute.minX && fast.maxX < brute.maxX + edge &&
                      fast.maxX >= brute.maxX && fast.maxY < brute.maxY + edge && fast.minZ > brute.minZ - edge;
    std::printf("voxel-exact %s brute force; fast %s a BT edge\n", same ? "equals" : "differs from",
                near ? "within" : "beyond");
    return same && near ? 0 : 1;
}

// Packs the 32-bit colours into 4-bit blocks, then reads the blocks back and reports the largest
// channel error per level against the colours as they were before.
int Compress(std::span<const std::string_view> arguments)
{
    const Options options(arguments, {"--empty-source"});
    AABB3i box{};
    bool hasBox = false;
    if (arguments.empty() || options.bad || !options.Box(box, hasBox))
        return kBadArguments;
    auto plot = OpenPlot(std::string(arguments[0]), kLevels);
    if (!plot)
        return 1;
    _KvVPlotterHead& head = *plot->head;
    ILayer* source = SlotLayer(*plot, kColor32);
    ILayer* target = SlotLayer(*plot, kColor4);
    // The last level that both layers have; levels beyond it in either layer are neither
    // compressed nor compared.
    const int last = std::min(int(source->GetLodCount()), int(target->GetLodCount())) - 1;
    // The snapshot has to be taken before the compression, because --empty-source can remove the
    // very colours the comparison needs.
    std::vector<std::map<std::tuple<int32_t, int32_t, int32_t>, uint32_t>> before;
    for (int l = 0; l <= last; ++l)
        before.push_back(Colours(*source->GetLod(uint32_t(l))));
    const int r = head.CompressC32ToC4(head.slotLayer[kColor32], head.slotLayer[kColor4], 0, last,
                                       options.Has("--empty-source"), hasBox ? &box : nullptr);
    std::printf("compression: %d\n", r);
    for (int l = 0; l <= last; ++l)
    {
        float worst = 0.0f;
        size_t count = 0;
        for (const auto& [p, w] : before[size_t(l)])
        {
            // Voxels outside the box were not asked for, so they are not compared. The test takes
            // a voxel by its minimum corner, with the box minimum included and the maximum
            // excluded.
            const auto [x, y, z] = p;
            if (hasBox && !(x >= box.minX && x < box.maxX && y >= box.minY && y < box.maxY && z >= box.minZ &&
                            z < box.maxZ))
                continue;
            const auto a = UnpackVec3_11_11_10(w), b = UnpackVec3_11_11_10(BlockColour(*target->GetLod(uint32_t(l)),
                                                                                      {x, y, z}));
            // The largest difference over channels and voxels, not a mean, so a single bad voxel
            // decides the figure.
            for (int k = 0; k < 3; ++k)
                worst = std::max(worst, std::abs(a[size_t(k)] - b[size_t(k)]));
            ++count;
        }
        std::printf("level %d: colours %zu, worst channel error %.4f, source BTs left %llu\n", l, count, worst,
                    static_cast<unsigned long long>(source->GetLod(uint32_t(l))->GetBtCount()));
    }
    // The plot is saved only when the compression returned 0. The channel error is just reported
    // and does not change the exit code.
    return r == 0 && Finish(*plot, options) ? 0 : 1;
}

// Fills in missing surface voxels, computes the ambient occlusion, prints the value at each --at
// point and saves.
int Ao(std::span<const std::string_view> arguments)
{
    const Options options(arguments, {"--stats"});
    std::vector<CellPos> points;
    if (arguments.empty() || options.bad || !options.Points(points))
        return kBadArguments;
    auto plot = OpenPlot(std::string(arguments[0]), kLevels);
    if (!plot)
        return 1;
    // A file without surface voxels gets them: the set voxels of levels 0
    // and 1 with an empty face neighbour.
    ILayer* volume = SlotLayer(*plot, 0);
    ILayer* mask = SlotLayer(*plot, kSurfMask);
    // The mask tests are part of the loop condition, so they end the loop instead of skipping a
    // level: if level 0 already has mask BTs, level 1 is not looked at either.
    for (uint32_t l = 0; l < 2 && mask && mask->GetLodChecked(l) && mask->GetLod(l)->GetBtCount() == 0; ++l)
    {
        VLod& v = *volume->GetLod(l);
        const int32_t e = 1 << v.GetVoxelShift(), s = v.GetBtShift();
        for (auto it = v.ReadBtIteratorAll(false); it.IsValid(); it.Next())
        {
            if (!it.HasBt())
                continue;
            const CellPos c = it.GetBtPosition();
            for (uint32_t n = 0; n < 512; ++n)
            {
                if (!((it.GetBt()[n >> 3] >> (n & 7)) & 1))
                    continue;
                // Same bit order within a BT as in Bounds, here scaled by the voxel edge e to
                // plotter units.
                const CellPos p{(c.x << s) + int32_t((n & 1) | ((n >> 2) & 2) | ((n >> 4) & 4)) * e,
                                (c.y << s) + int32_t(((n >> 1) & 1) | ((n >> 3) & 2) | ((n >> 5) & 4)) * e,
                                (c.z << s) + int32_t(((n >> 2) & 1) | ((n >> 4) & 2) | ((n >> 6) & 4)) * e};
                // Neighbours lie one voxel edge away and are looked up by position, so one in the
                // next BT is found as well. Only faces count: a voxel whose sole gap is diagonal
                // is not marked.
                const CellPos around[6] = {{p.x - e, p.y, p.z}, {p.x + e, p.y, p.z}, {p.x, p.y - e, p.z},
                                           {p.x, p.y + e, p.z}, {p.x, p.y, p.z - e}, {p.x, p.y, p.z + e}};
                // One empty neighbour is enough, and the break avoids setting the same mask voxel
                // again.
                for (const CellPos& q : around)
                    if (!v.IsVoxelSet(q))
                    {
                        mask->GetLod(l)->SetVoxel(p);
                        break;
                    }
            }
        }
    }
    KvVolumeCalcAO(plot->head.get(), nullptr, true, options.Has("--stats") ? 2 : 0);
    // Looked up after the calculation. If the level does not exist, each point prints 0, which
    // reads the same as a stored 0.
    VLod* ao = SlotLayer(*plot, 15)->GetLodChecked(0);
    for (const CellPos& p : points)
        std::printf("ao at %d,%d,%d: %u\n", p.x, p.y, p.z, ao ? KvGetVoxel8Linear(ao, {p.x, p.y, p.z}) : 0u);
    return Finish(*plot, options) ? 0 : 1;
}

// Copies one named layer's geometry between two in-memory managers, optionally boxed, shifted or
// moved, and exports the destination. Both --layer and --out are required; --offset defaults to no
// shift.
int Copy(std::span<const std::string_view> arguments)
{
    const Options options(arguments, {"--move"});
    AABB3i box{};
    bool hasBox = false;
    int64_t offset[3] = {};
    const std::string name = options.Value("--layer"), out = options.Value("--out");
    if (arguments.empty() || options.bad || !options.Box(box, hasBox) || name.empty() || out.empty() ||
        !ParseInts(options.Value("--offset").empty() ? "0,0,0" : options.Value("--offset"), offset, 3))
        return kBadArguments;
    auto source = LayerManager::CreateInMemory(13);
    if (!ImportKvScene(*source, std::string(arguments[0]), nullptr, nullptr))
    {
        std::fprintf(stderr, "kvplot: cannot load %s\n", std::string(arguments[0]).c_str());
        return 1;
    }
    // The destination: the source's layers again, empty, with their levels.
    auto destination = LayerManager::CreateInMemory(13);
    // A destination layer is created before the null test, so an empty source slot still uses one
    // up and the two managers stay in step.
    for (uint64_t i = 0; i < source->GetLayerSlotCount(); ++i)
    {
        ILayer* from = source->GetLayerChecked(int32_t(i));
        ILayer* to = destination->GetLayer(int32_t(destination->CreateLayer()));
        if (!from)
            continue;
        to->name = from->name;
        to->SetLodGenMethod(from->GetLodGenMethod(), false);
        to->valueWidthCode = from->valueWidthCode;
        to->contentType = from->contentType;
        to->dictionaryReferenceFlag = from->dictionaryReferenceFlag;
        // The first argument is the difference of the two shifts: a BT shift of 5 and a voxel
        // shift of 2 give 3.
        for (uint32_t l = 0; l < from->GetLodCount(); ++l)
            to->AddLod(uint32_t(from->GetLod(l)->GetBtShift() - from->GetLod(l)->GetVoxelShift()),
                       from->GetLod(l)->GetVoxelShift());
    }
    KERendContext context;
    context.ResetCollectionSlots();
    // The context holds a plain pointer, so source must stay alive until CopyLayer has returned.
    context.slots[0] = {source.get(), 0};
    KEPlotterAgent::_Constraint constraint;
    constraint.Reset();
    constraint.options = options.Has("--move") ? 2 : 0;
    // Without --box the constraint keeps what Reset gave it; boxKind and box1 are set together.
    if (hasBox)
    {
        constraint.boxKind = 2;
        constraint.box1 = box;
    }
    KEPlotterAgent::_Transf transf;
    transf.dPosWc = {SaturateToInt(offset[0]), SaturateToInt(offset[1]), SaturateToInt(offset[2])};
    const auto stats = KEPlotterAgent::_GeometryCopyAgent::CopyLayer(context, destination.get(), name.c_str(), 0,
                                                                     int32_t(LayerNameMatch::Exact), 0, constraint,
                                                                     transf, 3, nullptr);
    std::printf("  layer %s load_bt:%llu load_sep:%llu store_bt:%llu store_sep:%llu\n", name.c_str(),
                static_cast<unsigned long long>(stats.load_bt_vx_c),
                static_cast<unsigned long long>(stats.load_sep_vx_c),
                static_cast<unsigned long long>(stats.store_bt_vx_c),
                static_cast<unsigned long long>(stats.store_sep_vx_c));
    std::printf("code %d, store_bt_c %llu, removed_bt_c %llu, lodMask 0x%x\n", stats.code,
                static_cast<unsigned long long>(stats.store_bt_c), static_cast<unsigned long long>(stats.removed_bt_c),
                stats.lodMask);
    // The copy changes which BTs exist, so the dictionary is rebuilt before the export. The source
    // gets the same treatment before --rest is written.
    destination->RebuildBtDictionary();
    if (!ExportKvScene(*destination, out, nullptr, nullptr))
        return 1;
    // A move writes the source back, less what it copied.
    const std::string rest = options.Value("--rest");
    if (!rest.empty())
    {
        source->RebuildBtDictionary();
        if (!ExportKvScene(*source, rest, nullptr, nullptr))
            return 1;
    }
    // Both exports have run by now whatever the copy's code was, so an exit code of 1 can come
    // with files already written.
    return stats.code == 0 ? 0 : 1;
}
} // namespace ke::kvplot
