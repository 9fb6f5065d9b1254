// Include expansion over shader assets whose texts come from outside: the
// input is split at zero bytes into the top-level text and the texts of three
// shader files that the database knows (they exist on disk so that includes
// locate them, but their content is set in memory). Expansion ends with true
// or false, never a crash, and reads nothing but those files.

#include "Core/Asset/Asset.h"
#include "Core/Asset/AssetContent.h"
#include "Core/Asset/AssetSource.h"
#include "Core/Asset/Assets.h"
#include "Core/File/FileStream.h"
#include "Core/Lua/CoreTypes.h"
#include "Core/System/LogSetup.h"
#include "FuzzCheck.h"
#include "Graphics/GraphicsTypes.h"
#include "Renderer/RendererEnums.h"
#include "Renderer/ShaderFileLoader.h"

#include <unistd.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace
{
struct World
{
    std::filesystem::path root;
    std::array<ke::Asset*, 3> files{};
    std::unique_ptr<ke::renderer::ShaderFileLoader> loader;

    World()
    {
        RegisterCoreTypes();
        ke::graphics::RegisterGraphicsTypes();
        ke::renderer::RegisterRendererTypes();
        root = std::filesystem::temp_directory_path() / ("ke-fuzz-include-" + std::to_string(getpid()));
        std::filesystem::create_directories(root / "Shaders");
        ke::Assets::AddSource(root.generic_string(), "Fuzz", false, false, true, true);
        const char* names[] = {"a.glsl", "sub/b.glsl", "Shaders/c.glsl"};
        for (size_t i = 0; i < files.size(); ++i)
        {
            const auto path = root / names[i];
            std::filesystem::create_directories(path.parent_path());
            ke::FileStream::WriteFile(path, std::string("x"));
            files[i] = ke::Assets::UpdateAssetByFile(path.generic_string(), ke::AssetFileAdded).get();
        }
        loader = std::make_unique<ke::renderer::ShaderFileLoader>(std::vector<std::filesystem::path>{root / "Shaders"});
    }
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static World world;
    std::array<std::string, 4> pieces;
    size_t piece = 0;
    for (size_t i = 0; i < size; ++i)
    {
        if (data[i] == 0 && piece + 1 < pieces.size())
            ++piece;
        else
            pieces[piece].push_back(static_cast<char>(data[i]));
    }
    for (size_t i = 0; i < world.files.size(); ++i)
        world.files[i]->object.Set(std::make_shared<ke::ShaderFile>(pieces[i + 1]));
    std::string out;
    std::vector<std::filesystem::path> included;
    const bool expanded = world.loader->Expand(world.root / "top.glsl", pieces[0], out, included);
    KE_FUZZ_CHECK(expanded || included.empty());
    KE_FUZZ_CHECK(included.size() <= world.files.size());
    KE_FUZZ_CHECK(out.rfind("#line 1 0 // 0 refers to file '", 0) == 0);
    return 0;
}
