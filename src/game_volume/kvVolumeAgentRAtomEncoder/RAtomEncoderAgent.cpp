/*
 * Turns the visible voxel faces of one cubic node into packed 64-bit gelms with a colour texture,
 * and stores them as a state in a stream's timeline. EncodeNode runs the two halves in order:
 * CompileNode fills a CompiledNode from the plotter head's levels, and WriteNodeState puts that
 * result into the stream. Compiling reads occupancy with a border, merges exposed faces into
 * rectangles, packs these into TSegms, then colours and encodes the texels. ProbeChildEmptyOctants
 * stands apart from this path and shares just the choice of level, reporting which octants of a
 * child node hold nothing.
 */
#include "game_volume/kvVolumeAgentRAtomEncoder/RAtomEncoderAgent.h"

#include "BC1/BC1.h"
#include "Database/VLod.h"
#include "game_volume/kvVolumePlotterHead/ColorBlocks.h"
#include "game_volume/kvVolumePlotterHead/LodCodes.h"
#include "game_volume/kvVolumePlotterHead/PlotterHead.h"
#include "kvGfxStructs/keVMatTable.h"

#include <algorithm>
#include <cstring>

namespace KEPlotterAgent
{
namespace
{
using KERendVolume::_PrecompiledRAtomManag;
using ke::database::CellPos;
using ke::database::VLod;
using TSegmData = _PrecompiledRAtomManag::_RAtomStateRec::_TSegmData;

constexpr int32_t kSide = _RAtomEncoderAgent::kTSegmSide;
// The longest rectangle edge in units of 1/64 of the node. The gelm stores width minus one in the
// five bits from 19 to 23, which end at 31.
constexpr int32_t kMaxExtentUnits = 32;
constexpr uint16_t kGElmsPerGChunk = 256;

// The in-plane axes (first, second) and the gelm orientation of faces whose
// normal lies along each axis.
struct FacePlane
{
    // Indices into an (x, y, z) triple. first runs along the rectangle's width and the texture's
    // u, second along its height and v.
    int32_t first, second;
    uint32_t orientation;
};
constexpr FacePlane kPlanes[3] = {{2, 1, 2}, {2, 0, 1}, {0, 1, 0}};

// Occupancy of the node's voxels with a one-voxel border: index
// (x + 1) + (y + 1) * side + (z + 1) * side * side.
class Occupancy
{
public:
    // Fills the grid for a node of n voxels an edge whose corner is pos. The border lets
    // CompileNode see the neighbour of a voxel at the node's edge, so faces covered by an
    // adjoining node are not emitted.
    void Read(VLod& lod, const int32_t pos[3], int32_t voxelShift, int32_t n)
    {
        m_side = n + 2;
        // Zeroing matters for the fast path below, which leaves the cells of absent BTs untouched.
        m_cells.assign(size_t(m_side) * m_side * m_side, 0);
        // In voxels rather than world units, and one voxel before the node on each axis: the
        // origin of the bordered grid.
        const int32_t base[3] = {(pos[0] >> voxelShift) - 1, (pos[1] >> voxelShift) - 1, (pos[2] >> voxelShift) - 1};
        // The general path asks for each voxel separately and suits whatever value width or BT
        // size the level has.
        if (lod.GetValueWidthCode() != 0 || lod.GetBtShift() - voxelShift != 3)
        {
            for (int32_t z = 0; z < m_side; ++z)
                for (int32_t y = 0; y < m_side; ++y)
                    for (int32_t x = 0; x < m_side; ++x)
                        m_cells[Index(x, y, z)] = lod.IsVoxelSet(Dc(base, x, y, z, voxelShift)) ? 1 : 0;
            return;
        }
        // 1-bit BTs of 8 voxels a side: each BT is looked up once.
        const int32_t first[3] = {base[0] >> 3, base[1] >> 3, base[2] >> 3};
        // The last BT is included. For n = 32 at position 0 the grid runs from -1 to 32, so BTs -1
        // to 4 are visited: 6 on an axis, 216 lookups in place of 39304 voxel queries.
        const int32_t last[3] = {(base[0] + m_side - 1) >> 3, (base[1] + m_side - 1) >> 3, (base[2] + m_side - 1) >> 3};
        for (int32_t bz = first[2]; bz <= last[2]; ++bz)
            for (int32_t by = first[1]; by <= last[1]; ++by)
                for (int32_t bx = first[0]; bx <= last[0]; ++bx)
                {
                    ke::database::ReadBtHandle& handle = lod.GetCachedBtForRead({bx, by, bz});
                    if (!handle.HasBt())
                        continue;
                    const uint8_t* bt = handle.GetBt();
                    // The part of the grid this BT covers, in grid indices. For n = 32 at position
                    // 0, BT -1 holds voxels -8 to -1 and is clipped to the single layer 0.
                    const int32_t lo[3] = {std::max(bx * 8, base[0]) - base[0], std::max(by * 8, base[1]) - base[1],
                                           std::max(bz * 8, base[2]) - base[2]};
                    const int32_t hi[3] = {std::min(bx * 8 + 8, base[0] + m_side) - base[0],
                                           std::min(by * 8 + 8, base[1] + m_side) - base[1],
                                           std::min(bz * 8 + 8, base[2] + m_side) - base[2]};
                    for (int32_t z = lo[2]; z < hi[2]; ++z)
                        for (int32_t y = lo[1]; y < hi[1]; ++y)
                            for (int32_t x = lo[0]; x < hi[0]; ++x)
                            {
                                // The mask gives the position within the BT for negative voxels
                                // too: -1 becomes 7.
                                const uint32_t slot = ke::database::MortonSlotTable[(base[0] + x) & 7] +
                                                      ke::database::MortonSlotTable[64 + ((base[1] + y) & 7)] +
                                                      ke::database::MortonSlotTable[128 + ((base[2] + z) & 7)];
                                m_cells[Index(x, y, z)] = (bt[slot >> 3] >> (slot & 7)) & 1;
                            }
                }
    }

