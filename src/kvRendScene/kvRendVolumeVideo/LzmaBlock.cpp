/*
 * Wraps liblzma's raw LZMA1 coder for blocks that are encoded and decoded in a single call. The
 * encoder puts five property bytes in front of the stream, and the decoder rebuilds its options
 * from them. Both use the extended LZMA1 filter, which is given the decoded length up front, so no
 * end marker is needed. Failures are reported by the return value.
 */
#include "kvRendScene/kvRendVolumeVideo/LzmaBlock.h"

#include <lzma.h>

#include <algorithm>
#include <cstdlib>

namespace
{

constexpr uint32_t kDictionaryBytes = 1 << 16;

} // namespace

bool kvLzmaEncodeBlock(const uint8_t* data, size_t size, std::vector<uint8_t>& out)
{
    lzma_options_lzma options;
    if (lzma_lzma_preset(&options, 1))
        return false;
    options.dict_size = kDictionaryBytes;
    options.lc = 3;
    options.lp = 0;
    options.pb = 2;
    options.mode = LZMA_MODE_FAST;
    options.mf = LZMA_MF_HC4;
    options.nice_len = 32;
    options.ext_flags = 0; // no end marker
    lzma_set_ext_size(options, size);
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};

    const size_t start = out.size();
    // The first byte packs pb, lp and lc as (2 * 5 + 0) * 9 + 3 = 93, and the other four are the
    // dictionary size 65536, low byte first. The decoder learns the options from here, so these
    // bytes have to change together with the settings above.
    const uint8_t properties[kLzmaPropertyBytes] = {(2 * 5 + 0) * 9 + 3, 0, 0, 1, 0};
    out.insert(out.end(), properties, properties + kLzmaPropertyBytes);
    lzma_stream stream = LZMA_STREAM_INIT;
    if (lzma_raw_encoder(&stream, filters) != LZMA_OK)
    {
        out.resize(start);
        return false;
    }
    stream.next_in = data;
    stream.avail_in = size;
    uint8_t chunk[1 << 16];
    lzma_ret result;
    do
    {
        stream.next_out = chunk;
        stream.avail_out = sizeof(chunk);
        result = lzma_code(&stream, LZMA_FINISH);
        out.insert(out.end(), chunk, chunk + (sizeof(chunk) - stream.avail_out));
    } while (result == LZMA_OK);
    lzma_end(&stream);
    if (result != LZMA_STREAM_END)
    {
        // Takes back the property bytes and partial output, so the earlier content of out is
        // unchanged.
        out.resize(start);
        return false;
    }
    return true;
}

int64_t kvLzmaDecodeBlock(const uint8_t* block, size_t blockSize, uint8_t* out, size_t capacity)
{
    if (blockSize < kLzmaPropertyBytes)
        return -1;
    lzma_filter filter = {LZMA_FILTER_LZMA1, nullptr};
    if (lzma_properties_decode(&filter, nullptr, block, kLzmaPropertyBytes) != LZMA_OK)
        return -1;
    auto* options = static_cast<lzma_options_lzma*>(filter.options);
    // No window needs to be larger than the whole output: a block claiming a
    // huge dictionary gets no huge allocation.
    options->dict_size = std::min<uint64_t>(options->dict_size, std::max<uint64_t>(capacity, LZMA_DICT_SIZE_MIN));
    filter.id = LZMA_FILTER_LZMA1EXT;
    options->ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
    lzma_set_ext_size(*options, capacity);
    lzma_filter filters[2] = {filter, {LZMA_VLI_UNKNOWN, nullptr}};
    lzma_stream stream = LZMA_STREAM_INIT;
    const lzma_ret init = lzma_raw_decoder(&stream, filters);
    // lzma_properties_decode allocated the options, and they are needed just until the decoder is
    // set up, whether that works or not.
    free(options);
    if (init != LZMA_OK)
        return -1;
    stream.next_in = block + kLzmaPropertyBytes;
    stream.avail_in = blockSize - kLzmaPropertyBytes;
    stream.next_out = out;
    stream.avail_out = capacity;
    const lzma_ret result = lzma_code(&stream, LZMA_FINISH);
    const int64_t decoded = static_cast<int64_t>(capacity - stream.avail_out);
    lzma_end(&stream);
    return result == LZMA_STREAM_END ? decoded : -1;
}
