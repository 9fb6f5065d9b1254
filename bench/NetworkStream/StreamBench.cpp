// Loopback echo through a server stream and a client connection, each next
// to the same bytes echoed over a plain pair of blocking TCP sockets (the
// yardstick; only this benchmark uses socket calls outside the stream
// layer). The ping benchmark sends a ping and a message of 0 bytes and
// reports the measured round trip.
//
// The stream delivers on its receiving thread. The plain echo reads and
// writes on one thread at each end, as the stream does when the client's
// message handler sends the next message (the chained echo); the echo
// awaited by the caller's thread adds a hand-off from the receiving thread
// to the caller at each round trip, which the caller awaits on a spinning
// condition so that an echo that comes back within its spin costs no
// wake-up.

#include "Core/Thread/SpinningCondition.h"
#include "Network/Stream/TcpClient.h"
#include "Network/Stream/TcpServer.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

namespace
{
using namespace ke;
using namespace ke::network;

struct Echo : sigslot::slot_owner
{
    IKvServer* server = nullptr;
    void OnMessage(uint64_t id, NetMsgType type, const NetMsgTimestamps&, XFile& payload)
    {
        server->SendMsg(id, type, MessagePriority::Session, std::move(payload));
    }
};

struct Receiver : sigslot::slot_owner
{
    std::mutex lock;
    ke::SpinningCondition arrived;
    uint64_t count = 0;
    double roundTrip = -1.0;
    bool connected = false;
    // The chained echo: the handler sends each echo back until the count
    // reaches the goal (the receiving thread alone touches these).
    IKvClient* client = nullptr;
    std::atomic<uint64_t> chainGoal{0};
    // The last echo's payload, which the awaited echo sends again: like the
    // plain echo, it sends bytes it holds instead of copying them first.
    XFile echoed;
    // The waiter is woken after the lock is released, so that it does not
    // wake only to wait for the lock.
    void OnState(IKvClient::StateSignal state, const StatusMessage*)
    {
        {
            std::lock_guard guard(lock);
            connected |= state == IKvClient::StateSignal::Connected;
        }
        arrived.NotifyAll();
    }
    void OnMessage(NetMsgType, const NetMsgTimestamps& stamps, XFile& payload)
    {
        uint64_t now;
        {
            std::lock_guard guard(lock);
            now = ++count;
            roundTrip = stamps.roundTrip;
        }
        if (now < chainGoal)
        {
            client->SendMsg(NetMsgType::Normal, MessagePriority::Session, std::move(payload));
            return;
        }
        {
            std::lock_guard guard(lock);
            echoed = std::move(payload);
        }
        arrived.NotifyAll();
    }
    void WaitFor(uint64_t n)
    {
        std::unique_lock guard(lock);
        arrived.Wait(guard, [&] { return count >= n; });
    }
};

// A server stream that echoes and a client connected to it.
struct StreamPair
{
    Echo echo;
    Receiver receiver;
    std::unique_ptr<TcpServer> server;
    std::unique_ptr<TcpClient> client;

    StreamPair()
    {
        server = TcpServer::Create(
            "bench-stream", 8, 0, {2, 0},
            [this](IKvServer* s, IKvServer::StateSignalType&, IKvServer::MessageSignalType& m) {
                echo.server = s;
                m.Connect(&echo, &Echo::OnMessage);
            },
            false, nullptr);
        client = TcpClient::Create(
            "bench-stream", 8, "", Guid::Generate(), true, IKvClient::CreateAddress("127.0.0.1", server->GetPort()),
            [this](IKvClient*, IKvClient::StateSignalType& s, IKvClient::MessageSignalType& m) {
                s.Connect(&receiver, &Receiver::OnState);
                m.Connect(&receiver, &Receiver::OnMessage);
            });
        receiver.client = client.get();
        client->Run();
        std::unique_lock guard(receiver.lock);
        receiver.arrived.Wait(guard, [&] { return receiver.connected; });
    }
};

void BM_StreamEcho(benchmark::State& state)
{
    StreamPair pair;
    const std::string bytes(static_cast<size_t>(state.range(0)), 'x');
    uint64_t sent = 0;
    XFile payload(bytes.data(), bytes.size());
    for (auto _ : state)
    {
        pair.client->SendMsg(NetMsgType::Normal, MessagePriority::Session, std::move(payload));
        pair.receiver.WaitFor(++sent);
        std::lock_guard guard(pair.receiver.lock);
        payload = std::move(pair.receiver.echoed);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0) * 2);
}
BENCHMARK(BM_StreamEcho)->Arg(1024)->Arg(1 << 20)->UseRealTime();

