// KEVV stream files and live links, the reading side: opening, the memory
// copy, the header, index and state blocks, and loading a state's data on
// demand (raw, LZMA or zstd). Sizes and counts read from a file are checked
// against the bytes the file still holds before they drive an allocation or
// a read.

#include "kvRendScene/kvRendVolumeVideo/PrecompiledRAtomManag.h"

#include "kvRendScene/ConsoleLines.h"
#include "Core/System/Log.h"
#include "Core/File/LzmaBlock.h"
#include "kv_t/Capacity.h"
#include "kv_t/KvTimer.h"
#include "kv_t/NumFormat.h"
#include "kv_t/PrintStream.h"

#include <zstd.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>

namespace KERendVolume
{

namespace
{

using Manag = _PrecompiledRAtomManag;
using FileRec = Manag::_FileRec;

// The colour is set back to grey after the text, so lines written later don't come out yellow.
void PrintWarning(const std::string& text)
{
    kvOut.SetMsgType(kvMsgYellow).WriteStr(text.c_str()).SetMsgType(kvMsgGrey);
}

// Fields lie at arbitrary offsets in byte arrays, so the value is copied out rather than read
// through a cast pointer, which would need alignment. The bytes are taken in the machine's own
// order, and the caller must know that sizeof(T) bytes follow p.
template <class T>
T Load(const uint8_t* p)
{
    T value;
    std::memcpy(&value, p, sizeof(T));
    return value;
}

// What the state blocks of one file may unpack to when they are loaded
// together, per byte of the file. Each state's size is capped on its own, but
// LZMA and zstd turn a few bytes of constant data into megabytes, so a small
// file of many such states would otherwise unpack to many gigabytes. Texels
// and gelms that compress past this ratio are all but constant, which no real
// stream holds.
constexpr uint64_t kUnpackBytesPerFileByte = 1024;

// One state with both parts at the cap: what any file may unpack to.
uint64_t LeastUnpackBudget(uint64_t stateCap)
{
    // Doubling saturates instead of wrapping: a cap of 100 gives 200, while a cap above half the
    // 64-bit range gives UINT64_MAX. A wrapped product would turn a huge limit into a tiny budget.
    return stateCap > UINT64_MAX / 2 ? UINT64_MAX : 2 * stateCap;
}

// The 52-byte state record into a state (headers, times, offset, size).
Manag::_RAtomStateRec StateFromRecord(const uint8_t* p)
{
    // The layout is two 4-byte times at 0, the data offset at 8, the two 16-byte headers at 16 and
    // 32, and the geometry size at 48. Nothing is validated here: callers run IsHeaderValid or the
    // consistency check before they use the headers.
    Manag::_RAtomStateRec rec;
    rec.Reset(Load<int32_t>(p), Load<int32_t>(p + 4));
    rec.dataOffset = Load<uint64_t>(p + 8);
    std::memcpy(&rec.tsegms.header, p + 16, 16);
    std::memcpy(&rec.geom.header, p + 32, 16);
    rec.geom.dataSize = Load<int32_t>(p + 48);
    return rec;
}

// The two pending flags let one message of their kind through per process: exchange(false) returns
// true to the first caller alone. A playback that fails on state after state would otherwise flood
// the console.
std::atomic<bool> g_seekFailurePending = true;
std::atomic<bool> g_auxReadFailurePending = true;
// The time of the next permitted warning and the number given so far are shared by all buffers, so
// the rate limit holds for the whole process and not per buffer.
std::atomic<int64_t> g_nextSuspiciousWarningUs = 0;
std::atomic<int64_t> g_suspiciousWarningCount = 0;

} // namespace

// --- The I/O buffer --------------------------------------------------------

int Manag::_tNonShrinkingBuffer::Upsize(uint64_t bytes, bool remember, const char* sourceFile, uint32_t sourceLine,
                                        uint64_t suspicious)
{
    // Bytes become 8-byte elements, rounded up: 17 bytes give 3. Adding the remainder test instead
    // of adding 7 first keeps sizes near UINT64_MAX from wrapping to a small count.
    const uint64_t n = bytes / 8 + (bytes % 8 != 0);
    // The current capacity is the lower bound, so a small request after a large one changes
    // nothing. It also means that the size tested and logged below is the resulting buffer, not
    // just this request.
    const uint64_t m = std::max<uint64_t>(static_cast<uint64_t>(capacity), n);
    // The division test comes first because m * 8 could wrap. Passing the suspicious limit merely
    // logs; the allocation is still tried.
    if (m > UINT64_MAX / 8 || m * 8 > suspicious)
    {
        // Rate limited: after the k-th warning the next waits k seconds.
        const int64_t now = kvTimeNowUs();
        int64_t next = g_nextSuspiciousWarningUs.load();
        if (now >= next)
        {
            const int64_t given = g_suspiciousWarningCount.fetch_add(1) + 1;
            // Several threads may get past the time test together. The exchange succeeds for the
            // one that still finds the old deadline, and the others skip the message.
            if (g_nextSuspiciousWarningUs.compare_exchange_strong(next, now + given * 1000000))
                KE_LOG_WARN("Warning: _tNonShrinkingBuffer::Upsize: Detected a suspicious size of {} bytes to be "
                            "allocated from {} on line {}",
                            m * 8, sourceFile ? sourceFile : "unknown", sourceLine);
        }
    }
    // Sizes are rounded up to whole granules, so slowly growing requests don't reallocate each
    // time. m is 0 only when the buffer is empty and nothing was asked for; one granule is then
    // allocated, so Bytes() has storage behind it even for a zero-byte request.
    const uint64_t wanted = m == 0 ? static_cast<uint64_t>(capacity) + kGranule : (m + kGranule - 1) / kGranule * kGranule;
    if (static_cast<uint64_t>(capacity) < wanted)
    {
        // The capacity is signed and its size in bytes has to fit as well, hence the bound at
        // INT64_MAX / 8 elements.
        if (wanted > static_cast<uint64_t>(INT64_MAX) / 8)
            return -1;
        // A failed allocation comes back as null and leaves the old storage and capacity as they
        // were, so the caller gets -1 and a buffer that still works.
        auto* grown = new (std::nothrow) uint64_t[wanted];
        if (!grown)
            return -1;
        if (capacity > 0)
        {
            // The old contents move to the new storage and the old block is zeroed before it is
            // freed. A pointer taken from Bytes() before an Upsize may be stale afterwards and has
            // to be fetched again.
            std::memcpy(grown, elements, static_cast<size_t>(capacity) * 8);
            std::memset(elements, 0, static_cast<size_t>(capacity) * 8);
        }
        delete[] elements;
        elements = grown;
        capacity = static_cast<int64_t>(wanted);
    }
    // The peak is kept in 8-byte elements, not bytes, and before the rounding to granules.
    if (remember)
        largestAsked = std::max(largestAsked, n);
    return 0;
}

// The capacity goes back to 0 together with the pointer, so the buffer can be used again: the next
// Upsize allocates from nothing.
void Manag::_tNonShrinkingBuffer::Release()
{
    delete[] elements;
    elements = nullptr;
    capacity = 0;
    largestAsked = 0;
}

// --- File records ----------------------------------------------------------

void FileRec::SetTiming(int32_t timing, int32_t frameTime)
{
    timingMode = timing;
    frameTimeUs = frameTime;
}

// Reads whole items from the RAM copy if there is one, else from the file, and returns how many it
// got. The record keeps its own position and advances it by the items delivered, so BytesLeft and
// the block reader need not ask stdio. A short read is not reported here, just counted in
// BytesNotRead; callers compare the result with what they asked for.
int64_t FileRec::Read(void* destination, int64_t itemSize, int64_t items)
{
    int64_t got = 0;
    if (itemSize > 0 && items > 0)
    {
        if (mode == STREAM_IN_FILE && ramSize > 0)
        {
            // A position at or past the end leaves no room, so the read yields 0 items. With 100
            // bytes in RAM, position 90 and five items of 4 bytes, room is 10 and two items are
            // copied; the position becomes 98 and 12 bytes count as not read.
            const int64_t room = position >= 0 && static_cast<uint64_t>(position) < ramSize
                                     ? static_cast<int64_t>(ramSize) - position
                                     : 0;
            got = std::min(items, room / itemSize);
            auto* out = static_cast<uint8_t*>(destination);
            for (int64_t left = got * itemSize, at = position; left > 0;)
            {
                // The copy is cut into blocks of kRAMBlockBytes, so a read across a border takes
                // the rest of one block and goes on at offset 0 of the next.
                const size_t block = static_cast<size_t>(at) / kRAMBlockBytes;
                const size_t offset = static_cast<size_t>(at) % kRAMBlockBytes;
                const size_t take = std::min<size_t>(kRAMBlockBytes - offset, static_cast<size_t>(left));
                std::memcpy(out, ramBlocks[block] + offset, take);
                out += take;
                at += static_cast<int64_t>(take);
                left -= static_cast<int64_t>(take);
            }
            // The open file is moved along with the RAM position, so the two agree if the copy is
            // dropped later. If that seek fails, the read counts as having delivered nothing,
            // although the destination has been written.
            if (got > 0 && std::fseek(file, position + got * itemSize, SEEK_SET) != 0)
                got = 0;
        }
        else if (file)
            got = static_cast<int64_t>(std::fread(destination, static_cast<size_t>(itemSize), static_cast<size_t>(items), file));
    }
    ++counters[ReadOps];
    lastPosition = position;
    position += itemSize * got;
    counters[BytesRead] += static_cast<uint64_t>(itemSize * got);
    counters[BytesNotRead] += static_cast<uint64_t>(itemSize * (items - got));
    return got;
}

// The counterpart of Read: the position advances by the items stdio accepted, and the remainder
// goes to BytesNotWritten. Without an open file it returns 0.
int64_t FileRec::Write(const void* source, int64_t itemSize, int64_t items)
{
    const int64_t put =
        file && itemSize > 0 && items > 0
            ? static_cast<int64_t>(std::fwrite(source, static_cast<size_t>(itemSize), static_cast<size_t>(items), file))
            : 0;
    ++counters[WriteOps];
    lastPosition = position;
    position += itemSize * put;
    counters[BytesWritten] += static_cast<uint64_t>(itemSize * put);
    counters[BytesNotWritten] += static_cast<uint64_t>(itemSize * (items - put));
    return put;
}

// Targets above INT64_MAX are refused because off_t is signed. The position changes only when the
// file has really moved, and an open file is needed even if a RAM copy exists. A target past the
// end is not refused by fseeko, so callers taking lengths from a file must check them first.
int FileRec::Seek(uint64_t target)
{
    if (!file || target > static_cast<uint64_t>(INT64_MAX) || fseeko(file, static_cast<off_t>(target), SEEK_SET) != 0)
        return -1;
    lastPosition = position;
    position = static_cast<int64_t>(target);
    return 0;
}

// The size is found by seeking to the end, and the record is left there: whoever calls this must
// Seek back before reading on. BytesLeft finds the size without that side effect. A failed flush
// is printed, but the size is still returned.
int64_t FileRec::GetFileSize(bool flush)
{
    if (!file)
        return -1;
    if (flush && std::fflush(file) != 0)
        PrintError("Error: _PrecompiledRAtomManag::_FileRec::GetFileSize: Failed to flush file being written.\n");
    if (fseeko(file, 0, SEEK_END) != 0)
        return -1;
    const off_t end = ftello(file);
    if (end < 0)
        return -1;
    lastPosition = position;
    position = end;
    return end;
}

// Bytes between the position and the end, without moving either. Errors give 0, which makes the
// size checks built on this refuse the data instead of accepting it.
int64_t FileRec::BytesLeft()
{
    int64_t size = static_cast<int64_t>(ramSize);
    if (ramSize == 0)
    {
        // fstat sees only what has left stdio's buffer, so the file is flushed before its size is
        // asked for.
        struct stat info;
        if (!file || std::fflush(file) != 0 || fstat(fileno(file), &info) != 0)
            return 0;
        size = info.st_size;
    }
    // The position may lie past the end after a seek; the difference is then negative and becomes
    // 0, since callers cast the result to unsigned.
    return std::max<int64_t>(size - position, 0);
}

// Setting ramSize to 0 is what sends Read and BytesLeft back to the file, so it has to go together
// with the blocks.
void FileRec::DropRAMCopy()
{
    for (uint8_t* block : ramBlocks)
        delete[] block;
    ramBlocks.clear();
    ramSize = 0;
}

// Copies the whole file into separately allocated blocks, which needs no single allocation of the
// file's size. A failure is not fatal: the partial copy is dropped and reading goes on from the
// file. An earlier copy is dropped first.
void FileRec::MakeRAMCopy()
{
    kvOut.WriteStr("Going to make a file RAM copy..\n");
    DropRAMCopy();
    if (!file)
    {
        PrintError("Error: _PrecompiledRAtomManag::_FileRec::MakeRAMCopy: Trying to load file to RAM but the file isn't "
                   "open.\n");
        return;
    }
    const int64_t size = GetFileSize(mode != STREAM_IN_FILE);
    if (size <= 0)
    {
        PrintError("Error: _PrecompiledRAtomManag::_FileRec::MakeRAMCopy: File seems to be empty or an error occured "
                   "before reading it's content.\n");
        return;
    }
    if (Seek(0) != 0)
        return;
    // The shared failure path frees the blocks made so far and rewinds, so the record is left as
    // it was after opening, just without a copy.
    const auto fail = [&](const char* what, uint64_t block, const char* tail) {
        PrintError(std::string("Error: _PrecompiledRAtomManag::_FileRec::MakeRAMCopy: ") + what +
                   std::to_string(block) + " (at " + Grouped(static_cast<int64_t>(block * kRAMBlockBytes)) + tail);
        DropRAMCopy();
        Seek(0);
    };
    // Rounded up, so a file one byte longer than two blocks gets a third block, whose length below
    // is 1.
    const uint64_t blocks = (static_cast<uint64_t>(size) + kRAMBlockBytes - 1) / kRAMBlockBytes;
    for (uint64_t i = 0; i < blocks; ++i)
    {
        const size_t length = static_cast<size_t>(std::min<uint64_t>(kRAMBlockBytes, size - i * kRAMBlockBytes));
        try
        {
            // Room for the pointer is taken before the block exists, so running out of memory here
            // has no block to lose.
            ramBlocks.reserve(static_cast<size_t>(KvGrowCapacity(static_cast<int64_t>(i + 1))));
        }
        catch (const std::bad_alloc&)
        {
            return fail("Failed to resize file RAM copy array before allocating block #", i, "B).\n");
        }
        // The allocation is rounded up to a multiple of 8 bytes, so a last block of 13 bytes takes
        // 16; fread still fills just the real length.
        auto* block = new (std::nothrow) uint8_t[(length + 7) / 8 * 8];
        if (!block)
            return fail("Failed to allocate block #", i, "B) for file RAM copy.\n");
        ramBlocks.push_back(block);
        if (std::fread(block, 1, length, file) != length)
            return fail("Failed to read file to file RAM copy block #", i, "B).\n");
    }
    // The size is set after the last block has been read. Until then ramSize is 0, and an
    // incomplete copy can't be taken for a usable one.
    ramSize = static_cast<uint64_t>(size);
    kvOut.WriteStr("Successfully read ").WriteStr(Grouped(size)).WriteStr(" bytes to file RAM copy.\n");
    // The fread calls above moved the file without the record's position, and GetFileSize had left
    // that at the end before. This seek brings both to the start for the header read.
    Seek(0);
}

// A file being written belongs to its replacement object, so it is not closed with fclose here.
// Commit runs only if the caller wants to keep the result and the record has reached state 2;
// otherwise the replacement is dropped without it. The result is false only when Commit failed, so
// true does not by itself mean that the target was replaced.
bool FileRec::Close(bool print, bool keep)
{
    bool replaced = true;
    if (replacement)
    {
        if (keep && state == 2)
            replaced = replacement->Commit();
        replacement.reset();
    }
    else if (file)
        std::fclose(file);
    // The cleared pointer keeps a later Close, or the loop in CloseAllFiles, from closing the file
    // again.
    file = nullptr;
    DropRAMCopy();
    if (print)
        PrintCounters();
    return replaced;
}

// The totals come from Read and Write and from the loaders, so failed bytes include what short
// reads left out.
void FileRec::PrintCounters() const
{
    const auto n = [this](Counter c) { return Grouped(static_cast<int64_t>(counters[c])); };
    kvOut.WriteStr("Read ops:").WriteStr(n(ReadOps)).WriteStr(" Bytes read:").WriteStr(n(BytesRead));
    kvOut.WriteStr(" (failed:").WriteStr(n(BytesNotRead)).WriteStr(") Blocks read:").WriteStr(n(BlocksRead)).WriteStr("\n");
    kvOut.WriteStr("Read RAtom state: Header blocks:").WriteStr(n(IndexBlocksRead)).WriteStr(" Headers:");
    kvOut.WriteStr(n(StateRecordsRead)).WriteStr(" Data blocks:").WriteStr(n(StateBlocksRead)).WriteStr(" Data:");
    kvOut.WriteStr(n(StatesLoaded)).WriteStr("\n");
    kvOut.WriteStr("Write ops:").WriteStr(n(WriteOps)).WriteStr(" Bytes written:").WriteStr(n(BytesWritten));
    kvOut.WriteStr(" (failed:").WriteStr(n(BytesNotWritten)).WriteStr(") Blocks written:").WriteStr(n(BlocksWritten));
    kvOut.WriteStr("\n");
    kvOut.WriteStr("Write RAtom state: Header blocks:").WriteStr(n(IndexBlocksWritten)).WriteStr(" Headers:");
    kvOut.WriteStr(n(StateRecordsWritten)).WriteStr(" Data blocks:").WriteStr(n(StateDataBlocksWritten));
    kvOut.WriteStr(" Data:").WriteStr(n(StateDataWritten)).WriteStr("\n");
}

// --- Opening ---------------------------------------------------------------

int32_t Manag::AppendFileRec()
{
    // Records are held through unique_ptr, so a _FileRec reference stays good when the vector
    // grows. Running out of memory becomes -1, and the new record is the last one, whose index is
    // returned.
    try
    {
        if (m_fileRecs.size() == m_fileRecs.capacity())
            m_fileRecs.reserve(static_cast<size_t>(KvGrowCapacity(static_cast<int64_t>(m_fileRecs.size()) + 1)));
        m_fileRecs.push_back(std::make_unique<_FileRec>());
    }
    catch (const std::bad_alloc&)
    {
        return -1;
    }
    return static_cast<int32_t>(m_fileRecs.size()) - 1;
}

// Invalid mode and option combinations are refused before a record is appended, so a rejected call
// leaves the list as it was. The returned index is the handle under which states name their file
// later.
int32_t Manag::OpenFile(const char* path, uint32_t mode, uint32_t options, int32_t tag)
{
    const bool writing = mode == PLACEMENT_INDEX_FIRST || mode == PLACEMENT_INDEX_LAST || mode == PLACEMENT_INTERLEAVED;
    const std::string direction = writing ? "writing" : "reading";
    const std::string name = path ? path : "";
    kvOut.SetMsgType(kvMsgGreen)
        .WriteStr(("Going to open file \"" + name + "\" for streaming (" + direction + ").\n").c_str())
        .SetMsgType(kvMsgGrey);
    if (!writing && mode != STREAM_IN_FILE)
    {
        PrintError("_PrecompiledRAtomManag::OpenFile: Invalid streaming mode specified.\n");
        return -1;
    }
    if ((options & kOptionRewrite) && !writing)
    {
        PrintError("_PrecompiledRAtomManag::OpenFile: Can't rewrite file if not writing to file.\n");
        return -1;
    }
    const int32_t index = AppendFileRec();
    if (index < 0)
    {
        PrintError("_PrecompiledRAtomManag::OpenFile: Failed to create file record.\n");
        return -1;
    }
    _FileRec& rec = *m_fileRecs[index];
    if (writing)
    {
        // The file is written beside its target, which a crash never touches.
        rec.replacement = std::make_unique<ke::FileReplacement>(
            name, (options & kOptionRewrite) ? ke::FileReplacement::Start::Empty
                                             : ke::FileReplacement::Start::TargetsBytes);
        rec.file = rec.replacement->GetFile();
    }
    else
        rec.file = std::fopen(name.c_str(), "rb");
    if (!rec.file)
    {
        // The last record can simply be popped. One with others behind it is replaced by a blank
        // record, because popping would remove a different file and erasing would shift the
        // indexes that states store.
        if (index + 1 == static_cast<int32_t>(m_fileRecs.size()))
            m_fileRecs.pop_back();
        else
            m_fileRecs[index] = std::make_unique<_FileRec>();
        return -1;
    }
    rec.mode = mode;
    // Of the options, just the rewrite and untimed bits are kept at their own place; kOptionFlag3
    // is moved to bit 0x4.
    rec.flags = (options & (kOptionRewrite | kOptionUntimed)) | ((options & kOptionFlag3) ? 0x4 : 0);
    rec.tag = tag;
    // The stored path is cut to 511 characters. The file itself was opened under the full name.
    rec.path = name.substr(0, 511);
    kvOut.WriteStr(("Successfully opened \"" + name + "\" for streaming (" + direction + ").\n").c_str());
    // A failed RAM copy doesn't fail the opening, since reads then use the file. For index-first
    // writing a copy can be made too, but Read takes data from it only in STREAM_IN_FILE mode.
    if ((options & kOptionRAMCopy) && (mode == STREAM_IN_FILE || mode == PLACEMENT_INDEX_FIRST))
        rec.MakeRAMCopy();
    return index;
}

// Prepares a record for a live link: it gets a mode, flags, tag and path, but no file is opened
// here. It shares the index space with the file records, so states from links and from files are
// told apart by the same index.
int32_t Manag::OpenLink(const char* name, int32_t mode, uint32_t options, int32_t tag)
{
    const int32_t index = AppendFileRec();
    if (index < 0)
    {
        PrintError("_PrecompiledRAtomManag::OpenLink: Failed to create file record.\n");
        return -1;
    }
    _FileRec& rec = *m_fileRecs[index];
    rec.mode = static_cast<uint32_t>(mode);
    rec.flags = (options & kOptionUntimed) | ((options & kOptionFlag3) ? 0x4 : 0);
    rec.tag = tag;
    rec.path = std::string(name ? name : "").substr(0, 511);
    kvOut.WriteStr("_PrecompiledRAtomManag::OpenLink: Successfully prepared for streaming in.\n");
    return index;
}

void Manag::CloseAllFiles()
{
    // This pass runs before any file is closed, because writing the timelines needs the open file.
    // Close commits a replacement only in state 2, so a record still in state 0 is dealt with
    // first.
    for (uint32_t i = 0; i < m_fileRecs.size(); ++i)
    {
        _FileRec& rec = *m_fileRecs[i];
        if (rec.file && rec.IsWriting() && rec.state == 0)
            _WriteFileRAtomTimelines(i, true);
    }
    for (auto& rec : m_fileRecs)
        if (rec->file)
            rec->Close();
    m_fileRecs.clear();
    m_ioBuffer.Release();
    // ZSTD_freeDCtx accepts null, so this holds when no zstd data was met. With the pointer
    // cleared, the next zstd state creates a new context.
    ZSTD_freeDCtx(m_zstd);
    m_zstd = nullptr;
}

// --- Header and blocks -----------------------------------------------------

int Manag::_LoadFileHeader(bool loadStateBlocks, int32_t grouping)
{
    // The flag becomes 1 or 0 and so overrides what the files' placement would choose.
    return LoadFileHeaders(loadStateBlocks ? 1 : 0, grouping);
}

// Passing -1 leaves the choice to each file's own placement.
int Manag::_LoadFileHeader(int32_t grouping)
{
    return LoadFileHeaders(-1, grouping);
}

// Goes over the records opened for reading and takes in their header, then their blocks. The
// header is read from the current position, so a file must still stand at its start, as it does
// after OpenFile. The first failure ends the run with -1; files after it are not read, and what
// was loaded before stays.
int Manag::LoadFileHeaders(int32_t stateBlocks, int32_t grouping)
{
    for (uint32_t i = 0; i < m_fileRecs.size(); ++i)
    {
        _FileRec& rec = *m_fileRecs[i];
        if (rec.mode != STREAM_IN_FILE)
            continue;
        if (!rec.file)
            return -1;
        uint8_t header[kFileHeaderBytes];
        if (rec.Read(header, 1, sizeof(header)) != static_cast<int64_t>(sizeof(header)))
        {
            PrintError("_PrecompiledRAtomManag::_LoadFileHeader: Failed to read file header of file \"" + rec.path + "\"\n");
            return -1;
        }
        if (std::memcmp(header, "KEVV", 4) != 0)
        {
            PrintError("_PrecompiledRAtomManag::_LoadFileHeader: Corrupted header in file " + rec.path + "\n");
            return -1;
        }
        // The fields used are the timing mode at byte 12, the frame time at 16, the placement at
        // 20 and the index offset at 24, behind the four signature bytes.
        rec.placement = Load<uint32_t>(header + 20);
        rec.indexOffset = static_cast<int64_t>(Load<uint64_t>(header + 24));
        const uint32_t timing = Load<uint32_t>(header + 12);
        if (timing > 2)
        {
            PrintWarning("Warning: _PrecompiledRAtomManag::_LoadFileHeader: KEVV timing mode in file seems to be "
                         "corrupted, should be one of TimingMode, but the value is " +
                         std::to_string(timing) + ".\n");
            // An unknown timing mode is no reason to give up the file: it is played as frames with
            // the default frame time, and the stored frame time is ignored along with the mode.
            rec.SetTiming(TIMING_FRAMES, static_cast<int32_t>(kDefaultFrameTimeUs));
        }
        else
        {
            rec.timingMode = static_cast<int32_t>(timing);
            rec.frameTimeUs = Load<uint32_t>(header + 16);
        }
        // A file with its index first is read through the index, others
        // through their state blocks.
        const bool loadStateBlocks = stateBlocks < 0 ? rec.placement != 1 : stateBlocks != 0;
        // How many state block records the rest of the file could hold at most.
        // _LoadFileRAtomStatesData takes its reservations from this number, so announced counts
        // can't make it reserve more than that in total.
        rec.reservableStates = static_cast<uint64_t>(rec.BytesLeft()) / kStateBlockRecordBytes;
        // With 1 MiB left the file may unpack to 1 GiB. The lower bound of one full state keeps a
        // small file with one strongly compressed state readable.
        rec.unpackableBytes = std::max(LeastUnpackBudget(m_maxStateDataBytes),
                                       static_cast<uint64_t>(rec.BytesLeft()) * kUnpackBytesPerFileByte);
        if (_LoadFileDataBlocks(i, loadStateBlocks, grouping) < 0)
            return -1;
    }
    return 0;
}

// Walks the blocks from the current position: type 0 is padding, 1 an index of timelines and their
// states, 2 state data. Returns the number of blocks taken in, or -1 if the file can't be trusted
// further. Every handler must leave the position right behind its block, since the next header is
// read from there.
int32_t Manag::_LoadFileDataBlocks(uint32_t fileIndex, bool loadStateBlocks, int32_t grouping)
{
    _FileRec& rec = *m_fileRecs[fileIndex];
    int32_t blocks = 0;
    for (;;)
    {
        uint8_t header[kBlockHeaderBytes];
        const int64_t before = rec.position;
        const int64_t got = rec.Read(header, 1, sizeof(header));
        if (got == 0)
        {
            // Read has just added these same bytes to the counter, so taking them off again can't
            // push it below zero.
            rec.counters[_FileRec::BytesNotRead] -= sizeof(header); // the end of the file is no failure
            return blocks;
        }
        if (got < static_cast<int64_t>(sizeof(header)))
        {
            PrintError("_PrecompiledRAtomManag::_LoadFileDataBlocks: Failed to read whole block header.\n");
            return -1;
        }
        if (std::memcmp(header, "BLCK", 4) != 0)
        {
            PrintError("_PrecompiledRAtomManag::_LoadFileDataBlocks: Failed to read block header, header seems to be "
                       "corrupted.\n");
            return -1;
        }
        const uint32_t type = Load<uint32_t>(header + 4);
        const uint64_t length = Load<uint64_t>(header + 8);
        const uint32_t count = Load<uint32_t>(header + 16);
        switch (type)
        {
        case 0:
            // The length comes from the file and is compared with what is left first. That keeps
            // the sum from wrapping, and keeps fseeko from accepting a place past the end, where
            // the next read would look like a normal end of file.
            if (length > static_cast<uint64_t>(rec.BytesLeft()) || rec.Seek(static_cast<uint64_t>(rec.position) + length) != 0)
            {
                PrintError("_PrecompiledRAtomManag::_LoadFileDataBlocks: Failed to skip " +
                           std::string(kvUInt64ToStrGrouped(length, 0, ' ', ',')) + " bytes of padding block at " +
                           Grouped(rec.position) + ".\n");
                return -1;
            }
            ++blocks;
            ++rec.counters[_FileRec::BlocksRead];
            break;
        case 1:
        {
            // LoadIndexBlock reads the records into an array of fixed size on the stack, so a
            // larger count has to be refused before the call.
            if (count > static_cast<uint32_t>(kMaxTimelinesPerIndexBlock))
            {
                PrintError("_PrecompiledRAtomManag::_LoadFileDataBlocks: Index block announces " + std::to_string(count) +
                           " RAtom timelines, more than " + std::to_string(kMaxTimelinesPerIndexBlock) + ".\n");
                return -1;
            }
            const int32_t handled = LoadIndexBlock(fileIndex, count);
            if (handled < 0)
                return -1;
            // A block taken in partly leaves the position somewhere inside it, where no header can
            // be expected. Reading stops with the blocks counted so far, and the timelines already
            // added stay.
            if (static_cast<uint32_t>(handled) != count)
            {
                PrintWarning("Warning: _PrecompiledRAtomManag::_LoadFileDataBlocks: Failed to load " +
                             std::to_string(count - handled) + " of " + std::to_string(count) + " RAtom timelines.\n");
                return blocks;
            }
            ++blocks;
            ++rec.counters[_FileRec::BlocksRead];
            ++rec.counters[_FileRec::IndexBlocksRead];
            break;
        }
        case 2:
        {
            // When state data is to be loaded on demand, the walk ends at the first state block.
            // The file is set back to that block's header, so a later call can start there.
            if (!loadStateBlocks)
                return rec.Seek(static_cast<uint64_t>(before)) == 0 ? blocks : -1;
            const int32_t loaded = _LoadFileRAtomStatesData(fileIndex, count, grouping);
            if (loaded < 0)
                return -1;
            if (static_cast<uint32_t>(loaded) != count)
            {
                PrintWarning("Warning: _PrecompiledRAtomManag::_LoadFileDataBlocks: Failed to load " +
                             std::to_string(count - loaded) + " of " + std::to_string(count) + " RAtom states.\n");
                return blocks;
            }
            ++blocks;
            ++rec.counters[_FileRec::BlocksRead];
            ++rec.counters[_FileRec::StateBlocksRead];
            break;
        }
        default:
            // The announced length is not skipped, so the next block must follow directly behind
            // this header or the signature test fails.
            break; // a bare header: passed over
        }
    }
}

// An index block holds all its timeline records first, then the state records of each timeline in
// the same order. Just headers are added here; the data stays in the file until it is asked for.
// Returns the number of timelines finished, which the caller compares with count, or -1 for an
// impossible state count.
int32_t Manag::LoadIndexBlock(uint32_t fileIndex, uint32_t count)
{
    _FileRec& rec = *m_fileRecs[fileIndex];
    uint8_t records[kMaxTimelinesPerIndexBlock * kTimelineRecordBytes];
    const int64_t read = rec.Read(records, kTimelineRecordBytes, count);
    int32_t handled = 0;
    uint8_t states[256 * kStateRecordBytes];
    for (int64_t t = 0; t < read; ++t)
    {
        const uint8_t* r = records + t * kTimelineRecordBytes;
        // The sum is cut to one byte and then read as signed: with an offset of 0 a stored 255 is
        // level -1, and with an offset of 1 it becomes 0.
        const auto level = static_cast<int8_t>(static_cast<uint8_t>(r[12] + rec.levelOffset));
        const int32_t stateCount = Load<int32_t>(r + 16);
        // Each state record needs its 52 bytes in the file.
        if (stateCount < 0 || static_cast<uint64_t>(stateCount) * kStateRecordBytes > static_cast<uint64_t>(rec.BytesLeft()))
        {
            PrintError("_PrecompiledRAtomManag::_LoadFileDataBlocks: RAtom timeline record announces " +
                       std::to_string(stateCount) + " states, which the file cannot hold.\n");
            return -1;
        }
        // stateCount sizes the timeline's allocation, so the check against the bytes left has to
        // come before this call. The timeline may exist already, for instance from another file.
        const int32_t timeline = m_timelines.GetOrAlloc(Load<int32_t>(r), Load<int32_t>(r + 4), Load<int32_t>(r + 8),
                                                        level, stateCount);
        if (timeline < 0)
            return handled;
        for (int32_t done = 0; done < stateCount;)
        {
            // State records are read in groups that fit the stack array: 600 states come as 256,
            // 256 and 88.
            const int32_t group = std::min(256, stateCount - done);
            const int64_t got = rec.Read(states, kStateRecordBytes, group);
            rec.counters[_FileRec::StateRecordsRead] += static_cast<uint64_t>(got);
            for (int64_t s = 0; s < got; ++s)
            {
                const _RAtomStateRec record = StateFromRecord(states + s * kStateRecordBytes);
                // A state already read from its state block is not added twice.
                const _RAtomTimeline& line = m_timelines.GetTimeline(timeline);
                // The same start time alone is not enough to skip a record: file and data offset
                // must match too. Otherwise the record goes on to AddRAtomStateHeader, which
                // decides whether it can be added.
                const int32_t known = line.FindStateAtTime(record.timeFrom);
                if (known >= 0 && line.states[known].fileIndex == fileIndex &&
                    line.states[known].dataOffset == record.dataOffset)
                    continue;
                if (AddRAtomStateHeader(static_cast<uint8_t>(fileIndex), timeline, record) < 0)
                    return handled;
            }
            if (got < group)
                break;
            done += group;
        }
        ++handled;
    }
    return handled;
}

// Each state comes as a timeline part of 20 bytes, the 52-byte state record and then its data. The
// data is read from where the record ends, so nothing between the record's read and the load call
// may move the file. Returns count when everything was loaded; any failure gives -1, with the
// states before it kept.
int32_t Manag::_LoadFileRAtomStatesData(uint32_t fileIndex, uint32_t count, int32_t grouping)
{
    _FileRec& rec = *m_fileRecs[fileIndex];
    int32_t loaded = 0;
    int32_t timeline = -1;
    int32_t last[4] = {};
    for (uint32_t i = 0; i < count; ++i)
    {
        uint8_t r[kStateBlockRecordBytes];
        if (rec.Read(r, 1, sizeof(r)) != static_cast<int64_t>(sizeof(r)))
        {
            PrintError("_PrecompiledRAtomManag::_LoadFileRAtomStatesData: Failed to read ratom state aux info.\n");
            return -1;
        }
        const int32_t x = Load<int32_t>(r), y = Load<int32_t>(r + 4), z = Load<int32_t>(r + 8);
        const auto level = static_cast<int8_t>(static_cast<uint8_t>(r[12] + rec.levelOffset));
        // States of one timeline usually follow each other, so the timeline is looked up again
        // only when its coordinates or level change. The negative start value forces the lookup
        // for the first record, which might otherwise match the zeros in last.
        if (timeline < 0 || x != last[0] || y != last[1] || z != last[2] || level != last[3])
        {
            // The reservation is a hint, taken from what the whole file can
            // hold: a bound per timeline would let many timelines add up.
            const uint64_t reserve = std::min<uint64_t>({Load<uint32_t>(r + 16), rec.reservableStates, INT32_MAX});
            // Reservations are paid from one budget. With 1000 left and three timelines announcing
            // 600 each, the first gets 600, the second 400 and the third 0; the third still works,
            // it just grows as states arrive.
            rec.reservableStates -= reserve;
            timeline = m_timelines.GetOrAlloc(x, y, z, level, static_cast<int32_t>(reserve));
            if (timeline < 0)
                return -1;
            last[0] = x;
            last[1] = y;
            last[2] = z;
            last[3] = level;
        }
        const _RAtomStateRec record = StateFromRecord(r + 20);
        _RAtomTimeline& line = m_timelines.GetTimeline(timeline);
        // A state may be known already from the index. It is then kept, and the record in the
        // block has to agree with it; a state not yet known is added from this record.
        int32_t state = line.FindStateAtTime(record.timeFrom);
        if (state < 0)
        {
            state = AddRAtomStateHeader(static_cast<uint8_t>(fileIndex), timeline, record);
            if (state < 0)
            {
                PrintError("_PrecompiledRAtomManag::_LoadFileRAtomStatesData: Failed to insert new ratom state.\n");
                return -1;
            }
        }
        else if (_CheckRAtomStateHeaderConsistency(line.states[state], static_cast<uint8_t>(fileIndex), r + 20) != 0)
            return -1;
        const _RAtomStateRec& present = line.states[state];
        // Negative sizes count as nothing, and the sum is made in 64 bits, since two sizes near
        // INT32_MAX would overflow an int.
        const uint64_t unpacked = static_cast<uint64_t>(std::max(present.tsegms.header.dataSize, 0)) +
                                  static_cast<uint64_t>(std::max(present.geom.dataSize, 0));
        if (unpacked > rec.unpackableBytes)
        {
            PrintError("_PrecompiledRAtomManag::_LoadFileRAtomStatesData: RAtom state data of " +
                       std::string(kvUInt64ToStrGrouped(unpacked, 0, ' ', ',')) +
                       "B decoded passes what is left of the file's unpacking budget (" +
                       std::to_string(kUnpackBytesPerFileByte) + " times the file's size, at least " +
                       kvUInt64ToStrGrouped(LeastUnpackBudget(m_maxStateDataBytes), 0, ' ', ',') + "B).\n");
            return -1;
        }
        // The budget is charged before decoding. A file naming the same state many times pays each
        // time, so repeating a state does not get around the limit.
        rec.unpackableBytes -= unpacked;
        if (_LoadRAtomStateTSegmData(fileIndex, static_cast<uint32_t>(timeline), static_cast<uint32_t>(state), grouping) != 0)
            return -1;
        ++loaded;
    }
    return loaded;
}

// --- State data --------------------------------------------------------------

int Manag::_SeekAndLoadRAtomStateData(uint32_t fileIndex, uint32_t timeline, uint32_t state, bool inStateBlock,
                                      int32_t grouping)
{
    // Loads one state whose header is known, at any time after the index was read. inStateBlock
    // says that a state block record lies right before the data; it is then read again and
    // compared, to make sure the offset really leads to this state.
    _FileRec* rec = GetFileRec(fileIndex);
    _RAtomStateRec& present = m_timelines.GetTimeline(static_cast<int32_t>(timeline)).states[state];
    // A state without data is complete as it is. It is marked as loaded before the file is
    // touched, so it needs no valid offset or file record.
    if (present.tsegms.header.dataSize <= 0 && present.geom.dataSize <= 0)
    {
        present.loaded = 1;
        return 0;
    }
    // dataOffset points at the data itself, so the record starts kStateBlockRecordBytes earlier.
    // For an offset smaller than that the subtraction wraps to a value above INT64_MAX, which Seek
    // refuses.
    const uint64_t target = present.dataOffset - (inStateBlock ? kStateBlockRecordBytes : 0);
    if (!rec || rec->Seek(target) != 0)
    {
        if (g_seekFailurePending.exchange(false))
            PrintError("_PrecompiledRAtomManag::_SeekAndLoadRAtomStateData: Failed to seek to " +
                       std::string(kvUInt64ToStrGrouped(target, 0, ' ', ',')) +
                       " in file before reading RAtom state data.\n");
        return -1;
    }
    if (inStateBlock)
    {
        uint8_t r[kStateBlockRecordBytes];
        if (rec->Read(r, 1, sizeof(r)) != static_cast<int64_t>(sizeof(r)))
        {
            if (g_auxReadFailurePending.exchange(false))
                PrintError("_PrecompiledRAtomManag::_SeekAndLoadRAtomStateData: Failed to read ratom state aux info.\n");
            return -1;
        }
        // The state record starts at byte 20, behind the timeline's coordinates, level and state
        // count.
        if (_CheckRAtomStateHeaderConsistency(present, static_cast<uint8_t>(fileIndex), r + 20) != 0)
            return -1;
    }
    // After the record's read the file stands at dataOffset again, as it does after a plain seek,
    // so both ways meet here.
    return _LoadRAtomStateTSegmData(fileIndex, timeline, state, grouping);
}

// Loads both parts of a state from the current position: first the tsegm data, then the gchunk
// data stored right behind it. The order is fixed by the file, and both parts pass through
// m_ioBuffer in turn, so the first must be inserted before the second is read. On failure the
// result is -1, and what was inserted until then stays in the state.
int Manag::_LoadRAtomStateTSegmData(uint32_t fileIndex, uint32_t timeline, uint32_t state, int32_t grouping)
{
    _RAtomStateRec& rec = m_timelines.GetTimeline(static_cast<int32_t>(timeline)).states[state];
    // The headers say how the data is cut and where the texture fields lie
    // in each gelm; every user of the data trusts them, as it trusts the
    // headers of received states, which are checked the same way.
    if (!rec.tsegms.IsHeaderValid() || !rec.geom.IsHeaderValid())
    {
        PrintError("_PrecompiledRAtomManag::_LoadRAtomStateTSegmData: RAtom state header read from file is "
                   "corrupted.\n");
        return -1;
    }
    // A state loaded before (a file may name it twice) gets its data once:
    // the lists would otherwise hold both copies under one count.
    if (rec.tsegms.list || rec.geom.list)
    {
        // The old lists are released, then the flags are cut down to the encoding bits. Those are
        // needed to decode the stored data; the others described the lists just released.
        ReleaseState(rec, false);
        rec.tsegms.header.flags &= kEncodingMask;
        rec.geom.header.flags &= kEncodingMask;
        rec.loaded = 0;
    }
    const int32_t tsegmSize = rec.tsegms.header.dataSize;
    if (tsegmSize > 0)
    {
        if (_LoadDecodeData(fileIndex, m_ioBuffer, rec.tsegms.header.flags & kEncodingMask,
                            static_cast<uint32_t>(rec.tsegms.header.storedSize), static_cast<uint64_t>(tsegmSize)) != 0)
        {
            PrintError("_PrecompiledRAtomManag::_LoadRAtomStateTSegmData: Failed to load RAtom state tsegm data of size " +
                       std::string(Grouped(tsegmSize)) + "B total.\n");
            return -1;
        }
        if (rec.tsegms.AddTSegmsFromBuffer(GetSizedElmMan(rec.tsegms.GetTSegmSize()), m_ioBuffer.Bytes(), tsegmSize,
                                           false) != 0)
        {
            PrintError("_PrecompiledRAtomManag::_LoadRAtomStateTSegmData: Failed to insert tsegms.\n");
            return -1;
        }
    }
    if (rec.geom.dataSize > 0 && _LoadRAtomStateGChunkData(fileIndex, timeline, state, grouping) != 0)
        return -1;
    // Set after both parts are in. If the second part fails, the first one's list remains, and a
    // new attempt finds it above and releases it before loading again.
    rec.loaded = 1;
    // States without data are marked as loaded but not counted, so the counter tells how often
    // data really came from a file.
    if (tsegmSize > 0 || rec.geom.dataSize > 0)
        if (_FileRec* file = GetFileRec(fileIndex))
            ++file->counters[_FileRec::StatesLoaded];
    return 0;
}

// Expects the file to stand right behind the tsegm data, which is why it is called after that part
// and not on its own.
int Manag::_LoadRAtomStateGChunkData(uint32_t fileIndex, uint32_t timeline, uint32_t state, int32_t grouping)
{
    _RAtomStateRec& rec = m_timelines.GetTimeline(static_cast<int32_t>(timeline)).states[state];
    const int32_t size = rec.geom.dataSize;
    if (_LoadDecodeData(fileIndex, m_ioBuffer, rec.geom.header.flags & kEncodingMask,
                        static_cast<uint32_t>(rec.geom.header.storedSize), static_cast<uint64_t>(size)) != 0)
    {
        PrintError("_PrecompiledRAtomManag::_LoadRAtomStateGChunkData: Failed to load RAtom state gchunk data of size " +
                   std::string(Grouped(size)) + "B total.\n");
        return -1;
    }
    if (rec.geom.AddGChunksFromBuffer(GetSizedElmMan(rec.geom.GetGChunkSize()), m_ioBuffer.Bytes(), size, false) != 0)
    {
        PrintError("_PrecompiledRAtomManag::_LoadRAtomStateGChunkData: Failed to insert gchunks.\n");
        return -1;
    }
    // Sibling indexes are worked out from the chunks just inserted, so this has to follow the
    // insertion. A grouping of 0 turns it off, and storage form 4 is left out.
    if (grouping != 0 && rec.geom.GetStorageForm() != 4)
        EncodeRAtomSiblingIdx(static_cast<int32_t>(timeline), static_cast<int32_t>(state), grouping,
                              _CompiledQuadBuffer::_PtRendVertex::ENCODE_AND_ADD_NEW, nullptr);
    return 0;
}

// Both sizes come from the file's headers and are checked here before they size the buffer. The
// stored size must also fit in what is left of the file; the decoded size can't be held against
// that, as compressed data is meant to grow, so it has just the limit.
bool Manag::StateDataFits(_FileRec& rec, uint64_t bytes, uint64_t storedBytes)
{
    const uint64_t left = static_cast<uint64_t>(rec.BytesLeft());
    if (bytes <= m_maxStateDataBytes && storedBytes <= m_maxStateDataBytes && storedBytes <= left)
        return true;
    PrintError("_PrecompiledRAtomManag::_LoadDecodeData: RAtom state data of " +
               std::string(kvUInt64ToStrGrouped(storedBytes, 0, ' ', ',')) + "B stored (" +
               kvUInt64ToStrGrouped(bytes, 0, ' ', ',') + "B decoded) passes the " +
               kvUInt64ToStrGrouped(left, 0, ' ', ',') + "B left in the file or the limit of " +
               kvUInt64ToStrGrouped(m_maxStateDataBytes, 0, ' ', ',') + "B.\n");
    return false;
}

// Makes room for hold bytes and reads to offset within them, so offset plus read must not pass
// hold. Bytes() is asked for after Upsize, which may have moved the storage.
int Manag::_LoadData(uint32_t fileIndex, _tNonShrinkingBuffer& buffer, uint64_t hold, uint64_t read, uint64_t offset)
{
    _FileRec* rec = GetFileRec(fileIndex);
    if (!rec)
        return -1;
    if (buffer.Upsize(hold, true, __FILE__, __LINE__, 20000000) != 0)
    {
        PrintError("_PrecompiledRAtomManag::_LoadData: Failed to upsize file I/O helper buffer to approx " +
                   std::string(kvUInt64ToStrGrouped(hold, 0, ' ', ',')) + "B.\n");
        KE_LOG_CRITICAL("_PrecompiledRAtomManag::_LoadData: Failed to upsize file I/O helper buffer to approx {}B", hold);
        return -1;
    }
    if (rec->Read(buffer.Bytes() + offset, 1, static_cast<int64_t>(read)) != static_cast<int64_t>(read))
    {
        PrintError("_PrecompiledRAtomManag::_LoadData: Failed to read data of size " +
                   std::string(kvUInt64ToStrGrouped(read, 0, ' ', ',')) + "B total.\n");
        KE_LOG_CRITICAL("_PrecompiledRAtomManag::_LoadData: Failed to read data of size {}B", read);
        return -1;
    }
    return 0;
}

// Brings one part of a state into the buffer, decoded, starting at its first byte. Encoding 0 is
// raw, 1 is LZMA and 2 is zstd; other values are refused. Encoded data is read into the same
// buffer behind the room for the result, so one allocation serves both.
int Manag::_LoadDecodeData(uint32_t fileIndex, _tNonShrinkingBuffer& buffer, uint32_t encoding, uint64_t storedSize,
                           uint64_t dataSize)
{
    _FileRec* rec = GetFileRec(fileIndex);
    if (!rec || encoding > 2)
        return -1;
    // Raw data takes dataSize bytes in the file, and its storedSize is not looked at. For the
    // encoded forms storedSize is what will be read.
    if (!StateDataFits(*rec, dataSize, encoding == 0 ? dataSize : storedSize))
        return -1;
    if (encoding == 0)
        return _LoadData(fileIndex, buffer, dataSize, dataSize, 0);
    // The LZMA properties come first in the stored bytes, so anything shorter has no stream to
    // decode.
    if (encoding == 1 && storedSize < ke::kLzmaPropsBytes)
    {
        PrintError("_PrecompiledRAtomManag::_LoadDecodeData: LZMA encoded data of " + std::to_string(storedSize) +
                   "B is shorter than its properties.\n");
        return -1;
    }
    // The encoded bytes start at a multiple of 8, between 128 and 135 bytes behind the decoded
    // area: a dataSize of 100 gives 232, and 8 gives 136. The two areas don't overlap, so decoding
    // doesn't overwrite input still to be read.
    const uint64_t encodedAt = (dataSize + 135) / 8 * 8;
    if (buffer.Upsize(encodedAt + storedSize, true, __FILE__, __LINE__, 20000000) != 0)
    {
        PrintError("_PrecompiledRAtomManag::_LoadDecodeData: Failed to upsize file I/O helper buffer for dec+enc data to "
                   "approx " +
                   std::string(kvUInt64ToStrGrouped(encodedAt + storedSize, 0, ' ', ',')) + "B.\n");
        return -1;
    }
    // Taken after Upsize, since growing the buffer replaces its storage.
    uint8_t* encoded = buffer.Bytes() + encodedAt;
    if (rec->Read(encoded, 1, static_cast<int64_t>(storedSize)) != static_cast<int64_t>(storedSize))
    {
        PrintError("_PrecompiledRAtomManag::_LoadDecodeData: Failed to read encoded data of size " +
                   std::string(kvUInt64ToStrGrouped(storedSize, 0, ' ', ',')) + "B total.\n");
        return -1;
    }
    if (encoding == 1)
    {
        // A stream of another decoded length does not decode at all.
        if (!ke::LzmaDecodeBlock(encoded, storedSize, buffer.Bytes(), dataSize))
        {
            PrintError("_PrecompiledRAtomManag::_LoadDecodeData: Failed to decode LZMA encoded file data.\n");
            return -1;
        }
        return 0;
    }
    // The context is costly to set up, so it is created at the first zstd state, reused for later
    // ones and freed in CloseAllFiles.
    if (!m_zstd && !(m_zstd = ZSTD_createDCtx()))
    {
        PrintError("_PrecompiledRAtomManag::_LoadDecodeData: Failed to create one-time-allocated ZSTD decompression "
                   "context.\n");
        return -1;
    }
    // dataSize is passed as the room for the output, so a stream that decodes to more ends in an
    // error instead of running into the encoded bytes.
    const size_t result = ZSTD_decompressDCtx(m_zstd, buffer.Bytes(), dataSize, encoded, storedSize);
    if (ZSTD_isError(result))
    {
        PrintError("_PrecompiledRAtomManag::_LoadDecodeData: Failed to decode ZSTD encoded file data.\n");
        return -1;
    }
    // A stream that decodes to less is no error for zstd, but the end of the area would then hold
    // leftovers from earlier use of the buffer.
    if (result != dataSize)
    {
        PrintError("_PrecompiledRAtomManag::_LoadDecodeData: ZSTD encoded data decoding fail - data block size "
                   "mismatch.\n");
        return -1;
    }
    return 0;
}

// Compares a state already known with a record read from the file and returns 0 if they describe
// the same data. Invalid headers on either side fail before the comparison. The state must also
// belong to this file, so a state known at that time from another file counts as inconsistent.
// Stored sizes and flags are not compared.
int Manag::_CheckRAtomStateHeaderConsistency(const _RAtomStateRec& present, uint8_t fileIndex, const uint8_t* record)
{
    static const std::string kPrefix = "_PrecompiledRAtomManag::_CheckRAtomStateHeaderConsistency: ";
    const _RAtomStateRec read = StateFromRecord(record);
    const bool pt = present.tsegms.IsHeaderValid(), pg = present.geom.IsHeaderValid();
    const bool ft = read.tsegms.IsHeaderValid(), fg = read.geom.IsHeaderValid();
    if (!pt || !pg)
    {
        if (!pt)
            PrintError(kPrefix + "Currently present RAtom state tsegm_data header is corrupted.\n");
        if (!pg)
            PrintError(kPrefix + "Currently present RAtom state geom_data header is corrupted.\n");
    }
    if (!pt || !pg || !ft || !fg)
    {
        if (!ft)
            PrintError(kPrefix + "RAtom state tsegm_data header read from file is corrupted.\n");
        if (!fg)
            PrintError(kPrefix + "RAtom state geom_data header read from file is corrupted.\n");
        return -1;
    }
    // A time of -1 stands for unknown and agrees with anything: an end of -1 matches 5000, while
    // 4000 and 5000 differ. The data offset has the same rule below, with UINT64_MAX as its
    // unknown value.
    const auto same = [](int64_t a, int64_t b) { return a == -1 || b == -1 || a == b; };
    const auto& pT = present.tsegms.header;
    const auto& rT = read.tsegms.header;
    const auto& pG = present.geom.header;
    const auto& rG = read.geom.header;
    const bool agree = same(present.timeFrom, read.timeFrom) && same(present.timeTo, read.timeTo) &&
                       present.fileIndex == fileIndex &&
                       (present.dataOffset == UINT64_MAX || read.dataOffset == UINT64_MAX ||
                        present.dataOffset == read.dataOffset) &&
                       present.geom.dataSize == read.geom.dataSize && pG.gelmCount == rG.gelmCount &&
                       pG.gelmSize == rG.gelmSize && pG.uShift == rG.uShift && pG.uWidth == rG.uWidth &&
                       pG.vShift == rG.vShift && pG.vWidth == rG.vWidth && pT.dataSize == rT.dataSize &&
                       pT.count == rT.count && pT.resX == rT.resX && pT.resY == rT.resY &&
                       pT.sampleFormat == rT.sampleFormat && pT.bitsPerSample == rT.bitsPerSample;
    if (agree)
        return 0;
    PrintError(kPrefix + "Inconsistent RAtom state properties in file.\n");
    return -1;
}

} // namespace KERendVolume
