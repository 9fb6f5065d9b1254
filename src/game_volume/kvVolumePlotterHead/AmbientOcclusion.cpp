// Ambient occlusion: the openness passes, the blur into "rend/ao8" and its
// downsampling, over a window of cached BTs.

#include "game_volume/kvVolumePlotterHead/AmbientOcclusion.h"

#include "Database/VLod.h"
#include "kv_t/Geometry.h"
#include "kv_t/NumFormat.h"
#include "kv_t/PrintStream.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

using ke::database::CellPos;
using ke::database::ILayer;
using ke::database::MortonSlotTable;
using ke::database::VLod;

namespace
{
constexpr int kVolumeSlot = 0, kAo8Slot = 15, kSurfMaskSlot = 25;
// Stands in for BTs outside the cached window; read as volume, its zero bits mean empty space.
constexpr uint8_t kZeroBt[64] = {};

// 1 / (1 + |o|) for o in -1..1 per axis, index (dz+1)*9 + (dy+1)*3 + (dx+1).
const std::array<float, 27> kNeighbourWeights = [] {
    // The centre weighs 1, a face neighbour 0.5, an edge neighbour about 0.41 and a corner about
    // 0.37.
    std::array<float, 27> w{};
    for (int dz = -1; dz <= 1; ++dz)
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx)
                w[size_t((dz + 1) * 9 + (dy + 1) * 3 + dx + 1)] =
                    1.0f / (1.0f + std::sqrt(float(dx * dx + dy * dy + dz * dz)));
    return w;
}();

uint32_t Morton(int x, int y, int z)
{
    // The table holds three runs of 64 entries, one per axis, whose values add up to the Morton
    // index.
    return MortonSlotTable[size_t(x)] + MortonSlotTable[64 + size_t(y)] + MortonSlotTable[128 + size_t(z)];
}

// Past an int BT edge, through the database's capped shift: an int position
// then lies in cell -1 or 0.
CellPos Cell8(const VLod& lod, const KvVec3i& p)
{
    // A BT of an 8-bit level is 4 voxels wide, half the edge that GetBtShift describes, hence the
    // shift less one. The right shift rounds down, so negative positions land in negative cells.
    const int32_t s = ke::database::IntShift(lod.GetBtShift() - 1);
    return {p.x >> s, p.y >> s, p.z >> s};
}

int Index8(const VLod& lod, const KvVec3i& p)
{
    const int32_t v = lod.GetVoxelShift();
    // The bytes lie in plain x, y, z order, not in Morton order like the bits of the mask and
    // volume BTs. The masking also wraps negative voxels correctly: voxel -1 is number 3 of cell
    // -1.
    return ((p.x >> v) & 3) + 4 * ((p.y >> v) & 3) + 16 * ((p.z >> v) & 3);
}

// The cells of a DC box in an 8-bit level, aligned out to whole BTs; in 64
// bits, as the box scaled reaches past the int range near its ends.
ke::database::GridBox Cells8(const VLod& lod, const AABB3i& box)
{
    ke::database::GridBox data = ke::database::GridBox::Scaled(box, 2, 2, 2);
    data.AlignToStep(lod.GetBtEdge64());
    return data;
}

float Clamp01(float x, float low) { return low > x ? low : std::min(1.0f, x); }
} // namespace

void KvSetVoxel8Linear(VLod* level, const KvVec3i& p, uint8_t value)
{
    level->GetCachedBtForWrite(Cell8(*level, p)).GetBtForWrite()[Index8(*level, p)] = value;
}

uint8_t KvGetVoxel8Linear(VLod* level, const KvVec3i& p)
{
    // A missing BT reads as 0, which the blur takes for "no value here".
    ke::database::ReadBtHandle& h = level->GetCachedBtForRead(Cell8(*level, p));
    return h.HasBt() ? h.GetBt()[Index8(*level, p)] : 0;
}

void _KvAOGen::Init(bool enable, int radiusSetting, int floor)
{
    // The centre is reset even when disabled. Otherwise the whole object is replaced by a default
    // one, so the layers, levels and head have to be assigned after Init.
    m_centre = {0, 0, 0};
    if (!enable)
        return;
    *this = _KvAOGen{};
    // Settings up to 1 give radius 1, 2 gives 2, and 3 or more gives 3, the largest that the 7 x 7
    // x 7 shell tables can hold.
    radius = std::clamp(radiusSetting + 1, 2, 4) - 1;
    InitShell(2);
    InitShell(3);
    floorY = floor;
    // Indexed by the number of empty voxels among the eight of a block: 4 empty gives 0.5, while
    // 5, 6 and 7 all give 0.625 and only a fully empty block gives 1.
    static constexpr int kOpen[9] = {0, 1, 2, 3, 4, 5, 5, 5, 8};
    for (int i = 0; i < 256; ++i)
        m_openness[size_t(i)] = float(kOpen[8 - __builtin_popcount(unsigned(i))]) / 8.0f;
}

