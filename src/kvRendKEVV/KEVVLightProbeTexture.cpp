/*
 * Hands out small probe cubes packed in a volume texture, each known by the index of its record.
 * SetUp divides the depth between 3^3 and 7^3 probes, and CreateProbeList lays them out in layers
 * and puts their records on a free list. AllocProbe moves records to the in-use lists or recycles
 * the oldest one there, while default probes are taken out of both sets. Links are indices rather
 * than pointers, so the record array may move when it grows. SetUp has to come before any
 * allocation, and Init drops all records.
 */
#include "kvRendKEVV/KEVVLightProbeTexture.h"

#include "kvRendKEVV/KEVVRendContext.h"
#include "kv_t/PrintStream.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

namespace KERendVolume
{

// A res of 0 marks the slot as open to a new resolution.
void _LProbeList::Clear(uint8_t inUseValue)
{
    last = first = -1;
    count = 0;
    res = 0;
    inUse = inUseValue;
}

// The record must be in no list, as its links are overwritten. Adding at the end keeps the in-use
// lists ordered by age, which AllocProbe relies on.
void _LProbeList::Append(_LProbeRec* records, int32_t index)
{
    _LProbeRec& rec = records[index];
    rec.prev = last;
    rec.next = -1;
    if (last >= 0)
        records[last].next = index;
    else
        first = index;
    last = index;
    ++count;
    rec.flags = static_cast<uint8_t>((rec.flags & ~kLProbeInUseFlag) | (inUse ? kLProbeInUseFlag : 0));
}

// Unlinks in constant time. The record must belong to this list, which is not checked, and its
// in-use flag stays as it was until the next Append.
void _LProbeList::Remove(_LProbeRec* records, int32_t index)
{
    _LProbeRec& rec = records[index];
    if (rec.prev >= 0)
        records[rec.prev].next = rec.next;
    else
        first = rec.next;
    if (rec.next >= 0)
        records[rec.next].prev = rec.prev;
    else
        last = rec.prev;
    rec.next = rec.prev = -1;
    --count;
}

void _LProbeTexture::Init()
{
    texture_id = -1;
    size[0] = size[1] = size[2] = 0;
    m_capacity = m_count = 0;
    m_records.reset();
    for (int32_t k = 0; k < kListCount; ++k)
    {
        m_free[k].Clear(0);
        m_inUse[k].Clear(1);
    }
    m_defaultDiff = m_defaultSpec = -1;
    m_specDesc = m_diffDesc = {};
}

int32_t _LProbeTexture::SetUp(ChOGLTextureTable* table, const int32_t textureSize[3], uint32_t glFormat,
                              const char* brdfMapPath)
{
    Init();
    if (table)
    {
        if (const int32_t result = CreateVolumeTexture(table, textureSize, glFormat); result < 0)
            return result;
        if (brdfMapPath)
            if (const int32_t result = LoadBRDFIntegrationMap(table, brdfMapPath); result < 0)
                return result;
    }
    // Stored before the check below, which reads it, and before CreateProbeList, which lays probes
    // out by it.
    std::copy(textureSize, textureSize + 3, size);
    // A probe's corner is a 16-bit texel position: a larger texture could
    // not be addressed, and a negative one makes no sense.
    const bool addressable =
        std::all_of(size, size + 3, [](int32_t axis) { return axis >= 0 && axis <= kMaxTextureAxis; });
    const int32_t w = addressable ? size[0] - 8 : 0, h = addressable ? size[1] - 8 : 0, depth = size[2];
    // Below 3 free texels across a layer holds no 3^3 probe and the counts
    // below would divide by zero.
    if (w < 3 || h < 3)
    {
        kvOut.SetMsgType(kvMsgRed)
            .WriteStr("Error: _LProbeTexture::SetUp: A light probe texture of ")
            .WriteInt(size[0])
            .WriteStr("x")
            .WriteInt(size[1])
            .WriteStr("x")
            .WriteInt(size[2])
            .WriteStr(" texels holds no probes (11x11 per layer at least, 32767 on each axis at most).\n")
            .SetMsgType(kvMsgGrey);
        return -1;
    }
    // 370 = 3^3 + 7^3: the depth is shared so that both kinds get texels alike.
    const int64_t perLayer = int64_t{h / 3} * (w / 3);
    // Starts from an equal share of texels, cut to whole layers. For 78 x 78 x 75 texels, w and h
    // are 70 and a layer counts 23 * 23 = 529 probes; 70 * 70 * 70 / 370 = 927 is cut to 529.
    int64_t count3 = std::max<int64_t>(int64_t{depth - 5} * h * w / 370, 0);
    count3 -= count3 % perLayer;
    // Adds 3^3 layers until the depth left wastes fewer than 3 slices beneath whole 7^3 layers,
    // which takes two rounds at most. In the example 67 % 7 = 4 adds one layer, and 64 % 7 = 1
    // stops at 1058 probes.
    while ((depth - 3 * (count3 / perLayer) - 5) % 7 >= 3)
        count3 += perLayer;
    const int64_t rest = depth - 3 * (count3 / perLayer) - 5;
    // In the example 9 layers of 10 * 10 make 900 probes. A shallow texture leaves a negative
    // rest, raised to 0 here.
    const int64_t count7 = std::max<int64_t>((rest / 7) * (h / 7) * (w / 7), 0);

    // A deep texture can ask for more probes than a record index reaches.
    const auto asRequest = [](int64_t count) { return static_cast<int32_t>(std::min<int64_t>(count, INT32_MAX)); };
    // The order matters: slots are claimed from the front, so 3^3 becomes list 0 and 7^3 list 1.
    // AllocDefaultProbes names them by index, and AllocProbe expects resolutions to rise with the
    // index.
    const int32_t made3 = CreateProbeList(3, asRequest(count3));
    const int32_t made7 = CreateProbeList(7, asRequest(count7));
    kvOut.WriteStr("Created ")
        .WriteInt(made3)
        .WriteStr(" (3^3 samples) out of requested ")
        .WriteInt64(count3)
        .WriteStr(" and ")
        .WriteInt(made7)
        .WriteStr(" (7^3 samples) out of requested ")
        .WriteInt64(count7)
        .WriteStr(" light probes.\n");
    // Creating fewer probes than requested is still a success; the line above reports the
    // difference.
    return 0;
}

// Moves the records to a larger array. Indices stay valid but references into the old array do
// not. When memory runs out the old array is left untouched.
bool _LProbeTexture::Grow()
{
    const int64_t wanted = GrowCapacity(int64_t{std::max<uint32_t>(m_capacity, 2)} + 1);
    std::unique_ptr<_LProbeRec[]> grown(new (std::nothrow) _LProbeRec[wanted]);
    if (!grown)
        return false;
    std::memset(grown.get(), 0, sizeof(_LProbeRec) * wanted);
    if (m_count > 0)
        std::memcpy(grown.get(), m_records.get(), sizeof(_LProbeRec) * m_count);
    m_records = std::move(grown);
    m_capacity = static_cast<uint32_t>(wanted);
    return true;
}

// Adds up to n probes of one resolution, in layers above everything already listed, and returns
// how many were made. A repeated resolution extends its existing list.
int32_t _LProbeTexture::CreateProbeList(int32_t res, int32_t n)
{
    int32_t k = 0;
    while (k < kListCount && m_free[k].res != res)
        ++k;
    if (k == kListCount)
    {
        k = 0;
        while (k < kListCount && m_free[k].res > 0)
            ++k;
        if (k == kListCount)
        {
            kvOut.SetMsgType(kvMsgRed)
                .WriteStr("Warning: Failed to create new list for probes based on requested probe resolution.\n")
                .SetMsgType(kvMsgGrey);
            return 0;
        }
        m_free[k].Clear(0);
        m_inUse[k].Clear(1);
        m_free[k].res = m_inUse[k].res = res;
    }
    // Comes after the slot is claimed, so a request for 0 probes still reserves its list. It also
    // keeps a res of 0 away from the divisions below.
    if (n <= 0 || res <= 0)
        return 0;

    const AABB3i box = GetProbesBox();
    // Starting at the top of the listed probes keeps different resolutions out of each other's
    // slices. In an empty texture the first layer starts at z = 1.
    const int32_t z0 = box.minZ <= box.maxZ ? box.maxZ : 1;
    const int32_t rows = size[1] / res, columns = size[0] / res;
    int32_t made = 0;
    for (int32_t z = z0; z + res <= size[2] && made < n; z += res)
    {
        for (int32_t row = 0; row < rows && made < n; ++row)
        {
            for (int32_t column = 0; column < columns && made < n; ++column)
            {
                // Must precede taking the reference to the record, which growing would invalidate.
                // On failure the probes made so far stay usable.
                if (m_count == m_capacity && !Grow())
                    return made;
                const int32_t index = static_cast<int32_t>(m_count++);
                _LProbeRec& rec = m_records[index];
                rec = {};
                rec.tag = 0xFFFFFFFFu;
                rec.x = static_cast<int16_t>(column * res);
                rec.y = static_cast<int16_t>(row * res);
                rec.z = static_cast<int16_t>(z);
                rec.res = static_cast<uint8_t>(res);
                rec.filler = 0xFF;
                // Stores the list index; bit 3 remains clear, as Append to a free list leaves it
                // so.
                rec.flags = static_cast<uint8_t>(k);
                m_free[k].Append(m_records.get(), index);
                ++made;
            }
        }
    }
    return made;
}

// Walks each list backwards through prev. The upper corner is exclusive, so CreateProbeList can
// use maxZ as the next layer's start.
AABB3i _LProbeTexture::GetProbesBox() const
{
    AABB3i box;
    box.InitEmpty(true);
    const auto extendBy = [&](const _LProbeList& list) {
        for (int32_t i = list.last; i >= 0; i = m_records[i].prev)
        {
            const _LProbeRec& rec = m_records[i];
            box.Extend({rec.x, rec.y, rec.z, rec.x + rec.res, rec.y + rec.res, rec.z + rec.res});
        }
    };
    for (int32_t k = 0; k < kListCount; ++k)
    {
        if (m_free[k].res <= 0)
            continue;
        extendBy(m_free[k]);
        extendBy(m_inUse[k]);
    }
    return box;
}

// Tries the free lists first, then recycles if allowed. With minRes of 1 or more, unclaimed slots
// are passed over because their res is 0.
int32_t _LProbeTexture::AllocProbe(int32_t minRes, int32_t maxRes, bool mayReuse, uint32_t stampLimit, uint32_t stamp)
{
    for (int32_t k = 0; k < kListCount; ++k)
    {
        _LProbeList& list = m_free[k];
        if (list.res < minRes)
            continue;
        if (list.count > 0)
        {
            const int32_t index = list.last;
            list.Remove(m_records.get(), index);
            m_inUse[k].Append(m_records.get(), index);
            m_records[index].stamp = m_records[index].stamp2 = stamp;
            return index;
        }
        // Tested only once a list proves empty, so a larger probe can be handed out. With minRes
        // and maxRes both 3 and list 0 empty, a free 7^3 probe is taken; if list 1 is empty too,
        // the search ends there.
        if (list.res > maxRes)
            break;
    }
    if (!mayReuse)
        return -1;
    for (int32_t k = 0; k < kListCount; ++k)
    {
        _LProbeList& list = m_inUse[k];
        if (list.res < minRes)
            continue;
        if (list.count > 0)
        {
            // New and recycled records go to the end, so the first is the one handed out longest
            // ago. If it is too recent, the call gives up without trying a larger list.
            const int32_t index = list.first;
            if (stampLimit < m_records[index].stamp2)
                return -1;
            if (index != list.last)
            {
                // Moving it to the end makes it the youngest again.
                list.Remove(m_records.get(), index);
                list.Append(m_records.get(), index);
            }
            m_records[index].stamp = m_records[index].stamp2 = stamp;
            return index;
        }
        if (list.res > maxRes)
            break;
    }
    return -1;
}

// Gives back the previous default, if there is one, then takes a new probe that belongs to no
// list.
int32_t _LProbeTexture::AllocDefault(int32_t& current, int32_t listIndex, const char* kind)
{
    if (current >= 0)
    {
        _LProbeRec& old = m_records[current];
        old.flags = static_cast<uint8_t>(old.flags & ~kLProbeInUseFlag);
        // Append puts the old default last, where AllocProbe looks first, so a repeated call can
        // get the same probe back.
        m_free[old.flags & kLProbeListIndexMask].Append(m_records.get(), current);
        current = -1;
    }
    const int32_t res = m_free[listIndex].res;
    const int32_t index = AllocProbe(res, res, false, 0xFFFFFFFFu, 0xFFFFFFFFu);
    if (index < 0)
    {
        kvOut.SetMsgType(kvMsgRed)
            .WriteStr("Error: Failed to allocate default ")
            .WriteStr(kind)
            .WriteStr(" LP.\n")
            .SetMsgType(kvMsgGrey);
        return -1;
    }
    _LProbeRec& rec = m_records[index];
    // The list is read from the record, since AllocProbe may have served a larger resolution than
    // asked for. Outside the in-use list the probe can't be recycled, and its flag is cleared by
    // hand because Remove leaves it set.
    m_inUse[rec.flags & kLProbeListIndexMask].Remove(m_records.get(), index);
    rec.flags = static_cast<uint8_t>(rec.flags & ~kLProbeInUseFlag);
    rec.tag = 0xFFFFFFFFu;
    current = index;
    return index;
}

_LProbeDefaults _LProbeTexture::AllocDefaultProbes()
{
    // If the diffuse probe fails, the specular one is not tried. After either failure the
    // descriptors keep their former values.
    if (AllocDefault(m_defaultDiff, 0, "diff") < 0 || AllocDefault(m_defaultSpec, 1, "spec") < 0)
        return {-1, -1};
    const auto describe = [](const _LProbeRec& rec) {
        return _LProbeDesc{static_cast<uint16_t>(rec.x), static_cast<uint16_t>(rec.y), static_cast<uint16_t>(rec.z),
                           rec.res, 0xFF};
    };
    m_specDesc = describe(m_records[m_defaultSpec]);
    m_diffDesc = describe(m_records[m_defaultDiff]);
    return {m_defaultSpec, m_defaultDiff};
}

} // namespace KERendVolume
