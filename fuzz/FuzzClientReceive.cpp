// Any bytes as one message of the UI stream through the client's receive
// path: the network thread's queueing, the id-ordered apply in the early
// update and the UI chunks, sync records and bundles of the message. Its id
// is set to the one the client waits for, so that every input reaches the
// readers. Nothing may be thrown out of the frame, and nothing may be
// written outside the user data folder: neither into the installation's
// data folder nor through the symbolic link in the user data folder.

#include "Core/File/XFile.h"
#include "FuzzCheck.h"
#include "FuzzClientWorld.h"
#include "Scene/Object.h"
#include "Scene/Scene.h"

#include <cstdint>
#include <filesystem>

namespace
{
namespace fs = std::filesystem;

size_t CountFiles(const fs::path& folder)
{
    size_t count = 0;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        count += entry.is_regular_file() ? 1 : 0;
    return count;
}

struct World : ke::fuzz::ClientWorld
{
    World() : ClientWorld("FuzzClientReceive") { appFiles = CountFiles(base / "app"); }

    size_t appFiles = 0;
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static World world;
    ke::studio::Client& client = *world.client;
    ke::XFile message(data, size);
    if (size >= 8)
        message.PatchUInt32(4, client.GetNextQueuedMsgId());
    client.OnClientBinMessage(message, ke::NetMsgTimestamps{});
    client.ReceiveUIandSyncMessages();
    KE_FUZZ_CHECK(fs::is_empty(world.base / "outside"));
    KE_FUZZ_CHECK(CountFiles(world.base / "app") == world.appFiles);
    // What the records added goes again, so the scene stays small.
    ke::scene::Scene* scene = client.GetScene();
    if (scene && scene->GetRoot() && scene->GetRoot()->GetChildren().size() > 32)
        scene->DestroyAllObjects();
    return 0;
}
