// A server's engine and up to 72 hostile clients that connect, send, leave
// and come back at any step: messages of clients that left before the
// ingest, of clients that never got a record (beyond 64), of one client
// naming another's entity or claiming another's id, and disconnections
// through the stream when the engine drops a client. The input is a list of
// operations; each message is a well-formed block of a type clients send,
// with a payload of the input's making.
//
// Each payload carries its true sender where the receiver passes it on
// unchanged (a camera's send time, a transform's id, the first bytes of a
// bubble, an event's executor data), so that the checks can tell which
// client a received thing came from: nothing of one client may land in
// another's slot, be executed for another or move another's entity, and
// after every frame each record holds a connected client, once.

#include "FuzzByteReader.h"
#include "FuzzCheck.h"
#include "Core/File/XFile.h"
#include "Network/Stream/IKvServer.h"
#include "game_core/kvStreaming.h"
#include "kv_t/PrintStream.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

using namespace ke::kvstreaming;

namespace
{
void Quiet(const char*) {}

const double kNoTimes[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
constexpr uint64_t kIdRange = 72;

// The clients of the stream; one the engine disconnects is gone by the
// next frame.
class ClientSet final : public ke::network::IKvServer
{
public:
    std::vector<uint64_t> ids;
    std::vector<uint64_t> dropped;

    void DropDisconnected()
    {
        for (const uint64_t id : dropped)
            ids.erase(std::remove(ids.begin(), ids.end(), id), ids.end());
        dropped.clear();
    }

    void SetServerModes(uint64_t) override {}
    bool SendMsg(uint64_t, ke::NetMsgType, ke::network::MessagePriority, ke::XFile) override { return true; }
    void DisconnectClient(uint64_t id, std::string, DisconnectCallback) override { dropped.push_back(id); }
    uint32_t GetClientCount() override { return static_cast<uint32_t>(ids.size()); }
    void GetClientIds(std::vector<uint64_t>& out) override { out.insert(out.end(), ids.begin(), ids.end()); }
    std::string GetClientName(uint64_t) override { return "fuzz"; }
    uint64_t GetSendQueueSize(uint64_t) override { return 0; }
    uint16_t GetPort() override { return 0; }
};

_KvStreaming* g_engine = nullptr;

int32_t SlotOf(uint64_t id)
{
    for (int32_t i = 0; i < kMaxClients; ++i)
        if (g_engine->GetClientRecord(i).InUse() && g_engine->GetClientRecord(i).clientId == id)
            return i;
    return -1;
}

// What the server's renderer is handed: each must belong to the client that
// sent it.
class CheckingRenderer final : public IStreamingRenderer
{
public:
    int ReceivePlayerBubbleOnServer(int32_t clientIndex, const void* payload, size_t size) override
    {
        KE_FUZZ_CHECK(clientIndex >= 0 && clientIndex < kMaxClients && size >= 8);
        uint64_t sender;
        std::memcpy(&sender, payload, 8);
        KE_FUZZ_CHECK(g_engine->GetClientRecord(clientIndex).clientId == sender);
        return 0;
    }
    int ReceiveEntityTransform(uint32_t serverEntityId, const KvTransform& transform, bool) override
    {
        const int32_t slot = SlotOf(static_cast<uint64_t>(transform.id));
        KE_FUZZ_CHECK(slot >= 0);
        KE_FUZZ_CHECK(g_engine->GetClientRecord(slot).ownEntity == static_cast<int32_t>(serverEntityId));
        return 0;
    }
};

struct Server
{
    ClientSet stream;
    CheckingRenderer renderer;
    _KvStreaming engine;
    uint64_t frame = 0;
    // Client n (1 to 72) has the id n + 1000 x its connection count, as a
    // stream never gives an id twice; its messages go under its last id,
    // also while it is gone. The next index of each; a hostile client may
    // send others.
    uint64_t connections[kIdRange + 1] = {};
    uint64_t nextIndex[kIdRange + 1] = {};
    uint64_t IdOf(uint64_t n) const { return n + 1000 * connections[n]; }

    Server()
    {
        kvOut.SetOutputCallback(&Quiet);
        g_engine = &engine;
        engine.SetRenderer(&renderer);
        engine.SetInteractionExecutor([](const InteractionEvent& event, int64_t clientId) {
            int64_t sender;
            std::memcpy(&sender, event.executorData3, 8);
            KE_FUZZ_CHECK(sender == clientId);
        });
        engine.SetUpServer(&stream, 4);
    }
};

using Reader = ke::fuzz::ByteReader;

// The plain forms: a compressed payload would not keep its sender marks
// (the decompression has targets of its own).
const int16_t kClientTypes[] = {CAMERA_INFO, INTERACTION_COMMANDS, CLIENT_COMMANDS, PLAYER_LOD_PRIORITY_BUBBLE,
                                REND_ENTITY_TRANSF};

// The payload size a well-behaved client sends for the type.
uint32_t ProperSize(int16_t type, uint8_t records)
{
    switch (type)
    {
    case CAMERA_INFO: return sizeof(_CameraInfo);
    case INTERACTION_COMMANDS: return sizeof(InteractionEventBuffer);
    case CLIENT_COMMANDS: return sizeof(ClientCommands);
    case REND_ENTITY_TRANSF: return uint32_t{records % 8u + 1u} * sizeof(EntityTransfRecord);
    default: return kPlayerBubbleBytes;
    }
}

void SendMessage(Server& server, Reader& in)
{
    const uint64_t client = 1 + in.Byte() % kIdRange;
    const uint64_t sender = server.IdOf(client);
    const uint8_t pick = in.Byte();
    const uint8_t shape = in.Byte();
    MessageHeader header;
    header.type = kClientTypes[pick % std::size(kClientTypes)];
    header.dataSize = (shape & 0x80) != 0 ? ProperSize(header.type, shape) : uint32_t{in.Byte()} * 8u;
    header.uncomprDataSizeHint = (shape & 0x40) != 0 ? uint32_t{in.Byte()} * 64u : header.dataSize;
    header.flowWord = static_cast<uint32_t>(in.Byte()) * 0x01010101u;
    header.sendTime = static_cast<uint64_t>(in.Byte()) << (shape & 0x3F);
    // Mostly the right index; else one of the input's choosing.
    uint64_t& next = server.nextIndex[client];
    header.senderMsgIdx = (shape & 0x20) != 0 ? in.Byte() : next;
    next = header.senderMsgIdx + 1;

    std::vector<uint8_t> payload(header.dataSize);
    in.Fill(payload.data(), payload.size());
    const auto claimedOther = static_cast<int64_t>(server.IdOf(1 + in.Byte() % kIdRange));
    if (header.type == CAMERA_INFO && payload.size() >= sizeof(_CameraInfo))
    {
        _CameraInfo info;
        std::memcpy(&info, payload.data(), sizeof info);
        info.sendTime = static_cast<int64_t>(sender);
        std::memcpy(payload.data(), &info, sizeof info);
    }
    else if (header.type == INTERACTION_COMMANDS && payload.size() >= sizeof(InteractionEventBuffer))
    {
        InteractionEventBuffer events;
        std::memcpy(&events, payload.data(), sizeof events);
        events.count = static_cast<int32_t>(shape % 131u);
        for (InteractionEvent& event : events.events)
        {
            // Few strokes and tools, so that segments merge; the id it
            // claims is often another client's.
            event.clientId = claimedOther;
            event.strokeId %= 4;
            event.toolId = static_cast<int16_t>(event.toolId % 3);
            std::memcpy(event.executorData3, &sender, 8);
        }
        std::memcpy(payload.data(), &events, sizeof events);
    }
    else if (header.type == PLAYER_LOD_PRIORITY_BUBBLE && payload.size() >= 8)
        std::memcpy(payload.data(), &sender, 8);
    else if (header.type == REND_ENTITY_TRANSF)
        for (size_t at = 0; at + sizeof(EntityTransfRecord) <= payload.size(); at += sizeof(EntityTransfRecord))
        {
            EntityTransfRecord record;
            std::memcpy(&record, payload.data() + at, sizeof record);
            // Entities 100 and up are owned by clients (below); the rest are
            // nobody's.
            record.serverEntityId %= 100 + kIdRange + 4;
            record.transform.id = static_cast<int32_t>(sender);
            std::memcpy(payload.data() + at, &record, sizeof record);
        }

    StreamBuffer block;
    const int32_t length = _KvStreaming::AssembleMessage(header, payload.data(), block);
    if (length > 0)
        server.engine.OnServerBinMessage(sender, block.Bytes(), static_cast<uint64_t>(length), kNoTimes);
}

void CheckRecords(Server& server)
{
    int32_t inUse = 0;
    for (int32_t i = 0; i < kMaxClients; ++i)
    {
        const ClientRecord& rec = server.engine.GetClientRecord(i);
        if (!rec.InUse())
            continue;
        ++inUse;
        KE_FUZZ_CHECK(std::find(server.stream.ids.begin(), server.stream.ids.end(), rec.clientId) !=
                      server.stream.ids.end());
        KE_FUZZ_CHECK(SlotOf(rec.clientId) == i);
        if (rec.cameraCount > 0)
            KE_FUZZ_CHECK(rec.camera.sendTime == static_cast<int64_t>(rec.clientId));
    }
    // Every connected client has a record while there is room.
    KE_FUZZ_CHECK(inUse == std::min<int32_t>(kMaxClients, static_cast<int32_t>(server.stream.ids.size())));
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Server server;
    Reader in{data, size};
    while (in.at < in.size)
    {
        const uint8_t op = in.Byte();
        switch (op % 8)
        {
        case 0:
        case 1:
        {
            const uint64_t client = 1 + in.Byte() % kIdRange;
            auto& ids = server.stream.ids;
            const auto found = std::find(ids.begin(), ids.end(), server.IdOf(client));
            if (op % 8 == 0 && found == ids.end())
            {
                // A new connection: a new id, its indices from 0.
                ++server.connections[client];
                server.nextIndex[client] = 0;
                ids.push_back(server.IdOf(client));
            }
            else if (op % 8 == 1 && found != ids.end())
                ids.erase(found);
            break;
        }
        case 2:
        case 3:
        case 4: SendMessage(server, in); break;
        case 5:
            server.stream.DropDisconnected();
            server.engine.DoServerClientStreaming(true, server.frame++);
            KE_FUZZ_CHECK(server.engine.GetLoader().UsedRecords() == 0);
            CheckRecords(server);
            break;
        case 6: server.engine.ExecuteClientInteracionEventsMessages(); break;
        default:
        {
            // Client n comes to own entity 100 + n, or another one.
            const uint64_t client = 1 + in.Byte() % kIdRange;
            const int32_t slot = SlotOf(server.IdOf(client));
            const uint8_t which = in.Byte();
            if (slot >= 0)
                server.engine.GetClientRecord(slot).ownEntity =
                    (which & 1) != 0 ? static_cast<int32_t>(100 + client) : static_cast<int32_t>(which);
            break;
        }
        }
    }
    // Runs stay independent: the stored input goes and every client leaves.
    server.stream.DropDisconnected();
    server.engine.DoServerClientStreaming(true, server.frame++);
    server.engine.ExecuteClientInteracionEventsMessages();
    server.stream.ids.clear();
    server.stream.dropped.clear();
    server.engine.DoServerClientStreaming(true, server.frame++);
    CheckRecords(server);
    return 0;
}
