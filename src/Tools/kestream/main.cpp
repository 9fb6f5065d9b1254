// kestream: the streams "scene-stream" and "voxel-stream" of a session on
// the command line.
//
//   kestream server --port P [--hash-key K]
//       serves both streams on P and P + 1 (version 8, 2 clients and 1
//       extra) and echoes every type-2 message, until SIGINT or SIGTERM
//   kestream client --port P --count N [--host H]
//       opens both streams with one session Guid, acknowledges them, sends N
//       type-2 messages of 0 bytes to 1 MiB on the scene stream with pings
//       between them, and checks that every echo comes back whole and in
//       order
//
// The log goes to stdout. Exit status: 0 on success, 1 when the streams
// failed or an echo was wrong, 2 for bad arguments.

#include "Core/Lua/CoreTypes.h"
#include "Core/System/LogSetup.h"
#include "Core/Thread/SpinningCondition.h"
#include "Core/Time/Clock.h"
#include "Network/Stream/ClientStream.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace
{
using namespace ke;
using namespace ke::network;

// The server config and the client config both take this constant, so the two modes of one build
// present the same streaming version.
constexpr uint32_t kVersion = 8;
constexpr int kBadArguments = 2;
constexpr int kFailed = 1;
// 1 MiB, 1048576 bytes: the cap on a message's size and the exact size of the last one.
constexpr size_t kLargest = 1 << 20;
// Messages on their way at once.
constexpr uint64_t kWindow = 16;
// Deadline for the whole sending loop, tested once per message on top of the 10 second wait for
// window space.
constexpr double kTimeoutSeconds = 120.0;

// Set in the signal handler and polled by RunServer, hence atomic.
std::atomic<bool> g_stop{false};

struct Options
{
    std::string mode;
    std::string host = "127.0.0.1";
    uint16_t port = 0;
    uint64_t count = 0;
    uint64_t hashKey = 0;
};

// Reads the mode, then name and value pairs. Numbers go through strtoull with base 0, so 8080 and
// 0x1F90 give the same port, and trailing characters make a value non-numeric.
bool ParseOptions(int argc, char** argv, Options& options)
{
    if (argc < 2)
        return false;
    options.mode = argv[1];
    for (int i = 2; i + 1 < argc; i += 2)
    {
        const std::string name = argv[i];
        const char* value = argv[i + 1];
        char* end = nullptr;
        const unsigned long long number = std::strtoull(value, &end, 0);
        // An empty value has to be tested separately: strtoull consumes nothing there and end
        // already points at the terminator.
        const bool numeric = *value != '\0' && *end == '\0';
        if (name == "--host")
            options.host = value;
        else if (name == "--port" && numeric && number > 0 && number < 65535)
            options.port = static_cast<uint16_t>(number);
        else if (name == "--count" && numeric)
            options.count = number;
        else if (name == "--hash-key" && numeric)
            options.hashKey = number;
        else
            return false;
    }
    // The program name, the mode and whole pairs make argc even. An odd count means a last name
    // without its value, which the loop leaves unread and this test rejects.
    return (argc % 2) == 0 && options.port != 0 &&
           (options.mode == "server" || (options.mode == "client" && options.count > 0));
}

// Sends every type-2 message back to its client, on the receiving thread.
struct Echo : sigslot::slot_owner
{
    IKvServer* server = nullptr;
    void OnMessage(uint64_t id, NetMsgType type, const NetMsgTimestamps&, XFile& payload)
    {
        // Other message types are dropped here. The payload is moved into the reply, so it is not
        // to be read afterwards.
        if (type == NetMsgType::Normal)
            server->SendMsg(id, type, MessagePriority::Session, std::move(payload));
    }
};

int RunServer(const Options& options)
{
    // Declared before the servers so that it is destroyed after them, on the early return too: the
    // servers' signals point at these objects.
    std::vector<std::unique_ptr<Echo>> echoes;
    std::vector<std::unique_ptr<IKvServer>> servers;
    for (int i = 0; i < 2; ++i)
    {
        ServerStreamConfig config;
        config.name = i == 0 ? "scene-stream" : "voxel-stream";
        config.port = static_cast<uint16_t>(options.port + i);
        config.streamingVersion = kVersion;
        config.maxConnections = 2;
        config.extraConnections = 1;
        config.hashKey = options.hashKey;
        // Held by pointer so the address given to the signal stays the same when the vector grows.
        echoes.push_back(std::make_unique<Echo>());
        Echo* echo = echoes.back().get();
        auto server = CreateServerStream(config, 0, [echo](IKvServer* created, IKvServer::StateSignalType&,
                                                           IKvServer::MessageSignalType& messages) {
            // The server pointer is set before the slot is connected, because OnMessage uses it
            // without a test.
            echo->server = created;
            messages.Connect(echo, &Echo::OnMessage);
        });
        if (!server)
        {
            PrintToolFailure("kestream", "serve on port", std::to_string(config.port));
            return kFailed;
        }
        servers.push_back(std::move(server));
    }
    std::printf("kestream: serving on ports %u and %u\n", options.port, options.port + 1);
    std::fflush(stdout);
    while (!g_stop.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Takes the servers down while the Echo objects they call are still alive.
    servers.clear();
    return 0;
}

// The bytes of message i: its size runs over the powers of two up to 1 MiB.
std::string MessageBytes(uint64_t i, uint64_t count)
{
    // Message 0 is empty, message 10 has 1024 - 1 + 3 = 1026 bytes, and message 20 would have
    // 1048581 and is cut to 1048576. The last message has the full size whatever its index, so a
    // count of 1 still tests 1 MiB.
    size_t size = i + 1 == count ? kLargest : std::min(kLargest, (size_t{1} << (i % 21)) - 1 + i % 7);
    std::string bytes(size, '\0');
    for (size_t j = 0; j < size; ++j)
        bytes[j] = static_cast<char>((i * 31 + j) & 0xFF);
    return bytes;
}

struct Echoes
{
    // Guards the echo count, the mismatch flag and the last timestamps; the
    // sender waits on the condition under it.
    std::mutex lock;
    SpinningCondition changed;
    // Also the index of the echo expected next.
    uint64_t received = 0;
    bool wrong = false;
    NetMsgTimestamps last;
};

int RunClient(const Options& options)
{
    // Shared by both streams, set on each before it connects.
    const Guid session = Guid::Generate();
    std::unique_ptr<ClientStream> streams[2];
    for (int i = 0; i < 2; ++i)
    {
        ClientStreamConfig config;
        config.host = options.host;
        config.port = static_cast<uint16_t>(options.port + i);
        config.streamingVersion = kVersion;
        config.connectionTicket = "kestream";
        streams[i] = CreateClientStream(i == 0 ? "scene-stream" : "voxel-stream", config);
        streams[i]->SetSessionGuid(session);
        streams[i]->Connect();
    }
    // Polls for up to 10 seconds until both streams are seen in the given state in the same pass.
    auto waitFor = [&](ClientStream::ClientState state) {
        const double end = SecondsSinceStartup() + 10.0;
        while (SecondsSinceStartup() < end)
        {
            if (streams[0]->GetClientState() == state && streams[1]->GetClientState() == state)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        std::fprintf(stderr, "kestream: the streams did not reach %s\n", ClientStream::StateName(state));
        return false;
    };
    if (!waitFor(ClientStream::ClientState::ReadyToAcknowledge))
        return kFailed;

    Echoes echoes;
    const uint64_t count = options.count;
    auto onEcho = [&echoes, count](NetMsgType type, const NetMsgTimestamps& stamps, XFile& payload) {
        std::lock_guard guard(echoes.lock);
        // Rebuilds the expected bytes from the running count, so a lost, swapped or cut echo shows
        // up as a mismatch.
        if (type != NetMsgType::Normal || payload.data != MessageBytes(echoes.received, count))
        {
            std::fprintf(stderr, "kestream: echo %llu is wrong (%zu bytes)\n",
                         static_cast<unsigned long long>(echoes.received), payload.data.size());
            echoes.wrong = true;
        }
        ++echoes.received;
        echoes.last = stamps;
        echoes.changed.NotifyAll();
    };
    streams[0]->Acknowledge(XFile("kestream", 8), onEcho);
    streams[1]->Acknowledge(XFile(), [](NetMsgType, const NetMsgTimestamps&, XFile&) {});
    if (!waitFor(ClientStream::ClientState::Connected))
        return kFailed;

    const double end = SecondsSinceStartup() + kTimeoutSeconds;
    for (uint64_t i = 0; i < count; ++i)
    {
        {
            // The lock covers just the wait and the test. It is released before sending, so onEcho
            // can take it meanwhile.
            std::unique_lock guard(echoes.lock);
            echoes.changed.WaitUntil(guard, SpinningCondition::Clock::now() + std::chrono::seconds(10), [&] {
                // Message 16 waits until at least one echo is back, message 17 until two are.
                return echoes.wrong || i - echoes.received < kWindow;
            });
            // The wait also ends on its timeout, so the condition is tested again.
            if (echoes.wrong || i - echoes.received >= kWindow || SecondsSinceStartup() > end)
            {
                std::fprintf(stderr, "kestream: %s after %llu echoes\n",
                             echoes.wrong ? "a wrong echo came back" : "the echoes stopped coming",
                             static_cast<unsigned long long>(echoes.received));
                return kFailed;
            }
        }
        // Message 0 is included, so even the shortest run sends a ping.
        if (i % 50 == 0)
            streams[0]->SendMsg(NetMsgType::PingRequest, MessagePriority::Protocol, XFile());
        const std::string bytes = MessageBytes(i, count);
        if (!streams[0]->SendMsg(NetMsgType::Normal, MessagePriority::Session, XFile(bytes.data(), bytes.size())))
        {
            std::fprintf(stderr, "kestream: message %llu was not sent: the stream is down\n",
                         static_cast<unsigned long long>(i));
            return kFailed;
        }
    }
    std::unique_lock guard(echoes.lock);
    // Up to 16 echoes can still be outstanding when the loop ends.
    echoes.changed.WaitUntil(guard, SpinningCondition::Clock::now() + std::chrono::seconds(30),
                              [&] { return echoes.wrong || echoes.received == count; });
    if (echoes.wrong || echoes.received != count)
    {
        std::fprintf(stderr, "kestream: %s after %llu of %llu echoes\n",
                     echoes.wrong ? "a wrong echo came back" : "the echoes stopped coming",
                     static_cast<unsigned long long>(echoes.received), static_cast<unsigned long long>(count));
        return kFailed;
    }
    // Written as a negation so that a NaN fails as well.
    if (!(echoes.last.roundTrip > 0.0))
    {
        std::fprintf(stderr, "kestream: no ping round trip measured\n");
        return kFailed;
    }
    std::printf("kestream: %llu echoes checked, ping round trip %.6f s\n", static_cast<unsigned long long>(count),
                echoes.last.roundTrip);
    return 0;
}

void OnSignal(int)
{
    // Does no more than set the flag; the teardown happens in RunServer, outside the signal
    // handler.
    g_stop.store(true);
}
} // namespace

int main(int argc, char** argv)
{
    Options options;
    if (!ParseOptions(argc, argv, options))
    {
        std::fputs("usage: kestream server --port P [--hash-key K] | kestream client --port P --count N [--host H]\n",
                   stderr);
        return kBadArguments;
    }
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    InitLogger("kestream", CoreMessageLevel::Info, true, CoreMessageLevel::Info);
    RegisterCoreEnums();
    const int result = options.mode == "server" ? RunServer(options) : RunClient(options);
    // The streams are locals of the two run functions, so they are gone before the logger closes.
    ShutdownLogger();
    return result;
}
