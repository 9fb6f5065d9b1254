// A run of UI-stream messages through the client's receive path, in the
// order and with the ids the input chooses: each record is a control byte,
// a u16 length and that many message bytes. The control's low two bits put
// the message's id that far past the one the client waits for (so messages
// wait, replace each other or never become due); bit 2 lets 30 s pass
// before the frame, which runs the stall rule of the initial asset sync and
// the missing-message reset. So a Hello naming another Corvane can land in
// the middle of an asset transfer or a script bundle, and a message can
// arrive after the connection was reset.
//
// Nothing may be thrown out of a frame, the queue stays within its cap, and
// every file the server's names create lies in a Corvane folder that the
// client has used: never in the user data folder beside them, in the
// installation's data folder or through the symbolic link in the user data
// folder.

#include "Core/Asset/Assets.h"
#include "Core/File/XFile.h"
#include "Core/Math/CommandLine.h"
#include "Core/Time/FrameBudget.h"
#include "FuzzCheck.h"
#include "FuzzClientWorld.h"
#include "Scene/Object.h"
#include "Scene/Scene.h"
#include "Studio/App/Context.h"
#include "Studio/Client/Client.h"
#include "Studio/Programs/Registration/Registration.h"

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <set>
#include <string>

namespace
{
namespace fs = std::filesystem;

std::set<fs::path> Files(const fs::path& folder)
{
    std::set<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file())
            files.insert(entry.path().lexically_normal());
    return files;
}

struct World : ke::fuzz::ClientWorld
{
    World() : ClientWorld("FuzzClientSession")
    {
        appFiles = Files(base / "app").size();
        for (const fs::path& file : Files(base / "user"))
            if (!InCorvaneFolder(file))
                ownFiles.insert(file);
        NoteFolder();
    }

    void NoteFolder() { corvaneFolders.insert(fs::path(client->GetCorvaneFolder()).lexically_normal()); }

    bool InCorvaneFolder(const fs::path& file) const
    {
        for (const fs::path& folder : corvaneFolders)
        {
            const fs::path relative = file.lexically_relative(folder);
            if (!relative.empty() && *relative.begin() != "..")
                return true;
        }
        return false;
    }

    size_t appFiles = 0;
    std::set<fs::path> ownFiles; // what the client itself keeps in the user data folder
    std::set<fs::path> corvaneFolders;
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static World world;
    ke::studio::Client& client = *world.client;
    ke::FrameBudget& clock = ke::FrameBudget::Get();
    size_t at = 0;
    while (at + 3 <= size)
    {
        const uint8_t control = data[at];
        const size_t length = std::min<size_t>(data[at + 1] | (data[at + 2] << 8), size - at - 3);
        ke::XFile message(data + at + 3, length);
        at += 3 + length;
        if (length >= 8)
            message.PatchUInt32(4, client.GetNextQueuedMsgId() + (control & 3u));
        client.OnClientBinMessage(message, ke::NetMsgTimestamps{});
        if (control & 4u)
            clock.appTime += 30.0;
        client.ReceiveUIandSyncMessages();
        client.UpdateInitialAssetSync();
        world.NoteFolder();
    }
    KE_FUZZ_CHECK(client.GetQueuedMessageCount() <= 4096);
    KE_FUZZ_CHECK(fs::is_empty(world.base / "outside"));
    KE_FUZZ_CHECK(Files(world.base / "app").size() == world.appFiles);
    for (const fs::path& file : Files(world.base / "user"))
        KE_FUZZ_CHECK(world.ownFiles.contains(file) || world.InCorvaneFolder(file));
    // What the records added goes again, so the scene stays small.
    ke::scene::Scene* scene = client.GetScene();
    if (scene && scene->GetRoot() && scene->GetRoot()->GetChildren().size() > 32)
        scene->DestroyAllObjects();
    return 0;
}
