#pragma once

// The client of the client-receive fuzz targets: a client in data folders
// of its own under the temporary folder (an installation data folder with
// the two system scripts it starts with, and a user data folder), and a
// sibling folder "outside" that a symbolic link in the user data folder
// leads to and that must stay empty.

#include "Core/Asset/Assets.h"
#include "Core/Math/CommandLine.h"
#include "Studio/App/Context.h"
#include "Studio/Client/Client.h"
#include "Studio/Programs/Registration/Registration.h"

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

namespace ke::fuzz
{
struct ClientWorld
{
    // `name` names the data folder, one per process.
    explicit ClientWorld(const std::string& name)
    {
        namespace fs = std::filesystem;
        ke::studio::RegisterCoreTypes();
        base = fs::temp_directory_path() / (name + "-" + std::to_string(getpid()));
        fs::remove_all(base);
        const fs::path scripts = base / "app/Studio/Script/ke";
        fs::create_directories(scripts);
        fs::create_directories(base / "user");
        fs::create_directories(base / "outside");
        for (const char* script : {"errorHandler.lua", "bootstrap.lua"})
            fs::copy_file(fs::path(KE_FUZZ_SYSTEM_ROOT) / "ke" / script, scripts / script);
        fs::create_directory_symlink(base / "outside", base / "user/link");
        ke::studio::Context& context = ke::studio::GetContext();
        context.SetAppDataPath((base / "app").string());
        context.SetUserDataPath((base / "user").string());
        context.SetCommandLine(&commandLine);
        ke::studio::Client::SetLuaRegistration(&ke::studio::LuaReg_Studio);
        ke::Assets::AddSource((base / "app").string(), "AppData", false, false, true, true);
        client = std::make_unique<ke::studio::Client>();
        client->Init(false);
    }
    ~ClientWorld()
    {
        client.reset();
        std::filesystem::remove_all(base);
    }
    ClientWorld(const ClientWorld&) = delete;
    ClientWorld& operator=(const ClientWorld&) = delete;

    ke::CommandLine commandLine;
    std::filesystem::path base;
    std::unique_ptr<ke::studio::Client> client;
};
} // namespace ke::fuzz
