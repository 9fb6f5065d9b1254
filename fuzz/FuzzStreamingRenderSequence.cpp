// Sequences of render data from a hostile server through a client's whole
// receive path: each message is a well-formed block taken by the receive
// entry, and the ingests between them order the stored messages, hold frame
// data for its FRAME_COMPLETED and apply it to a real client renderer, so
// that sources and entities are added, removed and named again in any order
// (an entity of a removed source, RA data for a removed entity, a source
// added twice), in the same ingest or across ingests, and the receive state
// is reset (a reconnection) at any step. Server source and entity numbers
// are kept small so that the records of one input meet.
//
// The input is a list of operations: a message (type, size, hint, index
// and payload), an ingest, a reset or a renderer frame. Nothing may crash or
// read outside a message. An ingest leaves what comes after the last
// FRAME_COMPLETED for the next one; at the end, an ingest without any
// FRAME_COMPLETED stored leaves only frame data waiting for one.

#include "FuzzByteReader.h"
#include "FuzzCheck.h"
#include "FuzzClientRenderer.h"
#include "game_core/kvStreaming.h"
#include "kvRendKEVV/KEVVRenderer.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

using namespace ke::kvstreaming;

namespace
{
const double kNoTimes[8] = {-1, -1, -1, -1, -1, -1, -1, -1};

const int16_t kServerTypes[] = {
    RA_UNCOMPR_DATA,     RA_REMOVE_LIST,        RA_RENDER_LIST,        RA_MARK_EMPTY_LIST,     RA_UNMARK_EMPTY_LIST,
    RA_MARK_NOSURF_LIST, RA_UNMARK_NOSURF_LIST, FRAME_COMPLETED,       RA_ACTION_LIST,         REND_SOURCE_INFO,
    REND_ENTITY_INFO,    REND_ENTITY_TRANSF,    REND_ENTITY_TRANSF_PT, REND_ENTITY_DYNAMICS,   REND_ENTITY_DYNAMICS_PT,
    INITIAL_SERVER_INFO, CAMERA_INFO,           RA_ACTION_COMPR_LIST,  REND_SOURCE_INFO_COMPR, RA_COMPR_DATA};

struct Client
{
    KERendVolume::_KEVVRenderer renderer;
    _KvStreaming engine;
    uint64_t nextIndex = 0;

