#pragma once

// The ETC2 encoder of 32-bit RGBA pixels into RGB8_PUNCHTHROUGH_ALPHA1 blocks
// (8 bytes per 4 x 4 pixels, byte 0 holding the top bits of the 64-bit block
// word, as the Khronos format stores them).
//
// A pixel is a u32 with red in bits 0-7, green 8-15, blue 16-23 and alpha
// 24-31; it is visible when its alpha is exactly 255. A block with any other
// alpha is coded with the opaque bit clear: its hidden pixels get the
// transparent index and every visible one another index.
//
// The search tries the differential mode (both sub-block orientations), then
// the T mode and the H mode, never the planar mode, and keeps the block of
// least error: the sum over visible pixels of the absolute red, green and
// blue differences between the pixel and its decoded colour, the first block
// found winning ties. The quality level bounds the search: from 10 the T mode
// is tried even when a differential block exists, from 20 each base colour
// channel tries two roundings, above 20 the H mode is tried, from 50 (T) and
// 60 (H) 64 colour pairs with every distance, above 90 every table row in
// the differential mode. An H-mode pair of equal colours can only carry an
// odd distance, so even distances are not tried for it.
//
// Pure functions: no allocation, no shared state, any thread.

#include <cstdint>

namespace ke
{
struct ETC2BlockResult
{
    uint8_t bytes[8] = {};
    // The largest value until a block is found.
    int32_t error = INT32_MAX;
};

// Searches the modes for the 16 pixels (row by row) and keeps in `result`
// the block of least error, when smaller than the error it already holds;
// returns the result's error.
int32_t EncodeETC2Block(const uint32_t pixels[16], int32_t quality, ETC2BlockResult& result);

// Every 4 x 4 block of a width x height image (rows of width pixels back to
// back; both sides multiples of 4), each with a fresh result, to block index
// by x (width / 4) + bx of `blocks`.
void EncodeETC2Image(int32_t width, int32_t height, const uint32_t* pixels, uint8_t* blocks, int32_t quality);
} // namespace ke
