#pragma once

// Helpers of the stream tests: a peer that speaks the wire format byte by
// byte (so that it can also speak it wrongly), a recorder of a server's
// signals, and bounded waits.

#include "Core/File/XFile.h"
#include "Core/KEAny/Guid.h"
#include "Network/Stream/IKvClient.h"
#include "Network/Stream/IKvServer.h"
#include "Network/Stream/Network.h"
#include "Network/Stream/Protocol.h"
#include "kv_t/Crc32.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace ke::test
{
// Polls the condition until it holds or the time is up.
inline bool WaitUntil(const std::function<bool()>& condition, double seconds = 10.0)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!condition())
    {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

struct Frame
{
    network::MessageHeader header;
    XFile payload;
};

inline XFile ClientHandshake(uint32_t version, const Guid& session, const std::string& name = "scene-stream",
                             const std::string& ticket = "ticket")
{
    XFile file;
    file.WriteUInt32(version);
    file.WriteUInt32(0);
    file.WritePackedString(name);
    file.WritePackedString(ticket);
    file.WriteUInt16(1);
    file.WriteUInt16(2);
    session.SaveXFile(file.data);
    return file;
}

class RawPeer
{
public:
    explicit RawPeer(uint16_t port, const std::string& host = "127.0.0.1")
        : m_network(network::Network::Instance()),
          m_socket(m_network.TcpOpen(network::IKvClient::CreateAddress(host, port)))
    {
    }
    bool IsOpen() const { return m_socket != nullptr; }

    // A message under the next index (or the one given), with the keyed CRC
    // when a key is set.
    static std::vector<uint8_t> Message(uint64_t index, uint32_t type, const std::string& payload, uint64_t key = 0,
                                        std::optional<uint32_t> length = std::nullopt)
    {
        std::vector<uint8_t> bytes(network::kHeaderSize + payload.size(), 0);
        std::memcpy(bytes.data(), "kelvorax", 8);
        if (key != 0)
        {
            const uint32_t crc = network::KeyedCrc(key, payload.data(), payload.size());
            kvStoreBigEndian32(&crc, bytes.data() + 8);
        }
        const uint32_t size = length.value_or(static_cast<uint32_t>(payload.size()));
        std::memcpy(bytes.data() + 80, &index, 8);
        std::memcpy(bytes.data() + 88, &type, 4);
        std::memcpy(bytes.data() + 92, &size, 4);
        std::memcpy(bytes.data() + network::kHeaderSize, payload.data(), payload.size());
        return bytes;
    }
    void SendBytes(const std::vector<uint8_t>& bytes)
    {
        ASSERT_EQ(m_network.Write(*m_socket, bytes.data(), bytes.size()), static_cast<int64_t>(bytes.size()));
    }
    void Send(uint32_t type, const std::string& payload, uint64_t key = 0)
    {
        SendBytes(Message(m_index++, type, payload, key));
    }
    void SkipIndex() { ++m_index; }
    // Many messages of one type in one write.
    void SendMany(uint32_t type, const std::string& payload, size_t count)
    {
        std::vector<uint8_t> bytes;
        for (size_t i = 0; i < count; ++i)
        {
            const auto message = Message(m_index++, type, payload);
            bytes.insert(bytes.end(), message.begin(), message.end());
        }
        SendBytes(bytes);
    }

    // The next whole message, or nothing once the stream ended or the time
    // is up.
    std::optional<Frame> Read(double seconds = 10.0)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        for (;;)
        {
            if (m_buffer.size() >= network::kHeaderSize)
            {
                const auto header = network::MessageHeader::Parse(m_buffer.data());
                if (m_buffer.size() >= network::kHeaderSize + header.length)
                {
                    Frame frame{header, XFile(m_buffer.data() + network::kHeaderSize, header.length)};
                    m_buffer.erase(m_buffer.begin(),
                                   m_buffer.begin() + static_cast<std::ptrdiff_t>(network::kHeaderSize + header.length));
                    return frame;
                }
            }
            if (m_ended || std::chrono::steady_clock::now() > end)
                return std::nullopt;
            m_network.WaitReadable(*m_socket, 20);
            uint8_t chunk[65536];
            const int got = m_network.Read(*m_socket, chunk, sizeof chunk);
            if (got < 0)
                m_ended = true;
            else
                m_buffer.insert(m_buffer.end(), chunk, chunk + got);
        }
    }
    // Skips messages up to the next Status and returns its code and text.
    std::optional<std::pair<uint16_t, std::string>> ReadStatus()
    {
        while (auto frame = Read())
        {
            if (frame->header.type != static_cast<uint32_t>(NetMsgType::Status))
                continue;
            frame->payload.ReadUInt8();
            const uint16_t code = frame->payload.ReadUInt16();
            std::string text;
            frame->payload.ReadPackedString(text);
            return std::make_pair(code, text);
        }
        return std::nullopt;
    }
    // True once the server closed the connection.
    bool WaitClosed()
    {
        while (Read())
        {
        }
        return m_ended;
    }
    // Handshake and acknowledgment; the server handshake's key.
    uint64_t Connect(const Guid& session, uint32_t version = 8, const std::string& name = "scene-stream")
    {
        Send(3, ClientHandshake(version, session, name).data);
        auto handshake = Read();
        EXPECT_TRUE(handshake && handshake->header.type == 3);
        const uint64_t key = handshake ? handshake->payload.ReadUInt64() : 0;
        Send(4, "", key);
        auto ack = Read();
        EXPECT_TRUE(ack && ack->header.type == 4);
        return key;
    }
    void Close() { m_socket.reset(); }

private:
    network::Network& m_network;
    network::SocketPtr m_socket;
    std::vector<uint8_t> m_buffer;
    uint64_t m_index = 0;
    bool m_ended = false;
};

