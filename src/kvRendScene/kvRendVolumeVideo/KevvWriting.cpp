// KEVV stream files, the writing side: state blocks recorded while a stream
// is written, the index written when the file is finished (inserted after
// the header, appended at the end, or not at all), and MakeSpace, which
// inserts bytes into a file by moving its tail.

#include "kvRendScene/kvRendVolumeVideo/PrecompiledRAtomManag.h"

#include "kvRendScene/ConsoleLines.h"
#include "Core/File/LzmaBlock.h"
#include "kv_t/NumFormat.h"
#include "kv_t/PrintStream.h"

#include <zstd.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>

namespace KERendVolume
{

namespace
{

using Manag = _PrecompiledRAtomManag;
using FileRec = Manag::_FileRec;

template <class T>
void Put(std::vector<uint8_t>& out, T value)
{
    const auto* bytes = reinterpret_cast<const uint8_t*>(&value);
    out.insert(out.end(), bytes, bytes + sizeof(T));
}

// The header takes 4 + 4 + 8 + 4 = 20 bytes. kBlockHeaderBytes has to agree with it, because the
// space for an index placed first is worked out before a block of it is written.
void PutBlockHeader(std::vector<uint8_t>& out, uint32_t type, uint64_t length, uint32_t count)
{
    out.insert(out.end(), {'B', 'L', 'C', 'K'});
    Put(out, type);
    Put(out, length);
    Put(out, count);
}

// State blocks and the index both use this record, so a changed field moves both layouts. The data
// offset sits 8 bytes in, after the two times, and _WriteFileRAtomTimelines patches it there. An
// untimed file gets the span 0 to INT_MAX in place of the state's own times.
void PutStateRecord(std::vector<uint8_t>& out, const Manag::_RAtomStateRec& state, bool untimed, uint64_t dataOffset)
{
    Put(out, untimed ? 0 : state.timeFrom);
    Put(out, untimed ? INT_MAX : state.timeTo);
    Put(out, dataOffset);
    Put(out, state.tsegms.header);
    Put(out, state.geom.header);
    Put(out, state.geom.dataSize);
}

// Four magic bytes, five 32-bit fields and the 64-bit index offset make 32 bytes, so one header
// can overwrite another in place. Placement is 1 for an index after the header, 2 for one at the
// end and 3 for the interleaved mode. The offset stays 0 until an index at the end has been
// written.
std::vector<uint8_t> FileHeader(const FileRec& rec, uint32_t placement, uint64_t indexOffset)
{
    std::vector<uint8_t> header = {'K', 'E', 'V', 'V'};
    Put(header, uint32_t{0});
    Put(header, uint32_t{1});
    Put(header, static_cast<uint32_t>(rec.timingMode));
    Put(header, static_cast<uint32_t>(rec.frameTimeUs));
    Put(header, placement);
    Put(header, indexOffset);
    return header;
}

// Encodes one part of a state's data; false when the encoder fails.
bool EncodePart(uint32_t encoding, const std::vector<uint8_t>& data, std::vector<uint8_t>& out)
{
    switch (encoding)
    {
    case 0: out = data; return true;
    case 1: out.clear(); return ke::LzmaEncodeBlock(data.data(), data.size(), out);
    case 2:
    {
        // ZSTD_compressBound is the worst case for this input size, so there is room even for data
        // that doesn't compress; the buffer is cut to the real size afterwards.
        out.resize(ZSTD_compressBound(data.size()));
        const size_t size = ZSTD_compress(out.data(), out.size(), data.data(), data.size(), 3);
        if (ZSTD_isError(size))
            return false;
        out.resize(size);
        return true;
    }
    default: return false;
    }
}

} // namespace

// --- State blocks ------------------------------------------------------------

int32_t Manag::_WriteFileRAtomStatesBlock(uint32_t fileIndex, const StateRef* states, int32_t count, uint32_t encoding)
{
    // The block is built in memory and goes out in one write at the end of the file. The records
    // in memory get their encoding, stored sizes, file index and data offset along the way,
    // because the index is later written from them. Returns count, or -1. A finished file (state
    // 2) takes no more blocks, and the caller has to pass refs to existing states, as they are
    // used directly as indexes.
    _FileRec* rec = GetFileRec(fileIndex);
    if (!rec || !rec->file || !rec->IsWriting() || rec->state != 0 || count <= 0 || encoding > 2)
        return -1;
    // Appended at the end; files that keep their header at the start get it
    // with their first block.
    if (rec->GetFileSize(true) < 0)
        return -1;
    std::vector<uint8_t> out;
    // PLACEMENT_INDEX_FIRST gets no header here: its first state block starts at offset 0 and is
    // moved up when the file is finished.
    if (rec->position == 0 && rec->mode != PLACEMENT_INDEX_FIRST)
        out = FileHeader(*rec, rec->mode == PLACEMENT_INDEX_LAST ? 2 : 3, 0);
    PutBlockHeader(out, 2, 0, static_cast<uint32_t>(count));

    std::vector<uint8_t> tsegmBytes, geomBytes, tsegmStored, geomStored;
    for (int32_t i = 0; i < count; ++i)
    {
        _RAtomTimeline& line = m_timelines.GetTimeline(states[i].timeline);
        _RAtomStateRec& state = line.states[states[i].state];
        tsegmBytes.assign(static_cast<size_t>(std::max(state.tsegms.header.dataSize, 0)), 0);
        geomBytes.assign(static_cast<size_t>(std::max(state.geom.dataSize, 0)), 0);
        if (!tsegmBytes.empty())
            state.tsegms.SerializeTo(GetSizedElmMan(state.tsegms.GetTSegmSize()), tsegmBytes.data(), nullptr);
        // The gelms as held, gchunk after gchunk.
        size_t at = 0;
        // dataSize, not the number of gchunks, decides where copying ends, since the last gchunk
        // may be partly filled: with gchunks of 4096 bytes and a dataSize of 10000 the pieces are
        // 4096, 4096 and 1808 bytes.
        for (const _GChunkListElm* node = state.geom.list; node && at < static_cast<size_t>(state.geom.dataSize);
             node = node->next)
        {
            const size_t length = std::min<size_t>(static_cast<size_t>(state.geom.GetGChunkSize()),
                                                   static_cast<size_t>(state.geom.dataSize) - at);
            std::memcpy(geomBytes.data() + at, GetSizedElmMan(state.geom.GetGChunkSize())->GetElm(node->elm), length);
            at += length;
        }
        geomBytes.resize(static_cast<size_t>(std::max(state.geom.dataSize, 0)));
        if (!EncodePart(encoding, tsegmBytes, tsegmStored) || !EncodePart(encoding, geomBytes, geomStored))
            return -1;
        // The storage form bits are kept, as they describe how the data is held in memory and
        // Release depends on them. They reach the file this way too, and AddRAtomStateHeader
        // strips them from the records it takes in.
        state.tsegms.header.flags = static_cast<uint8_t>((state.tsegms.header.flags & kStorageFormMask) | encoding);
        state.tsegms.header.storedSize = static_cast<int32_t>(tsegmStored.size());
        state.geom.header.flags = static_cast<uint8_t>((state.geom.header.flags & kStorageFormMask) | encoding);
        state.geom.header.storedSize = static_cast<int32_t>(geomStored.size());

        // out.size() is where this state's record starts inside the block, and the encoded data
        // follows the record directly. In a new file with its header first, 32 + 20 = 52 bytes
        // precede the first record, so its data is at 52 + kStateBlockRecordBytes. That constant
        // has to equal the bytes put below for position, count and state record.
        const uint64_t dataAt = static_cast<uint64_t>(rec->position) + out.size() + kStateBlockRecordBytes;
        state.dataOffset = dataAt;
        state.fileIndex = static_cast<uint8_t>(fileIndex);
        _RAtomPos pos;
        pos.x = line.x;
        pos.y = line.y;
        pos.z = line.z;
        pos.level = line.level;
        Put(out, pos);
        Put(out, static_cast<uint32_t>(line.count));
        PutStateRecord(out, state, rec->IsUntimed(), dataAt);
        // The geom part has no offset of its own: it starts at the data offset plus the tsegms'
        // storedSize, so the order of these two insertions is part of the format.
        out.insert(out.end(), tsegmStored.begin(), tsegmStored.end());
        out.insert(out.end(), geomStored.begin(), geomStored.end());
    }
    if (rec->Write(out.data(), 1, static_cast<int64_t>(out.size())) != static_cast<int64_t>(out.size()))
    {
        PrintError("_PrecompiledRAtomManag::_WriteFileRAtomStatesBlock: Failed to write " + std::to_string(count) +
                   " RAtom states to file \"" + rec->path + "\", disk full?\n");
        return -1;
    }
    ++rec->counters[_FileRec::BlocksWritten];
    ++rec->counters[_FileRec::StateDataBlocksWritten];
    rec->counters[_FileRec::StateDataWritten] += static_cast<uint64_t>(count);
    return count;
}

// --- The index ---------------------------------------------------------------

int Manag::_WriteFileRAtomTimelinesBlockRAtomStates(uint32_t fileIndex, int32_t block, const int32_t* timelines,
                                                     int32_t count, uint64_t base)
{
    // Records go out in the order of the timelines array, the same order as the timeline records
    // before them, so the counts alone tell whose they are. base is added to the written offsets
    // but not to those in memory; it is 0 unless the index goes in front of the data.
    _FileRec& rec = *m_fileRecs[fileIndex];
    std::vector<uint8_t> out;
    for (int32_t t = 0; t < count; ++t)
    {
        const _RAtomTimeline& line = m_timelines.GetTimeline(timelines[t]);
        for (int32_t first = 0; first < line.count; first += 256)
        {
            // A timeline with 600 states is written as groups of 256, 256 and 88; a failure in the
            // last one is reported as records #512..599.
            const int32_t group = std::min(256, line.count - first);
            out.clear();
            for (int32_t s = first; s < first + group; ++s)
                PutStateRecord(out, line.states[s], rec.IsUntimed(), line.states[s].dataOffset + base);
            const int64_t written = rec.Write(out.data(), static_cast<int64_t>(kStateRecordBytes), group);
            rec.counters[_FileRec::StateRecordsWritten] += static_cast<uint64_t>(written);
            if (written != group)
            {
                PrintError("_PrecompiledRAtomManag::_WriteFileRAtomTimelinesBlockRAtomStates: Failed to write " +
                           std::to_string(group) + " timeline #" + std::to_string(timelines[t]) +
                           "'s RAtom state records #" + std::to_string(first) + ".." +
                           std::to_string(first + group - 1) + " in file block #" + std::to_string(block) + ".\n");
                return -1;
            }
        }
    }
    return 0;
}

// Takes the next allocated timelines from cursor on, skipping free slots, and leaves cursor behind
// the last one taken, so that repeated calls go through the whole table. Returns the number
// written, 0 when none is left and -1 on failure.
int32_t Manag::_WriteFileRAtomTimelinesBlock(uint32_t fileIndex, int32_t block, int32_t& cursor, uint64_t base)
{
    _FileRec& rec = *m_fileRecs[fileIndex];
    std::vector<int32_t> taken;
    for (; cursor < m_timelines.GetHighWaterMark() && static_cast<int32_t>(taken.size()) < kMaxTimelinesPerIndexBlock;
         ++cursor)
        if (m_timelines.IsAllocated(cursor))
            taken.push_back(cursor);
    if (taken.empty())
        return 0;
    const auto count = static_cast<int32_t>(taken.size());
    std::vector<uint8_t> out;
    PutBlockHeader(out, 1, UINT64_MAX, static_cast<uint32_t>(count));
    for (int32_t index : taken)
    {
        const _RAtomTimeline& line = m_timelines.GetTimeline(index);
        // A timeline record is 12 bytes of coordinates, the level byte, three zero bytes and a
        // 4-byte count, 20 in total. kTimelineRecordBytes has to match, or an index placed first
        // won't fill its space exactly.
        Put(out, line.x);
        Put(out, line.y);
        Put(out, line.z);
        Put(out, line.level);
        Put(out, uint8_t{0});
        Put(out, uint16_t{0});
        Put(out, line.count);
    }
    if (rec.Write(out.data(), 1, static_cast<int64_t>(out.size())) != static_cast<int64_t>(out.size()))
    {
        PrintError("_PrecompiledRAtomManag::_WriteFileRAtomTimelinesBlock: Failed to write timeline records in file "
                   "block #" +
                   std::to_string(block) + ".\n");
        return -1;
    }
    if (_WriteFileRAtomTimelinesBlockRAtomStates(fileIndex, block, taken.data(), count, base) != 0)
        return -1;
    ++rec.counters[_FileRec::IndexBlocksWritten];
    return count;
}

// Finishes the file and returns the number of timelines written to the index, 0 when there is
// nothing to write, or -1. Once state is 2, a call does no more than the requested close.
int32_t Manag::_WriteFileRAtomTimelines(uint32_t fileIndex, bool close)
{
    _FileRec* rec = GetFileRec(fileIndex);
    if (!rec || !rec->file)
        return -1;
    // The exits below go through finish, so a requested close also happens after a failure, and
    // Close is told whether the result was good.
    const auto finish = [&](int32_t result) {
        if (close && !rec->Close(true, result >= 0))
            return -1;
        return result;
    };
    if (rec->state == 2)
        return finish(0);
    if (rec->mode == PLACEMENT_INTERLEAVED)
    {
        kvOut.SetMsgType(kvMsgYellow)
            .WriteStr("Warning: _PrecompiledRAtomManag::_WriteFileRAtomTimelines: RAtom timelines not written after all "
                      "work has been done in the PLACEMENT_INTERLEAVED mode.\n")
            .SetMsgType(kvMsgGrey);
        // What was written stands as it is: the file is finished.
        rec->state = 2;
        return finish(0);
    }
    const std::string headerFailure =
        "_PrecompiledRAtomManag::_WriteFileRAtomTimelines: Failed to write file header of file \"" + rec->path + "\"\n";
    uint64_t base = 0;
    int64_t indexAt = 0;
    if (rec->mode == PLACEMENT_INDEX_FIRST)
    {
        // The index size must be known before the data is moved, as the index fills the gap
        // without padding. The timelines and states counted here have to be the ones the block
        // loop writes. The block count is rounded up: three timelines that fit in one block and
        // hold ten states need the file header, one block header, three timeline records and ten
        // state records.
        int64_t timelines = 0, states = 0;
        for (int32_t i = 0; i < m_timelines.GetHighWaterMark(); ++i)
            if (m_timelines.IsAllocated(i))
            {
                ++timelines;
                states += m_timelines.GetTimeline(i).count;
            }
        const uint64_t space = kFileHeaderBytes + kBlockHeaderBytes * ((timelines + kMaxTimelinesPerIndexBlock - 1) /
                                                                       kMaxTimelinesPerIndexBlock) +
                               kTimelineRecordBytes * timelines + kStateRecordBytes * states;
        // Each state block record's data offset moves with its data.
        if (rec->GetFileSize(true) < 0 || rec->MakeSpace(0, space, 4194304) < 0)
            return finish(-1);
        for (int32_t i = 0; i < m_timelines.GetHighWaterMark(); ++i)
        {
            if (!m_timelines.IsAllocated(i))
                continue;
            const _RAtomTimeline& line = m_timelines.GetTimeline(i);
            for (int32_t s = 0; s < line.count; ++s)
            {
                const _RAtomStateRec& state = line.states[s];
                if (state.fileIndex != fileIndex || state.dataOffset < kStateBlockRecordBytes)
                    continue;
                // The offset in memory is left as it was. The index writer adds base to it, so
                // changing it here would count the shift twice.
                const uint64_t moved = state.dataOffset + space;
                // Subtracting the record size gives the record's start; 20 bytes of position and
                // count and 8 bytes of times lie before the offset field.
                if (rec->Seek(moved - kStateBlockRecordBytes + 20 + 8) != 0 || rec->Write(&moved, 8, 1) != 1)
                    return finish(-1);
            }
        }
        const std::vector<uint8_t> header = FileHeader(*rec, 1, 0);
        if (rec->Seek(0) != 0 || rec->Write(header.data(), 1, static_cast<int64_t>(header.size())) !=
                                     static_cast<int64_t>(header.size()))
        {
            PrintError(headerFailure);
            return finish(-1);
        }
        base = space;
    }
    else
    {
        if (rec->GetFileSize(true) < 0)
            return finish(-1);
        if (rec->position == 0)
        {
            // Nothing was recorded: the header comes first.
            const std::vector<uint8_t> header = FileHeader(*rec, 2, 0);
            if (rec->Write(header.data(), 1, static_cast<int64_t>(header.size())) !=
                static_cast<int64_t>(header.size()))
            {
                PrintError(headerFailure);
                return finish(-1);
            }
        }
        indexAt = rec->position;
    }

    int32_t written = 0, cursor = 0;
    bool failed = false;
    for (int32_t block = 0;; ++block)
    {
        const int32_t n = _WriteFileRAtomTimelinesBlock(fileIndex, block, cursor, base);
        if (n < 0)
            failed = true;
        if (n <= 0)
            break;
        written += n;
    }
    if (rec->mode == PLACEMENT_INDEX_LAST)
    {
        // A partial index never replaces the target.
        if (failed)
            return finish(-1);
        // The offset goes into the header once the whole index has been written. Until then the
        // header says 0, so a broken-off run doesn't point at half an index.
        const std::vector<uint8_t> header = FileHeader(*rec, 2, static_cast<uint64_t>(indexAt));
        if (rec->Seek(0) != 0 || rec->Write(header.data(), 1, static_cast<int64_t>(header.size())) !=
                                     static_cast<int64_t>(header.size()))
        {
            PrintError(headerFailure);
            return finish(-1);
        }
    }
    // Buffered bytes may meet a full disk only here, so the flush has to come before the result is
    // decided.
    if (std::fflush(rec->file) != 0)
        failed = true;
    rec->state = 2;
    return finish(failed ? -1 : written);
}

// --- MakeSpace -------------------------------------------------------------

int64_t FileRec::MakeSpace(int64_t at, uint64_t bytes, int64_t bufferSize)
{
    // Moves the bytes from at to the end up by the given number and returns how many were moved,
    // or -1. The gap isn't cleared; the caller has to overwrite it. When at is at or past the end,
    // nothing is moved, the file isn't extended and the result is 0.
    TPrintIndentScope scope(kvOut, 1, "_PrecompiledRAtomManag::_FileRec::MakeSpace");
    kvOut.WriteStr("KEVV writing stopped at ").WriteStr(Grouped(position)).WriteStr(" bytes.\n");
    kvOut.WriteStr("Going to insert ")
        .WriteStr(Grouped(static_cast<int64_t>(bytes)))
        .WriteStr(" bytes at ")
        .WriteStr(Grouped(at))
        .WriteStr(", total file size will be ")
        .WriteStr(Grouped(static_cast<int64_t>(bytes) + position))
        .WriteStr(" bytes.\n");
    const int64_t end = GetFileSize(true);
    kvOut.WriteStr("Detected file size now is ")
        .WriteStr(Grouped(end))
        .WriteStr(" bytes and it should match the position writing stopped at.\n");
    if (end < 0 || bufferSize <= 0 || at < 0)
        return -1;
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[static_cast<size_t>(bufferSize)]);
    if (!buffer)
        return -1;