void _KvAOGen::InitShell(int r)
{
    const float a = r == 3 ? 2.8f : 1.9f;
    std::array<float, 343>& shell = r == 3 ? m_shell3 : m_shell2;
    shell.fill(0.0f);
    const auto length = [](int x, int y, int z) { return std::sqrt(float(x * x + y * y + z * z)); };
    for (int z = -r; z <= r; ++z)
        for (int y = -r; y <= r; ++y)
            for (int x = -r; x <= r; ++x)
            {
                const float d = length(x, y, z);
                // A cell belongs to the shell when it lies beyond distance a but one step towards
                // the centre on some axis lies within it, which keeps the shell one cell thick.
                // With r = 2 and a = 1.9, (2,1,0) is in because (1,1,0) is 1.41 away; (2,2,0) is
                // out because (1,2,0) is 2.24 away.
                const bool inner = (x != 0 && length(std::abs(x) - 1, y, z) <= a) ||
                                   (y != 0 && length(x, std::abs(y) - 1, z) <= a) ||
                                   (z != 0 && length(x, y, std::abs(z) - 1) <= a);
                // ShellCells and CalcVoxelAO only test this value for zero; the sampling weights
                // are computed from the angle to the normal instead.
                if (d > a && inner)
                    shell[size_t((x + 3) + 7 * (y + 3) + 49 * (z + 3))] = 1.0f / d;
            }
}

int _KvAOGen::ShellCells(int r) const
{
    const std::array<float, 343>& shell = r == 3 ? m_shell3 : m_shell2;
    return int(std::count_if(shell.begin(), shell.end(), [](float v) { return v != 0.0f; }));
}

int _KvAOGen::PrepareHelperLayers()
{
    const char* const names[2] = {"aogen0", "aogen1"};
    const int kinds[2] = {29, 0};
    for (int h = 0; h < 2; ++h)
    {
        int found = -1;
        for (int a = 0; a < _KvVPlotterHead::kAuxCount && found < 0; ++a)
        {
            ILayer* layer = head->layerManager->GetLayerChecked(
                head->slotLayer[size_t(_KvVPlotterHead::kFirstAuxSlot + a)]);
            // An aux layer left from an earlier run is taken again if it has the name and a level
            // at aoLevel, so repeated runs do not use up further aux slots.
            if (layer && layer->GetLodChecked(uint32_t(aoLevel)) && layer->name == names[h])
                found = a;
        }
        if (found < 0)
        {
            found = head->PrepareGetAuxLayer(names[h], false, 0, -1, kinds[h], 0);
            if (found < 0)
            {
                if (h == 0)
                    kvOut.WriteStr("ERROR: AO: ao_hlp_aux_lay_i[0] < 0\n");
                else
                {
                    // Forgetting the first helper as well makes OpennessPass and BlurToAOLayer
                    // return early, which matters because KvVolumeCalcAO does not look at this
                    // method's result.
                    helperAux[0] = -1;
                    helperLayer[0] = nullptr;
                    helperLod[0] = nullptr;
                    kvOut.WriteStr("ERROR: AOGen: No more aux layers available!\n");
                }
                return found;
            }
            // The passes write one helper byte per block of 2^sdpDiff mask voxels an edge, so a
            // newly made helper needs voxels of that size.
            if (sdpDiff != 0)
                head->ShiftLayerVoxelSdp(_KvVPlotterHead::kFirstAuxSlot + found, sdpDiff, sdpDiff);
        }
        helperAux[size_t(h)] = found;
        helperLayer[size_t(h)] =
            head->layerManager->GetLayerChecked(head->slotLayer[size_t(_KvVPlotterHead::kFirstAuxSlot + found)]);
        helperLod[size_t(h)] = helperLayer[size_t(h)] ? helperLayer[size_t(h)]->GetLodChecked(uint32_t(aoLevel))
                                                      : nullptr;
    }
    return 0;
}

