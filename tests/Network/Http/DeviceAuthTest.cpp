#include "Network/Http/DeviceAuth.h"

#include "Core/File/FileStream.h"
#include "Core/File/Paths.h"
#include "Core/XNode/XNode.h"
#include "Network/Http/CorvaneManager.h"
#include "Network/Http/FakePlatform.h"
#include "Network/Http/PlatformSettings.h"
#include "Support/LoggerFixture.h"
#include "Support/TempDir.h"
#include "Support/Unremovable.h"

#include <gtest/gtest.h>

#include <functional>

#include <sys/stat.h>
#include <unistd.h>

namespace ke::deviceauth
{
namespace
{
const std::string kIdentity = "/auth/realms/Kelvora/protocol/openid-connect";
constexpr int64_t kStart = 1'800'000'000;

// Time that passes only when the sign-in sleeps.
class TestClock final : public Clock
{
public:
    int64_t UnixNow() override { return now.load(); }
    void Sleep(double seconds, const std::atomic<bool>&) override
    {
        {
            std::lock_guard lock(mutex);
            sleeps.push_back(seconds);
        }
        now += static_cast<int64_t>(seconds);
        if (onSleep)
            onSleep();
    }

    std::atomic<int64_t> now{kStart};
    std::mutex mutex;
    std::vector<double> sleeps;
    std::function<void()> onSleep;
};

std::string Base64Url(const std::string& bytes)
{
    static const char* kDigits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    uint32_t buffer = 0;
    int bits = 0;
    for (unsigned char c : bytes)
    {
        buffer = (buffer << 8) | c;
        bits += 8;
        while (bits >= 6)
        {
            bits -= 6;
            out.push_back(kDigits[(buffer >> bits) & 63]);
        }
    }
    if (bits > 0)
        out.push_back(kDigits[(buffer << (6 - bits)) & 63]);
    return out;
}

std::string Jwt(const std::string& payload)
{
    return "eyJhbGciOiJub25lIn0." + Base64Url(payload) + ".sig";
}

class DeviceAuthTest : public test::FakePlatformFixture<>
{
protected:
    void SetUp() override
    {
        FakePlatformFixture::SetUp();
        network::PlatformSettings settings = m_saved;
        settings.identityBase = s_fake->Url("/auth");
        network::SetPlatformSettings(settings);
        m_clock = std::make_shared<TestClock>();
        SetClock(m_clock);
    }
    void TearDown() override
    {
        SetClock(nullptr);
        network::CorvaneManager::Instance().SetAccessToken("");
        FakePlatformFixture::TearDown();
    }

    FilePath TokenFile() const { return JoinPath(m_dir.Path(), SignInSession::kTokenFileName); }
    std::string ReadTokenFileText() const
    {
        std::string text;
        FileStream::ReadTextFile(TokenFile(), text);
        return text;
    }
    void WriteTokens(const Tokens& tokens, Config config = Config::Default())
    {
        ASSERT_TRUE(FileStream::WriteOwnerOnlyFile(TokenFile(), TokensToJson(tokens, config)));
    }

