#pragma once

// The voxel tools' 2-D image import: an image file into the engine's byte
// bitmap (TBitmap8) as 8-bit channels, rows bottom-up.
//
// KvImportImage loads any file ke::Image loads (Core/Image/Image.h); a name
// ending in ".exr" (any letter case, exactly three letters) goes through
// KvImportEXRTo8Bit instead. Images other than RGB888, RGBA8888, A8 and LA88
// are converted first by their descriptor's channel count (1 A8, 2 LA88, 3
// RGB888, else RGBA8888; so a DXT1_with_ALPHA texture imports through the
// BC1 decoder). The bitmap's width is the bytes per row, flag bits 15-18 and
// 19-23 the channel count and bytes per pixel (one byte per channel), bits
// 11-14 a sub-format code (0, 2, 4, 6 for 1..4 bytes), bit 9 set; image row
// i lands in bitmap row height - 1 - i. A bitmap whose buffer is large enough
// keeps it (and its byte size) and only takes the new width, height and
// pitch; one without a buffer gets one of its own, whatever size it holds.
//
// KvImportEXRTo8Bit reads the file once and checks its header before
// tinyexr sees it (tinyexr asserts on some headers): a single-part scan-line
// image whose attributes lie within the file with names of at most 255
// bytes, whose channels have sampling 1, whose windows are 16 bytes with a
// data window of at least one pixel and whose "type", if any, is
// "scanlineimage". Other headers fail as loader failures (tiled and deep
// files TINYEXR_ERROR_UNSUPPORTED_FORMAT, damaged ones
// TINYEXR_ERROR_INVALID_HEADER); a channel count other than 1, 3 or 4 gives
// -4 then already. It reads R, G, B and A (or a single channel) as floats
// (half channels widened) through tinyexr and maps each sample s to 0 when s
// <= 0 or not a number, 255 when s >= 1, else the integer part of s x 255 +
// 0.5; the file's first row becomes the bitmap's last.
//
// Results: 0 imported; -1 no file; -2 not loadable (EXR: no pixels); -3
// image without a level, EXR samples not floats; -4 image format below 8
// bits per pixel, EXR channel count other than 1, 3 or 4; -5 conversion
// failed, EXR size below 1; -6 the bitmap's buffer could not be allocated;
// EXR loader failures give tinyexr's own (negative) code. Failures log one
// warning ("KvImportImage: Can't convert {} from {} to {} format", "...
// unable to process compressed texture {}, format is {}", "... failed to
// allocate {}x{}x{} for {}", "... {} has non-float .exr components, not
// supported", "... {} has {} .exr components, not supported", "... tinyexr
// failed to load {} (code {})", each after "KvImportImage: "); the bitmap keeps what it held when
// the failure comes before its buffer is sized. Calls on different bitmaps
// may run at once; the status text is one process-wide value.

#include "kv_t/Bitmap.h"

#include <cstdint>

namespace ke
{
// "KvImport2D: OK" after a successful import, empty before the first.
const char* KvImportStatusText();

int32_t KvImportImage(TBitmap8& bitmap, const char* utf8Path);
int32_t KvImportEXRTo8Bit(TBitmap8& bitmap, const char* utf8Path);
} // namespace ke
