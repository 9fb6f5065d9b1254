// keplatform as a process against the fake platform: sign-in, status,
// sign-out and a direct Corvane address.

#include "Network/Http/FakePlatform.h"
#include "Support/ExternalTool.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>

namespace
{
using ke::test::CommandResult;
using ke::test::RunCommand;

TEST(Keplatform, SignInStatusSignOutAndCorvane)
{
    ke::test::FakePlatform fake;
    const std::filesystem::path folder = std::filesystem::path(KE_TEST_TEMP_ROOT) / "Keplatform";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    const std::string tool = std::string("QV_IDENTITY_BASE=") + fake.Url("/auth") + " " + KE_KEPLATFORM_PATH +
                             " --user-data '" + folder.string() + "' ";
    // The first poll signs in, so the run waits one interval only.
    fake.Push("/auth/realms/Kelvora/protocol/openid-connect/token", 200,
              R"({"access_token":"h.eyJwcmVmZXJyZWRfdXNlcm5hbWUiOiJhbGljZSJ9.s","refresh_token":"r-9",)"
              R"("expires_in":300})");

    const CommandResult signIn = RunCommand(tool + "sign-in");
    EXPECT_EQ(signIn.status, 0);
    EXPECT_EQ(signIn.output, "USERCODE\thttp://127.0.0.1/device?user_code=USERCODE\nsign-in: signed in as 'alice'\n");
    const std::string file = (folder / "qv_auth.json").string();
    EXPECT_EQ(RunCommand("stat -c %a '" + file + "'").output, "600\n");
    EXPECT_EQ(RunCommand("jq -c keys_unsorted '" + file + "'").output,
              "[\"access_token\",\"refresh_token\",\"access_expires_at\",\"refresh_expires_at\",\"auth_base\","
              "\"realm\",\"client_id\",\"user\",\"email\",\"sub\"]\n");
    EXPECT_EQ(RunCommand("wc -l < '" + file + "'").output, "0\n");
    EXPECT_EQ(RunCommand(tool + "status").output, "alice\n");

    fake.Reset();
    EXPECT_EQ(RunCommand(tool + "sign-out").status, 0);
    EXPECT_FALSE(std::filesystem::exists(file));
    const auto requests = fake.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].body, "client_id=qovira-platform&token_type_hint=refresh_token&token=r-9");

    fake.Reset();
    const CommandResult corvane = RunCommand(tool + "corvane localhost:4000");
    EXPECT_EQ(corvane.status, 0);
    EXPECT_EQ(corvane.output, "localhost\n4000\n57575\n");
    const CommandResult bad = RunCommand(tool + "corvane localhost:abc");
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.output, "corvane: GetCorvaneServer: invalid port 'abc'\n");
    EXPECT_TRUE(fake.Requests().empty());
    EXPECT_EQ(RunCommand(tool + "bogus 2>/dev/null").status, 2);
    std::filesystem::remove_all(folder);
}
} // namespace
