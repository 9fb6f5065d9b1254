#include "Database/VLod.h"

#include "Database/Layer.h"

#include <bit>
#include <climits>
#include <cstring>
#include <unordered_map>

namespace ke::database
{
namespace
{
constexpr std::array<uint32_t, 192> MakeMortonTable()
{
    std::array<uint32_t, 192> t{};
    for (uint32_t i = 0; i < 64; ++i)
    {
        uint32_t m = 0;
        for (int k = 0; k < 6; ++k)
            m |= ((i >> k) & 1) << (3 * k);
        t[i] = m;
        t[64 + i] = m << 1;
        t[128 + i] = m << 2;
    }
    return t;
}

// Per width code: the shift below btShift of each axis and the local mask.
struct WidthGrid
{
    int8_t sx, sy, sz;
    uint8_t mx, my, mz;
};
constexpr WidthGrid kGrids[8] = {
    {0, 0, 0, 7, 7, 7}, {0, 0, 1, 7, 7, 3}, {0, 1, 1, 7, 3, 3}, {1, 1, 1, 3, 3, 3},
    {1, 1, 2, 3, 3, 1}, {1, 2, 2, 3, 1, 1}, {2, 2, 2, 1, 1, 1}, {2, 2, 3, 1, 1, 0},
};

template <typename Holder>
struct ThreadHolders;

// Trivially destructible, so a LOD that goes after its thread's holders
// (a static one at exit) still finds out that they are gone.
template <typename Holder>
thread_local ThreadHolders<Holder>* t_holders = nullptr;

// The calling thread's holder per VLod. The last one found is remembered:
// hot loops stay on one LOD.
template <typename Holder>
struct ThreadHolders
{
    std::unordered_map<const VLod*, std::shared_ptr<Holder>> map{8};
    const VLod* lastLod = nullptr;
    std::shared_ptr<Holder>* lastHolder = nullptr;