void _KvAOGen::MoveWindow(const KvVec3i& cell)
{
    // Generation 0 means that no window was ever set, so the first call must not be skipped merely
    // because the cell equals the default centre.
    if (m_generation != 0 && cell == m_centre)
        return;
    // Raising the generation makes every slot and cached sample stale at once, without clearing
    // the arrays; this is needed because all of them are addressed relative to the centre.
    const int32_t g = m_generation++;
    const KvVec3i d = cell - m_centre;
    if (g != 0 && std::abs(d.x) <= 2 && std::abs(d.y) <= 2 && std::abs(d.z) <= 2)
    {
        // Ascending for a positive move, descending otherwise, so that no
        // slot is overwritten before it was carried.
        const auto order = [](int delta, int i) { return delta > 0 ? i - 1 : 1 - i; };
        // For a move of +1 in x, n = -1 takes the old slot 0 and n = 0 takes the old slot 1, while
        // n = 1 would need the old slot 2 and is left to be fetched again. Only offsets -1..1 are
        // carried, so a move of more than 2 cells leaves nothing to keep.
        for (int iz = 0; iz < 3; ++iz)
            for (int iy = 0; iy < 3; ++iy)
                for (int ix = 0; ix < 3; ++ix)
                {
                    const KvVec3i n{order(d.x, ix), order(d.y, iy), order(d.z, iz)};
                    const KvVec3i o = n + d;
                    if (std::abs(o.x) > 1 || std::abs(o.y) > 1 || std::abs(o.z) > 1)
                        continue;
                    const size_t from = size_t((o.x + 1) + 4 * (o.y + 1) + 16 * (o.z + 1));
                    const size_t to = size_t((n.x + 1) + 4 * (n.y + 1) + 16 * (n.z + 1));
                    // A slot that was not filled under the previous centre holds data of some
                    // older place and must not be carried on.
                    if (m_slotStamp[from] != g)
                        continue;
                    m_btA[to] = m_btA[from];
                    m_btB[to] = m_btB[from];
                    m_slotStamp[to] = g + 1;
                    moved += 2;
                }
    }
    m_centre = cell;
}

_KvAOGen::BtPair _KvAOGen::FetchBtPair(int dx, int dy, int dz)
{
    // Cells beyond the 4 x 4 x 4 window count as empty space. The passes do not get that far:
    // samples reach 3 voxels past the centre BT, which stays within offsets -1..1.
    if (dx < -1 || dx > 2 || dy < -1 || dy > 2 || dz < -1 || dz > 2)
        return {kZeroBt, kZeroBt};
    const size_t s = size_t((dx + 1) + 4 * (dy + 1) + 16 * (dz + 1));
    if (m_slotStamp[s] == m_generation)
    {
        reused += 2;
        return {m_btA[s].data(), m_btB[s].data()};
    }
    m_slotStamp[s] = m_generation;
    const CellPos c{m_centre.x + dx, m_centre.y + dy, m_centre.z + dz};
    // BTs wholly below the floor are made solid without surface, so samples there are 0 and darken
    // what stands on the floor. With floorY = 0 that is every cell with negative y.
    if (c.y < (floorY >> 3))
    {
        m_btA[s].fill(0xFF);
        m_btB[s].fill(0);
        ++set1;
        ++set2;
    }
    else
    {
        const auto read = [&c](VLod* lod, std::array<uint8_t, 64>& out) {
            // A missing level or BT has to be written as zeros, because the slot may still hold
            // bytes of an earlier cell.
            ke::database::ReadBtHandle h = lod ? lod->GetBtForRead(c) : ke::database::ReadBtHandle();
            if (lod && h.HasBt())
                std::memcpy(out.data(), h.GetBt(), 64);
            else
                out.fill(0);
        };
        read(srcVolume, m_btA[s]);
        read(srcMask, m_btB[s]);
        loaded += 2;
    }
    return {m_btA[s].data(), m_btB[s].data()};
}

float _KvAOGen::FineSample(const KvVec3i& p)
{
    // The range is the centre BT's voxels 0..7 plus the shell's reach of 3 on both sides, 14 per
    // axis. Other positions are computed without being cached.
    const bool cached = p.x >= -3 && p.x <= 10 && p.y >= -3 && p.y <= 10 && p.z >= -3 && p.z <= 10;
    const size_t i = cached ? size_t((p.x + 3) + 14 * (p.y + 3) + 196 * (p.z + 3)) : 0;
    if (cached && m_fineStamp[i] == m_generation)
        return m_fineValue[i];
    const BtPair bts = FetchBtPair(p.x >> 3, p.y >> 3, p.z >> 3);
    const uint32_t b = Morton(p.x & 7, p.y & 7, p.z & 7);
    const bool matter = (bts.volume[b >> 3] >> (b & 7)) & 1;
    const bool surface = (bts.surface[b >> 3] >> (b & 7)) & 1;
    // Empty space is 1, matter on the surface 0.5 and matter inside 0. A surface bit without
    // matter has no effect.
    const float value = !matter ? 1.0f : surface ? 0.5f : 0.0f;
    if (cached)
    {
        m_fineStamp[i] = m_generation;
        m_fineValue[i] = value;
    }
    return value;
}

