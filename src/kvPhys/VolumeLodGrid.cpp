#include "kvPhys/VolumeLodGrid.h"

#include "Database/Layer.h"
#include "Database/VLod.h"
#include "kvRendScene/kvRendVolumeVideo/PrecompiledRAtomManag.h"
#include "kv_t/Assert.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <new>

#include <emmintrin.h>

namespace
{
constexpr float kPlaceholder[4] = {1.0f, 0.0f, 0.0f, 0.0f};

// Colours move as one 16-byte store each: a reader that loads them whole
// then gets them forwarded instead of waiting for four narrow stores.
void StoreColour(float rgba[4], __m128 value)
{
    _mm_storeu_ps(rgba, value);
}

// Level and kind as one 16-bit store, for the same reason: readers load
// the two bytes together.
void SetLevelAndKind(QvLodSample& out, uint8_t level, uint8_t kind)
{
    static_assert(offsetof(QvLodSample, kind) == offsetof(QvLodSample, level) + 1);
    const uint16_t both = static_cast<uint16_t>(level | kind << 8);
    std::memcpy(reinterpret_cast<unsigned char*>(&out) + offsetof(QvLodSample, level), &both, sizeof both);
}

void SetNothing(QvLodSample& out, const float colour[4])
{
    StoreColour(out.rgba, _mm_loadu_ps(colour));
    SetLevelAndKind(out, 255, 0);
}

int32_t ClampShift(int32_t shift)
{
    return std::clamp(shift, 0, 30);
}

enum LayerKind : int32_t
{
    kLayer32,
    kLayer16,
    kLayerPalette,
};

// The value width code each kind reads its BTs by: a BT's 512 bits hold
// 2^(9 - code) values of 2^code bits (16 colours of 32 bits, 32 of 16 bits,
// 128 palette entries of 4 bits).
constexpr uint32_t kWidthCodeOfKind[] = {5, 4, 2};

// The four bytes as fractions of 255, all four divided at once: the same
// correctly rounded quotient as a division per channel.
__m128 Unpacked(uint32_t packed)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i bytes = _mm_cvtsi32_si128(static_cast<int>(packed));
    const __m128i words = _mm_unpacklo_epi16(_mm_unpacklo_epi8(bytes, zero), zero);
    return _mm_div_ps(_mm_cvtepi32_ps(words), _mm_set1_ps(255.0f));
}

void UnpackInto(uint32_t packed, float rgba[4])
{
    _mm_storeu_ps(rgba, Unpacked(packed));
}

// The weights of a blend's corners 0-3 and 4-7 from the per-axis factors
// (1 - w, w): each (x weight * y weight) * z weight as in the scalar
// product.
void CornerWeights(const float (&weightOf)[3][2], float weights[8])
{
    const __m128 xy = _mm_mul_ps(_mm_setr_ps(weightOf[0][0], weightOf[0][1], weightOf[0][0], weightOf[0][1]),
                                 _mm_setr_ps(weightOf[1][0], weightOf[1][0], weightOf[1][1], weightOf[1][1]));
    _mm_storeu_ps(weights, _mm_mul_ps(xy, _mm_set1_ps(weightOf[2][0])));
    _mm_storeu_ps(weights + 4, _mm_mul_ps(xy, _mm_set1_ps(weightOf[2][1])));
}

// Red, green and blue times alpha; alpha times 1, which keeps it.
__m128 Weighed(__m128 rgba)
{
    const __m128 alphaAndOne = _mm_shuffle_ps(rgba, _mm_set1_ps(1.0f), _MM_SHUFFLE(0, 0, 3, 3));
    return _mm_mul_ps(rgba, _mm_shuffle_ps(alphaAndOne, alphaAndOne, _MM_SHUFFLE(2, 0, 0, 0)));
}

// A kind (32, 16, 4 or a union of them) as three bits, and back.
uint64_t KindBits(uint32_t kind)
{
    return ((kind >> 2) & 1u) | ((kind >> 3) & 6u);
}

uint8_t KindOfBits(uint64_t bits)
{
    return static_cast<uint8_t>(((bits & 1u) << 2) | ((bits & 6u) << 3));
}

// The index on each axis of lattice node x + 3 y + 9 z.
constexpr std::array<std::array<uint8_t, 3>, 27> kNodeAxes = [] {
    std::array<std::array<uint8_t, 3>, 27> axes{};
    for (int n = 0; n < 27; ++n)
        axes[n] = {static_cast<uint8_t>(n % 3), static_cast<uint8_t>(n / 3 % 3), static_cast<uint8_t>(n / 9)};
    return axes;
}();

// Of the 27 lattice nodes x + 3 y + 9 z, those whose index on axis a is i.
constexpr std::array<std::array<uint32_t, 3>, 3> kNodesAt = [] {
    std::array<std::array<uint32_t, 3>, 3> masks{};
    for (int n = 0; n < 27; ++n)
    {
        const int index[3] = {n % 3, n / 3 % 3, n / 9};
        for (int a = 0; a < 3; ++a)
            masks[a][index[a]] |= 1u << n;
    }
    return masks;
}();

// Lattice node x + 3 y + 9 z: the step of each axis in node numbers.
constexpr int32_t kNodeStride[3] = {1, 3, 9};

// A lattice node's bits: the kinds of its lowest level as three bits at
// 3 x that level (at most bit 44), and one bit at kHighestBit + its highest
// level.
constexpr int32_t kHighestBit = 48;

// The colour layers' channels as fractions, divided once per value.
template <uint32_t kMax>
constexpr std::array<float, kMax + 1> kUnitOf = [] {
    std::array<float, kMax + 1> table{};
    for (uint32_t i = 0; i <= kMax; ++i)
        table[i] = static_cast<float>(i) / static_cast<float>(kMax);
    return table;
}();
constexpr const auto& kUnitOf2047 = kUnitOf<2047>;
constexpr const auto& kUnitOf1023 = kUnitOf<1023>;
constexpr const auto& kUnitOf63 = kUnitOf<63>;
constexpr const auto& kUnitOf31 = kUnitOf<31>;

// A blend's sum over its alpha sum d (over 1 where d is 0). Where d is 0 or
// 1 the quotient is the sum itself (x / 1 is x exactly, and a sum made by
// additions holds no signalling NaN), so the division is left out: opaque
// corners with weights of few bits, the usual case, sum to exactly 1.
__m128 OverAlphaSum(__m128 blended)
{
    const float d = _mm_cvtss_f32(_mm_shuffle_ps(blended, blended, _MM_SHUFFLE(3, 3, 3, 3)));
    if (d == 0.0f || d == 1.0f)
        return blended;
    return _mm_div_ps(blended, _mm_set1_ps(d));
}

