/*
 * Fills the palette of unit directions, indexes it for nearest-entry searches and converts 16-bit
 * normal codes to and from vectors. Init loads or generates the entries, chains them into hash
 * tables and only then raises the ready flag. _InitHUSubsetMap depends on that flag, because it
 * decodes each code and looks up its nearest entry through those tables. The entries, tables and
 * map slots are process-wide statics, where a null array pointer means not built. Decoding and
 * encoding of codes use no shared state and work before Init.
 */
#include "kv_t/tSampleAttr.h"

#include "kv_t/EngineLog.h"
#include "kv_t/NumFormat.h"
#include "kv_t/PrintStream.h"
#include "kv_t/tSampleAttrInternal.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdio>
#include <new>

namespace KE_SAMPLE_ATTR
{
namespace
{
constexpr float kPi = 3.1415927f;
constexpr int32_t kHashMulX = 139, kHashMulY = 1051, kHashMulZ = 7919;

// A direction's component held to -1..1, NaN counting as 0: a value past
// the unit range, or NaN, would reach an integer conversion undefined.
float UnitComponent(float c)
{
    // NaN has to be tested first, since std::clamp compares and would let it through.
    return std::isnan(c) ? 0.0f : std::clamp(c, -1.0f, 1.0f);
}

std::atomic<bool> g_ready = false;

const char* Grouped(uint64_t value)
{
    return kvUInt64ToStrGrouped(value, 0, '0', ',');
}

[[maybe_unused]] uint32_t ByteSwap(uint32_t v)
{
    // Reverses the byte order, so 0x11223344 becomes 0x44332211. It is called just from the
    // big-endian branches of loading and saving.
    return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
}

float SignOf(float v)
{
    return v > 0.0f ? 1.0f : (v < 0.0f ? -1.0f : 0.0f);
}

// 0.5 - 0.5·cos(|t|·pi) with the sign of t.
float CosineWarp(float t)
{
    // The ends and the middle stay fixed (0, 0.5 and 1 map to themselves) while t = 0.25 gives
    // about 0.146. The curve is flat near 0 and near 1, so evenly spaced codes crowd there.
    return SignOf(t) * (0.5f - 0.5f * std::cos(std::fabs(t) * kPi));
}

float DistanceSquared(const KvVec3f& a, const KvVec3f& b)
{
    const KvVec3f d = a - b;
    return KvDot(d, d);
}

// The process-wide arrays go away with the process.
struct TablesReleaser
{
    ~TablesReleaser()
    {
        // Release accepts slots that were never built, because deleting a null pointer does
        // nothing.
        for (_SampleLookupHT& table : _SampleLookupHT::tables)
            table.Release();
        for (_N16Sample::_NLUT& slot : _N16Sample::_NLUT::slots)
            slot.Release();
    }
} g_tablesReleaser;
} // namespace

uint32_t _HUSet::entries[kvHUSetEntries];
// Static storage starts zeroed, so head and map are null until built. FindNearest and
// _InitHUSubsetMap rely on that to tell what exists.
_SampleLookupHT _SampleLookupHT::tables[18];
_N16Sample::_NLUT _N16Sample::_NLUT::slots[9];

// --- The set ----------------------------------------------------------------

bool _HUSet::IsReady()
{
    return g_ready.load(std::memory_order_acquire);
}

int _HUSet::Init(const char* path, uint32_t flags)
{
    if (IsReady())
        return 0;
    if (const int result = LoadOrGenerate(path, flags); result != 0)
        return result;
    // The tables are made from decoded entries, so they must follow the load. If this fails the
    // ready flag stays false, and a later Init starts again from the load.
    if (const int result = _PrepareSampleLookupHTs(flags); result != 0)
        return result;
    // The release store pairs with the acquire load in IsReady: a thread that sees true also sees
    // the entries and tables written before it.
    g_ready.store(true, std::memory_order_release);
    return 0;
}

int _HUSet::LoadOrGenerate(const char* path, uint32_t flags)
{
    // A null path shares the value of an absent file, and so leads to generation; the path test in
    // the Generate call keeps it from being saved.
    const int loaded = path ? LoadFromFile(path) : -1;
    if (loaded == 0)
        return 0;

    kvLogWrite(kvLogLevel::Error, __FILE__, __LINE__, "KE_SAMPLE_ATTR::_HUSet::Init", "%s",
               "The HU normal set must be present - a newly generated one would not match the one our VVs and "
               "server and/or client(s) require");
    // Only an absent file is created; a file that is there but unusable is
    // kept as it is, so that the mismatch stays visible on every run.
    return Generate(path && loaded == -1 ? path : nullptr, flags);
}

int _HUSet::Generate(const char* path, uint32_t flags)
{
    _DirSetHelper helper;
    if (const int result = helper.PrepareSet(kvHUSetMinPow, kvHUSetMaxPow, flags); result != 0)
    {
        HUErrorLine("Error: _HUSet::Init: Failed to prepare hyperuniform normal set.\n");
        helper.Free();
        return result;
    }
    // Quantizing reads helper.samples, so it has to finish before Free.
    QuantizeFromHelper(helper);
    helper.Free();
    // A failed save does not change the result, as the entries in memory are complete without the
    // file.
    if (path)
        SaveToFile(path);
    return 0;
}

int _HUSet::LoadFromFile(const char* path)
{
    const char* shownPath = path ? path : "";
    FILE* file = path ? std::fopen(path, "rb") : nullptr;
    if (!file)
    {
        kvOut.WriteStr("_HUSet::LoadFromFile: Failed to open the HU set file \"")
            .WriteStr(shownPath)
            .WriteStr("\". The set will be generated.\n");
        return -1;
    }

    long size = -1;
    if (std::fseek(file, 0, SEEK_END) == 0)
        size = std::ftell(file);
    // Exactly 262,144 bytes (65,536 entries of 4) are accepted. A failed seek or ftell leaves -1
    // and ends here as well, reported as a size of 0.
    if (size != static_cast<long>(kvHUSetFileBytes))
    {
        std::fclose(file);
        kvOut.WriteStr("_HUSet::LoadFromFile: Failed to load the HU set from file \"")
            .WriteStr(shownPath)
            .WriteStr("\". The file data is of a different size (")
            .WriteStr(Grouped(size < 0 ? 0 : static_cast<uint64_t>(size)))
            .WriteStr("B) than the target set (")
            .WriteStr(Grouped(kvHUSetFileBytes))
            .WriteStr("B). The set will be generated.\n");
        return -2;
    }

    // The read goes straight into entries, so a short one can leave them partly overwritten; only
    // a result of 0 means they hold the file's set.
    const bool read = std::fseek(file, 0, SEEK_SET) == 0 &&
                      std::fread(entries, sizeof(uint32_t), kvHUSetEntries, file) == kvHUSetEntries;
    std::fclose(file);
    if (!read)
    {
        kvOut.WriteStr("_HUSet::LoadFromFile: Failed to load the HU set from file \"")
            .WriteStr(shownPath)
            .WriteStr("\". The set will be generated.\n");
        return -2;
    }
    // The file is little-endian. Other hosts swap after loading, so the rest of the code sees
    // native integers.
    if constexpr (std::endian::native == std::endian::big)
        for (uint32_t& entry : entries)
            entry = ByteSwap(entry);
    return 0;
}

void _HUSet::SaveToFile(const char* path)
{
    // "x": fail instead of replacing whatever is there.
    FILE* file = std::fopen(path, "wbx");
    // An existing file also lands here, because the exclusive mode refuses to open it.
    if (!file)
    {
        kvOut.SetMsgType(kvMsgRed)
            .WriteStr("Error: _HUSet::SaveToFile: Failed to create the HU set file \"")
            .WriteStr(path)
            .WriteStr("\".\n")
            .SetMsgType(kvMsgGrey);
        return;
    }
    size_t written;
    if constexpr (std::endian::native == std::endian::big)
    {
        written = 0;
        for (uint32_t entry : entries)
        {
            // A swapped copy is written, leaving the entries in memory in native order for their
            // readers.
            const uint32_t little = ByteSwap(entry);
            if (std::fwrite(&little, sizeof little, 1, file) != 1)
                break;
            ++written;
        }
    }
    else
        written = std::fwrite(entries, sizeof(uint32_t), kvHUSetEntries, file);
    // Buffered data may reach the disk only at fclose, so a full disk can show up here even when
    // each fwrite succeeded. Closing also has to precede the removal below.
    const bool closed = std::fclose(file) == 0;
    if (written < static_cast<size_t>(kvHUSetEntries) || !closed)
    {
        kvOut.SetMsgType(kvMsgRed)
            .WriteStr("Error: _HUSet::SaveToFile: Failed to save HU set to file \"")
            .WriteStr(path)
            .WriteStr("\". Written ")
            .WriteUInt64(written)
            .WriteStr(" out of ")
            .WriteInt(kvHUSetEntries)
            .WriteStr(" elements.\n")
            .SetMsgType(kvMsgGrey);
        // A short file would never be replaced; this one is ours to remove.
        std::remove(path);
    }
}

KvVec3f _HUSet::DecodeEntryValue(uint32_t value, bool negativeZ)
{
    // The offset centres the 16-bit field: 0 decodes to -1, 32767 to 0 and 65534 to 1.
    const float x = static_cast<float>(static_cast<int32_t>(value & 0xFFFF) - 32767) * kvHUSetCoordScale;
    const float y = static_cast<float>(static_cast<int32_t>(value >> 16) - 32767) * kvHUSetCoordScale;
    // Quantised x and y can lie slightly outside the unit circle; the clamp then gives z = 0 where
    // the square root would give NaN.
    const float z = std::sqrt(std::max(0.0f, 1.0f - x * x - y * y));
    return {x, y, negativeZ ? -z : z};
}

KvVec3f _HUSet::DecodeEntry(int32_t index)
{
    return DecodeEntryValue(entries[index], (index & 1) != 0);
}

void _HUSet::QuantizeFromHelper(const _DirSetHelper& helper)
{
    entries[0] = 0;
    // Sample i becomes entry i + 1, and the bound stops at the last entry. With fewer samples the
    // remaining entries keep their old values.
    for (int32_t i = 0; i < helper.count && i + 1 < kvHUSetEntries; ++i)
    {
        const _DirSetHelper::Sample& s = helper.samples[i];
        const KvVec3f sample{s.x, s.y, s.z};
        // The hemisphere is not stored in the code. DecodeEntry takes it from the index, so the
        // samples must alternate: sample 0 goes to entry 1, which is odd and needs z < 0.
        const bool negative = s.z < 0.0f;
        // The cast truncates, so 0.5 gives 16383.5 and then 16383; the offsets -1..2 cover the
        // neighbours on both sides.
        const int32_t qx0 = std::clamp(static_cast<int32_t>(s.x * 32767.0f), -32767, 32767);
        const int32_t qy0 = std::clamp(static_cast<int32_t>(s.y * 32767.0f), -32767, 32767);
        uint32_t bestCode = 0;
        float best = 1e38f;
        // Rounding x and y separately is not enough, because z is recomputed from them and changes
        // fast near the equator. All 16 candidates are decoded and compared as directions.
        for (int32_t dy = -1; dy <= 2; ++dy)
            for (int32_t dx = -1; dx <= 2; ++dx)
            {
                // At the range limits a sum can spill over its 16 bits. Such a code decodes to a
                // far direction and loses to the candidate with dx = dy = 0.
                const uint32_t code = (static_cast<uint32_t>(qy0 + dy + 32767) << 16) +
                                      static_cast<uint32_t>(qx0 + dx + 32767);
                const float d2 = DistanceSquared(DecodeEntryValue(code, negative), sample);
                if (d2 < best)
                {
                    best = d2;
                    bestCode = code;
                }
            }
        entries[i + 1] = bestCode;
    }
}

int _HUSet::_PrepareSampleLookupHTs(uint32_t flags)
{
    for (int32_t variant = 0; variant < 2; ++variant)
        for (int32_t pow = kvHUSetMinPow; pow <= kvHUSetMaxPow; ++pow)
        {
            _SampleLookupHT& table = _SampleLookupHT::Table(pow, variant);
            const int32_t entryCount = 1 << pow;
            // Tables built before a failure stay allocated. Each Init releases its own table
            // first, so a retry does not leak them.
            if (table.Init(entryCount, variant, flags) != 0)
            {
                if (HUVerbose(flags))
                    HUErrorLine("Error: _HUSet::_PrepareSampleLookupHTs: Failed to init a sample lookup HT!\n");
                return -1;
            }
            table.Insert(entryCount);
        }
    return 0;
}

// --- Lookup tables ----------------------------------------------------------

_SampleLookupHT& _SampleLookupHT::Table(int32_t pow, int32_t variant)
{
    // Variant 0 uses elements 0..8 and variant 1 elements 9..17: power 8 maps to 0 or 9. There is
    // no check, so pow must already be in 8..16.
    return tables[variant == 0 ? pow - kvHUSetMinPow : pow + 1];
}

int _SampleLookupHT::Init(int32_t entryCount, int32_t variant, uint32_t flags)
{
    Release();
    // The sphere's area per entry, as the side of a square, estimates the distance between
    // neighbouring entries.
    const float spacing = std::sqrt(kvHUSphereArea / static_cast<float>(entryCount));
    const float widthFactor = variant == 0 ? 1.0f : 0.5f;
    // Cells divide the range -1..1 on each axis. At least one is kept, since cellSize divides by
    // this number.
    const int32_t cells = std::max(1, static_cast<int32_t>(std::floor(2.0f / (widthFactor * spacing))));
    const int32_t half = std::max(cells / 2, 1);
    const auto area = static_cast<float>(half * half) * kvHUSphereArea;
    // Entries lie on a surface, so buckets grow with the square of the resolution and not its
    // cube. The lowest bit makes the count odd and never zero, which Bucket needs for its modulo.
    const int32_t buckets = static_cast<int32_t>(std::floor(area * 1.5f)) | 1;
    if (HUVerbose(flags))
        kvOut.WriteStr("Creating sample lookup HT with size=")
            .WriteInt(buckets)
            .WriteStr(" (virtual cells:")
            .WriteInt(cells)
            .WriteStr("^3)\n");

    head = new (std::nothrow) int32_t[buckets];
    next = new (std::nothrow) int32_t[entryCount];
    // If only one allocation succeeded, Release frees it and nulls both pointers, so the table
    // again counts as not built.
    if (!head || !next)
    {
        Release();
        return -1;
    }
    std::fill(head, head + buckets, -1);
    std::fill(next, next + entryCount, -1);
    size = buckets;
    mulX = kHashMulX;
    mulY = kHashMulY;
    mulZ = kHashMulZ;
    res = cells;
    cellSize = 2.0f / static_cast<float>(cells);
    return 0;
}

void _SampleLookupHT::Insert(int32_t entryCount)
{
    // Entry 0 is left out: it is no direction, yet its value would decode to (-1, -1, 0). Pushing
    // at the front while counting down leaves each chain in increasing order.
    for (int32_t j = entryCount - 1; j >= 1; --j)
    {
        int32_t cx, cy, cz;
        CellOf(_HUSet::DecodeEntry(j), cx, cy, cz);
        const int32_t bucket = Bucket(cx, cy, cz);
        next[j] = head[bucket];
        head[bucket] = j;
    }
}

void _SampleLookupHT::Release()
{
    delete[] head;
    delete[] next;
    // Clearing the pointers makes a second Release harmless.
    Clear();
}

void _SampleLookupHT::Clear()
{
    *this = {};
}

void _SampleLookupHT::CellOf(const KvVec3f& v, int32_t& cx, int32_t& cy, int32_t& cz) const
{
    cx = HUCellCoord(v.x, res);
    cy = HUCellCoord(v.y, res);
    cz = HUCellCoord(v.z, res);
}

int32_t _SampleLookupHT::Bucket(int32_t cx, int32_t cy, int32_t cz) const
{
    // Neighbour cells can lie outside the grid: (-1, 0, 0) sums to -139 and is held to bucket 0.
    // Unrelated cells may share a bucket, which costs extra comparisons but no wrong match, since
    // real distances decide.
    return std::max(cx * mulX + cy * mulY + cz * mulZ, 0) % size;
}

namespace
{
// Nearest entry in the (2·reach + 1)^3 cells around v.
int32_t SearchCells(const _SampleLookupHT& table, const KvVec3f& direction, int32_t reach, float& best,
                    int32_t& examined)
{
    // A huge or NaN component would turn into an undefined cell index.
    const KvVec3f v{UnitComponent(direction.x), UnitComponent(direction.y), UnitComponent(direction.z)};
    int32_t cx, cy, cz;
    table.CellOf(v, cx, cy, cz);
    int32_t result = -1;
    best = 1e38f;
    for (int32_t dz = -reach; dz <= reach; ++dz)
        for (int32_t dy = -reach; dy <= reach; ++dy)
            for (int32_t dx = -reach; dx <= reach; ++dx)
                for (int32_t e = table.head[table.Bucket(cx + dx, cy + dy, cz + dz)]; e >= 0; e = table.next[e])
                {
                    // Two visited cells can hash to the same bucket, so an entry may be compared
                    // and counted more than once.
                    ++examined;
                    const float d2 = DistanceSquared(v, _HUSet::DecodeEntry(e));
                    // The strict comparison keeps the entry found first when distances are equal.
                    if (d2 < best)
                    {
                        best = d2;
                        result = e;
                    }
                }
    return result;
}

bool ValidPow(int32_t pow)
{
    return pow >= kvHUSetMinPow && pow <= kvHUSetMaxPow;
}
} // namespace

int32_t _SampleLookupHT::FindNearest(const KvVec3f& v, int32_t pow, int32_t* examined)
{
    // The power is checked before Table is called, as an invalid one would index outside the
    // array. A null head means the table was never built.
    if (!ValidPow(pow) || !Table(pow, 0).head)
        return -1;
    const _SampleLookupHT& table = Table(pow, 0);
    int32_t count = 0;
    float best;
    int32_t result = SearchCells(table, v, 1, best, count);
    // Both sides are squared, so the limit is two cell widths. An empty first search leaves best
    // at 1e38 and also triggers the wider one, which starts afresh while count keeps adding up.
    if (best > 4.0f * table.cellSize * table.cellSize)
        result = SearchCells(table, v, 2, best, count);
    if (examined)
        *examined = count;
    return result;
}

int32_t _SampleLookupHT::FindNearestWide(const KvVec3f& v, int32_t pow, int32_t* examined)
{
    if (!ValidPow(pow) || !Table(pow, 0).head)
        return -1;
    int32_t count = 0;
    float best;
    // Searches the 125 cells straight away, without the cheaper 27-cell attempt of FindNearest.
    const int32_t result = SearchCells(Table(pow, 0), v, 2, best, count);
    if (examined)
        *examined = count;
    return result;
}

// --- 16-bit normals -----------------------------------------------------------

KvVec3f _N16Sample::DecodeNormal(uint16_t code)
{
    const auto xField = static_cast<float>(code & 0x7F);
    const auto yField = static_cast<float>((code >> 7) & 0xFF);
    // This equals (yField - 128) / 127, so 1 gives -1, 128 gives 0 and 255 gives 1.
    const float b = (yField * 128.0f - 16384.0f) / 16256.0f;
    const float y = CosineWarp(b);
    // r is the radius of the circle at height y, and x is a fraction of it. The floor of 0.001
    // matches the divisor in EncodeNormal; changing one alone would break the round trip near the
    // poles.
    const float r = std::max(std::sqrt(1.0f - y * y), 0.001f);
    const float a = (xField - 64.0f) / 63.0f;
    const float x = r * CosineWarp(a);
    // At a pole the floored radius can push x² + y² just past 1, so the difference is held at 0.
    const float z = std::sqrt(std::max(0.0f, 1.0f - x * x - y * y));
    return {x, y, (code & 0x8000) != 0 ? -z : z};
}

uint16_t _N16Sample::EncodeNormal(const KvVec3f& v)
{
    constexpr float kPi = 3.1415927f;
    const auto sign = [](float t) { return t < 0.0f ? -1.0f : 1.0f; };
    // trunc(scale * t + 0.5 with the sign of t).
    const auto field = [&](float t, float scale) { return int32_t(scale * t + 0.5f * sign(t)); };
    // A normalised vector that rounding left just past unit length, or NaN,
    // would hand acos a value outside -1..1 and convert its NaN to an
    // integer (undefined; in practice a pole flipped to the other side), so
    // components are clamped to -1..1 and NaN counts as 0.
    const float y = UnitComponent(v.y);
    // Inverts CosineWarp. For y = 0.5 the acos is pi/2 and t is 0.5, which the next line turns
    // into 64 + 128 = 192.
    const float t = sign(y) * (kPi - std::acos(2.0f * std::fabs(y) - 1.0f)) / kPi;
    const int32_t a = std::clamp(field(t, 127.0f) + 128, 1, 255);
    // Dividing by the radius can exceed 1 for input that is not unit length, so the quotient is
    // clamped again before acos.
    const float q = UnitComponent(UnitComponent(v.x) / std::max(std::sqrt(1.0f - y * y), 0.001f));
    const float u = sign(q) * (kPi - std::acos(2.0f * std::fabs(q) - 1.0f)) / kPi;
    const int32_t b = std::clamp(field(u, 63.0f) + 64, 1, 127);
    // The direction (0, 0, 1) gives 128 * 128 + 64 = 0x4040. A z of -0.0 or NaN fails the
    // comparison and counts as the positive side.
    return uint16_t((v.z < 0.0f ? 0x8000 : 0) + 128 * a + b);
}

int _N16Sample::_NLUT::_InitHUSubsetMap(int32_t k)
{
    if (!_HUSet::IsReady())
    {
        HUErrorLine("Error: _N16Sample::_NLUT::_InitHUSubsetMap: Can't init _N16Sample to hyperuniform subset map "
                  "while hyperuniform set not ready.\n");
        return -1;
    }
    if (!ValidPow(k))
    {
        kvOut.SetMsgType(kvMsgRed)
            .WriteStr("Error: _N16Sample::_NLUT::_InitHUSubsetMap: Can't init _N16Sample to hyperuniform subset map "
                      "of size=")
            .WriteInt(k)
            .WriteStr(", hyperuniform set size pow range is <")
            .WriteInt(kvHUSetMinPow)
            .WriteStr(", ")
            .WriteInt(kvHUSetMaxPow)
            .WriteStr(">.\n")
            .SetMsgType(kvMsgGrey);
        return -1;
    }
    _NLUT& slot = slots[k - kvHUSetMinPow];
    // An existing map is kept, so repeated calls are cheap and pointers to it stay valid.
    if (slot.map)
        return 0;
    uint16_t* map = new (std::nothrow) uint16_t[kvHUSetEntries];
    if (!map)
    {
        kvOut.SetMsgType(kvMsgRed)
            .WriteStr("Error: _N16Sample::_NLUT::_InitHUSubsetMap: Failed to allocate _N16Sample to hyperuniform "
                      "subset map of size=")
            .WriteInt(1 << k)
            .WriteStr(".\n")
            .SetMsgType(kvMsgGrey);
        return -1;
    }
    // Code 0 means no normal and maps to entry 0, which is no direction either, so the search
    // starts at code 1.
    map[0] = 0;
    for (int32_t code = 1; code < kvHUSetEntries; ++code)
        map[code] = static_cast<uint16_t>(_SampleLookupHT::FindNearest(DecodeNormal(static_cast<uint16_t>(code)), k));
    // The pointer is stored only once the map is full, because a non-null map is what marks the
    // slot as built.
    slot.map = map;
    slot.size = 1 << k;
    slot.pow = k;
    return 0;
}

void _N16Sample::_NLUT::Release()
{
    delete[] map;
    Clear();
}

void _N16Sample::_NLUT::Clear()
{
    *this = {};
}
} // namespace KE_SAMPLE_ATTR
