#pragma once

// ServerContextFixture: the real logger, the registry records of the core,
// scene and script types, and the studio context over a temporary data home.
// CorvaneServerFixture: on top of that, a server with its scene over a
// Corvane folder without a persist folder: the data home is the "App Data"
// asset source, so files written in the Corvane become assets. No stream, no
// Lua state.

#include "Studio/Server/Server.h"

#include "Core/Asset/AssetSourceNames.h"
#include "Core/Asset/Assets.h"
#include "Core/File/Paths.h"
#include "Core/Lua/CoreTypes.h"
#include "Core/Math/CommandLine.h"
#include "Scene/Scene.h"
#include "Scene/Script.h"
#include "Studio/App/Context.h"
#include "Support/LoggerFixture.h"
#include "Support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace ke::test
{
// A voxel world without entities whose terrain loads always fail.
class NoVoxelWorld final : public scene::IVoxelWorld
{
public:
    scene::IRendEntity* GetRendEntityByServerIndex(int32_t) override { return nullptr; }
    int SetRendEntityTransform(int32_t, const scene::Mat4&) override { return -1; }
};

class ServerContextFixture : public LoggerFixture
{
protected:
    void SetUp() override
    {
        LoggerFixture::SetUp();
        RegisterCoreTypes();
        scene::RegisterSceneTypes();
        scene::RegisterScriptTypes();
        studio::Context& context = studio::GetContext();
        context.Reset();
        context.SetAppDataPath(m_temp.Path() / "Data");
    }

    void TearDown() override
    {
        asset::detail::ResetDatabase();
        studio::GetContext().Reset();
        LoggerFixture::TearDown();
    }

    // The system's Lua error handler, copied where a server's Lua state
    // looks for it in the data home; its path there.
    std::filesystem::path InstallErrorHandler()
    {
        const std::filesystem::path folder = studio::GetContext().GetAppDataPath() / "Studio/Script/ke";
        std::filesystem::create_directories(folder);
        std::filesystem::copy_file(std::filesystem::path(KE_SYSTEM_SCRIPT_ROOT) / "ke/errorHandler.lua",
                                   folder / "errorHandler.lua");
        return folder / "errorHandler.lua";
    }

    TempDir m_temp;
};

class CorvaneServerFixture : public ServerContextFixture
{
protected:
    void SetUp() override
    {
        ServerContextFixture::SetUp();
        studio::Context& context = studio::GetContext();
        context.SetCommandLine(&m_commandLine);
        server = std::make_unique<studio::Server>();
        corvane = server->GetCorvaneFolder();
        ASSERT_NE(Assets::AddSource(PathToUtf8(context.GetAppDataPath()), kAppDataSource, false, true, true, false),
                  nullptr);
        server->CreateScene(&voxelWorld);
    }

    void TearDown() override
    {
        server.reset();
        studio::Server::Hooks().writeTerrain = nullptr;
        ServerContextFixture::TearDown();
    }

    // A file of the Corvane, registered as an asset.
    std::shared_ptr<Asset> AddFile(const std::string& relative, const std::string& bytes = "x")
    {
        const std::filesystem::path path = corvane / relative;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << bytes;
        return Assets::UpdateAssetByFile(PathToUtf8(path), AssetFileAdded);
    }

    std::string Rel(const std::string& relative) const { return PathToUtf8(JoinPath(corvane, relative)); }

    CommandLine m_commandLine;
    NoVoxelWorld voxelWorld;
    std::unique_ptr<studio::Server> server;
    FilePath corvane;
};
} // namespace ke::test
