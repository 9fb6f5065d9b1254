// A client's world links: the same world is not opened twice, another one
// needs a restart once one is loaded; the link file; the handoff poll's gates
// and answers.

#include "Core/File/FileStream.h"
#include "Network/Http/DeviceAuth.h"
#include "Studio/Client/ClientConnect.h"
#include "Studio/Client/ClientFixture.h"

#include <gtest/gtest.h>
#include <spdlog/logger.h>
#include <spdlog/sinks/base_sink.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace
{
using State = ke::network::ClientStream::ClientState;

// For each line naming the Corvane folder, whether that folder existed as
// the line was written: a reader of the log may use it at once.
class NamedFolderSink final : public spdlog::sinks::base_sink<std::mutex>
{
public:
    // Returns a copy taken under the base sink's mutex, so the caller can compare it while other
    // threads go on logging.
    std::vector<bool> Existed()
    {
        std::lock_guard lock(mutex_);
        return m_existed;
    }

protected:
    // base_sink calls this with mutex_ already held. Taking the lock here as well would deadlock,
    // since std::mutex is not recursive.
    void sink_it_(const spdlog::details::log_msg& message) override
    {
        // The tag ends with the opening quote, so what follows it in the line starts with the path
        // itself and runs to the next quote.
        constexpr std::string_view kTag = "InitCorvaneClient: corvane folder '";
        const std::string_view line(message.payload.data(), message.payload.size());
        const size_t at = line.find(kTag);
        if (at == std::string_view::npos)
            return;
        const std::string_view rest = line.substr(at + kTag.size());
        // The directory is looked up here, while the line is being logged. A lookup made later by
        // the test could not tell a folder created before the line from one created after it.
        m_existed.push_back(std::filesystem::is_directory(std::string(rest.substr(0, rest.find('\'')))));
    }
    void flush_() override {}

private:
    std::vector<bool> m_existed;
};

class CorvaneLinkTest : public ke::test::ClientFixture
{
};

// One client goes through three states in order: a connect pending, the Corvane loaded, both
// streams connected. Each step relies on the state the one before it left.
TEST_F(CorvaneLinkTest, LinksWhileOpenAndAfterLoad)
{
    const auto named = std::make_shared<NamedFolderSink>();
    // Added before StartClient so that a folder line written during the start is counted too.
    ke::GetLogger()->sinks().push_back(named);
    StartClient();
    std::vector<std::string> told;
    client->AddWorldLinkReceiver([&](const std::string& url) { told.push_back(url); });

    client->OnUniversalLink("qovira://play/abc");
    // The qovira scheme is turned into the web address, and this is the form that later links are
    // compared with.
    EXPECT_EQ(client->GetCorvaneURL(), "https://editor.qovira.io/play/abc");
    EXPECT_TRUE(client->IsConnectRequested());
    ASSERT_EQ(told.size(), 1u);

    // A pending connect for the same world: not opened again.
    client->OnUniversalLink("https://editor.qovira.io/play/abc/?h=2");
    // The trailing slash and the query do not make another world: "/play/abc/?h=2" matches
    // "/play/abc", and the receiver is not told a second time.
    EXPECT_TRUE(Logged("is the world already being opened"));
    EXPECT_EQ(told.size(), 1u);

    // Once the server named the Corvane, another world needs a restart.
    client->SetCorvaneId(ke::Guid{1, 2});
    client->InitCorvaneClient();
    EXPECT_EQ(client->GetLoadedCorvaneURL(), "https://editor.qovira.io/play/abc");
    // Comparing the whole vector checks two things: exactly one line named the folder, and the
    // folder existed by then.
    EXPECT_EQ(named->Existed(), std::vector<bool>{true});
    EXPECT_EQ(client->GetCorvaneFolder().filename().string(), "Corvane-Client-" + (ke::Guid{1, 2}).ToHexString());
    EXPECT_TRUE(client->NeedsRestartToOpen("https://editor.qovira.io/play/other"));
    EXPECT_FALSE(client->NeedsRestartToOpen("https://editor.qovira.io/play/abc?x"));

    // Taking the request and setting both streams to Connected replaces the pending connect with a
    // running session, so the next link meets the other refusal.
    client->TakeConnectRequest();
    ke::studio::GetSceneStream()->SetClientState(State::Connected);
    ke::studio::GetVoxelStream()->SetClientState(State::Connected);
    client->OnUniversalLink("https://editor.qovira.io/play/other");
    EXPECT_TRUE(Logged("Already connected to a corvane"));
    EXPECT_EQ(client->GetCorvaneURL(), "https://editor.qovira.io/play/abc");

    client->BlockWorldSwitch("https://editor.qovira.io/play/other");
    EXPECT_TRUE(Logged("World switch to 'https://editor.qovira.io/play/other' refused"));
}

TEST_F(CorvaneLinkTest, LinkFileIsReadOnceAndDeleted)
{
    {
        // The inner scope closes the stream, so the text is on disk before the client starts and
        // looks for it.
        std::ofstream file(Root() / "user/corvane_url.xml");
        file << "<?xml version=\"1.0\"?><kelvora><url>https://editor.qovira.io/play/f?t=secret</url></kelvora>";
    }
    StartClient();
    EXPECT_EQ(client->GetCorvaneURL(), "https://editor.qovira.io/play/f?t=secret");
    EXPECT_TRUE(client->IsConnectRequested());
    EXPECT_FALSE(std::filesystem::exists(Root() / "user/corvane_url.xml"));
    // The query stays in the URL the client uses, but its value must not reach the log.
    EXPECT_FALSE(Logged("secret"));
    // The first client is destroyed before the second starts, so the empty URL below shows that
    // nothing outlives the deleted file.
    client.reset();
    StartClient();
    EXPECT_TRUE(Logged("corvane_url.xml' not found"));
    EXPECT_TRUE(client->GetCorvaneURL().empty());
}
} // namespace

