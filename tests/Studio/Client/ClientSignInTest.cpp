// The maker's sign-in as client scripts drive it, against the fake platform
// as the sign-in service, on a clock that moves only when the sign-in
// sleeps: how the service's answers end a sign-in, what the prompt, error
// and status read meanwhile and afterwards, and the sign-out.

#include "Core/File/FileStream.h"
#include "Core/File/Paths.h"
#include "Network/Http/CorvaneManager.h"
#include "Network/Http/DeviceAuth.h"
#include "Network/Http/FakePlatform.h"
#include "Network/Http/PlatformSettings.h"
#include "Studio/Client/ClientFixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace
{
const std::string kToken = "/auth/realms/Kelvora/protocol/openid-connect/token";

// Stands in for real time: Sleep returns at once after moving now forward, so a sign-in with many
// polls finishes without waiting. Fractions are cut off, so a sleep of 1.5 would advance now by 1,
// while sleeps keeps the full 1.5.
class SleepClock final : public ke::deviceauth::Clock
{
public:
    int64_t UnixNow() override { return now.load(); }
    void Sleep(double seconds, const std::atomic<bool>&) override
    {
        now += static_cast<int64_t>(seconds);
        std::lock_guard lock(mutex);
        sleeps.push_back(seconds);
        // Runs with the mutex held, so a hook must not call Sleep on this clock itself; the mutex
        // is not recursive and it would deadlock.
        if (onSleep)
            onSleep();
    }
    std::atomic<int64_t> now{1'800'000'000};
    std::mutex mutex;
    std::vector<double> sleeps;
    std::function<void()> onSleep;
};

// Points the identity address at the fake platform and installs the clock before the client
// starts, so that a sign-in meets both from its first request.
class ClientSignInTest : public ke::test::FakePlatformFixture<ke::test::ClientFixture>
{
protected:
    void SetUp() override
    {
        FakePlatformFixture::SetUp();
        ke::network::PlatformSettings settings = m_saved;
        settings.identityBase = s_fake->Url("/auth");
        ke::network::SetPlatformSettings(settings);
        clock = std::make_shared<SleepClock>();
        ke::deviceauth::SetClock(clock);
        StartClient();
    }
    void TearDown() override
    {
        // The client goes first, while the clock and the fake platform it uses are still there.
        // The access token sits in a process-wide instance and is cleared so that it does not
        // reach the next test.
        client.reset();
        ke::deviceauth::SetClock(nullptr);
        ke::network::CorvaneManager::Instance().SetAccessToken("");
        FakePlatformFixture::TearDown();
    }
    std::filesystem::path SessionFile() const { return Root() / "user" / "qv_auth.json"; }

    std::shared_ptr<SleepClock> clock;
};

// Each case queues error answers ahead of the fake's own sequence. In the first, the polls get
// slow_down, slow_down, pending, slow_down and tokens, which gives waits of 1, 6, 11, 12 and 17
// seconds. The other two end at their last queued answer and never reach the tokens.
TEST_F(ClientSignInTest, TheServiceAnswersEndTheSignIn)
{
    struct Case
    {
        const char* name;
        std::vector<std::string> answers; // 400 error codes before the service's own sequence
        std::vector<double> sleeps;
        std::string error;
        std::string status;
    };
    // The service's own sequence: pending, slow_down, then the tokens.
    const Case cases[] = {
        // each slow_down adds five seconds, any other pending answer one
        {"slow_down only slows the polls", {"slow_down", "slow_down"}, {1, 6, 11, 12, 17}, "", "alice"},
        {"access_denied", {"slow_down", "access_denied"}, {1, 6}, "sign-in was declined in the browser", ""},
        {"expired_token", {"expired_token"}, {1}, "the sign-in request timed out", ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The poll count below runs over all recorded requests, so each case needs an empty
        // record. The session file goes too, since the first case leaves alice's behind and the
        // later ones expect none.
        s_fake->Reset();
        std::filesystem::remove(SessionFile());
        for (const std::string& answer : c.answers)
            s_fake->Push(kToken, 400, R"({"error":")" + answer + R"("})");
        clock->sleeps.clear();
        std::vector<std::string> prompts;
        // Called from inside each sleep, the one moment a sign-in is sure to be under way. It
        // captures the local prompts by reference, so it has to be removed before the iteration
        // ends.
        clock->onSleep = [&] {
            prompts.push_back(client->GetAuthPrompt());
            client->SignIn(); // while one waits: nothing
        };
        EXPECT_EQ(Run("Client:SignIn()"), "");
        // sleeps and prompts can still grow until this returns; they are read only afterwards.
        client->WaitForSignIn();
        clock->onSleep = nullptr;

        EXPECT_EQ(clock->sleeps, c.sleeps);
        ASSERT_FALSE(prompts.empty());
        // User code and browser address come in one string, parted by a tab. Once the sign-in is
        // over the prompt reads empty, whichever way it ended.
        EXPECT_EQ(prompts[0], "USERCODE\thttp://127.0.0.1/device?user_code=USERCODE");
        EXPECT_EQ(Run("return Client:GetAuthPrompt()"), "");
        EXPECT_EQ(Run("return Client:GetAuthError()"), c.error);
        EXPECT_EQ(Run("return Client:GetAuthStatus()"), c.status);
        // Only a sign-in that got its tokens leaves a session file; a declined or expired one
        // writes none.
        EXPECT_EQ(std::filesystem::exists(SessionFile()), !c.status.empty());
        if (!c.error.empty())
        {
            EXPECT_TRUE(Logged("sign-in: " + c.error));
        }
        // A second sign-in started by the hook would add polls of its own. The first case must
        // show exactly five, one for each of its five sleeps.
        int polls = 0;
        for (const auto& request : s_fake->Requests())
            polls += request.path == kToken;
        EXPECT_EQ(polls, static_cast<int>(c.sleeps.size())) << "one sign-in, one poll after each sleep";
    }
}

TEST_F(ClientSignInTest, BeforeAnySignInAndAfterSigningOut)
{
    EXPECT_EQ(Run("return Client:GetAuthPrompt()"), "");
    EXPECT_EQ(Run("return Client:GetAuthError()"), "");
    EXPECT_EQ(Run("return Client:GetAuthStatus()"), "");

    // Without a session: no request, the token cleared and the line logged all the same.
    ke::network::CorvaneManager::Instance().SetAccessToken("stale");
    EXPECT_EQ(Run("Client:SignOut()"), "");
    EXPECT_EQ(ke::network::CorvaneManager::Instance().GetAccessToken(), "");
    EXPECT_TRUE(Logged("SignOut: cleared maker session"));
    EXPECT_TRUE(s_fake->Requests().empty());

    // The status is the file's, whoever wrote it.
    ke::deviceauth::Tokens tokens;
    // Distinct values for the two tokens, so that the request checked at the end shows which one
    // was sent.
    tokens.access_token = "a";
    tokens.refresh_token = "r-1";
    tokens.user = "carol";
    // Written straight to disk without a sign-in, so the client can know the name carol only by
    // reading the file.
    ASSERT_TRUE(ke::FileStream::WriteOwnerOnlyFile(
        SessionFile().string(), ke::deviceauth::TokensToJson(tokens, ke::deviceauth::Config::Default())));
    EXPECT_EQ(Run("return Client:GetAuthStatus()"), "carol");

    ke::network::CorvaneManager::Instance().SetAccessToken("a");
    client->SignOut();
    EXPECT_FALSE(std::filesystem::exists(SessionFile()));
    EXPECT_EQ(ke::network::CorvaneManager::Instance().GetAccessToken(), "");
    EXPECT_EQ(Run("return Client:GetAuthStatus()"), "");
    const auto requests = s_fake->Requests();
    // The sign-out without a session sent nothing, so this one request belongs to the second. It
    // carries the refresh token r-1 from the file, not the access token, although the file is gone
    // afterwards.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].body, "client_id=qovira-platform&token_type_hint=refresh_token&token=r-1");
}
} // namespace
