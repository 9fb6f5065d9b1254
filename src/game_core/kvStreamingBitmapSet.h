#pragma once

// The streaming's bitmap-set record: an owned buffer, a 64 x 64 32-bit
// bitmap and an entry table of sixteen entries of two bitmaps each with
// three owned buffers. The streaming fills it; these releases empty it, so
// that a record released twice, or never filled, is released safely. No
// lock: the streaming frame's thread only.

#include "kv_t/Bitmap.h"

#include <cstdint>

namespace ke::kvstreaming
{
struct BitmapSetEntry
{
    TBitmap32 first;
    TBitmap32 second;
};

struct BitmapSetEntryTable
{
    static constexpr int kEntries = 16;

    uint8_t* buffers[3] = {};
    BitmapSetEntry entries[kEntries];
};

struct BitmapSetRecord
{
    static constexpr int32_t kTileEdge = 64;

    uint8_t* buffer = nullptr;
    BitmapSetEntryTable table;
    TBitmap32 tile;
};

// The table's buffers freed and its bitmaps emptied; then the entries'
// bitmaps destroyed (left as fresh, empty headers).
void ReleaseBitmapSetEntries(BitmapSetEntryTable& table);
// The buffer freed, the table cleared, the tile emptied (reporting
// "Error: Bitmap data left allocated!" and emptying it again should it
// still own data), the table cleared again and its bitmaps destroyed.
void ReleaseBitmapSet(BitmapSetRecord& record);
} // namespace ke::kvstreaming