    // Voxel (x, y, z) of the node, -1 to n on each axis.
    bool At(int32_t x, int32_t y, int32_t z) const { return m_cells[Index(x + 1, y + 1, z + 1)] != 0; }

    // World position of a voxel given by its offset from base. The shift is made on unsigned
    // values, so negative coordinates are well defined and large ones wrap.
    static CellPos Dc(const int32_t base[3], int32_t x, int32_t y, int32_t z, int32_t shift)
    {
        return {int32_t(uint32_t(base[0] + x) << shift), int32_t(uint32_t(base[1] + y) << shift),
                int32_t(uint32_t(base[2] + z) << shift)};
    }

private:
    size_t Index(int32_t x, int32_t y, int32_t z) const { return size_t(x) + size_t(m_side) * (y + size_t(m_side) * z); }

    int32_t m_side = 0;
    std::vector<uint8_t> m_cells;
};

// A rectangle of faces of one plane, in voxels of the node, and where its
// texels go.
struct FaceRect
{
    // facing is 1 for a face looking towards the positive axis and 0 for the negative; depth is
    // the voxel layer along the axis.
    int32_t axis, facing, depth;
    int32_t first, second, width, height; // voxels
    // tsegm stays -1 until PackRects places the rectangle, which is how CompileNode recognises
    // those that found no room.
    int32_t tsegm = -1, u = 0, v = 0;
    int32_t texelsW = 0, texelsH = 0; // room taken, whole blocks for BC1
};

// Shelves of rectangles, tallest first, in 64 x 64 TSegms.
bool PackRects(std::vector<FaceRect>& rects, int32_t& tsegmCount)
{
    // Pointers are sorted instead of the rectangles, so the caller's order is kept and the gelms
    // come out in it.
    std::vector<FaceRect*> order(rects.size());
    for (size_t i = 0; i < rects.size(); ++i)
        order[i] = &rects[i];
    // With the tallest first, the rectangle that opens a shelf sets a height that suffices for
    // those after it. The stable sort keeps equal sizes in input order, so the same input gives
    // the same layout.
    std::stable_sort(order.begin(), order.end(), [](const FaceRect* a, const FaceRect* b) {
        return a->texelsH != b->texelsH ? a->texelsH > b->texelsH : a->texelsW > b->texelsW;
    });
    tsegmCount = 0;
    // Starting at the right edge makes the first rectangle open a shelf, and through the zero
    // count also the first TSegm.
    int32_t x = kSide, y = 0, shelf = 0;
    for (FaceRect* rect : order)
    {
        if (x + rect->texelsW > kSide)
        {
            x = 0;
            y += shelf;
            shelf = rect->texelsH;
            // Rectangles of 32 x 32 go two to a shelf with two shelves to a TSegm; the fifth would
            // start at y = 64 and opens the next TSegm at y = 0.
            if (tsegmCount == 0 || y + shelf > kSide)
            {
                // The rectangles placed so far keep valid positions; this one and those after it
                // in the sorted order stay at -1.
                if (tsegmCount == _RAtomEncoderAgent::kMaxTSegms)
                    return false;
                ++tsegmCount;
                y = 0;
            }
        }
        rect->tsegm = tsegmCount - 1;
        rect->u = x;
        rect->v = y;
        x += rect->texelsW;
    }
    return true;
}

// The top 8 bits of each channel of an 11:11:10 word, as 0x00BBGGRR.
uint32_t Rgb888Of11_11_10(uint32_t w)
{
    // The fields start at bits 0, 11 and 22, so dropping the low 3, 3 and 2 bits means shifts of
    // 3, 14 and 24.
    return ((w >> 3) & 0xFF) | ((w >> 14) & 0xFF) << 8 | ((w >> 24) & 0xFF) << 16;
}

// A voxel's colour from the finest colour layer of the pen that holds one:
// "rend/color32", then "rend/color16", then the colour blocks of
// "rend/color4", as the renderer's colour group orders them by slot.
class VoxelColours
{
public:
    // Layers the pen does not have are null and passed over in At. The pointers are borrowed, so
    // the layers must outlive this object.
    explicit VoxelColours(const _KvVPlotterHead::Pen& pen)
        : m_c32(pen.Lod(_KvVPlotterHead::Pen::kColor32Slot)), m_c16(pen.Lod(_KvVPlotterHead::Pen::kColor16Slot)),
          m_c4(pen.Lod(kColor4Slot))
    {
    }

