// The handshake and status payload readers on outside bytes: the input is
// the payload of a client handshake (read by a fresh server end), of a
// server handshake (read by a client end waiting for it) and of a status
// message. None may throw; each payload either moves its end on to the
// acknowledgment or ends it in Failed.

#include "FuzzCheck.h"
#include "FuzzStreamEnds.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace
{
using namespace ke;
using namespace ke::network;

std::vector<uint8_t> Framed(uint64_t index, uint32_t type, const uint8_t* data, size_t size)
{
    std::vector<uint8_t> bytes(kHeaderSize + size, 0);
    std::memcpy(bytes.data(), "kelvorax", 8);
    const auto length = static_cast<uint32_t>(size);
    std::memcpy(bytes.data() + 80, &index, 8);
    std::memcpy(bytes.data() + 88, &type, 4);
    std::memcpy(bytes.data() + 92, &length, 4);
    if (size > 0)
        std::memcpy(bytes.data() + kHeaderSize, data, size);
    return bytes;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > kHandshakeMessageLimit)
        return 0;
    uint16_t status = 0;
    {
        fuzz::FuzzServer server;
        server.Start();
        auto bytes = Framed(0, 3, data, size);
        server.ConsumeMessages(status, 0, bytes, 1);
        const uint32_t phase = server.GetPhase();
        KE_FUZZ_CHECK(phase == Protocol::Acknowledgment || phase == Protocol::Failed);
    }
    for (const uint32_t type : {3u, 6u})
    {
        fuzz::FuzzClient client;
        client.Start();
        auto bytes = Framed(0, type, data, size);
        client.ConsumeMessages(status, 0, bytes, kNoClientId);
        const uint32_t phase = client.GetPhase();
        KE_FUZZ_CHECK(phase == Protocol::Acknowledgment || phase == Protocol::Failed);
    }
    MessageHeader header;
    header.type = static_cast<uint32_t>(NetMsgType::Status);
    XFile payload(data, size);
    const auto parsed = Protocol::GetClientStatusMessage(header, payload);
    KE_FUZZ_CHECK(parsed.has_value());
    KE_FUZZ_CHECK(parsed->fromPeer == 1 || parsed->code == 5);
    return 0;
}
