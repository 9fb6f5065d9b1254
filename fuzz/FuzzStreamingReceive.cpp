// Blocks from a hostile peer through both receive entries of the voxel
// streaming, then one ingest on the client and one whole server frame, in
// which client 7 holds a record: its messages reach that record's flow
// control and the handlers that know their sender. The input is cut into
// blocks by a leading u16 length each. Nothing may crash, every refused
// block must leave the loader as it was, and the ingest must leave nothing
// but render data waiting for its frame.

#include "FuzzCheck.h"
#include "FuzzOneClientStream.h"
#include "game_core/kvStreaming.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

using namespace ke::kvstreaming;

namespace
{
const double kNoTimes[8] = {-1, -1, -1, -1, -1, -1, -1, -1};

struct Engines
{
    // Client 7 is connected.
    ke::fuzz::OneClientStream stream{7};
    _KvStreaming client;
    _KvStreaming server;
    uint64_t frame = 0;
    Engines()
    {
        client.GetLoader().ReserveChunks(256);
        server.SetUpServer(&stream, 1);
    }
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Engines engines;
    size_t at = 0;
    std::vector<uint8_t> block;
    while (at < size)
    {
        size_t length = size - at;
        if (size - at >= 2 && data[at] == 0xB1)
        {
            length = std::min<size_t>(data[at + 1] * 8u, size - at - 2);
            at += 2;
        }
        block.assign(data + at, data + at + length);
        at += length;
        const int32_t clientBefore = engines.client.GetLoader().UsedRecords();
        engines.client.OnClientBinMessage(block.data(), block.size(), kNoTimes);
        const bool accepted = CheckReceivedBlock(block.data(), block.size()) == BlockVerdict::Accepted;
        if (!accepted)
            KE_FUZZ_CHECK(engines.client.GetLoader().UsedRecords() == clientBefore);
        engines.server.OnServerBinMessage(7, block.data(), block.size(), kNoTimes);
    }
    engines.client.IngestAccumulatedMessages(false, 0);
    engines.server.DoServerClientStreaming(true, engines.frame++);
    KE_FUZZ_CHECK(engines.server.GetLoader().UsedRecords() == 0);
    // Render data may wait for a frame; drop it so that runs stay independent.
    engines.client.ResetClientReceiveState();
    return 0;
}
