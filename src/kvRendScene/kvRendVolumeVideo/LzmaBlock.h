#pragma once

// One-call LZMA blocks: 5 property bytes (lc 3, lp 0, pb 2, 64 KiB
// dictionary: 5D 00 00 01 00), then the raw LZMA1 stream without an end
// marker; the decoded length is stored by the caller. The decoder also takes
// streams that end with a marker.

#include <cstddef>
#include <cstdint>
#include <vector>

constexpr size_t kLzmaPropertyBytes = 5;

// Appends the block of the bytes to out; false when the encoder fails.
bool kvLzmaEncodeBlock(const uint8_t* data, size_t size, std::vector<uint8_t>& out);
// Decodes a block of exactly `capacity` bytes into out: the decoded length,
// or -1 on a malformed block.
int64_t kvLzmaDecodeBlock(const uint8_t* block, size_t blockSize, uint8_t* out, size_t capacity);
