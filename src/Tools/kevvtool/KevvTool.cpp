// kevvtool: writes a synthetic RAtom stream to a KEVV file and reads one back.
//
//   kevvtool write OUT --placement 1|2|3 --enc raw|lzma|zstd [--untimed]
//                      [--timelines N] [--states M]
//   kevvtool read FILE
//   kevvtool make-terrain OUT --size METRES [--flat METRES] [--tsegm rgba|dxt1]
//
// The synthetic stream has timelines over four levels (one state each when
// untimed, since untimed states carry no times to tell them apart); each state has TSegms
// of 32, 36 or 64 texels square and 8-byte gelms whose bytes are a function
// of the RAtom position and the state's place in its timeline, so `read`
// checks every loaded state against what `write` recorded without being told
// how it was written. A write or read that fails exits 1 after one line on
// stderr, "kevvtool: cannot write OUT: " or "kevvtool: cannot read FILE: "
// and the first error the stream code printed (or what failed, when it
// printed none).
//
// make-terrain records a rolling heightfield (or, with --flat, a plane at
// that height) over SIZE x SIZE metres: RAtom timelines from nodes of SIZE /
// 32 metres up to the root node that holds it all, one state each with the
// upward faces of the voxel row under its height at the node's centre (four
// 32 x 32 voxel gelms) and one 64 x 64 TSegm of the colour of that height
// (RGBA, or DXT1).

#include "BC1/BC1.h"
#include "Core/System/LogSetup.h"
#include "kvRendScene/kvRendVolumeVideo/PrecompiledRAtomManag.h"
#include "kv_t/NumFormat.h"
#include "kv_t/PrintStream.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace KERendVolume;
using Manag = _PrecompiledRAtomManag;