float _KvAOGen::CoarseSample(const KvVec3i& q)
{
    const bool cached = q.x >= -3 && q.x <= 6 && q.y >= -3 && q.y <= 6 && q.z >= -3 && q.z <= 6;
    const size_t i = cached ? size_t((q.x + 3) + 10 * (q.y + 3) + 100 * (q.z + 3)) : 0;
    if (cached && m_coarseStamp[i] == m_generation)
        return m_coarseValue[i];
    const BtPair bts = FetchBtPair(q.x >> 2, q.y >> 2, q.z >> 2);
    // In Morton order the eight voxels of a 2 x 2 x 2 block share one byte, so a coarse sample is
    // a single byte lookup.
    const uint32_t byte = Morton(q.x & 3, q.y & 3, q.z & 3);
    const float o = m_openness[bts.volume[byte]];
    const float h = bts.surface[byte] != 0 ? 0.5f : 0.0f;
    // Any surface voxel lifts the block into 0.5..1: half filled with surface gives 0.5 * 0.5 +
    // 0.5 = 0.75, while a solid block without surface stays 0.
    const float value = (1.0f - h) * o + h;
    if (cached)
    {
        m_coarseStamp[i] = m_generation;
        m_coarseValue[i] = value;
    }
    return value;
}

KvVec3f _KvAOGen::EstimateNormal(const KvVec3i& p)
{
    KvVec3f n{0.0f, 0.0f, 0.0f};
    for (int z = -1; z <= 1; ++z)
        for (int y = -1; y <= 1; ++y)
            for (int x = -1; x <= 1; ++x)
                if (FineSample(p + KvVec3i{x, y, z}) >= 0.9f)
                    n += KvVec3f{float(x), float(y), float(z)};
    const float length = KvLength(n);
    return length > 0.0f ? n / length : KvVec3f{0.0f, 0.0f, 0.0f};
}

float _KvAOGen::CalcVoxelAO(const KvVec3i& p, const KvVec3f& n)
{
    const auto mean33 = [](auto&& sample, const KvVec3i& c) {
        float sum = 0.0f;
        for (int z = -1; z <= 1; ++z)
            for (int y = -1; y <= 1; ++y)
                for (int x = -1; x <= 1; ++x)
                    sum += sample(c + KvVec3i{x, y, z});
        for (int axis = 0; axis < 3; ++axis)
            for (int sign : {-2, 2})
            {
                KvVec3i o{0, 0, 0};
                o[axis] = sign;
                sum += sample(c + o);
            }
        // The 27 voxels of the cube and the 6 at distance 2 along the axes make 33.
        return sum / 33.0f;
    };
    const auto fine = [this](const KvVec3i& q) { return FineSample(q); };
    const auto coarse = [this](const KvVec3i& q) { return CoarseSample(q); };
    const float mf = mean33(fine, p);
    // The offset shifts the half space that is sampled. A mean of about 0.71 gives 0; a higher one
    // lets in cells slightly behind the surface plane, and a lower one demands cells further along
    // the normal. From a mean of about 0.41 down it stays at -1.
    const float tf = std::clamp((mf * mf - 0.5f) * 3.0f, -1.0f, 1.0f);
    const KvVec3i q{p.x >> 1, p.y >> 1, p.z >> 1};
    const float mc = mean33(coarse, q);
    const float tc = std::clamp((mc * mc - 0.5f) * 3.0f, -1.0f, 1.0f);
    // The tiny starting weights keep the divisions below defined when no shell cell passes the
    // test, which is the case for a zero normal; the means are then 0.
    float wf = 1e-10f, cf = 1e-10f, wc = 1e-10f, sf = 0.0f, pf = 0.0f, sc = 0.0f;
    const std::array<float, 343>& shell = radius == 3 ? m_shell3 : m_shell2;
    for (int z = -radius; z <= radius; ++z)
        for (int y = -radius; y <= radius; ++y)
            for (int x = -radius; x <= radius; ++x)
            {
                if (shell[size_t((x + 3) + 7 * (y + 3) + 49 * (z + 3))] == 0.0f)
                    continue;
                const KvVec3f c{float(x), float(y), float(z)};
                const KvVec3f v = c + n * tf;
                // A positive dot product also proves that v is not zero, so the division by its
                // length is defined.
                if (const float dot = KvDot(n, v); dot > 0.0f)
                {
                    const float k = dot / KvLength(v);
                    // The weight rises quickly with the cosine k: 0.5 already gives 0.75 and 1
                    // gives 1, so only grazing directions count for little.
                    const float w = 1.0f - (1.0f - k) * (1.0f - k);
                    const float s = FineSample(p + KvVec3i{x, y, z});
                    wf += w;
                    sf += w * s;
                    cf += 1.0f;
                    pf += s;
                }
                const KvVec3f u = c + n * tc;
                if (const float dot = KvDot(n, u); dot > 0.0f)
                {
                    const float k = dot / KvLength(u);
                    const float w = 1.0f - (1.0f - k) * (1.0f - k);
                    const float s = CoarseSample(q + KvVec3i{x, y, z});
                    wc += w;
                    sc += w * s;
                }
            }
    const float K = scale, B = bias;
    // The contrast is stretched around 1, so full openness stays 1 before the bias. With K = 2 and
    // B = 0 a mean of 0.75 becomes 0.5.
    const float af = Clamp01((sf / wf) * K + (1.0f - K) + B, clampMin);
    const float d = 2.0f * af - 1.0f;
    const float e = Clamp01((sc / wc) * K + (1.0f - K) + B, clampMin);
    const float h = Clamp01((pf / cf) * K + (1.0f - K) + B, clampMin);
    // Full openness in both scales gives 1 + 1 - 1 = 1, and d = 0.8 with e = 0.9 gives 0.6. Strong
    // occlusion makes g negative; the caller clamps the result before storing it.
    const float g = std::min(d, e) + d - 1.0f;
    const float g2 = g * g;
    const float s = 3.0f * g2 * g2 - 2.0f * g2 * g2 * g2;
    // When g is no larger than h the result is simply g. Otherwise the unweighted mean h pulls it
    // down, less so as g nears 1: g = 0.6 and h = 0.5 give s of about 0.3 and a result of about
    // 0.53.
    return std::min(h, g) * (1.0f - s) + s * g;
}

