// Any bytes as one message of a client with the Edit permission (one on
// this machine) through the server's receive path: the readers that write
// what a client sends into the Corvane folder (scripts, UI files, agent
// logs, asset transfers) and queue its Lua runs, which a View client never
// reaches. Nothing may be thrown out of the frame, nothing may stay queued,
// and nothing may be written outside the Corvane folder and the UI files'
// folder: links in both lead to a sibling folder that must stay empty, and
// the rest of the data folder keeps its files.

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

// The files of the data folder outside the two folders a client may write.
size_t CountOtherFiles(const fs::path& data)
{
    size_t count = 0;
    for (auto it = fs::recursive_directory_iterator(data); it != fs::recursive_directory_iterator(); ++it)
    {
        const fs::path& path = it->path();
        if (path == data / "Sdk/Corvane" || path == data / "Sdk/NewUI")
        {
            it.disable_recursion_pending();
            continue;
        }
        count += it->is_regular_file() ? 1 : 0;
    }
    return count;
}

struct World
{
    World()
    {
        RegisterCoreTypes();
        ke::scene::RegisterSceneTypes();
        ke::scene::RegisterScriptTypes();
        base = fs::temp_directory_path() / ("FuzzServerEditReceive-" + std::to_string(getpid()));
        fs::remove_all(base);
        fs::create_directories(base / "outside");
        fs::create_directories(base / "Data/Sdk/NewUI");
        fs::create_directory_symlink(base / "outside", base / "Data/Sdk/NewUI/link");
        ke::studio::Context& context = ke::studio::GetContext();
        context.SetAppDataPath(base / "Data");
        context.SetCommandLine(&commandLine);
        Start();
    }
    ~World()
    {
        server.reset();
        fs::remove_all(base);
    }

    void Start()
    {
        server.reset();
        server = std::make_unique<ke::studio::Server>();
        const fs::path link = server->GetCorvaneFolder() / "link";
        if (!fs::is_symlink(link))
            fs::create_directory_symlink(base / "outside", link);
        server->SetStream(std::make_unique<NullStream>());
        server->CreateScene(nullptr);
        server->RegisterLua();
        ke::network::IKvServer::ServerState connected;
        connected.clientId = 1;
        connected.state = ke::network::IKvServer::StateSignal::ClientConnected;
        connected.loopback = true;
        server->OnServerStateChanged(connected);
        server->CheckProcessConnections();
        otherFiles = CountOtherFiles(base / "Data");
    }

    ke::CommandLine commandLine;
    fs::path base;
    std::unique_ptr<ke::studio::Server> server;
    size_t otherFiles = 0;
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static World world;
    // The Lua runs and error requests wait for a frame that never comes
    // here: a fresh server drops them before they pile up.
    if (world.server->GetPendingLuaRunCount() + world.server->GetPendingLuaErrorsRequestCount() > 256)
        world.Start();
    ke::studio::Server& server = *world.server;
    const std::shared_ptr<ke::studio::ClientContext> context = server.FindClientContext(1);
    KE_FUZZ_CHECK(context != nullptr);
    // A message may lower the permission; each one starts at Edit again.
    context->SetPermission(ke::network::ClientPermission::Edit);
    KE_FUZZ_CHECK(context->GetGrantedPermission() == ke::network::ClientPermission::Edit);
    ke::XFile message(data, size);
    message.PatchUInt32(4, context->GetExpectedMessageId());
    server.OnServerMessage(1, ke::NetMsgType::Normal, {}, message);
    server.CheckProcessConnections();
    server.ReceiveUIandSyncMessages();
    KE_FUZZ_CHECK(server.IsFrameQueueEmpty());
    KE_FUZZ_CHECK(fs::is_empty(world.base / "outside"));
    KE_FUZZ_CHECK(CountOtherFiles(world.base / "Data") == world.otherFiles);
    server.SendMessages();
    return 0;
}