    const int64_t total = std::max<int64_t>(end - at, 0);
    const auto progress = [&](int64_t moved) {
        const double percent = total > 0 ? 100.0 * static_cast<double>(moved) / static_cast<double>(total) : 100.0;
        return std::string("Moved ") + Grouped(moved) + " of " + Grouped(total) + " bytes (" +
               kvFloatToStrPrec(static_cast<float>(percent), 1, false) + "%).  ";
    };
    // The final size first: a full disk then stops the move before any byte
    // of the tail has been overwritten.
    if (total > 0 && ftruncate(fileno(file), static_cast<off_t>(end + static_cast<int64_t>(bytes))) != 0)
    {
        PrintError(std::string("_PrecompiledRAtomManag::_FileRec::MakeSpace: Failed to extend file \"") + path +
                   "\" by " + Grouped(static_cast<int64_t>(bytes)) + "B, disk full?\n");
        kvOut.WriteStr(progress(0).c_str());
        return -1;
    }
    if (total > 0)
    {
        // Reserve the blocks too, so that the writes below cannot run out of space.
        const int reserved = posix_fallocate(fileno(file), static_cast<off_t>(end), static_cast<off_t>(bytes));
        // posix_fallocate returns the error number instead of setting errno. These two values can
        // mean that the file system doesn't support reserving, so the move goes on; other errors
        // put the old size back before giving up.
        if (reserved != 0 && reserved != EOPNOTSUPP && reserved != EINVAL)
        {
            if (ftruncate(fileno(file), static_cast<off_t>(end)) != 0)
                PrintError(std::string("_PrecompiledRAtomManag::_FileRec::MakeSpace: Failed to restore the size of file \"") +
                           path + "\"\n");
            PrintError(std::string("_PrecompiledRAtomManag::_FileRec::MakeSpace: Failed to extend file \"") + path +
                       "\" by " + Grouped(static_cast<int64_t>(bytes)) + "B, disk full?\n");
            kvOut.WriteStr(progress(0).c_str());
            return -1;
        }
    }
    int64_t moved = 0, reported = 0;
    bool ok = true;
    // Pieces are moved from the last to the first, so a write never hits bytes still to be read,
    // even when the shift is shorter than a piece. Pieces end at multiples of bufferSize: with end
    // 10, a buffer of 4 and at 5 they are [8,10) and [5,8), and k = 0 is left out because it ends
    // at 4, below at.
    for (int64_t k = end > at ? (end - 1) / bufferSize : -1; ok && k >= 0 && (k + 1) * bufferSize > at; --k)
    {
        const int64_t start = std::max(k * bufferSize, at);
        const int64_t stop = std::min((k + 1) * bufferSize, end);
        const int64_t length = stop - start;
        if (length <= 0)
            continue;
        const std::string where = " in file \"" + path + "\"";
        // A failure stops the loop with the pieces moved so far at their new place and the file at
        // its larger size; nothing is put back.
        if (Seek(static_cast<uint64_t>(start)) != 0)
        {
            PrintError("_PrecompiledRAtomManag::_FileRec::MakeSpace: Failed to seek to position " +
                       std::string(Grouped(start)) + where + " to read data to be moved!\n");
            ok = false;
        }
        else if (Read(buffer.get(), 1, length) != length)
        {
            PrintError("_PrecompiledRAtomManag::_FileRec::MakeSpace: Failed to read " + std::string(Grouped(length)) +
                       "B from position " + Grouped(start) + where + "!\n");
            ok = false;
        }
        else if (Seek(static_cast<uint64_t>(start) + bytes) != 0)
        {
            PrintError("_PrecompiledRAtomManag::_FileRec::MakeSpace: Failed to seek to position " +
                       std::string(Grouped(start + static_cast<int64_t>(bytes))) + where +
                       " to store data that's being moved!\n");
            ok = false;
        }
        else if (Write(buffer.get(), 1, length) != length)
        {
            PrintError("_PrecompiledRAtomManag::_FileRec::MakeSpace: Failed to write " + std::string(Grouped(length)) +
                       "B at position " + Grouped(start + static_cast<int64_t>(bytes)) + where + ", disk full?\n");
            ok = false;
        }
        else
        {
            moved += length;
            if (moved - reported > 134217728)
            {
                kvOut.WriteStr(kvStrWithBackspaces(progress(moved).c_str()));
                reported = moved;
            }
        }
    }
    kvOut.WriteStr(progress(moved).c_str()).WriteStr("\n");
    return ok ? moved : -1;
}

} // namespace KERendVolume