namespace
{
// Time moves only when a test assigns now, and Sleep returns at once, so the time limits are
// checked without waiting.
class SetClock : public ke::deviceauth::Clock
{
public:
    int64_t UnixNow() override { return now; }
    void Sleep(double, const std::atomic<bool>&) override {}
    int64_t now = 1000;
};

TEST_F(CorvaneLinkTest, HandoffPollGatesAndAnswers)
{
    auto clock = std::make_shared<SetClock>();
    ke::deviceauth::SetClock(clock);
    // The expiry of 100000 lies far beyond every time polled here, so only the token text and the
    // poll times matter. A failed ASSERT_TRUE leaves this lambda, not the test.
    const auto signIn = [&](const std::string& token) {
        ke::deviceauth::Tokens tokens;
        tokens.access_token = token;
        tokens.access_expires_at = 100000;
        ASSERT_TRUE(ke::FileStream::WriteOwnerOnlyFile(
            Root() / "user/qv_auth.json", ke::deviceauth::TokensToJson(tokens, ke::deviceauth::Config::Default())));
    };
    client = std::make_unique<ke::studio::Client>();
    std::vector<std::string> asked;
    client->SetHandoffRequester([&](const std::string& token, ke::network::CorvaneManager::PendingHandoffV1&) {
        asked.push_back(token);
        return false;
    });
    // Each poll is followed by an answer that carries no handoff, so the next step does not start
    // with a request still waiting.
    const auto pollAt = [&](int64_t now) {
        clock->now = now;
        client->PollPendingHandoff();
        client->OnPendingHandoff(false, {});
    };
    pollAt(1000);
    EXPECT_TRUE(asked.empty()) << "not signed in";
    signIn("token-a");
    pollAt(1001);
    EXPECT_TRUE(asked.empty()) << "within 2 s of the last check";
    // Exactly 2 s after the check at 1000 is enough. The poll refused at 1001 did not restart that
    // interval.
    pollAt(1002);
    pollAt(1004);
    pollAt(1031); // the same token before its 30 s
    // 31 s after token-a was asked with at 1002, and 2 s after the check at 1031, so both gates
    // are open.
    pollAt(1033);
    signIn("token-b");
    pollAt(1034); // within 2 s of the last check
    pollAt(1035); // a new token at once
    EXPECT_EQ(asked, (std::vector<std::string>{"token-a", "token-a", "token-b"}));

    ke::network::CorvaneManager::PendingHandoffV1 handoff;
    handoff.code = "H1";
    // Only url is filled here, so the address comes from it; further down urlWithCode is set and
    // wins over the refused url still in place.
    handoff.url = "https://x.test/c?t=secret";
    client->OnPendingHandoff(true, handoff);
    EXPECT_TRUE(Logged("pending handoff H1 carries a URL this client will not open: 'https://x.test/c?<redacted>'"));
    EXPECT_FALSE(client->IsConnectRequested());
    // The platform's texts with line feeds stay one log line.
    handoff.code = "H2\nForged: a";
    handoff.url = "https://x.test/c\nForged: b";
    client->OnPendingHandoff(true, handoff);
    EXPECT_TRUE(Logged("pending handoff H2\\nForged: a carries a URL this client will not open: "
                       "'https://x.test/c\\nForged: b'"));
    // The expected texts above hold a backslash and an n; this one looks for a real line feed.
    EXPECT_FALSE(Logged("\nForged"));
    handoff.code = "H1";
    handoff.urlWithCode = "https://editor.qovira.io/play/abc?h=H1";
    client->OnPendingHandoff(true, handoff);
    EXPECT_TRUE(Logged("pending handoff H1 -> opening 'https://editor.qovira.io/play/abc?<redacted>'"));
    EXPECT_TRUE(client->IsConnectRequested());
    ke::deviceauth::SetClock(nullptr);
}
} // namespace

namespace
{
// The expiry in the session file is anyone's number: the token counts only
// with more than 30 s left, also at the ends of the range.
TEST_F(CorvaneLinkTest, AccessTokenByItsExpiry)
{
    auto clock = std::make_shared<SetClock>();
    ke::deviceauth::SetClock(clock);
    client = std::make_unique<ke::studio::Client>();
    struct Case
    {
        // Kept as text because it is pasted unquoted into the JSON, digits unchanged.
        const char* expiry;
        int64_t now;
        bool usable;
    };
    // 1031 at 1000 leaves 31 s and counts, 1030 leaves exactly 30 and does not. The other rows sit
    // where plain 64-bit subtraction overflows: the lowest expiry minus 1000 would wrap to a huge
    // positive rest and pass as usable.
    const Case cases[] = {
        {"1031", 1000, true},
        {"1030", 1000, false},
        {"-9223372036854775808", 1000, false},
        {"9223372036854775807", -9223372036854775807 - 1, true},
        {"-9223372036854775808", 9223372036854775807, false},
    };
    for (const Case& c : cases)
    {
        // The same client serves all rows, so each call must go by the newly written file and the
        // new time. The token text never changes, which leaves the expiry to decide.
        clock->now = c.now;
        ASSERT_TRUE(ke::FileStream::WriteOwnerOnlyFile(
            Root() / "user/qv_auth.json", std::string("{\"access_token\":\"tok\",\"access_expires_at\":") +
                                              c.expiry + "}"));
        EXPECT_EQ(client->GetAccessToken(), c.usable ? "tok" : "") << c.expiry << " at " << c.now;
    }
    ke::deviceauth::SetClock(nullptr);
}
} // namespace