// 2^-shift for a shift of 0 to 30, built from its exponent: a quotient by
// a power of two is bit for bit the product with its reciprocal.
float InversePowerOfTwo(int32_t shift)
{
    return std::bit_cast<float>(static_cast<uint32_t>(127 - shift) << 23);
}

// The colour of a non-zero value of the 32-bit and the 16-bit layer.
__m128 Colour32(uint32_t v)
{
    return _mm_setr_ps(kUnitOf2047[v & 0x7ff], kUnitOf2047[(v >> 11) & 0x7ff], kUnitOf1023[v >> 22], 1.0f);
}

__m128 Colour16(uint16_t v)
{
    return _mm_setr_ps(kUnitOf31[v & 0x1f], kUnitOf63[(v >> 5) & 0x3f], kUnitOf31[v >> 11], 1.0f);
}

// The colour of a palette BT's voxel at the position, false where its
// block is 0 (no value). A palette BT is 8 x 4 x 4 voxels in eight blocks
// of 4 x 2 x 2, each a 64-bit word.
bool PaletteColour(const uint8_t* bt, int32_t shift, const int32_t position[3], __m128& rgba)
{
    const int32_t index = ((position[0] >> shift) & 7) / 4 + 2 * (((position[1] >> shift) & 3) / 2) +
                          4 * (((position[2] >> shift) & 3) / 2);
    uint64_t block = 0;
    std::memcpy(&block, bt + 8 * index, sizeof block);
    if (block == 0)
        return false;
    // The voxel's slot in its 4 x 2 x 2 block, x fastest.
    const uint32_t slot = static_cast<uint32_t>(((position[0] >> shift) & 3) + 4 * ((position[1] >> shift) & 1) +
                                                8 * ((position[2] >> shift) & 1));
    float palette[4][3];
    KERendVolume::DecodeRGB565PairToPalette(static_cast<uint32_t>(block), palette);
    const uint32_t entry = static_cast<uint32_t>(block >> (32 + 2 * slot)) & 3u;
    rgba = _mm_setr_ps(palette[entry][0], palette[entry][1], palette[entry][2], 1.0f);
    return true;
}

} // namespace

uint32_t QvLodPackColour(const float rgba[4])
{
    // All four channels at once: max with 0 first (it gives 0 for NaN),
    // then min with 255 and truncation, as the channel by channel tests.
    const __m128 scaled = _mm_mul_ps(_mm_loadu_ps(rgba), _mm_set1_ps(256.0f));
    const __m128i bytes = _mm_cvttps_epi32(_mm_min_ps(_mm_max_ps(scaled, _mm_setzero_ps()), _mm_set1_ps(255.0f)));
    const __m128i words = _mm_packs_epi32(bytes, bytes);
    return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(words, words)));
}

void QvLodUnpackColour(uint32_t packed, float rgba[4])
{
    UnpackInto(packed, rgba);
}

bool KvLevelBufferSet::LevelRecord::InWindow(const int32_t cell[3]) const
{
    const int32_t masks[3] = {maskX, maskY, maskZ};
    for (int a = 0; a < 3; ++a)
        if (((static_cast<uint32_t>(cell[a]) - static_cast<uint32_t>(Origin(a))) & ~static_cast<uint32_t>(masks[a])) !=
            0)
            return false;
    return true;
}

void KvLevelBufferSet::LevelRecord::Follow(const int32_t cell[3])
{
    const int32_t sizes[3] = {dimX, dimY, dimZ};
    const int32_t masks[3] = {maskX, maskY, maskZ};
    int64_t shift[3];
    bool partial = true;
    for (int a = 0; a < 3; ++a)
    {
        const int64_t d = static_cast<int64_t>(cell[a]) - Origin(a);
        shift[a] = d < 0 ? d : (d > masks[a] ? d - masks[a] : 0);
        partial = partial && shift[a] >= -sizes[a] && shift[a] <= masks[a];
    }
    if (partial)
    {
        const int32_t small[3] = {static_cast<int32_t>(shift[0]), static_cast<int32_t>(shift[1]),
                                  static_cast<int32_t>(shift[2])};
        Scroll(small);
        return;
    }
    // A jump: the new origin (the cell, or the cell less the mask) fits the
    // int range even where the shift does not.
    for (int a = 0; a < 3; ++a)
        Origin(a) = static_cast<int32_t>(Origin(a) + shift[a]);
    if (entries != nullptr)
    {
        ClearAll();
        ++fullResets;
    }
}

void KvLevelBufferSet::LevelRecord::ClearAll()
{
    for (int32_t i = 0; i < CellCount(); ++i)
    {
        entries[i].level = -1;
        entries[i].kind = 0;
    }
    entriesReset += static_cast<uint64_t>(CellCount());
}

