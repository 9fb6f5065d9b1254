// Any bytes as the start-up link file "corvane_url.xml" of the user data
// folder, read by the client while it looks for the Corvane to open. The
// file is read once: it is gone afterwards whatever it held, and a URL it
// named is the one the client asks to connect to.

#include "Core/Math/CommandLine.h"
#include "FuzzCheck.h"
#include "Studio/App/Context.h"
#include "Studio/Programs/Registration/Registration.h"
#include "Studio/Client/Client.h"

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace
{
namespace fs = std::filesystem;

struct World
{
    World()
    {
        ke::studio::RegisterCoreTypes();
        base = fs::temp_directory_path() / ("FuzzCorvaneUrlFile-" + std::to_string(getpid()));
        fs::remove_all(base);
        fs::create_directories(base / "app");
        fs::create_directories(base / "user");
        ke::studio::Context& context = ke::studio::GetContext();
        context.SetAppDataPath((base / "app").string());
        context.SetUserDataPath((base / "user").string());
        context.SetCommandLine(&commandLine);
        client = std::make_unique<ke::studio::Client>();
    }
    ~World()
    {
        client.reset();
        fs::remove_all(base);
    }

    ke::CommandLine commandLine;
    fs::path base;
    std::unique_ptr<ke::studio::Client> client;
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static World world;
    ke::studio::Client& client = *world.client;
    const fs::path file = world.base / "user/corvane_url.xml";
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    client.SetCorvaneURL("");
    client.TakeConnectRequest();
    client.InitUrlCorvaneLink();
    KE_FUZZ_CHECK(!fs::exists(file));
    KE_FUZZ_CHECK(client.IsConnectRequested() == !client.GetCorvaneURL().empty());
    return 0;
}