// Shift: log2 of the "surfmask" voxels per AO voxel along an axis.
template <int Shift>
void _KvAOGen::OpennessPass(const AABB3i* region)
{
    if (!helperLayer[0] || !helperLod[0])
        return;
    // The blur walks every BT of the helper, so values left from an earlier run would end up in
    // the new result.
    for (uint32_t l = 0; l < helperLayer[0]->GetLodCount(); ++l)
        helperLayer[0]->GetLod(l)->Clear();
    // With all stamps at 0 and the generation at 1 no slot counts as loaded, whatever centre the
    // window still has.
    m_generation = 1;
    m_slotStamp.fill(0);
    if (!mask)
        return;
    const int32_t bs = mask->GetBtShift();
    const int32_t vs = mask->GetVoxelShift();
    auto walk = [&] {
        if (!region)
            return mask->ReadBtIteratorAll(false);
        AABB3i cells = *region;
        // The region grows to whole mask BTs, the unit of this walk; BlurToAOLayer aligns it the
        // same way, so what is cleared there matches what is computed here.
        cells.AlignToStep(mask->GetBtEdge64());
        return mask->ReadBtIteratorAabb(cells, false);
    };
    for (auto it = walk(); it.IsValid(); it.Next())
    {
        if (!it.HasBt() || it.IsEmpty())
            continue;
        const CellPos k = it.GetBtPosition();
        const KvVec3i corner{k.x * (1 << bs), k.y * (1 << bs), k.z * (1 << bs)};
        // The samples come from a level whose BTs are 2^Shift mask BTs wide, so several mask BTs
        // share one window centre and its cached samples.
        MoveWindow({k.x >> Shift, k.y >> Shift, k.z >> Shift});
        constexpr int blocks = 8 >> Shift, bytes = 512 >> (3 * Shift);
        const uint8_t* bt = it.GetBt();
        // Places this mask BT inside the source BT. With Shift = 1, k.x = 5 lies in source cell 2
        // at offset 4, so its four blocks cover source voxels 4..7.
        const KvVec3i offset{(k.x & ((1 << Shift) - 1)) * blocks, (k.y & ((1 << Shift) - 1)) * blocks,
                             (k.z & ((1 << Shift) - 1)) * blocks};
        for (int j = 0; j < bytes; ++j)
        {
            // Morton bits 3 Shift .. 8 of the set voxels name the block.
            const int first = j << (3 * Shift), count = 1 << (3 * Shift);
            bool any = false;
            for (int bit = first; bit < first + count && !any; ++bit)
                any = (bt[bit >> 3] >> (bit & 7)) & 1;
            // Blocks without a surface voxel stay 0 in the helper, which the blur reads as not
            // computed.
            if (!any)
                continue;
            const int m = first >> (3 * Shift);
            KvVec3i b{0, 0, 0};
            // Takes the Morton index apart, one bit per axis in turn: m = 5 has bits 0 and 2 set
            // and gives block (1, 0, 1).
            for (int t = 0; t < 3 - Shift; ++t)
            {
                b.x |= ((m >> (3 * t)) & 1) << t;
                b.y |= ((m >> (3 * t + 1)) & 1) << t;
                b.z |= ((m >> (3 * t + 2)) & 1) << t;
            }
            const KvVec3i local = b + offset;
            const KvVec3f n = EstimateNormal(local);
            const float a = CalcVoxelAO(local, n);
            // The lower bound of 1 keeps a fully closed voxel apart from 0, the mark of a voxel
            // without a value. An openness of 0.5 is stored as 127.
            const int value = std::clamp(int(a * 255.0f), 1, 255);
            KvSetVoxel8Linear(helperLod[0],
                              {corner.x + (b.x << (vs + Shift)), corner.y + (b.y << (vs + Shift)),
                               corner.z + (b.z << (vs + Shift))},
                              uint8_t(value));
        }
    }
}

