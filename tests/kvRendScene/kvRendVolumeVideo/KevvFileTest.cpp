/*
 * Writes streams of RAtom states to KEVV files, reads them back through a second stream, and
 * checks bytes, offsets, counters, return codes and printed messages. Recorded builds the source
 * stream and writes it, the fixture's Load opens a file into a fresh reader, and Contents flattens
 * a state from either side so the two can be compared. Tests of malformed input patch bytes of a
 * written file or assemble one with StateBlockFile, so they depend on fixed record sizes: a
 * 32-byte file header, 20-byte block headers and timeline records, 52-byte index state records and
 * 72-byte state block records. Messages are read from g_printed, which is filled while a
 * PrintCapture is alive, so the capture has to exist before the calls under test.
 */
#include "kvRendScene/kvRendVolumeVideo/PrecompiledRAtomManag.h"

#include "Core/File/FileReplacement.h"
#include "kvRendScene/kvRendVolumeVideo/PrintCapture.h"
#include "kv_t/Capacity.h"
#include "kv_t/PrintStream.h"

#include <gtest/gtest.h>
#include <zstd.h>

#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace KERendVolume;
using Manag = _PrecompiledRAtomManag;
namespace fs = std::filesystem;

namespace
{

using kvtest::g_printed;
using kvtest::PrintCapture;

// A path that cannot be opened gives an empty vector rather than an error, so callers notice a
// missing file through their size or content checks.
std::vector<uint8_t> ReadAll(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The stream is a temporary, so it is flushed and closed by the end of the statement and the file
// is complete when the function returns. The default open mode truncates, which lets a path be
// reused with shorter content.
void WriteAll(const fs::path& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
}

// A stream of a few timelines over two levels; each state has TSegms of one
// resolution (32 bits per texel) and 8-byte gelms, filled with bytes that
// tell the state apart.
struct Recorded
{
    CoderMan coders;
    // Points into coders, which owns the stream, so it is valid only as long as this struct lives.
    Manag* stream = nullptr;
    std::vector<Manag::StateRef> states;

    // Timeline t gets 1 + t % 3 states, so 7 timelines give 1 + 2 + 3 + 1 + 2 + 3 + 1 = 13 states.
    // Tests that compute file offsets rely on this pattern and have to change along with it.
    explicit Recorded(int32_t timelines)
    {
        stream = coders.GetStream(coders.CreateStream());
        const uint8_t resolutions[3] = {32, 36, 64};
        for (int32_t t = 0; t < timelines; ++t)
        {
            // The coordinates (t, -t, 2t) differ for each t, so no two rounds share a timeline,
            // while t % 2 spreads them over levels 0 and 1.
            const int32_t line = stream->GetTimelineMan().GetOrAlloc(t, -t, 2 * t, static_cast<int8_t>(t % 2), 0);
            for (int32_t s = 0; s < 1 + t % 3; ++s)
            {
                Manag::_RAtomStateRec rec;
                rec.Reset(10 * s, 10 * s + 10);
                const uint8_t r = resolutions[(t + s) % 3];
                rec.tsegms.header.resX = rec.tsegms.header.resY = r;
                rec.tsegms.header.bitsPerSample = 32;
                // 64 gelms of 8 bytes make a 512-byte gchunk. The two 13-bit fields at shifts 32
                // and 45 end at bit 58, inside the 64-bit gelm; the corrupt header test moves the
                // first of them out of it.
                rec.geom.header.gelmSize = 8;
                rec.geom.header.gelmsPerGChunk = 64;
                rec.geom.header.uShift = 32;
                rec.geom.header.uWidth = 13;
                rec.geom.header.vShift = 45;
                rec.geom.header.vWidth = 13;
                const int32_t index = stream->AddRAtomStateHeader(255, line, rec);
                // The data has to be attached to the record held by the timeline, not to the local
                // rec, which is gone at the end of the round. States are appended in rising time
                // order, so the indexes kept in states stay right.
                Manag::_RAtomStateRec& state = stream->GetTimelineMan().GetTimeline(line).states[index];
                // One TSegm takes r * r * 4 bytes, so state s gets 1 + s of them. For r = 32 and s
                // = 1 that is 4096 * 2 = 8192 bytes.
                std::vector<uint8_t> texels(static_cast<size_t>(r) * r * 4 * (1 + s));
                for (size_t i = 0; i < texels.size(); ++i)
                    texels[i] = static_cast<uint8_t>((i / 97) ^ (t * 31 + s));
                // At least 70 gelms means more than the 64 that fit one gchunk, so a state spans
                // two gchunks with the second partly filled.
                std::vector<uint64_t> gelms(70 + 3 * t);
                for (size_t i = 0; i < gelms.size(); ++i)
                    gelms[i] = (uint64_t{static_cast<uint32_t>(t)} << 40) | (i << 8) | static_cast<uint64_t>(s);
                state.tsegms.AddTSegmsFromBuffer(stream->GetSizedElmMan(state.tsegms.GetTSegmSize()), texels.data(),
                                                 static_cast<int32_t>(texels.size()), true);
                state.geom.AppendGElms(stream->GetSizedElmMan(state.geom.GetGChunkSize()), gelms.data(),
                                       static_cast<int32_t>(gelms.size()));
                state.loaded = 1;
                states.push_back({line, index});
            }
        }
    }

    // Records the states in blocks of three and finishes the file.
    int32_t Write(const fs::path& path, uint32_t mode, uint32_t encoding, uint32_t options = 0)
    {
        const int32_t file = stream->OpenFile(path.c_str(), mode, options | Manag::kOptionRewrite, 255);
        EXPECT_EQ(file, 0);
        stream->GetFileRec(0)->SetTiming(Manag::TIMING_MS, 33333);
        // The last block takes what remains: 13 states go out as 3, 3, 3, 3 and 1. The state
        // blocks must be written before the timelines, because the call below finishes the file.
        for (size_t i = 0; i < states.size(); i += 3)
            EXPECT_GT(stream->_WriteFileRAtomStatesBlock(0, &states[i], static_cast<int32_t>(std::min<size_t>(3, states.size() - i)),
                                                         encoding),
                      0);
        // Returns the number of timelines put in the index, which is 0 for placement 3, where no
        // index is written.
        return stream->_WriteFileRAtomTimelines(0, true);
    }
};

// The bytes of a state's TSegms and gelms, in list order.
std::vector<uint8_t> Contents(Manag& stream, const Manag::_RAtomStateRec& state)
{
    std::vector<uint8_t> out;
    auto* tsegmMan = stream.GetSizedElmMan(state.tsegms.GetTSegmSize());
    for (auto* node = state.tsegms.list; node; node = node->next)
    {
        const auto* bytes = static_cast<const uint8_t*>(tsegmMan->GetElm(node->elm));
        out.insert(out.end(), bytes, bytes + state.tsegms.GetTSegmSize());
    }
    auto* gchunkMan = stream.GetSizedElmMan(state.geom.GetGChunkSize());
    // The last gchunk may be partly filled, so the copy is bounded by dataSize and not by the
    // list. 70 gelms are 560 bytes: 512 from the first gchunk and 48 from the second.
    int32_t left = state.geom.dataSize;
    for (auto* node = state.geom.list; node && left > 0; node = node->next)
    {
        const auto* bytes = static_cast<const uint8_t*>(gchunkMan->GetElm(node->elm));
        const int32_t n = std::min(left, state.geom.GetGChunkSize());
        out.insert(out.end(), bytes, bytes + n);
        left -= n;
    }
    return out;
}

// Gives each test a directory of its own and a reader that can be replaced. Load drops the former
// reader, so pointers and references obtained through m_stream must not be kept across two calls
// of it.
class KevvFile : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The directory is named after the running test and emptied first, so files of an earlier
        // run cannot satisfy a check by accident.
        m_dir = fs::path(KE_TEST_TEMP_ROOT) / "KevvFile" / ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
    }

