// Any bytes as a run of three clients' messages and the server's frames in
// between: messages of any stream type, numbered anywhere around what each
// client's context expects (duplicates, gaps, ids far ahead or behind, the
// wrap of the numbering), short phantoms and foreign tags, and clock steps
// that let a gap run into its time-out. Nothing may be thrown out of a frame,
// and once the clock has moved on far enough every message has been handed
// on or dropped: none stays queued for ever.

#include "Core/Lua/CoreTypes.h"
#include "Core/Math/CommandLine.h"
#include "Core/Session/SessionProtocol.h"
#include "FuzzCheck.h"
#include "Network/Stream/IKvServer.h"
#include "Scene/Scene.h"
#include "Scene/Script.h"
#include "Studio/App/Context.h"
#include "Studio/Server/Server.h"

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace
{
constexpr uint64_t kClients = 3;

// A stream with clients 1 to 3 connected that sends nowhere.
class ThreeClientStream final : public ke::network::IKvServer
{
public:
    void SetServerModes(uint64_t) override {}
    bool SendMsg(uint64_t, ke::NetMsgType, ke::network::MessagePriority, ke::XFile) override { return true; }
    void DisconnectClient(uint64_t, std::string, DisconnectCallback) override {}
    uint32_t GetClientCount() override { return kClients; }
    void GetClientIds(std::vector<uint64_t>& out) override
    {
        for (uint64_t id = 1; id <= kClients; ++id)
            out.push_back(id);
    }
    std::string GetClientName(uint64_t) override { return "fuzz"; }
    uint64_t GetSendQueueSize(uint64_t) override { return 0; }
    uint16_t GetPort() override { return 0; }
};

// The input read from the front; past its end every read gives 0.
struct Input
{
    const uint8_t* data;
    size_t size;
    size_t at = 0;

    bool More() const { return at < size; }
    uint8_t Byte() { return at < size ? data[at++] : 0; }
    uint32_t U32()
    {
        uint32_t value = 0;
        for (int i = 0; i < 4; ++i)
            value |= uint32_t{Byte()} << (8 * i);
        return value;
    }
    std::string Bytes(size_t count)
    {
        count = std::min(count, size - at);
        std::string out(reinterpret_cast<const char*>(data + at), count);
        at += count;
        return out;
    }
};

struct World
{
    World()
    {
        RegisterCoreTypes();
        ke::scene::RegisterSceneTypes();
        ke::scene::RegisterScriptTypes();
        base = std::filesystem::temp_directory_path() / ("FuzzServerMessageOrder-" + std::to_string(getpid()));
        std::filesystem::remove_all(base);
        ke::studio::Context& context = ke::studio::GetContext();
        context.SetAppDataPath(base / "Data");
        context.SetCommandLine(&commandLine);
        Start();
    }
    ~World()
    {
        server.reset();
        std::filesystem::remove_all(base);
    }
    World(const World&) = delete;
    World& operator=(const World&) = delete;

    // A fresh server with the three clients connected from another machine.
    void Start()
    {
        server.reset();
        server = std::make_unique<ke::studio::Server>();
        server->SetClock([this] { return now; });
        server->SetStream(std::make_unique<ThreeClientStream>());
        server->CreateScene(nullptr);
        server->RegisterLua();
        for (uint64_t id = 1; id <= kClients; ++id)
        {
            ke::network::IKvServer::ServerState connected;
            connected.clientId = id;
            connected.state = ke::network::IKvServer::StateSignal::ClientConnected;
            server->OnServerStateChanged(connected);
        }
        Frame();
        for (uint64_t id = 1; id <= kClients; ++id)
            KE_FUZZ_CHECK(server->FindClientContext(id) != nullptr);
    }

    // The frame steps that take and hand on the clients' messages.
    void Frame()
    {
        server->CheckProcessConnections();
        server->ReceiveUIandSyncMessages();
        server->SendMessages();
    }

    void Send(uint64_t clientId, ke::NetMsgType type, ke::XFile message)
    {
        server->OnServerMessage(clientId, type, {}, message);
    }

    ke::CommandLine commandLine;
    std::filesystem::path base;
    std::unique_ptr<ke::studio::Server> server;
    double now = 1.0;
};

ke::NetMsgType TypeOf(uint8_t byte)
{
    switch (byte % 4)
    {
    case 1:
        return ke::NetMsgType::Acknowledgment;
    case 2:
        return static_cast<ke::NetMsgType>(byte >> 2);
    default:
        return ke::NetMsgType::Normal;
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static World world;
    // Every run starts from clients that expect message 0.
    world.Start();
    Input input{data, size};
    size_t messages = 0;
    while (input.More() && messages < 512)
    {
        const uint8_t op = input.Byte();
        const uint64_t clientId = 1 + op / 4 % kClients;
        switch (op % 4)
        {
        case 0:
        case 1:
        {
            // A session message: its id near the one expected, or any.
            const ke::NetMsgType type = TypeOf(input.Byte());
            const uint8_t idByte = input.Byte();
            const std::shared_ptr<ke::studio::ClientContext> context = world.server->FindClientContext(clientId);
            KE_FUZZ_CHECK(context != nullptr);
            const uint32_t id =
                idByte < 240 ? context->GetExpectedMessageId() + uint32_t(idByte % 8) - 2u : input.U32();
            ke::XFile message;
            message.WriteUInt32(op % 4 == 0 ? ke::network::kUIMessageTag : ke::network::kSyncMessageTag);
            message.WriteUInt32(id);
            message.data.append(input.Bytes(input.Byte() % 32));
            world.Send(clientId, type, std::move(message));
            ++messages;
            break;
        }
        case 2:
            // A frame, the clock moved on by up to 12.75 s.
            world.now += input.Byte() * 0.05;
            world.Frame();
            break;
        default:
        {
            // Raw bytes: phantoms, foreign tags, lone acknowledgments.
            const ke::NetMsgType type = TypeOf(input.Byte());
            const std::string bytes = input.Bytes(input.Byte() % 16);
            world.Send(clientId, type, ke::XFile(bytes.data(), bytes.size()));
            ++messages;
            break;
        }
        }
    }
    // Each gap holds its client up for one time-out at most, and a frame
    // starts the wait, another ends it and a third hands the message on.
    for (size_t frame = 0; frame < 3 * messages + 3 && !world.server->IsFrameQueueEmpty(); ++frame)
    {
        world.now += 6.0;
        world.Frame();
    }
    KE_FUZZ_CHECK(world.server->IsFrameQueueEmpty());
    for (uint64_t id = 1; id <= kClients; ++id)
        KE_FUZZ_CHECK(world.server->FindClientContext(id) != nullptr);
    return 0;
}
