// The VRAM data loader of the renderable voxel object: TSegms through the
// staging image into the framework textures, GChunk pieces into the GChunk
// stream, each checked against what it is written into first.

#include "Core/Image/PixelFormat.h"
#include "Core/System/Log.h"
#include "Core/Time/FrameBudget.h"
#include "Renderer/Textures/Texture.h"
#include "Studio/Kelvora/VPuzzleObject.h"
#include "kvRendKEVV/KEVVRendContext.h"
#include "kvRendScene/RAtomTSegmMan.h"
#include "kv_t/PrintStream.h"

#include <cstring>
#include <string>

namespace ke::studio
{
namespace
{
using KERendVolume::_RAtomTSegmMan;

constexpr double kNotePeriodSeconds = 10.0;
// Counted in transcodes, not seconds: the warning appears at the first one and then at each
// further hundred thousand.
constexpr uint64_t kTranscodeNotePeriod = 100000;

// A site's line passes at its first call, then once per period of
// application time.
struct RateLimitedNote
{
    // Tells "never passed" apart from "passed at time 0", so the first call passes even in the
    // first ten seconds of application time.
    bool used = false;
    double last = 0.0;

    bool Pass()
    {
        const double now = FrameBudget::Get().appTime;
        // After a line passes at 5 s, calls at 14.9 s are refused and one at 15 s passes. Refused
        // calls leave the time alone, so a steady stream of them cannot push the next line back.
        if (used && now - last < kNotePeriodSeconds)
            return false;
        used = true;
        last = now;
        return true;
    }
};

// One limiter for each kind of refusal, so that a frequent error does not silence a different one.
// The single g_notes instance is shared by all loaders, and short-lived loaders therefore do not
// start the periods afresh.
struct LoaderNotes
{
    RateLimitedNote noMaterial, badMaterialFormat, tooLarge, badIndex, badRectangle, badBlocks, noData, incompatible,
        badGChunkRun;
    uint64_t transcodeUses = 0;
};
LoaderNotes g_notes;

// The text is made only when the line passes: a peer that keeps sending a
// refused push costs no message building.
template <typename MakeText>
void PrintError(RateLimitedNote& note, const MakeText& makeText)
{
    // The message type goes back to grey after the line, so the red does not carry over to later
    // output.
    if (note.Pass())
        kvOut.SetMsgType(kvMsgRed).WriteStr(makeText().c_str()).SetMsgType(kvMsgGrey);
}

const std::string kPushPrefix = "Error: VPuzzleObject::VRAMDataLoader::PushTSegmToTargetRenderer: ";

// What the copy needs to know about a texel format: the staging image's pixel format, how rows are
// measured, and the name used in messages.
struct SourceFormat
{
    PixelFormat pixelFormat;
    // 32-bit texels, or 4-bit ones in blocks of 4 x 4.
    bool blocks;
    const char* debugName;
};

// The texel formats that TSegms come in, by framework texture format.
bool FindSourceFormat(int32_t format, SourceFormat& out)
{
    // The PBR texels are carried as plain 32-bit integers, since only their bits are copied. For
    // an unknown format the out parameter stays as it was, so callers must test the result.
    switch (format)
    {
    case _RAtomTSegmMan::_Mat::TEXTURE_RGBA8888: out = {PixelFormat::RGBA8888, false, "RGBA8888"}; return true;
    case _RAtomTSegmMan::_Mat::TEXTURE_DXT1_with_ALPHA:
        out = {PixelFormat::DXT1_with_ALPHA, true, "DXT1_with_ALPHA"};
        return true;
    case _RAtomTSegmMan::_Mat::TEXTURE_PBR_FMT0: out = {PixelFormat::UInt32, false, "PBR_FMT0-as-UInt32"}; return true;
    case _RAtomTSegmMan::_Mat::TEXTURE_ETC2_PTALPHA:
        out = {PixelFormat::ETC2_RGBA_PUNCHTHROUGH_ALPHA, true, "ETC2_RGBA_PUNCHTHROUGH_ALPHA"};
        return true;
    default: return false;
    }
}

// Bytes of one row: a row of texels, or of 4 x 4 blocks of 8 bytes.
uint64_t RowBytes(const SourceFormat& format, uint32_t w) { return format.blocks ? uint64_t{w} / 4 * 8 : uint64_t{w} * 4; }
// Block formats have one stored row per four texel rows: a height of 64 gives 16 rows.
uint32_t RowCount(const SourceFormat& format, uint32_t h) { return format.blocks ? h / 4 : h; }

// The TSegm's rows into the staging image's top-left corner; the rest of
// the image is zero.
void CopyPadded(Image& staging, const SourceFormat& format, uint32_t w, uint32_t h, const uint8_t* data)
{
    Image::MipLevel& level = staging.levels.front();
    const auto stagingWidth = static_cast<uint32_t>(level.width);
    // The source rows lie tightly packed while the image's rows are a full staging width apart.
    // For a block format with a 64-wide image and a 32-wide TSegm the pitch is 128 bytes and the
    // row 64, so row 3 is read from byte 192 and written to byte 384.
    const uint64_t pitch = RowBytes(format, stagingWidth), row = RowBytes(format, w);
    // The image is reused from push to push, so a smaller TSegm would leave texels of the previous
    // one around it. A TSegm of full size overwrites everything and skips the clearing.
    if (w != stagingWidth || h != static_cast<uint32_t>(level.height))
        std::memset(level.pixels, 0, level.byteSize);
    // Relies on the caller having checked that w and h fit the image and, for block formats, are
    // multiples of 4.
    for (uint32_t r = 0; r < RowCount(format, h); ++r)
        std::memcpy(level.pixels + r * pitch, data + r * row, row);
}
} // namespace

void VPuzzleObject::ResetLoaderNotesForTest() { g_notes = {}; }

VPuzzleObject::VRAMDataLoader::VRAMDataLoader(VPuzzleObject& object) : m_object(object)
{
    // The first TSegm material decides the format the batches are prepared in; without one, no
    // target format is set here.
    if (const _RAtomTSegmMan::_Mat* mat = KERendVolume::_KEVVRendContext::Get().GetVram().TSegms().GetMat(0))
        SetTargetFormat(mat->format, kDefaultEtc2Effort);
}

// Whatever is still batched is written out here, so the object must outlive its loader. The
// results are dropped, as a destructor has no way to return them.
VPuzzleObject::VRAMDataLoader::~VRAMDataLoader()
{
    FlushTSegms();
    FlushGChunks();
}

// Pushes the batch one TSegm at a time. A failed push does not stop the others; it only turns the
// result into -1.
int32_t VPuzzleObject::VRAMDataLoader::FlushTSegms()
{
    const TSegmBatch& batch = GetTSegmBatch();
    int32_t result = 0;
    // A TSegm left without a format could not be transcoded: it is not written.
    for (uint32_t i = 0; i < batch.count && batch.format >= 0; ++i)
    {
        const TSegmEntry& e = batch.entries[i];
        if (PushTSegmToTargetRenderer(batch.texture, e.x, e.y, e.w, e.h, batch.format, TSegmBatchData(i)) < 0)
            result = -1;
    }
    // Cleared even after a failure, so refused TSegms are dropped and not tried again at the next
    // flush.
    ClearTSegmBatch();
    return result;
}

// Works like FlushTSegms: every piece is tried, one failure makes the result -1, and the batch is
// emptied either way.
int32_t VPuzzleObject::VRAMDataLoader::FlushGChunks()
{
    const GChunkBatch& batch = GetGChunkBatch();
    int32_t result = 0;
    for (uint32_t i = 0; i < batch.count; ++i)
        if (WriteGChunks(batch.pieces[i].elementOffset, batch.pieces[i].gelmCount, GChunkBatchData(i)) < 0)
            result = -1;
    ClearGChunkBatch();
    return result;
}

// Brings one TSegm into the staging image and writes that image into a framework texture at (x,
// y). All checks come before the first byte is copied, so a refused push leaves the texture and
// the image's texels unchanged. Returns 0 on success and -1 otherwise.
int32_t VPuzzleObject::VRAMDataLoader::PushTSegmToTargetRenderer(int32_t texture, int32_t x, int32_t y, uint32_t w,
                                                                 uint32_t h, int32_t format, const void* data)
{
    SourceFormat source;
    if (!FindSourceFormat(format, source))
        return -1;
    // Kept in the object and not in the loader: it is created by the first push that needs it and
    // reused by later loaders, so its size and format stay those of the material at that time.
    std::optional<Image>& staging = m_object.m_staging;
    SourceFormat target;
    if (!staging)
    {
        const _RAtomTSegmMan::_Mat* mat = KERendVolume::_KEVVRendContext::Get().GetVram().TSegms().GetMat(0);
        if (!mat)
        {
            PrintError(g_notes.noMaterial,
                       [&] { return kPushPrefix + "Cannot upload tsegm - no valid tsegm material found\n"; });
            return -1;
        }
        const int32_t cellW = mat->tsegmSize[0], cellH = mat->tsegmSize[1];
        // This call also fills target, whose pixel format the new image takes. The size limits
        // ensure that an image of one cell can fit into a framework texture at all.
        if (!FindSourceFormat(mat->format, target) || cellW <= 0 || cellH <= 0 || cellW > kTextureSide ||
            cellH > kTextureSide)
        {
            PrintError(g_notes.badMaterialFormat, [&] {
                return kPushPrefix + "Unsupported texel format of tsegm texture - cannot create "
                                     "helper image for tsegm upload\n";
            });
            return -1;
        }
        // Zero-filled: the first TSegm may be smaller than a cell or of
        // another format, and only its own bytes are read.
        staging.emplace(TVector2<int>{cellW, cellH}, target.pixelFormat);
        kvOut.WriteStr("Created helper_tsegm_image as a ")
            .WriteInt(cellW)
            .WriteStr("x")
            .WriteInt(cellH)
            .WriteStr(" image with ")
            .WriteStr(target.debugName)
            .WriteStr(" format.\n");
    }
    Image& image = *staging;
    const Image::MipLevel& level = image.levels.front();
    const auto stagingW = static_cast<uint32_t>(level.width), stagingH = static_cast<uint32_t>(level.height);
    // Smaller TSegms are accepted and padded with zeros; larger ones would be written past the
    // image's rows.
    if (w > stagingW || h > stagingH)
    {
        PrintError(g_notes.tooLarge, [&] {
            return kPushPrefix + "Cannot push tsegm - incoming tsegm too large (" + std::to_string(w) + "x" +
                   std::to_string(h) + ") while currently used tsegms are smaller (" + std::to_string(stagingW) + "x" +
                   std::to_string(stagingH) + ")\n";
        });
        return -1;
    }
    const std::vector<std::unique_ptr<renderer::Texture>>& textures = m_object.m_textures;
    // The sign is tested first, because a negative index cast to size_t would become a huge
    // number.
    if (texture < 0 || static_cast<size_t>(texture) >= textures.size())
    {
        PrintError(g_notes.badIndex, [&] {
            return kPushPrefix + "Cannot push tsegm - texture index " + std::to_string(texture) + " is outside the " +
                   std::to_string(textures.size()) + " framework textures\n";
        });
        return -1;
    }
    // The whole staging image is written, whatever the TSegm's own size.
    if (x < 0 || y < 0 || int64_t{x} + stagingW > kTextureSide || int64_t{y} + stagingH > kTextureSide)
    {
        PrintError(g_notes.badRectangle, [&] {
            return kPushPrefix + "Cannot push tsegm - rectangle at (" + std::to_string(x) + ", " + std::to_string(y) +
                   ") of " + std::to_string(stagingW) + "x" + std::to_string(stagingH) + " leaves the texture of " +
                   std::to_string(kTextureSide) + "x" + std::to_string(kTextureSide) + "\n";
        });
        return -1;
    }
    // The row arithmetic divides by 4 and drops the remainder: a width of 6 would count as a
    // single block and lose two columns.
    if (source.blocks && (w % 4 != 0 || h % 4 != 0))
    {
        PrintError(g_notes.badBlocks, [&] {
            return kPushPrefix + "Cannot push tsegm - " + std::to_string(w) + "x" + std::to_string(h) +
                   " is not made of whole 4x4 blocks\n";
        });
        return -1;
    }
    if (!data)
    {
        PrintError(g_notes.noData, [&] { return kPushPrefix + "Cannot push tsegm - no texels\n"; });
        return -1;
    }
    const auto* bytes = static_cast<const uint8_t*>(data);
    const PixelFormat stagingFormat = image.format;
    // Equal formats are copied row by row, DXT1 with alpha is transcoded into a 32-bit image, and
    // every other pairing is refused.
    if (stagingFormat == source.pixelFormat)
        CopyPadded(image, source, w, h, bytes);
    else if ((stagingFormat == PixelFormat::R32f || stagingFormat == PixelFormat::UInt32) &&
             source.pixelFormat == PixelFormat::DXT1_with_ALPHA)
    {
        // The count is tested before it goes up, so use 0 warns, uses 1 to 99999 stay quiet and
        // use 100000 warns again.
        if (g_notes.transcodeUses++ % kTranscodeNotePeriod == 0)
        {
            kvOut.SetMsgType(kvMsgYellow)
                .WriteStr("Warning: VPuzzleObject::VRAMDataLoader::PushTSegmToTargetRenderer: Using fallback to "
                          "transcode DXT1wA source tsegm to PBR0 destination tsegm - this is fast, single-threaded "
                          "code, but this is the wrong place to do it (dbgFmtStr=")
                .WriteStr(source.debugName)
                .WriteStr(")!\n")
                .SetMsgType(kvMsgGrey);
            KE_LOG_WARN("VPuzzleObject::VRAMDataLoader::PushTSegmToTargetRenderer: Using fallback to transcode DXT1wA "
                        "source tsegm to PBR0 destination tsegm - this is fast, single-threaded code, but this is the "
                        "wrong place to do it (dbgFmtStr={})!",
                        source.debugName);
        }
        Image::MipLevel& out = image.levels.front();
        // The same padding rule as in CopyPadded, needed here because the transcoder writes
        // straight into the image.
        if (w != stagingW || h != stagingH)
            std::memset(out.pixels, 0, out.byteSize);
        // The last argument is the destination's row pitch in bytes, four per texel: an image 64
        // texels wide has 256. It comes from the image's width and not from w, so a narrower TSegm
        // still lands on the right rows.
        KERendVolume::TranscodeDXT1ToPBR0(reinterpret_cast<uint32_t*>(out.pixels), bytes, static_cast<int32_t>(w),
                                          static_cast<int32_t>(h), 1.0f, static_cast<int32_t>(stagingW * 4));
    }
    else
    {
        const char* sourceName = pixelformat::GetName(source.pixelFormat);
        const char* destName = pixelformat::GetName(stagingFormat);
        // Pass records the time when it succeeds, so it is asked once for both outputs; a second
        // call for the log would be refused.
        if (g_notes.incompatible.Pass())
        {
            kvOut.SetMsgType(kvMsgRed)
                .WriteStr((kPushPrefix + "Incompatible tsegm format pushed to consumer, source is '" + sourceName +
                           "', dest is '" + destName + "' (dbgFmtStr=" + source.debugName + ")!\n")
                              .c_str())
                .SetMsgType(kvMsgGrey);
            KE_LOG_ERROR("VPuzzleObject::VRAMDataLoader::PushTSegmToTargetRenderer: Incompatible tsegm format pushed "
                         "to consumer, source is '{}', dest is '{}' (dbgFmtStr={})!",
                         sourceName, destName, source.debugName);
        }
    }
    // The whole image goes out, padding included, so a small TSegm also clears the rest of the
    // area it is written to.
    return textures[static_cast<size_t>(texture)]->UpdateByImage(image, x, y, 0) ? 0 : -1;
}

int32_t VPuzzleObject::VRAMDataLoader::WriteGChunks(int32_t offset, int32_t gelmCount, const void* data)
{
    // An empty piece counts as written, whatever its offset or data pointer; this has to come
    // before the null test below.
    if (gelmCount == 0)
        return 0;
    const uint64_t streamBytes = m_object.GetGChunkStreamBytes();
    // Negative values are ruled out before the casts to unsigned, and the 64-bit sum of two 32-bit
    // values cannot overflow. In a stream of 100 elements, 10 elements at offset 90 just fit,
    // while 11 are refused.
    if (offset < 0 || gelmCount < 0 || !data ||
        (uint64_t(offset) + uint64_t(gelmCount)) * kGChunkElementBytes > streamBytes)
    {
        PrintError(g_notes.badGChunkRun, [&] {
            return "Error: VPuzzleObject::VRAMDataLoader::FlushGChunks: Cannot write gchunks - " +
                   std::to_string(gelmCount) + " elements at element " + std::to_string(offset) +
                   " do not lie inside the stream of " + std::to_string(streamBytes / kGChunkElementBytes) +
                   " elements\n";
        });
        return -1;
    }
    // Offsets and counts arrive in elements and the stream is addressed in bytes, hence the
    // multiplication of both. A failed update becomes -1, which FlushGChunks passes on.
    return m_object.m_vertexBuffer.UpdateStream(0, uint64_t(offset) * kGChunkElementBytes, data,
                                                uint64_t(gelmCount) * kGChunkElementBytes, false)
               ? 0
               : -1;
}
} // namespace ke::studio
