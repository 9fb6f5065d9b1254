// The client end of a stream connection against a hand-written server.

#include "Network/Stream/TcpClient.h"

#include "Network/Stream/StreamTestSupport.h"
#include "Support/LoggerFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

namespace
{
using namespace ke;
using namespace ke::network;
using ke::test::WaitUntil;

class TcpClientTest : public ke::test::LoggerFixture
{
};

// A created connection neither writes, reads nor reports until it runs, so
// its owner holds it before anything can react to its first state.
TEST_F(TcpClientTest, SilentUntilItRuns)
{
    struct Watcher : sigslot::slot_owner
    {
        std::atomic<bool> ready{false};
        void OnState(IKvClient::StateSignal state, const StatusMessage*)
        {
            if (state == IKvClient::StateSignal::ReadyToAcknowledge)
                ready = true;
        }
    } watcher;
    Network& network = Network::Instance();
    std::string error;
    auto listener = network.Listen(0, error);
    ASSERT_NE(listener, nullptr) << error;
    const AddressPtr address = IKvClient::CreateAddress("127.0.0.1", listener->GetPort());
    auto client = TcpClient::Create("scene-stream", 8, "ticket", Guid::Generate(), false, address,
                                    [&](IKvClient*, IKvClient::StateSignalType& states, IKvClient::MessageSignalType&) {
                                        states.Connect(&watcher, &Watcher::OnState);
                                    });
    ASSERT_NE(client, nullptr);
    SocketPtr served;
    bool failed = false;
    ASSERT_TRUE(WaitUntil([&] { return (served = network.Accept(*listener, failed, error)) != nullptr; }));

    // The server's answer waits unread, and no handshake comes.
    XFile answer;
    answer.WriteUInt64(0);
    const std::vector<uint8_t> bytes = ke::test::RawPeer::Message(0, 3, answer.data);
    ASSERT_EQ(network.Write(*served, bytes.data(), bytes.size()), static_cast<int64_t>(bytes.size()));
    EXPECT_FALSE(network.WaitReadable(*served, 50));
    EXPECT_FALSE(watcher.ready);

    client->Run();
    EXPECT_TRUE(WaitUntil([&] { return watcher.ready.load(); }));
    std::vector<uint8_t> received;
    ASSERT_TRUE(WaitUntil([&] {
        uint8_t chunk[4096];
        const int got = network.Read(*served, chunk, sizeof chunk);
        received.insert(received.end(), chunk, chunk + std::max(got, 0));
        return received.size() >= kHeaderSize;
    }));
    EXPECT_EQ(MessageHeader::Parse(received.data()).type, static_cast<uint32_t>(NetMsgType::Handshake));
}
} // namespace
