#pragma once

// _KvVBTCache<N>: copies of the 1-bit BTs of an N x N x N cube of BT cells
// (N = 4 or 6) around a moving centre, so that code walking a volume cell by
// cell reads each BT once. Window position (x, y, z) stands for cell
// centre + (x - 1, y - 1, z - 1); entry index x + N y + N^2 z.
//
// An entry is valid while its tag's generation equals the window's; moving
// the centre bumps the generation (a shift keeps the entries that stay
// inside), a flush resets it to 1. Entries marked modified are written back
// into the database when they leave the window, when they are overwritten and
// at a flush. Cells without a BT can be derived from the next coarser LOD;
// cells below the floor read as solid.
//
// A window belongs to one thread; its handles go through the database's own
// locking.

#include "Database/Layer.h"

#include "kv_t/PrintStream.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace ke::database
{
template <int N>
class _KvVBTCache
{
    static_assert(N == 4 || N == 6);

public:
    static constexpr int kEntries = N * N * N;
    static constexpr uint32_t kGenerationMask = (1u << 29) - 1;
    static constexpr uint32_t kModified = 1u << 29;
    static constexpr uint32_t kDerived = 1u << 30;
    static constexpr uint32_t kMaxGeneration = 0x1FFFFFFE;
    static constexpr int32_t kNoFloor = INT32_MIN;

    struct Entry
    {
        uint8_t data[64];
        uint8_t full, empty, present, pad;
        uint32_t tag;
    };
    static_assert(sizeof(Entry) == 72);

    struct Counters
    {
        uint64_t fetched = 0, derived = 0, belowFloor = 0, hits = 0, moved = 0, modified = 0, writtenBack = 0;
    };

    _KvVBTCache() { std::memset(m_entries.data(), 0, sizeof(m_entries)); }
    ~_KvVBTCache() { Reset(); }
    _KvVBTCache(const _KvVBTCache&) = delete;
    _KvVBTCache& operator=(const _KvVBTCache&) = delete;

    // 0, or -1 without the layer or its LOD a, or when that LOD holds values
    // wider than 1 bit (every fetch then reads empty, and nothing is written
    // back): a layer that callers take by its name may have any width, and
    // its BTs read as occupancy bits would be rewritten as such.
    int Bind(ILayer* layer, uint32_t a, bool bindCoarser)
    {
        if (!layer || !layer->GetLodChecked(a) || layer->GetLod(a)->GetValueWidthCode() != 0)
            return -1;
        m_lod = layer->GetLod(a);
        m_coarser = bindCoarser ? layer->GetLodChecked(a + 1) : nullptr;
        m_write = layer->GetBtForWrite(a, {0, 0, 0});
        if (m_coarser)
            m_read = layer->GetBtForRead(a + 1, {0, 0, 0});
        return 0;
    }

    static int Index(CellPos offset) { return (offset.x + 1) + N * (offset.y + 1) + N * N * (offset.z + 1); }
    static bool Inside(CellPos offset)
    {
        const auto in = [](int32_t v) { return v >= -1 && v <= N - 2; };
        return in(offset.x) && in(offset.y) && in(offset.z);
    }

    // The BT of the cell at centre + offset (offset inside the window).
    const uint8_t* Lookup(CellPos offset)
    {
        const int i = Index(offset);
        if ((m_entries[size_t(i)].tag & kGenerationMask) == m_generation)
        {
            ++m_counters.hits;
            return m_entries[size_t(i)].data;
        }
        return Fetch(offset, i);
    }

    // The same, writable: the entry is marked modified.
    uint8_t* LookupForWrite(CellPos offset)
    {
        Lookup(offset);
        Entry& e = m_entries[size_t(Index(offset))];
        MarkModified(e);
        return e.data;
    }

    // N = 6: moves the window first when the cell is outside it.
    const uint8_t* GetBt(CellPos cell)
    {
        const CellPos offset{cell.x - m_centre.x, cell.y - m_centre.y, cell.z - m_centre.z};
        if (!Inside(offset))
        {
            FlushModified();
            m_centre = cell;
            return Lookup({0, 0, 0});
        }
        return Lookup(offset);
    }

    const Entry& EntryAt(CellPos offset) const { return m_entries[size_t(Index(offset))]; }

    uint8_t* Fetch(CellPos offset, int i)
    {
        const CellPos cell{m_centre.x + offset.x, m_centre.y + offset.y, m_centre.z + offset.z};
        static const uint8_t kZero[64] = {};
        static const auto kOnes = [] {
            std::array<uint8_t, 64> a;
            a.fill(0xFF);
            return a;
        }();
        if (!m_lod)
        {
            SetEntry(i, true, false, false, kZero, false, false);
            return m_entries[size_t(i)].data;
        }
        if (m_floor != kNoFloor && cell.y < (m_floor >> (m_lod->GetVoxelShift() + 3)))
        {
            SetEntry(i, false, true, true, kOnes.data(), false, false);
            ++m_counters.belowFloor;
            return m_entries[size_t(i)].data;
        }
        m_write.Seek(cell);
        if (m_write.HasBt())
        {
            SetEntry(i, m_write.IsEmpty(), m_write.IsFull(), true, m_write.GetBt(), false, false);
            ++m_counters.fetched;
            return m_entries[size_t(i)].data;
        }
        if (m_coarser)
        {
            m_read.Seek({cell.x >> 1, cell.y >> 1, cell.z >> 1});
            if (m_read.HasBt() && !m_read.IsEmpty())
            {
                uint64_t word;
                std::memcpy(&word, m_read.GetBt() + 8 * ((cell.x & 1) + 2 * (cell.y & 1) + 4 * (cell.z & 1)), 8);
                ++m_counters.derived;
                if (word == ~uint64_t(0))
                {
                    SetEntry(i, false, true, true, kOnes.data(), true, false);
                    return m_entries[size_t(i)].data;
                }
                if (word == 0)
                {
                    SetEntry(i, true, false, true, kZero, true, false);
                    return m_entries[size_t(i)].data;
                }
                uint8_t expanded[64];
                for (int j = 0; j < 8; ++j)
                    for (int k = 0; k < 8; ++k)
                        expanded[8 * j + k] = ((word >> (8 * j + k)) & 1) ? 0xFF : 0x00;
                SetEntry(i, false, false, false, expanded, true, false);
                return m_entries[size_t(i)].data;
            }
        }
        SetEntry(i, true, false, false, kZero, false, false);
        return m_entries[size_t(i)].data;
    }

    void SetEntry(int i, bool empty, bool full, bool present, const uint8_t* data, bool derived, bool modified)
    {
        Entry& e = m_entries[size_t(i)];
        if (e.tag & kModified)
            WriteBack(i);
        std::memcpy(e.data, data, 64);
        e.empty = empty;
        e.full = full;
        e.present = present;
        e.tag = m_generation | (derived ? kDerived : 0);
        if (modified)
            MarkModified(e);
    }

    void LoadEntryFromHandle(CellPos offset, const IReadBt& bt, bool derived, bool modified)
    {
        static const uint8_t kZero[64] = {};
        const bool has = bt.HasBt();
        SetEntry(Index(offset), has ? bt.IsEmpty() : true, has && bt.IsFull(), has, has ? bt.GetBt() : kZero, derived,
                 modified);
    }

    void WriteBack(int i)
    {
        Entry& e = m_entries[size_t(i)];
        if (!m_lod)
        {
            e.tag &= ~kModified;
            return;
        }
        const CellPos cell{m_centre.x + i % N - 1, m_centre.y + (i / N) % N - 1, m_centre.z + i / (N * N) - 1};
        m_write.Seek(cell);
        std::memcpy(m_write.GetBtForWrite(), e.data, 64);
        e.tag &= ~kModified;
        ++m_counters.writtenBack;
    }

    void FlushModified()
    {
        for (int i = 0; i < kEntries && m_counters.modified != m_counters.writtenBack; ++i)
            if (m_entries[size_t(i)].tag & kModified)
                WriteBack(i);
        for (Entry& e : m_entries)
        {
            e.tag = 0;
            e.full = e.empty = e.present = 0;
        }
        m_generation = 1;
    }

    void SetCentre(CellPos c, bool shifting)
    {
        if (c == m_centre)
            return;
        const uint32_t g = m_generation;
        m_generation = g + 1;
        const CellPos d{c.x - m_centre.x, c.y - m_centre.y, c.z - m_centre.z};
        const int32_t far = std::max({std::abs(d.x), std::abs(d.y), std::abs(d.z)});
        if (shifting && far <= N - 1 && g != kMaxGeneration)
            ShiftWindow(d, g);
        else
        {
            FlushModified();
            m_centre = c;
        }
    }

    void ShiftWindow(CellPos d, uint32_t previous)
    {
        const auto range = [](int32_t delta, int& from, int& to, int& step) {
            if (delta >= 0)
                from = 0, to = N, step = 1;
            else
                from = N - 1, to = -1, step = -1;
        };
        int zf, zt, zs, yf, yt, ys, xf, xt, xs;
        range(d.z, zf, zt, zs);
        range(d.y, yf, yt, ys);
        range(d.x, xf, xt, xs);
        for (int z = zf; z != zt; z += zs)
            for (int y = yf; y != yt; y += ys)
                for (int x = xf; x != xt; x += xs)
                {
                    const int a = x + N * y + N * N * z;
                    Entry& A = m_entries[size_t(a)];
                    const int cx = x + d.x, cy = y + d.y, cz = z + d.z;
                    const bool inside = cx >= 0 && cx < N && cy >= 0 && cy < N && cz >= 0 && cz < N;
                    if (A.tag & kModified)
                        WriteBack(a);
                    A.tag = 0;
                    A.full = A.empty = A.present = 0;
                    if (!inside)
                        continue;
                    const int c = cx + N * cy + N * N * cz;
                    Entry& C = m_entries[size_t(c)];
                    if ((C.tag & kGenerationMask) == previous && previous != 0)
                    {
                        A = C;
                        A.tag = (C.tag & ~kGenerationMask) | m_generation;
                        C.tag = 0;
                        C.full = C.empty = C.present = 0;
                        ++m_counters.moved;
                    }
                    else
                    {
                        if (C.tag & kModified)
                            WriteBack(c);
                        C.tag = 0;
                    }
                }
        m_centre = {m_centre.x + d.x, m_centre.y + d.y, m_centre.z + d.z};
    }

    void Reset()
    {
        FlushModified();
        if (m_counters.writtenBack != m_counters.modified)
        {
            static bool reported = false;
            if (!reported)
            {
                reported = true;
                kvOut.SetMsgType(kvMsgRed)
                    .WriteStr("ERROR: _KvVBTCache: something went wrong - only ")
                    .WriteUInt64(m_counters.writtenBack)
                    .WriteStr(" modified BTs out of ")
                    .WriteUInt64(m_counters.modified)
                    .WriteStr(" have been written back!\n")
                    .SetMsgType(kvMsgGrey);
            }
        }
        m_write = BtHandle();
        m_read = ReadBtHandle();
        m_lod = m_coarser = nullptr;
    }

    // The surface voxels of the BT at centre + offset: set voxels with a
    // clear face neighbour, neighbours across a face read from the window.
    // True when any bit is set. Whole z slices at a time; a neighbour BT is
    // looked up only when a voxel still undecided lies on its face, as a
    // voxel-by-voxel walk testing the faces in the order -x, +x, -y, +y,
    // -z, +z would look it up.
    bool GetSurfaceMask(CellPos offset, uint64_t mask[8])
    {
        uint64_t own[8];
        BtToSlices(Lookup(offset), own);
        uint64_t undecided[8], surface[8] = {};
        std::memcpy(undecided, own, sizeof undecided);
        for (int dir = 0; dir < 6; ++dir)
        {
            const int axis = dir >> 1;
            const bool up = (dir & 1) != 0;
            uint64_t onFace = 0, any = 0;
            for (int z = 0; z < 8; ++z)
            {
                any |= undecided[z];
                onFace |= undecided[z] & FaceBits(axis, up, z);
            }
            if (any == 0)
                break;
            uint64_t across[8] = {};
            if (onFace != 0)
            {
                CellPos o = offset;
                (axis == 0 ? o.x : axis == 1 ? o.y : o.z) += up ? 1 : -1;
                BtToSlices(Lookup(o), across);
            }
            for (int z = 0; z < 8; ++z)
            {
                const uint64_t neighbourSet = NeighbourSlice(own, across, axis, up, z);
                surface[z] |= undecided[z] & ~neighbourSet;
                undecided[z] &= neighbourSet;
            }
        }
        SlicesToBt(surface, mask);
        uint64_t any = 0;
        for (int i = 0; i < 8; ++i)
            any |= mask[i];
        return any != 0;
    }

    void SetFloor(int32_t floor) { m_floor = floor; }
    CellPos Centre() const { return m_centre; }
    uint32_t Generation() const { return m_generation; }
    const Counters& GetCounters() const { return m_counters; }

private:
    // The bits of slice z on the face of the axis, low (up false) or high.
    static uint64_t FaceBits(int axis, bool up, int z)
    {
        constexpr uint64_t kColumn0 = 0x0101010101010101ull;
        if (axis == 0)
            return up ? kColumn0 << 7 : kColumn0;
        if (axis == 1)
            return up ? uint64_t(0xFF) << 56 : uint64_t(0xFF);
        return z == (up ? 7 : 0) ? ~uint64_t(0) : 0;
    }
    void MarkModified(Entry& e)
    {
        if (!(e.tag & kModified))
        {
            e.tag |= kModified;
            ++m_counters.modified;
        }
    }

    BtHandle m_write;
    ReadBtHandle m_read;
    VLod* m_lod = nullptr;
    VLod* m_coarser = nullptr;
    uint32_t m_generation = 1;
    CellPos m_centre{};
    int32_t m_floor = kNoFloor;
    std::array<Entry, kEntries> m_entries;
    Counters m_counters;
};
} // namespace ke::database
