/*
 * Implements the chained hash table of covered cells and the upkeep of the source list and
 * coverage records. Insert grows the table through Rehash, which relinks the existing links, while
 * Clear hands links back to their pool and may shrink the table through Rehash as well. Reset only
 * empties the coverage records; Free also releases memory and destroys the tables, whose
 * destructors rehash to 0. Nothing here takes the mutexes.
 */
#include "kvPhys/CollideeUpdater.h"

#include "kvPhys/PhysPool.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>

namespace KvPhysics
{
namespace
{
// The entries Rehash allocates for a buckets (a > 0).
uint32_t AllocatedEntries(uint32_t a)
{
    if (std::has_single_bit(a))
        return a;
    // Worked in 64 bits because the product with the quarters can pass 32 bits. For a = 33, lower
    // is 32 and 6 quarters give 48; for a = 300, lower is 256 and 5 quarters give 320.
    const uint64_t lower = std::bit_floor(a);
    if (a < 32)
        return uint32_t(2 * lower);
    // Quarters of the lower power of two: 5/4 and 7/4 only from 256 on.
    for (const uint64_t quarters : {5u, 6u, 7u, 8u})
    {
        if ((quarters == 5 || quarters == 7) && a < 256)
            continue;
        const uint64_t entries = lower * quarters / 4;
        if (entries >= a)
            return uint32_t(entries);
    }
    return uint32_t(2 * lower);
}
} // namespace

CollideeUpdater::Coverage::Coverage() : word(0), first(-1), last(-1), tail{0, 0}
{
    box.InitEmpty(true);
    coveredBox.InitEmpty(true);
}

uint32_t CollideeUpdater::CoverageHT::Bucket(const int32_t key[3], uint32_t buckets)
{
    // The mask needs a nonzero bucket count, which callers check first. With 16 buckets, cell (1,
    // 0, 0) lands in 99277 & 15 = 13.
    const uint32_t hash = uint32_t(key[0]) * 99277u + uint32_t(key[1]) * 101209u + uint32_t(key[2]) * 104729u;
    return hash & (buckets - 1);
}

// Does not look for duplicates: a cell inserted twice is linked and counted twice, so a caller
// wanting a set asks Contains first.
bool CollideeUpdater::CoverageHT::Insert(const int32_t key[3])
{
    // With the default loads the first insert makes 16 buckets and a threshold of 32, so the 33rd
    // cell doubles the table. A negative threshold turns growth off.
    if (bucketCount == 0 || (growThreshold >= 0 && count + 1 > growThreshold))
    {
        const uint32_t grown = std::max({uint32_t(std::max(minBuckets, 0)), bucketCount * 2, 16u});
        if (grown != bucketCount && Rehash(grown) != 0)
            return false;
    }
    Link* link = kvphys::PoolTake<Link>();
    if (!link)
        return false;
    std::memcpy(link->value.key, key, sizeof link->value.key);
    Link*& head = buckets[Bucket(key, bucketCount)];
    link->next = head;
    head = link;
    ++count;
    return true;
}

bool CollideeUpdater::CoverageHT::Contains(const int32_t key[3]) const
{
    if (bucketCount == 0)
        return false;
    for (const Link* link = buckets[Bucket(key, bucketCount)]; link; link = link->next)
        if (std::memcmp(link->value.key, key, sizeof link->value.key) == 0)
            return true;
    return false;
}

void CollideeUpdater::CoverageHT::Clear()
{
    if (count == 0)
        return;
    for (uint32_t b = 0; b < bucketCount; ++b)
        while (Link* link = buckets[b])
        {
            buckets[b] = link->next;
            kvphys::PoolGive(link);
        }
    // Must be zero before Rehash, because Rehash(0) calls Clear again and relies on its early
    // return to end the recursion.
    count = 0;
    if (shrinkOnClear && shrinkThreshold != 0)
        Rehash(fixedSize ? 0 : std::max(uint32_t(std::max(minBuckets, 0)), bucketCount / 2));
}

int CollideeUpdater::CoverageHT::Rehash(uint32_t a)
{
    if (a == bucketCount)
        return 0;
    if (a == 0)
    {
        // Clear may itself rehash and replace the array, so the buckets are deleted only
        // afterwards.
        Clear();
        delete[] buckets;
        buckets = nullptr;
        allocated = bucketCount = 0;
        growThreshold = 1;
        shrinkThreshold = 0;
        return 0;
    }
    const uint32_t entries = AllocatedEntries(a);
    // Allocated before any link moves, so a failure leaves the table intact. The parentheses null
    // every head, including entries beyond a that Bucket never picks.
    Link** fresh = new (std::nothrow) Link*[entries]();
    if (!fresh)
        return -1;
    for (uint32_t b = 0; b < bucketCount; ++b)
        while (Link* link = buckets[b])
        {
            buckets[b] = link->next;
            Link*& head = fresh[Bucket(link->value.key, a)];
            link->next = head;
            head = link;
        }
    delete[] buckets;
    buckets = fresh;
    allocated = entries;
    bucketCount = a;
    // At 2^31 buckets growth is switched off, since doubling that count would wrap to 0.
    growThreshold = a == 0x80000000u ? -1 : int32_t(float(a) * maxLoad);
    // Clear only tests this for zero. At or below the minimum size it is 0 unless the size is
    // fixed, so an ordinary table stops shrinking there while a fixed one can still be freed.
    shrinkThreshold = uint32_t(std::max(minBuckets, 0)) >= a ? fixedSize : int32_t(float(a) * minLoad);
    return 0;
}

void CollideeUpdater::Reset()
{
    for (std::vector<Coverage>& records : coverage)
        records.resize(0);
}

int CollideeUpdater::AddSource()
{
    if (sources.size() >= size_t(kMaxSources))
        return -1;
    // May reallocate the vector, so references to earlier sources do not survive; keep the index
    // instead.
    sources.push_back(KvPhysCollideeGenHint{});
    return int(sources.size()) - 1;
}

void CollideeUpdater::SetSourceName(KvPhysCollideeGenHint& source, const char* name, int32_t value)
{
    source.value = value;
    // Bytes after the terminator keep whatever an earlier, longer name left there.
    const size_t length = std::min(std::strlen(name), size_t(KvPhysCollideeGenHint::kNameChars - 1));
    std::memcpy(source.name, name, length);
    source.name[length] = '\0';
}

void CollideeUpdater::SetSourceParams(KvPhysCollideeGenHint& source, int32_t a, int32_t b, int32_t c, int32_t d)
{
    // Arguments (1, 2, 3, 4) are stored as 2, 3, 4, 1.
    source.params[0] = b;
    source.params[1] = c;
    source.params[2] = d;
    source.params[3] = a;
}

void CollideeUpdater::Free()
{
    // Swapping with an empty temporary gives the memory back, which clear() would not do. A second
    // call finds everything empty, so the destructor may follow an explicit Free.
    for (std::string& text : texts)
        std::string().swap(text);
    std::vector<KvPhysDebugPrimitive>().swap(debugPrimitives);
    for (std::vector<Coverage>& records : coverage)
        std::vector<Coverage>().swap(records);
    readers.clear();
    coverageTables.clear();
    std::vector<KvPhysCollideeGenHint>().swap(sources);
}
} // namespace KvPhysics
