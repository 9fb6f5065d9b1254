/*
 * Frees what a bitmap-set record owns and leaves it reusable, nulling each raw pointer right after
 * its delete so that a repeated release does nothing.
 */
#include "game_core/kvStreamingBitmapSet.h"

#include <new>

namespace ke::kvstreaming
{
namespace
{
void ClearTable(BitmapSetEntryTable& table)
{
    for (uint8_t*& buffer : table.buffers)
    {
        delete[] buffer;
        buffer = nullptr;
    }
    for (BitmapSetEntry& entry : table.entries)
    {
        entry.first.Init(0, 0, true);
        entry.second.Init(0, 0, true);
    }
}

// A header back to its constructed state, its data released first.
void Destroy(TBitmap32& bitmap)
{
    bitmap.~TBitmap32();
    // The table's own destructor will still run on this header later, so a live object has to be
    // constructed here again.
    new (&bitmap) TBitmap32();
}
} // namespace

void ReleaseBitmapSetEntries(BitmapSetEntryTable& table)
{
    ClearTable(table);
    for (BitmapSetEntry& entry : table.entries)
    {
        Destroy(entry.first);
        Destroy(entry.second);
    }
}

void ReleaseBitmapSet(BitmapSetRecord& record)
{
    delete[] record.buffer;
    record.buffer = nullptr;
    ClearTable(record.table);
    record.tile.Init(0, 0, true);
    if (record.tile.data && !record.tile.IsExternal())
    {
        kvBitmapReportLeftAllocated();
        record.tile.Init(0, 0, true);
    }
    // Clears the table a second time, which is harmless because its buffer pointers are already
    // null.
    ReleaseBitmapSetEntries(record.table);
}
} // namespace ke::kvstreaming