    uint32_t At(const CellPos& p) const
    {
        // A stored word of 0 counts as no colour, so the search goes on to the next layer.
        if (m_c32)
            if (const auto [w, present] = m_c32->TryGetVoxelAttr32(p); present && w != 0)
                return Rgb888Of11_11_10(w);
        if (m_c16)
        {
            // The 16-bit layers keep voxel (x, y, z) at (x, z, y).
            const CellPos q{p.x, p.z, p.y};
            ke::database::ReadBtHandle& h = m_c16->GetCachedBtForRead(m_c16->CellOf(q));
            if (h.HasBt())
                if (const uint16_t code = reinterpret_cast<const uint16_t*>(h.GetBt())[m_c16->SlotOf(q)]; code != 0)
                {
                    const KvVec3f rgb = UnpackVec3_5_6_5(code);
                    return Byte(rgb.x) | Byte(rgb.y) << 8 | Byte(rgb.z) << 16;
                }
        }
        if (m_c4)
            if (const uint32_t w = BlockColour(*m_c4, p); w != 0)
                return Rgb888Of11_11_10(w);
        // Occupied voxels without a colour in these layers still get a visible one.
        return _RAtomEncoderAgent::kGreyColour;
    }

private:
    static constexpr int kColor4Slot = 3;

    // Clamped, then rounded to nearest: 0.5 gives 127.5 + 0.5, hence 128.
    static uint32_t Byte(float channel) { return uint32_t(std::clamp(channel, 0.0f, 1.0f) * 255.0f + 0.5f); }