    Client()
    {
        ke::fuzz::StartQuietClientRenderer(renderer);
        engine.SetRenderer(&renderer);
        engine.GetLoader().ReserveChunks(256);
    }
};

bool IsFrameData(int16_t t)
{
    return (t >= RA_UNCOMPR_DATA && t <= RA_UNMARK_NOSURF_COMPR_LIST) ||
           (t >= RA_ACTION_LIST && t <= REND_ENTITY_TRANSF_COMPR) || t == REND_ENTITY_DYNAMICS ||
           t == REND_ENTITY_DYNAMICS_COMPR;
}

using Reader = ke::fuzz::ByteReader;

// Server sources 0 to 3, entities 0 to 7 (and now and then the input's own
// numbers), at positions the renderer may hold.
void Narrow(int16_t type, std::vector<uint8_t>& payload, uint8_t shape)
{
    if ((shape & 0x10) != 0)
        return;
    const auto put32 = [&](size_t at, uint32_t value) { std::memcpy(payload.data() + at, &value, 4); };
    const auto get32 = [&](size_t at) {
        uint32_t value;
        std::memcpy(&value, payload.data() + at, 4);
        return value;
    };
    const auto narrowPos = [&](size_t at) {
        // x, y, z small, level 0 to 7, entity 0 to 7.
        for (size_t k = 0; k < 3; ++k)
            put32(at + 4 * k, get32(at + 4 * k) % 64);
        payload[at + 12] = static_cast<uint8_t>(payload[at + 12] % 8);
        const uint16_t entity = static_cast<uint16_t>(payload[at + 14] % 8);
        std::memcpy(payload.data() + at + 14, &entity, 2);
    };
    size_t step = 0;
    switch (type)
    {
    case REND_SOURCE_INFO:
    case REND_SOURCE_INFO_COMPR:
        step = 32;
        break;
    case REND_ENTITY_INFO:
        step = 64;
        break;
    case RA_ACTION_LIST:
    case RA_ACTION_COMPR_LIST:
        step = 32;
        break;
    case RA_UNCOMPR_DATA:
    case RA_COMPR_DATA:
        if (payload.size() >= 16)
            narrowPos(0);
        return;
    case REND_ENTITY_TRANSF:
    case REND_ENTITY_TRANSF_PT:
        step = 76;
        break;
    case REND_ENTITY_DYNAMICS:
    case REND_ENTITY_DYNAMICS_PT:
        step = 56;
        break;
    case INITIAL_SERVER_INFO:
    case CAMERA_INFO:
    case FRAME_COMPLETED:
        return;
    default:
        step = 24;
        break;
    }
    for (size_t at = 0; at + step <= payload.size(); at += step)
    {
        if (type == REND_SOURCE_INFO || type == REND_SOURCE_INFO_COMPR)
            put32(at + 28, get32(at + 28) % 4);
        else if (type == REND_ENTITY_INFO)
        {
            put32(at + 56, get32(at + 56) % 4);
            put32(at + 60, get32(at + 60) % 8);
        }
        else if (type == RA_ACTION_LIST || type == RA_ACTION_COMPR_LIST)
        {
            narrowPos(at);
            put32(at + 24, 9 + get32(at + 24) % 7);
        }
        else if (step == 76 || step == 56)
            put32(at, get32(at) % 8);
        else
            narrowPos(at);
    }
}

void SendMessage(Client& client, Reader& in)
{
    const uint8_t pick = in.Byte();
    const uint8_t shape = in.Byte();
    MessageHeader header;
    header.type = kServerTypes[pick % std::size(kServerTypes)];
    const uint32_t units = uint32_t{in.Byte()} | uint32_t{in.Byte()} << 8;
    header.dataSize = header.type == FRAME_COMPLETED ? 24u : std::min<uint32_t>(units * 4u, 65536u);
    header.uncomprDataSizeHint = (shape & 0x40) != 0 ? uint32_t{in.Byte()} << 8 : header.dataSize;
    if (header.type == FRAME_COMPLETED)
        header.uncomprDataSizeHint = 0;
    // Mostly the next index, else one of the input's choosing (a repeat,
    // a gap, one from before the reset).
    header.senderMsgIdx = (shape & 0x20) != 0 ? in.Byte() : client.nextIndex;
    client.nextIndex = header.senderMsgIdx + 1;
    std::vector<uint8_t> payload(header.dataSize);
    in.Fill(payload.data(), payload.size());
    Narrow(header.type, payload, shape);
    StreamBuffer block;
    const int32_t length = _KvStreaming::AssembleMessage(header, payload.data(), block);
    if (length > 0)
        client.engine.OnClientBinMessage(block.Bytes(), static_cast<uint64_t>(length), kNoTimes);
}

void CheckOnlyFrameDataStored(Client& client)
{
    MessageLoader& loader = client.engine.GetLoader();
    for (uint32_t j = 0; j < loader.HighWaterMark(); ++j)
    {
        if (!loader.InUse(j) || loader.Record(j).firstChunk < 0)
            continue;
        MessageHeader header;
        std::memcpy(&header, loader.GetChunk(loader.Record(j).firstChunk).data, sizeof header);
        KE_FUZZ_CHECK(IsFrameData(header.type));
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Kept for the whole process: torn down at exit, its records would go
    // to a thread cache that is already gone.
    static Client* const client = new Client;
    KERendVolume::_KEVVRenderer& renderer = client->renderer;
    Reader in{data, size};
    for (int32_t ops = 0; ops < 512 && in.at < in.size; ++ops)
    {
        const uint8_t op = in.Byte() % 8;
        if (op <= 3)
            SendMessage(*client, in);
        else if (op <= 5)
            client->engine.IngestAccumulatedMessages(false, 0);
        else if (op == 6)
        {
            client->engine.ResetClientReceiveState();
            client->nextIndex = 0;
        }
        else
        {
            renderer.Clock().StepUs(16667);
            renderer.TickStreamClock();
            renderer.ScanPhase(1.0f / 60);
            renderer._ReleaseFreedNodes();
        }
    }
    client->engine.IngestAccumulatedMessages(false, 0);
    client->engine.IngestAccumulatedMessages(false, 0);
    CheckOnlyFrameDataStored(*client);
    // Entities and sources come only from their records, one per record.
    KE_FUZZ_CHECK(renderer.Entities().table.GetHighWaterMark() <= 4096);
    client->engine.ResetClientReceiveState();
    client->nextIndex = 0;
    renderer.RemoveAll();
    client->engine.GetRenderList().count = 0;
    return 0;
}
