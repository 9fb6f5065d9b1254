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
    // No session bus: no secret store.
    const std::string tool = std::string("env -u DBUS_SESSION_BUS_ADDRESS -u XDG_RUNTIME_DIR QV_IDENTITY_BASE=") +
                             fake.Url("/auth") + " " + KE_KEPLATFORM_PATH + " --user-data '" + folder.string() + "' ";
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
    EXPECT_EQ(RunCommand(tool + "status 2>&1 >/dev/null").output,
              "info: sign-in: no secret store runs on this desktop, the tokens are kept in \"qv_auth.json\" readable "
              "by this user only\n");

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

// On a desktop whose secret store runs (gnome-keyring on a session bus of the
// test's own) the tokens go there and no token file is written; a name from
// the token is printed with its control characters escaped.
TEST(Keplatform, TokensInTheSecretStore)
{
    ke::test::FakePlatform fake;
    const std::filesystem::path root = std::filesystem::path(KE_TEST_TEMP_ROOT) / "KeplatformSecretStore";
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root / "UserData");
    std::filesystem::create_directories(root / "run");
    std::filesystem::permissions(root / "run", std::filesystem::perms::owner_all);
    // preferred_username "al\u001bice"
    fake.Push("/auth/realms/Kelvora/protocol/openid-connect/token", 200,
              R"({"access_token":"h.eyJwcmVmZXJyZWRfdXNlcm5hbWUiOiJhbFx1MDAxYmljZSJ9.s","refresh_token":"r-9",)"
              R"("expires_in":300})");
    const std::string tool = std::string(KE_KEPLATFORM_PATH " --user-data '") + (root / "UserData").string() + "' ";
    const std::string script = "export HOME='" + root.string() + "' XDG_DATA_HOME='" + root.string() +
                               "/data' XDG_RUNTIME_DIR='" + root.string() + "/run' QV_IDENTITY_BASE=" +
                               fake.Url("/auth") + "; echo -n test | gnome-keyring-daemon --unlock " +
                               "--components=secrets >/dev/null || exit 9; " + tool + "sign-in 2>&1 && ls '" +
                               (root / "UserData").string() + "' && " + tool + "status && " + tool + "sign-out && " +
                               tool + "status";
    const CommandResult run =
        RunCommand("dbus-run-session -- sh -c " + ke::test::ShellQuote(script) + " 2>/dev/null");
    EXPECT_EQ(run.status, 0);
    // The log and the prompt come from two threads: their order is the only
    // thing left open. The empty listing of the user data folder stands
    // between the sign-in and the name.
    EXPECT_NE(run.output.find("info: sign-in: the tokens are kept in the desktop's secret store\n"), std::string::npos);
    // The log line names the user escaped where it is written, and the
    // tool's stderr shows that escape's backslash as \x5c.
    EXPECT_NE(run.output.find("info: sign-in: signed in as 'al\\x5cx1bice'\n"), std::string::npos);
    EXPECT_TRUE(run.output.ends_with("\nsign-in: signed in as 'al\\x1bice'\nal\\x1bice\n\n")) << run.output;
    EXPECT_EQ(run.output.find('\x1b'), std::string::npos);
    std::filesystem::remove_all(root);
}
} // namespace
