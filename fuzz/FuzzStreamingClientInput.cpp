// Client input from a hostile client, taken by a server's engine on which
// client 7 holds a record: the first byte picks interaction events (then
// their execution), entity transforms or dynamics of either kind, or the
// player bubble; the rest is the whole message block as it would arrive,
// its header's size fields set to fit. Nothing may crash or read outside
// the message.

#include "FuzzOneClientStream.h"
#include "game_core/kvStreaming.h"
#include "kv_t/PrintStream.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

using namespace ke::kvstreaming;

namespace
{
void Quiet(const char*) {}

struct Server
{
    // Client 7 is connected.
    ke::fuzz::OneClientStream stream{7};
    _KvStreaming engine;
    uint64_t executed = 0;

    Server()
    {
        kvOut.SetOutputCallback(&Quiet);
        engine.SetInteractionExecutor([this](const InteractionEvent&, int64_t) { ++executed; });
        // The first frame gives client 7 its record, and it owns its entity
        // 3, so that transforms pass the ownership test.
        engine.SetUpServer(&stream, 1);
        engine.DoServerClientStreaming(true, 0);
        engine.GetClientRecord(engine.GetClientLists().FindCurrent(7)).ownEntity = 3;
    }
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Server server;
    if (size < 1 + sizeof(MessageHeader) || size > 1 << 16)
        return 0;
    std::vector<uint8_t> message(data + 1, data + size);
    MessageHeader header;
    std::memcpy(&header, message.data(), sizeof header);
    header.dataSize = static_cast<uint32_t>(message.size() - sizeof header);
    const uint32_t pick = data[0] % 6;
    switch (pick)
    {
    case 0:
        header.type = (data[0] & 0x80) != 0 ? 6 : INTERACTION_COMMANDS;
        break;
    case 1:
    case 2:
    case 3:
    case 4:
        header.type = static_cast<int16_t>(REND_ENTITY_TRANSF + 2 * (pick - 1) + ((data[0] & 0x80) != 0 ? 1 : 0));
        break;
    default:
        header.type = (data[0] & 0x80) != 0 ? PLAYER_LOD_PRIORITY_BUBBLE_COMPR : PLAYER_LOD_PRIORITY_BUBBLE;
        break;
    }
    std::memcpy(message.data(), &header, sizeof header);
    if (pick == 0)
    {
        server.engine.UseClientInteracionEventsMessage(7, message.data(), message.size());
        server.engine.ExecuteClientInteracionEventsMessages();
    }
    else if (pick == 5)
        server.engine.UsePlayerPriorityBubbleMessage(7, message.data(), message.size());
    else
    {
        const auto plain = static_cast<int16_t>(header.type - (header.type - REND_ENTITY_TRANSF) % 2);
        server.engine.UseRendEntityPropMessage(7, message.data(), plain, static_cast<int16_t>(plain + 1));
    }
    return 0;
}
