// ConsumeMessages on outside bytes, on a server end and on a client end,
// each from the start and after a valid handshake. Whatever the bytes, the
// parser either waits for more (never keeping a payload beyond the limit of
// its phase) or stops with a status code that has a text, and never throws.

#include "FuzzCheck.h"
#include "FuzzStreamEnds.h"

#include <cstdint>
#include <vector>

namespace
{
using namespace ke::network;

template <typename End>
void Consume(End& end, const uint8_t* data, size_t size, bool server)
{
    std::vector<uint8_t> buffer(data, data + size);
    uint16_t status = 0;
    // The receiving threads feed what they read in steps.
    const bool waiting = end.ConsumeMessages(status, 0x5EED, buffer, server ? 7 : kNoClientId);
    if (waiting)
    {
        const uint64_t limit =
            end.GetPhase() < Protocol::Connected ? kHandshakeMessageLimit : end.GetMaxMessageSize();
        KE_FUZZ_CHECK(buffer.size() < kHeaderSize + limit + 1);
    }
    else
        KE_FUZZ_CHECK(status >= 1 && status <= 13);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    {
        ke::fuzz::FuzzServer server;
        server.Start();
        Consume(server, data, size, true);
    }
    {
        ke::fuzz::FuzzClient client;
        client.Start();
        Consume(client, data, size, false);
    }
    {
        ke::fuzz::ConnectedPair pair;
        KE_FUZZ_CHECK(pair.server.GetPhase() == Protocol::Connected);
        Consume(pair.server, data, size, true);
        Consume(pair.client, data, size, false);
    }
    return 0;
}
