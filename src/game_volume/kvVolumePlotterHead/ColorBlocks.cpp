/*
 * Compresses 32-bit colour BTs into 64-bit palette blocks and expands a block's palette again.
 * CompressVLodColors gathers the coloured voxels of a source BT into a dense list,
 * EncodeColorBlock chooses two endpoints and an index per list entry, and the caller spreads those
 * indices back over the voxel positions. The encoder scores both endpoint orders, each with its
 * own weights, and stores no flag for the winner. DecodeColorBlock recovers the weights by
 * comparing endpoint lumas, so Luma, the dequantisation and the 27ths must stay in step on both
 * sides.
 */
#include "game_volume/kvVolumePlotterHead/ColorBlocks.h"

#include "Database/KvScene.h"
#include "kv_t/ColorWord.h"

#include <cmath>
#include <cstring>

using ke::database::CellPos;
using ke::database::VLod;

namespace
{
float Luma(const KvVec3f& c) { return 0.299f * c.x + 0.587f * c.y + 0.114f * c.z; }

KvVec3f Lerp(const KvVec3f& a, const KvVec3f& b, float wa, float wb)
{
    return {wa * a.x + wb * b.x, wa * a.y + wb * b.y, wa * a.z + wb * b.z};
}

// The fields are full ints so that a value too large for its bits can still be detected before
// Packed, which masks nothing.
struct Quantised
{
    int32_t r, g, b;
    uint16_t Packed() const { return uint16_t(r | g << 5 | b << 11); }
    KvVec3f Dequantised() const { return {float(r) / 31.0f, float(g) / 63.0f, float(b) / 31.0f}; }
};

// Rounds to the nearest step, so 0.5 at scale 31 gives 16. Negative values and NaN fail the
// comparison and give 0; the cap keeps the cast within int while still exceeding the field limits
// the encoder tests.
int32_t QuantiseField(float v, float scale)
{
    const float q = std::trunc(scale * v + 0.5f);
    return q > 0.0f ? int32_t(std::min(q, 1e6f)) : 0;
}

// A component below 1/256 counts as 0 here, so a colour can be black as bytes without being
// exactly zero.
bool IsBlackAsBytes(const KvVec3f& c)
{
    const auto byte = [](float v) { return int32_t(std::clamp(std::trunc(256.0f * v), 0.0f, 255.0f)); };
    return byte(c.x) == 0 && byte(c.y) == 0 && byte(c.z) == 0;
}

// One endpoint order with its weights, filled in by Score. The indices follow the dense input
// list, not voxel positions, and total is the summed error by which two orders are compared.
struct Candidate
{
    KvVec3f e0, e1;
    float w1, w2; // weight of e0 in entries 1 and 2
    std::array<uint8_t, 16> index{};
    float total = 0.0f;
};

void Score(Candidate& c, const KvVec3f* colours, int count, bool black)
{
    const std::array<KvVec3f, 4> palette = {c.e0, Lerp(c.e0, c.e1, c.w1, 1.0f - c.w1),
                                            Lerp(c.e0, c.e1, c.w2, 1.0f - c.w2), c.e1};
    for (int k = 0; k < count; ++k)
    {
        const KvVec3f& col = colours[k];
        const float y = 1.0f - Luma(col);
        // The weight runs from 2 for black to 3 for white. It is the same for all four entries, so
        // it cannot change a texel's best entry, only how much that texel counts in the total.
        const float w = 3.0f - y * y;
        std::array<float, 4> error{};
        int best = 0;
        for (int p = 0; p < 4; ++p)
        {
            const float dr = 0.299f * (palette[size_t(p)].x - col.x);
            const float dg = 0.587f * (palette[size_t(p)].y - col.y);
            const float db = 0.114f * (palette[size_t(p)].z - col.z);
            error[size_t(p)] = w * (dr * dr + dg * dg + db * db);
            if (error[size_t(p)] < error[size_t(best)])
                best = p;
        }
        // Black inputs take the next entry inwards: no texel decodes to black.
        if (black && IsBlackAsBytes(palette[size_t(best)]))
            best = best == 0 ? 1 : best == 1 ? 2 : best == 2 ? 1 : 2;
        c.index[size_t(k)] = uint8_t(best);
        // Added after any move away from black, so the total reflects the entry really stored.
        c.total += error[size_t(best)];
    }
}
} // namespace