    // Opens the file into a fresh stream and loads its header and blocks;
    // stateBlocks -1 leaves the choice to the file's placement.
    int Load(const fs::path& path, int stateBlocks, uint32_t options = 0)
    {
        // Assigning a new CoderMan destroys the former one with its streams, so repeated loads in
        // one test start from an empty stream.
        m_reader = std::make_unique<CoderMan>();
        m_stream = m_reader->GetStream(m_reader->CreateStream());
        // -2 marks a failed open, which keeps it apart from the 0 and -1 that the tests expect
        // from loading the header.
        if (m_stream->OpenFile(path.c_str(), Manag::STREAM_IN_FILE, options, 255) != 0)
            return -2;
        return stateBlocks < 0 ? m_stream->_LoadFileHeader(0) : m_stream->_LoadFileHeader(stateBlocks != 0, 0);
    }

    fs::path m_dir;
    std::unique_ptr<CoderMan> m_reader;
    Manag* m_stream = nullptr;
};

TEST_F(KevvFile, EveryPlacementAndEncodingReadsBackWhatWasWritten)
{
    // Placement 1 puts the index first, 2 puts it last and 3 writes state blocks alone. Encoding 0
    // stores raw bytes, 1 uses LZMA and 2 zstd, so the loops cover nine files.
    for (uint32_t mode : {1u, 2u, 3u})
        for (uint32_t encoding : {0u, 1u, 2u})
        {
            SCOPED_TRACE(::testing::Message() << "placement " << mode << " encoding " << encoding);
            PrintCapture quiet;
            Recorded written(7);
            const fs::path path = m_dir / ("p" + std::to_string(mode) + "e" + std::to_string(encoding) + ".kevv");
            EXPECT_EQ(written.Write(path, mode, encoding), mode == 3 ? 0 : 7);
            // The placement picks the reading: through the index when it comes
            // first, else through the state blocks.
            ASSERT_EQ(Load(path, -1, mode == 1 ? Manag::kOptionRAMCopy : 0), 0) << g_printed;
            const Manag::_FileRec& rec = *m_stream->GetFileRec(0);
            EXPECT_EQ(rec.timingMode, Manag::TIMING_MS);
            EXPECT_EQ(rec.frameTimeUs, 33333);
            EXPECT_EQ(rec.placement, mode);

            Manag::StreamRootInfo info;
            m_stream->CalcStreamRootInfo(info);
            EXPECT_EQ(info.states, written.states.size());
            EXPECT_EQ(info.corruptTimelines, 0u);
            for (const Manag::StateRef& ref : written.states)
            {
                const auto& source = written.stream->GetTimelineMan().GetTimeline(ref.timeline);
                // The reader may number its timelines differently from the writer, so timelines
                // are matched by position and level and states by their start time, not by index.
                const int32_t line = m_stream->GetTimelineMan().FindTimeline(source.x, source.y, source.z, source.level);
                ASSERT_GE(line, 0);
                const auto& target = m_stream->GetTimelineMan().GetTimeline(line);
                const int32_t state = target.FindStateAtTime(source.states[ref.state].timeFrom);
                ASSERT_GE(state, 0);
                // Reading through the index brings in headers only, so the data has to be fetched
                // here. Reading through the state blocks has already attached it.
                if (!target.states[state].IsLoaded())
                {
                    ASSERT_EQ(m_stream->_SeekAndLoadRAtomStateData(0, static_cast<uint32_t>(line),
                                                                   static_cast<uint32_t>(state), false, 0),
                              0)
                        << g_printed;
                }
                EXPECT_EQ(Contents(*m_stream, target.states[state]),
                          Contents(*written.stream, source.states[ref.state]));
            }
        }
}

