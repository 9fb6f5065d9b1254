/*
 * Keeps a set of equal-sized grid cells for each material and lends them out in
 * least-recently-used order. AddMat validates the sizes, takes a material record and has
 * CreateMatTSegms fill its list 0. TakeLRUTSegm then lends from the head, TouchTSegm renews a loan
 * at the tail, and ReleaseTSegm puts a cell back at the head. Every link is an index into the
 * shared m_tsegms table, with -1 as the end, and total minus used gives the free count that the
 * Find methods compare.
 */
#include "kvRendScene/RAtomTSegmMan.h"

#include "kvRendScene/ConsoleLines.h"
#include "kv_t/NumFormat.h"
#include "kv_t/PrintStream.h"

#include <algorithm>
#include <cstring>

namespace KERendVolume
{

_RAtomTSegmMan::_RAtomTSegmMan() = default;

void _RAtomTSegmMan::_Mat::Clear(bool returnRecord)
{
    for (TSegmList& list : lists)
    {
        // The successor is read before Release, because the link lives in the record being given
        // up.
        for (int32_t index = list.head; index >= 0;)
        {
            const _RAtomTSegm* tsegm = owner->m_tsegms.Get(index);
            const int32_t next = tsegm->lruNext;
            owner->m_tsegms.Release(index);
            index = next;
        }
        list = {-1, -1, 0};
    }
    total = 0;
    used = 0;
    if (returnRecord)
        TContPool<_Mat>::FreeCached(this);
}

int32_t _RAtomTSegmMan::AddMat(int32_t frameworkTextureIndex, int32_t format, const float textureSize[3],
                               const int32_t tsegmSize[3])
{
    // Each axis must hold at least one whole TSegm, or the product becomes 0 and the material is
    // refused. For example, 1024 / 32 counts 32, while 16 / 32 counts 0. The cap of 65536 per axis
    // keeps the product within 2^48, so it can't overflow.
    int64_t product = 1;
    for (int axis = 0; axis < 3; ++axis)
    {
        // A zero or negative TSegm size, or a NaN, counts no TSegms.
        const float quotient = tsegmSize[axis] > 0 ? textureSize[axis] / static_cast<float>(tsegmSize[axis]) : 0.0f;
        product *= quotient >= 1.0f ? static_cast<int64_t>(std::min(quotient, 65536.0f)) : 0;
    }
    if (product <= 0)
    {
        kvOut.SetMsgType(kvMsgRed)
            .WriteStr("Error: _RAtomTSegmMan::AddMat: Framework texture #")
            .WriteInt(frameworkTextureIndex)
            .WriteStr(" has bad dimensions (")
            .WriteStr(kvFloatToStrPrec(textureSize[0], 2, false))
            .WriteStr(",")
            .WriteStr(kvFloatToStrPrec(textureSize[1], 2, false))
            .WriteStr(",")
            .WriteStr(kvFloatToStrPrec(textureSize[2], 2, false))
            .WriteStr(")!\n")
            .SetMsgType(kvMsgGrey);
        return -1;
    }
    _Mat* mat = nullptr;
    const int32_t index = m_materials.AcquireWithRecord(mat);
    if (index < 0)
    {
        PrintError("Error: _RAtomTSegmMan::AddMat: Failed to allocate new volume material!\n");
        return -1;
    }
    // Zeroing alone would leave the lists wrong, since 0 is a valid TSegm index; the loop below
    // sets head and tail to -1 for empty.
    std::memset(static_cast<void*>(mat), 0, sizeof(*mat));
    for (_Mat::TSegmList& list : mat->lists)
        list = {-1, -1, 0};
    mat->owner = this;
    mat->frameworkTextureIndex = frameworkTextureIndex;
    mat->format = format;
    mat->unused[0] = -1;
    mat->unused[1] = 0;
    mat->unused[2] = -1;
    int32_t sizes[3];
    for (int axis = 0; axis < 3; ++axis)
    {
        sizes[axis] = static_cast<int32_t>(textureSize[axis]);
        mat->textureSize[axis] = sizes[axis];
        mat->tsegmSize[axis] = tsegmSize[axis];
    }
    CreateMatTSegms(index, sizes, tsegmSize);
    return index;
}

int _RAtomTSegmMan::CreateMatTSegms(int32_t material, const int32_t textureSize[3], const int32_t tsegmSize[3])
{
    _Mat* mat = GetMat(material);
    if (!mat)
        return -1;
    // A TSegm's position holds 512 columns, 512 rows and 16,384 layers; the
    // grid keeps to them, as TSegms past them would name the texels of others.
    static constexpr int32_t kMaxCounts[3] = {512, 512, 16384};
    // The division drops a partial TSegm at the edge, so 100 texels with TSegms of 32 give 3. An
    // axis shorter than one TSegm gives 0 and ends in the -1 return. At the caps the product is
    // 2^32, which is why it is 64-bit.
    int32_t counts[3];
    int64_t product = 1;
    for (int axis = 0; axis < 3; ++axis)
    {
        counts[axis] = std::min(std::max(textureSize[axis], 1) / std::max(tsegmSize[axis], 1), kMaxCounts[axis]);
        product *= counts[axis];
    }
    if (product <= 0)
        return -1;
    // Clearing first lets an existing material be cut again: its old TSegms go back to the table,
    // and the record stays.
    mat->Clear(false);
    std::copy(tsegmSize, tsegmSize + 3, mat->tsegmSize);
    int32_t created = 0;
    for (int32_t z = 0; z < counts[2]; ++z)
        for (int32_t y = 0; y < counts[1]; ++y)
            for (int32_t x = 0; x < counts[0]; ++x)
            {
                _RAtomTSegm* tsegm = nullptr;
                const int32_t index = m_tsegms.AcquireWithRecord(tsegm);
                if (index < 0)
                {
                    PrintError("Error: Failed allocating a tsegm!\n");
                    // On a failed allocation the TSegms made so far stay linked and usable, and
                    // total counts just those.
                    mat->total = created;
                    return 0;
                }
                *tsegm = {};
                // Material 3 at x=5, y=2, z=1 packs to positionA 0x50003 and positionB 0x202.
                tsegm->positionA = (static_cast<uint32_t>(material) & 0xFFFF) | (static_cast<uint32_t>(x) & 0x1FF) << 16;
                tsegm->positionB = (static_cast<uint32_t>(y) & 0x1FF) | (static_cast<uint32_t>(z) & 0x3FFF) << 9;
                tsegm->owner = -1;
                tsegm->previous = -1;
                tsegm->timeStamp = -1;
                // Appending keeps grid order, so a fresh material lends x=0, y=0, z=0 first and x
                // advances fastest.
                AppendAtTail(*mat, index);
                ++created;
            }
    mat->total = created;
    return 0;
}

// The TSegm must be in list 0 of this material. Callers link it in again at once, as Clear finds
// TSegms only through the lists.
void _RAtomTSegmMan::Unlink(_Mat& mat, int32_t index)
{
    _Mat::TSegmList& lru = mat.lists[0];
    _RAtomTSegm* tsegm = m_tsegms.Get(index);
    if (tsegm->lruPrevious >= 0)
        m_tsegms.Get(tsegm->lruPrevious)->lruNext = tsegm->lruNext;
    else
        lru.head = tsegm->lruNext;
    if (tsegm->lruNext >= 0)
        m_tsegms.Get(tsegm->lruNext)->lruPrevious = tsegm->lruPrevious;
    else
        lru.tail = tsegm->lruPrevious;
    tsegm->lruPrevious = tsegm->lruNext = -1;
    --lru.count;
}

void _RAtomTSegmMan::AppendAtTail(_Mat& mat, int32_t index)
{
    _Mat::TSegmList& lru = mat.lists[0];
    _RAtomTSegm* tsegm = m_tsegms.Get(index);
    tsegm->lruPrevious = lru.tail;
    tsegm->lruNext = -1;
    if (lru.tail >= 0)
        m_tsegms.Get(lru.tail)->lruNext = index;
    else
        lru.head = index;
    lru.tail = index;
    ++lru.count;
}

void _RAtomTSegmMan::InsertAtHead(_Mat& mat, int32_t index)
{
    _Mat::TSegmList& lru = mat.lists[0];
    _RAtomTSegm* tsegm = m_tsegms.Get(index);
    tsegm->lruPrevious = -1;
    tsegm->lruNext = lru.head;
    if (lru.head >= 0)
        m_tsegms.Get(lru.head)->lruPrevious = index;
    else
        lru.tail = index;
    lru.head = index;
    ++lru.count;
}

int32_t _RAtomTSegmMan::TakeLRUTSegm(int32_t material, int32_t timeLimit, bool anyAge)
{
    _Mat* mat = GetMat(material);
    if (!mat || mat->lists[0].head < 0)
        return -1;
    // Only the head is tested, as it is the least recently used. With timeLimit 90, a head stamped
    // 95 yields -1 unless anyAge is set; a free one, stamped -1, passes.
    const int32_t index = mat->lists[0].head;
    _RAtomTSegm* tsegm = m_tsegms.Get(index);
    if (tsegm->timeStamp > (anyAge ? INT32_MAX : timeLimit))
        return -1;
    if (mat->lists[0].count > 1)
    {
        Unlink(*mat, index);
        AppendAtTail(*mat, index);
    }
    // A TSegm still on loan can be handed out again. It is already counted in used, and its owner,
    // previous and timeStamp keep their old values for the caller to deal with.
    if (!tsegm->IsInUse())
    {
        tsegm->flags |= _RAtomTSegm::kInUse;
        ++mat->used;
    }
    return index;
}

void _RAtomTSegmMan::TouchTSegm(int32_t index, int32_t time)
{
    // The index must name a live TSegm; its material is read from the packed position. Neither the
    // in-use flag nor used changes here.
    _RAtomTSegm* tsegm = m_tsegms.Get(index);
    _Mat& mat = *m_materials.Get(tsegm->GetMaterial());
    if (mat.lists[0].tail != index)
    {
        Unlink(mat, index);
        AppendAtTail(mat, index);
    }
    tsegm->timeStamp = time;
}

void _RAtomTSegmMan::ReleaseTSegm(int32_t index)
{
    _RAtomTSegm* tsegm = m_tsegms.Get(index);
    _Mat& mat = *m_materials.Get(tsegm->GetMaterial());
    tsegm->flags &= ~_RAtomTSegm::kInUse;
    tsegm->owner = tsegm->timeStamp = tsegm->previous = -1;
    // The count drops without a look at the flag, so call this once per loan; a second call would
    // make used too low.
    --mat.used;
    // At the head, the freed TSegm is the next one lent, ahead of those still on loan.
    if (mat.lists[0].head != index)
    {
        Unlink(mat, index);
        InsertAtHead(mat, index);
    }
}

int32_t _RAtomTSegmMan::FindMatWithFreeTSegms(int32_t n) const
{
    // First fit by index; GetMat returns null for unused slots, which skips them.
    for (int32_t i = 0; i < m_materials.GetHighWaterMark(); ++i)
        if (const _Mat* mat = GetMat(i); mat && mat->total - mat->used >= n)
            return i;
    return -1;
}

int32_t _RAtomTSegmMan::FindMatWithMostFreeTSegms() const
{
    int32_t best = -1;
    int32_t bestFree = INT32_MIN;
    // The >= lets the later material win a tie: free counts 5, 9, 9 pick index 2. A full material
    // can still be chosen, so -1 means there are no materials.
    for (int32_t i = 0; i < m_materials.GetHighWaterMark(); ++i)
        if (const _Mat* mat = GetMat(i); mat && mat->total - mat->used >= bestFree)
        {
            best = i;
            bestFree = mat->total - mat->used;
        }
    return best;
}

bool _RAtomTSegmMan::MatHasFreeTSegms(int32_t material, int32_t n) const
{
    const _Mat* mat = GetMat(material);
    return mat && mat->total - mat->used >= n;
}

int32_t _RAtomTSegmMan::FindFirstValidMat() const
{
    // The product is widened before multiplying, since 4096 x 4096 x 512 is 2^33 and would
    // overflow 32 bits.
    for (int32_t i = 0; i < m_materials.GetHighWaterMark(); ++i)
        if (const _Mat* mat = GetMat(i);
            mat && mat->format != -1 &&
                static_cast<int64_t>(mat->textureSize[0]) * mat->textureSize[1] * mat->textureSize[2] > 0)
            return i;
    return -1;
}

void _RAtomTSegmMan::ReleaseVRAMResources()
{
    // Materials go before the TSegm table, because Clear walks links stored in the TSegm records.
    for (int32_t i = m_materials.GetHighWaterMark() - 1; i >= 0; --i)
        if (_Mat* mat = GetMat(i))
        {
            mat->Clear(false);
            m_materials.Release(i); // gives the record back to its pool
        }
    m_materials.Clear();
    for (int32_t i = m_tsegms.GetHighWaterMark() - 1; i >= 0; --i)
        m_tsegms.Release(i);
    m_tsegms.Clear();
}

const char* GetFrameworkTextureFormatName(int32_t format, bool shortName)
{
    switch (format)
    {
    case 0: return shortName ? "RGBA" : "TEXTURE_RGBA8888";
    case 1: return shortName ? "DXT1wA" : "TEXTURE_DXT1_with_ALPHA";
    case 2: return shortName ? "PBR0" : "TEXTURE_PBR_FMT0";
    case 3: return shortName ? "ETC2ptA" : "TEXTURE_ETC2_PTALPHA";
    case -1: return shortName ? "NONE" : "NOT_SET";
    default: return "INVALID";
    }
}

int32_t GetFrameworkTextureBitsPerTexel(int32_t format)
{
    // The block formats store 4x4 texels in 64 bits, hence 4 per texel. Unknown formats and -1
    // give -1, so test the result before computing sizes with it.
    switch (format)
    {
    case 0:
    case 2: return 32;
    case 1:
    case 3: return 4;
    default: return -1;
    }
}

std::string FormatTSegmResolution(uint8_t first, uint8_t second, bool newline)
{
    // std::to_string promotes the bytes to int, so 7 and 12 print as (7,12), not as characters.
    std::string text = "(";
    text.append(std::to_string(first)).append(",").append(std::to_string(second)).append(newline ? ")\n" : ")");
    return text;
}

} // namespace KERendVolume