uint64_t EncodeColorBlock(const KvVec3f* colours, int count)
{
    // Strict comparisons keep the first of several colours with equal luma.
    KvVec3f darkest{0, 0, 0}, brightest{0, 0, 0};
    float lo = 1.0f, hi = 0.0f;
    for (int k = 0; k < count; ++k)
    {
        const float y = Luma(colours[k]);
        if (y < lo)
        {
            lo = y;
            darkest = colours[k];
        }
        if (y > hi)
        {
            hi = y;
            brightest = colours[k];
        }
    }
    Quantised d{QuantiseField(darkest.x, 31), QuantiseField(darkest.y, 63), QuantiseField(darkest.z, 31)};
    Quantised b{QuantiseField(brightest.x, 31), QuantiseField(brightest.y, 63), QuantiseField(brightest.z, 31)};
    // An oversized field would spill into its neighbour when packed: red 1.1 quantises to 34,
    // which needs a sixth bit and would alter green.
    if (d.r > 31 || d.g > 63 || d.b > 31 || b.r > 31 || b.g > 63 || b.b > 31)
        return 0;
    // With both endpoints black, Score would have no lighter entry to move to. One step of blue
    // suffices: entry 1 becomes 8/27 of 1/31, about 0.0096, which is 2 as a byte.
    if ((d.r | d.g | d.b | b.r | b.g | b.b) == 0)
        b.b = 1;
    const bool black = (d.r | d.g | d.b) == 0 || (b.r | b.g | b.b) == 0;
    const KvVec3f ed = d.Dequantised(), eb = b.Dequantised();
    const float yd = Luma(ed), yb = Luma(eb);

    Candidate a{ed, eb, 19.0f / 27.0f, 8.0f / 27.0f};
    uint16_t a0 = d.Packed(), a1 = b.Packed();
    // Quantising can reverse the order of the two lumas, so the swap tests the dequantised values.
    if (yd > yb)
    {
        std::swap(a.e0, a.e1);
        std::swap(a0, a1);
    }
    Score(a, colours, count, black);
    const Candidate* kept = &a;
    uint16_t k0 = a0, k1 = a1;
    Candidate bc{ed, eb, 17.0f / 27.0f, 10.0f / 27.0f};
    if (std::fabs(yd - yb) >= 0.0001f)
    {
        uint16_t b0 = d.Packed(), b1 = b.Packed();
        if (yb > yd)
        {
            std::swap(bc.e0, bc.e1);
            std::swap(b0, b1);
        }
        Score(bc, colours, count, black);
        // On a tie the first candidate, with the darker endpoint first, is kept.
        if (bc.total < a.total)
        {
            kept = &bc;
            k0 = b0;
            k1 = b1;
        }
    }
    uint64_t block = uint64_t(k0) | uint64_t(k1) << 16;
    for (int k = 0; k < count; ++k)
        block |= uint64_t(kept->index[size_t(k)]) << (32 + 2 * k);
    return block;
}

std::array<uint32_t, 4> DecodeColorBlock(uint64_t block)
{
    const auto endpoint = [](uint32_t c) {
        return KvVec3f{float(c & 31) / 31.0f, float((c >> 5) & 63) / 63.0f, float((c >> 11) & 31) / 31.0f};
    };
    const KvVec3f c0 = endpoint(uint32_t(block & 0xFFFF)), c1 = endpoint(uint32_t((block >> 16) & 0xFFFF));
    const bool brighter = Luma(c1) > Luma(c0);
    // These weights apply to endpoint 1, whereas Candidate holds those of endpoint 0: 8/27 here
    // matches 19/27 there.
    const float w1 = brighter ? 8.0f / 27.0f : 10.0f / 27.0f;
    const float w2 = brighter ? 19.0f / 27.0f : 17.0f / 27.0f;
    // The renderer's decoder computes the same sums in the same order, so
    // both give the same bits.
    const auto at = [&](float w) { return c0 * (1 - w) + c1 * w; };
    const std::array<KvVec3f, 4> palette = {c0, at(w1), at(w2), c1};
    std::array<uint32_t, 4> out{};
    for (size_t i = 0; i < 4; ++i)
    {
        const KvVec3f& p = palette[i];
        const uint32_t word = PackVec3_11_11_10(p);
        out[i] = word == 0 && std::max({p.x, p.y, p.z}) > 0.0f ? 1 : word;
    }
    return out;
}