    // Blocks of 4 x 2 x 2 voxels, eight to a BT of 8 x 4 x 4.
    static uint32_t BlockColour(VLod& lod, const CellPos& p)
    {
        const int32_t v = lod.GetVoxelShift();
        // Position in units of blocks. Its low bits choose the block within the BT and the
        // remaining bits the BT. With v = 0, voxel (5, 1, 2) is in block (1, 0, 1), which is
        // number 5 of BT (0, 0, 0).
        const CellPos s{p.x >> (v + 2), p.y >> (v + 1), p.z >> (v + 1)};
        ke::database::ReadBtHandle& h = lod.GetCachedBtForRead({s.x >> 1, s.y >> 1, s.z >> 1});
        if (!h.HasBt())
            return 0;
        const uint64_t block = h.GetBt64()[(s.x & 1) + 2 * (s.y & 1) + 4 * (s.z & 1)];
        // Voxel (5, 1, 2) is texel 1 + 4 + 0 = 5 of its block, so its two selector bits sit at bit
        // 42 and pick one of the four decoded colours.
        const int32_t texel = ((p.x >> v) & 3) + 4 * ((p.y >> v) & 1) + 8 * ((p.z >> v) & 1);
        return DecodeColorBlock(block)[size_t((block >> (32 + 2 * texel)) & 3)];
    }