// Batches of echoes, each sent by the client's handler on the arrival of the
// one before; the caller waits for the last of a batch only.
void BM_StreamEchoChained(benchmark::State& state)
{
    constexpr uint64_t kBatch = 64;
    StreamPair pair;
    const std::string bytes(static_cast<size_t>(state.range(0)), 'x');
    uint64_t sent = 0;
    while (state.KeepRunningBatch(kBatch))
    {
        sent += kBatch;
        pair.receiver.chainGoal = sent;
        pair.client->SendMsg(NetMsgType::Normal, MessagePriority::Session, XFile(bytes.data(), bytes.size()));
        pair.receiver.WaitFor(sent);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0) * 2);
}
BENCHMARK(BM_StreamEchoChained)->Arg(1024)->Arg(1 << 20)->UseRealTime();

void BM_StreamPing(benchmark::State& state)
{
    StreamPair pair;
    uint64_t sent = 0;
    double roundTrips = 0.0;
    for (auto _ : state)
    {
        pair.client->SendMsg(NetMsgType::PingRequest, MessagePriority::Protocol, XFile());
        pair.client->SendMsg(NetMsgType::Normal, MessagePriority::Session, XFile());
        pair.receiver.WaitFor(++sent);
        std::lock_guard guard(pair.receiver.lock);
        roundTrips += pair.receiver.roundTrip;
    }
    state.counters["round_trip_us"] = 1e6 * roundTrips / static_cast<double>(state.iterations());
}
BENCHMARK(BM_StreamPing)->UseRealTime();

// Blocking loopback sockets that echo in a thread of their own.
struct PlainPair
{
    int client = -1;
    int served = -1;
    std::thread echo;

    explicit PlainPair(size_t messageSize)
    {
        const int listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
        listen(listener, 1);
        socklen_t size = sizeof address;
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size);
        client = socket(AF_INET, SOCK_STREAM, 0);
        connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address);
        served = accept(listener, nullptr, nullptr);
        close(listener);
        const int one = 1;
        setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        setsockopt(served, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        echo = std::thread([this, messageSize] {
            std::string buffer(messageSize, '\0');
            while (ReadAll(served, buffer) && WriteAll(served, buffer))
            {
            }
        });
    }
    ~PlainPair()
    {
        shutdown(client, SHUT_RDWR);
        echo.join();
        close(client);
        close(served);
    }
    static bool ReadAll(int fd, std::string& buffer)
    {
        for (size_t done = 0; done < buffer.size();)
        {
            const ssize_t got = recv(fd, buffer.data() + done, buffer.size() - done, 0);
            if (got <= 0)
                return false;
            done += static_cast<size_t>(got);
        }
        return true;
    }
    static bool WriteAll(int fd, const std::string& buffer)
    {
        for (size_t done = 0; done < buffer.size();)
        {
            const ssize_t sent = send(fd, buffer.data() + done, buffer.size() - done, MSG_NOSIGNAL);
            if (sent <= 0)
                return false;
            done += static_cast<size_t>(sent);
        }
        return true;
    }
};

// The same bytes as a stream message: header and payload.
void BM_PlainEcho(benchmark::State& state)
{
    const size_t size = static_cast<size_t>(state.range(0)) + kHeaderSize;
    PlainPair pair(size);
    std::string out(size, 'x');
    std::string in(size, '\0');
    // The echo reads a whole message before it answers, so one thread may
    // write and then read.
    for (auto _ : state)
    {
        PlainPair::WriteAll(pair.client, out);
        PlainPair::ReadAll(pair.client, in);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0) * 2);
}
BENCHMARK(BM_PlainEcho)->Arg(0)->Arg(1024)->Arg(1 << 20)->UseRealTime();
} // namespace
