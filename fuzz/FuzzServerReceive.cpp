// Any bytes as one client's message through the server's receive path: the
// stream's callback, the connection step's hand-off, the numbering and the
// UI chunks or sync records of the message. Its id is set to the one the
// client's context expects, so that every input reaches the readers. Nothing
// may be thrown out of the frame, nothing may stay queued, and nothing may
// be written outside the Corvane folder (a sibling folder and a symlink to
// it stand by).

#include "Core/Lua/CoreTypes.h"
#include "Core/Math/CommandLine.h"
#include "FuzzCheck.h"
#include "Scene/Scene.h"
#include "Scene/Script.h"
#include "Studio/App/Context.h"
#include "Studio/Server/Server.h"

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace
{
namespace fs = std::filesystem;

class NullStream final : public ke::network::IKvServer
{
public:
    void SetServerModes(uint64_t) override {}
    bool SendMsg(uint64_t, ke::NetMsgType, ke::network::MessagePriority, ke::XFile) override { return true; }
    void DisconnectClient(uint64_t, std::string, DisconnectCallback) override {}
    uint32_t GetClientCount() override { return 1; }
    void GetClientIds(std::vector<uint64_t>& out) override { out.push_back(1); }
    std::string GetClientName(uint64_t) override { return {}; }
    uint64_t GetSendQueueSize(uint64_t) override { return 0; }
    uint16_t GetPort() override { return 0; }
};

struct World
{
    World()
    {
        RegisterCoreTypes();
        ke::scene::RegisterSceneTypes();
        ke::scene::RegisterScriptTypes();
        base = fs::temp_directory_path() / ("FuzzServerReceive-" + std::to_string(getpid()));
        fs::remove_all(base);
        fs::create_directories(base / "outside");
        ke::studio::Context& context = ke::studio::GetContext();
        context.SetAppDataPath(base / "Data");
        context.SetCommandLine(&commandLine);
        server = std::make_unique<ke::studio::Server>();
        fs::create_directory_symlink(base / "outside", server->GetCorvaneFolder() / "link");
        server->SetStream(std::make_unique<NullStream>());
        server->CreateScene(nullptr);
        server->RegisterLua();
        server->OnServerStateChanged({1, "", ke::network::IKvServer::StateSignal::ClientConnected, {}});
        server->CheckProcessConnections();
    }
    ~World()
    {
        server.reset();
        fs::remove_all(base);
    }

    ke::CommandLine commandLine;
    fs::path base;
    std::unique_ptr<ke::studio::Server> server;
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static World world;
    ke::studio::Server& server = *world.server;
    const std::shared_ptr<ke::studio::ClientContext> context = server.FindClientContext(1);
    KE_FUZZ_CHECK(context != nullptr);
    ke::XFile message(data, size);
    message.PatchUInt32(4, context->GetExpectedMessageId());
    server.OnServerMessage(1, ke::NetMsgType::Normal, {}, message);
    server.CheckProcessConnections();
    server.ReceiveUIandSyncMessages();
    KE_FUZZ_CHECK(server.IsFrameQueueEmpty());
    KE_FUZZ_CHECK(fs::is_empty(world.base / "outside"));
    // What the message made due for the client leaves with the next send.
    server.SendMessages();
    return 0;
}