    std::shared_ptr<TestClock> m_clock;
    test::TempDir m_dir;
};

TEST_F(DeviceAuthTest, BeginAnswers)
{
    struct Case
    {
        const char* name;
        int status;
        std::string body;
        std::string error;
        int32_t interval;
        int32_t expiresIn;
        std::string link;
    };
    const std::string code = R"("device_code":"d","user_code":"U","verification_uri":"http://v")";
    const Case cases[] = {
        {"interval 0 and expiry 0", 200, "{" + code + R"(,"interval":0,"expires_in":0})", "", 5, 600, "http://v"},
        {"negative values", 200, "{" + code + R"(,"interval":-3,"expires_in":-1})", "", 5, 600, "http://v"},
        {"given values, fractions cut", 200,
         "{" + code + R"(,"interval":2.7,"expires_in":90,"verification_uri_complete":"http://c"})", "", 2, 90,
         "http://c"},
        {"no device code", 200, R"({"verification_uri":"http://v"})", "sign-in service did not return a device code",
         5, 600, ""},
        {"a device code of another type", 200, R"({"device_code":true,"verification_uri":"http://v"})",
         "sign-in service did not return a device code", 5, 600, ""},
        {"a link of another type", 200, R"({"device_code":"d","verification_uri":7})",
         "sign-in service did not return a device code", 5, 600, ""},
        {"an error with a description", 400, R"({"error":"x","error_description":"bad client"})", "bad client", 5,
         600, ""},
        {"an error without one", 500, "{}", "sign-in service returned HTTP 500", 5, 600, ""},
        {"not JSON", 502, "<html>", "response was not JSON", 5, 600, ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        s_fake->Push(kIdentity + "/auth/device", c.status, c.body);
        const DeviceCode answer = Begin(Config::Default());
        EXPECT_EQ(answer.error, c.error);
        if (c.error.empty())
        {
            EXPECT_EQ(answer.interval, c.interval);
            EXPECT_EQ(answer.expires_in, c.expiresIn);
            EXPECT_EQ(answer.verification_uri_complete, c.link);
        }
    }
    const auto requests = s_fake->Requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests[0].body, "client_id=qovira-platform&scope=openid%20profile%20email%20offline_access");
    EXPECT_EQ(requests[0].headers.at("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(requests[0].headers.at("Accept"), "application/json");
}

// What the sign-in service says goes into the log escaped: an answer cannot
// start a log line of its own nor drive the terminal that shows the log.
TEST_F(DeviceAuthTest, ServiceTextsReachTheLogEscaped)
{
    struct Case
    {
        const char* name;
        std::string path;
        std::string body;
        std::function<void()> call;
        std::string logged;
    };
    const Case cases[] = {
        {"a start refused", kIdentity + "/auth/device", R"({"error_description":"bad\nFORGED line"})",
         [] { Begin(Config::Default()); }, "device auth: start HTTP 400: bad\\nFORGED line"},
        {"a refresh rejected", kIdentity + "/token", R"({"error":"no\u001b[2J"})",
         [] {
             Tokens tokens;
             Refresh(Config::Default(), "r", tokens);
         },
         "device auth: refresh rejected (HTTP 400): no\\x1b[2J"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        s_fake->Push(c.path, 400, c.body);
        c.call();
        EXPECT_TRUE(Logged(c.logged));
    }
    for (const std::string& line : LoggedLines())
    {
        EXPECT_EQ(line.find('\n'), std::string::npos) << line;
        EXPECT_EQ(line.find('\x1b'), std::string::npos) << line;
    }
}

TEST_F(DeviceAuthTest, PollAnswers)
{
    struct Case
    {
        int status;
        std::string body;
        PollResult result;
        std::string error;
    };
    const Case cases[] = {
        {400, R"({"error":"authorization_pending"})", PollResult::Pending, ""},
        {400, R"({"error":"slow_down"})", PollResult::Pending, ""},
        {200, R"({"refresh_token":"r"})", PollResult::Failed, "sign-in service returned no access token"},
        {400, R"({"error":"access_denied"})", PollResult::Ended, "sign-in was declined in the browser"},
        {400, R"({"error":"expired_token"})", PollResult::Ended, "the sign-in request timed out"},
        {400, R"({"error":"x","error_description":"described"})", PollResult::Failed, "described"},
        {400, R"({"error":"invalid_client"})", PollResult::Failed, "invalid_client"},
        {401, "{}", PollResult::Failed, "HTTP 401"},
        {200, R"({"access_token":"a.b","expires_in":60})", PollResult::SignedIn, ""},
        // A token of another type than a string is no token.
        {200, R"({"access_token":true,"expires_in":60})", PollResult::Failed,
         "sign-in service returned no access token"},
        {200, R"({"access_token":12345})", PollResult::Failed, "sign-in service returned no access token"},
    };
    DeviceCode code;
    code.device_code = "dev/1";
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.body);
        s_fake->Push(kIdentity + "/token", c.status, c.body);
        Tokens tokens;
        std::string error;
        EXPECT_EQ(Poll(Config::Default(), code, tokens, error), c.result);
        EXPECT_EQ(error, c.error);
    }
    EXPECT_EQ(s_fake->Requests()[0].body, "client_id=qovira-platform&grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-"
                                          "type%3Adevice_code&device_code=dev%2F1");
    EXPECT_FALSE(Logged("dev/1"));

    // No answer at all is no reason to stop polling.
    Config unreachable = Config::Default();
    unreachable.auth_base = "http://127.0.0.1:1/auth";
    Tokens tokens;
    std::string error;
    EXPECT_EQ(Poll(unreachable, code, tokens, error), PollResult::Pending);
    EXPECT_TRUE(Logged("device auth: poll failed (Couldn't connect to server(res=7)), retrying"));
}

TEST_F(DeviceAuthTest, PlainHttpIsSpokenOnlyToLoopback)
{
    Config remote = Config::Default();
    remote.auth_base = "http://192.0.2.1/auth";
    const DeviceCode code = Begin(remote);
    EXPECT_EQ(code.error, "sign-in service address refused: plain http is allowed only to a loopback host");
    Tokens tokens;
    std::string error;
    EXPECT_EQ(Poll(remote, code, tokens, error), PollResult::Pending);
    EXPECT_FALSE(Refresh(remote, "r", tokens));
    EXPECT_TRUE(s_fake->Requests().empty());

    Config loopback = Config::Default();
    loopback.auth_base = s_fake->Url("/auth");
    EXPECT_EQ(Begin(loopback).error, "");
}

TEST_F(DeviceAuthTest, IdentityFromTheAccessToken)
{
    struct Case
    {
        std::string token;
        const char* user;
        const char* email;
        const char* sub;
    };
    const Case cases[] = {
        {Jwt(R"({"preferred_username":"alice","email":"a@x","sub":"s1"})"), "alice", "a@x", "s1"},
        {Jwt(R"({"email":"a@x","sub":"s1"})"), "a@x", "a@x", "s1"},
        {Jwt(R"({"sub":"s1"})"), "s1", "", "s1"},
        {"header.only", "", "", ""},
        {"a..b", "", "", ""},
        {"h." + Base64Url("not json") + ".s", "", "", ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.token);
        Tokens tokens;
        tokens.access_token = c.token;
        tokens.ReadIdentity();
        EXPECT_EQ(tokens.user, c.user);
        EXPECT_EQ(tokens.email, c.email);
        EXPECT_EQ(tokens.sub, c.sub);
    }
}

TEST_F(DeviceAuthTest, ExpiriesPastTheRangeStayAtItsEnd)
{
    // Found by the answer readers' fuzz target: the sum overflowed.
    XNode json;
    json.Clear(true);
    ASSERT_TRUE(json.LoadJSONFileStr(R"({"access_token":"h.","expires_in":3e40,"refresh_expires_in":9223372036854775807})",
                                     std::string()));
    Tokens tokens;
    ASSERT_TRUE(ReadTokenResponse(json, tokens));
    EXPECT_EQ(tokens.access_expires_at, INT64_MAX);
    EXPECT_EQ(tokens.refresh_expires_at, INT64_MAX);

    // A stored expiry at the bottom of the range is long past.
    Tokens stored;
    stored.access_token = "a";
    stored.access_expires_at = INT64_MIN;
    WriteTokens(stored);
    EXPECT_EQ(SignInSession(m_dir.Path()).Upkeep(), "");
}

TEST_F(DeviceAuthTest, TokenFileForm)
{
    Tokens tokens;
    tokens.access_token = "a\"b\\c";
    tokens.refresh_token = "r\t\n\r";
    tokens.user = std::string("u\x01") + "é";
    tokens.access_expires_at = -5;
    tokens.refresh_expires_at = 9'000'000'000;
    Config config;
    config.auth_base = "https://id.test/auth";
    EXPECT_EQ(TokensToJson(tokens, config),
              R"({"access_token":"a\"b\\c","refresh_token":"r\t\n\r","access_expires_at":-5,)"
              R"("refresh_expires_at":9000000000,"auth_base":"https://id.test/auth","realm":"Kelvora",)"
              R"("client_id":"qovira-platform","user":"u\u0001é","email":"","sub":""})");

    Tokens read;
    Config readConfig;
    readConfig.realm = "other";
    ASSERT_TRUE(detail::ReadTokenFile(TokensToJson(tokens, config), read, readConfig));
    EXPECT_EQ(read.user, tokens.user);
    EXPECT_EQ(read.refresh_token, tokens.refresh_token);
    EXPECT_EQ(read.refresh_expires_at, tokens.refresh_expires_at);
    EXPECT_EQ(readConfig.realm, "Kelvora");
    EXPECT_FALSE(detail::ReadTokenFile("[1]", read, readConfig));
}

TEST_F(DeviceAuthTest, SignInRunWritesAnOwnerOnlyTokenFile)
{
    SignInSession session(m_dir.Path());
    std::vector<std::string> prompts;
    m_clock->onSleep = [&] { prompts.push_back(session.GetPrompt()); };
    session.SignIn();
    session.Wait();

    EXPECT_EQ(session.GetError(), "");
    EXPECT_EQ(session.GetPrompt(), "");
    EXPECT_FALSE(session.IsSigningIn());
    // pending, slow_down, then the tokens: a pending answer waits a second
    // longer, slow_down five
    EXPECT_EQ(m_clock->sleeps, (std::vector<double>{1, 2, 7}));
    ASSERT_FALSE(prompts.empty());
    EXPECT_EQ(prompts[0], "USERCODE\thttp://127.0.0.1/device?user_code=USERCODE");
    EXPECT_TRUE(Logged("sign-in: signed in as 'alice'"));
    EXPECT_EQ(session.GetStatus(), "alice");

    struct stat info {};
    ASSERT_EQ(::stat(TokenFile().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    const std::string text = ReadTokenFileText();
    EXPECT_EQ(text.find('\n'), std::string::npos);
    EXPECT_TRUE(text.starts_with(R"({"access_token":")"));
    EXPECT_NE(text.find(R"("access_expires_at":)" + std::to_string(kStart + 10 + 300) + ","), std::string::npos);
    EXPECT_NE(text.find(R"("realm":"Kelvora","client_id":"qovira-platform","user":"alice")"), std::string::npos);
    EXPECT_FALSE(Logged("device-1"));
    EXPECT_FALSE(Logged("refresh-1"));
}

TEST_F(DeviceAuthTest, SignInRunEndings)
{
    struct Case
    {
        const char* name;
        std::string path;
        int status;
        std::string body;
        std::string error;
        double slept = 0.0; // the time the run slept in all, when it is checked
    };
    const Case cases[] = {
        {"no access token", kIdentity + "/token", 200, R"({"token_type":"Bearer"})",
         "sign-in service returned no access token"},
        {"declined", kIdentity + "/token", 400, R"({"error":"access_denied"})", "sign-in was declined in the browser"},
        {"the deadline passes", kIdentity + "/auth/device", 200,
         R"({"device_code":"d","user_code":"U","verification_uri":"http://v","interval":5,"expires_in":3})",
         "the sign-in request timed out", 4.0},
        // A wait longer than the request lives ends with the request.
        {"an interval past the deadline", kIdentity + "/auth/device", 200,
         R"({"device_code":"d","user_code":"U","verification_uri":"http://v","interval":3600,"expires_in":600})",
         "the sign-in request timed out", 601.0},
        {"no device code", kIdentity + "/auth/device", 200, "{}", "sign-in service did not return a device code"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        s_fake->Reset();
        s_fake->Push(c.path, c.status, c.body);
        {
            std::lock_guard lock(m_clock->mutex);
            m_clock->sleeps.clear();
        }
        SignInSession session(m_dir.Path());
        session.SignIn();
        session.Wait();
        EXPECT_EQ(session.GetError(), c.error);
        EXPECT_EQ(session.GetPrompt(), "");
        EXPECT_FALSE(FileExists(TokenFile()));
        if (c.slept > 0.0)
        {
            std::lock_guard lock(m_clock->mutex);
            double slept = 0.0;
            for (const double seconds : m_clock->sleeps)
                slept += seconds;
            EXPECT_EQ(slept, c.slept);
        }
    }
}

TEST_F(DeviceAuthTest, SignOutCancelsARunningSignIn)
{
    SignInSession session(m_dir.Path());
    m_clock->onSleep = [&] {
        if (m_clock->sleeps.size() == 2)
            session.SignOut();
    };
    session.SignIn();
    session.Wait();
    EXPECT_FALSE(FileExists(TokenFile()));
    EXPECT_EQ(session.GetPrompt(), "");
    EXPECT_EQ(m_clock->sleeps.size(), 2u);
    EXPECT_FALSE(Logged("signed in as"));
}

TEST_F(DeviceAuthTest, Upkeep)
{
    struct Case
    {
        const char* name;
        int64_t accessLeft;
        std::string authBase; // of the stored session; empty: the fake
        int status;           // the refresh answer; 0: the fake's own
        std::string body;
        bool fileKept;
        bool refreshed;
    };
    const Case cases[] = {
        {"a token with time left is used", 31, "", 0, "", true, false},
        {"30 seconds left is refreshed", 30, "", 0, "", true, true},
        {"an answer without a refresh token keeps it", 0, "", 200, R"({"access_token":"new.e30.s","expires_in":60})",
         true, true},
        {"no answer keeps the file", 0, "http://127.0.0.1:1/auth", 0, "", true, false},
        {"a 5xx keeps the file", 0, "", 503, R"({"error":"busy"})", true, false},
        {"a rejection deletes it", 0, "", 400, R"({"error":"invalid_grant"})", false, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        s_fake->Reset();
        if (c.status)
            s_fake->Push(kIdentity + "/token", c.status, c.body);
        Tokens stored;
        stored.access_token = "old.e30.s";
        stored.refresh_token = "keep-me";
        stored.access_expires_at = kStart + c.accessLeft;
        Config config = Config::Default();
        if (!c.authBase.empty())
            config.auth_base = c.authBase;
        WriteTokens(stored, config);

        SignInSession session(m_dir.Path());
        const std::string current = session.Upkeep();
        EXPECT_EQ(network::CorvaneManager::Instance().GetAccessToken(), current);
        EXPECT_EQ(FileExists(TokenFile()), c.fileKept);
        const std::string text = ReadTokenFileText();
        if (c.refreshed)
        {
            EXPECT_NE(current, "old.e30.s");
            EXPECT_FALSE(current.empty());
            EXPECT_NE(text.find(current), std::string::npos);
            EXPECT_NE(text.find(c.status ? R"("refresh_token":"keep-me")" : R"("refresh_token":"refresh-1")"),
                      std::string::npos);
            EXPECT_EQ(s_fake->Requests().at(0).body, "client_id=qovira-platform&grant_type=refresh_token&refresh_token=keep-me");
        }
        else if (c.accessLeft > 30)
        {
            EXPECT_EQ(current, "old.e30.s");
            EXPECT_TRUE(s_fake->Requests().empty());
        }
        else
        {
            EXPECT_EQ(current, "");
        }
        if (c.fileKept && !c.refreshed)
        {
            EXPECT_NE(text.find("keep-me"), std::string::npos);
        }
    }
    EXPECT_FALSE(Logged("keep-me"));
}

TEST_F(DeviceAuthTest, SignOutRevokesAndDeletes)
{
    Tokens stored;
    stored.access_token = "a";
    stored.refresh_token = "r/1";
    WriteTokens(stored);
    network::CorvaneManager::Instance().SetAccessToken("a");
    SignInSession session(m_dir.Path());
    session.SignOut();
    EXPECT_FALSE(FileExists(TokenFile()));
    EXPECT_EQ(network::CorvaneManager::Instance().GetAccessToken(), "");
    const auto requests = s_fake->Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, kIdentity + "/revoke");
    EXPECT_EQ(requests[0].body, "client_id=qovira-platform&token_type_hint=refresh_token&token=r%2F1");
    EXPECT_TRUE(Logged("SignOut: cleared maker session"));
}

// A session file that will not go is still the session: the next look
// signs the maker in with it, so neither way out may report it gone.
TEST_F(DeviceAuthTest, ASessionFileThatStaysIsNotReportedGone)
{
    struct Case
    {
        const char* name;
        bool signOut; // else a refresh that the service refuses
        const char* gone;
        const char* kept;
    };
    const Case cases[] = {
        {"sign-out", true, "SignOut: cleared maker session",
         "SignOut: the maker session could not be deleted from \"qv_auth.json\" and is still stored"},
        {"a refused refresh", false, "sign-in: session expired, signed out",
         "sign-in: session expired, but it could not be deleted from \"qv_auth.json\""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        s_fake->Reset();
        Tokens stored;
        stored.access_token = "old.e30.s";
        stored.refresh_token = "r";
        stored.access_expires_at = kStart;
        WriteTokens(stored);
        SignInSession session(m_dir.Path());
        {
            const test::Unremovable lock(TokenFile());
            if (!lock.Holds())
                GTEST_SKIP() << "no way to keep a file from being removed here";
            if (c.signOut)
                session.SignOut();
            else
            {
                s_fake->Push(kIdentity + "/token", 400, R"({"error":"invalid_grant"})");
                EXPECT_EQ(session.Upkeep(), "");
            }
        }
        EXPECT_TRUE(FileExists(TokenFile()));
        EXPECT_EQ(CountLogged(c.kept), 1u);
        EXPECT_EQ(CountLogged(c.gone), 0u);
    }
}

TEST_F(DeviceAuthTest, SignedInName)
{
    SignInSession session(m_dir.Path());
    EXPECT_EQ(session.GetStatus(), "");
    Tokens stored;
    stored.user = "bob";
    WriteTokens(stored);
    EXPECT_EQ(session.GetStatus(), "bob"); // no known expiry
    stored.refresh_expires_at = kStart + 1;
    WriteTokens(stored);
    EXPECT_EQ(session.GetStatus(), "bob");
    stored.refresh_expires_at = kStart;
    WriteTokens(stored);
    EXPECT_EQ(session.GetStatus(), "");
    ASSERT_TRUE(FileStream::WriteOwnerOnlyFile(TokenFile(), "not json"));
    EXPECT_EQ(session.GetStatus(), "");
}

// A session file that another user wrote, that others may read or change,
// or a link in its place is no session of this user's: nothing of it is
// read or sent, and signing out still removes it.
TEST_F(DeviceAuthTest, OnlyThisUsersPrivateFileIsTheSession)
{
    SignInSession session(m_dir.Path());
    Tokens stored;
    stored.user = "bob";
    stored.access_token = "a-1";
    stored.access_expires_at = kStart + 3600;
    const FilePath elsewhere = JoinPath(m_dir.Path(), "elsewhere.json");
    ASSERT_TRUE(FileStream::WriteOwnerOnlyFile(elsewhere, TokensToJson(stored, Config::Default())));
    struct Case
    {
        const char* name;
        std::function<bool()> plant; // false: this case cannot be made here
        bool taken;
    };
    const FilePath file = TokenFile();
    const Case cases[] = {
        {"private", [&] { return ::chmod(file.c_str(), 0600) == 0; }, true},
        {"readable by others", [&] { return ::chmod(file.c_str(), 0644) == 0; }, false},
        {"writable by the group", [&] { return ::chmod(file.c_str(), 0620) == 0; }, false},
        {"another user's", [&] { return ::chown(file.c_str(), ::geteuid() + 1, static_cast<gid_t>(-1)) == 0; }, false},
        {"a link to a private file",
         [&] { return ::unlink(file.c_str()) == 0 && ::symlink(elsewhere.c_str(), file.c_str()) == 0; }, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ::unlink(file.c_str());
        WriteTokens(stored);
        if (!c.plant())
            continue;
        EXPECT_EQ(session.GetStatus(), c.taken ? "bob" : "");
        EXPECT_EQ(session.Upkeep(), c.taken ? "a-1" : "");
        EXPECT_EQ(network::CorvaneManager::Instance().GetAccessToken(), c.taken ? "a-1" : "");
        struct stat info = {};
        EXPECT_EQ(::lstat(file.c_str(), &info), 0) << "the upkeep leaves it where it is";
        session.SignOut();
        EXPECT_NE(::lstat(file.c_str(), &info), 0) << "signing out removes it";
    }
    EXPECT_TRUE(FileExists(elsewhere)) << "the file a link named stays";
}
} // namespace
} // namespace ke::deviceauth
