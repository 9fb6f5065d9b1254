// The voxel streaming's hot paths next to their yardsticks: message assembly
// next to memcpy, level-5 compression and decoding through the send path next
// to libzstd alone, the loader's store, fetch and release next to malloc,
// memcpy and free; then the ingest of 10,000 stored messages and a server
// frame with 64 clients.

#include "Network/Stream/IKvServer.h"
#include "Support/NullServerStream.h"
#include "game_core/kvStreaming.h"

#include <benchmark/benchmark.h>
#include <zstd.h>

#include <cstdlib>
#include <cstring>
#include <vector>

using namespace ke;
using namespace ke::kvstreaming;

namespace
{
// Repeatable, compressible test data: a slow ramp with a little noise. Bytes 0 to 23 lie in 0..7,
// bytes 24 to 47 in 3..10, and so on, wrapping at 256. The seed is fixed, so a benchmark and its
// yardstick get identical input for the same size.
std::vector<uint8_t> RenderLike(size_t n)
{
    std::vector<uint8_t> v(n);
    uint32_t x = 12345;
    for (size_t i = 0; i < n; ++i)
    {
        x = x * 1103515245u + 12345u;
        // The noise comes from the top byte of x, because the low bits of such a generator repeat
        // after very short periods.
        v[i] = static_cast<uint8_t>((i / 24) * 3 + ((x >> 24) & 7));
    }
    return v;
}

// Builds a complete message, header and payload, as the receiving calls take it. The bytes are
// copied out because the assembly buffer is gone once this returns.
std::vector<uint8_t> Block(int16_t type, uint64_t index, size_t payloadBytes)
{
    MessageHeader header;
    header.senderMsgIdx = index;
    header.type = type;
    header.flowWord = FlowControl::kDefaultFlowWord;
    header.dataSize = header.uncomprDataSizeHint = static_cast<uint32_t>(payloadBytes);
    std::vector<uint8_t> payload(payloadBytes, 3);
    StreamBuffer buffer;
    const int32_t total = _KvStreaming::AssembleMessage(header, payload.data(), buffer);
    return std::vector<uint8_t>(buffer.Bytes(), buffer.Bytes() + total);
}

const double kNoTimes[8] = {-1, -1, -1, -1, -1, -1, -1, -1};

void BM_AssembleMessage(benchmark::State& state)
{
    const auto payload = RenderLike(static_cast<size_t>(state.range(0)));
    MessageHeader header;
    header.type = RA_UNCOMPR_DATA;
    header.dataSize = header.uncomprDataSizeHint = static_cast<uint32_t>(payload.size());
    // Kept outside the loop so that iterations share one buffer instead of each constructing its
    // own.
    StreamBuffer buffer;
    for (auto _ : state)
        benchmark::DoNotOptimize(_KvStreaming::AssembleMessage(header, payload.data(), buffer));
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_AssembleMessage)->Arg(152)->Arg(4096)->Arg(40000);

void BM_Memcpy(benchmark::State& state)
{
    const auto payload = RenderLike(static_cast<size_t>(state.range(0)));
    // The payload goes to offset 32, where an assembled message carries it too, with 4 bytes left
    // over behind it. Both sides thus copy the same bytes to the same place.
    std::vector<uint8_t> out(payload.size() + 36);
    for (auto _ : state)
    {
        std::memcpy(out.data() + 32, payload.data(), payload.size());
        // Makes the compiler assume the output is read; otherwise it could drop a copy whose
        // result is never used.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Memcpy)->Arg(152)->Arg(4096)->Arg(40000);

void BM_SendCompressed(benchmark::State& state)
{
    ke::bench::NullServerStream server;
    _KvStreaming engine;
    engine.SetServerStream(&server);
    // No client connects here, so record 0 gets its id by hand before the loop sends to target 0.
    engine.GetClientRecord(0).clientId = 1;
    const auto payload = RenderLike(static_cast<size_t>(state.range(0)));
    const int32_t target = 0;
    for (auto _ : state)
        engine.SendMessageTo(&target, 1, RA_UNCOMPR_DATA, RA_COMPR_DATA, payload.data(),
                             static_cast<uint32_t>(payload.size()), nullptr);
    state.SetBytesProcessed(state.iterations() * state.range(0));
    // The stream is a local of this function, so the engine lets go of it before both are
    // destroyed.
    engine.SetServerStream(nullptr);
}
BENCHMARK(BM_SendCompressed)->Arg(1024)->Arg(10240)->Arg(40960);

void BM_ZstdCompress(benchmark::State& state)
{
    // One context serves all iterations, which keeps its allocation out of the measured time.
    ZSTD_CCtx* cctx = ZSTD_createCCtx();
    const auto payload = RenderLike(static_cast<size_t>(state.range(0)));
    // The bound covers the worst case, so compression cannot fail for lack of room even if the
    // data does not shrink.
    std::vector<uint8_t> out(ZSTD_compressBound(payload.size()));
    for (auto _ : state)
        benchmark::DoNotOptimize(ZSTD_compressCCtx(cctx, out.data(), out.size(), payload.data(), payload.size(), 5));
    state.SetBytesProcessed(state.iterations() * state.range(0));
    ZSTD_freeCCtx(cctx);
}
BENCHMARK(BM_ZstdCompress)->Arg(1024)->Arg(10240)->Arg(40960);

void BM_DecompressMessageData(benchmark::State& state)
{
    _KvStreaming engine;
    const auto payload = RenderLike(static_cast<size_t>(state.range(0)));
    std::vector<uint8_t> frame(ZSTD_compressBound(payload.size()));
    // Cuts the vector to the size that compression returned. The decoder takes the frame's exact
    // length, and leftover bytes behind it would be read as another frame.
    frame.resize(ZSTD_compress(frame.data(), frame.size(), payload.data(), payload.size(), 5));
    StreamBuffer out;
    for (auto _ : state)
        benchmark::DoNotOptimize(engine.DecompressMessageData(frame.data(), frame.size(), payload.size(), out));
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_DecompressMessageData)->Arg(1024)->Arg(10240)->Arg(40960);

void BM_ZstdDecompress(benchmark::State& state)
{
    ZSTD_DCtx* dctx = ZSTD_createDCtx();
    const auto payload = RenderLike(static_cast<size_t>(state.range(0)));
    std::vector<uint8_t> frame(ZSTD_compressBound(payload.size()));
    frame.resize(ZSTD_compress(frame.data(), frame.size(), payload.data(), payload.size(), 5));
    std::vector<uint8_t> out(payload.size() + 128);
    for (auto _ : state)
        benchmark::DoNotOptimize(ZSTD_decompressDCtx(dctx, out.data(), out.size(), frame.data(), frame.size()));
    state.SetBytesProcessed(state.iterations() * state.range(0));
    ZSTD_freeDCtx(dctx);
}
BENCHMARK(BM_ZstdDecompress)->Arg(1024)->Arg(10240)->Arg(40960);

void BM_LoaderStoreFetchRelease(benchmark::State& state)
{
    MessageLoader loader(4 * 1048576);
    const auto bytes = RenderLike(static_cast<size_t>(state.range(0)));
    std::vector<uint8_t> out(bytes.size());
    for (auto _ : state)
    {
        const int32_t index =
            loader.LoadMessageFromNetLayer(0, -2, bytes.data(), bytes.size(), kNoTimes, 0, 0);
        // The fetch is also the release step: it takes the index the store returned, and no other
        // call frees the message. Stored messages would otherwise pile up over the iterations.
        loader.FetchMessage(index, out.data(), true, nullptr);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
// 188 is the 152-byte payload of the assembly benchmark plus 36 bytes around it.
BENCHMARK(BM_LoaderStoreFetchRelease)->Arg(188)->Arg(4096)->Arg(40000);

void BM_MallocCopyFree(benchmark::State& state)
{
    const auto bytes = RenderLike(static_cast<size_t>(state.range(0)));
    std::vector<uint8_t> out(bytes.size());
    for (auto _ : state)
    {
        auto* stored = static_cast<uint8_t*>(std::malloc(bytes.size()));
        std::memcpy(stored, bytes.data(), bytes.size());
        // Lets the pointer escape, so the compiler cannot remove the allocation and copy straight
        // from input to output.
        benchmark::DoNotOptimize(stored);
        std::memcpy(out.data(), stored, bytes.size());
        std::free(stored);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_MallocCopyFree)->Arg(188)->Arg(4096)->Arg(40000);

void BM_Ingest10000(benchmark::State& state)
{
    _KvStreaming engine;
    // Room for twice the 10,000 messages is set aside up front, to keep growth out of the timed
    // part.
    engine.GetLoader().ReserveChunks(20000);
    std::vector<std::vector<uint8_t>> blocks;
    // The first block carries index 9999 and the last index 0, so messages arrive in exactly the
    // reverse of their index order.
    for (uint64_t i = 0; i < 10000; ++i)
        blocks.push_back(Block(REND_ENTITY_TRANSF_PT, 9999 - i, 96));
    for (auto _ : state)
    {
        // Delivery is needed again in every iteration, because the ingest uses up what was
        // delivered, but only the ingest is timed.
        state.PauseTiming();
        for (const auto& block : blocks)
            engine.OnClientBinMessage(block.data(), block.size(), kNoTimes);
        state.ResumeTiming();
        engine.IngestAccumulatedMessages(false, 0);
    }
    state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_Ingest10000)->Unit(benchmark::kMillisecond);

void BM_ServerFrame64Clients(benchmark::State& state)
{
    ke::bench::NullServerStream server;
    _KvStreaming engine;
    engine.SetUpServer(&server, 16);
    for (uint64_t id = 1; id <= 64; ++id)
        server.clients.push_back(id);
    uint64_t frame = 0;
    // One frame runs untimed after the 64 clients are added, so that first-time work for them
    // stays out of the loop. It uses frame number 0; the timed frames start at 1.
    engine.DoServerClientStreaming(true, frame++);
    std::vector<uint8_t> camera = Block(CAMERA_INFO, 0, 152);
    _CameraInfo info;
    info.fov[0] = info.fov[1] = 1.0f;
    info.viewRes[0] = info.viewRes[1] = 100;
    info.zNearFar[0] = 100.0f;
    info.zNearFar[1] = 1000.0f;
    // Overwrites the filler payload behind the header. The structure must fit into the 152 bytes
    // that Block was asked for.
    std::memcpy(camera.data() + 32, &info, sizeof info);
    uint64_t index = 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        for (uint64_t id = 1; id <= 64; ++id)
        {
            // Patches the sender's message index in the header directly, which is cheaper than
            // assembling the message again. All 64 clients send the same index in a round, and it
            // rises by one per iteration, so each client's message is newer than its last.
            std::memcpy(camera.data() + 8, &index, 8);
            engine.OnServerBinMessage(id, camera.data(), camera.size(), kNoTimes);
        }
        ++index;
        state.ResumeTiming();
        engine.DoServerClientStreaming(true, frame++);
    }
    engine.SetServerStream(nullptr);
}
BENCHMARK(BM_ServerFrame64Clients)->Unit(benchmark::kMicrosecond);
} // namespace
