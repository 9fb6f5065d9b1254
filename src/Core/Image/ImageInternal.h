#pragma once

// Shared inside Core/Image only: the format rule of decoded pictures and the
// stb_image internals that the TGA file route needs (stb is compiled once, in
// StbImpl.cpp, so its internal functions are reachable only through these).

#include "Core/Image/PixelFormat.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace ke::image::detail
{
// 1, 3 or 4 channels of 1 byte, 2 bytes or 4 (float) bytes per channel: A8,
// RGB888, RGBA8888 / UInt16, RGB16U, RGBA16U / R32f, RGB32f, RGBA32f. Any
// other bytes-per-channel value counts as 1; any other channel count gives
// Unknown.
PixelFormat DecodedFormat(int32_t channels, int32_t bytesPerChannel);

// While it lives, stb_image decodes on this thread deliver the bottom row
// first; afterwards the thread's own setting is back, so other users of
// stb_image are never flipped by this program's decodes.
class StbFlippedLoads
{
public:
    StbFlippedLoads();
    ~StbFlippedLoads();
    StbFlippedLoads(const StbFlippedLoads&) = delete;
    StbFlippedLoads& operator=(const StbFlippedLoads&) = delete;

private:
    int m_wasSet;
    int m_wasFlipped;
};

struct StbFree
{
    void operator()(void* pixels) const;
};
// A buffer that stb_image allocated.
using StbPixels = std::unique_ptr<uint8_t, StbFree>;

// Why this version of stb_image must not read the bytes, or null (also
// public as Image::DecoderRefusalReason). Its faults with hostile data:
// - it allocates the size a header claims before any pixel is read (a size
//   past Image::kMaxDecodedBytes: "image larger than the 512 MiB of pixels
//   this program decodes");
// - its TGA and BMP readers go on past the end of the data for every pixel
//   a header claims ("outofdata");
// - a BMP of 1, 4 or 8 bits a pixel whose pixel data's offset lies inside
//   its header gets no palette, and its pixels the colours of memory never
//   written ("bad offset");
// - a run-length coded HDR scanline with a count of 0 makes its decoder
//   loop for ever ("corrupt"), and flat HDR pixels past the end of the data
//   are converted from bytes it never filled ("outofdata");
// - a JPEG (to it: FF bytes, then D8) Huffman table of more than 256 codes
//   is built past its arrays ("bad DHT header"), and a scan or component
//   that uses a table the file never defines is decoded through whatever
//   the memory held ("JPEG scan that uses a Huffman table the file does not
//   define", "JPEG component that uses a quantization table the file does
//   not define");
// - a PNM size or maximum of more than 2147483647 overflows its int
//   ("integer parse overflow"), and a PNM of 16-bit samples (maximum above
//   255) is converted past its buffer ("PGM or PPM with 16-bit samples
//   ...");
// - a PNG image-data chunk gets the memory its length claims before its
//   bytes are read ("outofdata": the chunk passes the end of the data), and
//   an empty first one is copied from a null pointer ("empty first IDAT
//   chunk").
// Each check reads the data as stb_image does, bytes past the end counting
// as 0; every Huffman table it reads starts after the bytes FF C4, so each
// such place is read as a table.
const char* StbRefusalReason(const uint8_t* bytes, size_t count);
// The same but for the size ceiling: reading a header allocates no pixels,
// so the header reader gives the size of pictures too large to decode.
const char* StbHeaderRefusalReason(const uint8_t* bytes, size_t count);

// A copy of the bytes for stb_image to decode in their place, or empty when
// they need none (also public as Image::CompletePaletteCopy). Its PNG and
// BMP readers keep the palette on the stack and give a pixel whose index
// lies past the file's palette the colour that memory held before; in the
// copy the palette has every entry the pixel depth can index, the added
// ones black.
std::vector<uint8_t> StbCompletePaletteCopy(const uint8_t* bytes, size_t count);

// Why a header whose picture passes Image::kMaxDecodedBytes is refused.
inline constexpr const char* kTooLargeReason = "image larger than the 512 MiB of pixels this program decodes";

// Whether stb_image's TGA reader takes the bytes (TGA has no signature).
bool IsStbTga(const uint8_t* bytes, int count);
// Decodes a TGA keeping the file's channels, bottom row first like every
// other stb_image decode of this program; null when it fails, with
// stb_image's failure reason set ("outofdata" for a palette or pixels that
// run past the end of the data, which stb_image would read as zeros).
StbPixels LoadStbTga(const uint8_t* bytes, int count, int& width, int& height, int& channels);

// Appends stb_image_write's PNG of the rows (`stride` bytes apart, the first
// row the picture's top) to `output`; false when the writer fails.
bool AppendStbPng(const uint8_t* rows, int stride, int width, int height, int channels,
                  std::vector<uint8_t>& output);
} // namespace ke::image::detail