    VLod* m_c32;
    VLod* m_c16;
    VLod* m_c4;
};

// Formats other than DXT1 count as 32 bits, in line with the default branch of the encoding switch
// in CompileNode.
uint32_t SampleBits(uint8_t format)
{
    return format == TSegmData::FORMAT_S3TC_DXT1 ? 4 : 32;
}
} // namespace

// Picks the level a node of edge 1 << sdp is compiled from, or -1 if none fits. The aim is 64
// voxels an edge for finest and 32 otherwise.
int32_t _RAtomEncoderAgent::LevelOfNode(const _KvVPlotterHead& head, uint32_t sdp, bool finest)
{
    if (head.lodRecordCount <= 0 || !head.levelCaches[0].Lod(0))
        return -1;
    // Treats the level index as the number of doublings over level 0. With a level 0 voxel shift
    // of 0, sdp 13 asks for level 7 when finest and level 8 otherwise.
    const int32_t wanted = int32_t(sdp) - (finest ? 6 : 5) - head.levelCaches[0].VoxelShift();
    int32_t level = std::clamp(wanted, 0, head.lodRecordCount - 1);
    // Falls back towards finer levels until one has its layer 0. The loop may end at level 0,
    // whose layer was checked above.
    while (level > 0 && !head.levelCaches[size_t(level)].Lod(0))
        --level;
    // Clamping and falling back may have moved away from the wanted level, so the real voxel size
    // is tested against the node once more. A voxel larger than the node is refused too.
    const int32_t shift = head.levelCaches[size_t(level)].VoxelShift();
    // The gelm's 6-bit coordinates hold at most 64 voxels per edge.
    if (int32_t(sdp) - shift > 6 || int32_t(sdp) < shift)
        return -1;
    return level;
}

// Builds the gelms and texture bytes of one node in out without touching a stream. Returns -1 if
// no level fits, 0 if no face is exposed, else the number of gelms. out is reset first, so it can
// be reused; faces dropped at a limit are counted in facesLeftOut and do not make the call fail.
int32_t _RAtomEncoderAgent::CompileNode(_KvVPlotterHead& head, const int32_t pos[3], uint32_t sdp, bool finest,
                                        uint8_t sampleFormat, CompiledNode& out)
{
    out.gelms.clear();
    out.tsegms.clear();
    out.tsegmCount = 0;
    out.facesLeftOut = 0;
    out.sampleFormat = sampleFormat;
    out.bitsPerSample = uint8_t(SampleBits(sampleFormat));
    const int32_t level = LevelOfNode(head, sdp, finest);
    if (level < 0)
        return -1;
    _KvVPlotterHead::Pen& pen = head.levelCaches[size_t(level)];
    const int32_t shift = pen.VoxelShift();
    out.voxelShift = shift;
    const int32_t n = 1 << (int32_t(sdp) - shift);
    // Gelm units per voxel. The node measures 64 units whatever level was chosen, so n = 32 gives
    // 2 units, and also 2 x 2 texels, per voxel face.
    const int32_t unit = 64 / n;
    Occupancy occupancy;
    occupancy.Read(*pen.Lod(_KvVPlotterHead::Pen::kVolumeSlot), pos, shift, n);

    const bool blocks = sampleFormat == TSegmData::FORMAT_S3TC_DXT1;
    // With 2 units a voxel, a rectangle may span at most 16 voxels.
    const int32_t maxVoxels = kMaxExtentUnits / unit;
    std::vector<FaceRect> rects;
    std::vector<uint8_t> mask(size_t(n) * n);
    for (int32_t axis = 0; axis < 3; ++axis)
        for (int32_t facing = 0; facing < 2; ++facing)
        {
            const FacePlane& plane = kPlanes[axis];
            const int32_t step = facing ? 1 : -1;
            for (int32_t depth = 0; depth < n; ++depth)
            {
                int32_t c[3];
                c[axis] = depth;
                bool any = false;
                for (int32_t b = 0; b < n; ++b)
                    for (int32_t a = 0; a < n; ++a)
                    {
                        c[plane.first] = a;
                        c[plane.second] = b;
                        int32_t d[3] = {c[0], c[1], c[2]};
                        d[axis] += step;
                        // A face is exposed if its voxel is set and the next one in the facing
                        // direction is not. At depth 0 or n - 1 that neighbour is read from the
                        // border.
                        const bool face = occupancy.At(c[0], c[1], c[2]) && !occupancy.At(d[0], d[1], d[2]);
                        mask[size_t(a) + size_t(b) * n] = face ? 1 : 0;
                        any = any || face;
                    }
                if (!any)
                    continue;
                for (int32_t b = 0; b < n; ++b)
                    for (int32_t a = 0; a < n; ++a)
                    {
                        if (!mask[size_t(a) + size_t(b) * n])
                            continue;
                        // Greedy merging: the run grows along the first axis, then by entire rows
                        // while these are set over its full width. Rows 1110, 1110, 1000 give one
                        // 3 x 2 rectangle and one single face.
                        int32_t w = 1;
                        while (a + w < n && w < maxVoxels && mask[size_t(a + w) + size_t(b) * n])
                            ++w;
                        int32_t h = 1;
                        for (bool grows = true; grows && b + h < n && h < maxVoxels;)
                        {
                            for (int32_t i = 0; i < w && grows; ++i)
                                grows = mask[size_t(a + i) + size_t(b + h) * n] != 0;
                            h += grows ? 1 : 0;
                        }
                        // Clearing the covered faces keeps a later start point from emitting them
                        // a second time.
                        for (int32_t j = 0; j < h; ++j)
                            std::fill_n(mask.begin() + ptrdiff_t(a) + ptrdiff_t(b + j) * n, w, uint8_t{0});
                        // The scan goes on past the limit, so facesLeftOut ends up counting the
                        // remaining faces too, in voxel faces rather than rectangles.
                        if (int32_t(rects.size()) == kMaxGElms)
                        {
                            out.facesLeftOut += int64_t(w) * h;
                            continue;
                        }
                        FaceRect rect{axis, facing, depth, a, b, w, h};
                        rect.texelsW = w * unit;
                        rect.texelsH = h * unit;
                        if (blocks)
                        {
                            // Rounded up to whole 4 x 4 blocks, 6 texels taking 8, so that two
                            // rectangles do not share a block and its palette.
                            rect.texelsW = (rect.texelsW + 3) & ~3;
                            rect.texelsH = (rect.texelsH + 3) & ~3;
                        }
                        rects.push_back(rect);
                    }
            }
        }
    if (rects.empty())
        return 0;
    if (!PackRects(rects, out.tsegmCount))
    {
        // Rectangles past the last TSegm are left out.
        int32_t kept = 0;
        // Compacts in place, which works because kept does not run ahead of the element being
        // read. The vector is shrunk after the loop, as doing it inside would invalidate the
        // iteration.
        for (const FaceRect& rect : rects)
            if (rect.tsegm >= 0 && rect.tsegm < kMaxTSegms)
                rects[size_t(kept++)] = rect;
            else
                out.facesLeftOut += int64_t(rect.width) * rect.height;
        rects.resize(size_t(kept));
        out.tsegmCount = kMaxTSegms;
    }

    // Texels: one colour per voxel face, RGBA first.
    std::vector<uint32_t> texels(size_t(out.tsegmCount) * kSide * kSide, 0);
    const VoxelColours colours(pen);
    // The node's corner in voxels, here without the border offset that Occupancy::Read applies.
    const int32_t base[3] = {pos[0] >> shift, pos[1] >> shift, pos[2] >> shift};
    out.gelms.reserve(rects.size());
    for (const FaceRect& rect : rects)
    {
        const FacePlane& plane = kPlanes[rect.axis];
        uint32_t* tsegm = texels.data() + size_t(rect.tsegm) * kSide * kSide;
        int32_t c[3];
        c[rect.axis] = rect.depth;
        for (int32_t j = 0; j < rect.height; ++j)
            for (int32_t i = 0; i < rect.width; ++i)
            {
                c[plane.first] = rect.first + i;
                c[plane.second] = rect.second + j;
                const uint32_t rgba = 0xFF000000u | colours.At(Occupancy::Dc(base, c[0], c[1], c[2], shift));
                // Each voxel face fills unit x unit texels, so texels and gelm units have the same
                // scale and one width serves both.
                for (int32_t y = 0; y < unit; ++y)
                    std::fill_n(tsegm + size_t(rect.v + j * unit + y) * kSide + rect.u + i * unit, unit, rgba);
            }
        uint32_t coords[3];
        // A positive face takes the last unit of its voxel, not the first of the next one, so the
        // coordinate still fits in 6 bits. With unit 2 and depth 31 it is 63, and the negative
        // face of the same voxel is at 62.
        coords[rect.axis] = uint32_t(rect.facing ? (rect.depth + 1) * unit - 1 : rect.depth * unit);
        coords[plane.first] = uint32_t(rect.first * unit);
        coords[plane.second] = uint32_t(rect.second * unit);
        // The linear texel index of the rectangle's corner over the TSegms in sequence. With sides
        // of 64, TSegm 1, v = 2, u = 4 gives 4096 + 128 + 4 = 4228.
        const uint64_t reference = uint64_t(rect.tsegm) * kSide * kSide + uint64_t(rect.v) * kSide + uint64_t(rect.u);
        // Position in bits 0 to 17, width minus one from 19, orientation from 24, facing at 26,
        // texel reference from 32 and height minus one from 58. The fields are joined by OR with
        // no masking, so a value too large for its field would spill into the next. The reference
        // has 26 bits.
        const uint64_t gelm = uint64_t(coords[0]) | uint64_t(coords[1]) << 6 | uint64_t(coords[2]) << 12 |
                              uint64_t(rect.width * unit - 1) << 19 | uint64_t(plane.orientation) << 24 |
                              uint64_t(rect.facing) << 26 | reference << 32 |
                              uint64_t(rect.height * unit - 1) << 58;
        out.gelms.push_back(gelm);
    }

    switch (sampleFormat)
    {
    case TSegmData::FORMAT_S3TC_DXT1:
    {
        // Half a byte a texel: 2048 bytes for a 64 x 64 TSegm, which equals 256 blocks of 8 bytes.
        out.tsegms.resize(size_t(out.tsegmCount) * kSide * kSide / 2);
        uint8_t* at = out.tsegms.data();
        for (int32_t s = 0; s < out.tsegmCount; ++s)
            for (int32_t by = 0; by < kSide; by += 4)
                for (int32_t bx = 0; bx < kSide; bx += 4, at += 8)
                {
                    uint32_t block[16];
                    // Gathers the block's four rows, which lie kSide texels apart, into 16
                    // consecutive texels for the encoder.
                    for (int32_t r = 0; r < 4; ++r)
                        std::memcpy(block + 4 * r, texels.data() + (size_t(s) * kSide + by + r) * kSide + bx, 16);
                    const uint64_t encoded = ke::EncodeBC1BlockFast(block);
                    std::memcpy(at, &encoded, 8);
                }
        break;
    }
    case TSegmData::FORMAT_KE_ENCODED:
        // Each colour is replaced by a material word of the same 32-bit size, so the plain copy of
        // the next case serves this format as well.
        for (uint32_t& texel : texels)
            texel = KE_VOLUME_MAT::EncodeDielectricMatWord(texel, 7, 0);
        [[fallthrough]];
    default:
        out.tsegms.resize(texels.size() * 4);
        std::memcpy(out.tsegms.data(), texels.data(), out.tsegms.size());
        break;
    }
    return int32_t(out.gelms.size());
}

// Replaces whatever the stream holds for this node with the compiled state. Returns the gelm
// count, 0 for an empty node, or -1 on failure. The old states are released first, so after a
// failure the node has no state rather than its former one.
int32_t _RAtomEncoderAgent::WriteNodeState(_PrecompiledRAtomManag& stream, const int32_t pos[3], uint32_t sdp,
                                           const CompiledNode& node)
{
    auto& timelines = stream.GetTimelineMan();
    // Timelines are keyed by the node's cell at its own size together with its level, so nodes of
    // different sizes do not collide. The level is relative to sdp 13: sdp 12 gives -1.
    const int32_t cell[3] = {pos[0] >> sdp, pos[1] >> sdp, pos[2] >> sdp};
    const auto level = int8_t(int32_t(sdp) - 13);
    int32_t line = timelines.FindTimeline(cell[0], cell[1], cell[2], level);
    if (line >= 0 && timelines.IsAllocated(line))
    {
        // The states must give back their stored data before the count is set to 0, since
        // afterwards the timeline no longer refers to them.
        for (int32_t s = 0; s < timelines.GetTimeline(line).count; ++s)
            stream._ReleaseRAtomStateStorableData(line, s, true);
        timelines.GetTimeline(line).count = 0;
    }
    if (node.gelms.empty())
    {
        // An empty node is represented by having no timeline at all.
        if (line >= 0)
            timelines.RemoveTimeline(line);
        return 0;
    }
    line = timelines.GetOrAlloc(cell[0], cell[1], cell[2], level, 1);
    if (line < 0)
        return -1;
    _PrecompiledRAtomManag::_RAtomStateRec record;
    record.Reset(0, 1);
    record.tsegms.header.resX = record.tsegms.header.resY = uint8_t(kSide);
    record.tsegms.header.bitsPerSample = node.bitsPerSample;
    record.tsegms.header.sampleFormat = node.sampleFormat;
    // The size in bytes of the 64-bit gelm built by CompileNode.
    record.geom.header.gelmSize = 8;
    record.geom.header.gelmsPerGChunk = kGElmsPerGChunk;
    // The two 13-bit fields together cover bits 32 to 57, exactly the texel reference of the gelm,
    // and must change along with its packing.
    record.geom.header.uShift = 32;
    record.geom.header.uWidth = 13;
    record.geom.header.vShift = 45;
    record.geom.header.vWidth = 13;
    const int32_t index = stream.AddRAtomStateHeader(255, line, record);
    if (index < 0)
    {
        timelines.RemoveTimeline(line);
        return -1;
    }
    // The data is added to the record held by the timeline, not to the local one. The sizes that
    // select the element managers come from this record, so its headers have to be filled in
    // before.
    _PrecompiledRAtomManag::_RAtomStateRec& state = timelines.GetTimeline(line).states[index];
    if (state.tsegms.AddTSegmsFromBuffer(stream.GetSizedElmMan(state.tsegms.GetTSegmSize()), node.tsegms.data(),
                                         int32_t(node.tsegms.size()), true) != 0 ||
        state.geom.AppendGElms(stream.GetSizedElmMan(state.geom.GetGChunkSize()), node.gelms.data(),
                               int32_t(node.gelms.size())) < 0)
    {
        // Reached if either append fails. Texture data may already be stored by then, so the state
        // is released before its timeline is removed.
        stream._ReleaseRAtomStateStorableData(line, index, true);
        timelines.RemoveTimeline(line);
        return -1;
    }
    // Set last, after both the texture and the gelms are in place.
    state.loaded = 1;
    return int32_t(node.gelms.size());
}

// Compiles a node and writes it to the stream. If compiling fails the stream is left as it was; a
// node without faces is still written, which removes its old timeline. scratch holds the
// intermediate result, and passing the same one again reuses its buffers.
int32_t _RAtomEncoderAgent::EncodeNode(_KvVPlotterHead& head, _PrecompiledRAtomManag& stream, const int32_t pos[3],
                                       uint32_t sdp, bool finest, uint8_t sampleFormat, CompiledNode& scratch)
{
    if (CompileNode(head, pos, sdp, finest, sampleFormat, scratch) < 0)
        return -1;
    return WriteNodeState(stream, pos, sdp, scratch);
}

// Returns a mask with bit j set if octant j of the child was found empty. A clear bit means
// occupied or unknown, so 0 is also the answer when the levels do not allow a test.
uint32_t _RAtomEncoderAgent::ProbeChildEmptyOctants(_KvVPlotterHead& head, const int32_t childPos[3],
                                                    uint32_t childSdp)
{
    // The level is the one chosen for the parent, a node twice the child's size.
    const int32_t level = LevelOfNode(head, childSdp + 1, false);
    if (level < 0)
        return 0;
    const auto holds = [&](int32_t l, const CellPos& p) {
        VLod* lod = head.levelCaches[size_t(l)].Lod(_KvVPlotterHead::Pen::kVolumeSlot);
        // A missing layer counts as occupied, so that lack of data is not reported as emptiness.
        if (!lod)
            return true;
        ke::database::ReadBtHandle& handle = lod->GetCachedBtForRead(lod->CellOf(p));
        return handle.HasBt() && !handle.IsEmpty();
    };
    const CellPos corner{childPos[0], childPos[1], childPos[2]};
    // Shortcut: if the next level has BTs exactly the size of the child and the one at its corner
    // is absent or empty, the eight octants are reported empty with one lookup.
    if (level + 1 < head.lodRecordCount && head.levelCaches[size_t(level + 1)].Lod(0) &&
        head.levelCaches[size_t(level + 1)].Lod(0)->GetBtShift() == int32_t(childSdp) && !holds(level + 1, corner))
        return 0xFF;
    VLod* lod = head.levelCaches[size_t(level)].Lod(_KvVPlotterHead::Pen::kVolumeSlot);
    // An octant can be judged by one lookup only if a BT has the size of half the child. For
    // childSdp 12 that is a BT shift of 11.
    if (!lod || lod->GetBtShift() != int32_t(childSdp) - 1)
        return 0;
    uint32_t mask = 0;
    const int32_t half = 1 << (childSdp - 1);
    for (uint32_t j = 0; j < 8; ++j)
    {
        // Bits 0, 1 and 2 of j select the upper half in x, y and z, so octant 5 is upper in x and
        // z.
        const CellPos p{childPos[0] + int32_t(j & 1) * half, childPos[1] + int32_t(j >> 1 & 1) * half,
                        childPos[2] + int32_t(j >> 2 & 1) * half};
        if (!holds(level, p))
            mask |= 1u << j;
    }
    return mask;
}

} // namespace KEPlotterAgent
