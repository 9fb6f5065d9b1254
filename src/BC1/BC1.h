#pragma once

// The BC1 (S3TC DXT1) block codec of texture segments and of the image
// library's DXT1_with_ALPHA conversions.
//
// A block is 8 bytes, one little-endian u64: bits 0-15 colour 0, bits 16-31
// colour 1 (RGB565, red in the top bits), bits 32-63 the indices; the texel
// of block row r and column x (both 0..3, top left first) owns bits 2x and
// 2x + 1 of byte r of the index word. Colour 0 above colour 1 selects the
// four-colour mode; any other order the three-colour mode whose index 3 is
// transparent black.
//
// A texel is a u32 whose bytes in memory are R, G, B, A. Block images hold
// ceil(width / 4) blocks per block row, block rows back to back; the image
// sizes of the callers are multiples of 4, and an image of another size is
// coded as if padded to whole blocks (the decoder writes whole blocks, so the
// destination must hold them; the encoder reads whole blocks, so the source
// must hold them).
//
// The decoder expands the end colours without repeating their bits and mixes
// colours 2 and 3 with the weights 3/4 and 1/4; the texture segments were
// made for exactly this palette, so it is kept.
//
// Nothing here fails; only the fitting encoder keeps state, its cluster table,
// built once on its first call (thread-safe).

#include <cstdint>

namespace ke
{
// Writes the 4 x 4 texels of the block, row r of the block at rows[r].
void DecodeBC1Block(uint64_t block, uint32_t* const rows[4]);

// Decodes block (bx, by) into the texels at column 4bx and row 4by of the
// destination, rows `pitch` bytes apart; returns the height.
int32_t DecodeBC1Image(const uint8_t* blocks, int32_t width, int32_t height, uint8_t* destination, int64_t pitch);

// The fast encoder (mode 0). A texel counts as opaque when its alpha byte is
// at least 0x77; a block with a transparent texel is coded in the
// three-colour mode, one without opaque texels as all ones.
uint64_t EncodeBC1BlockFast(const uint32_t texels[16]);

// The fitting encoder (mode 2) of one block of R, G, B, A floats in 0..1: a
// texel counts as opaque when its alpha is above 0.5. Level 0 fits the end
// colours to the colour box, level 4 by clusters along the colours' principal
// axis (level 1 gives the level-0 block); the indices are chosen against the
// palette a reference decoder makes of the two colours. The cluster table is
// built on the first level-4 call.
uint64_t EncodeBC1BlockFit(int32_t level, const float texels[16][4]);

// Encodes block (bx, by), whose texels start at source texel (4by) x pitch +
// 4bx (a pitch of -1 means the width), into block index by x ceil(width / 4)
// + bx of the destination. The low 32 bits of mode choose the encoder: 1
// libsquish, 2 the fitting encoder (the high 32 bits its option: 0 box fit,
// 1 the same, anything else cluster fit), any other value the fast encoder.
void EncodeBC1Image(uint8_t* destination, const uint32_t* source, int32_t width, int32_t height, int32_t pitch,
                    uint64_t mode);
} // namespace ke
