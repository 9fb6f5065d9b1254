// The receive loop of both stream ends on outside bytes that arrive in
// pieces: ReadAndConsume over a loopback connection, with bodies long enough
// to be read straight into their payload. The input picks the end and its
// phase, then gives the pieces: an op byte below 0xF0 sends the next op + 1
// bytes of the input, one of 0xF0 and above sends (op - 0xEF) * 16 KiB of
// the byte after it. After every piece the end reads until nothing is
// waiting, as its receiving thread would, and stops at a refusal or at the
// end of the stream. Whatever the bytes, nothing throws, a refusal carries a
// status code that has a text, and a body taken never holds more room than
// its message's length.

#include "FuzzCheck.h"
#include "FuzzStreamEnds.h"
#include "Network/Stream/IKvClient.h"
#include "Network/Stream/Network.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace
{
using namespace ke::network;

constexpr size_t kRunBytes = 16 * 1024;

struct Loopback
{
    Network& network = Network::Instance();
    ListenSocketPtr listener;
    Loopback()
    {
        std::string error;
        listener = network.Listen(0, error);
        KE_FUZZ_CHECK(listener != nullptr);
    }
};

// The two ends of one fresh connection: `writer` sends, `reader` is read.
struct Connection
{
    SocketPtr writer;
    SocketPtr reader;
};

Connection Connect(Loopback& loopback)
{
    Connection connection;
    connection.writer = loopback.network.TcpOpen(IKvClient::CreateAddress("127.0.0.1", loopback.listener->GetPort()));
    KE_FUZZ_CHECK(connection.writer != nullptr);
    for (int attempt = 0; attempt < 1000 && !connection.reader; ++attempt)
    {
        bool failed = false;
        std::string error;
        connection.reader = loopback.network.Accept(*loopback.listener, failed, error);
        KE_FUZZ_CHECK(!failed);
    }
    KE_FUZZ_CHECK(connection.reader != nullptr);
    return connection;
}

// Reads until nothing is waiting; false once the end stopped (a refusal,
// or the stream ended).
bool ReadAll(Network& network, Socket& socket, Protocol& end, std::vector<uint8_t>& buffer, uint64_t clientId)
{
    for (;;)
    {
        uint16_t status = 0;
        bool refused = false;
        bool filled = false;
        const int got = end.ReadAndConsume(network, socket, buffer, 0, clientId, status, refused, filled);
        KE_FUZZ_CHECK(end.BodyRoom() <= end.BodyMissing());
        if (refused)
        {
            KE_FUZZ_CHECK(status >= 1 && status <= 13);
            return false;
        }
        if (got < 0)
            return false;
        if (got == 0)
            return true;
    }
}

template <typename End>
void Feed(Loopback& loopback, End& end, const uint8_t* data, size_t size, uint64_t clientId)
{
    Connection connection = Connect(loopback);
    Network& network = loopback.network;
    std::vector<uint8_t> buffer;
    std::vector<uint8_t> piece;
    size_t at = 0;
    while (at < size)
    {
        const uint8_t op = data[at++];
        piece.clear();
        if (op < 0xF0)
        {
            const size_t length = std::min<size_t>(op + 1u, size - at);
            piece.assign(data + at, data + at + length);
            at += length;
        }
        else
        {
            const uint8_t fill = at < size ? data[at++] : 0;
            piece.assign(static_cast<size_t>(op - 0xEF) * kRunBytes, fill);
        }
        KE_FUZZ_CHECK(network.QueueWrite(*connection.writer, piece.data(), piece.size()));
        // What the kernel did not take goes once the reader has made room.
        for (;;)
        {
            if (!ReadAll(network, *connection.reader, end, buffer, clientId))
                return;
            const int64_t pending = network.GetPendingWrites(*connection.writer);
            KE_FUZZ_CHECK(pending >= 0);
            if (pending == 0 && !ReadAll(network, *connection.reader, end, buffer, clientId))
                return;
            if (pending == 0)
                break;
        }
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Loopback loopback;
    if (size < 1)
        return 0;
    const uint8_t mode = data[0] % 4;
    ++data;
    --size;
    switch (mode)
    {
    case 0:
    {
        ke::fuzz::FuzzServer server;
        server.Start();
        Feed(loopback, server, data, size, 7);
        break;
    }
    case 1:
    {
        ke::fuzz::FuzzClient client;
        client.Start();
        Feed(loopback, client, data, size, kNoClientId);
        break;
    }
    default:
    {
        ke::fuzz::ConnectedPair pair;
        KE_FUZZ_CHECK(pair.server.GetPhase() == Protocol::Connected);
        if (mode == 2)
            Feed(loopback, pair.server, data, size, 7);
        else
            Feed(loopback, pair.client, data, size, kNoClientId);
        break;
    }
    }
    return 0;
}