namespace
{

// The first line the stream code printed as an error (in red): the reason a
// failed read names in its one line on stderr.
std::string g_firstError;
bool g_firstErrorComplete = false;

void PrintToStdout(const char* text)
{
    std::fputs(text, stdout);
    if (kvOut.GetMsgType() != kvMsgRed || g_firstErrorComplete)
        return;
    g_firstError += text;
    if (const size_t end = g_firstError.find('\n'); end != std::string::npos)
    {
        g_firstError.resize(end);
        g_firstErrorComplete = true;
    }
}

// Streams left by a failure free their memory too.
struct StreamsGo
{
    ~StreamsGo() { CoderMan::Get().DestroyAllStreams(); }
};

int Failed(const char* what, const char* path, const char* otherwise)
{
    ke::PrintToolFailure("kevvtool", what, path, g_firstError.empty() ? otherwise : g_firstError.c_str());
    return 1;
}

int WriteFailed(const char* path, const char* otherwise) { return Failed("write", path, otherwise); }

int ReadFailed(const char* path, const char* otherwise) { return Failed("read", path, otherwise); }

int Usage()
{
    std::fputs("usage: kevvtool write OUT --placement 1|2|3 --enc raw|lzma|zstd [--untimed] [--timelines N] "
               "[--states M]\n       kevvtool read FILE\n"
               "       kevvtool make-terrain OUT --size METRES [--flat METRES] [--tsegm rgba|dxt1]\n",
               stderr);
    return 2;
}

uint64_t Mix(uint64_t v)
{
    v ^= v >> 33;
    v *= 0xff51afd7ed558ccdull;
    v ^= v >> 33;
    v *= 0xc4ceb9fe1a85ec53ull;
    return v ^ (v >> 33);
}

uint64_t Seed(const Manag::_RAtomTimeline& line, int32_t place)
{
    return Mix(static_cast<uint64_t>(static_cast<uint32_t>(line.x)) ^
               static_cast<uint64_t>(static_cast<uint32_t>(line.y)) << 20 ^
               static_cast<uint64_t>(static_cast<uint32_t>(line.z)) << 40 ^
               static_cast<uint64_t>(static_cast<uint8_t>(line.level)) << 56 ^ static_cast<uint64_t>(place) << 60);
}

// What a state holds, from its timeline and its place in it (its from time
// divided by 10).
struct Expected
{
    std::vector<uint8_t> texels;
    std::vector<uint64_t> gelms;
};

Expected ExpectedState(const Manag::_RAtomTimeline& line, int32_t place, uint8_t resolution, int32_t tsegms,
                       int32_t gelmCount)
{
    Expected out;
    const uint64_t seed = Seed(line, place);
    out.texels.resize(static_cast<size_t>(resolution) * resolution * 4 * tsegms);
    for (size_t i = 0; i < out.texels.size(); ++i)
        out.texels[i] = static_cast<uint8_t>(Mix(seed + i / 64) >> (i % 8 * 8)) & 0x3F; // compressible
    out.gelms.resize(static_cast<size_t>(gelmCount));
    for (size_t i = 0; i < out.gelms.size(); ++i)
        out.gelms[i] = Mix(seed ^ (i + 1)) & 0x03FFFFFFC3FFFFFFull; // no sibling-index bits
    return out;
}

int Write(const char* path, uint32_t placement, uint32_t encoding, bool untimed, int32_t timelines, int32_t states)
{
    CoderMan& coders = CoderMan::Get();
    const StreamsGo go;
    Manag* stream = coders.GetStream(coders.CreateStream());
    const uint8_t resolutions[3] = {32, 36, 64};
    std::vector<Manag::StateRef> refs;
    for (int32_t t = 0; t < timelines; ++t)
    {
        const int32_t count = untimed ? 1 : states / timelines + (t < states % timelines ? 1 : 0);
        const int32_t line = stream->GetTimelineMan().GetOrAlloc(t, t * 3 % 17, -t, static_cast<int8_t>(t % 4), count);
        if (line < 0)
            return WriteFailed(path, "a timeline is not allocated");
        for (int32_t s = 0; s < count; ++s)
        {
            Manag::_RAtomStateRec rec;
            rec.Reset(10 * s, 10 * s + 10);
            const uint8_t r = resolutions[(t + s) % 3];
            rec.tsegms.header.resX = rec.tsegms.header.resY = r;
            rec.tsegms.header.bitsPerSample = 32;
            rec.geom.header.gelmSize = 8;
            rec.geom.header.gelmsPerGChunk = 256;
            rec.geom.header.uShift = 32;
            rec.geom.header.uWidth = 13;
            rec.geom.header.vShift = 45;
            rec.geom.header.vWidth = 13;
            const int32_t index = stream->AddRAtomStateHeader(255, line, rec);
            Manag::_RAtomStateRec& state = stream->GetTimelineMan().GetTimeline(line).states[index];
            const Expected data = ExpectedState(stream->GetTimelineMan().GetTimeline(line), s, r, 1 + (t + s) % 2,
                                                20 + (t * 7 + s) % 300);
            if (state.tsegms.AddTSegmsFromBuffer(stream->GetSizedElmMan(state.tsegms.GetTSegmSize()),
                                                 data.texels.data(), static_cast<int32_t>(data.texels.size()), true) != 0 ||
                state.geom.AppendGElms(stream->GetSizedElmMan(state.geom.GetGChunkSize()), data.gelms.data(),
                                       static_cast<int32_t>(data.gelms.size())) < 0)
                return WriteFailed(path, "a state's data is not stored");
            state.loaded = 1;
            refs.push_back({line, index});
        }
    }
    const uint32_t options = Manag::kOptionRewrite | (untimed ? Manag::kOptionUntimed : 0);
    const int32_t file = stream->OpenFile(path, placement, options, 255);
    if (file < 0)
        return WriteFailed(path, "the file does not open");
    stream->GetFileRec(static_cast<uint32_t>(file))->SetTiming(Manag::TIMING_MS, 40000);
    for (size_t i = 0; i < refs.size(); i += 16)
        if (stream->_WriteFileRAtomStatesBlock(static_cast<uint32_t>(file), &refs[i],
                                               static_cast<int32_t>(std::min<size_t>(16, refs.size() - i)), encoding) < 0)
            return WriteFailed(path, "a block of states is not written");
    int64_t indexBytes = 0;
    if (placement == Manag::PLACEMENT_INDEX_FIRST)
    {
        indexBytes = 32 + 20 * ((timelines + 511) / 512) + 20 * static_cast<int64_t>(timelines) +
                     52 * static_cast<int64_t>(refs.size());
    }
    if (stream->_WriteFileRAtomTimelines(static_cast<uint32_t>(file), true) < 0)
        return WriteFailed(path, "the timelines are not written");
    if (placement == Manag::PLACEMENT_INDEX_FIRST)
        kvOut.WriteStr("Header and index: ").WriteStr(kvInt64ToStrGrouped(indexBytes, 0, ' ', ',')).WriteStr(" bytes\n");
    return 0;
}

// Height in metres of the terrain at (x, z) metres.
double TerrainHeight(double x, double z, double size, double flat, bool isFlat)
{
    if (isFlat)
        return flat;
    const double k = 6.2831853 / size;
    return size / 16 * (1.5 + std::sin(x * k * 2) * std::cos(z * k * 3) + 0.5 * std::sin((x + z) * k * 5));
}

int MakeTerrain(const char* path, double size, double flat, bool isFlat, bool dxt1)
{
    CoderMan& coders = CoderMan::Get();
    const StreamsGo go;
    Manag* stream = coders.GetStream(coders.CreateStream());
    Manag::_RAtomTimelineMan& man = stream->GetTimelineMan();
    const int32_t leafLevel = std::max(0, static_cast<int32_t>(std::ceil(std::log2(size / 32))));
    const int32_t rootLevel = static_cast<int32_t>(std::ceil(std::log2(size)));
    const double top = size / 16 * 3 + (isFlat ? flat : 0);
    std::vector<Manag::StateRef> refs;
    for (int32_t level = leafLevel; level <= rootLevel; ++level)
    {
        const double edge = std::ldexp(1.0, level);
        const int32_t columns = static_cast<int32_t>(std::ceil(size / edge));
        for (int32_t i = 0; i < columns; ++i)
            for (int32_t k = 0; k < columns; ++k)
            {
                const double h = TerrainHeight((i + 0.5) * edge, (k + 0.5) * edge, size, flat, isFlat);
                const int32_t y = static_cast<int32_t>(std::floor(h / edge));
                if (man.FindTimeline(i, y, k, static_cast<int8_t>(level)) >= 0)
                    continue;
                const int32_t line = man.GetOrAlloc(i, y, k, static_cast<int8_t>(level), 1);
                if (line < 0)
                    return WriteFailed(path, "a timeline is not allocated");
                Manag::_RAtomStateRec rec;
                rec.Reset(0, 10);
                rec.tsegms.header.resX = rec.tsegms.header.resY = 64;
                rec.tsegms.header.bitsPerSample = dxt1 ? 4 : 32;
                rec.tsegms.header.sampleFormat =
                    dxt1 ? Manag::_RAtomStateRec::_TSegmData::FORMAT_S3TC_DXT1 : Manag::_RAtomStateRec::_TSegmData::FORMAT_R8G8B8A8;
                rec.geom.header.gelmSize = 8;
                rec.geom.header.gelmsPerGChunk = 256;
                rec.geom.header.uShift = 32;
                rec.geom.header.uWidth = 13;
                rec.geom.header.vShift = 45;
                rec.geom.header.vWidth = 13;
                const int32_t index = stream->AddRAtomStateHeader(255, line, rec);
                Manag::_RAtomStateRec& state = man.GetTimeline(line).states[index];
                // Low ground green, high ground white.
                const double t = std::clamp(h / std::max(top, 1.0), 0.0, 1.0);
                const uint32_t texel = 0xFF000000u | uint32_t(60 + 195 * t) << 16 | uint32_t(160 + 95 * t) << 8 |
                                       uint32_t(40 + 215 * t);
                std::vector<uint8_t> data;
                if (dxt1)
                {
                    uint32_t block[16];
                    std::fill(std::begin(block), std::end(block), texel);
                    const uint64_t encoded = ke::EncodeBC1BlockFast(block);
                    for (int b = 0; b < 256; ++b)
                        data.insert(data.end(), reinterpret_cast<const uint8_t*>(&encoded),
                                    reinterpret_cast<const uint8_t*>(&encoded) + 8);
                }
                else
                    for (int p = 0; p < 64 * 64; ++p)
                        data.insert(data.end(), reinterpret_cast<const uint8_t*>(&texel),
                                    reinterpret_cast<const uint8_t*>(&texel) + 4);
                // The upward faces of the voxel row just under the height (a
                // voxel is edge / 64): four quads of 32 x 32 voxels facing +y.
                const auto row = static_cast<uint32_t>(
                    std::clamp(static_cast<int32_t>(std::floor((h - y * edge) / (edge / 64))) - 1, 0, 63));
                std::vector<uint64_t> gelms;
                for (uint32_t x : {0u, 32u})
                    for (uint32_t z : {0u, 32u})
                        gelms.push_back(uint64_t{31} << 58 |
                                        (x | row << 6 | z << 12 | 31u << 19 | 1u << 24 | 1u << 26));
                if (state.tsegms.AddTSegmsFromBuffer(stream->GetSizedElmMan(state.tsegms.GetTSegmSize()), data.data(),
                                                     static_cast<int32_t>(data.size()), true) != 0 ||
                    state.geom.AppendGElms(stream->GetSizedElmMan(state.geom.GetGChunkSize()), gelms.data(),
                                           static_cast<int32_t>(gelms.size())) < 0)
                    return WriteFailed(path, "a state's data is not stored");
                state.loaded = 1;
                refs.push_back({line, index});
            }
    }
    const int32_t file = stream->OpenFile(path, Manag::PLACEMENT_INDEX_FIRST, Manag::kOptionRewrite | Manag::kOptionUntimed, 255);
    if (file < 0)
        return WriteFailed(path, "the file does not open");
    stream->GetFileRec(static_cast<uint32_t>(file))->SetTiming(Manag::TIMING_MS, 40000);
    for (size_t i = 0; i < refs.size(); i += 64)
        if (stream->_WriteFileRAtomStatesBlock(static_cast<uint32_t>(file), &refs[i],
                                               static_cast<int32_t>(std::min<size_t>(64, refs.size() - i)), 2) < 0)
            return WriteFailed(path, "a block of states is not written");
    if (stream->_WriteFileRAtomTimelines(static_cast<uint32_t>(file), true) < 0)
        return WriteFailed(path, "the timelines are not written");
    kvOut.WriteStr("Terrain: ")
        .WriteStr(kvInt64ToStrGrouped(static_cast<int64_t>(refs.size()), 0, ' ', ','))
        .WriteStr(" RAtoms over mSDP ")
        .WriteInt(leafLevel)
        .WriteStr("..")
        .WriteInt(rootLevel)
        .WriteStr("\n");
    return 0;
}

int Read(const char* path)
{
    CoderMan& coders = CoderMan::Get();
    const StreamsGo go;
    Manag* stream = coders.GetStream(coders.CreateStream());
    if (stream->OpenFile(path, Manag::STREAM_IN_FILE, 0, 255) < 0)
        return ReadFailed(path, "the file does not open");
    if (stream->_LoadFileHeader(0) != 0)
        return ReadFailed(path, "the header does not load");

    int64_t verified = 0, mismatched = 0;
    uint64_t firstData = UINT64_MAX;
    Manag::_RAtomTimelineMan& man = stream->GetTimelineMan();
    for (int32_t t = 0; t < man.GetHighWaterMark(); ++t)
    {
        if (!man.IsAllocated(t))
            continue;
        for (int32_t s = 0; s < man.GetTimeline(t).count; ++s)
        {
            Manag::_RAtomTimeline& line = man.GetTimeline(t);
            Manag::_RAtomStateRec& state = line.states[s];
            if (state.dataOffset >= 72)
                firstData = std::min(firstData, state.dataOffset - 72 - 20);
            if (!state.IsLoaded() &&
                stream->_SeekAndLoadRAtomStateData(0, static_cast<uint32_t>(t), static_cast<uint32_t>(s), false, 0) != 0)
            {
                ++mismatched;
                continue;
            }
            const int32_t place = state.timeTo == INT_MAX ? 0 : state.timeFrom / 10;
            const Expected want = ExpectedState(line, place, state.tsegms.header.resX, state.tsegms.header.count,
                                                state.geom.header.gelmCount);
            std::vector<uint8_t> texels;
            auto* tsegmMan = stream->GetSizedElmMan(state.tsegms.GetTSegmSize());
            for (auto* node = state.tsegms.list; node; node = node->next)
            {
                const auto* bytes = static_cast<const uint8_t*>(tsegmMan->GetElm(node->elm));
                texels.insert(texels.end(), bytes, bytes + state.tsegms.GetTSegmSize());
            }
            std::vector<uint64_t> gelms;
            auto* gchunkMan = stream->GetSizedElmMan(state.geom.GetGChunkSize());
            int32_t left = state.geom.header.gelmCount;
            for (auto* node = state.geom.list; node && left > 0; node = node->next)
            {
                const auto* words = static_cast<const uint64_t*>(gchunkMan->GetElm(node->elm));
                const int32_t n = std::min<int32_t>(left, state.geom.header.gelmsPerGChunk);
                gelms.insert(gelms.end(), words, words + n);
                left -= n;
            }
            if (texels == want.texels && gelms == want.gelms)
                ++verified;
            else
                ++mismatched;
        }
    }
    Manag::_FileRec& rec = *stream->GetFileRec(0);
    rec.PrintCounters();
    Manag::StreamRootInfo info;
    stream->CalcStreamRootInfo(info).Print(kvOut);
    if (firstData != UINT64_MAX)
        kvOut.WriteStr("State blocks start at: ")
            .WriteStr(kvUInt64ToStrGrouped(firstData, 0, ' ', ','))
            .WriteStr("\n");
    kvOut.WriteStr("States verified: ")
        .WriteStr(kvInt64ToStrGrouped(verified, 0, ' ', ','))
        .WriteStr(", mismatched: ")
        .WriteStr(kvInt64ToStrGrouped(mismatched, 0, ' ', ','))
        .WriteStr("\n");
    if (mismatched > 0)
        return ReadFailed(path, "states do not match what was written");
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    kvOut.SetOutputCallback(PrintToStdout);
    if (argc < 3)
        return Usage();
    const std::string command = argv[1];
    if (command == "read" && argc == 3)
        return Read(argv[2]);
    if (command == "make-terrain")
    {
        double size = 0, flat = 0;
        bool isFlat = false, dxt1 = false;
        for (int i = 3; i + 1 < argc; i += 2)
        {
            const std::string arg = argv[i], value = argv[i + 1];
            if (arg == "--size")
                size = std::atof(value.c_str());
            else if (arg == "--flat")
                isFlat = true, flat = std::atof(value.c_str());
            else if (arg == "--tsegm" && (value == "rgba" || value == "dxt1"))
                dxt1 = value == "dxt1";
            else
                return Usage();
        }
        // Up to 64 km: the root level stays a node SDP the renderer takes.
        if (argc % 2 == 0 || !(size >= 32 && size <= 65536) || !(std::fabs(flat) < 65536))
            return Usage();
        return MakeTerrain(argv[2], size, flat, isFlat, dxt1);
    }
    if (command != "write")
        return Usage();
    uint32_t placement = 0, encoding = 3;
    bool untimed = false;
    int32_t timelines = 24, states = 60;
    for (int i = 3; i < argc; ++i)
    {
        const std::string arg = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        if (arg == "--untimed")
            untimed = true;
        else if (arg == "--placement" && value)
            placement = static_cast<uint32_t>(std::atoi(argv[++i]));
        else if (arg == "--enc" && value)
        {
            const std::string name = argv[++i];
            encoding = name == "raw" ? 0 : name == "lzma" ? 1 : name == "zstd" ? 2 : 3;
        }
        else if (arg == "--timelines" && value)
            timelines = std::atoi(argv[++i]);
        else if (arg == "--states" && value)
            states = std::atoi(argv[++i]);
        else
            return Usage();
    }
    if (placement < 1 || placement > 3 || encoding > 2 || timelines <= 0 || states < 0 || timelines > 1 << 20 ||
        states > 1 << 22)
        return Usage();
    return Write(argv[2], placement, encoding, untimed, timelines, states);
}
