#pragma once

// libmpg123 reads a file's bytes from memory through ReadMemory and
// SeekMemory (its replaced reader), with a Mp3MemoryReader as the handle.
// Both MP3 routes (the whole-file decode and the streamed music) set their
// decoder up with SetUpMp3Decoder.

#include <sys/types.h>

#include <cstddef>
#include <string_view>

struct mpg123_handle_struct;

namespace ke::audio
{
struct Mp3MemoryReader
{
    std::string_view bytes;
    off_t position = 0;
};

// Copies up to `count` bytes from the reader's position on; gives how many.
ssize_t ReadMemory(void* handle, void* buffer, size_t count);
// Moves the position as lseek would (SEEK_SET, SEEK_CUR, SEEK_END); -1 and
// no move for a target before the start or past the end.
off_t SeekMemory(void* handle, off_t offset, int whence);

// Quiet, 16-bit output at any rate in mono or stereo, and ID3v2 tags skipped
// unread: a tag's header claims up to 256 MiB, which the decoder would
// allocate before it finds that the file holds a few bytes.
void SetUpMp3Decoder(mpg123_handle_struct* handle);
} // namespace ke::audio