// Records a server's signals; the slots run on its receiving thread.
class ServerRecorder : public sigslot::slot_owner
{
public:
    struct Message
    {
        uint64_t clientId;
        uint32_t type;
        std::string payload;
        NetMsgTimestamps timestamps;
    };

    // Also called on the receiving thread after the state is recorded.
    std::function<void(const network::IKvServer::ServerState&)> onState;
    std::function<void(uint64_t, NetMsgType, XFile&)> onMessage;

    void Attach(network::IKvServer::StateSignalType& states, network::IKvServer::MessageSignalType& messages)
    {
        states.Connect(this, &ServerRecorder::OnState);
        messages.Connect(this, &ServerRecorder::OnMessage);
    }
    std::vector<network::IKvServer::ServerState> States()
    {
        std::lock_guard lock(m_lock);
        return m_states;
    }
    std::vector<Message> Messages()
    {
        std::lock_guard lock(m_lock);
        return m_messages;
    }
    size_t CountStates(network::IKvServer::StateSignal state)
    {
        size_t count = 0;
        for (const auto& s : States())
            count += s.state == state ? 1 : 0;
        return count;
    }
    // The id of the last client that reached the state, once one has.
    std::optional<uint64_t> WaitForState(network::IKvServer::StateSignal state, size_t count = 1)
    {
        std::optional<uint64_t> id;
        WaitUntil([&] {
            size_t seen = 0;
            for (const auto& s : States())
                if (s.state == state && ++seen == count)
                    id = s.clientId;
            return id.has_value();
        });
        return id;
    }

private:
    void OnState(const network::IKvServer::ServerState& state)
    {
        {
            std::lock_guard lock(m_lock);
            m_states.push_back(state);
        }
        if (onState)
            onState(state);
    }
    void OnMessage(uint64_t clientId, NetMsgType type, const NetMsgTimestamps& timestamps, XFile& payload)
    {
        {
            std::lock_guard lock(m_lock);
            m_messages.push_back({clientId, static_cast<uint32_t>(type), payload.data, timestamps});
        }
        if (onMessage)
            onMessage(clientId, type, payload);
    }

    std::mutex m_lock;
    std::vector<network::IKvServer::ServerState> m_states;
    std::vector<Message> m_messages;
};
} // namespace ke::test
