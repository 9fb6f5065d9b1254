#pragma once

// A client over folders of its own: an application data folder holding the
// system scripts (with a bootstrap the test may extend) and a user data
// folder, both below the test's temporary folder, and the program's
// registration installed.

#include "Core/Asset/Assets.h"
#include "Core/File/Paths.h"
#include "Core/Script/Bind/LuaBind.h"
#include "Studio/App/Context.h"
#include "Studio/Programs/Registration/Registration.h"
#include "Support/StudioTypes.h"
#include "Studio/Client/Client.h"
#include "Support/LoggerFixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace ke::test
{
class ClientFixture : public LoggerFixture
{
protected:
    void SetUp() override
    {
        LoggerFixture::SetUp();
        ke::test::RegisterStudioTypesOnce();
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        m_root = std::filesystem::path(KE_TEST_TEMP_ROOT) /
                 (std::string(info->test_suite_name()) + "." + info->name());
        std::filesystem::remove_all(m_root);
        const std::filesystem::path scripts = m_root / "app/Studio/Script/ke";
        std::filesystem::create_directories(scripts);
        std::filesystem::create_directories(m_root / "user");
        for (const char* name : {"errorHandler.lua", "bootstrap.lua"})
            std::filesystem::copy_file(std::filesystem::path(KE_SYSTEM_SCRIPT_ROOT) / "ke" / name, scripts / name);
        studio::Context& context = studio::GetContext();
        context.SetAppDataPath((m_root / "app").string());
        context.SetUserDataPath((m_root / "user").string());
        studio::Client::SetLuaRegistration(&studio::LuaReg_Studio);
    }

    void TearDown() override
    {
        client.reset();
        std::filesystem::remove_all(m_root);
        LoggerFixture::TearDown();
    }

    // Appends Lua code to the bootstrap the next client runs.
    void AddToBootstrap(const std::string& code)
    {
        std::ofstream file(m_root / "app/Studio/Script/ke/bootstrap.lua", std::ios::app);
        file << "\n" << code << "\n";
    }

    // Makes the client and runs its Init, with the application data folder
    // as an asset source, as the shell has it.
    void StartClient()
    {
        Assets::AddSource((m_root / "app").string(), "AppData " + m_root.filename().string(), false, false, true,
                          true);
        client = std::make_unique<studio::Client>();
        client->Init(false);
    }

    // Runs Lua in the client's state: the values it returned as text, or the
    // error.
    std::string Run(const std::string& code)
    {
        std::string error;
        const LuaResult result = client->GetLuaState().DoScript(code, error);
        if (!error.empty())
            return "error: " + error;
        std::string text;
        for (const lua::Reference& value : result.values)
        {
            if (!text.empty())
                text.push_back(' ');
            text.append(client->GetLuaState().LuaToString(value));
        }
        return text;
    }

    std::filesystem::path Root() const { return m_root; }

    std::unique_ptr<studio::Client> client;

private:
    std::filesystem::path m_root;
};
} // namespace ke::test
