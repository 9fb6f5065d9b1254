#pragma once

// A real "voxel-stream" server on a loopback port that records what it
// receives, and a client stream set up to reach it, for the tests that
// drive the engine's client side over TCP.

#include "Network/Stream/ClientStream.h"
#include "Network/Stream/StreamTestSupport.h"

#include <cstdint>
#include <memory>

namespace ke::kvstreaming::test
{
struct LoopbackVoxelStream
{
    LoopbackVoxelStream()
    {
        network::ServerStreamConfig config;
        config.name = "voxel-stream";
        config.streamingVersion = 8;
        config.extraConnections = 1;
        server = network::CreateServerStream(
            config, 0,
            [this](network::IKvServer*, network::IKvServer::StateSignalType& states,
                   network::IKvServer::MessageSignalType& messages) { recorder.Attach(states, messages); },
            &port);
        network::ClientStreamConfig clientConfig;
        clientConfig.host = "127.0.0.1";
        clientConfig.port = port;
        clientConfig.streamingVersion = 8;
        clientConfig.connectionTicket = "ticket";
        stream = network::CreateClientStream("voxel-stream", clientConfig);
    }

    // Connects and acknowledges the client stream itself (no dispatcher
    // does it); true once it is connected.
    bool Join()
    {
        using State = network::ClientStream::ClientState;
        stream->Connect();
        return ke::test::WaitUntil([&] { return stream->GetClientState() == State::ReadyToAcknowledge; }) &&
               stream->Acknowledge(XFile(), [](NetMsgType, const NetMsgTimestamps&, XFile&) {}) &&
               ke::test::WaitUntil([&] { return stream->GetClientState() == State::Connected; });
    }

    ke::test::ServerRecorder recorder;
    uint16_t port = 0;
    std::unique_ptr<network::IKvServer> server;
    std::unique_ptr<network::ClientStream> stream;
};
} // namespace ke::kvstreaming::test
