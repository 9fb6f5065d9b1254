/*
 * Gathers small texture and geometry uploads into fixed blocks and converts texels on the CPU
 * where the source format differs from the target. A push transcodes first, then tries to queue;
 * when the batch refuses, one flush through the virtual hook and one retry decide the result, so a
 * flush has to make room. Apart from the batching, the code expands BC1 blocks straight into
 * material words and prepares the shared normal set, whose subset sizes follow from the uniform
 * block size.
 */
#include "kvRendKEVV/KEVVTSegm.h"

#include "BC1/BC1.h"
#include "Core/Image/ETC2Encoder.h"
#include "kvGfxStructs/keVMatTable.h"
#include "kvRendScene/RAtomTSegmMan.h"
#include "kv_t/PrintStream.h"
#include "kv_t/tSampleAttr.h"

#include <algorithm>
#include <cstring>

namespace KERendVolume
{
namespace
{
using Format = _RAtomTSegmMan::_Mat::FrameworkTextureFormat;

// The fallbacks' once-per-process warnings.
enum Fallback
{
    kDxt1ToRgba,
    kRgbaToDxt1,
    kRgbaToEtc2,
    kDxt1ToEtc2,
    kFallbackCount
};
bool g_fallbackNoted[kFallbackCount] = {};

void NoteFallback(Fallback which, int32_t from, int32_t to, bool verySlow)
{
    if (g_fallbackNoted[which])
        return;
    g_fallbackNoted[which] = true;
    kvOut.SetMsgType(kvMsgYellow)
        .WriteStr("Warning: VRAMMultiDataConsumer::PushTSegm: Using single-threaded transcoding ")
        .WriteStr(verySlow ? "(a very slow fallback!)" : "(potentially slow fallback!)")
        .WriteStr(" from ")
        .WriteStr(GetFrameworkTextureFormatName(from, false))
        .WriteStr(" to ")
        .WriteStr(GetFrameworkTextureFormatName(to, false))
        .WriteStr("!\n")
        .SetMsgType(kvMsgGrey);
}

void ReportMissingTranscoding(int32_t from, int32_t to)
{
    kvOut.SetMsgType(kvMsgRed)
        .WriteStr("Error: VRAMMultiDataConsumer::PushTSegm: Transcoding from ")
        .WriteStr(GetFrameworkTextureFormatName(from, false))
        .WriteStr(" to ")
        .WriteStr(GetFrameworkTextureFormatName(to, false))
        .WriteStr(" required but not implemented as a (slow!) fallback!\n")
        .SetMsgType(kvMsgGrey);
}

uint32_t BitsPerTexel(int32_t format)
{
    const int32_t bits = GetFrameworkTextureBitsPerTexel(format);
    return bits > 0 ? static_cast<uint32_t>(bits) : 0;
}

void ShaderError(const char* text, int32_t k = -1)
{
    kvOut.SetMsgType(kvMsgRed).WriteStr("Error: _TSegmMethodData::_ShaderSharedData::_LoadHUNormalsLUT: ").WriteStr(text);
    if (k >= 0)
        kvOut.WriteInt(k).WriteStr(" normals!\n");
    kvOut.SetMsgType(kvMsgGrey);
}
} // namespace

void VRAMMultiDataConsumer::ResetNotesForTest()
{
    std::fill(std::begin(g_fallbackNoted), std::end(g_fallbackNoted), false);
}

void VRAMMultiDataConsumer::SetTargetFormat(int32_t format, int32_t effort)
{
    m_targetFormat = format;
    if (format == Format::TEXTURE_ETC2_PTALPHA)
        m_etc2Effort = effort;
}

void VRAMMultiDataConsumer::ClearTSegmBatch()
{
    m_tsegms = TSegmBatch{};
}

void VRAMMultiDataConsumer::ClearGChunkBatch()
{
    m_gchunks = GChunkBatch{};
}

bool VRAMMultiDataConsumer::Transcode(uint32_t w, uint32_t h, int32_t& format, const void*& data)
{
    const int32_t target = m_targetFormat;
    const bool transcodedTarget = target == Format::TEXTURE_RGBA8888 || target == Format::TEXTURE_DXT1_with_ALPHA ||
                                  target == Format::TEXTURE_ETC2_PTALPHA;
    if (!transcodedTarget || format == target)
        return true;
    const bool fromRgba = format == Format::TEXTURE_RGBA8888;
    const bool fromDxt1 = format == Format::TEXTURE_DXT1_with_ALPHA;
    const bool provided = target == Format::TEXTURE_RGBA8888 ? fromDxt1 : fromRgba || fromDxt1;
    if (!provided)
    {
        ReportMissingTranscoding(format, target);
        // The push still succeeds with this format, so its result of 0 does not tell the caller;
        // _LoadTSegms looks at the batch's format for that reason.
        format = Format::TEXTURE_NOT_SET;
        data = nullptr;
        return true;
    }
    // The scratch holds one TSegm of whole blocks.
    if (w == 0 || h == 0 || w > kMaxTranscodedSide || h > kMaxTranscodedSide || w % 4 != 0 || h % 4 != 0)
        return false;
    // Both sides are now 4 to 64. At 64 x 64 the RGBA scratch is full with 4096 words and the
    // block scratch with 2048 bytes, 8 for each block of 16 texels.
    const auto width = static_cast<int32_t>(w), height = static_cast<int32_t>(h);
    const uint32_t* rgba = static_cast<const uint32_t*>(data);
    if (fromDxt1)
    {
        ke::DecodeBC1Image(static_cast<const uint8_t*>(data), width, height,
                           reinterpret_cast<uint8_t*>(m_rgbaScratch), int64_t{width} * 4);
        rgba = m_rgbaScratch;
    }
    if (target == Format::TEXTURE_RGBA8888)
    {
        NoteFallback(kDxt1ToRgba, format, target, false);
        data = m_rgbaScratch;
    }
    else if (target == Format::TEXTURE_DXT1_with_ALPHA)
    {
        // The source is RGBA here, so m_rgbaScratch is free to take the copy with hardened alpha
        // and the caller's texels stay untouched: 0x76FFFFFF becomes 0x00FFFFFF, 0x77FFFFFF
        // becomes 0xFFFFFFFF.
        NoteFallback(kRgbaToDxt1, format, target, false);
        // Alpha below 0x77 is transparent, whatever threshold the encoder has.
        for (uint32_t i = 0; i < w * h; ++i)
            m_rgbaScratch[i] = (rgba[i] >> 24) < 0x77 ? rgba[i] & 0x00FFFFFFu : rgba[i] | 0xFF000000u;
        ke::EncodeBC1Image(m_blockScratch, m_rgbaScratch, width, height, -1, 2 | uint64_t{2} << 32);
        data = m_blockScratch;
    }
    else
    {
        NoteFallback(fromDxt1 ? kDxt1ToEtc2 : kRgbaToEtc2, format, target, true);
        ke::EncodeETC2Image(width, height, rgba, m_blockScratch, m_etc2Effort);
        data = m_blockScratch;
    }
    // Comes last, because the notes above still print the source format.
    format = target;
    return true;
}

bool VRAMMultiDataConsumer::QueueTSegm(int32_t texture, int32_t x, int32_t y, uint32_t w, uint32_t h, int32_t format,
                                       const void* data)
{
    // Computed in 64 bits, so that the product is not cut to 32 bits before the capacity test. At
    // 32 bits per texel a 64 x 64 TSegm takes 16384 bytes and four fill the block; at 4 bits it
    // takes 2048 and the limit of 16 entries is reached first.
    const uint64_t bytes = uint64_t{w} * BitsPerTexel(format) * h / 8;
    TSegmBatch& batch = m_tsegms;
    if (batch.count > 0 && (texture != batch.texture || w != batch.w || h != batch.h || format != batch.format))
        return false;
    if (batch.count >= kTSegmCapacity || (batch.count + 1) * bytes > kBlockBytes)
        return false;
    if (batch.count == 0)
    {
        batch.texture = texture;
        batch.format = format;
        batch.w = w;
        batch.h = h;
        batch.bytesPerEntry = static_cast<uint32_t>(bytes);
    }
    batch.entries[batch.count] = {x, y, w, h};
    // An entry without bytes may come with a null pointer, as after a transcoding that is not
    // provided.
    if (bytes > 0)
        std::memcpy(m_tsegmData + batch.count * bytes, data, bytes);
    ++batch.count;
    return true;
}

int32_t VRAMMultiDataConsumer::PushTSegm(int32_t texture, int32_t x, int32_t y, uint32_t w, uint32_t h,
                                         int32_t format, const void* data)
{
    if (!Transcode(w, h, format, data))
        return -1;
    if (QueueTSegm(texture, x, y, w, h, format, data))
        return 0;
    // Transcoded texels stay in the scratch across the flush, so the retry does not convert again.
    // The retry fails when the flush left a batch that still does not match or has no room, or
    // when one entry alone exceeds the block.
    if (FlushTSegms() < 0 || !QueueTSegm(texture, x, y, w, h, format, data))
        return -1;
    return 0;
}

bool VRAMMultiDataConsumer::QueueGChunk(int32_t buffer, int32_t elementOffset, int32_t gelmCount, const void* data)
{
    GChunkBatch& batch = m_gchunks;
    if (batch.count > 0 && buffer != batch.buffer)
        return false;
    if (batch.count >= kMaxPieces)
        return false;
    batch.buffer = buffer;
    batch.pieces[batch.count] = {elementOffset, gelmCount};
    uint8_t* piece = m_gchunkData + batch.count * kPieceBytes;
    // Relies on PushGChunk having limited gelmCount to 0..1024; a negative count would turn into a
    // huge size here.
    const uint32_t bytes = static_cast<uint32_t>(gelmCount) * kGelmBytes;
    if (bytes > 0)
        std::memcpy(piece, data, bytes);
    // The slot's tail is cleared, so that no gelms of an earlier batch go along with it: 1000
    // gelms copy 8000 bytes and clear 192.
    std::memset(piece + bytes, 0, kPieceBytes - bytes);
    ++batch.count;
    return true;
}

int32_t VRAMMultiDataConsumer::PushGChunk(int32_t buffer, int32_t elementOffset, int32_t gelmCount, const void* data)
{
    // A piece never spills over its 8192-byte slot.
    if (gelmCount < 0 || gelmCount > kGelmsPerPiece)
        return -1;
    if (QueueGChunk(buffer, elementOffset, gelmCount, data))
        return 0;
    if (FlushGChunks() < 0 || !QueueGChunk(buffer, elementOffset, gelmCount, data))
        return -1;
    return 0;
}

bool VRAMMultiDataConsumer::QueueCommandPair(int32_t a, int32_t b)
{
    // Without a selected pass even an empty batch refuses, so PushCommandPair calls the flush and,
    // unless that selects a pass, returns -1.
    if (m_commands.pass < 0 || m_commands.count >= kCommandCapacity)
        return false;
    m_commands.pairs[m_commands.count][0] = a;
    m_commands.pairs[m_commands.count][1] = b;
    ++m_commands.count;
    return true;
}

int32_t VRAMMultiDataConsumer::PushCommandPair(int32_t a, int32_t b)
{
    if (QueueCommandPair(a, b))
        return 0;
    // A flush that fails leaves the batch full, so the retry tells.
    FlushCommands();
    return QueueCommandPair(a, b) ? 0 : -1;
}

void TranscodeDXT1ToPBR0(uint32_t* destination, const uint8_t* blocks, int32_t w, int32_t h, float p,
                         int32_t pitchBytes)
{
    // Clamped before the conversion, which no float outside int32 (or NaN) survives.
    const float scaled = p * 7.0f + 0.5f;
    // Rounds to the nearest level: p = 0.5 gives 4.0 and level 4, p = 1 gives 7.5 and level 7. NaN
    // fails both comparisons and ends as 0.
    const uint32_t level = scaled >= 7.0f ? 7 : scaled > 0.0f ? static_cast<uint32_t>(scaled) : 0;
    const int32_t pitch = pitchBytes != 0 ? pitchBytes / 4 : w;
    // The source pointer advances only for whole blocks, so the input must hold exactly w / 4
    // blocks per row; texels of a partial block at the right or bottom edge are not written.
    for (int32_t by = 0; by + 4 <= h; by += 4)
        for (int32_t bx = 0; bx + 4 <= w; bx += 4, blocks += 8)
        {
            uint64_t block;
            // The copy allows unaligned input. The shifts below take the first byte as the lowest,
            // which holds on little-endian hosts.
            std::memcpy(&block, blocks, 8);
            const auto c0 = static_cast<uint32_t>(block & 0xFFFF), c1 = static_cast<uint32_t>(block >> 16 & 0xFFFF);
            uint32_t r[4], g[4], b[4];
            bool opaque[4] = {true, true, true, true};
            // The low bits stay zero after the shift: full red, 0xF800, becomes 248 and not 255.
            r[0] = (c0 >> 11) << 3, g[0] = (c0 >> 5 & 0x3F) << 2, b[0] = (c0 & 0x1F) << 3;
            r[1] = (c1 >> 11) << 3, g[1] = (c1 >> 5 & 0x3F) << 2, b[1] = (c1 & 0x1F) << 3;
            // The order of the end colours selects the block's mode; equal ones fall into the mode
            // with a transparent index 3. Red ends of 248 and 0 give 186 and 62 here, but a single
            // mix of 124 in the other branch.
            if (c1 < c0)
            {
                r[2] = (3 * r[0] + r[1]) / 4, g[2] = (3 * g[0] + g[1]) / 4, b[2] = (3 * b[0] + b[1]) / 4;
                r[3] = (r[0] + 3 * r[1]) / 4, g[3] = (g[0] + 3 * g[1]) / 4, b[3] = (b[0] + 3 * b[1]) / 4;
            }
            else
            {
                r[2] = (r[0] + r[1]) / 2, g[2] = (g[0] + g[1]) / 2, b[2] = (b[0] + b[1]) / 2;
                r[3] = g[3] = b[3] = 0;
                opaque[3] = false;
            }
            // The palette is encoded once per block, so the 16 texels below need only a lookup and
            // not an encoding each.
            uint32_t words[4];
            for (int i = 0; i < 4; ++i)
                words[i] = opaque[i] ? KE_VOLUME_MAT::EncodeDielectricMatWord(r[i] | g[i] << 8 | b[i] << 16 | 0xFFu << 24,
                                                                              level, 0)
                                     : 0;
            const auto indices = static_cast<uint32_t>(block >> 32);
            for (int row = 0; row < 4; ++row)
            {
                uint32_t* out = destination + int64_t{by + row} * pitch + bx;
                for (int x = 0; x < 4; ++x)
                    out[x] = words[indices >> (row * 8 + x * 2) & 3];
            }
        }
}

int32_t FloorLog2Byte(uint32_t value)
{
    // The highest set bit of each byte value; the top non-zero byte holds it.
    static const auto table = [] {
        struct Table
        {
            uint8_t bits[256];
        } t{};
        // Halving an index drops its lowest bit, so each entry is one more than the entry of its
        // half: bits[1] is 0, bits[2] is 1 and bits[255] is 7.
        for (int i = 2; i < 256; ++i)
            t.bits[i] = static_cast<uint8_t>(t.bits[i / 2] + 1);
        return t;
    }();
    if (value == 0)
        return 32;
    // For 4096 (0x1000) the shifts by 24 and 16 leave nothing, the shift by 8 leaves 0x10, and the
    // result is 8 + 4 = 12.
    for (int shift = 24; shift > 0; shift -= 8)
        if (value >> shift)
            return shift + table.bits[value >> shift & 0xFF];
    return table.bits[value];
}

int32_t _TSegmMethodData::_ShaderSharedData::uniformBlockBytes = 0;
int32_t _TSegmMethodData::_ShaderSharedData::nominalHUNormalCount = 0;
int32_t _TSegmMethodData::_ShaderSharedData::nominalHUNormalLog2 = 0;

int _TSegmMethodData::_ShaderSharedData::_LoadHUNormalsLUT(const char* path, bool verbose)
{
    // A failure here returns before the nominal values are touched, so they keep what they had.
    if (KE_SAMPLE_ATTR::_HUSet::Init(path, verbose ? KE_SAMPLE_ATTR::kvHUSetVerbose : 0) != 0)
    {
        ShaderError("Failed to init the HU normal set!\n");
        return -1;
    }
    // uniformBlockBytes has to be set before this call. 65536 bytes give n = 16384 and b = 14;
    // 16384 bytes give n = 4096 and b = 12.
    const int32_t n = std::min(std::max(uniformBlockBytes, 0) / 4, 16384);
    const int32_t b = FloorLog2Byte(static_cast<uint32_t>(n));
    // The remainder keeps the shift within the int's width when n is 0, for which b is 32.
    nominalHUNormalCount = 1 << (b % 32);
    nominalHUNormalLog2 = b;
    if (verbose)
        kvOut.WriteStr("Nominally UBO would contain ")
            .WriteInt(nominalHUNormalCount)
            .WriteStr(" HU normals (the actual number may be smaller if reduced-size debug-normals-array is used)\n");

    struct Map
    {
        int32_t pow;
        const char* text;
    };
    const Map maps[] = {
        {14, "Failed to init HU normal subset map for metallic materials 2^"},
        {13, "Failed to init HU normal subset map for dielectric mateirals 2^"},
        {10, "Failed to init HU normal subset map for debugging purposes 2^"},
        {11, "Failed to init HU normal subset map for debugging purposes 2^"},
        {12, "Failed to init HU normal subset map for debugging purposes 2^"},
    };
    for (const Map& map : maps)
    {
        // A small uniform block makes several maps fall together: with b = 12 the entries for 14,
        // 13 and 12 all ask for 12.
        const int32_t k = std::min(b, map.pow);
        if (KE_SAMPLE_ATTR::_N16Sample::_NLUT::_InitHUSubsetMap(k) != 0)
        {
            ShaderError(map.text, k);
            return -1;
        }
    }
    return 0;
}

} // namespace KERendVolume
