/*
 * Serves a file's bytes already in memory to libmpg123 in place of a file: reads advance the
 * reader's position and seeks set it, both keeping it between 0 and the byte count.
 */
#include "Audio/Mp3MemoryReader.h"

#include <mpg123.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace ke::audio
{
ssize_t ReadMemory(void* handle, void* buffer, size_t count)
{
    auto* reader = static_cast<Mp3MemoryReader*>(handle);
    // Cannot wrap as long as the position stays within the bytes; at their end it is 0, and the 0
    // returned then means end of file.
    const size_t left = reader->bytes.size() - static_cast<size_t>(reader->position);
    const size_t taken = std::min(count, left);
    std::memcpy(buffer, reader->bytes.data() + reader->position, taken);
    reader->position += static_cast<off_t>(taken);
    return static_cast<ssize_t>(taken);
}

off_t SeekMemory(void* handle, off_t offset, int whence)
{
    auto* reader = static_cast<Mp3MemoryReader*>(handle);
    const off_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? reader->position
                                                                   : static_cast<off_t>(reader->bytes.size());
    const off_t target = base + offset;
    if (target < 0 || target > static_cast<off_t>(reader->bytes.size()))
        return -1;
    reader->position = target;
    return target;
}

void SetUpMp3Decoder(mpg123_handle* handle)
{
    mpg123_param(handle, MPG123_ADD_FLAGS, MPG123_QUIET | MPG123_SKIP_ID3V2, 0.0);
    // Drops every output format first, so that only the pairs added below stay accepted.
    mpg123_format_none(handle);
    const long* rates = nullptr;
    size_t rateCount = 0;
    mpg123_rates(&rates, &rateCount);
    for (size_t i = 0; i < rateCount; ++i)
        mpg123_format(handle, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16);
}
} // namespace ke::audio