void _KvAOGen::CalcPassSameRes(const AABB3i* region) { OpennessPass<0>(region); }
void _KvAOGen::CalcPassHalfRes(const AABB3i* region) { OpennessPass<1>(region); }
void _KvAOGen::CalcPassQuarterRes(const AABB3i* region) { OpennessPass<2>(region); }

const uint8_t* _KvAOGen::FetchHelperBt(int h, int dx, int dy, int dz)
{
    if (dx < -1 || dx > 2 || dy < -1 || dy > 2 || dz < -1 || dz > 2)
        return kZeroBt;
    const size_t s = size_t((dx + 1) + 4 * (dy + 1) + 16 * (dz + 1));
    if (m_slotStamp[s] == m_generation)
    {
        ++reused;
        return m_btB[s].data();
    }
    // A miss loads the whole group of 2 x 2 x 2 BTs that starts at even coordinates, so its other
    // members are then found in the window. Masking the lowest bit rounds down for negative cells
    // too: -3 becomes -4.
    const KvVec3i base{(m_centre.x + dx) & ~1, (m_centre.y + dy) & ~1, (m_centre.z + dz) & ~1};
    for (int f = 0; f < 8; ++f)
    {
        const KvVec3i c = base + KvVec3i{f & 1, (f >> 1) & 1, (f >> 2) & 1};
        const KvVec3i o = c - m_centre;
        if (o.x < -1 || o.x > 2 || o.y < -1 || o.y > 2 || o.z < -1 || o.z > 2)
            continue;
        const size_t t = size_t((o.x + 1) + 4 * (o.y + 1) + 16 * (o.z + 1));
        ke::database::ReadBtHandle handle = helperLod[size_t(h)]->GetBtForRead({c.x, c.y, c.z});
        if (handle.HasBt())
            std::memcpy(m_btB[t].data(), handle.GetBt(), 64);
        else
            m_btB[t].fill(0);
        // The stamp does not record which helper was read, so one generation may serve only one
        // value of h.
        m_slotStamp[t] = m_generation;
        ++loaded;
    }
    return m_btB[s].data();
}

