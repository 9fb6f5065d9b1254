#include "kvPhys/VolumeLodGrid.h"

#include "Database/Layer.h"
#include "Database/VLod.h"
#include "kvRendScene/kvRendVolumeVideo/PrecompiledRAtomManag.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <new>

namespace
{
constexpr float kPlaceholder[4] = {1.0f, 0.0f, 0.0f, 0.0f};

void SetNothing(QvLodSample& out, const float colour[4])
{
    std::copy_n(colour, 4, out.rgba);
    out.level = 255;
    out.kind = 0;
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

// Division by 255 once per byte value: unpacking is on every cache hit.
const std::array<float, 256> kUnitOfByte = [] {
    std::array<float, 256> table{};
    for (uint32_t i = 0; i < 256; ++i)
        table[i] = static_cast<float>(i) / 255.0f;
    return table;
}();

bool Covers(int32_t start, int32_t size, int64_t value)
{
    return value >= start && value < static_cast<int64_t>(start) + size;
}
} // namespace

uint32_t QvLodPackColour(const float rgba[4])
{
    uint32_t packed = 0;
    for (int c = 0; c < 4; ++c)
    {
        const float scaled = rgba[c] * 256.0f;
        const uint32_t byte = scaled >= 255.0f ? 255u : (scaled > 0.0f ? static_cast<uint32_t>(scaled) : 0u);
        packed |= byte << (8 * c);
    }
    return packed;
}

void QvLodUnpackColour(uint32_t packed, float rgba[4])
{
    for (int c = 0; c < 4; ++c)
        rgba[c] = kUnitOfByte[(packed >> (8 * c)) & 255u];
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
    const auto clear = [this](int32_t x, int32_t y, int32_t z) {
        QvLodCell& cell = At(x, y, z);
        cell.level = -1;
        cell.kind = 0;
        ++entriesReset;
    };
    for (int32_t k = 0; k < dimZ; ++k)
    {
        const int64_t z = static_cast<int64_t>(originZ) + k;
        if (!Covers(old[2], dimZ, z))
        {
            for (int32_t j = 0; j < dimY; ++j)
                for (int32_t i = 0; i < dimX; ++i)
                    clear(i, j, static_cast<int32_t>(z));
            ++clearedSlices;
            continue;
        }
        for (int32_t j = 0; j < dimY; ++j)
        {
            const int64_t y = static_cast<int64_t>(originY) + j;
            if (!Covers(old[1], dimY, y))
            {
                for (int32_t i = 0; i < dimX; ++i)
                    clear(i, static_cast<int32_t>(y), static_cast<int32_t>(z));
                ++clearedRows;
                continue;
            }
            if (shift[0] == 0)
                continue;
            for (int32_t i = 0; i < dimX; ++i)
            {
                const int64_t x = static_cast<int64_t>(originX) + i;
                if (!Covers(old[0], dimX, x))
                    clear(static_cast<int32_t>(x), static_cast<int32_t>(y), static_cast<int32_t>(z));
            }
            ++partialRows;
        }
    }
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
    // firstCached -1: the call blends nothing (no memo).
    CallScope(QvVolumeLodGrid& grid, int32_t firstCached, int32_t maxLevel) : m_grid(grid)
    {
        if (m_grid.m_depth++ != 0)
            return;
        if (++m_grid.m_generation == 0)
        {
            for (MemoEntry& entry : m_grid.m_memo)
                entry.generation = 0;
            m_grid.m_generation = 1;
        }
        if (firstCached < 0)
            return;
        const KvLevelBufferSet& set = m_grid.Levels();
        const int32_t top = std::min(set.lastLevel, maxLevel);
        for (int32_t l = std::min(top, KvLevelBufferSet::kLevels - 1);
             l >= 0 && (l < firstCached || set.levels[l].entries == nullptr); --l)
            m_grid.m_memoFrom = l;
    }
    ~CallScope()
    {
        if (--m_grid.m_depth != 0)
            return;
        m_grid.m_memoFrom = INT_MAX;
        for (auto& kind : m_grid.m_reads)
            std::fill(std::begin(kind), std::end(kind), nullptr);
    }
    CallScope(const CallScope&) = delete;
    CallScope& operator=(const CallScope&) = delete;

private:
    QvVolumeLodGrid& m_grid;
};

ke::database::ReadBtHandle& QvVolumeLodGrid::Handle(int32_t layerKind, ke::database::VLod& lod, int32_t level,
                                                    const int32_t position[3])
{
    const ke::database::CellPos cell = lod.CellOf({position[0], position[1], position[2]});
    if (level < 0 || level >= KvLevelBufferSet::kLevels)
        return lod.GetCachedBtForRead(cell);
    ke::database::ReadBtHandle*& handle = m_reads[layerKind][level];
    if (handle == nullptr)
        handle = &lod.GetCachedBtForRead(cell);
    else
        handle->Seek(cell);
    return *handle;
}

uint32_t QvVolumeLodGrid::ReadValue(int32_t layerKind, ke::database::VLod& lod, int32_t level,
                                    const int32_t position[3])
{
    ke::database::ReadBtHandle& bt = Handle(layerKind, lod, level, position);
    if (!bt.HasBt())
        return 0;
    const uint32_t slot = lod.SlotOf({position[0], position[1], position[2]});
    if (layerKind == kLayer16)
    {
        uint16_t value = 0;
        std::memcpy(&value, bt.GetBt() + 2 * slot, sizeof value);
        return value;
    }
    uint32_t value = 0;
    std::memcpy(&value, bt.GetBt() + 4 * slot, sizeof value);
    return value;
}

// The 64-bit colour block of a 4-bit palette BT (8 x 4 x 4 voxels, eight
// blocks of 4 x 2 x 2) holding the voxel; 0 without a BT.
uint64_t QvVolumeLodGrid::ReadPaletteBlock(ke::database::VLod& lod, int32_t level, const int32_t position[3])
{
    ke::database::ReadBtHandle& bt = Handle(kLayerPalette, lod, level, position);
    if (!bt.HasBt())
        return 0;
    const int32_t shift = lod.GetVoxelShift();
    const int32_t block = ((position[0] >> shift) & 7) / 4 + 2 * (((position[1] >> shift) & 3) / 2) +
                          4 * (((position[2] >> shift) & 3) / 2);
    uint64_t value = 0;
    std::memcpy(&value, bt.GetBt() + 8 * block, sizeof value);
    return value;
}

QvLodRange QvVolumeLodGrid::LocateCorner(uint32_t flags, const int32_t position[3], int32_t level, int32_t maxLevel,
                                         QvLodSample& out, int32_t firstCached, const float colour[4])
{
    if (level < m_memoFrom)
        return LocateLevels(flags, position, level, maxLevel, out, firstCached, colour);
    const uint32_t hash = (static_cast<uint32_t>(position[0]) * 0x9E3779B1u) ^
                          (static_cast<uint32_t>(position[1]) * 0x85EBCA77u) ^
                          (static_cast<uint32_t>(position[2]) * 0xC2B2AE3Du) ^ static_cast<uint32_t>(level);
    constexpr int32_t kProbes = 8;
    MemoEntry* free = nullptr;
    for (int32_t i = 0; i < kProbes; ++i)
    {
        MemoEntry& entry = m_memo[((hash ^ (hash >> 15)) + static_cast<uint32_t>(i)) & (kMemoSlots - 1)];
        if (entry.generation != m_generation)
        {
            free = &entry;
            break;
        }
        if (entry.level == level && entry.position[0] == position[0] && entry.position[1] == position[1] &&
            entry.position[2] == position[2])
        {
            out = entry.sample;
            return entry.range;
        }
    }
    const QvLodRange range = LocateLevels(flags, position, level, maxLevel, out, firstCached, colour);
    if (free != nullptr)
    {
        free->generation = m_generation;
        free->level = level;
        std::copy_n(position, 3, free->position);
        free->sample = out;
        free->range = range;
    }
    return range;
}

QvLodSample& QvVolumeLodGrid::SampleLayers(QvLodSample& out, int32_t level, uint32_t flags,
                                           const int32_t position[3], const float defaultColour[4])
{
    const CallScope scope(*this, -1, -1);
    const auto lodOf = [level](ke::database::ILayer* layer) -> ke::database::VLod* {
        if (layer == nullptr || level < 0 || !layer->IsLodIndexValid(static_cast<uint32_t>(level)))
            return nullptr;
        return layer->GetLodChecked(static_cast<uint32_t>(level));
    };
    const size_t counter = static_cast<size_t>(level + 1);
    if (flags & kColour32)
        if (ke::database::VLod* lod = lodOf(colour32))
        {
            if (const uint32_t v = ReadValue(kLayer32, *lod, level, position); v != 0)
            {
                out.rgba[0] = static_cast<float>(v & 0x7ff) / 2047.0f;
                out.rgba[1] = static_cast<float>((v >> 11) & 0x7ff) / 2047.0f;
                out.rgba[2] = static_cast<float>(v >> 22) / 1023.0f;
                out.rgba[3] = 1.0f;
                out.level = static_cast<uint8_t>(level);
                out.kind = 32;
                ++layerHits[counter];
                return out;
            }
            ++layerMisses[counter];
        }
    if (flags & kColour16)
        if (ke::database::VLod* lod = lodOf(colour16))
        {
            if (const uint32_t v = ReadValue(kLayer16, *lod, level, position); v != 0)
            {
                out.rgba[0] = static_cast<float>(v & 0x1f) / 31.0f;
                out.rgba[1] = static_cast<float>((v >> 5) & 0x3f) / 63.0f;
                out.rgba[2] = static_cast<float>(v >> 11) / 31.0f;
                out.rgba[3] = 1.0f;
                out.level = static_cast<uint8_t>(level);
                out.kind = 16;
                ++layerHits[counter];
                return out;
            }
            ++layerMisses[counter];
        }
    if (flags & kPalette4)
        if (ke::database::VLod* lod = lodOf(palette4))
        {
            if (const uint64_t block = ReadPaletteBlock(*lod, level, position); block != 0)
            {
                // The voxel's slot in its 4 x 2 x 2 block, x fastest.
                const int32_t shift = lod->GetVoxelShift();
                const uint32_t slot = static_cast<uint32_t>(
                    ((position[0] >> shift) & 3) + 4 * ((position[1] >> shift) & 1) + 8 * ((position[2] >> shift) & 1));
                float palette[4][3];
                KERendVolume::DecodeRGB565PairToPalette(static_cast<uint32_t>(block), palette);
                const uint32_t index = static_cast<uint32_t>(block >> (32 + 2 * slot)) & 3u;
                out.rgba[0] = palette[index][0];
                out.rgba[1] = palette[index][1];
                out.rgba[2] = palette[index][2];
                out.rgba[3] = 1.0f;
                out.level = static_cast<uint8_t>(level);
                out.kind = 4;
                ++layerHits[counter];
                return out;
            }
            ++layerMisses[counter];
        }
    SetNothing(out, defaultColour);
    return out;
}

QvLodRange QvVolumeLodGrid::LocateLevels(uint32_t flags, const int32_t position[3], int32_t level, int32_t maxLevel,
                                         QvLodSample& out, int32_t firstCached, const float defaultColour[4])
{
    const CallScope scope(*this, firstCached, maxLevel);
    SetNothing(out, defaultColour);
    if (level < 0 || level >= KvLevelBufferSet::kLevels)
        return {};
    KvLevelBufferSet& set = Levels();
    const int32_t top = std::min(set.lastLevel, maxLevel);
    KvLevelBufferSet::LevelRecord& buffer = set.levels[level];
    QvLodSample scratch[8];

    if (level < firstCached || buffer.entries == nullptr)
    {
        SampleLayers(out, level, flags, position, defaultColour);
        if (out.kind != 0)
            return {level, level};
        if (level < top)
            return Interpolate(flags, position, level + 1, top, scratch, out, firstCached, kPlaceholder);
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

    QvLodCell& slot = buffer.At(cell[0], cell[1], cell[2]);
    if (slot.kind != 0 || slot.level > level)
    {
        ++cacheHits[level + 1];
        // A slot kept after a search that found nothing is no colour.
        if (slot.kind == 0)
            return {};
        QvLodUnpackColour(slot.rgba, out.rgba);
        out.level = static_cast<uint8_t>(slot.level);
        out.kind = slot.kind;
        return {slot.level, slot.level};
    }

    ++resamples[level + 1];
    SampleLayers(out, level, flags, position, defaultColour);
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
    const QvLodRange range = Interpolate(flags, position, level + 1, top, scratch, out, firstCached, kPlaceholder);
    slot = QvLodCell{QvLodPackColour(out.rgba), static_cast<int8_t>(out.level == 255 ? level + 1 : out.level),
                     out.kind};
    return range;
}

QvLodRange QvVolumeLodGrid::Interpolate(uint32_t flags, const int32_t position[3], int32_t level, int32_t maxLevel,
                                        QvLodSample scratch[8], QvLodSample& out, int32_t firstCached,
                                        const float colour[4])
{
    const CallScope scope(*this, firstCached, maxLevel);
    const int32_t top = std::min(Levels().lastLevel, maxLevel);
    const int32_t shift = ClampShift(base + level);
    const int64_t e = int64_t{1} << shift, h = e / 2;
    int64_t c0[3];
    float w[3];
    for (int a = 0; a < 3; ++a)
    {
        c0[a] = h + (((static_cast<int64_t>(position[a]) - h) >> shift) << shift);
        w[a] = static_cast<float>(position[a] - c0[a]) / static_cast<float>(e);
    }
    SetNothing(out, colour);
    int32_t u = 255, hi = -1, found = 0;
    uint8_t kinds = 0;
    for (int j = 0; j < 8; ++j)
    {
        const int64_t offsets[3] = {j & 1, (j >> 1) & 1, (j >> 2) & 1};
        int32_t corner[3];
        for (int a = 0; a < 3; ++a)
            corner[a] = static_cast<int32_t>(std::clamp<int64_t>(c0[a] + offsets[a] * e, bounds[a], bounds[3 + a]));
        const QvLodRange r = LocateCorner(flags, corner, level, top, scratch[j], firstCached, colour);
        for (int c = 0; c < 3; ++c)
            scratch[j].rgba[c] *= scratch[j].rgba[3];
        if (scratch[j].kind == 0)
            continue;
        ++found;
        hi = std::max(hi, r.high);
        if (r.low < u)
            kinds = scratch[j].kind;
        else if (r.low == u)
            kinds |= scratch[j].kind;
        u = std::min(u, r.low);
    }
    if (found == 0)
        return {};
    float blended[4] = {0, 0, 0, 0};
    for (int j = 0; j < 8; ++j)
    {
        const float weight = ((j & 1) ? w[0] : 1.0f - w[0]) * ((j & 2) ? w[1] : 1.0f - w[1]) *
                             ((j & 4) ? w[2] : 1.0f - w[2]);
        for (int c = 0; c < 4; ++c)
            blended[c] += scratch[j].rgba[c] * weight;
    }
    const float d = blended[3] == 0.0f ? 1.0f : blended[3];
    for (int c = 0; c < 4; ++c)
        out.rgba[c] = blended[c] / d;
    out.level = static_cast<uint8_t>(u);
    out.kind = kinds;
    return {u, hi};
}