TEST_F(KevvFile, IndexFirstSizesAndRaisesEveryDataOffset)
{
    PrintCapture quiet;
    Recorded written(3); // 3 timelines, 1 + 2 + 3 states
    const fs::path path = m_dir / "first.kevv";
    ASSERT_EQ(written.Write(path, 1, 0, Manag::kOptionUntimed), 3);
    const std::vector<uint8_t> bytes = ReadAll(path);
    // The space the index needs ahead of the state blocks: 32 bytes of file header, 20 of block
    // header, 3 timeline records of 20 and 6 state records of 52, which is 424 bytes. The data
    // offsets have to grow by what was inserted, since they count from the start of the file.
    const uint64_t space = 32 + 20 + 3 * 20 + 6 * 52;
    ASSERT_GT(bytes.size(), space);
    EXPECT_EQ(std::memcmp(bytes.data(), "KEVV", 4), 0);
    EXPECT_EQ(std::memcmp(bytes.data() + 32, "BLCK", 4), 0);
    EXPECT_EQ(std::memcmp(bytes.data() + space, "BLCK", 4), 0); // the moved state blocks

    ASSERT_EQ(Load(path, false), 0);
    // Timeline t = 2 sits at (2, -2, 4) on level 0 and has three states, the most of the three
    // timelines.
    const auto& line = m_stream->GetTimelineMan().GetTimeline(m_stream->GetTimelineMan().FindTimeline(2, -2, 4, 0));
    ASSERT_EQ(line.count, 3);
    // Untimed: every state record carries 0 and INT_MAX; a state block
    // record sits right before each state's data.
    EXPECT_EQ(line.states[0].timeFrom, 0);
    EXPECT_EQ(line.states[0].timeTo, INT_MAX);
    for (int s = 0; s < line.count; ++s)
    {
        const uint64_t at = line.states[s].dataOffset;
        ASSERT_GT(at, space);
        uint64_t recorded;
        // The state block record is 72 bytes long and its offset field starts at byte 28, after
        // position (12), level and entity (4), reservation hint (4) and the two times (8).
        // Equality shows that the index and the state block name the same place after the move.
        std::memcpy(&recorded, bytes.data() + at - 72 + 28, 8);
        EXPECT_EQ(recorded, at);
    }
    EXPECT_EQ(m_stream->_SeekAndLoadRAtomStateData(0, 0, 0, true, 0), 0) << g_printed;
}

TEST_F(KevvFile, IndexLastRewritesTheHeaderToPointAtTheIndex)
{
    PrintCapture quiet;
    Recorded written(2);
    const fs::path path = m_dir / "last.kevv";
    ASSERT_EQ(written.Write(path, 2, 2), 2);
    const std::vector<uint8_t> bytes = ReadAll(path);
    uint32_t placement;
    uint64_t indexAt;
    // Bytes 20 to 23 of the file header hold the placement and bytes 24 to 31 the index position.
    // They are copied out with memcpy because the buffer gives no alignment guarantee for wider
    // types.
    std::memcpy(&placement, bytes.data() + 20, 4);
    std::memcpy(&indexAt, bytes.data() + 24, 8);
    EXPECT_EQ(placement, 2u);
    ASSERT_LT(indexAt, bytes.size());
    uint32_t type;
    // The block type follows the four magic bytes. Type 1 is the index, while state blocks carry
    // type 2.
    std::memcpy(&type, bytes.data() + indexAt + 4, 4);
    EXPECT_EQ(std::memcmp(bytes.data() + indexAt, "BLCK", 4), 0);
    EXPECT_EQ(type, 1u);
}