void _KvAOGen::BlurToAOLayer(const AABB3i* region)
{
    // The checks come before the clearing below, so a run without helpers leaves the existing
    // occlusion as it was.
    if (!helperLayer[0])
    {
        kvOut.WriteStr("ERROR: ao_hlp_layer[0] missing!\n");
        return;
    }
    if (!helperLod[0])
    {
        kvOut.WriteStr("ERROR: hlplod[0] missing!\n");
        return;
    }
    if (!ao || !mask)
        return;
    // What the passes recompute is cleared first: voxels that are open now
    // are not written and would keep an old shadow.
    if (region)
    {
        AABB3i whole = *region;
        whole.AlignToStep(mask->GetBtEdge64());
        ao->RemoveBtsInAabb(Cells8(*ao, whole));
    }
    else
        ao->Clear();
    m_generation = 1;
    // The window is shared with the openness pass, whose slots hold mask data in m_btB; they must
    // be invalidated before helper data is read through it.
    m_slotStamp.fill(0);
    const int32_t vs = mask->GetVoxelShift();
    const int32_t e = 1 << vs;
    const int32_t shift = vs + sdpDiff;
    for (auto it = helperLod[0]->ReadBtIteratorAll(false); it.IsValid(); it.Next())
    {
        if (!it.HasBt())
            continue;
        const CellPos k = it.GetBtPosition();
        // The centre moves in steps of two cells to match the groups of FetchHelperBt, so k & 1
        // gives the offset within the group.
        const KvVec3i centre{k.x & ~1, k.y & ~1, k.z & ~1};
        if (centre != m_centre)
        {
            ++m_generation;
            m_centre = centre;
        }
        const uint8_t* bt = FetchHelperBt(0, k.x & 1, k.y & 1, k.z & 1);
        for (int lz = 0; lz < 4; ++lz)
            for (int ly = 0; ly < 4; ++ly)
                for (int lx = 0; lx < 4; ++lx)
                {
                    if (bt[lx + 4 * ly + 16 * lz] == 0)
                        continue;
                    // The AO voxel's corner in DC: four voxels per BT, each 2^shift wide. The sum
                    // is formed in 64 bits because the shifted cell can pass the int range before
                    // it is narrowed.
                    const KvVec3i p{int32_t((int64_t(k.x) << (shift + 2)) + (int64_t(lx) << shift)),
                                    int32_t((int64_t(k.y) << (shift + 2)) + (int64_t(ly) << shift)),
                                    int32_t((int64_t(k.z) << (shift + 2)) + (int64_t(lz) << shift))};
                    float sum = 0.0f, wsum = 1e-20f;
                    for (int oz = -1; oz <= 1; ++oz)
                        for (int oy = -1; oy <= 1; ++oy)
                            for (int ox = -1; ox <= 1; ++ox)
                            {
                                // The step is counted in mask voxels: two AO voxels when sdpDiff
                                // is 0, one when it is 1.
                                const KvVec3i q = p + KvVec3i{ox, oy, oz} * (2 * e);
                                // Voxels without a value are left out of both sums, so they do not
                                // darken the mean. The voxel itself is never 0 here, so wsum is at
                                // least 1.
                                if (const uint8_t v = KvGetVoxel8Linear(helperLod[0], q); v != 0)
                                {
                                    const float w = kNeighbourWeights[size_t((oz + 1) * 9 + (oy + 1) * 3 + ox + 1)];
                                    sum += float(v) * w;
                                    wsum += w;
                                }
                            }
                    // Openness turns into occlusion: a mean of 200.6 is cut to 200 and stored as
                    // 55. Results of 0 and 1 are not written, so open voxels take up no BTs.
                    const int occ = 255 - int(sum / wsum);
                    ++target;
                    if (occ > 1)
                    {
                        KvSetVoxel8Linear(ao, p, uint8_t(occ));
                        ++occluded;
                    }
                }
    }
    // The helper is only scratch space between the pass and the blur, so its BTs are released at
    // once.
    helperLod[0]->Clear();
}

void _KvAOGen::DownsampleAOLod(int i, const AABB3i* region)
{
    if (i < 0 || i + 1 >= head->lodRecordCount || !aoLayer)
        return;
    VLod* fine = aoLayer->GetLodChecked(uint32_t(i));
    VLod* coarse = aoLayer->GetLodChecked(uint32_t(i + 1));
    if (!fine || !coarse || fine->GetBtCount() == 0)
        return;
    auto it = region ? coarse->BtIteratorAabb(Cells8(*coarse, *region), true) : coarse->BtIteratorAll(true);
    for (; it.IsValid(); it.Next())
    {
        const CellPos k = it.GetBtPosition();
        uint8_t out[64] = {};
        bool any = false;
        for (int f = 0; f < 8; ++f)
        {
            const KvVec3i o{f & 1, (f >> 1) & 1, (f >> 2) & 1};
            // Cell k of the coarse level covers the eight fine cells from 2k to 2k + 1 on each
            // axis, and each fills one octant of the output.
            ke::database::ReadBtHandle child = fine->GetBtForRead({2 * k.x + o.x, 2 * k.y + o.y, 2 * k.z + o.z});
            if (!child.HasBt())
                continue;
            const uint8_t* src = child.GetBt();
            for (int dz = 0; dz < 2; ++dz)
                for (int dy = 0; dy < 2; ++dy)
                    for (int dx = 0; dx < 2; ++dx)
                    {
                        int sum = 0, count = 0;
                        for (int c = 0; c < 8; ++c)
                        {
                            const int v = src[(2 * dx + (c & 1)) + 4 * (2 * dy + ((c >> 1) & 1)) +
                                              16 * (2 * dz + ((c >> 2) & 1))];
                            sum += v;
                            count += v != 0 ? 1 : 0;
                        }
                        if (count == 0)
                            continue;
                        // The mean is taken over occluded voxels only: 100, 50 and six zeros give
                        // 75, not 18, so thin shadows keep their strength at coarser levels.
                        out[(2 * o.x + dx) + 4 * (2 * o.y + dy) + 16 * (2 * o.z + dz)] = uint8_t(sum / count);
                        any = true;
                    }
        }
        if (any)
            std::memcpy(it.GetBtForWrite(), out, 64);
        else if (it.HasBt())
            it.RemoveBt();
    }
}

