// stb_vorbis compiled once, with its warnings left to its authors.
//
// Its allocations go through a guard. A damaged stream can make it ask for
// a negative size turned unsigned, or for gigabytes; no sound needs a block
// of more than kLargestBlock, so those get null, which stb_vorbis takes as
// out of memory: the stream does not open. Blocks come zeroed: when the
// headers' comments run out of memory halfway, its clean-up frees every
// entry of the comment list, also those never set. And while a stream
// opens, the guard keeps the blocks it hands out: a set-up that fails
// leaves its scratch blocks behind, which OpenVorbis then frees.

// Everything stb_vorbis includes comes first, so that the guard's macros
// reach only its own calls.
#include <alloca.h>
#include <assert.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <cstddef>
#include <unordered_set>

namespace
{
constexpr std::size_t kLargestBlock = std::size_t{64} << 20;

// The blocks of the stream this thread is opening.
thread_local std::unordered_set<void*>* t_opening = nullptr;

void* GuardedMalloc(std::size_t size)
{
    void* block = size <= kLargestBlock ? calloc(1, size) : nullptr;
    if (block && t_opening)
        t_opening->insert(block);
    return block;
}

void* GuardedRealloc(void* block, std::size_t size)
{
    void* moved = size <= kLargestBlock ? realloc(block, size) : nullptr;
    if (moved && t_opening)
    {
        t_opening->erase(block);
        t_opening->insert(moved);
    }
    return moved;
}

void GuardedFree(void* block)
{
    if (t_opening)
        t_opening->erase(block);
    free(block);
}
} // namespace

#define malloc(size) GuardedMalloc(size)
#define realloc(block, size) GuardedRealloc(block, size)
#define free(block) GuardedFree(block)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wall"
#pragma GCC diagnostic ignored "-Wextra"
#pragma GCC diagnostic ignored "-Wshadow"
#include <stb/stb_vorbis.h>
#pragma GCC diagnostic pop
#undef malloc
#undef realloc
#undef free

#include "Audio/VorbisOpen.h"

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

namespace ke::audio
{
namespace
{
uint32_t ReadU32(const unsigned char* at)
{
    return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 | static_cast<uint32_t>(at[2]) << 16 |
           static_cast<uint32_t>(at[3]) << 24;
}

// The second packet of the pages, when the bytes hold all of it; false when
// they end first. Every page counts, whatever stream its serial number names:
// stb_vorbis reads the pages in their order and never looks at the serial, so
// this is the packet it takes for the comment header.
bool SecondPacket(std::string_view bytes, std::string& packet)
{
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    const size_t size = bytes.size();
    size_t page = 0;
    int packetIndex = 0;
    while (page + 27 <= size && std::memcmp(data + page, "OggS", 4) == 0)
    {
        const size_t segments = data[page + 26];
        const size_t lacing = page + 27;
        if (lacing + segments > size)
            return false;
        size_t body = lacing + segments;
        for (size_t i = 0; i < segments; ++i)
        {
            const size_t length = data[lacing + i];
            if (body + length > size)
                return false;
            if (packetIndex == 1)
                packet.append(reinterpret_cast<const char*>(data + body), length);
            body += length;
            if (length < 255 && ++packetIndex == 2)
                return true;
        }
        page = body;
    }
    return false;
}

bool CommentHeaderFits(const std::string& packet)
{
    const auto* data = reinterpret_cast<const unsigned char*>(packet.data());
    const size_t size = packet.size();
    if (size < 7 || std::memcmp(data, "\x03vorbis", 7) != 0)
        return true; // not a comment header: stb_vorbis refuses it itself
    size_t at = 7;
    auto take = [&](uint64_t length)
    {
        if (length > size - at)
            return false;
        at += static_cast<size_t>(length);
        return true;
    };
    if (size - at < 4)
        return false;
    const uint32_t vendor = ReadU32(data + at);
    at += 4;
    if (!take(vendor) || size - at < 4)
        return false;
    const uint32_t comments = ReadU32(data + at);
    at += 4;
    for (uint32_t i = 0; i < comments; ++i)
    {
        if (size - at < 4)
            return false;
        const uint32_t length = ReadU32(data + at);
        at += 4;
        if (!take(length))
            return false;
    }
    return true;
}
} // namespace

stb_vorbis* OpenVorbis(std::string_view bytes, int* error)
{
    std::string packet;
    const bool tooLarge = bytes.size() >= static_cast<size_t>(std::numeric_limits<int>::max());
    const bool ogg = bytes.size() >= 4 && std::memcmp(bytes.data(), "OggS", 4) == 0;
    if (tooLarge || (ogg && !(SecondPacket(bytes, packet) && CommentHeaderFits(packet))))
    {
        if (error)
            *error = VORBIS_invalid_setup;
        return nullptr;
    }
    std::unordered_set<void*> blocks;
    t_opening = &blocks;
    stb_vorbis* vorbis = stb_vorbis_open_memory(reinterpret_cast<const unsigned char*>(bytes.data()),
                                                static_cast<int>(bytes.size()), error, nullptr);
    t_opening = nullptr;
    if (!vorbis)
        for (void* block : blocks)
            free(block);
    return vorbis;
}
} // namespace ke::audio