TEST_F(KevvFile, ThePreviousFileStaysWholeUntilTheNewOneIsFinished)
{
    PrintCapture quiet;
    const fs::path path = m_dir / "kept.kevv";
    Recorded first(2);
    ASSERT_EQ(first.Write(path, 1, 0), 2);
    const std::vector<uint8_t> old = ReadAll(path);

    // A rewrite goes to a temporary file beside the target, so until the index is finished a
    // reader of the path must see the old bytes. Both placements are tried, each with a second
    // stream of five timelines of which only three states are written.
    for (const uint32_t mode : {Manag::PLACEMENT_INDEX_FIRST, Manag::PLACEMENT_INDEX_LAST})
    {
        Recorded second(5);
        ASSERT_EQ(second.stream->OpenFile(path.c_str(), mode, Manag::kOptionRewrite, 255), 0);
        ASSERT_GT(second.stream->_WriteFileRAtomStatesBlock(0, second.states.data(), 3, 0), 0);
        EXPECT_EQ(ReadAll(path), old);
        EXPECT_TRUE(fs::exists(ke::TempFileFor(path)));
        // A write that stops before its index leaves the old file and no trace.
        EXPECT_TRUE(second.stream->GetFileRec(0)->Close(false));
        EXPECT_EQ(ReadAll(path), old);
        EXPECT_FALSE(fs::exists(ke::TempFileFor(path)));
    }

    Recorded third(5);
    ASSERT_EQ(third.Write(path, 2, 0), 5);
    // Once the index is written the new content has taken over the path, and no temporary file
    // remains.
    EXPECT_NE(ReadAll(path), old);
    EXPECT_FALSE(fs::exists(ke::TempFileFor(path)));
    EXPECT_EQ(Load(path, true), 0);
}

TEST_F(KevvFile, HostileFilesAreRefusedWithoutReadingPastThem)
{
    PrintCapture quiet;
    Recorded written(4);
    const fs::path good = m_dir / "good.kevv";
    ASSERT_EQ(written.Write(good, 1, 2), 4);
    const std::vector<uint8_t> bytes = ReadAll(good);
    // Header, index block header, 4 timeline records and 1 + 2 + 3 + 1 = 7 state records end at
    // byte 32 + 20 + 80 + 364 = 496, where the first state block begins.
    const uint64_t indexEnd = 32 + 20 + 4 * 20 + (1 + 2 + 3 + 1) * 52;

    struct Case
    {
        const char* name;
        std::vector<uint8_t> bytes;
        int result;
        const char* message;
        // Chooses how the case is loaded: false reads through the index, true walks the state
        // blocks. The tail cases need the walk, as the extra bytes lie behind the last block.
        bool stateBlocks = false;
    };
    std::vector<Case> cases;
    auto bad = bytes;
    bad[0] = 'X';
    cases.push_back({"magic", bad, -1, "Corrupted header in file"});
    // A block header takes 20 bytes, so 1 and 19 are the shortest and longest tails that are too
    // short to hold one.
    for (size_t tail : {1, 19})
    {
        bad = bytes;
        bad.insert(bad.end(), tail, 0);
        cases.push_back({"tail", bad, -1, "Failed to read whole block header.", true});
    }
    // Each case starts again from the intact bytes, so a file carries a single change and the
    // expected message can be tied to it.
    bad = bytes;
    const uint32_t huge = 513;
    // The count is the last field of the 20-byte block header, at byte 16 of the block. 513 is the
    // smallest value over the limit of 512 timelines per index block.
    std::memcpy(bad.data() + 32 + 16, &huge, 4);
    cases.push_back({"index count", bad, -1, "more than 512"});
    bad = bytes;
    const int32_t negative = -5;
    // The first timeline record starts at 32 + 20 = 52, and its state count follows 16 bytes of
    // position, level and entity.
    std::memcpy(bad.data() + 32 + 20 + 16, &negative, 4);
    cases.push_back({"negative states", bad, -1, "which the file cannot hold"});
    bad = bytes;
    const uint32_t timing = 3;
    std::memcpy(bad.data() + 12, &timing, 4);
    // An unknown timing mode is reported but does not stop the load, hence the expected result 0.
    cases.push_back({"timing", bad, 0, "KEVV timing mode in file seems to be corrupted"});
    bad = std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<long>(indexEnd));
    cases.push_back({"index only", bad, 0, ""});

    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const fs::path path = m_dir / (std::string(c.name) + ".kevv");
        WriteAll(path, c.bytes);
        // The captured text builds up over calls, so it is cleared before each load; otherwise a
        // message from an earlier case could satisfy this one.
        g_printed.clear();
        EXPECT_EQ(Load(path, c.stateBlocks), c.result);
        EXPECT_NE(g_printed.find(c.message), std::string::npos) << g_printed;
    }
    // Timing mode 3 loads as frames at 40,000 µs.
    ASSERT_EQ(Load(m_dir / "timing.kevv", false), 0);
    EXPECT_EQ(m_stream->GetFileRec(0)->timingMode, Manag::TIMING_FRAMES);
    EXPECT_EQ(m_stream->GetFileRec(0)->frameTimeUs, 40000);

    // With the state blocks cut off, the index still loads but no state's
    // data fits the file: refused before any read or allocation.
    ASSERT_EQ(Load(m_dir / "index only.kevv", false), 0);
    g_printed.clear();
    EXPECT_EQ(m_stream->_SeekAndLoadRAtomStateData(0, 0, 0, false, 0), -1);
    EXPECT_NE(g_printed.find("left in the file"), std::string::npos) << g_printed;
    EXPECT_FALSE(m_stream->GetTimelineMan().GetTimeline(0).states[0].IsLoaded());
}