    ThreadHolders() { t_holders<Holder> = this; }
    ~ThreadHolders() { t_holders<Holder> = nullptr; }
};

template <typename Holder>
std::shared_ptr<Holder>& ThreadHolder(const VLod* lod)
{
    thread_local ThreadHolders<Holder> holders;
    if (lod != holders.lastLod)
    {
        holders.lastHolder = &holders.map[lod];
        holders.lastLod = lod;
    }
    return *holders.lastHolder;
}

// A LOD's entry on the thread that destroys it goes with it, so that
// layers made and dropped again do not grow the map; other threads' entries
// stay until those threads end (a LOD made later at the same address takes
// them over).
template <typename Holder>
void ForgetThreadHolder(const VLod* lod)
{
    ThreadHolders<Holder>* holders = t_holders<Holder>;
    if (!holders)
        return;
    if (holders->lastLod == lod)
    {
        holders->lastLod = nullptr;
        holders->lastHolder = nullptr;
    }
    holders->map.erase(lod);
}
} // namespace

const std::array<uint32_t, 192> MortonSlotTable = MakeMortonTable();

VLod::VLod(uint32_t btEdgeLog2, int32_t voxelShift, ILayer* layer, uint32_t index, uint32_t valueWidthCode)
    : m_lodIndex(index), m_layer(layer), m_flags(valueWidthCode & 15), m_btShift(int32_t(btEdgeLog2) + voxelShift),
      m_btEdge(1 << (int32_t(btEdgeLog2) + voxelShift)), m_voxelShift(voxelShift)
{
}

VLod::~VLod()
{
    {
        ke::MutexLock lock(m_writeHandleLock);
        for (auto& holder : m_writeHandles)
        {
            delete holder->handle;
            holder->handle = nullptr;
        }
    }
    {
        ke::MutexLock lock(m_readHandleLock);
        for (auto& holder : m_readHandles)
        {
            delete holder->handle;
            holder->handle = nullptr;
        }
    }
    ForgetThreadHolder<WriteHolder>(this);
    ForgetThreadHolder<ReadHolder>(this);
}

CellPos VLod::CellOf(CellPos p) const
{
    const WidthGrid& g = kGrids[GetValueWidthCode() & 7];
    return {p.x >> (m_btShift - g.sx), p.y >> (m_btShift - g.sy), p.z >> (m_btShift - g.sz)};
}

uint32_t VLod::SlotOf(CellPos p) const
{
    const WidthGrid& g = kGrids[GetValueWidthCode() & 7];
    const int32_t lx = p.x >> m_voxelShift, ly = p.y >> m_voxelShift, lz = p.z >> m_voxelShift;
    return MortonSlotTable[lx & g.mx] + MortonSlotTable[64 + (ly & g.my)] + MortonSlotTable[128 + (lz & g.mz)];
}

BtHandle VLod::GetBtForWrite(CellPos cell) { return m_layer->GetBtForWrite(m_lodIndex, cell); }
ReadBtHandle VLod::GetBtForRead(CellPos cell) { return m_layer->GetBtForRead(m_lodIndex, cell); }
BtIterator VLod::BtIteratorAll(bool below) { return m_layer->BtIteratorAll(m_lodIndex, below); }
ReadBtIterator VLod::ReadBtIteratorAll(bool below) { return m_layer->ReadBtIteratorAll(m_lodIndex, below); }
BtIterator VLod::BtIteratorAabb(const AABB3i& box, bool below) { return m_layer->BtIteratorAabb(m_lodIndex, box, below); }
ReadBtIterator VLod::ReadBtIteratorAabb(const AABB3i& box, bool below)
{
    return m_layer->ReadBtIteratorAabb(m_lodIndex, box, below);
}
uint64_t VLod::GetBtCount() { return m_layer->GetBtCount(m_lodIndex); }

uint64_t VLod::Clear()
{
    const uint64_t count = m_layer->GetLod(m_lodIndex)->GetBtCount();
    m_layer->ClearLod(m_lodIndex);
    return count;
}

uint64_t VLod::RemoveBtsInAabb(const AABB3i& box)
{
    if (box.minX > box.maxX)
        return 0;
    uint64_t count = 0;
    for (BtIterator it = BtIteratorAabb(box, false); it.IsValid(); it.Next())
    {
        it.RemoveBt();
        ++count;
    }
    return count;
}

BtHandle& VLod::GetCachedBtForWrite(CellPos cell)
{
    std::shared_ptr<WriteHolder>& holder = ThreadHolder<WriteHolder>(this);
    if (!holder)
        holder = std::make_shared<WriteHolder>();
    if (holder->handle)
    {
        holder->handle->Seek(cell);
        return *holder->handle;
    }
    holder->handle = new BtHandle(GetBtForWrite(cell));
    ke::MutexLock lock(m_writeHandleLock);
    m_writeHandles.push_back(holder);
    return *holder->handle;
}

ReadBtHandle& VLod::GetCachedBtForRead(CellPos cell)
{
    std::shared_ptr<ReadHolder>& holder = ThreadHolder<ReadHolder>(this);
    if (!holder)
        holder = std::make_shared<ReadHolder>();
    if (holder->handle)
    {
        holder->handle->Seek(cell);
        return *holder->handle;
    }
    holder->handle = new ReadBtHandle(GetBtForRead(cell));
    ke::MutexLock lock(m_readHandleLock);
    m_readHandles.push_back(holder);
    return *holder->handle;
}

bool VLod::IsVoxelSet(CellPos p)
{
    BtHandle& h = GetCachedBtForWrite(CellOf(p));
    if (!h.HasBt())
        return false;
    const uint32_t n = SlotOf(p);
    return (h.GetBt()[n >> 3] >> (n & 7)) & 1;
}

int VLod::SetVoxel(CellPos p)
{
    BtHandle& h = GetCachedBtForWrite(CellOf(p));
    const uint32_t n = SlotOf(p);
    if (h.HasBt() && ((h.GetBt()[n >> 3] >> (n & 7)) & 1))
        return 0;
    auto* words = reinterpret_cast<uint32_t*>(h.GetBtForWrite());
    words[n >> 5] |= 1u << (n & 31);
    return 0;
}

uint32_t VLod::GetVoxelAttr4(CellPos p, uint32_t fallback)
{
    ReadBtHandle& h = GetCachedBtForRead(CellOf(p));
    if (!h.HasBt())
        return fallback;
    const uint32_t n = SlotOf(p);
    return (h.GetBt()[n >> 1] >> ((n & 1) * 4)) & 15;
}

template <typename T>
static T ReadSlot(const uint8_t* bt, uint32_t n)
{
    T v;
    std::memcpy(&v, bt + n * sizeof(T), sizeof(T));
    return v;
}

uint16_t VLod::GetVoxelAttr16(CellPos p, uint16_t fallback)
{
    BtHandle& h = GetCachedBtForWrite(CellOf(p));
    return h.HasBt() ? ReadSlot<uint16_t>(h.GetBt(), SlotOf(p)) : fallback;
}

uint32_t VLod::GetVoxelAttr32(CellPos p, uint32_t fallback)
{
    BtHandle& h = GetCachedBtForWrite(CellOf(p));
    return h.HasBt() ? ReadSlot<uint32_t>(h.GetBt(), SlotOf(p)) : fallback;
}

uint64_t VLod::GetVoxelAttr64(CellPos p, uint64_t fallback)
{
    BtHandle& h = GetCachedBtForWrite(CellOf(p));
    return h.HasBt() ? ReadSlot<uint64_t>(h.GetBt(), SlotOf(p)) : fallback;
}

VoxelAttr16Ref VLod::GetVoxelAttr16Ref(CellPos p)
{
    VoxelAttr16Ref ref;
    ReadBtHandle& h = GetCachedBtForRead(CellOf(p));
    ref.handle = &h;
    if (h.HasBt())
        ref.value = reinterpret_cast<const uint16_t*>(h.GetBt()) + SlotOf(p);
    return ref;
}

template <typename T>
static void WriteSlot(uint8_t* bt, uint32_t n, T v)
{
    std::memcpy(bt + n * sizeof(T), &v, sizeof(T));
}

int VLod::SetVoxelAttr16(CellPos p, uint16_t value)
{
    WriteSlot(GetCachedBtForWrite(CellOf(p)).GetBtForWrite(), SlotOf(p), value);
    return 0;
}

int VLod::SetVoxelAttr32(CellPos p, uint32_t value)
{
    WriteSlot(GetCachedBtForWrite(CellOf(p)).GetBtForWrite(), SlotOf(p), value);
    return 0;
}

std::pair<uint32_t, bool> VLod::TryGetVoxelAttr32(CellPos p)
{
    ReadBtHandle& h = GetCachedBtForRead(CellOf(p));
    if (!h.HasBt())
        return {0, false};
    return {ReadSlot<uint32_t>(h.GetBt(), SlotOf(p)), true};
}

bool BtDiffers(const void* a, const void* b) { return std::memcmp(a, b, 64) != 0; }

AABB3i BtOccupiedBounds(const void* bt, CellPos origin, int32_t btShift)
{
    AABB3i box;
    box.InitEmpty(true);
    const auto add = [&box](int32_t x, int32_t y, int32_t z, int32_t edge) {
        box.minX = std::min(box.minX, x);
        box.minY = std::min(box.minY, y);
        box.minZ = std::min(box.minZ, z);
        box.maxX = std::max(box.maxX, x + edge);
        box.maxY = std::max(box.maxY, y + edge);
        box.maxZ = std::max(box.maxZ, z + edge);
    };
    const auto* words = static_cast<const uint64_t*>(bt);
    const int32_t e1 = 1 << (btShift - 1), e2 = 1 << (btShift - 2), e3 = 1 << (btShift - 3);
    for (int i = 0; i < 8; ++i)
    {
        const uint64_t w = words[i];
        if (w == 0)
            continue;
        const int32_t ox = origin.x + (i & 1) * e1, oy = origin.y + ((i >> 1) & 1) * e1, oz = origin.z + ((i >> 2) & 1) * e1;
        if (w == ~uint64_t(0))
        {
            add(ox, oy, oz, e1);
            continue;
        }
        for (int j = 0; j < 8; ++j)
        {
            const uint8_t b = uint8_t(w >> (8 * j));
            if (b == 0)
                continue;
            const int32_t sx = ox + (j & 1) * e2, sy = oy + ((j >> 1) & 1) * e2, sz = oz + ((j >> 2) & 1) * e2;
            if (b == 0xFF)
            {
                add(sx, sy, sz, e2);
                continue;
            }
            for (int k = 0; k < 8; ++k)
                if ((b >> k) & 1)
                    add(sx + (k & 1) * e3, sy + ((k >> 1) & 1) * e3, sz + ((k >> 2) & 1) * e3, e3);
        }
    }
    return box;
}

void MortonWordToLinear(uint64_t word, uint32_t out[2])
{
    for (int half = 0; half < 2; ++half)
    {
        const uint32_t m = uint32_t(word >> (32 * half));
        uint32_t linear = 0;
        for (int b = 0; b < 32; ++b)
        {
            if (!((m >> b) & 1))
                continue;
            const int x = (b & 1) | ((b >> 2) & 2), y = ((b >> 1) & 1) | ((b >> 3) & 2), z = (b >> 2) & 1;
            linear |= 1u << (x + 4 * y + 16 * z);
        }
        out[half] = linear;
    }
}

uint64_t PopCountBytes(const void* data, uint64_t length)
{
    const auto* p = static_cast<const uint8_t*>(data);
    uint64_t n = 0;
    uint64_t i = 0;
    for (; i + 8 <= length; i += 8)
    {
        uint64_t w;
        std::memcpy(&w, p + i, 8);
        n += uint64_t(std::popcount(w));
    }
    for (; i < length; ++i)
        n += uint64_t(std::popcount(p[i]));
    return n;
}

int MergeBt(uint32_t widthCode, void* target, const void* source)
{
    auto* t = static_cast<uint8_t*>(target);
    const auto* s = static_cast<const uint8_t*>(source);
    if (widthCode == 0)
    {
        for (int i = 0; i < 64; ++i)
            t[i] |= s[i];
        return 0;
    }
    if (widthCode <= 2)
    {
        const int bits = 1 << widthCode;
        const uint8_t mask = uint8_t((1u << bits) - 1);
        for (int i = 0; i < 64; ++i)
            for (int f = 0; f < 8; f += bits)
            {
                const uint8_t v = uint8_t((s[i] >> f) & mask);
                if (v)
                    t[i] = uint8_t((t[i] & ~(mask << f)) | (v << f));
            }
        return 0;
    }
    const size_t bytes = widthCode >= 9 ? 64 : size_t(1) << (widthCode - 3);
    for (size_t i = 0; i < 64; i += bytes)
    {
        bool zero = true;
        for (size_t k = 0; k < bytes && zero; ++k)
            zero = s[i + k] == 0;
        if (!zero)
            std::memcpy(t + i, s + i, bytes);
    }
    return 0;
}
} // namespace ke::database
