/*
 * Packs and unpacks single LZMA blocks through liblzma's raw coder, while the five property bytes
 * in front of the stream are written and read by hand. Both decoders first run ParseProps over
 * those bytes, so that the filter is set up as the encoder's was. One decoder then fills a buffer
 * of known length in a single call; the other grows its output step by step until it meets the end
 * marker.
 */
#include "Core/File/LzmaBlock.h"

#include <lzma.h>

#include <algorithm>
#include <cstring>

namespace ke
{
namespace
{
// The first byte packs lc + 9 * (lp + 5 * pb): 0x5D is 93, which gives lc 93 % 9 = 3, lp 10 % 5 =
// 0 and pb 93 / 45 = 2. The caller must have checked that all five bytes are there.
bool ParseProps(const uint8_t* props, lzma_options_lzma& options)
{
    std::memset(&options, 0, sizeof(options));
    const uint32_t d = props[0];
    if (d >= 9 * 5 * 5)
        return false;
    options.lc = d % 9;
    options.lp = (d / 9) % 5;
    options.pb = d / 45;
    if (options.lc + options.lp > LZMA_LCLP_MAX)
        return false;
    std::memcpy(&options.dict_size, props + 1, 4);
    if (options.dict_size < LZMA_DICT_SIZE_MIN)
        options.dict_size = LZMA_DICT_SIZE_MIN;
    return true;
}
} // namespace

bool LzmaEncodeBlock(const void* src, size_t n, std::vector<uint8_t>& block)
{
    lzma_options_lzma options;
    if (lzma_lzma_preset(&options, 1))
        return false;
    options.dict_size = 65536;
    options.lc = 3;
    options.lp = 0;
    options.pb = 2;
    options.mode = LZMA_MODE_FAST;
    options.mf = LZMA_MF_HC4;
    options.nice_len = 32;
    options.ext_flags = 0;
    lzma_set_ext_size(options, n);
    const lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    // Leaves room for input that does not shrink; an empty source still gets 138 bytes. The coder
    // fails rather than write past the end.
    block.resize(kLzmaPropsBytes + n + n / 3 + 133);
    block[0] = uint8_t(options.lc + options.lp * 9 + options.pb * 45);
    std::memcpy(block.data() + 1, &options.dict_size, 4);
    // Starting behind the properties makes the coder append after them, so outPos ends as the
    // length of the whole block.
    size_t outPos = kLzmaPropsBytes;
    if (lzma_raw_buffer_encode(filters, nullptr, static_cast<const uint8_t*>(src), n, block.data(), &outPos,
                               block.size()) != LZMA_OK)
        return false;
    block.resize(outPos);
    return true;
}

bool LzmaDecodeBlock(const uint8_t* block, size_t blockLength, uint8_t* dst, size_t decodedLength)
{
    lzma_options_lzma options;
    if (blockLength < kLzmaPropsBytes || !ParseProps(block, options))
        return false;
    // Nothing to decode: the coder would only report that it has no room.
    if (decodedLength == 0)
        return true;
    // No match reaches further back than the decoded length: a larger
    // dictionary in the properties would only be allocated, never used.
    options.dict_size = uint32_t(std::clamp<uint64_t>(options.dict_size, LZMA_DICT_SIZE_MIN, decodedLength));
    options.ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
    lzma_set_ext_size(options, decodedLength);
    const lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    size_t inPos = kLzmaPropsBytes, outPos = 0;
    const lzma_ret ret =
        lzma_raw_buffer_decode(filters, nullptr, block, &inPos, blockLength, dst, &outPos, decodedLength);
    // A stream that stops early leaves outPos short and is refused even if the coder reports no
    // error.
    return (ret == LZMA_OK || ret == LZMA_STREAM_END) && outPos == decodedLength;
}

bool LzmaDecodeBlockToEnd(const uint8_t* block, size_t blockLength, std::vector<uint8_t>& out, size_t maxLength)
{
    lzma_options_lzma options;
    if (blockLength < kLzmaPropsBytes || !ParseProps(block, options))
        return false;
    // The inner max keeps the upper bound from falling below the lower one for a tiny maxLength,
    // as std::clamp requires.
    options.dict_size = uint32_t(std::clamp<uint64_t>(options.dict_size, LZMA_DICT_SIZE_MIN,
                                                      std::max<uint64_t>(maxLength, LZMA_DICT_SIZE_MIN)));
    options.ext_flags = 0;
    // UINT64_MAX stands for an unknown size, so only an end marker can finish the stream.
    lzma_set_ext_size(options, UINT64_MAX);
    const lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    lzma_stream stream = LZMA_STREAM_INIT;
    if (lzma_raw_decoder(&stream, filters) != LZMA_OK)
        return false;
    out.clear();
    stream.next_in = block + kLzmaPropsBytes;
    stream.avail_in = blockLength - kLzmaPropsBytes;
    lzma_ret ret = LZMA_OK;
    size_t produced = 0;
    while (ret == LZMA_OK)
    {
        if (produced == out.size())
        {
            // The output is full and no end was seen: ret is still LZMA_OK, which makes the result
            // false.
            if (out.size() >= maxLength)
                break;
            // Grows to 64 KiB, 128 KiB, 256 KiB and so on, cut off at maxLength.
            out.resize(std::min(maxLength, std::max<size_t>(out.size() * 2, 65536)));
        }
        // Set anew on each pass, because the resize may have moved the buffer.
        stream.next_out = out.data() + produced;
        stream.avail_out = out.size() - produced;
        // All input is there from the start, hence LZMA_FINISH. A truncated stream leaves the loop
        // with LZMA_BUF_ERROR once the coder can make no more progress.
        ret = lzma_code(&stream, LZMA_FINISH);
        produced = out.size() - stream.avail_out;
    }
    lzma_end(&stream);
    out.resize(produced);
    return ret == LZMA_STREAM_END;
}
} // namespace ke
