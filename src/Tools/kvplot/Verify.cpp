// The per-voxel references of the level rules: each voxel of a level worked
// out again from its eight children in the level below, read one by one,
// and compared with what the rule stored. The float means add the children
// in the order the rules do, so that 32-bit colours and normals compare
// exactly; 16-bit colours, dithered, compare within one code per channel,
// and 4-bit colour blocks take the palette entry nearest to the children's
// mean within the endpoints' quantisation.

#include "Tools/kvplot/Commands.h"

#include "game_volume/kvVolumePlotterHead/LodCodes.h"
#include "game_volume/kvVolumePlotterHead/SkinWeights.h"
#include "kvRendScene/kvRendVolumeVideo/PrecompiledRAtomManag.h"
#include "kv_t/tSampleAttr.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <map>
#include <vector>

namespace ke::kvplot
{
namespace
{
using namespace ke::database;
using KE_SAMPLE_ATTR::_N16Sample;

// Reads one level of a layer by plotter position, whatever the value width. It only refers to the
// level and does not own it. Widths not listed in Value read as 0.
struct Reader
{
    VLod& lod;
    uint32_t bits;

    // 16-bit layers keep voxel (x, y, z) at (x, z, y).
    CellPos Stored(const CellPos& p) const { return bits == 16 ? CellPos{p.x, p.z, p.y} : p; }
    uint32_t Value(const CellPos& p) const
    {
        switch (bits)
        {
        case 1: return lod.IsVoxelSet(p) ? 1 : 0;
        case 4: return lod.GetVoxelAttr4(p, 0);
        case 16: return lod.GetVoxelAttr16(Stored(p), 0);
        case 32: return lod.GetVoxelAttr32(p, 0);
        default: return 0;
        }
    }
    KvSkinWeights4 Skin(const CellPos& p) const
    {
        // Each voxel's skin record takes 16 bytes, at 16 times its slot in the BT. A missing BT
        // gives a default record. The result is a copy, so it does not depend on the cached handle
        // afterwards.
        ReadBtHandle& h = lod.GetCachedBtForRead(lod.CellOf(p));
        return h.HasBt() ? KvSkinWeights4::Unpack(h.GetBt() + 16 * lod.SlotOf(p)) : KvSkinWeights4{};
    }
};

// The plotter box of a level's BTs (DC), empty when it has none.
AABB3i LevelBounds(VLod& lod, uint32_t bits)
{
    // The voxels along each side of a BT follow from the width code w, which halves x, y and z in
    // turn. For w = 5 (32-bit) the sides are 4, 2 and 2, or 16 values; for w = 2 (4-bit) they are
    // 8, 4 and 4, or 128 values.
    const uint32_t w = lod.GetValueWidthCode();
    const int32_t v = lod.GetVoxelShift();
    const int64_t ex = int64_t(8 >> (w / 3)) << v, ey = int64_t(8 >> ((w + 1) / 3)) << v,
                  ez = int64_t(8 >> ((w + 2) / 3)) << v;
    // Starts with the minimum above the maximum. A level without BTs returns it like that, and
    // CheckLevel recognises the case by maxX < minX.
    AABB3i out{INT32_MAX, INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN, INT32_MIN};
    for (auto it = lod.ReadBtIteratorAll(false); it.IsValid(); it.Next())
    {
        if (!it.HasBt())
            continue;
        const CellPos c = it.GetBtPosition();
        // Worked in 64 bits, since a BT at the edge of the coordinate range can end at 2^31. The
        // maximum is clamped to INT32_MAX before it is narrowed.
        int64_t lo[3] = {c.x * ex, c.y * ey, c.z * ez};
        int64_t hi[3] = {lo[0] + ex, lo[1] + ey, lo[2] + ez};
        if (bits == 16)
        {
            // 16-bit layers are stored as (x, z, y). Swapping after scaling exchanges the sides
            // along with the coordinates, so a stored 4 x 4 x 2 BT becomes 4 x 2 x 4 in plotter
            // axes.
            std::swap(lo[1], lo[2]);
            std::swap(hi[1], hi[2]);
        }
        out.minX = std::min<int32_t>(out.minX, int32_t(lo[0]));
        out.minY = std::min<int32_t>(out.minY, int32_t(lo[1]));
        out.minZ = std::min<int32_t>(out.minZ, int32_t(lo[2]));
        out.maxX = std::max<int32_t>(out.maxX, int32_t(std::min<int64_t>(hi[0], INT32_MAX)));
        out.maxY = std::max<int32_t>(out.maxY, int32_t(std::min<int64_t>(hi[1], INT32_MAX)));
        out.maxZ = std::max<int32_t>(out.maxZ, int32_t(std::min<int64_t>(hi[2], INT32_MAX)));
    }
    return out;
}

// A 4-bit colour BT holds 8 x 4 x 4 voxels as eight blocks of 4 x 2 x 2:
// block q at x 4(q & 1), y 2((q >> 1) & 1), z 2((q >> 2) & 1).
struct BlockTexel
{
    // All four entries are kept, not just the chosen one, because CheckLevel also needs the best
    // entry the block could have offered.
    std::array<KvVec3f, 4> palette;
    uint32_t index = 0;
    // Tells a missing BT apart from a block whose colour happens to be black.
    bool present = false;
};

BlockTexel ReadBlockTexel(VLod& lod, const CellPos& p)
{
    BlockTexel t;
    ReadBtHandle& h = lod.GetCachedBtForRead(lod.CellOf(p));
    if (!h.HasBt())
        return t;
    const int32_t v = lod.GetVoxelShift();
    // Position inside the BT. The masks also hold for negative coordinates: with v = 0, x = -1
    // gives 7.
    const uint32_t x = uint32_t(p.x >> v) & 7, y = uint32_t(p.y >> v) & 3, z = uint32_t(p.z >> v) & 3;
    const uint64_t block = h.GetBt64()[(x >> 2) | (y >> 1) << 1 | (z >> 1) << 2];
    float palette[4][3];
    KERendVolume::DecodeRGB565PairToPalette(uint32_t(block), palette);
    for (int e = 0; e < 4; ++e)
        t.palette[size_t(e)] = {palette[e][0], palette[e][1], palette[e][2]};
    // The low 32 bits of the block are the endpoint pair, the high 32 the 2-bit indices. With v =
    // 0, point 6,1,3 lies in block 1 + 4 = 5 as texel 2 + 4 + 8 = 14, so its index is at bit 60.
    t.index = uint32_t(block >> (32 + 2 * ((x & 3) + 4 * (y & 1) + 8 * (z & 1)))) & 3;
    t.present = true;
    return t;
}

// The luma-weighted distance the block encoder chooses entries by.
float BlockError(const KvVec3f& a, const KvVec3f& b)
{
    const float dr = 0.299f * (a.x - b.x), dg = 0.587f * (a.y - b.y), db = 0.114f * (a.z - b.z);
    return std::sqrt(dr * dr + dg * dg + db * db);
}

struct Counts
{
    // What counts as set depends on the rule: for 4-bit colours a voxel with at least one child in
    // the volume, for skin weights a non-zero first weight, otherwise a non-zero stored value.
    int64_t set = 0;
    int64_t mismatches = 0;
};

// The children of voxel p of a level whose children have edge e, in the
// rules' order: x first, then y, then z; 16-bit layers x, z, y.
std::array<CellPos, 8> Children(const CellPos& p, int32_t e, uint32_t bits)
{
    std::array<CellPos, 8> out;
    for (int c = 0; c < 8; ++c)
    {
        // For c = 3 and e = 1 the offset is 1,1,0, but 1,0,1 for a 16-bit layer. The order matters
        // because float sums can differ in their last bits when the terms are added in another
        // order.
        const int dx = c & 1, dy = bits == 16 ? (c >> 2) & 1 : (c >> 1) & 1, dz = bits == 16 ? (c >> 1) & 1 : (c >> 2) & 1;
        out[size_t(c)] = {p.x + dx * e, p.y + dy * e, p.z + dz * e};
    }
    return out;
}

// Word 0 means no colour and is left out of both the sum and the count, so two coloured children
// out of eight are averaged over two. Red and green are 11 bits each from the bottom, blue the top
// 10.
uint32_t MeanC32(const std::array<uint32_t, 8>& v)
{
    float r = 0, g = 0, b = 0;
    int n = 0;
    for (uint32_t w : v)
    {
        if (w == 0)
            continue;
        r += float(w & 2047) / 2047.0f;
        g += float((w >> 11) & 2047) / 2047.0f;
        b += float(w >> 22) / 1023.0f;
        ++n;
    }
    if (n == 0)
        return 0;
    // Adding 0.5 and truncating rounds to nearest: red codes 1000, 1000 and 1001 have mean 1000.33
    // and give 1000.
    const auto channel = [n](float sum, float scale, int32_t top) {
        return uint32_t(std::clamp(int32_t(sum / float(n) * scale + 0.5f), 0, top));
    };
    const uint32_t value = channel(r, 2047.0f, 2047) | channel(g, 2047.0f, 2047) << 11 | channel(b, 1023.0f, 1023) << 22;
    // A coloured voxel must not become 0, which would read as empty, so a mean that rounds to
    // black is stored as 1.
    return value == 0 ? 1 : value;
}

uint32_t MeanN16(const std::array<uint32_t, 8>& v)
{
    KvVec3f sum{0, 0, 0};
    bool any = false;
    for (uint32_t code : v)
        if (code != 0)
        {
            sum += _N16Sample::DecodeNormal(uint16_t(code));
            any = true;
        }
    if (!any)
        return 0;
    // The tiny term keeps normals that cancel out from dividing by zero; the value is then zero
    // and is encoded without the second division. That division can alter the last bits, and the
    // result is compared exactly, so the two steps should not be merged.
    KvVec3f value = sum / (KvLength(sum) + 1e-18f);
    const float length = KvLength(value);
    return _N16Sample::EncodeNormal(length > 0 ? value / length : value);
}

// Whether the stored 5:6:5 code is one of the dithered roundings of the
// children's mean.
bool NearC16(const std::array<uint32_t, 8>& v, uint32_t stored)
{
    KvVec3f sum{0, 0, 0};
    int n = 0;
    for (uint32_t code : v)
        if (code != 0)
        {
            sum += UnpackVec3_5_6_5(uint16_t(code));
            ++n;
        }
    // With no coloured child the only correct stored value is 0.
    if (n == 0)
        return stored == 0;
    const KvVec3f mean = sum / float(n);
    const float scaled[3] = {mean.x * 31, mean.y * 63, mean.z * 31};
    const uint32_t got[3] = {stored & 31, (stored >> 5) & 63, stored >> 11};
    // Dithering may round a channel either way, so a scaled mean of 12.3 accepts 12 or 13. Outside
    // that range only code 1 can still pass, when the mean is below one step in all three
    // channels: rounding to 0 would have marked the voxel empty.
    for (int ch = 0; ch < 3; ++ch)
        if (float(got[ch]) < std::floor(scaled[ch]) - 0.001f || float(got[ch]) > std::ceil(scaled[ch]) + 0.001f)
            return stored == 1 && mean.x * 31 < 1 && mean.y * 63 < 1 && mean.z * 31 < 1;
    return true;
}

// A bone's expected weight is its heaviest among the children, not a sum, and the four heaviest
// bones are kept. Only the sorted weights are compared as a whole: with 200, 90, 90, 60 and 60,
// either bone of weight 60 may take the last place.
bool SameSkin(const std::vector<KvSkinWeights4>& children, const KvSkinWeights4& stored)
{
    std::map<uint16_t, uint8_t> heaviest;
    for (const KvSkinWeights4& child : children)
        for (int k = 0; k < 4; ++k)
            if (child.weights[size_t(k)] != 0)
                heaviest[child.ids[size_t(k)]] = std::max(heaviest[child.ids[size_t(k)]], child.weights[size_t(k)]);
    std::vector<uint8_t> top;
    for (const auto& [id, weight] : heaviest)
        top.push_back(weight);
    std::sort(top.rbegin(), top.rend());
    // Shortens the list to four but does not pad it. With three bones the stored record must have
    // exactly three weights, since the final comparison also covers the lengths.
    top.resize(std::min<size_t>(top.size(), 4));
    std::vector<uint8_t> got;
    for (int k = 0; k < 4; ++k)
    {
        if (stored.weights[size_t(k)] == 0)
            continue;
        got.push_back(stored.weights[size_t(k)]);
        // Ties may pick either bone; each kept one has its heaviest weight.
        const auto it = heaviest.find(stored.ids[size_t(k)]);
        if (it == heaviest.end() || it->second != stored.weights[size_t(k)])
            return false;
    }
    std::sort(got.rbegin(), got.rend());
    return got == top;
}

// Recomputes each voxel of the level from the one below it, so level must be at least 1. Slot 0
// supplies the volume that tells which voxels exist for kinds 12 and 110; if it lacks a level,
// that level counts as having no set voxels.
Counts CheckLevel(Plot& plot, ILayer& layer, uint32_t level)
{
    const uint32_t kind = layer.GetLodGenMethod(), bits = ValueBits(layer);
    VLod& fine = *layer.GetLod(level - 1);
    VLod& coarse = *layer.GetLod(level);
    const Reader below{fine, bits}, above{coarse, bits};
    ILayer* volume = plot.manager->GetLayerChecked(plot.head->slotLayer[0]);
    VLod* volumeBelow = volume ? volume->GetLodChecked(level - 1) : nullptr;
    VLod* volumeAbove = volume ? volume->GetLodChecked(level) : nullptr;

    AABB3i bounds = LevelBounds(fine, bits);
    // Both levels' boxes are joined, so a value stored where nothing lies below is visited too and
    // counted as a mismatch.
    bounds.Extend(LevelBounds(coarse, bits));
    Counts counts;
    if (bounds.maxX < bounds.minX)
        return counts;
    const int32_t e = int32_t(1) << fine.GetVoxelShift(), step = 2 * e;
    // Rounds down to a multiple of step, for negative values as well: with step 16, 21 gives 16
    // and -5 gives -16. The loops below count in 64 bits so that the last step cannot overflow
    // near INT32_MAX.
    const auto down = [step](int32_t v) { return int32_t(int64_t(v) - (((int64_t(v) % step) + step) % step)); };
    for (int64_t z = down(bounds.minZ); z < bounds.maxZ; z += step)
        for (int64_t y = down(bounds.minY); y < bounds.maxY; y += step)
            for (int64_t x = down(bounds.minX); x < bounds.maxX; x += step)
            {
                const CellPos p{int32_t(x), int32_t(y), int32_t(z)};
                const auto kids = Children(p, e, bits);
                bool ok = true;
                if (kind == 12)
                {
                    // A colour block has an index for each texel, filled or not, so the volume
                    // below decides which children count.
                    KvVec3f sum{0, 0, 0};
                    int n = 0;
                    for (const CellPos& c : kids)
                        if (volumeBelow && volumeBelow->IsVoxelSet(c))
                            if (const BlockTexel t = ReadBlockTexel(fine, c); t.present)
                            {
                                sum += t.palette[t.index];
                                ++n;
                            }
                    // Where no child is set, whatever the block holds is not judged: the voxel is
                    // neither counted nor a mismatch.
                    if (n == 0)
                        continue;
                    ++counts.set;
                    const KvVec3f mean = sum / float(n);
                    const BlockTexel stored = ReadBlockTexel(coarse, p);
                    float best = 1e9f;
                    for (const KvVec3f& entry : stored.palette)
                        best = std::min(best, BlockError(entry, mean));
                    // Endpoints are chosen before they are quantised to 5:6:5.
                    ok = stored.present && BlockError(stored.palette[stored.index], mean) <= best + 0.587f * 2 / 63;
                }
                else if (kind == 120)
                {
                    std::vector<KvSkinWeights4> children;
                    for (const CellPos& c : kids)
                        children.push_back(below.Skin(c));
                    const KvSkinWeights4 stored = above.Skin(p);
                    counts.set += stored.weights[0] != 0 ? 1 : 0;
                    ok = SameSkin(children, stored);
                }
                else
                {
                    // Filled in the order Children gives, which the mean functions rely on.
                    std::array<uint32_t, 8> v{};
                    for (size_t c = 0; c < 8; ++c)
                        v[c] = below.Value(kids[c]);
                    const uint32_t stored = above.Value(p);
                    counts.set += stored != 0 ? 1 : 0;
                    switch (kind)
                    {
                    case 1: ok = stored == (std::any_of(v.begin(), v.end(), [](uint32_t b) { return b != 0; }) ? 1u : 0u); break;
                    case 15: ok = stored == MeanC32(v); break;
                    case 22: ok = stored == MeanN16(v); break;
                    case 14: ok = NearC16(v, stored); break;
                    case 110:
                    {
                        // An integer mean over the children set in the volume, zeros included,
                        // rounded down: a sum of 10 over 4 gives 2. The divisor of at least 1
                        // covers a voxel without such children, and a voxel outside the volume
                        // must hold 0.
                        uint32_t sum = 0, n = 0;
                        for (size_t c = 0; c < 8; ++c)
                            if (volumeBelow && volumeBelow->IsVoxelSet(kids[c]))
                                sum += v[c], ++n;
                        const bool inVolume = volumeAbove && volumeAbove->IsVoxelSet(p);
                        ok = stored == (inVolume ? sum / std::max(n, 1u) : 0u);
                        break;
                    }
                    // A kind without a case here leaves ok true, so it would be reported as fully
                    // matching.
                    default: break;
                    }
                }
                counts.mismatches += ok ? 0 : 1;
            }
    return counts;
}
} // namespace

// Checks every layer of the file, not only those in the head's slots, and saves nothing. The exit
// code is 0 only when no level has a mismatch.
int Verify(std::span<const std::string_view> arguments)
{
    if (arguments.size() != 1)
        return kBadArguments;
    auto plot = OpenPlot(std::string(arguments[0]), 1);
    if (!plot)
        return 1;
    int64_t total = 0;
    for (uint64_t i = 0; i < plot->manager->GetLayerSlotCount(); ++i)
    {
        ILayer* layer = plot->manager->GetLayerChecked(int32_t(i));
        if (!layer)
            continue;
        const uint32_t kind = layer->GetLodGenMethod();
        // Must agree with the kinds CheckLevel handles. A new kind needs its rule there as well as
        // its number here.
        if (kind != 1 && kind != 12 && kind != 14 && kind != 15 && kind != 22 && kind != 110 && kind != 120)
            continue;
        // Starts at 1 because level 0 has nothing below it to be derived from; a layer with a
        // single level prints no line.
        for (uint32_t level = 1; level < layer->GetLodCount(); ++level)
        {
            const Counts c = CheckLevel(*plot, *layer, level);
            total += c.mismatches;
            std::printf("layer %llu '%s' LOD %u: BTs %llu, set voxels %lld, mismatches %lld\n",
                        static_cast<unsigned long long>(i), layer->name.c_str(), level,
                        static_cast<unsigned long long>(layer->GetLod(level)->GetBtCount()),
                        static_cast<long long>(c.set), static_cast<long long>(c.mismatches));
        }
    }
    return total == 0 ? 0 : 1;
}
} // namespace ke::kvplot
