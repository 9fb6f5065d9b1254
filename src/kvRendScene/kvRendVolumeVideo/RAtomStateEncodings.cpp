// The encodings of RAtom state data: header validity, the two forms of a
// gelm's texture reference and the transcoding between them, serialisation
// of TSegms and gchunks, sibling-index encoding of a state, the occlusion
// sort and the RGB565 palette.

#include "kvRendScene/kvRendVolumeVideo/PrecompiledRAtomManag.h"

#include "Core/System/Log.h"
#include "kvRendScene/RAtomTSegmMan.h"
#include "kv_t/KvTimer.h"
#include "kv_t/PrintStream.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstring>

namespace KERendVolume
{

namespace
{

using Manag = _PrecompiledRAtomManag;
using StateRec = Manag::_RAtomStateRec;
using Vertex = _CompiledQuadBuffer::_PtRendVertex;

// One flag per message: set at start, cleared when the message is printed.
bool PrintOnce(std::atomic<bool>& pending, int16_t colour, const std::string& text)
{
    // The exchange is atomic, so when several threads hit the same error together just one of them
    // sees true and prints. The result tells the caller whether this call printed.
    if (!pending.exchange(false))
        return false;
    kvOut.SetMsgType(colour).WriteStr(text.c_str()).SetMsgType(kvMsgGrey);
    return true;
}

// Maps a square TSegm resolution to 0, 1 or 2, and anything else, such as 32 x 64, to -1. The slot
// picks the template instance and the row of g_geomNotLoadedPending, so a new resolution needs a
// new case in both switches on the slot and another row in that array.
int ResolutionSlot(uint8_t x, uint8_t y)
{
    if (x != y)
        return -1;
    return x == 32 ? 0 : x == 36 ? 1 : x == 64 ? 2 : -1;
}

// How a gelm holds its two texture-reference fields.
enum class Layout
{
    Single,    // one 8-byte word
    SameWord,  // 16 bytes, both fields in one word
    TwoWords,  // 16 bytes, the fields in different words
};

// The two 16-byte layouts run the same transcoder code, as that depends on the layout through
// kGelmBytes alone. They are still told apart because the layout is also the column of
// g_geomNotLoadedPending.
Layout LayoutOf(const StateRec::_GeomData::Header& h)
{
    if (h.gelmSize == 8)
        return Layout::Single;
    return h.uShift / 64 == h.vShift / 64 ? Layout::SameWord : Layout::TwoWords;
}

// Positions and masks derived once from the header, so that the loops over gelms do no such work.
// The masks are unshifted: they apply after a value has been moved down to bit 0.
struct Fields
{
    // Word index and bit offset inside that word; a shift of 70 gives word 1, bit 6. The
    // transcoders take each field from a single word, so a field must not cross a 64-bit boundary.
    int uWord, uBit, vWord, vBit;
    uint64_t uMask, vMask;
    // V's place in the texel number n = V << U width + U: a U field of 64
    // bits or more leaves V no bits of n (a shift that far is undefined).
    int nShift;
    uint64_t nVMask;

    // A field of no bits may stand right behind the gelm's last word: it is
    // placed in the first, where its empty mask changes nothing.
    explicit Fields(const StateRec::_GeomData::Header& h)
        : uWord(h.uWidth ? h.uShift / 64 : 0), uBit(h.uWidth ? h.uShift % 64 : 0), vWord(h.vWidth ? h.vShift / 64 : 0),
          vBit(h.vWidth ? h.vShift % 64 : 0),
          uMask(h.uWidth >= 64 ? ~0ull : (1ull << h.uWidth) - 1), vMask(h.vWidth >= 64 ? ~0ull : (1ull << h.vWidth) - 1),
          nShift(h.uWidth >= 64 ? 0 : h.uWidth), nVMask(h.uWidth >= 64 ? 0 : vMask)
    {
    }
};

// Going through memcpy lets gelms lie at any byte address, which a cast to uint64_t* would not
// allow.
uint64_t LoadWord(const uint8_t* p)
{
    uint64_t w;
    std::memcpy(&w, p, 8);
    return w;
}
void StoreWord(uint8_t* p, uint64_t w)
{
    std::memcpy(p, &w, 8);
}

// The transcoders, one instance per resolution and gelm layout so that the
// divisions have constant divisors.
template <uint32_t R, Layout L>
struct Transcoder
{
    static constexpr int kGelmBytes = L == Layout::Single ? 8 : 16;