void KvLevelBufferSet::LevelRecord::Scroll(const int32_t shift[3])
{
    if (shift[0] == 0 && shift[1] == 0 && shift[2] == 0)
        return;
    const int32_t sizes[3] = {dimX, dimY, dimZ};
    const int32_t masks[3] = {maskX, maskY, maskZ};
    // One step along one axis, a ray's usual move, lets one slab in: it is
    // cleared and counted as the slab by slab walk below would.
    const int axis = shift[0] != 0 ? 0 : (shift[1] != 0 ? 1 : 2);
    if (entries != nullptr && (shift[axis] == 1 || shift[axis] == -1) && masks[axis] >= 1 &&
        shift[(axis + 1) % 3] == 0 && shift[(axis + 2) % 3] == 0)
    {
        Origin(axis) = static_cast<int32_t>(static_cast<uint32_t>(Origin(axis)) + static_cast<uint32_t>(shift[axis]));
        const int32_t entering = shift[axis] > 0 ? sizes[axis] - 1 : 0;
        const int32_t at =
            static_cast<int32_t>((static_cast<uint32_t>(Origin(axis)) + static_cast<uint32_t>(entering)) &
                                 static_cast<uint32_t>(masks[axis]));
        const auto clear = [](QvLodCell& cell) {
            cell.level = -1;
            cell.kind = 0;
        };
        QvLodCell* const cells = entries;
        const int32_t nx = dimX, ny = dimY, nz = dimZ;
        if (axis == 0)
        {
            for (int32_t row = 0; row < ny * nz; ++row)
                clear(cells[row * nx + at]);
            partialRows += static_cast<uint64_t>(ny * nz);
            entriesReset += static_cast<uint64_t>(ny * nz);
        }
        else if (axis == 1)
        {
            for (int32_t z = 0; z < nz; ++z)
                for (int32_t x = 0; x < nx; ++x)
                    clear(cells[(z * ny + at) * nx + x]);
            clearedRows += static_cast<uint64_t>(nz);
            entriesReset += static_cast<uint64_t>(nz * nx);
        }
        else
        {
            for (int32_t i = 0; i < ny * nx; ++i)
                clear(cells[at * ny * nx + i]);
            ++clearedSlices;
            entriesReset += static_cast<uint64_t>(ny * nx);
        }
        return;
    }
    bool partial = true;
    for (int a = 0; a < 3; ++a)
        partial = partial && shift[a] >= -sizes[a] && shift[a] <= masks[a];
    const int32_t old[3] = {originX, originY, originZ};
    for (int a = 0; a < 3; ++a)
        Origin(a) = static_cast<int32_t>(static_cast<uint32_t>(Origin(a)) + static_cast<uint32_t>(shift[a]));
    if (entries == nullptr)
        return;
    if (!partial)
    {
        ClearAll();
        ++fullResets;
        return;
    }
    // Per axis the window offsets that the old window covered form one run
    // [low, high); the others enter.
    int32_t low[3], high[3];
    for (int a = 0; a < 3; ++a)
    {
        const int64_t start = static_cast<int64_t>(old[a]) - Origin(a);
        low[a] = static_cast<int32_t>(std::clamp<int64_t>(start, 0, sizes[a]));
        high[a] = static_cast<int32_t>(std::clamp<int64_t>(start + sizes[a], 0, sizes[a]));
    }
    // Taken into locals: the level bytes written below could alias them.
    QvLodCell* const cells = entries;
    const int32_t x0 = originX, y0 = originY, z0 = originZ, nx = dimX, ny = dimY, nz = dimZ;
    const int32_t mx = maskX, my = maskY, mz = maskZ;
    // Window offset k of an axis in entry coordinates (the cell coordinate
    // origin + k, masked). Masks are sizes less one, so a slice and a row
    // are runs of entries.
    const auto wrapped = [](int32_t origin, int32_t k, int32_t mask) {
        return static_cast<ptrdiff_t>((static_cast<uint32_t>(origin) + static_cast<uint32_t>(k)) &
                                      static_cast<uint32_t>(mask));
    };
    const auto clear = [](QvLodCell* run, int32_t count) {
        for (int32_t i = 0; i < count; ++i)
        {
            run[i].level = -1;
            run[i].kind = 0;
        }
    };
    // The entering slices whole, then in each staying slice the entering
    // rows whole and, where x moved, the entering columns of the others.
    const auto slice = [&](int32_t k) { return cells + wrapped(z0, k, mz) * ny * nx; };
    for (int32_t k = 0; k < low[2]; ++k)
        clear(slice(k), ny * nx);
    for (int32_t k = high[2]; k < nz; ++k)
        clear(slice(k), ny * nx);
    const int32_t slicesIn = low[2] + nz - high[2], rowsIn = low[1] + ny - high[1], columnsIn = low[0] + nx - high[0];
    const bool movesX = shift[0] != 0;
    // Only x moved: every row stays, and together the rows are all the
    // entries, so an entering column is every nx-th entry.
    const auto clearColumn = [&](int32_t i) {
        for (QvLodCell* cell = cells + wrapped(x0, i, mx); cell < cells + ny * nz * nx; cell += nx)
            clear(cell, 1);
    };
    if (slicesIn == 0 && rowsIn == 0)
    {
        for (int32_t i = 0; i < low[0]; ++i)
            clearColumn(i);
        for (int32_t i = high[0]; i < nx; ++i)
            clearColumn(i);
    }
    else
        for (int32_t k = low[2]; k < high[2]; ++k)
        {
            QvLodCell* const rows = slice(k);
            for (int32_t j = 0; j < low[1]; ++j)
                clear(rows + wrapped(y0, j, my) * nx, nx);
            for (int32_t j = high[1]; j < ny; ++j)
                clear(rows + wrapped(y0, j, my) * nx, nx);
            if (!movesX)
                continue;
            for (int32_t j = low[1]; j < high[1]; ++j)
            {
                QvLodCell* const row = rows + wrapped(y0, j, my) * nx;
                for (int32_t i = 0; i < low[0]; ++i)
                    clear(row + wrapped(x0, i, mx), 1);
                for (int32_t i = high[0]; i < nx; ++i)
                    clear(row + wrapped(x0, i, mx), 1);
            }
        }
    const int32_t slicesKept = nz - slicesIn, rowsKept = ny - rowsIn;
    clearedSlices += static_cast<uint64_t>(slicesIn);
    clearedRows += static_cast<uint64_t>(slicesKept * rowsIn);
    const int32_t partialsIn = movesX ? slicesKept * rowsKept : 0;
    partialRows += static_cast<uint64_t>(partialsIn);
    entriesReset += static_cast<uint64_t>((slicesIn * ny + slicesKept * rowsIn) * nx + partialsIn * columnsIn);
}

KvLevelBufferSet::LevelRecord::~LevelRecord()
{
    if (flags & 1u)
        delete[] entries;
    entries = nullptr;
}

void KvLevelBufferSet::LevelRecord::Zero()
{
    lookups = windowHits = windowMoves = entriesReset = 0;
    fullResets = clearedSlices = clearedRows = partialRows = 0;
    entries = nullptr;
    originX = originY = originZ = 0;
    dimX = dimY = dimZ = 0;
    maskX = maskY = maskZ = 0;
    flags = 0;
}

int KvLevelBufferSet::Setup(uint64_t range, QvLodCell* storage)
{
    Clear();
    const int32_t first = std::clamp(static_cast<int32_t>(static_cast<uint32_t>(range)), 0, kLevels - 1);
    const int32_t last = std::clamp(static_cast<int32_t>(static_cast<uint32_t>(range >> 32)), -1, kLevels - 1);
    firstLevel = first;
    lastLevel = last;
    for (int32_t level = first; level <= last; ++level)
    {
        LevelRecord& record = levels[level];
        if (storage)
            record.entries = storage + static_cast<size_t>(level - first) * kLevelEntries;
        else
        {
            // Value-initialised: a fresh window's colours are zero.
            record.entries = new (std::nothrow) QvLodCell[kLevelEntries]();
            if (record.entries == nullptr)
            {
                Clear();
                return -1;
            }
            record.flags = 1;
        }
        record.originX = record.originY = record.originZ = INT_MAX;
        record.dimX = 8;
        record.dimY = 4;
        record.dimZ = 4;
        record.maskX = 7;
        record.maskY = 3;
        record.maskZ = 3;
        for (int32_t i = 0; i < kLevelEntries; ++i)
        {
            record.entries[i].level = -1;
            record.entries[i].kind = 0;
        }
        record.entriesReset += kLevelEntries;
    }
    return 0;
}

void KvLevelBufferSet::Clear()
{
    for (LevelRecord& record : levels)
    {
        if (record.flags & 1u)
            delete[] record.entries;
        record.Zero();
    }
    firstLevel = 0;
    lastLevel = 0;
}

