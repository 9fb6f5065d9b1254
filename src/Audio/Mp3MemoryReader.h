#pragma once

// libmpg123 reads a file's bytes from memory through ReadMemory and
// SeekMemory (its replaced reader), with a Mp3MemoryReader as the handle.

#include <sys/types.h>

#include <cstddef>
#include <string_view>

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
} // namespace ke::audio
