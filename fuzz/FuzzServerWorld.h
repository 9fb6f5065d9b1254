#pragma once

// The server of the server-receive fuzz targets: a server process in a data
// folder of its own under the temporary folder, with one client (id 1)
// connected through a stream that sends nowhere, and a sibling folder
// "outside" that a symbolic link in the Corvane folder leads to and that
// must stay empty. Receive hands it one message of that client as its
// stream would.

#include "Core/Lua/CoreTypes.h"
#include "Core/Math/CommandLine.h"
#include "FuzzCheck.h"
#include "FuzzOneClientStream.h"
#include "Scene/Scene.h"
#include "Scene/Script.h"
#include "Studio/App/Context.h"
#include "Studio/Server/Server.h"

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace ke::fuzz
{
struct ServerWorld
{
    // `loopback`: the client connects from this machine, which an Edit
    // client must.
    ServerWorld(const std::string& name, bool loopback) : loopback(loopback)
    {
        RegisterCoreTypes();
        scene::RegisterSceneTypes();
        scene::RegisterScriptTypes();
        base = std::filesystem::temp_directory_path() / (name + "-" + std::to_string(getpid()));
        std::filesystem::remove_all(base);
        std::filesystem::create_directories(base / "outside");
        studio::Context& context = studio::GetContext();
        context.SetAppDataPath(base / "Data");
        context.SetCommandLine(&commandLine);
    }
    ~ServerWorld()
    {
        server.reset();
        std::filesystem::remove_all(base);
    }
    ServerWorld(const ServerWorld&) = delete;
    ServerWorld& operator=(const ServerWorld&) = delete;

    // A fresh server with client 1 connected.
    void Start()
    {
        server.reset();
        server = std::make_unique<studio::Server>();
        const std::filesystem::path link = server->GetCorvaneFolder() / "link";
        if (!std::filesystem::is_symlink(link))
            std::filesystem::create_directory_symlink(base / "outside", link);
        server->SetStream(std::make_unique<OneClientStream>(1));
        server->CreateScene(nullptr);
        server->RegisterLua();
        network::IKvServer::ServerState connected;
        connected.clientId = 1;
        connected.state = network::IKvServer::StateSignal::ClientConnected;
        connected.loopback = loopback;
        server->OnServerStateChanged(connected);
        server->CheckProcessConnections();
    }

    // The bytes as client 1's next message (its id set to the one the
    // client's context expects, so that every input reaches the readers),
    // through the frame's receive steps: nothing may stay queued and nothing
    // may reach the outside folder. What the message made due for the client
    // leaves with the next send.
    void Receive(const uint8_t* data, size_t size)
    {
        const std::shared_ptr<studio::ClientContext> context = server->FindClientContext(1);
        KE_FUZZ_CHECK(context != nullptr);
        XFile message(data, size);
        message.PatchUInt32(4, context->GetExpectedMessageId());
        server->OnServerMessage(1, NetMsgType::Normal, {}, message);
        server->CheckProcessConnections();
        server->ReceiveUIandSyncMessages();
        KE_FUZZ_CHECK(server->IsFrameQueueEmpty());
        KE_FUZZ_CHECK(std::filesystem::is_empty(base / "outside"));
        server->SendMessages();
    }

    bool loopback;
    CommandLine commandLine;
    std::filesystem::path base;
    std::unique_ptr<studio::Server> server;
};
} // namespace ke::fuzz