// A file of one state block whose records are given; each record is followed
// by its raw TSegm bytes.
struct StateBlockFile
{
    // A 32-byte file header in little-endian order: timing mode 0 at byte 12, a frame time of
    // 0x9C40 = 40,000 µs at byte 16, placement 3 (state blocks without an index) at byte 20 and an
    // index position of 0 at byte 24.
    std::vector<uint8_t> bytes = {'K', 'E', 'V', 'V', 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0,
                                  0x40, 0x9C, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    // Byte position of the record count in the block header: 32 + 20 - 4 = 48. It is kept as an
    // index because the vector reallocates while records are added, which would leave a pointer
    // dangling.
    size_t countAt = 0;

    StateBlockFile()
    {
        const uint8_t block[20] = {'B', 'L', 'C', 'K', 2};
        bytes.insert(bytes.end(), block, block + 20);
        countAt = bytes.size() - 4;
    }

    // Appends the value's bytes as they lie in memory, without padding between calls. The
    // argument's type therefore sets the field width, which is why the callers spell out int32_t
    // and uint32_t.
    template <class T>
    void Put(T value)
    {
        const auto* p = reinterpret_cast<const uint8_t*>(&value);
        bytes.insert(bytes.end(), p, p + sizeof(T));
    }

    // A state of (0, 10) at x with the given reservation hint, data offset
    // and TSegm header, then its TSegm bytes.
    void Add(int32_t x, uint32_t reserve, uint64_t offset, Manag::_RAtomStateRec::_TSegmData::Header tsegms,
             const std::vector<uint8_t>& texels = {})
    {
        // The order and widths follow the state block record: 16 bytes of position, level and
        // entity, 4 of hint, 8 of times, 8 of offset, then 16 + 20 bytes of headers, 72 in all. On
        // a little-endian machine 0xFFFF0000 puts level 0 in the low half and 0xFFFF, the stored
        // form of no entity, in the high half.
        Put(x), Put(int32_t{0}), Put(int32_t{0}), Put(uint32_t{0xFFFF0000}); // level 0, no entity
        Put(reserve), Put(int32_t{0}), Put(int32_t{10}), Put(offset);
        const auto* header = reinterpret_cast<const uint8_t*>(&tsegms);
        bytes.insert(bytes.end(), header, header + 16);
        bytes.insert(bytes.end(), 16 + 4, 0); // no geometry
        bytes.insert(bytes.end(), texels.begin(), texels.end());
        uint32_t count;
        // The count in the block header is raised with each record, so the file is consistent
        // after any number of calls and needs no finishing step.
        std::memcpy(&count, bytes.data() + countAt, 4);
        ++count;
        std::memcpy(bytes.data() + countAt, &count, 4);
    }
};

TEST_F(KevvFile, StateBlockHintsReserveNoMoreThanTheFileHolds)
{
    PrintCapture quiet;
    // Every record of distinct timelines asks to reserve 2^32 - 1 states.
    constexpr int32_t kRecords = 400;
    StateBlockFile hints;
    for (int32_t x = 0; x < kRecords; ++x)
        hints.Add(x, UINT32_MAX, 0, {});
    const fs::path hinted = m_dir / "hints.kevv";
    WriteAll(hinted, hints.bytes);
    ASSERT_EQ(Load(hinted, true), 0) << g_printed;
    Manag::_RAtomTimelineMan& man = m_stream->GetTimelineMan();
    ASSERT_EQ(man.GetHighWaterMark(), kRecords);
    uint64_t reserved = 0;
    for (int32_t t = 0; t < kRecords; ++t)
    {
        ASSERT_EQ(man.GetTimeline(t).count, 1);
        reserved += man.GetTimeline(t).capacity;
    }
    // The file holds 400 records: the hints share that, plus the one slot
    // each timeline's state takes.
    EXPECT_LE(reserved, static_cast<uint64_t>(KvGrowCapacity(kRecords) + 4 * kRecords));
}

// One state named twice (offsets of all ones match any) is loaded once.
TEST_F(KevvFile, AStateNamedTwiceInStateBlocksHoldsOneCopy)
{
    PrintCapture quiet;
    Manag::_RAtomStateRec::_TSegmData::Header header = {};
    // 4 * 4 texels of 32 bits are 64 bytes, matching dataSize and the texel vectors below.
    header.resX = header.resY = 4;
    header.count = 1;
    header.bitsPerSample = 32;
    header.dataSize = 64;
    StateBlockFile twice;
    twice.Add(7, 1, UINT64_MAX, header, std::vector<uint8_t>(64, 0xA1));
    // The same position and times as the first record but other bytes, so the result tells which
    // copy was kept.
    twice.Add(7, 1, UINT64_MAX, header, std::vector<uint8_t>(64, 0xB2));
    const fs::path named = m_dir / "twice.kevv";
    WriteAll(named, twice.bytes);
    ASSERT_EQ(Load(named, true), 0) << g_printed;
    const Manag::_RAtomStateRec& state = m_stream->GetTimelineMan().GetTimeline(0).states[0];
    ASSERT_EQ(m_stream->GetTimelineMan().GetTimeline(0).count, 1);
    EXPECT_TRUE(state.IsLoaded());
    // The second record's bytes replace the first's. Had both been kept in the list, Contents
    // would return 128 bytes.
    EXPECT_EQ(Contents(*m_stream, state), std::vector<uint8_t>(64, 0xB2));
}

// A gelm texture field placed past the end of its gelm would have every
// reader of the gelms index outside them: such a state's data is not loaded,
// neither on demand from the index nor from its state block.
TEST_F(KevvFile, StatesWithCorruptHeadersGetNoData)
{
    for (uint32_t mode : {1u, 3u})
    {
        SCOPED_TRACE(::testing::Message() << "placement " << mode);
        PrintCapture quiet;
        Recorded written(1);
        const fs::path path = m_dir / ("corrupt" + std::to_string(mode) + ".kevv");
        written.Write(path, mode, 0);
        std::vector<uint8_t> bytes = ReadAll(path);
        // Both layouts put the one state record at 72; its geometry header's
        // U shift is the header's eighth byte.
        const size_t uShiftAt = 72 + 32 + 7;
        // Recorded writes a U shift of 32, so this check confirms that the computed position hits
        // the right byte before it is overwritten. 200 lies far past the 64 bits of a gelm.
        ASSERT_EQ(bytes[uShiftAt], 32);
        bytes[uShiftAt] = 200;
        WriteAll(path, bytes);
        g_printed.clear();
        // Through the index the header is judged only when the data is asked for, so loading
        // succeeds and the fetch fails. With state blocks the data comes along with the load, so
        // the load itself fails.
        if (mode == 1)
        {
            ASSERT_EQ(Load(path, -1), 0) << g_printed;
            EXPECT_EQ(m_stream->_SeekAndLoadRAtomStateData(0, 0, 0, false, 0), -1);
        }
        else
            EXPECT_EQ(Load(path, -1), -1);
        EXPECT_NE(g_printed.find("RAtom state header read from file is corrupted."), std::string::npos) << g_printed;
        // The state stays listed in its timeline in both cases. It just holds no data, and neither
        // list has been partly filled.
        const Manag::_RAtomStateRec& state = m_stream->GetTimelineMan().GetTimeline(0).states[0];
        EXPECT_FALSE(state.IsLoaded());
        EXPECT_EQ(state.tsegms.list, nullptr);
        EXPECT_EQ(state.geom.list, nullptr);
    }
}

TEST_F(KevvFile, StateDataOfAnotherLengthFailsItsLoad)
{
    for (uint32_t encoding : {1u, 2u})
    {
        PrintCapture quiet;
        Recorded written(1);
        const fs::path path = m_dir / ("short" + std::to_string(encoding) + ".kevv");
        ASSERT_EQ(written.Write(path, 1, encoding), 1);
        // The index claims one byte more of decoded TSegm data.
        std::vector<uint8_t> bytes = ReadAll(path);
        // Byte 100: the file header (32), the index block header (20), one timeline record (20),
        // the state's times and data offset (16), then the last four bytes of the 16-byte TSegm
        // header.
        const size_t tsegmSizeAt = 32 + 20 + 20 + 16 + 12;
        int32_t size;
        std::memcpy(&size, bytes.data() + tsegmSizeAt, 4);
        size -= 1;
        std::memcpy(bytes.data() + tsegmSizeAt, &size, 4);
        WriteAll(path, bytes);
        ASSERT_EQ(Load(path, false), 0);
        g_printed.clear();
        EXPECT_EQ(m_stream->_SeekAndLoadRAtomStateData(0, 0, 0, false, 0), -1);
        // Loading the index succeeded above, so the failure has to come from the data fetch. The
        // message names the decoder that belongs to the encoding.
        EXPECT_NE(g_printed.find(encoding == 1 ? "LZMA" : "ZSTD"), std::string::npos) << g_printed;
    }
}

// A few bytes of zstd (or LZMA) decode to a state of the largest size: many
// such states in a small file would unpack to gigabytes. The states of a
// file's blocks unpack to no more than the file's size allows (at least one
// state of the largest size), and the load fails with a message past that.
TEST_F(KevvFile, StateBlocksUnpackToNoMoreThanTheFileSizeAllows)
{
    constexpr int32_t kStateBytes = 1 << 20;
    // ZSTD_compressBound gives a size that is always enough for the compressed result, so the call
    // cannot fail for lack of room. The vector is then cut to the bytes really written.
    std::vector<uint8_t> frame(ZSTD_compressBound(kStateBytes));
    {
        const std::vector<uint8_t> zeros(kStateBytes);
        frame.resize(ZSTD_compress(frame.data(), frame.size(), zeros.data(), zeros.size(), 1));
    }
    Manag::_RAtomStateRec::_TSegmData::Header header = {};
    // 128 * 128 texels of 4 bytes are 65,536 bytes, and 16 TSegms of them make 1 << 20, so the
    // header agrees with kStateBytes.
    header.resX = header.resY = 128;
    header.count = 16;
    header.bitsPerSample = 32;
    header.dataSize = kStateBytes;
    header.flags = 2; // zstd
    header.storedSize = static_cast<int32_t>(frame.size());
    for (const int32_t states : {2, 16})
    {
        PrintCapture quiet;
        StateBlockFile packed;
        for (int32_t x = 0; x < states; ++x)
            packed.Add(x, 1, UINT64_MAX, header, frame);
        // Well below a byte of file for each 1,024 bytes of its states.
        ASSERT_LT(packed.bytes.size() * 1024, static_cast<size_t>(states) * kStateBytes);
        const fs::path path = m_dir / ("packed" + std::to_string(states) + ".kevv");
        WriteAll(path, packed.bytes);
        // Load is not used here because the size limit has to be set on the stream before the
        // header and blocks are read.
        CoderMan coders;
        Manag* stream = coders.GetStream(coders.CreateStream());
        stream->SetMaxStateDataBytes(kStateBytes);
        ASSERT_EQ(stream->OpenFile(path.c_str(), Manag::STREAM_IN_FILE, 0, 255), 0);
        const int loaded = stream->_LoadFileHeader(true, 0);
        // Counts the timelines whose state received data, which shows how far the load came before
        // it stopped.
        int32_t held = 0;
        for (int32_t t = 0; t < stream->GetTimelineMan().GetHighWaterMark(); ++t)
            held += stream->GetTimelineMan().GetTimeline(t).states[0].IsLoaded() ? 1 : 0;
        if (states == 2)
        {
            // Two states of the largest size: what any file may unpack to.
            EXPECT_EQ(loaded, 0) << g_printed;
            EXPECT_EQ(held, 2);
            continue;
        }
        EXPECT_EQ(loaded, -1);
        // With 16 states the first two use up the budget and the third is refused. What was loaded
        // before the failure stays in the stream.
        EXPECT_EQ(held, 2);
        EXPECT_NE(g_printed.find("passes what is left of the file's unpacking budget"), std::string::npos) << g_printed;
    }
}

TEST_F(KevvFile, PaddingAndUnknownBlocksArePassedOver)
{
    std::vector<uint8_t> bytes = {'K', 'E', 'V', 'V', 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0,
                                  0x40, 0x9C, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    // Block type 0 with a 5 at byte 8, the length of the 0xEE run that follows. A reader that
    // ignored the length would look for the next block header inside those bytes.
    const uint8_t padding[20] = {'B', 'L', 'C', 'K', 0, 0, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    bytes.insert(bytes.end(), padding, padding + 20);
    bytes.insert(bytes.end(), 5, 0xEE);
    // Type 9 is none of the types used elsewhere in these tests (0, 1 and 2). Its remaining bytes
    // are zero, so it has no payload to skip.
    uint8_t unknown[20] = {'B', 'L', 'C', 'K', 9};
    bytes.insert(bytes.end(), unknown, unknown + 20);
    const fs::path path = m_dir / "padding.kevv";
    WriteAll(path, bytes);
    PrintCapture quiet;
    ASSERT_EQ(Load(path, false), 0) << g_printed;
    EXPECT_EQ(m_stream->GetFileRec(0)->counters[Manag::_FileRec::BlocksRead], 1u);
    EXPECT_EQ(m_stream->GetFileRec(0)->counters[Manag::_FileRec::BytesNotRead], 0u);
}

TEST_F(KevvFile, MemoryCopyIsCutIn64KiBBlocks)
{
    const fs::path path = m_dir / "big.bin";
    std::vector<uint8_t> bytes(100000);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(i * 13);
    WriteAll(path, bytes);
    PrintCapture quiet;
    CoderMan coders;
    Manag* stream = coders.GetStream(coders.CreateStream());
    ASSERT_EQ(stream->OpenFile(path.c_str(), Manag::STREAM_IN_FILE, Manag::kOptionRAMCopy, 255), 0);
    Manag::_FileRec& rec = *stream->GetFileRec(0);
    // 100,000 bytes are cut into one full block of 65,536 and one holding the remaining 34,464.
    ASSERT_EQ(rec.ramBlocks.size(), 2u);
    EXPECT_EQ(rec.ramSize, 100000u);
    EXPECT_NE(g_printed.find("Successfully read 100,000 bytes to file RAM copy.\n"), std::string::npos);
    // The 12 bytes from 65,530 take 6 from the end of the first block and 6 from the start of the
    // second, so one read has to be joined from two blocks.
    ASSERT_EQ(rec.Seek(65530), 0);
    uint8_t across[12];
    EXPECT_EQ(rec.Read(across, 4, 3), 3);
    EXPECT_EQ(std::memcmp(across, bytes.data() + 65530, 12), 0);
    // Two bytes are left here, less than one item of four. Read counts whole items, so it returns
    // 0.
    ASSERT_EQ(rec.Seek(99998), 0);
    EXPECT_EQ(rec.Read(across, 4, 1), 0); // an item that would pass the end
}

TEST_F(KevvFile, OpeningRefusesBadModesAndMissingFiles)
{
    PrintCapture quiet;
    CoderMan coders;
    Manag* stream = coders.GetStream(coders.CreateStream());
    EXPECT_EQ(stream->OpenFile((m_dir / "x").c_str(), 7, 0, 255), -1);
    EXPECT_NE(g_printed.find("Invalid streaming mode specified."), std::string::npos);
    EXPECT_EQ(stream->OpenFile((m_dir / "x").c_str(), 16, Manag::kOptionRewrite, 255), -1);
    EXPECT_NE(g_printed.find("Can't rewrite file if not writing to file."), std::string::npos);
    EXPECT_EQ(stream->OpenFile((m_dir / "missing").c_str(), 16, 0, 255), -1);
    // None of the refused calls may leave a record behind; the link opened next relies on that to
    // be record 0.
    EXPECT_EQ(stream->GetFileRecCount(), 0);
    EXPECT_EQ(stream->OpenLink("dummy", 17, Manag::kOptionUntimed, 255), 0);
    EXPECT_TRUE(stream->GetFileRec(0)->IsUntimed());
    EXPECT_EQ(stream->_LoadFileHeader(false, 0), 0); // a link is passed by
}

TEST_F(KevvFile, MakeSpaceMovesTheTailFromTheEndBackwards)
{
    const fs::path path = m_dir / "space.bin";
    // 10 "MiB" in pieces of 4: [8, 10) moves first, then [4, 8), then [0, 4).
    std::vector<uint8_t> bytes(10 << 10);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(i * 7 + (i >> 10));
    WriteAll(path, bytes);
    PrintCapture quiet;
    CoderMan coders;
    Manag* stream = coders.GetStream(coders.CreateStream());
    ASSERT_EQ(stream->OpenFile(path.c_str(), Manag::PLACEMENT_INDEX_FIRST, 0, 255), 0);
    Manag::_FileRec& rec = *stream->GetFileRec(0);
    ASSERT_EQ(rec.GetFileSize(true), 10 << 10);
    const uint64_t inserted = 1000;
    // The shift of 1000 bytes is smaller than a piece, so source and target overlap. Moving [0,
    // 4096) first would overwrite bytes 4096 to 5095 before they were read, which is why the order
    // runs from the end.
    EXPECT_EQ(rec.MakeSpace(0, inserted, 4 << 10), 10 << 10);
    rec.state = 2; // nothing to index
    rec.Close(false);
    const std::vector<uint8_t> after = ReadAll(path);
    ASSERT_EQ(after.size(), bytes.size() + inserted);
    // Only the moved bytes are compared. The content of the 1000-byte gap is left open, as the
    // caller is expected to fill it.
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), after.begin() + inserted));
    EXPECT_NE(g_printed.find("Moved 10,240 of 10,240 bytes (100.0%)."), std::string::npos) << g_printed;
}
} // namespace