KvLevelBufferSetEx::~KvLevelBufferSetEx()
{
    set.Clear();
    std::fill(std::begin(layers), std::end(layers), nullptr);
    flags = 0;
    set.Clear();
}

int KvLevelBufferSetEx::Init(ke::database::ILayer* const headLayers[kLayers], uint64_t levelFlags, uint64_t range,
                             QvLodCell* storage)
{
    for (int32_t i = 0; i < kLayers; ++i)
        layers[i] = headLayers ? headLayers[i] : nullptr;
    flags = levelFlags;
    box = {INT_MIN, INT_MIN, INT_MIN, INT_MAX, INT_MAX, INT_MAX};
    for (auto& level : statistics)
        std::fill(std::begin(level), std::end(level), 0);
    return set.Setup(range, storage);
}

class QvVolumeLodGrid::CallScope
{
public:
    // firstCached -1: the call blends nothing.
    CallScope(QvVolumeLodGrid& grid, int32_t firstCached, int32_t maxLevel) : m_grid(grid)
    {
        if (m_grid.m_depth++ != 0)
            return;
        if (++m_grid.m_call == 0)
            m_grid.ForgetAllCalls();
        if (firstCached < 0)
            return;
        const KvLevelBufferSet& set = m_grid.Levels();
        const int32_t top = std::min(set.lastLevel, maxLevel);
        for (int32_t l = std::min(top, KvLevelBufferSet::kLevels - 1);
             l >= 0 && (l < firstCached || set.levels[l].entries == nullptr); --l)
            m_grid.m_uncachedFrom = l;
    }
    ~CallScope()
    {
        if (--m_grid.m_depth == 0)
            m_grid.m_uncachedFrom = INT_MAX;
    }
    CallScope(const CallScope&) = delete;
    CallScope& operator=(const CallScope&) = delete;

private:
    QvVolumeLodGrid& m_grid;
};

void QvVolumeLodGrid::ForgetAllCalls()
{
    for (auto& kind : m_layerLevels)
        for (LayerLevel& reads : kind)
            reads.call = 0;
    for (auto& kind : m_bts)
        for (BtCopy& copy : kind)
            copy.call = 0;
    m_call = 1;
}

inline QvVolumeLodGrid::LayerLevel* QvVolumeLodGrid::Reads(int32_t layerKind, int32_t level)
{
    static_assert(ke::database::kLodCount <= kReadLevels);
    if (level < 0 || level >= kReadLevels)
        return nullptr;
    LayerLevel& reads = m_layerLevels[layerKind][level];
    if (reads.call != m_call)
        FindLod(reads, layerKind, level);
    return reads.lod != nullptr ? &reads : nullptr;
}

void QvVolumeLodGrid::FindLod(LayerLevel& reads, int32_t layerKind, int32_t level)
{
    reads.call = m_call;
    reads.handle = nullptr;
    ke::database::ILayer* layer = layerKind == kLayer32 ? colour32 : (layerKind == kLayer16 ? colour16 : palette4);
    // GetLodChecked is null past the layer's last LOD: no separate test.
    reads.lod = layer != nullptr ? layer->GetLodChecked(static_cast<uint32_t>(level)) : nullptr;
    // A level of another width (a voxel database may name any layer as a
    // colour layer) holds no colours of this kind: read as it is, a slot
    // would lie past the end of the BT.
    if (reads.lod != nullptr && reads.lod->GetValueWidthCode() != kWidthCodeOfKind[layerKind])
        reads.lod = nullptr;
    if (reads.lod == nullptr)
        return;
    reads.holdsBts = reads.lod->GetBtCount() != 0;
    const ke::database::WidthGrid& g = ke::database::kWidthGrids[reads.lod->GetValueWidthCode() & 7];
    const int32_t btShift = reads.lod->GetBtShift();
    reads.cellShift[0] = btShift - g.sx;
    reads.cellShift[1] = btShift - g.sy;
    reads.cellShift[2] = btShift - g.sz;
    reads.voxelShift = reads.lod->GetVoxelShift();
    reads.voxelMask[0] = g.mx;
    reads.voxelMask[1] = g.my;
    reads.voxelMask[2] = g.mz;
}

inline const uint8_t* QvVolumeLodGrid::BtBytes(LayerLevel& reads, int32_t layerKind, int32_t level,
                                               const int32_t position[3])
{
    if (!reads.holdsBts)
        return nullptr;
    const int32_t cell[3] = {position[0] >> reads.cellShift[0], position[1] >> reads.cellShift[1],
                             position[2] >> reads.cellShift[2]};
    return BtBytesOfCell(reads, layerKind, level, cell);
}

inline const uint8_t* QvVolumeLodGrid::BtBytesOfCell(LayerLevel& reads, int32_t layerKind, int32_t level,
                                                     const int32_t cell[3])
{
    BtCopy& copy = m_bts[layerKind][(cell[0] & 1) | (cell[1] & 1) << 1 | (cell[2] & 1) << 2 | (level & 3) << 3];
    if (copy.call != m_call || copy.level != level || copy.cell[0] != cell[0] || copy.cell[1] != cell[1] ||
        copy.cell[2] != cell[2])
        CopyBt(reads, copy, level, cell);
    return copy.present ? copy.bytes : nullptr;
}

void QvVolumeLodGrid::CopyBt(LayerLevel& reads, BtCopy& copy, int32_t level, const int32_t cell[3])
{
    // The BT's bytes, null without one (as HasBt would tell): a handle
    // already placed in this call seeks and reads in one dispatch.
    const uint8_t* bytes = nullptr;
    if (reads.handle == nullptr)
    {
        reads.handle = &reads.lod->GetCachedBtForRead({cell[0], cell[1], cell[2]});
        bytes = reads.handle->HasBt() ? reads.handle->GetBt() : nullptr;
    }
    else
        bytes = reads.handle->SeekBt(cell[0], cell[1], cell[2]);
    copy.call = m_call;
    copy.level = level;
    // Element by element: gcc calls memmove for copy_n of three ints.
    copy.cell[0] = cell[0];
    copy.cell[1] = cell[1];
    copy.cell[2] = cell[2];
    copy.present = bytes != nullptr;
    if (copy.present)
        std::memcpy(copy.bytes, bytes, sizeof copy.bytes);
}

inline uint32_t QvVolumeLodGrid::SlotOf(const LayerLevel& reads, const int32_t position[3]) const
{
    const auto& table = ke::database::MortonSlotTable;
    return table[(static_cast<uint32_t>(position[0] >> reads.voxelShift) & reads.voxelMask[0])] +
           table[64 + (static_cast<uint32_t>(position[1] >> reads.voxelShift) & reads.voxelMask[1])] +
           table[128 + (static_cast<uint32_t>(position[2] >> reads.voxelShift) & reads.voxelMask[2])];
}

