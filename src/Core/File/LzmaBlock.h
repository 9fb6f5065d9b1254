#pragma once

// The one-call LZMA block codec of the .kv voxel files and the KEVV stream
// files: a block is 5 property bytes (lc, lp,
// pb as one byte, then the u32 dictionary size) followed by the raw LZMA
// stream. The encoder writes no end marker, so the caller keeps the decoded
// length next to the block; the decoder also accepts a stream that ends with
// an end marker.
//
// Encoding uses lc 3, lp 0, pb 2, a 64 KiB dictionary, fast mode, the hc4
// match finder and nice length 32: properties 5D 00 00 01 00.
//
// All functions are thread-safe and allocate only what they return or what
// the caller bounds (a dictionary size in the properties is capped by the
// decoded length); none throws.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ke
{
inline constexpr size_t kLzmaPropsBytes = 5;

// The block for n source bytes (at least the 5 property bytes); false when
// the encoder fails.
bool LzmaEncodeBlock(const void* src, size_t n, std::vector<uint8_t>& block);

// Decodes a block whose decoded length is known into exactly that many bytes
// at dst. False for a block shorter than the properties, bad properties or a
// stream that does not decode to exactly decodedLength bytes.
bool LzmaDecodeBlock(const uint8_t* block, size_t blockLength, uint8_t* dst, size_t decodedLength);

// Decodes a block of unknown decoded length, which must end with an end
// marker, into out; false when it does not, or when it would decode to more
// than maxLength bytes.
bool LzmaDecodeBlockToEnd(const uint8_t* block, size_t blockLength, std::vector<uint8_t>& out, size_t maxLength);
} // namespace ke
