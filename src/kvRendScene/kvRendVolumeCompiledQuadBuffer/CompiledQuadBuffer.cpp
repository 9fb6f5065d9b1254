/*
 * Keeps the books of quad vertex buffers: how many vertices fit a byte budget, which chunks are
 * free, which records fall into which age group, and how a sibling index is packed into a 64-bit
 * vertex. Configure sets the attributes, then AllocBuffers takes a zeroed record, Setup sizes it
 * and cuts it into chunks, and the active list is rebuilt. Byte totals and chunk counts go by that
 * list, so it must be rebuilt whenever a buffer is set up or released. Chain links come from
 * shared pools and must go back to them before a record is zeroed.
 */
#include "kvRendScene/kvRendVolumeCompiledQuadBuffer/CompiledQuadBuffer.h"

#include "Core/System/Log.h"
#include "kv_t/ElmPool.h"
#include "kv_t/NumFormat.h"
#include "kv_t/PrintStream.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdlib>
#include <cstring>

namespace KERendVolume
{

namespace
{

using ContainerLink = _CompiledQuadBuffer::LRUCache::TempGroup::Link;
using Vertex = _CompiledQuadBuffer::_PtRendVertex;

// Null when the pool has no link to give. All fields are set here, so callers need not care what
// the pool's memory held; word0 of 1 marks the chunk as free.
QuadChunkLink* TakeChunkLink()
{
    auto* link = static_cast<QuadChunkLink*>(TContPool<QuadChunkLink>::AllocCached());
    if (link)
        *link = {nullptr, {1, 0}};
    return link;
}

// Null when the pool has no link. A record index of 0xFFFFFFFF means none until Push fills in the
// real one.
ContainerLink* TakeContainerLink()
{
    auto* link = static_cast<ContainerLink*>(TContPool<ContainerLink>::AllocCached());
    if (link)
        *link = {nullptr, {0xFFFFFFFFu, 0}};
    return link;
}

void GiveContainerLink(ContainerLink* link)
{
    TContPool<ContainerLink>::FreeCached(link);
}

const char* GroupedUnsigned(uint64_t value)
{
    return kvUInt64ToStrGrouped(value, 0, ' ', ',');
}

// Ranges of the age groups: group 0 every age up to 0, group j of 1 to 26
// 2^(j/2) wide for even j and 3 * 2^((j-1)/2) / 2 for odd j, group 27 the rest.
struct AgeRange
{
    // Both ends belong to the range.
    int32_t low, high;
};

// Adds up the widths of the groups before the asked one to find where it starts. Expects a group
// from 0 to 27.
constexpr AgeRange GroupRange(int group)
{
    if (group == 0)
        return {INT32_MIN, 0};
    int32_t low = 1;
    for (int j = 1;; ++j)
    {
        // Widths run 1, 2, 3, 4, 6, 8 and so on, growing by about the square root of 2 per group.
        // Groups 1 and 2 cover the ages 1 and 2 to 3, so group 3 starts at 4 and, being 3 wide,
        // ends at 6.
        const int32_t width = j % 2 == 0 ? 1 << (j / 2) : 3 * (1 << ((j - 1) / 2)) / 2;
        if (j == group)
            return group == 27 ? AgeRange{low, INT32_MAX} : AgeRange{low, low + width - 1};
        low += width;
    }
}
static_assert(GroupRange(3).low == 4 && GroupRange(3).high == 6);
static_assert(GroupRange(26).low == 20477 && GroupRange(26).high == 28668);
static_assert(GroupRange(27).low == 28669);

// Vertex fields.
constexpr int kFirstExtentShift = 19;
// Extents are stored less one in 5 bits, so 0 to 31 mean 1 to 32. The first takes bits 19 to 23
// and the second bits 58 to 62. Their top bits, 23 and 62, are set only for extents above 16, and
// they are the bits that the sibling index borrows.
constexpr int kSecondExtentShift = 58;
constexpr uint64_t kExtentMask = 0x1F;
constexpr int kUShift = 32;
constexpr int kVShift = 45;
constexpr uint64_t kTexelMask = 0x1FFF;

int Orientation(uint64_t v)
{
    return static_cast<int>(v >> 24 & 3);
}

// Bit position of the coordinate along the first and the second in-plane
// axis.
int FirstAxisShift(uint64_t v)
{
    // The coordinates are three 6-bit fields at bits 0, 6 and 12. Orientation 0 spans the fields
    // at 0 and 6, orientation 1 those at 12 and 0, and the others those at 12 and 6.
    return Orientation(v) == 0 ? 0 : 12;
}
int SecondAxisShift(uint64_t v)
{
    return Orientation(v) == 1 ? 0 : 6;
}

// The value is cut to the mask, so one too large loses its upper bits and does not spill into the
// neighbouring field.
uint64_t SetField(uint64_t v, int shift, uint64_t mask, uint64_t value)
{
    return (v & ~(mask << shift)) | (value & mask) << shift;
}
uint64_t GetField(uint64_t v, int shift, uint64_t mask)
{
    return v >> shift & mask;
}

// Splits v along one axis: v keeps half its extent, the returned fragment
// the rest, moved on by that half in coordinate and texel.
uint64_t SplitAlong(uint64_t& v, bool first)
{
    // Both axes use the same steps and differ only in the three field positions. The coordinate's
    // position also depends on the quad's orientation.
    const int extentShift = first ? kFirstExtentShift : kSecondExtentShift;
    const int coordShift = first ? FirstAxisShift(v) : SecondAxisShift(v);
    const int texelShift = first ? kUShift : kVShift;
    const uint64_t extent = GetField(v, extentShift, kExtentMask) + 1;
    // An odd extent gives the fragment the larger part: 17 splits into 8 and 9, stored as 7 and 8.
    // Even 32 gives 16 and 16, stored as 15, so the top bit of the field is clear in both parts
    // afterwards.
    const uint64_t half = extent / 2;
    // Copied before v is shortened, so the fragment starts with all of the original's fields.
    uint64_t fragment = v;
    v = SetField(v, extentShift, kExtentMask, half - 1);
    fragment = SetField(fragment, extentShift, kExtentMask, extent - half - 1);
    // The fragment begins where the shortened quad ends; the texel below moves by the same amount,
    // so the texture runs on without a seam.
    fragment = SetField(fragment, coordShift, 0x3F, GetField(fragment, coordShift, 0x3F) + half);
    fragment = SetField(fragment, texelShift, kTexelMask, GetField(fragment, texelShift, kTexelMask) + half);
    return fragment;
}

// Spreads the sibling index over spare bits: 18, 62 and 63 for grouping 1, which allows 0 to 7,
// and 18, 23, 62 and 63 otherwise, which allows 0 to 15. Index 5 with grouping 1 sets bits 18 and
// 63 and clears 62. Bits 62 and 23 are the top bits of the extents, so an extent above 16 must be
// split first or it loses 16.
uint64_t EncodeBits(uint64_t v, int32_t s, int32_t grouping)
{
    const auto bit = [&](int index) { return static_cast<uint64_t>(s >> index & 1); };
    v = SetField(v, 18, 1, bit(0));
    if (grouping == 1)
    {
        v = SetField(v, 62, 1, bit(1));
        return SetField(v, 63, 1, bit(2));
    }
    v = SetField(v, 23, 1, bit(1));
    v = SetField(v, 62, 1, bit(2));
    return SetField(v, 63, 1, bit(3));
}

// Counts the fragments that SplitAndEncode would make, without changing the vertex. Both must test
// the same bits, or space reserved from this count would not fit.
int32_t FragmentsOf(uint64_t v, int32_t grouping)
{
    const bool first = grouping == 2 && (v >> 23 & 1);
    const bool second = grouping >= 1 && (v >> 62 & 1);
    return first && second ? 3 : first || second ? 1 : 0;
}

// Each message appears once per process: exchange hands the true value to a single caller, even
// when several threads fail at once.
std::atomic<bool> g_missingVectorPending = true;
std::atomic<bool> g_invalidModePending = true;
std::atomic<int32_t> g_badCountCalls = 0;

} // namespace

// The next pointer is read before the link goes back to the pool, which may reuse it. The caller's
// pointer ends as null, so a second call does nothing.
void FreeChunkChain(QuadChunkLink*& chain)
{
    while (chain)
    {
        QuadChunkLink* next = chain->next;
        TContPool<QuadChunkLink>::FreeCached(chain);
        chain = next;
    }
}

// --- Vertices --------------------------------------------------------------

int32_t Vertex::SplitAndEncode(Vertex& vertex, int32_t siblingIndex, int32_t grouping, Vertex* fragments)
{
    // Without room for fragments the vertex is only encoded, so the caller must know that no
    // extent using a borrowed bit is above 16.
    if (!fragments)
    {
        vertex.bits = EncodeBits(vertex.bits, siblingIndex, grouping);
        return 0;
    }
    // Both tests are made before any split, because splitting clears the very bits they read.
    const bool first = grouping == 2 && (vertex.bits >> 23 & 1);
    const bool second = grouping >= 1 && (vertex.bits >> 62 & 1);
    int32_t made = 0;
    if (first)
    {
        // With both extents too large, the quad is halved along the first axis and then each half
        // along the second, giving four quads: the vertex and three fragments. The caller's array
        // therefore needs room for 3.
        fragments[0].bits = SplitAlong(vertex.bits, true);
        made = 1;
        if (second)
        {
            fragments[1].bits = SplitAlong(vertex.bits, false);
            fragments[2].bits = SplitAlong(fragments[0].bits, false);
            made = 3;
        }
    }
    else if (second)
    {
        fragments[0].bits = SplitAlong(vertex.bits, false);
        made = 1;
    }
    // Encoding comes after all splitting; done earlier, the sibling bits would be read as part of
    // an extent.
    for (int32_t i = 0; i < made; ++i)
        fragments[i].bits = EncodeBits(fragments[i].bits, siblingIndex, grouping);
    vertex.bits = EncodeBits(vertex.bits, siblingIndex, grouping);
    return made;
}

// Encodes, splits or only counts a run of vertices, depending on the mode. The result is the
// number of extra fragments, 0 for encoding in place, the count plus the fragments for COUNT_ALL,
// and -1 for a bad mode or a missing vector.
int32_t Vertex::EncodeSibIdx(Vertex* vertices, int32_t count, int32_t grouping, int32_t siblingIndex,
                             std::vector<Vertex>* fragments, int32_t mode)
{
    if ((mode == ENCODE_AND_ADD_NEW || mode == ENCODE_AND_ADD_ALL) && !fragments)
    {
        if (g_missingVectorPending.exchange(false))
        {
            KE_LOG_ERROR("_CompiledQuadBuffer::_PtRendVertex::EncodeSibIdx: Set to add all gelms to newGElmFragments, "
                         "but newGElmFragments not provided!");
            kvOut.SetMsgType(kvMsgRed)
                .WriteStr("Error: _CompiledQuadBuffer::_PtRendVertex::EncodeSibIdx: Set to add all newGElmFragments to "
                          "vector, but newGElmFragments not provided!\n")
                .SetMsgType(kvMsgGrey);
        }
        return -1;
    }
    // Relies on ENCODE_IN_PLACE being the first and COUNT_ALL the last value of the modes; a new
    // mode has to go between them.
    if (mode < ENCODE_IN_PLACE || mode > COUNT_ALL)
    {
        if (g_invalidModePending.exchange(false))
        {
            KE_LOG_ERROR("_CompiledQuadBuffer::_PtRendVertex::Invalid EncodingSibIdxMode!");
            kvOut.SetMsgType(kvMsgRed)
                .WriteStr("Error: _CompiledQuadBuffer::_PtRendVertex::EncodeSibIdx: Invalid EncodingSibIdxMode!\n")
                .SetMsgType(kvMsgGrey);
        }
        return -1;
    }
    // Grouping 0 has no sibling index to store, so no vertex is changed or added and the total is
    // just the input count.
    if (grouping == 0)
        return mode == COUNT_ALL ? count : 0;

    int32_t total = 0;
    Vertex split[3];
    switch (mode)
    {
    case ENCODE_IN_PLACE:
        for (int32_t i = 0; i < count; ++i)
            vertices[i].bits = EncodeBits(vertices[i].bits, siblingIndex, grouping);
        return 0;
    case ENCODE_AND_ADD_NEW:
        // The caller's vertices are shortened in place and only the pieces cut off are appended.
        // `vertices` must not point into `fragments`, since an insertion can move the vector's
        // storage.
        for (int32_t i = 0; i < count; ++i)
        {
            const int32_t made = SplitAndEncode(vertices[i], siblingIndex, grouping, split);
            fragments->insert(fragments->end(), split, split + made);
            total += made;
        }
        return total;
    case ENCODE_AND_ADD_ALL:
        for (int32_t i = 0; i < count; ++i)
        {
            // Works on a copy, so the caller's vertices stay as they were. The vector grows by
            // count plus the returned total, as the total leaves out the copies.
            Vertex copy = vertices[i];
            const int32_t made = SplitAndEncode(copy, siblingIndex, grouping, split);
            fragments->push_back(copy);
            fragments->insert(fragments->end(), split, split + made);
            total += made;
        }
        return total;
    // Both counting modes end here, the range check above having refused everything else.
    default:
        for (int32_t i = 0; i < count; ++i)
            total += FragmentsOf(vertices[i].bits, grouping);
        return mode == COUNT_ALL ? total + count : total;
    }
}

// --- Age groups ------------------------------------------------------------

void _CompiledQuadBuffer::LRUCache::Init()
{
    for (int g = 0; g < kGroupCount; ++g)
    {
        // Sets each group to an empty list without freeing old links, so the groups must have been
        // emptied before; Setup does that through Release.
        const AgeRange range = GroupRange(g);
        groups[g] = {g, range.low, range.high, 0, nullptr, 0, 0, 0};
    }
}

int32_t _CompiledQuadBuffer::LRUCache::GroupOfAge(int32_t age) const
{
    // After Init the ranges join without gaps from INT32_MIN to INT32_MAX, so some group matches
    // any age: 5 lies in group 3, which covers 4 to 6.
    for (int g = 0; g < kGroupCount; ++g)
        if (age >= groups[g].lowestAge && age <= groups[g].highestAge)
            return g;
    return 0;
}

// Adds the record at the head and keeps the totals in step. On -1 nothing has changed. A record
// already in the group is not looked for, so pushing it twice lists and counts it twice.
int _CompiledQuadBuffer::LRUCache::TempGroup::Push(uint32_t recordIndex, int32_t chunkCount)
{
    ContainerLink* link = TakeContainerLink();
    if (!link)
        return -1;
    link->value = {recordIndex, chunkCount};
    link->next = head;
    head = link;
    totalChunks += chunkCount;
    ++recordCount;
    ++visits;
    return 0;
}

std::pair<int32_t, int32_t> _CompiledQuadBuffer::LRUCache::TempGroup::Remove(uint32_t recordIndex)
{
    // Walks the pointers to the links, not the links, so taking out the head needs no separate
    // case. Only the first match is removed.
    for (Link** at = &head; *at; at = &(*at)->next)
    {
        ++visits;
        Link* link = *at;
        if (link->value.recordIndex != recordIndex)
            continue;
        *at = link->next;
        // The chunk count is copied out and subtracted before the link returns to the pool, after
        // which its contents may no longer be used.
        const std::pair<int32_t, int32_t> removed{static_cast<int32_t>(recordIndex), link->value.chunkCount};
        totalChunks -= link->value.chunkCount;
        --recordCount;
        GiveContainerLink(link);
        return removed;
    }
    return {-1, 0};
}

// Takes the record pushed last. On an empty group it returns false and leaves `out` untouched.
bool _CompiledQuadBuffer::LRUCache::TempGroup::PopHead(_ContainerRec& out)
{
    Link* link = head;
    if (!link)
        return false;
    head = link->next;
    out = link->value;
    totalChunks -= out.chunkCount;
    --recordCount;
    GiveContainerLink(link);
    return true;
}

void _CompiledQuadBuffer::LRUCache::TempGroup::FreeAll()
{
    while (head)
    {
        Link* next = head->next;
        GiveContainerLink(head);
        head = next;
    }
    // The group's age range and its visit counter are kept; only the list and its totals are
    // emptied.
    totalChunks = 0;
    recordCount = 0;
}

// --- Buffers ---------------------------------------------------------------

bool _CompiledQuadBuffer::ProbeContainerPool() const
{
    // Takes one link and gives it straight back, to learn whether a Push could get one before
    // anything else is changed.
    ContainerLink* link = TakeContainerLink();
    GiveContainerLink(link);
    return link != nullptr;
}

void _CompiledQuadBuffer::PrintBadCountWarning(int32_t count)
{
    // Prints for calls 1, 101, 201 and so on; the atomic counter is shared by all buffers.
    if (g_badCountCalls.fetch_add(1) % 100 != 0)
        return;
    kvOut.SetMsgType(kvMsgYellow)
        .WriteStr("WARN: Bad param 'chunk_c=")
        .WriteInt(count)
        .WriteStr("' when calling _CompiledQuadBuffer::GrantChunks!\n")
        .SetMsgType(kvMsgGrey);
}

// Puts a whole chain of granted chunks back at the front of the free chain and returns how many
// there were. The chain must hold chunks of this buffer, since nothing here compares the index
// stored in them. The caller's pointer is cleared so that it cannot go on using them.
int32_t _CompiledQuadBuffer::TakeBackChain(QuadChunkLink*& chain)
{
    if (!chain)
        return 0;
    int32_t n = 1;
    QuadChunkLink* last = chain;
    for (;; last = last->next, ++n)
    {
        // The mask keeps bits 1 to 20, where CreateChunks stored the buffer index; word1, the
        // chunk's number, is not touched.
        last->value.word0 = (last->value.word0 & 0x1FFFFEu) | 1u; // free, nothing written
        if (!last->next)
            break;
    }
    // The loop stops on the chain's last link, so the old free chain is hung on there before the
    // head is replaced.
    last->next = freeChain;
    freeChain = chain;
    freeCount += n;
    chain = nullptr;
    return n;
}

void _CompiledQuadBuffer::Release()
{
    // The copies, the free chain and the age groups all have to go before the memset, which wipes
    // the only pointers to them. Chunks that were granted are not on the free chain and are not
    // returned here.
    for (CpuCopyRecord& copy : cpuCopies)
        std::free(copy.data);
    FreeChunkChain(freeChain);
    for (LRUCache::TempGroup& group : lruCache.groups)
        group.FreeAll();
    std::memset(static_cast<void*>(this), 0, sizeof(*this));
}

int _CompiledQuadBuffer::Setup(int32_t index, uint32_t attributeMask, uint64_t byteBudget, bool powerOfTwo,
                               bool verbose)
{
    // Frees whatever the record points at, so the record must be either zeroed, as AcquireBuffer
    // leaves it, or set up earlier.
    Release();
    bufferIndex = index;
    uint64_t elements = UINT64_MAX;
    bool any = false;
    for (int a = 0; a < kAttributeCount; ++a)
    {
        if (!(attributeMask >> a & 1))
            continue;
        // With powerOfTwo an attribute takes the next power of two, so 12 bytes count as 16.
        const uint64_t size = powerOfTwo ? std::bit_ceil(static_cast<uint32_t>(kAttributeSizes[a]))
                                         : static_cast<uint64_t>(kAttributeSizes[a]);
        if (verbose)
            kvOut.WriteStr("attr[").WriteInt(a).WriteStr("] total size:").WriteStr(GroupedUnsigned(size)).WriteStr(
                "\n");
        // All attributes hold the same number of vertices, so the one with the largest size
        // decides. A budget of 1000 bytes with sizes of 8 and 12 allows 125 and 83, so 83, which
        // is rounded down below to 80, a whole number of quads.
        elements = std::min(elements, byteBudget / size);
        any = true;
    }
    if (!any || elements < 4)
        return -1;
    // Byte sizes are 32-bit: keep every attribute's size within them.
    elements = std::min<uint64_t>(elements, INT32_MAX / 16) / 4 * 4;
    // Needs a second pass, because the byte sizes depend on the element count that the first pass
    // settled over all attributes.
    for (int a = 0; a < kAttributeCount; ++a)
    {
        if (!(attributeMask >> a & 1))
            continue;
        const uint64_t size = powerOfTwo ? std::bit_ceil(static_cast<uint32_t>(kAttributeSizes[a]))
                                         : static_cast<uint64_t>(kAttributeSizes[a]);
        // Only the size is recorded and no handle is made. The kSizesCountAsAllocated flag set
        // below makes GetAllocatedBytes count it all the same.
        videoMemory[a].byteSize = static_cast<int32_t>(size * elements);
        if (verbose)
            kvOut.WriteStr("attr[")
                .WriteInt(a)
                .WriteStr("] total size:")
                .WriteStr(GroupedUnsigned(size))
                .WriteStr("\tVBO: Setting things up as if a VBO was allocated here of ")
                .WriteStr(GroupedUnsigned(static_cast<uint64_t>(videoMemory[a].byteSize)))
                .WriteStr("B size.\n");
    }
    flags = kSetUp | (attributeMask & 0x7FF) << 1 | (powerOfTwo ? kPowerOfTwo : 0) | kActive | kSizesCountAsAllocated;
    capacity = static_cast<int32_t>(elements);
    // Needs bufferIndex and capacity already in place. If it fails, it has released the record,
    // flags included.
    if (CreateChunks() != 0)
        return -1;
    lruCache.Init();
    return 0;
}

int _CompiledQuadBuffer::CreateChunks()
{
    FreeChunkChain(freeChain);
    chunkCount = freeCount = 0;
    // Only whole chunks are made, and vertices left over at the end stay unused. The product is
    // taken in 64 bits so that it cannot overflow near the largest capacity.
    for (int32_t n = 0; static_cast<int64_t>(n + 1) * _CompiledQuadChunk::kVertices <= capacity; ++n)
    {
        QuadChunkLink* link = TakeChunkLink();
        if (!link)
        {
            FreeChunkChain(freeChain);
            chunkCount = freeCount = 0;
            Release();
            return -1;
        }
        // Bit 0 marks the chunk as free and the buffer index sits above it: buffer 3 gives 7.
        // word1 is the chunk's place in the buffer.
        link->value.word0 = static_cast<uint32_t>(bufferIndex) * 2 + 1;
        link->value.word1 = static_cast<uint32_t>(n);
        // Each chunk goes to the front, so the finished chain starts with the highest chunk
        // number.
        link->next = freeChain;
        freeChain = link;
        ++chunkCount;
        ++freeCount;
    }
    return 0;
}

uint64_t _CompiledQuadBuffer::GetAllocatedBytes(bool countVideoMemory, bool countCpuCopies) const
{
    if (!IsActive())
        return 0;
    uint64_t total = 0;
    for (int a = 0; a < kAttributeCount; ++a)
    {
        const VideoMemoryRecord& vram = videoMemory[a];
        // Memory counts if it has a handle, or if the buffer treats recorded sizes as allocated,
        // as Setup arranges.
        if (countVideoMemory && (vram.handle != 0 || ((flags & kSizesCountAsAllocated) && vram.byteSize > 0)))
            total += static_cast<uint64_t>(vram.byteSize);
        if (countCpuCopies && cpuCopies[a].data)
        {
            total += static_cast<uint64_t>(cpuCopies[a].byteSize);
            kvOut.WriteInt(cpuCopies[a].byteSize).WriteStr(" ");
        }
    }
    return total;
}

void _CompiledQuadBuffer::GetQuadOrigin(const QuadRecord& quad, float out[3])
{
    // Positions are kept in 64ths of a unit: scale 4, cell 10 and origin 24 give 64 / 64 = 1.0.
    for (int i = 0; i < 3; ++i)
        out[i] = (static_cast<float>(quad.scale) * static_cast<float>(quad.cell[i]) + static_cast<float>(quad.origin[i])) /
                 64.0f;
}

void _CompiledQuadBuffer::GetQuadCorners(const QuadRecord& quad, float out[4][3])
{
    GetQuadOrigin(quad, out[0]);
    for (int i = 0; i < 3; ++i)
    {
        // The axis gives the direction and the extent the length in 64ths, so axis 1 with extent
        // 32 is 0.5. The corners come out as the origin, plus A, plus B, and plus both, so 0 and 3
        // are opposite.
        const float a = static_cast<float>(quad.axisA[i]) * static_cast<float>(quad.extentA) / 64.0f;
        const float b = static_cast<float>(quad.axisB[i]) * static_cast<float>(quad.extentB) / 64.0f;
        out[1][i] = out[0][i] + a;
        out[2][i] = out[0][i] + b;
        out[3][i] = out[0][i] + a + b;
    }
}

void _CompiledQuadBuffer::GetQuadCornersInt(const QuadRecordInt& quad, int32_t out[4][3])
{
    for (int i = 0; i < 3; ++i)
    {
        // Multiplied as unsigned, so a negative axis wraps round in a defined way and becomes
        // negative again in the cast: axis -1, extent 3 and shift 2 give -12. Corners have the
        // same order as in GetQuadCorners.
        const auto a = static_cast<int32_t>(static_cast<uint32_t>(quad.axisA[i]) * (quad.extentA << quad.shift));
        const auto b = static_cast<int32_t>(static_cast<uint32_t>(quad.axisB[i]) * (quad.extentB << quad.shift));
        out[0][i] = quad.origin[i];
        out[1][i] = quad.origin[i] + a;
        out[2][i] = quad.origin[i] + b;
        out[3][i] = quad.origin[i] + a + b;
    }
}

// --- The table -------------------------------------------------------------

_CompiledQuadBufferMan::~_CompiledQuadBufferMan()
{
    FreeTable();
}

// Back to the unconfigured state; with the mask at 0, AllocBuffers refuses until Configure or
// ReleaseVRAM sets one.
void _CompiledQuadBufferMan::Init()
{
    FreeTable();
    m_attributeMask = 0;
    m_bufferCount = 0;
    m_byteBudget = 0;
    m_powerOfTwo = false;
    m_activeCount = 0;
}

// Only notes the settings and allocates nothing. AllocBuffers takes the attribute mask from here
// but its byte budget from its own argument.
void _CompiledQuadBufferMan::Configure(uint64_t byteBudget)
{
    m_attributeMask = kGeometryAttributeMask;
    m_bufferCount = 1;
    m_byteBudget = byteBudget;
    m_powerOfTwo = false;
}

// The record is zeroed because Setup begins with Release, which would otherwise free whatever
// stray pointers it held.
int32_t _CompiledQuadBufferMan::AcquireBuffer()
{
    _CompiledQuadBuffer* buffer = nullptr;
    const int32_t index = m_buffers.AcquireWithRecord(buffer);
    if (index >= 0)
        std::memset(static_cast<void*>(buffer), 0, sizeof(*buffer));
    return index;
}

int _CompiledQuadBufferMan::AllocBuffers(uint64_t byteBudget, bool verbose)
{
    if (m_attributeMask == 0)
        return -1;
    // Bytes held by any active buffer make the call fail, so a second call does not add another
    // buffer beside the first.
    if (const uint64_t held = GetAllocatedBytes(true, true); held > 0)
    {
        if (verbose)
            kvOut.SetMsgType(kvMsgYellow)
                .WriteStr("Warning: A buffer has been allocated already - actual buffer size=")
                .WriteStr(GroupedUnsigned(held))
                .WriteStr(" -> skipping\n")
                .SetMsgType(kvMsgGrey);
        return -1;
    }
    const int32_t index = AcquireBuffer();
    if (index < 0)
        return -1;
    if (const int result = m_buffers.Get(index)->Setup(index, m_attributeMask, byteBudget, m_powerOfTwo, verbose);
        result != 0)
        return result;
    // Must come before the total below, which sees only the buffers on the active list.
    RebuildActiveList();
    if (verbose)
        kvOut.WriteStr("Allocated buffer(s) of ")
            .WriteStr(GroupedUnsigned(GetAllocatedBytes(true, true)))
            .WriteStr(" total bytes.\n");
    return 0;
}

void _CompiledQuadBufferMan::ReleaseVRAM(uint32_t attributeMask, int32_t bufferCount, uint64_t byteBudget,
                                         bool powerOfTwo)
{
    // Empties each buffer but leaves its slot in the table, unlike FreeTable, and then stores the
    // settings for the next allocation.
    for (int32_t i = 0; i < m_buffers.GetHighWaterMark(); ++i)
        if (_CompiledQuadBuffer* buffer = GetBuffer(i))
            buffer->Release();
    // The released records are zeroed and no longer active, so the list has to drop them before
    // anyone sums or counts through it.
    RebuildActiveList();
    m_attributeMask = attributeMask;
    m_bufferCount = bufferCount;
    m_byteBudget = byteBudget;
    m_powerOfTwo = powerOfTwo;
}

void _CompiledQuadBufferMan::FreeTable()
{
    for (int32_t i = m_buffers.GetHighWaterMark() - 1; i >= 0; --i)
        if (_CompiledQuadBuffer* buffer = GetBuffer(i))
        {
            // Release comes first, while the record can still be reached through its slot; it
            // returns the links and copies the record owns.
            buffer->Release();
            m_buffers.Release(i);
        }
    m_buffers.Clear();
    m_activeCount = 0;
}

uint64_t _CompiledQuadBufferMan::GetAllocatedBytes(bool countVideoMemory, bool countCpuCopies) const
{
    // Uses the indices on the active list without testing them, so the list must match the table's
    // present state.
    uint64_t total = 0;
    for (int32_t i = 0; i < m_activeCount; ++i)
        total += m_buffers.Get(m_active[i])->GetAllocatedBytes(countVideoMemory, countCpuCopies);
    return total;
}

int32_t _CompiledQuadBufferMan::GetChunkCountFor(int32_t vertexCount) const
{
    if (m_activeCount == 0)
        return -1;
    // Rounds up, so one vertex more than a full chunk needs 2 chunks and 0 vertices need none. The
    // sum is taken in 64 bits, so a count near INT32_MAX does not overflow.
    return static_cast<int32_t>((static_cast<int64_t>(vertexCount) + _CompiledQuadChunk::kVertices - 1) /
                                _CompiledQuadChunk::kVertices);
}

void _CompiledQuadBufferMan::RebuildActiveList()
{
    m_activeCount = 0;
    for (int32_t i = 0; i < m_buffers.GetHighWaterMark(); ++i)
    {
        _CompiledQuadBuffer* buffer = GetBuffer(i);
        if (!buffer)
            continue;
        // Cleared first, so an inactive buffer, or one beyond kMaxActive, does not keep a position
        // from an earlier list.
        buffer->activePosition = -1;
        if (buffer->IsActive() && m_activeCount < kMaxActive)
        {
            buffer->activePosition = m_activeCount;
            m_active[m_activeCount++] = i;
        }
    }
}

} // namespace KERendVolume