QvLodSample& QvVolumeLodGrid::SampleLayers(QvLodSample& out, int32_t level, uint32_t flags, const int32_t position[3],
                                           const float defaultColour[4])
{
    const CallScope scope(*this, -1, -1);
    return SampleAt(out, level, flags, position, defaultColour);
}

QvLodSample& QvVolumeLodGrid::SampleAt(QvLodSample& out, int32_t level, uint32_t flags, const int32_t position[3],
                                       const float defaultColour[4])
{
    const size_t counter = static_cast<size_t>(level + 1);
    if ((flags & kColour32) && colour32 != nullptr)
        if (LayerLevel* reads = Reads(kLayer32, level))
        {
            uint32_t v = 0;
            if (const uint8_t* bt = BtBytes(*reads, kLayer32, level, position))
                std::memcpy(&v, bt + 4 * SlotOf(*reads, position), sizeof v);
            if (v != 0)
            {
                StoreColour(out.rgba, Colour32(v));
                SetLevelAndKind(out, static_cast<uint8_t>(level), 32);
                ++layerHits[counter];
                return out;
            }
            ++layerMisses[counter];
        }
    if ((flags & kColour16) && colour16 != nullptr)
        if (LayerLevel* reads = Reads(kLayer16, level))
        {
            uint16_t v = 0;
            if (const uint8_t* bt = BtBytes(*reads, kLayer16, level, position))
                std::memcpy(&v, bt + 2 * SlotOf(*reads, position), sizeof v);
            if (v != 0)
            {
                StoreColour(out.rgba, Colour16(v));
                SetLevelAndKind(out, static_cast<uint8_t>(level), 16);
                ++layerHits[counter];
                return out;
            }
            ++layerMisses[counter];
        }
    if ((flags & kPalette4) && palette4 != nullptr)
        if (LayerLevel* reads = Reads(kLayerPalette, level))
        {
            __m128 rgba;
            if (const uint8_t* bt = BtBytes(*reads, kLayerPalette, level, position);
                bt != nullptr && PaletteColour(bt, reads->voxelShift, position, rgba))
            {
                StoreColour(out.rgba, rgba);
                SetLevelAndKind(out, static_cast<uint8_t>(level), 4);
                ++layerHits[counter];
                return out;
            }
            ++layerMisses[counter];
        }
    SetNothing(out, defaultColour);
    return out;
}

template <int32_t kLayerKind>
uint32_t QvVolumeLodGrid::SampleLatticeLayer(LatticeLevel& at, LayerLevel& reads, int32_t level, uint32_t left)
{
    static constexpr uint8_t kKind = kLayerKind == kLayer32 ? 32 : (kLayerKind == kLayer16 ? 16 : 4);
    const auto& table = ke::database::MortonSlotTable;
    // Per axis the distinct BT cells of the coordinates with the nodes of
    // the coordinates in each, and each coordinate's part of the slot.
    int32_t cells[3][3];
    uint32_t nodesIn[3][3] = {};
    int32_t cellCount[3] = {0, 0, 0};
    uint32_t slots[3][3];
    for (int a = 0; a < 3; ++a)
        for (int32_t i = 0; i < at.count[a]; ++i)
        {
            const int32_t cell = at.along[a][i] >> reads.cellShift[a];
            int32_t k = 0;
            while (k < cellCount[a] && cells[a][k] != cell)
                ++k;
            if (k == cellCount[a])
                cells[a][cellCount[a]++] = cell;
            nodesIn[a][k] |= kNodesAt[a][i];
            slots[a][i] =
                table[64 * a + ((static_cast<uint32_t>(at.along[a][i] >> reads.voxelShift) & reads.voxelMask[a]))];
        }
    const uint64_t bits = KindBits(kKind) << (3 * level) | uint64_t{1} << (kHighestBit + level);
    uint32_t found = 0;
    // BT by BT: each is found once for all the nodes it holds.
    for (int32_t z = 0; z < cellCount[2]; ++z)
        for (int32_t y = 0; y < cellCount[1]; ++y)
            for (int32_t x = 0; x < cellCount[0]; ++x)
            {
                const uint32_t inBt = left & nodesIn[0][x] & nodesIn[1][y] & nodesIn[2][z];
                if (inBt == 0)
                    continue;
                const int32_t cell[3] = {cells[0][x], cells[1][y], cells[2][z]};
                const uint8_t* const bt = BtBytesOfCell(reads, kLayerKind, level, cell);
                if (bt != nullptr)
                    found |= SampleBt<kLayerKind>(at, bt, reads.voxelShift, slots, bits, inBt);
            }
    return found;
}

template <int32_t kLayerKind>
uint32_t QvVolumeLodGrid::SampleBt(LatticeLevel& at, const uint8_t* bt, int32_t voxelShift,
                                   const uint32_t (&slots)[3][3], uint64_t bits, uint32_t nodes)
{
    uint32_t found = 0;
    for (uint32_t rest = nodes; rest != 0; rest &= rest - 1)
    {
        const int n = std::countr_zero(rest);
        const int32_t ix = kNodeAxes[n][0], iy = kNodeAxes[n][1], iz = kNodeAxes[n][2];
        const uint32_t slot = slots[0][ix] + slots[1][iy] + slots[2][iz];
        __m128 rgba;
        if constexpr (kLayerKind == kLayer32)
        {
            uint32_t v;
            std::memcpy(&v, bt + 4 * slot, sizeof v);
            if (v == 0)
                continue;
            rgba = Colour32(v);
        }
        else if constexpr (kLayerKind == kLayer16)
        {
            uint16_t v;
            std::memcpy(&v, bt + 2 * slot, sizeof v);
            if (v == 0)
                continue;
            rgba = Colour16(v);
        }
        else
        {
            const int32_t position[3] = {at.along[0][ix], at.along[1][iy], at.along[2][iz]};
            if (!PaletteColour(bt, voxelShift, position, rgba))
                continue;
        }
        // Alpha is 1: weighing keeps the colour.
        StoreColour(at.weighed[n], rgba);
        at.bits[n] = bits;
        found |= 1u << n;
    }
    return found;
}