    // Atlas form to TSegm-relative form, through the index map.
    static int32_t Serialize(uint8_t* dst, const uint8_t* src, int32_t count, const Fields& f, const Bitmap& map)
    {
        // Counts the gelms whose tile has no TSegm in the map. They are still written, so the
        // output keeps one gelm for each input gelm.
        int32_t defects = 0;
        for (int32_t i = 0; i < count; ++i, dst += kGelmBytes, src += kGelmBytes)
        {
            // Both words are loaded before anything is stored, so dst may equal src. An 8-byte
            // gelm never reads src + 8, which would be the next gelm or past the end.
            uint64_t words[2] = {LoadWord(src), kGelmBytes == 16 ? LoadWord(src + 8) : 0};
            const uint64_t U = words[f.uWord] >> f.uBit & f.uMask;
            const uint64_t V = words[f.vWord] >> f.vBit & f.vMask;
            // Example with R = 32: U = 70 and V = 33 give tile (2,1) and texel (6,1). If the map
            // holds 5 there, n = 5 * 1024 + 1 * 32 + 6 = 5158. With a U field of 10 bits, U then
            // stores 5158 & 1023 = 38 and V stores 5158 >> 10 = 5.
            const uint64_t tileX = U / R, u = U % R, tileY = V / R, v = V % R;
            int32_t s = -1;
            // The clamp to 0 comes before the cast because a negative size would turn into a huge
            // unsigned bound and let every tile through.
            if (tileX < static_cast<uint64_t>(std::max(map.width, 0)) &&
                tileY < static_cast<uint64_t>(std::max(map.height, 0)))
                s = static_cast<int32_t>(map.At(static_cast<int32_t>(tileX), static_cast<int32_t>(tileY)));
            if (s == -1)
                ++defects;
            // The cast through uint32_t stops a negative s from being sign-extended, and the
            // product is then formed in 64 bits. For s = -1 the number is built from 0xFFFFFFFF
            // and cut to the widths of the fields.
            const uint64_t n = static_cast<uint64_t>(static_cast<uint32_t>(s)) * R * R + v * R + u;
            // Replaces the bits of the U field and keeps the rest of the word. The V line reads
            // its word again, so when both fields share a word it builds on this result.
            words[f.uWord] = (words[f.uWord] & ~(f.uMask << f.uBit)) | (n & f.uMask) << f.uBit;
            words[f.vWord] = (words[f.vWord] & ~(f.vMask << f.vBit)) | (n >> f.nShift & f.nVMask) << f.vBit;
            StoreWord(dst, words[0]);
            if (kGelmBytes == 16)
                StoreWord(dst + 8, words[1]);
        }
        return defects;
    }