void KvVolumeCalcAO(_KvVPlotterHead* head, const AABB3i* region, bool enabled, int verbosity)
{
    if (!enabled || !head)
        return;
    if (verbosity >= 1)
        kvOut.WriteStr("Calc AO .. ");
    const auto start = std::chrono::steady_clock::now();
    auto gen = std::make_unique<_KvAOGen>();
    // This has to come before the assignments below, as Init replaces every field. Setting 3
    // selects radius 3, and floor 0 makes the cells below y = 0 solid.
    gen->Init(true, 3, 0);
    ILayer* volume = head->layerManager ? head->layerManager->GetLayerChecked(head->slotLayer[kVolumeSlot]) : nullptr;
    ILayer* mask = head->layerManager ? head->layerManager->GetLayerChecked(head->slotLayer[kSurfMaskSlot]) : nullptr;
    gen->aoLayer = head->layerManager ? head->layerManager->GetLayerChecked(head->slotLayer[kAo8Slot]) : nullptr;
    if (!volume || !mask || !gen->aoLayer || !mask->GetLodChecked(0) || !gen->aoLayer->GetLodChecked(0))
        return;
    // The difference in voxel size between the AO and mask layers, as a power of two; it selects
    // the pass and the level to sample.
    gen->sdpDiff = gen->aoLayer->GetLod(0)->GetVoxelShift() - mask->GetLod(0)->GetVoxelShift();
    gen->head = head;
    gen->aoLevel = head->auxSdpOffset;
    // So many levels coarser, the volume and mask have voxels of the AO layer's size, which lets
    // one local coordinate serve both samples and results.
    gen->srcLevel = gen->aoLevel + gen->sdpDiff;
    // The sign is tested first because a negative level would turn into a huge index in the
    // unsigned cast.
    const auto level = [](ILayer* layer, int i) { return i >= 0 ? layer->GetLodChecked(uint32_t(i)) : nullptr; };
    gen->mask = level(mask, gen->aoLevel);
    gen->ao = level(gen->aoLayer, gen->aoLevel);
    gen->srcVolume = level(volume, gen->srcLevel);
    gen->srcMask = level(mask, gen->srcLevel);
    gen->PrepareHelperLayers();
    gen->verbosity = verbosity;
    if (gen->sdpDiff == 0)
        gen->CalcPassSameRes(region);
    else if (gen->sdpDiff == 1)
        gen->CalcPassHalfRes(region);
    else if (gen->sdpDiff == 2)
        gen->CalcPassQuarterRes(region);
    gen->BlurToAOLayer(region);
    // Each step reads the level written by the one before, so the levels must be built from fine
    // to coarse.
    for (int i = gen->aoLevel; i < head->lodRecordCount - 1; ++i)
        gen->DownsampleAOLod(i, region);
    if (gen->verbosity >= 1)
    {
        const float seconds = std::chrono::duration<float>(std::chrono::steady_clock::now() - start).count();
        kvOut.WriteStr("done in ").WriteStr(kvSecondsToClockStr(seconds, 2, 0, 0)).WriteStr("\n");
    }
    if (gen->verbosity >= 2)
    {
        char percent[32];
        // With no target voxels the share is printed as 0.0 instead of dividing by zero.
        std::snprintf(percent, sizeof percent, "%.1f",
                      gen->target > 0 ? 100.0 * double(gen->occluded) / double(gen->target) : 0.0);
        kvOut.WriteStr("BTs Stats: Loaded=")
            .WriteInt(gen->loaded)
            .WriteStr(" Reused=")
            .WriteInt(gen->reused)
            .WriteStr(" Moved=")
            .WriteInt(gen->moved)
            .WriteStr(" Set=")
            .WriteInt(gen->set2 + gen->set1)
            .WriteStr("\n")
            .WriteStr("Samples/Voxels: target=")
            .WriteInt(gen->target)
            .WriteStr(" occluded=")
            .WriteInt(gen->occluded)
            .WriteStr("(")
            .WriteStr(percent)
            .WriteStr("%)\n");
    }
}