uint32_t QvVolumeLodGrid::SampleLattice(LatticeLevel& at, int32_t level, uint32_t flags, const float nothing[4])
{
    static constexpr uint32_t kFlagOf[kLayerKinds] = {kColour32, kColour16, kPalette4};
    ke::database::ILayer* const layers[kLayerKinds] = {colour32, colour16, palette4};
    // Counted by halves, quarters and bytes without popcount, which takes a
    // library call here; a bit by bit loop would take up to 27 rounds.
    const auto countOf = [](uint32_t nodes) {
        nodes -= (nodes >> 1) & 0x55555555u;
        nodes = (nodes & 0x33333333u) + ((nodes >> 2) & 0x33333333u);
        nodes = (nodes + (nodes >> 4)) & 0x0f0f0f0fu;
        return uint64_t{(nodes * 0x01010101u) >> 24};
    };
    uint32_t left = at.needed;
    uint64_t hits = 0, misses = 0;
    for (int32_t kind = kLayer32; kind < kLayerKinds && left != 0; ++kind)
    {
        if (!(flags & kFlagOf[kind]) || layers[kind] == nullptr)
            continue;
        LayerLevel* const reads = Reads(kind, level);
        if (reads == nullptr)
            continue;
        if (reads->holdsBts)
        {
            const uint32_t found = kind == kLayer32   ? SampleLatticeLayer<kLayer32>(at, *reads, level, left)
                                   : kind == kLayer16 ? SampleLatticeLayer<kLayer16>(at, *reads, level, left)
                                                      : SampleLatticeLayer<kLayerPalette>(at, *reads, level, left);
            hits += countOf(found);
            left &= ~found;
        }
        misses += countOf(left);
    }
    layerHits[level + 1] += hits;
    layerMisses[level + 1] += misses;
    const __m128 weighedNothing = Weighed(_mm_loadu_ps(nothing));
    for (uint32_t rest = left; rest != 0; rest &= rest - 1)
    {
        const int n = std::countr_zero(rest);
        StoreColour(at.weighed[n], weighedNothing);
        at.bits[n] = 0;
    }
    return at.needed & ~left;
}

QvLodRange QvVolumeLodGrid::LocateLevels(uint32_t flags, const int32_t position[3], int32_t level, int32_t maxLevel,
                                         QvLodSample& out, int32_t firstCached, const float defaultColour[4])
{
    const CallScope scope(*this, firstCached, maxLevel);
    return LocateAt(flags, position, level, std::min(Levels().lastLevel, maxLevel), out, firstCached, defaultColour);
}

QvLodRange QvVolumeLodGrid::LocateAt(uint32_t flags, const int32_t position[3], int32_t level, int32_t top,
                                     QvLodSample& out, int32_t firstCached, const float defaultColour[4])
{
    if (level < 0 || level >= KvLevelBufferSet::kLevels)
    {
        SetNothing(out, defaultColour);
        return {};
    }
    KvLevelBufferSet::LevelRecord& buffer = Levels().levels[level];
    if (level < firstCached || buffer.entries == nullptr)
    {
        SampleAt(out, level, flags, position, defaultColour);
        if (out.kind != 0)
            return {level, level};
        if (level < top)
            return InterpolateAt<false>(flags, position, level + 1, top, nullptr, out, firstCached, kPlaceholder);
        return {};
    }

    const int32_t shift = ClampShift(base + level);
    const int32_t cell[3] = {position[0] >> shift, position[1] >> shift, position[2] >> shift};
    ++buffer.lookups;
    if (!buffer.InWindow(cell))
    {
        ++buffer.windowMoves;
        buffer.Follow(cell);
    }
    else
        ++buffer.windowHits;

    return FromSlot(flags, position, level, top, buffer.At(cell[0], cell[1], cell[2]), out, firstCached, defaultColour);
}

QvLodRange QvVolumeLodGrid::FromSlot(uint32_t flags, const int32_t position[3], int32_t level, int32_t top,
                                     QvLodCell& slot, QvLodSample& out, int32_t firstCached,
                                     const float defaultColour[4])
{
    if (slot.kind != 0 || slot.level > level)
    {
        ++cacheHits[level + 1];
        // A slot kept after a search that found nothing is no colour.
        if (slot.kind == 0)
        {
            SetNothing(out, defaultColour);
            return {};
        }
        UnpackInto(slot.rgba, out.rgba);
        SetLevelAndKind(out, static_cast<uint8_t>(slot.level), slot.kind);
        return {slot.level, slot.level};
    }

    ++resamples[level + 1];
    SampleAt(out, level, flags, position, defaultColour);
    if (out.kind != 0)
    {
        slot = QvLodCell{QvLodPackColour(out.rgba), static_cast<int8_t>(out.level), out.kind};
        return {out.level, out.level};
    }
    if (level >= top)
    {
        slot = QvLodCell{QvLodPackColour(defaultColour), static_cast<int8_t>(level + 1), 0};
        return {};
    }
    const QvLodRange range =
        InterpolateAt<false>(flags, position, level + 1, top, nullptr, out, firstCached, kPlaceholder);
    slot =
        QvLodCell{QvLodPackColour(out.rgba), static_cast<int8_t>(out.level == 255 ? level + 1 : out.level), out.kind};
    return range;
}

QvLodRange QvVolumeLodGrid::Interpolate(uint32_t flags, const int32_t position[3], int32_t level, int32_t maxLevel,
                                        QvLodSample scratch[8], QvLodSample& out, int32_t firstCached,
                                        const float colour[4])
{
    const CallScope scope(*this, firstCached, maxLevel);
    const int32_t top = std::min(Levels().lastLevel, maxLevel);
    return scratch != nullptr ? InterpolateAt<true>(flags, position, level, top, scratch, out, firstCached, colour)
                              : InterpolateAt<false>(flags, position, level, top, nullptr, out, firstCached, colour);
}

inline void QvVolumeLodGrid::CornersAround(int32_t p, int32_t level, int axis, int32_t corner[2],
                                           float weightOf[2]) const
{
    const int32_t shift = ClampShift(base + level);
    const int64_t e = int64_t{1} << shift, h = e / 2;
    const int64_t c0 = h + (((static_cast<int64_t>(p) - h) >> shift) << shift);
    const float w = static_cast<float>(p - c0) * InversePowerOfTwo(shift);
    weightOf[0] = 1.0f - w;
    weightOf[1] = w;
    corner[0] = static_cast<int32_t>(std::clamp<int64_t>(c0, bounds[axis], bounds[3 + axis]));
    corner[1] = static_cast<int32_t>(std::clamp<int64_t>(c0 + e, bounds[axis], bounds[3 + axis]));
}

