// Script names from a Corvane's scripts (KE:GetScript) through the Lua
// state's reader of script texts, against a project folder and a system
// folder full of links: into the folder, out to a sibling, out by a relative
// target, to an outside file, dangling ones and a loop. The first byte picks
// the mode (bit 0: system script mode); the rest is the name. Whatever the
// name, the text read is one of a file that lies, links resolved, inside
// one of the two folders: never the outside file's.

#include "Core/Script/LuaState.h"
#include "FuzzCheck.h"

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

namespace
{
namespace fs = std::filesystem;

struct Folders
{
    Folders()
    {
        base = fs::temp_directory_path() / ("FuzzScriptTextName-" + std::to_string(getpid()));
        fs::remove_all(base);
        const fs::path project = base / "Corvane";
        const fs::path system = base / "System";
        fs::create_directories(project / "lib");
        fs::create_directories(system / "ke");
        fs::create_directories(base / "outside");
        std::ofstream(base / "outside/secret.lua") << "outside";
        std::ofstream(project / "lib/util.lua") << "project";
        std::ofstream(system / "ke/boot.lua") << "system";
        fs::create_directory_symlink(base / "outside", project / "out");
        fs::create_directory_symlink(project / "lib", project / "alias");
        fs::create_directory_symlink("..", project / "up");
        fs::create_directory_symlink("../../outside", project / "lib/sideways");
        fs::create_directory_symlink("../System", project / "sys");
        fs::create_directory_symlink(base / "outside/missing", project / "gone");
        fs::create_symlink(base / "outside/secret.lua", project / "secret.lua");
        fs::create_symlink("lib/util.lua", project / "util.lua");
        fs::create_symlink("loop", project / "loop");
        fs::create_directory_symlink("../outside", system / "out");
        fs::create_symlink("../Corvane/secret.lua", system / "ke/secret.lua");
        projectRoot = project;
        systemRoot = system;
    }
    ~Folders() { fs::remove_all(base); }

    fs::path base;
    fs::path projectRoot;
    fs::path systemRoot;
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    static Folders folders;
    static ke::LuaState systemMode(false, nullptr), projectMode(false, nullptr);
    static const bool opened = [] {
        const bool system = systemMode.OpenLua(folders.projectRoot, folders.systemRoot);
        const bool project = projectMode.OpenLua(folders.projectRoot, folders.systemRoot);
        projectMode.ExitSystemScriptMode();
        return system && project;
    }();
    KE_FUZZ_CHECK(opened);
    ke::LuaState& lua = (data[0] & 1) != 0 ? systemMode : projectMode;
    const std::string name(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::string text = lua.ReadScriptText(name);
    KE_FUZZ_CHECK(text.empty() || text == "project" || text == "system");
    return 0;
}