// The BT origin is scaled by the source's shift but the voxel steps by the pen's, so the pen must
// stand at the source's voxel size for the 16 reads to cover the BT.
int CompressVLodColors(_KvVPlotterHead::Pen& pen, const std::optional<AABB3i>& box, VLod* source, VLod* destination)
{
    if (!source || !destination)
        return -1;
    const int32_t s = source->GetVoxelShift();
    const int32_t v = pen.VoxelShift();
    const int32_t t = destination->GetVoxelShift();
    const int32_t k = destination->GetBtShift();
    // The iterator takes the box scaled as the 32-bit layer's cells are.
    auto it = box ? source->ReadBtIteratorAabb(ke::database::ToDataGridBox(*box, 32), false)
                  : source->ReadBtIteratorAll(false);
    for (; it.IsValid(); it.Next())
    {
        if (!it.HasBt() || it.IsEmpty())
            continue;
        const CellPos cell = it.GetBtPosition();
        // In 64 bits: with voxels of 2^29 DC and up a BT reaches past the
        // int range, where no voxel lies.
        const int64_t x0 = int64_t(cell.x) << (s + 2), y0 = int64_t(cell.y) << (s + 1),
                      z0 = int64_t(cell.z) << (s + 1);
        const auto inRange = [](int64_t a) { return a == int32_t(a); };
        // Testing the first and last voxel on each axis spares the per-voxel range test for BTs
        // that lie fully inside.
        const bool whole = inRange(x0) && inRange(x0 + (int64_t(3) << v)) && inRange(y0) &&
                           inRange(y0 + (int64_t(1) << v)) && inRange(z0) && inRange(z0 + (int64_t(1) << v));
        // The destination's block of the BT. A destination of finer voxels
        // than the source may have no cell key for it: written there, a save
        // would lose the block or read it back elsewhere. (A corner past the
        // int range wraps here, but then no voxel of the BT is read.)
        const CellPos q{int32_t(x0 >> 2), int32_t(y0 >> 1), int32_t(z0 >> 1)};
        // At voxel shift 0 and BT shift 3, source cell (5, 2, 3) gives q (5, 2, 3), target cell
        // (2, 1, 1) and block 1 + 0 + 4 = 5, stored at byte 40.
        const CellPos target{q.x >> (k - 2), q.y >> (k - 2), q.z >> (k - 2)};
        if (!ke::database::IsBtCellInKeyRange(target))
            continue;
        const int number = ((q.x >> t) & 1) + 2 * ((q.y >> t) & 1) + 4 * ((q.z >> t) & 1);
        KvVec3f colours[16];
        bool present[16] = {};
        int count = 0;
        for (int z = 0; z < 2; ++z)
            for (int y = 0; y < 2; ++y)
                for (int x = 0; x < 4; ++x)
                {
                    const int64_t px = x0 + (int64_t(x) << v), py = y0 + (int64_t(y) << v),
                                  pz = z0 + (int64_t(z) << v);
                    if (!whole && !(inRange(px) && inRange(py) && inRange(pz)))
                        continue;
                    // Colourless voxels stay out of the list, as a zero word would otherwise be
                    // taken as the darkest colour and pull an endpoint to black.
                    const uint32_t word = source->GetVoxelAttr32({int32_t(px), int32_t(py), int32_t(pz)}, 0);
                    if (word == 0)
                        continue;
                    const auto c = UnpackVec3_11_11_10(word);
                    colours[count++] = {c[0], c[1], c[2]};
                    present[x + 4 * y + 8 * z] = true;
                }
        // A BT without any colour writes nothing, so the destination block keeps its former
        // content.
        if (count == 0)
            continue;
        const uint64_t encoded = EncodeColorBlock(colours, count);
        // The encoder's indices follow its input: spread them over the
        // voxels that had a colour.
        uint64_t block = encoded & 0xFFFFFFFFu;
        // The read position advances only at present voxels: with voxels 0 and 5 coloured, encoder
        // indices 0 and 1 land in slots 0 and 5.
        for (int n = 0, next = 0; n < 16; ++n)
            if (present[n])
                block |= ((encoded >> (32 + 2 * next++)) & 3) << (32 + 2 * n);
        // Up to eight source BTs share this destination BT, so only the block's own 8 bytes are
        // written.
        uint8_t* bt = destination->GetCachedBtForWrite(target).GetBtForWrite();
        std::memcpy(bt + 8 * number, &block, 8);
    }
    return 0;
}