QvLodRange QvVolumeLodGrid::BlendUncached(uint32_t flags, const int32_t position[3], int32_t level, int32_t top,
                                          QvLodSample* scratch, QvLodSample& out, const float colour[4])
{
    // A coordinate's index in a level's list, added when new.
    const auto indexOf = [](LatticeLevel& at, int a, int32_t v) {
        for (int32_t i = 0; i < at.count[a]; ++i)
            if (at.along[a][i] == v)
                return i;
        KE_ASSERT(at.count[a] < 3);
        at.along[a][at.count[a]] = v;
        return at.count[a]++;
    };
    // The blend of the eight nodes of from at node numbers x[i] + y[j] +
    // z[k], summed in corner order as InterpolateAt sums them, and the
    // union of their bits.
    const auto blendNodes = [](const LatticeLevel& from, const int32_t(&x)[2], const int32_t(&y)[2],
                               const int32_t(&z)[2], const float(&wx)[2], const float(&wy)[2], const float(&wz)[2],
                               uint64_t& bits) {
        const int32_t corners[8] = {x[0] + y[0] + z[0], x[1] + y[0] + z[0], x[0] + y[1] + z[0], x[1] + y[1] + z[0],
                                    x[0] + y[0] + z[1], x[1] + y[0] + z[1], x[0] + y[1] + z[1], x[1] + y[1] + z[1]};
        bits = 0;
#pragma GCC unroll 8
        for (int j = 0; j < 8; ++j)
            bits |= from.bits[corners[j]];
        if (bits == 0)
            return _mm_setzero_ps();
        const float weightOf[3][2] = {{wx[0], wx[1]}, {wy[0], wy[1]}, {wz[0], wz[1]}};
        float weights[8];
        CornerWeights(weightOf, weights);
        __m128 blended = _mm_setzero_ps();
#pragma GCC unroll 8
        for (int j = 0; j < 8; ++j)
            blended = _mm_add_ps(blended, _mm_mul_ps(_mm_load_ps(from.weighed[corners[j]]), _mm_set1_ps(weights[j])));
        return OverAlphaSum(blended);
    };

    // The corners of the blend at level around the position.
    SetNothing(out, colour);
    LatticeLevel& first = m_lattice[level];
    first.count[0] = first.count[1] = first.count[2] = 0;
    // On one axis the indices in up of a blend's corner coordinates, as
    // their parts of node numbers, and the nodes on them.
    const auto cornersIn = [&](LatticeLevel& up, int a, const int32_t(&corner)[2], int32_t(&offset)[2]) {
        const int32_t lower = indexOf(up, a, corner[0]), upper = indexOf(up, a, corner[1]);
        offset[0] = lower * kNodeStride[a];
        offset[1] = upper * kNodeStride[a];
        return kNodesAt[a][lower] | kNodesAt[a][upper];
    };
    float weightOf[3][2];
    int32_t cornerIndex[3][2];
    first.needed = ~0u;
    for (int a = 0; a < 3; ++a)
    {
        int32_t corner[2];
        CornersAround(position[a], level, a, corner, weightOf[a]);
        first.needed &= cornersIn(first, a, corner, cornerIndex[a]);
    }

    // Level by level up: each needed corner is sampled once; those without
    // colour below the top blend the corners around them a level up.
    const int32_t last = std::max(level, top);
    int32_t deepest = level;
    for (int32_t l = level; l <= last; ++l)
    {
        LatticeLevel& at = m_lattice[l];
        // A corner of the first blend without colour takes the caller's
        // colour, a corner of the blends above the placeholder.
        const float* const nothing = l == level ? colour : kPlaceholder;
        const uint32_t found = SampleLattice(at, l, flags, nothing);
        at.blends = l < top ? at.needed & ~found : 0;
        if (at.blends == 0)
            break;
        deepest = l + 1;
        LatticeLevel& up = m_lattice[l + 1];
        up.count[0] = up.count[1] = up.count[2] = 0;
        // Per axis and coordinate the nodes a level up that its blends use.
        uint32_t nodesOf[3][3];
        for (int a = 0; a < 3; ++a)
            for (int32_t i = 0; i < at.count[a]; ++i)
            {
                int32_t corner[2];
                CornersAround(at.along[a][i], l + 1, a, corner, at.weightOf[a][i]);
                nodesOf[a][i] = cornersIn(up, a, corner, at.next[a][i]);
            }
        up.needed = 0;
        for (uint32_t left = at.blends; left != 0; left &= left - 1)
        {
            const auto& i = kNodeAxes[std::countr_zero(left)];
            up.needed |= nodesOf[0][i[0]] & nodesOf[1][i[1]] & nodesOf[2][i[2]];
        }
    }

    // Then down: each corner without colour takes its blend, weighed, with
    // the kinds of its lowest level and the bit of its highest.
    for (int32_t l = deepest - 1; l >= level; --l)
    {
        LatticeLevel& at = m_lattice[l];
        const LatticeLevel& up = m_lattice[l + 1];
        for (uint32_t left = at.blends; left != 0; left &= left - 1)
        {
            const int n = std::countr_zero(left);
            const auto& i = kNodeAxes[n];
            uint64_t bits;
            const __m128 blend =
                blendNodes(up, at.next[0][i[0]], at.next[1][i[1]], at.next[2][i[2]], at.weightOf[0][i[0]],
                           at.weightOf[1][i[1]], at.weightOf[2][i[2]], bits);
            // No corner with colour: the placeholder, which weighs nothing.
            StoreColour(at.weighed[n], bits != 0 ? Weighed(blend) : _mm_setzero_ps());
            at.bits[n] = bits != 0 ? (bits & (uint64_t{7} << (std::countr_zero(bits) / 3 * 3))) |
                                         uint64_t{1} << (63 - std::countl_zero(bits))
                                   : 0;
        }
    }

    const int32_t(&x)[2] = cornerIndex[0];
    const int32_t(&y)[2] = cornerIndex[1];
    const int32_t(&z)[2] = cornerIndex[2];
    if (scratch != nullptr)
    {
        const int32_t corners[8] = {x[0] + y[0] + z[0], x[1] + y[0] + z[0], x[0] + y[1] + z[0], x[1] + y[1] + z[0],
                                    x[0] + y[0] + z[1], x[1] + y[0] + z[1], x[0] + y[1] + z[1], x[1] + y[1] + z[1]};
        for (int j = 0; j < 8; ++j)
        {
            const uint64_t bits = first.bits[corners[j]];
            const int32_t u = std::countr_zero(bits) / 3;
            StoreColour(scratch[j].rgba, _mm_load_ps(first.weighed[corners[j]]));
            if (bits != 0)
                SetLevelAndKind(scratch[j], static_cast<uint8_t>(u), KindOfBits(bits >> (3 * u)));
            else
                SetLevelAndKind(scratch[j], 255, 0);
        }
    }
    uint64_t bits;
    const __m128 blend = blendNodes(first, x, y, z, weightOf[0], weightOf[1], weightOf[2], bits);
    if (bits == 0)
        return {};
    const int32_t u = std::countr_zero(bits) / 3;
    StoreColour(out.rgba, blend);
    SetLevelAndKind(out, static_cast<uint8_t>(u), KindOfBits(bits >> (3 * u)));
    return {u, 63 - std::countl_zero(bits) - kHighestBit};
}