    // TSegm-relative form to atlas form, through the TSegm origins. A gelm
    // naming no TSegm, or whose texel position overflows its field, is a
    // defect; without origins every gelm is one and stays as it was.
    static int32_t Deserialize(uint8_t* dst, const uint8_t* src, int32_t count, const Fields& f, const uint64_t* origins,
                               int32_t entries)
    {
        int32_t defects = 0;
        for (int32_t i = 0; i < count; ++i, dst += kGelmBytes, src += kGelmBytes)
        {
            uint64_t words[2] = {LoadWord(src), kGelmBytes == 16 ? LoadWord(src + 8) : 0};
            // With no entries the origins pointer is not read and may be null.
            if (entries > 0)
            {
                // The inverse of the split in Serialize: V supplies the high bits and U the low
                // ones. The number is held in 32 bits, so higher bits are dropped here.
                const uint32_t n = static_cast<uint32_t>((words[f.vWord] >> f.vBit & f.nVMask) << f.nShift) +
                                   static_cast<uint32_t>(words[f.uWord] >> f.uBit & f.uMask);
                // Continuing the example, n = 5158 with R = 32 gives s = 5 and r = 38, which is
                // texel (6,1). An origin of (64,32) leads back to U = 70 and V = 33.
                const uint32_t s = n / (R * R);
                const uint32_t r = n % (R * R);
                // An index out of range falls back to entry 0 so that the read stays inside the
                // array. The gelm is counted as a defect below, though its fields are still
                // rewritten.
                const uint64_t origin = origins[s < static_cast<uint32_t>(entries) ? s : 0];
                // An origin packs u in its low 32 bits and v in its high 32 bits. The sums are
                // 64-bit, so they cannot wrap before they are compared with the masks.
                const uint64_t U = (r % R) + static_cast<uint32_t>(origin);
                const uint64_t V = (r / R) + static_cast<uint32_t>(origin >> 32);
                // One condition covers all three causes, so a gelm adds at most one defect.
                if (s >= static_cast<uint32_t>(entries) || U > f.uMask || V > f.vMask)
                    ++defects;
                words[f.uWord] = (words[f.uWord] & ~(f.uMask << f.uBit)) | (U & f.uMask) << f.uBit;
                words[f.vWord] = (words[f.vWord] & ~(f.vMask << f.vBit)) | (V & f.vMask) << f.vBit;
            }
            else
                ++defects;
            StoreWord(dst, words[0]);
            if (kGelmBytes == 16)
                StoreWord(dst + 8, words[1]);
        }
        return defects;
    }
};

// Turns the runtime layout into a template argument once per call, which keeps the choice out of
// the loop over gelms.
template <uint32_t R>
int32_t SerializeGelms(Layout layout, uint8_t* dst, const uint8_t* src, int32_t count, const Fields& f,
                       const Bitmap& map)
{
    switch (layout)
    {
    case Layout::Single: return Transcoder<R, Layout::Single>::Serialize(dst, src, count, f, map);
    case Layout::SameWord: return Transcoder<R, Layout::SameWord>::Serialize(dst, src, count, f, map);
    default: return Transcoder<R, Layout::TwoWords>::Serialize(dst, src, count, f, map);
    }
}

template <uint32_t R>
int32_t DeserializeGelms(Layout layout, uint8_t* dst, const uint8_t* src, int32_t count, const Fields& f,
                         const uint64_t* origins, int32_t entries)
{
    switch (layout)
    {
    case Layout::Single: return Transcoder<R, Layout::Single>::Deserialize(dst, src, count, f, origins, entries);
    case Layout::SameWord: return Transcoder<R, Layout::SameWord>::Deserialize(dst, src, count, f, origins, entries);
    default: return Transcoder<R, Layout::TwoWords>::Deserialize(dst, src, count, f, origins, entries);
    }
}

const std::string kNotLoadedTail =
    " tried to serialize data that is not loaded to memory - this requires fixing\nthe pipeline that called serialize "
    "on data that has been released for some reason. This bug results in occassional colorful glitching RAtoms - "
    "not\nmuch harm beyond that..\n";

std::atomic<bool> g_serializeResolutionPending = true;
std::atomic<bool> g_deserializeResolutionPending = true;
// Indexed by resolution slot, then by layout, so each combination reports once on its own.
std::atomic<bool> g_geomNotLoadedPending[3][3] = {{true, true, true}, {true, true, true}, {true, true, true}};
std::atomic<bool> g_tsegmNotLoadedPending = true;
std::atomic<bool> g_indexMapPending = true;
std::atomic<bool> g_sortBlockPending = true;
std::atomic<bool> g_sortSizePending = true;
// INT64_MIN stands for "not printed yet". It has to be tested by itself, since subtracting it from
// the current time would overflow.
std::atomic<int64_t> g_lastAddAllWarningUs = INT64_MIN;

// Grows the map to at least w x h cells, keeping its cells and filling the
// new ones with -1.
bool GrowIndexMap(Bitmap& map, int32_t w, int32_t h)
{
    // The new cells are built in a separate bitmap, so a failed allocation returns with the map
    // unchanged. The caller must pass sizes no smaller than the present ones, or cells would be
    // lost.
    Bitmap grown;
    if (grown.Alloc(w, h, true) != 0)
        return false;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            grown.At(x, y) = x < map.width && y < map.height ? map.At(x, y) : 0xFFFFFFFFu;
    map.Init(w, h, true);
    std::memcpy(map.data, grown.data, static_cast<size_t>(w) * h * sizeof(uint32_t));
    grown.Init(0, 0, true);
    return true;
}

} // namespace

// --- Header validity -------------------------------------------------------

bool StateRec::_TSegmData::IsHeaderValid() const
{
    // A state without TSegms is valid even when its resolution is 0.
    if (header.count == 0 && header.dataSize == 0)
        return true;
    if (header.resX == 0 || header.resY == 0 || header.count < 0)
        return false;
    // The TSegm size is widened to 64 bits so that the products below cannot overflow.
    const int64_t one = GetTSegmSize();
    const int64_t size = header.dataSize;
    // All TSegms but the last must be full, and the last holds at least one byte. With 512 bytes
    // per TSegm and a count of 3, sizes from 1025 to 1536 pass.
    return size >= one * (header.count - 1) + 1 && size <= one * header.count;
}

bool StateRec::_GeomData::IsHeaderValid() const
{
    if (header.gelmCount == 0 && header.gchunkCount == 0 && dataSize == 0)
        return true;
    if (header.gchunkCount < 0 || dataSize < 0 || header.gelmSize == 0 || header.gelmsPerGChunk == 0)
        return false;
    // Rounds up to whole gchunks: 130 gelms at 64 per gchunk give 193 / 64 = 3. The gchunk count
    // must match exactly, so a spare empty gchunk makes the header invalid.
    const int64_t chunks = (header.gelmCount + header.gelmsPerGChunk - 1) / header.gelmsPerGChunk;
    if (chunks != header.gchunkCount)
        return false;
    // Both fields must end within the gelm. In an 8-byte gelm a shift of 54 with a width of 10
    // just fits, and a width of 11 does not. Overlap of the two fields is not checked.
    const int bits = header.gelmSize * 8;
    if (bits < header.uShift + header.uWidth || bits < header.vShift + header.vWidth)
        return false;
    // The same rule as for TSegms: full gchunks, then a last one with at least one byte.
    const int64_t chunkBytes = static_cast<int64_t>(header.gelmSize) * header.gelmsPerGChunk;
    return dataSize >= chunkBytes * (header.gchunkCount - 1) + 1 && dataSize <= chunkBytes * header.gchunkCount;
}

// --- Serialisation ---------------------------------------------------------

int StateRec::_TSegmData::SerializeTo(TSizedAllocator::SizedElmMan* elmMan, uint8_t* destination,
                                      Bitmap* indexMap) const
{
    // Nothing stored and nothing claimed is a normal empty state, so it returns without a message.
    if (header.dataSize == 0 && !list)
        return 0;
    // Here the header and the list disagree, for example a size whose list has been released. The
    // result is 0 as on success, and the destination and index map stay untouched.
    if (header.dataSize <= 0 || !list)
    {
        PrintOnce(g_tsegmNotLoadedPending, kvMsgRed,
                  "Error: _PrecompiledRAtomManag::_RAtomStateRec::_TSegmData::SerializeTo:" + kNotLoadedTail);
        return 0;
    }
    const int32_t size = GetTSegmSize();
    int32_t left = header.dataSize;
    int32_t serial = 0;
    // The serial is the position in the list, and it is the TSegm number that
    // _GeomData::_SerializeTo later finds through the index map. The walk goes on after the bytes
    // run out, so that every node still gets its cell.
    for (const _TSegmListElm* node = list; node; node = node->next, ++serial)
    {
        const int32_t length = std::min(size, left);
        if (length > 0)
        {
            // The lock covers both the lookup and the copy, and is taken anew for each TSegm so
            // that other users of the pool can get in between.
            std::lock_guard lock(elmMan->GetMutex());
            std::memcpy(destination, elmMan->GetElm(node->elm), static_cast<size_t>(length));
        }
        // Steps by the full size even after a short TSegm, so TSegm number s starts at s * size.
        destination += size;
        left -= std::max(length, 0);
        if (!indexMap)
            continue;
        // The cell is the TSegm's tile in the atlas: u0 = 96 at a resolution of 32 gives column 3.
        // This must match the U / R division in Transcoder::Serialize, or gelms would look up the
        // wrong cell.
        const int32_t cellX = header.resX ? node->u0 / header.resX : 0;
        const int32_t cellY = header.resY ? node->v0 / header.resY : 0;
        if (cellX >= indexMap->width || cellY >= indexMap->height)
        {
            // Rounds up to a power of two so that the map is not regrown for every new column:
            // cell 5 needs 6 columns and gets 8. Taking the maximum keeps a side that is already
            // larger.
            const int32_t w = std::max<int32_t>(indexMap->width, static_cast<int32_t>(std::bit_ceil(static_cast<uint32_t>(cellX + 1))));
            const int32_t h = std::max<int32_t>(indexMap->height, static_cast<int32_t>(std::bit_ceil(static_cast<uint32_t>(cellY + 1))));
            if (!GrowIndexMap(*indexMap, w, h))
            {
                const auto pair = [](int64_t a, int64_t b) {
                    return "(" + std::to_string(a) + "," + std::to_string(b) + ")";
                };
                PrintOnce(g_indexMapPending, kvMsgRed,
                          "Error: _PrecompiledRAtomManag::_RAtomStateRec::_TSegmData::SerializeTo: Failed to assign "
                          "serialized index to tsegm with tsegm_uv0=" +
                              pair(node->u0, node->v0) + " and tsegm_i2=" + pair(cellX, cellY) +
                              " with resolution of tsegm_idx_map=" + pair(indexMap->width, indexMap->height) + ".\n");
                // TSegms up to this one are already copied and the earlier cells are set, so a
                // caller seeing -1 has partial output.
                return -1;
            }
        }
        // If two TSegms fall into the same cell, the later one in the list wins.
        indexMap->At(cellX, cellY) = static_cast<uint32_t>(serial);
    }
    return 0;
}

// Returns the number of gelms without a TSegm in the map. Refused or unloaded data also gives 0,
// with nothing written. The index map must already be filled by _TSegmData::SerializeTo; without a
// map the gchunks are copied with their atlas references.
int32_t StateRec::_GeomData::_SerializeTo(TSizedAllocator::SizedElmMan* elmMan, uint8_t* destination, uint8_t resX,
                                          uint8_t resY, const Bitmap* indexMap, int32_t grouping) const
{
    // The resolution is checked even for a plain copy, so an unsupported one writes nothing at
    // all.
    const int slot = ResolutionSlot(resX, resY);
    if (slot < 0)
    {
        PrintOnce(g_serializeResolutionPending, kvMsgRed,
                  "Error: Cannot serialize goemetry chunks with tsegm_res==" + FormatTSegmResolution(resX, resY, false) +
                      ".\n");
        return 0;
    }
    // Gelms are copied as they are at any size; transcoding and the sibling
    // index step over gelms of 8 or 16 bytes.
    if (header.gelmSize == 0 || ((indexMap || grouping != 0) && header.gelmSize != 8 && header.gelmSize != 16))
        return 0;
    // Needed before the loaded check, because the message flag there is chosen by layout.
    const Layout layout = LayoutOf(header);
    if (dataSize == 0 && !list)
        return 0;
    if (dataSize <= 0 || !list)
    {
        PrintOnce(g_geomNotLoadedPending[slot][static_cast<int>(layout)], kvMsgRed,
                  "Error: _PrecompiledRAtomManag::_RAtomStateRec::_GeomData::_SerializeTo:" + kNotLoadedTail);
        return 0;
    }
    const Fields fields(header);
    const int32_t chunkBytes = GetGChunkSize();
    int32_t left = dataSize;
    int32_t defects = 0;
    for (const _GChunkListElm* node = list; node && left > 0; node = node->next)
    {
        const int32_t length = std::min(chunkBytes, left);
        // Whole gelms only: bytes of a trailing partial gelm are carried over by the plain copy
        // but not by the transcoders.
        const int32_t gelms = length / header.gelmSize;
        const uint8_t* source;
        {
            // The lock covers the address lookup and not the reading that follows, so the gchunk
            // must stay in place and unchanged until this pass is done with it.
            std::lock_guard lock(elmMan->GetMutex());
            source = static_cast<const uint8_t*>(elmMan->GetElm(node->elm));
        }
        if (indexMap)
        {
            switch (slot)
            {
            case 0: defects += SerializeGelms<32>(layout, destination, source, gelms, fields, *indexMap); break;
            case 1: defects += SerializeGelms<36>(layout, destination, source, gelms, fields, *indexMap); break;
            default: defects += SerializeGelms<64>(layout, destination, source, gelms, fields, *indexMap); break;
            }
        }
        else
            std::memcpy(destination, source, static_cast<size_t>(length));
        // Works on the destination, after the copy or transcoding, so the gelms in the pool keep
        // their form. Vertices are handled one by one because a 16-byte gelm puts another word
        // between them. The sibling index passed is 0.
        if (grouping != 0)
            for (int32_t g = 0; g < gelms; ++g)
            {
                // The vertex is the gelm's first word.
                Vertex vertex;
                std::memcpy(&vertex.bits, destination + static_cast<size_t>(g) * header.gelmSize, 8);
                Vertex::EncodeSibIdx(&vertex, 1, grouping, 0, nullptr, Vertex::ENCODE_IN_PLACE);
                std::memcpy(destination + static_cast<size_t>(g) * header.gelmSize, &vertex.bits, 8);
            }
        // A full step even after a short gchunk keeps each gchunk at a multiple of chunkBytes.
        destination += chunkBytes;
        left -= length;
    }
    return defects;
}

// Returns the number of defects, and 0 with the destination untouched when the input is refused.
// Entry s of the origins must belong to the TSegm that was given serial s, so the order has to
// follow the list order used by _TSegmData::SerializeTo.
int32_t StateRec::DeserializeGElms(void* destination, const void* source, int32_t bytes, const uint64_t* origins,
                                   int32_t entries) const
{
    const int slot = ResolutionSlot(tsegms.header.resX, tsegms.header.resY);
    if (slot < 0)
    {
        PrintOnce(g_deserializeResolutionPending, kvMsgRed,
                  "Error: Cannot deserialize goemetry block with tsegm_res==" +
                      FormatTSegmResolution(tsegms.header.resX, tsegms.header.resY, false) + ".\n");
        return 0;
    }
    // The transcoders step over gelms of 8 or 16 bytes; any other size would
    // have them step past the gelms.
    if ((geom.header.gelmSize != 8 && geom.header.gelmSize != 16) || bytes <= 0)
        return 0;
    const Layout layout = LayoutOf(geom.header);
    const Fields fields(geom.header);
    // Rounds down, so bytes behind the last whole gelm are neither read nor written.
    const int32_t count = bytes / geom.header.gelmSize;
    auto* dst = static_cast<uint8_t*>(destination);
    const auto* src = static_cast<const uint8_t*>(source);
    switch (slot)
    {
    case 0: return DeserializeGelms<32>(layout, dst, src, count, fields, origins, entries);
    case 1: return DeserializeGelms<36>(layout, dst, src, count, fields, origins, entries);
    default: return DeserializeGelms<64>(layout, dst, src, count, fields, origins, entries);
    }
}

// --- Occlusion sort --------------------------------------------------------

int StateRec::_GeomData::SortGElmsByOcclusion(TSizedAllocator::SizedElmMan* elmMan, uint8_t facing)
{
    const int32_t form = GetStorageForm();
    if (form == 1 || form == 2)
    {
        PrintOnce(g_sortBlockPending, kvMsgYellow,
                  "Warning: _PrecompiledRAtomManag::_RAtomStateRec::_GeomData::SortGElmsByOcclusion: Cannot sort encoded "
                  "(compressed) GElms.\n");
        return -1;
    }
    // The sort reads orientation, facing and depth at fixed bits of a single 64-bit word.
    if (header.gelmSize != 8)
    {
        PrintOnce(g_sortSizePending, kvMsgYellow,
                  "Warning: _PrecompiledRAtomManag::_RAtomStateRec::_GeomData::SortGElmsByOcclusion: Cannot sort other "
                  "than 64bit GElms.\n");
        return -1;
    }
    // A bucket sort on a 6-bit key. Gelms with equal keys keep their order, and the work grows
    // linearly with the gelm count.
    std::array<std::vector<uint64_t>, 64> buckets;
    std::vector<uint64_t*> chunks;
    int32_t left = header.gelmCount;
    for (const _GChunkListElm* node = list; node && left > 0; node = node->next)
    {
        auto* gelms = static_cast<uint64_t*>(elmMan->GetElm(node->elm));
        // The gchunk addresses are kept for the write-back, which refills the same gchunks in list
        // order.
        chunks.push_back(gelms);
        const int32_t n = std::min<int32_t>(header.gelmsPerGChunk, left);
        for (int32_t i = 0; i < n; ++i)
        {
            const uint64_t g = gelms[i];
            const int orientation = static_cast<int>(g >> 24 & 3);
            // Orientations 0, 1 and 2 take their depth from bits 12, 6 and 0. Orientation 3 would
            // give a shift of -6, which is undefined, so its depth is taken as 0.
            const int depthShift = (2 - orientation) * 6;
            const int depth = depthShift >= 0 ? static_cast<int>(g >> depthShift & 0x3F) : 0;
            const bool front = (g >> 26 & 1) == facing;
            // Gelms whose facing bit equals the argument go in by falling depth, the others by
            // rising depth, and both kinds share the buckets. A matching gelm of depth 60 lands in
            // bucket 3 beside a non-matching one of depth 3. A facing above 1 matches no gelm.
            buckets[front ? 63 - depth : depth].push_back(g);
        }
        left -= n;
    }
    size_t chunk = 0;
    int32_t slot = 0;
    for (const auto& bucket : buckets)
        for (uint64_t g : bucket)
        {
            // The buckets hold copies, so overwriting the gchunks loses nothing. As many gelms are
            // written as were read, so the chunk index stays within the list.
            chunks[chunk][slot] = g;
            if (++slot == header.gelmsPerGChunk)
            {
                slot = 0;
                ++chunk;
            }
        }
    return 0;
}

// --- Sibling-index encoding of a state -------------------------------------

namespace
{

// Steps shared by encoding and counting: -2 when the state goes on to the
// gelms, else the result.
int32_t SiblingPrecheck(const StateRec& state, int32_t grouping, bool counting)
{
    // A state with no data counts as zero gelms, but asking to encode it is an error.
    if (state.tsegms.header.dataSize <= 0 && state.geom.dataSize <= 0)
        return counting ? 0 : -1;
    // For a state already in another form, forms 1 and 2 or a grouping of 0 are refused; the rest
    // return 0 and are left as they are.
    const int32_t form = state.geom.GetStorageForm();
    if (form != 0)
    {
        if (grouping == 0 || form == 1 || form == 2)
            return -1;
        return 0;
    }
    if (grouping == 0)
        return 0;
    // The vertex encoding covers 8-byte gelms only.
    if (state.geom.header.gelmSize != 8)
        return -1;
    return -2;
}

// Grouping 1 numbers a 2 x 2 x 2 block from 0 to 7, any other grouping a 4 x 2 x 2 block from 0 to
// 15. For (3,1,0) that is 3 and 7. Masking also works for negative coordinates: -1 & 3 is 3.
int32_t SiblingIndexOf(const Manag::_RAtomTimeline& line, int32_t grouping)
{
    if (grouping == 1)
        return (line.x & 1) | (line.y & 1) << 1 | (line.z & 1) << 2;
    return (line.x & 3) | (line.y & 1) << 2 | (line.z & 1) << 3;
}

} // namespace

// Returns the sum of the positive per-gchunk results of EncodeSibIdx, or the early result of the
// precheck. That precheck runs first, so an unknown mode gives -1 only if the state would have
// reached the gelms.
int32_t Manag::EncodeRAtomSiblingIdx(int32_t timeline, int32_t state, int32_t grouping, int32_t mode,
                                     std::vector<Vertex>* addedGElms)
{
    _RAtomTimeline& line = m_timelines.GetTimeline(timeline);
    _RAtomStateRec& rec = line.states[state];
    const bool counting = mode == Vertex::COUNT_NEW || mode == Vertex::COUNT_ALL;
    if (const int32_t early = SiblingPrecheck(rec, grouping, counting); early != -2)
        return early;
    // Relies on ENCODE_IN_PLACE being the lowest mode value and COUNT_ALL the highest.
    if (mode < Vertex::ENCODE_IN_PLACE || mode > Vertex::COUNT_ALL)
        return -1;
    const int32_t sibling = SiblingIndexOf(line, grouping);

    std::vector<Vertex> local;
    // Without a caller's vector the new gelms go to a local one. ENCODE_AND_ADD_NEW still appends
    // them to the state from there, while the other modes drop them on return.
    std::vector<Vertex>* collected = addedGElms ? addedGElms : &local;
    if (mode == Vertex::ENCODE_AND_ADD_ALL && !addedGElms)
    {
        const int64_t now = static_cast<int64_t>(kvTimeNowUs());
        int64_t last = g_lastAddAllWarningUs.load();
        // The warning is spaced by 30,000,000 units of kvTimeNowUs. The compare-exchange lets one
        // thread claim the slot, so threads arriving together do not all print.
        if ((last == INT64_MIN || now - last >= 30'000'000) && g_lastAddAllWarningUs.compare_exchange_strong(last, now))
        {
            kvOut.SetMsgType(kvMsgYellow)
                .WriteStr("Warning: _PrecompiledRAtomManag::EncodeRAtomSiblingIdx: Encoding mode is "
                          "EncodingSibIdxMode::ENCODE_AND_ADD_ALL but addedGElmsArr was not provided - all gelms will be "
                          "thrown away!\n")
                .SetMsgType(kvMsgGrey);
            KE_LOG_WARN("_PrecompiledRAtomManag::EncodeRAtomSiblingIdx: Encoding mode is "
                        "EncodingSibIdxMode::ENCODE_AND_ADD_ALL but addedGElmsArr was not provided - all gelms will be "
                        "thrown away!");
        }
    }
    TSizedAllocator::SizedElmMan* elmMan = GetSizedElmMan(rec.geom.GetGChunkSize());
    int32_t sum = 0;
    // The count is taken before any append, so the walk covers the gelms that were there at the
    // start.
    int32_t left = rec.geom.header.gelmCount;
    for (const _GChunkListElm* node = rec.geom.list; node && left > 0; node = node->next)
    {
        const int32_t n = std::min<int32_t>(rec.geom.header.gelmsPerGChunk, left);
        auto* gelms = static_cast<Vertex*>(elmMan->GetElm(node->elm));
        const int32_t result = Vertex::EncodeSibIdx(gelms, n, grouping, sibling, collected, mode);
        // Negative results are skipped, so an error in one gchunk does not lower the total of the
        // others.
        if (result > 0)
            sum += result;
        left -= n;
    }
    switch (mode)
    {
    case Vertex::ENCODE_IN_PLACE:
        rec.geom.header.flags = static_cast<uint8_t>((rec.geom.header.flags & kEncodingMask) | 0x40);
        return sum;
    case Vertex::ENCODE_AND_ADD_NEW:
        // The append comes after the walk, as it changes the gelm count and the list being walked.
        if (!collected->empty())
        {
            // The header stays consistent when the append is refused (past
            // 65,535 gelms) or stops at a failed gchunk, so the gelm count
            // tells whether every fragment arrived.
            const int64_t expected =
                static_cast<int64_t>(rec.geom.header.gelmCount) + static_cast<int64_t>(collected->size());
            const int32_t appended =
                rec.geom.AppendGElms(elmMan, collected->data(), static_cast<int32_t>(collected->size()));
            // A failed append is reported by message alone; the flag and the returned sum follow
            // as after a full one.
            if (appended < 0 || rec.geom.header.gelmCount != expected || !rec.geom.IsHeaderValid())
                kvOut.SetMsgType(kvMsgRed)
                    .WriteStr("_PrecompiledRAtomManag::EncodeRAtomSiblingIdx: Error when adding newly created split-off "
                              "gchunks when encoding sibIdx\n")
                    .SetMsgType(kvMsgGrey);
        }
        rec.geom.header.flags = static_cast<uint8_t>((rec.geom.header.flags & kEncodingMask) | 0x40);
        return sum;
    // ENCODE_AND_ADD_ALL and the counting modes end here, with the header flags and gelm count
    // unchanged.
    default:
        return sum;
    }
}

int32_t Manag::CountSiblingEncodedGElms(int32_t timeline, int32_t state, int32_t grouping)
{
    // No vector is needed, as the warning about a missing one concerns ENCODE_AND_ADD_ALL. An
    // empty state gives 0, and one that cannot be encoded gives -1.
    return EncodeRAtomSiblingIdx(timeline, state, grouping, Vertex::COUNT_ALL, nullptr);
}

// --- Small helpers ---------------------------------------------------------

const char* GetTSegmSampleFormatName(uint8_t format, bool shortName)
{
    // The strings are literals, so the caller must not free them. An unknown format gives the same
    // text in both lengths.
    switch (format)
    {
    case 0: return shortName ? "R8G8B8A8" : "FORMAT_R8G8B8A8";
    case 1: return shortName ? "KE_ENC" : "FORMAT_KE_ENCODED";
    case 2: return shortName ? "DXT1" : "FORMAT_S3TC_DXT1";
    case 3: return shortName ? "DXT3" : "FORMAT_S3TC_DXT3";
    case 4: return shortName ? "DXT5" : "FORMAT_S3TC_DXT5";
    case 5: return shortName ? "ETC2ptA" : "FORMAT_ETC2_PTALPHA";
    default: return "invalid";
    }
}

int32_t GetRAtomSiblingIdx(const int32_t point[3], uint32_t shift, int32_t grouping)
{
    // The shift turns the point into block coordinates and rounds down for negative values too: -1
    // >> 5 is -1, not 0. The bits below must stay in step with SiblingIndexOf. The point
    // (96,32,64) with shift 5 becomes (3,1,2), index 3 for grouping 1 and 7 for a larger one.
    const int32_t x = point[0] >> shift, y = point[1] >> shift, z = point[2] >> shift;
    if (grouping == 0)
        return 0;
    if (grouping == 1)
        return (x & 1) | (y & 1) << 1 | (z & 1) << 2;
    return (x & 3) | (y & 1) << 2 | (z & 1) << 3;
}

// Unpacks two 16-bit colours and blends two more between them. Entries 0 and 3 are the given
// colours, entries 1 and 2 run from the first towards the second.
void DecodeRGB565PairToPalette(uint32_t colours, float out[4][3])
{
    const auto decode = [](uint32_t c, float rgb[3]) {
        // The lowest five bits go to component 0 and the highest five to component 2, so 0xF800
        // decodes to (0,0,1).
        rgb[0] = static_cast<float>(c & 31) / 31.0f;
        rgb[1] = static_cast<float>(c >> 5 & 63) / 63.0f;
        rgb[2] = static_cast<float>(c >> 11 & 31) / 31.0f;
    };
    const auto luminance = [](const float rgb[3]) { return 0.299f * rgb[0] + 0.587f * rgb[1] + 0.114f * rgb[2]; };
    float c0[3], c1[3];
    decode(colours & 0xFFFF, c0);
    decode(colours >> 16, c1);
    // The order of the pair selects the spacing of the blends. White then black gives 17/27 and
    // 10/27, close to the middle; black then white gives 8/27 and 19/27, further apart. Equal
    // luminance takes the first case.
    const bool darker = luminance(c1) <= luminance(c0);
    const float a = darker ? 10.0f / 27.0f : 8.0f / 27.0f;
    const float b = darker ? 17.0f / 27.0f : 19.0f / 27.0f;
    for (int i = 0; i < 3; ++i)
    {
        out[0][i] = c0[i];
        out[1][i] = c0[i] * (1 - a) + c1[i] * a;
        out[2][i] = c0[i] * (1 - b) + c1[i] * b;
        out[3][i] = c1[i];
    }
}

} // namespace KERendVolume
