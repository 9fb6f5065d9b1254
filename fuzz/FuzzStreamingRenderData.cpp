// Render data from a hostile server, applied by a client's engine to a real
// client renderer that knows server source 4 and server entity 9. The first
// byte picks the message type (bit 7: superseded), the next four the size
// hint, the rest is the payload. Nothing may crash or read outside the
// message; the renderer is emptied after every input.

#include "game_core/kvStreaming.h"
#include "kvRendKEVV/KEVVRenderer.h"
#include "kv_t/PrintStream.h"

#include <cstdint>
#include <cstring>
#include <vector>

using namespace ke::kvstreaming;

namespace
{
void Quiet(const char*) {}

const int16_t kTypes[] = {RA_UNCOMPR_DATA,
                          RA_COMPR_DATA,
                          RA_REMOVE_LIST,
                          RA_REMOVE_COMPR_LIST,
                          RA_RENDER_LIST,
                          RA_MARK_EMPTY_LIST,
                          RA_UNMARK_EMPTY_COMPR_LIST,
                          RA_MARK_NOSURF_LIST,
                          RA_UNMARK_NOSURF_COMPR_LIST,
                          RA_ACTION_LIST,
                          RA_ACTION_COMPR_LIST,
                          REND_SOURCE_INFO,
                          REND_SOURCE_INFO_COMPR,
                          REND_ENTITY_INFO,
                          REND_ENTITY_INFO_COMPR,
                          REND_ENTITY_TRANSF,
                          REND_ENTITY_TRANSF_PT_COMPR,
                          REND_ENTITY_DYNAMICS,
                          REND_ENTITY_DYNAMICS_PT_COMPR};

struct Client
{
    KERendVolume::_KEVVRenderer renderer;
    _KvStreaming engine;

    Client()
    {
        kvOut.SetOutputCallback(&Quiet);
        renderer.Streaming().isClientRenderer = 1;
        renderer.Clock().SetManualUs(0);
        engine.SetRenderer(&renderer);
    }
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Client client;
    if (size < 5 || size > 1 << 20)
        return 0;
    const int8_t levels[2] = {1, 5};
    const AABB3i box{0, 0, 0, 1 << 20, 1 << 20, 1 << 20};
    const int32_t source = client.engine.InitGPUClientSource(4, levels, box, -1);
    const int32_t entity = client.renderer.CreateEntity(source, -1);
    client.renderer.SetServerEntityMap(9, entity);

    MessageHeader header;
    header.type = kTypes[(data[0] & 0x7F) % std::size(kTypes)];
    std::memcpy(&header.uncomprDataSizeHint, data + 1, 4);
    header.dataSize = static_cast<uint32_t>(size - 5);
    std::vector<uint8_t> message(sizeof header + header.dataSize);
    std::memcpy(message.data(), &header, sizeof header);
    std::memcpy(message.data() + sizeof header, data + 5, header.dataSize);
    client.engine.UseKEVVMessage(message.data(), (data[0] & 0x80) != 0);

    client.renderer.RemoveAll();
    client.engine.GetRenderList().count = 0;
    return 0;
}