template <bool kScratch>
QvLodRange QvVolumeLodGrid::InterpolateAt(uint32_t flags, const int32_t position[3], int32_t level, int32_t top,
                                          QvLodSample* scratch, QvLodSample& out, int32_t firstCached,
                                          const float colour[4])
{
    // Nothing cached from here up: the corners of all levels up form a
    // lattice whose points the blends share (while every level's cells are
    // twice the size of the last's).
    if (level >= m_uncachedFrom && level < KvLevelBufferSet::kLevels && base + level >= 0 &&
        base + std::max(level, top) <= 30)
        return BlendUncached(flags, position, level, top, scratch, out, colour);
    const int32_t shift = ClampShift(base + level);
    // The axis and corner loops below are unrolled (at -O2 gcc leaves them
    // rolled): with constant indices the per-axis values stay in registers.
    int32_t along[3][2];
    float weightOf[3][2];
#pragma GCC unroll 3
    for (int a = 0; a < 3; ++a)
        CornersAround(position[a], level, a, along[a], weightOf[a]);
    SetNothing(out, colour);
    float weights[8];
    CornerWeights(weightOf, weights);
    // Each corner's weighted colour is kept as it is found, in corner
    // order, and the eight are summed once all are in: a running sum
    // would wait in memory across the calls that find the corners.
    // Alongside, the lowest and highest level found and the kinds found
    // at the lowest.
    __m128 terms[8];
    int32_t u = 255, hi = -1, found = 0;
    uint8_t kinds = 0;
    const auto blend = [&](int j, __m128 weighed, uint8_t sampleLevel, uint8_t kind, QvLodRange r) {
        terms[j] = _mm_mul_ps(weighed, _mm_set1_ps(weights[j]));
        if constexpr (kScratch)
        {
            StoreColour(scratch[j].rgba, weighed);
            SetLevelAndKind(scratch[j], sampleLevel, kind);
        }
        if (kind == 0)
            return;
        ++found;
        hi = std::max(hi, r.high);
        if (r.low < u)
            kinds = kind;
        else if (r.low == u)
            kinds |= kind;
        u = std::min(u, r.low);
    };
    const auto blendSample = [&](int j, const QvLodSample& s, QvLodRange r) {
        blend(j, Weighed(_mm_loadu_ps(s.rgba)), s.level, s.kind, r);
    };
    const auto cornerOf = [&](int j, int32_t corner[3]) {
        corner[0] = along[0][j & 1];
        corner[1] = along[1][(j >> 1) & 1];
        corner[2] = along[2][(j >> 2) & 1];
    };
    // A cached level: the corners' cells are looked up as LocateAt would,
    // one by one and in order, but the window test is per axis. Corners
    // that resample change only coarser windows.
    KvLevelBufferSet::LevelRecord* cached =
        level >= firstCached && level < KvLevelBufferSet::kLevels && Levels().levels[level].entries != nullptr
            ? &Levels().levels[level]
            : nullptr;
    if (cached != nullptr)
    {
        int32_t cellAlong[3][2];
#pragma GCC unroll 3
        for (int a = 0; a < 3; ++a)
#pragma GCC unroll 2
            for (int o = 0; o < 2; ++o)
                cellAlong[a][o] = along[a][o] >> shift;
        // The corners whose cells lie in the window, one bit each: per axis
        // the corners on the side whose coordinate is outside drop out.
        static constexpr uint32_t kCornersOnSide[3][2] = {{0x55, 0xAA}, {0x33, 0xCC}, {0x0F, 0xF0}};
        const auto cornersInside = [&] {
            uint32_t inside = 0xFF;
            const uint32_t origins[3] = {static_cast<uint32_t>(cached->originX), static_cast<uint32_t>(cached->originY),
                                         static_cast<uint32_t>(cached->originZ)};
            const uint32_t masks[3] = {static_cast<uint32_t>(cached->maskX), static_cast<uint32_t>(cached->maskY),
                                       static_cast<uint32_t>(cached->maskZ)};
#pragma GCC unroll 3
            for (int a = 0; a < 3; ++a)
#pragma GCC unroll 2
                for (int o = 0; o < 2; ++o)
                    if (((static_cast<uint32_t>(cellAlong[a][o]) - origins[a]) & ~masks[a]) != 0)
                        inside &= ~kCornersOnSide[a][o];
            return inside;
        };
        uint32_t inside = cornersInside();
        // Where each corner's cell lies in the window's entries (a window
        // move keeps the window's size, and so the places).
        QvLodCell* const entries = cached->entries;
        int32_t entryOf[8];
#pragma GCC unroll 8
        for (int j = 0; j < 8; ++j)
            entryOf[j] =
                (cellAlong[0][j & 1] & cached->maskX) +
                ((cellAlong[2][j >> 2] & cached->maskZ) * cached->dimY + (cellAlong[1][(j >> 1) & 1] & cached->maskY)) *
                    cached->dimX;
        uint64_t windowHits = 0, slotHits = 0;
#pragma GCC unroll 8
        for (int j = 0; j < 8; ++j)
        {
            if ((inside >> j) & 1)
                ++windowHits;
            else
            {
                ++cached->windowMoves;
                const int32_t cell[3] = {cellAlong[0][j & 1], cellAlong[1][(j >> 1) & 1], cellAlong[2][j >> 2]};
                cached->Follow(cell);
                inside = cornersInside();
            }
            QvLodCell& slot = entries[entryOf[j]];
            if (slot.kind != 0)
            {
                ++slotHits;
                blend(j, Weighed(Unpacked(slot.rgba)), static_cast<uint8_t>(slot.level), slot.kind,
                      {slot.level, slot.level});
                continue;
            }
            int32_t corner[3];
            cornerOf(j, corner);
            QvLodSample sample;
            const QvLodRange range = FromSlot(flags, corner, level, top, slot, sample, firstCached, colour);
            blendSample(j, sample, range);
        }
        // Added up after the corners: what they resample reads and moves
        // only coarser windows.
        cached->lookups += 8;
        cached->windowHits += windowHits;
        cacheHits[level + 1] += slotHits;
    }
    else
#pragma GCC unroll 8
        for (int j = 0; j < 8; ++j)
        {
            int32_t corner[3];
            cornerOf(j, corner);
            QvLodSample sample;
            const QvLodRange range = LocateAt(flags, corner, level, top, sample, firstCached, colour);
            blendSample(j, sample, range);
        }

    if (found == 0)
        return {};
    // Each channel sums corner by corner as a scalar sum would (SSE has no
    // fused multiply-add, so every product rounds first).
    __m128 blended = _mm_setzero_ps();
#pragma GCC unroll 8
    for (int j = 0; j < 8; ++j)
        blended = _mm_add_ps(blended, terms[j]);
    StoreColour(out.rgba, OverAlphaSum(blended));
    SetLevelAndKind(out, static_cast<uint8_t>(u), kinds);
    return {u, hi};
}
