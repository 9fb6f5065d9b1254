/*
 * Calls the sign-in functions from Lua against a real session whose identity service cannot be
 * reached. A stored token file supplies the user's name, the sign-in fails in the background, and
 * signing out removes the file.
 */
#include "Network/Http/DeviceAuth.h"
#include "Network/Http/Jobs/HttpJobs.h"
#include "Network/Http/PlatformSettings.h"

#include "Core/File/FileStream.h"
#include "Core/File/Paths.h"
#include "Support/TempDir.h"

#include <gtest/gtest.h>

namespace ke
{
namespace
{
TEST(LuaSignIn, ClientFunctionsReachTheSession)
{
    const network::PlatformSettings saved = network::GetPlatformSettings();
    network::PlatformSettings settings = saved;
    settings.identityBase = "http://127.0.0.1:1/auth"; // nothing listens there
    network::SetPlatformSettings(settings);

    test::TempDir dir;
    deviceauth::SignInSession session(dir.Path());
    deviceauth::Tokens tokens;
    tokens.user = "bob";
    // The file is written before the first GetAuthStatus, which takes the name "bob" from it.
    ASSERT_TRUE(FileStream::WriteOwnerOnlyFile(session.GetTokenFilePath(),
                                               deviceauth::TokensToJson(tokens, deviceauth::Config::Default())));
    // Declared after the session its functions use, so the state is destroyed first.
    lua::State lua;
    lua.Set("Client", lua.CreateTable());
    RegisterSignInFunctions(lua.Get<lua::Table>("Client"), session);

    ASSERT_TRUE(lua.Run("name = Client:GetAuthStatus(); prompt = Client:GetAuthPrompt(); Client:SignIn()"));
    EXPECT_EQ(lua.Get<std::string>("name"), "bob");
    EXPECT_EQ(lua.Get<std::string>("prompt"), "");
    // SignIn returns before the attempt has ended; without this wait GetAuthError could be read
    // too early.
    session.Wait();
    ASSERT_TRUE(lua.Run("failure = Client:GetAuthError(); Client:SignOut(); after = Client:GetAuthStatus()"));
    EXPECT_EQ(lua.Get<std::string>("failure"), "Couldn't connect to server(res=7)");
    EXPECT_EQ(lua.Get<std::string>("after"), "");
    EXPECT_FALSE(FileExists(session.GetTokenFilePath()));
    network::SetPlatformSettings(saved);
}
} // namespace
} // namespace ke