namespace
{
// 513 timelines take two index blocks (512 and 1), one of them with 300
// states (two writes of state records); a stream without timelines still
// gets its header. Both placements make the same bytes of header and index.
TEST_F(KevvFile, IndexSizeOverBlocksAndStreamsWithoutTimelines)
{
    PrintCapture quiet;
    struct Case
    {
        uint32_t mode;
        int32_t timelines;
        uint64_t size;
        uint64_t indexAt;
    };
    // Both sizes are the same number: 32 + 40 + 10,260 + 52,000 = 62,332. No state blocks are
    // written, so with the index last it starts right behind the header, at 32.
    for (const Case& c : {Case{1, 513, 32 + 2 * 20 + 513 * 20 + 1000 * 52, 0}, Case{2, 513, 62332, 32},
                          Case{1, 0, 32, 0}, Case{2, 0, 32, 32}})
    {
        CoderMan coders;
        Manag* stream = coders.GetStream(coders.CreateStream());
        for (int32_t t = 0; t < c.timelines; ++t)
        {
            const int32_t line = stream->GetTimelineMan().GetOrAlloc(t, -t, 2 * t, 0, 0);
            // Timeline 7 has 300 states, the other 188 timelines up to t = 188 have 2 and the
            // remaining 324 have 1: 300 + 376 + 324 = 1000. A change to either bound changes the
            // expected size and counter.
            for (int32_t s = 0, n = t == 7 ? 300 : (t <= 188 ? 2 : 1); s < n; ++s)
            {
                Manag::_RAtomStateRec rec;
                rec.Reset(10 * s, 10 * s + 10);
                stream->AddRAtomStateHeader(255, line, rec);
            }
        }
        const fs::path path = m_dir / ("index" + std::to_string(c.mode) + "_" + std::to_string(c.timelines));
        ASSERT_EQ(stream->OpenFile(path.c_str(), c.mode, Manag::kOptionRewrite, 255), 0);
        EXPECT_EQ(stream->_WriteFileRAtomTimelines(0, false), c.timelines);
        // The index was written without finishing the file, so the counters are read while the
        // record is still open and Close follows separately.
        EXPECT_EQ(stream->GetFileRec(0)->counters[Manag::_FileRec::IndexBlocksWritten], c.timelines ? 2u : 0u);
        EXPECT_EQ(stream->GetFileRec(0)->counters[Manag::_FileRec::StateRecordsWritten], c.timelines ? 1000u : 0u);
        ASSERT_TRUE(stream->GetFileRec(0)->Close(false));
        const std::vector<uint8_t> bytes = ReadAll(path);
        ASSERT_EQ(bytes.size(), c.size) << c.mode;
        uint32_t placement = 0;
        uint64_t indexAt = 0;
        std::memcpy(&placement, bytes.data() + 20, 4);
        std::memcpy(&indexAt, bytes.data() + 24, 8);
        EXPECT_EQ(placement, c.mode);
        EXPECT_EQ(indexAt, c.indexAt);
        if (c.timelines == 0)
            continue;
        ASSERT_EQ(Load(path, false), 0) << g_printed;
        Manag::_RAtomTimelineMan& lines = m_stream->GetTimelineMan();
        // Looks up the timeline with 300 states and the lone timeline of the second index block,
        // so both the split state records and the block change are read back.
        EXPECT_EQ(lines.GetTimeline(lines.FindTimeline(7, -7, 14, 0)).count, 300);
        EXPECT_EQ(lines.GetTimeline(lines.FindTimeline(512, -512, 1024, 0)).count, 1);
    }
}
} // namespace
