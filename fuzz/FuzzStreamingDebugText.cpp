// Any text a client sends, through the server's receive entry for text
// messages: every text is counted and dropped, and a loader-full text only
// queues its sender (once) for the next server frame.

#include "Core/File/XFile.h"
#include "FuzzCheck.h"
#include "game_core/kvStreaming.h"

#include <cstdint>

using namespace ke::kvstreaming;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static _KvStreaming engine;
    const uint64_t before = engine.GetDropCounts().textMessages;
    ke::XFile message(data, size);
    engine.OnServerMessage(99, ke::NetMsgType::Text, ke::NetMsgTimestamps{}, message);
    KE_FUZZ_CHECK(engine.GetDropCounts().textMessages == before + 1);
    return 0;
}
