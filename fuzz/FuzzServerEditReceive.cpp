// Any bytes as one message of a client with the Edit permission (one on
// this machine) through the server's receive path: the readers that write
// what a client sends into the Corvane folder (scripts, UI files, agent
// logs, asset transfers) and queue its Lua runs, which a View client never
// reaches. Nothing may be thrown out of the frame, nothing may stay queued,
// and nothing may be written outside the Corvane folder and the UI files'
// folder: links in both lead to a sibling folder that must stay empty, and
// the rest of the data folder keeps its files.

#include "FuzzServerWorld.h"

#include <cstdint>
#include <filesystem>

namespace
{
namespace fs = std::filesystem;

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
    World() : server("FuzzServerEditReceive", true)
    {
        fs::create_directories(server.base / "Data/Sdk/NewUI");
        fs::create_directory_symlink(server.base / "outside", server.base / "Data/Sdk/NewUI/link");
        Start();
    }
    void Start()
    {
        server.Start();
        otherFiles = CountOtherFiles(server.base / "Data");
    }

    ke::fuzz::ServerWorld server;
    size_t otherFiles = 0;
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static World world;
    // The Lua runs and error requests wait for a frame that never comes
    // here: a fresh server drops them before they pile up.
    const ke::studio::Server& server = *world.server.server;
    if (server.GetPendingLuaRunCount() + server.GetPendingLuaErrorsRequestCount() > 256)
        world.Start();
    // A message may lower the permission; each one starts at Edit again.
    const std::shared_ptr<ke::studio::ClientContext> context = world.server.server->FindClientContext(1);
    KE_FUZZ_CHECK(context != nullptr);
    context->SetPermission(ke::network::ClientPermission::Edit);
    KE_FUZZ_CHECK(context->GetGrantedPermission() == ke::network::ClientPermission::Edit);
    world.server.Receive(data, size);
    KE_FUZZ_CHECK(CountOtherFiles(world.server.base / "Data") == world.otherFiles);
    return 0;
}
