#include "Network/Http/CorvaneManager.h"

#include "Network/Http/FakePlatform.h"
#include "Network/Http/PlatformSettings.h"

#include <gtest/gtest.h>

namespace ke::network
{
namespace
{
class CorvaneManagerTest : public test::FakePlatformFixture<>
{
protected:
    void SetUp() override
    {
        FakePlatformFixture::SetUp();
        PlatformSettings settings = m_saved;
        settings.productionDomain = "platform.test";
        settings.productionApiBase = s_fake->Url("/api/");
        settings.developmentDomain = "dev-platform.test";
        settings.developmentApiBase = s_fake->Url("/dev/");
        settings.fallbackApiUrl = s_fake->Url("/fallback/");
        settings.corvaneManagerUrl = s_fake->Url("/");
        SetPlatformSettings(settings);
        CorvaneManager::Instance().SetAccessToken("secret-token");
    }
    void TearDown() override
    {
        CorvaneManager::Instance().SetAccessToken("");
        FakePlatformFixture::TearDown();
    }
};

TEST_F(CorvaneManagerTest, DirectFormsMakeNoRequest)
{
    struct Case
    {
        const char* url;
        bool success;
        const char* address;
        uint16_t port;
        uint16_t portUI;
    };
    const Case cases[] = {
        {"localhost", true, "localhost", 57313, 57575},
        {"localhost:4000", true, "localhost", 4000, 57575},
        {"10.0.0.1:4000", true, "10.0.0.1", 4000, 4000},
        {"localhost:abc", false, "", 0, 0},
        {"10.0.0.1:70000", false, "", 0, 0},
        {"localhost:0", false, "", 0, 0},
        {"localhost:40x", false, "", 0, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.url);
        CorvaneManager::CorvaneServerInfo server;
        EXPECT_EQ(CorvaneManager::Instance().GetCorvaneServer(server, c.url), c.success);
        EXPECT_EQ(server.address, c.address);
        EXPECT_EQ(server.port, c.port);
        EXPECT_EQ(server.portUI, c.portUI);
        EXPECT_EQ(server.status, c.success ? "ready" : "");
        EXPECT_EQ(server.error.empty(), c.success) << server.error;
    }
    EXPECT_TRUE(s_fake->Requests().empty());
}

TEST_F(CorvaneManagerTest, PlatformApiUrlByHost)
{
    const CorvaneManager& manager = CorvaneManager::Instance();
    EXPECT_EQ(manager.GetPlatformApiUrl("https://platform.test/c/1"), s_fake->Url("/api/"));
    EXPECT_EQ(manager.GetPlatformApiUrl("https://WWW.Platform.TEST:443/c"), s_fake->Url("/api/"));
    EXPECT_EQ(manager.GetPlatformApiUrl("dev-platform.test?x"), s_fake->Url("/dev/"));
    EXPECT_EQ(manager.GetPlatformApiUrl("https://evilplatform.test/"), s_fake->Url("/fallback/"));
    EXPECT_EQ(manager.GetPlatformApiUrl("https://platform.test.evil/"), s_fake->Url("/fallback/"));
}

TEST_F(CorvaneManagerTest, CorvaneLinkAsksForTicketThenConnection)
{
    CorvaneManager::CorvaneServerInfo server;
    ASSERT_TRUE(CorvaneManager::Instance().GetCorvaneServer(server, "https://www.platform.test/c/demo?code=x1"));
    EXPECT_EQ(server.status, "ready");
    EXPECT_EQ(server.address, "10.1.2.3");
    EXPECT_EQ(server.port, 4100);
    EXPECT_EQ(server.portUI, 4101);
    EXPECT_TRUE(server.isServerReady);
    EXPECT_EQ(server.connectionTicket, "conn-1");
    EXPECT_EQ(server.corvaneName, "Demo");

    const auto requests = s_fake->Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].path, "/api/v1/client/get-device-ticket?deviceToken=Linux");
    EXPECT_EQ(requests[1].path, "/api/v1/client/get-corvane-connection?deviceTicket=ticket%2F1&url="
                                "https%3A%2F%2Fwww.platform.test%2Fc%2Fdemo%3Fcode%3Dx1");
    for (const auto& request : requests)
        EXPECT_EQ(request.headers.at("Authorization"), "Bearer secret-token");
    EXPECT_TRUE(Logged("GetCorvaneServer(https://www.platform.test/c/demo?<redacted>)"));
    EXPECT_FALSE(Logged("code=x1"));
    EXPECT_FALSE(Logged("secret-token"));
}

TEST_F(CorvaneManagerTest, BearerGoesOnlyToPlatformHosts)
{
    CorvaneManager::CorvaneServerInfo server;
    EXPECT_TRUE(CorvaneManager::Instance().GetCorvaneServer(server, "https://elsewhere.test/c"));
    const auto requests = s_fake->Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_TRUE(requests[0].path.starts_with("/fallback/v1/client/get-device-ticket"));
    for (const auto& request : requests)
        EXPECT_EQ(request.headers.count("Authorization"), 0u);

    // Handoffs have no API off the platform: nothing is asked.
    s_fake->Reset();
    CorvaneManager::PendingHandoffV1 handoff;
    EXPECT_FALSE(CorvaneManager::Instance().GetPendingHandoff(s_fake->Url("/fallback/"), "secret-token", handoff));
    CorvaneManager::Instance().RedeemHandoff("https://elsewhere.test/c", "H1");
    EXPECT_TRUE(s_fake->Requests().empty());
}

TEST_F(CorvaneManagerTest, EmptyDeviceTicketEndsAfterTheFirstRequest)
{
    s_fake->Push("/api/v1/client/get-device-ticket", 200, R"({"result":0,"error":"no device"})");
    CorvaneManager::CorvaneServerInfo server;
    EXPECT_FALSE(CorvaneManager::Instance().GetCorvaneServer(server, "https://platform.test/c"));
    EXPECT_EQ(s_fake->Requests().size(), 1u);
    EXPECT_TRUE(Logged("Http request to get device ticket failed with 'no device'."));
    EXPECT_TRUE(Logged("GetCorvaneServer failed, took"));
}

TEST_F(CorvaneManagerTest, PendingHandoffAnswers)
{
    struct Case
    {
        const char* name;
        int status;
        std::string body;
        bool found;
    };
    const Case cases[] = {
        {"white space before the object", 200, " \r\n\t{\"code\":\"H1\",\"url\":\"https://x.test/c\"}", true},
        {"an array", 200, "[{\"code\":\"H1\",\"url\":\"u\"}]", false},
        {"no url", 200, "{\"code\":\"H1\"}", false},
        {"not 200", 204, "{\"code\":\"H1\",\"url\":\"u\"}", false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        s_fake->Push("/api/v1/me/pending-handoff", c.status, c.body);
        CorvaneManager::PendingHandoffV1 handoff;
        EXPECT_EQ(CorvaneManager::Instance().GetPendingHandoff(s_fake->Url("/api/"), "tok", handoff), c.found);
        if (c.found)
        {
            EXPECT_EQ(handoff.code, "H1");
        }
    }
    const auto requests = s_fake->Requests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[0].headers.at("Authorization"), "Bearer tok");
    EXPECT_EQ(requests[0].headers.at("Accept"), "application/json");
}

TEST_F(CorvaneManagerTest, RedeemPostsTheEscapedCode)
{
    CorvaneManager::Instance().RedeemHandoff("https://platform.test/c", "H 1");
    const auto requests = s_fake->Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].path, "/api/v1/native-clients/handoffs/H%201/redeem");
    EXPECT_EQ(requests[0].headers.at("Authorization"), "Bearer secret-token");
    EXPECT_TRUE(Logged("handoff H 1 redeemed"));
}

TEST_F(CorvaneManagerTest, TicketVerification)
{
    for (const char* ticket : {"fail", ""})
    {
        CorvaneManager::TicketVerification result;
        result.verified = true;
        CorvaneManager::Instance().VerifyClientByTicketEx(result, ticket);
        EXPECT_FALSE(result.verified);
    }
    EXPECT_TRUE(s_fake->Requests().empty());

    CorvaneManager::TicketVerification result;
    CorvaneManager::Instance().VerifyClientByTicketEx(result, "t/1 secret");
    EXPECT_TRUE(result.verified);
    EXPECT_EQ(result.presenceId, "p-7");
    EXPECT_EQ(result.clientPlatform, "Linux");
    EXPECT_EQ(result.voxelBudgetMB, 512);
    const auto requests = s_fake->Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, "/v1/server/verify-client-by-ticket?connectionTicket=t%2F1%20secret");
    EXPECT_TRUE(Logged("ticket verified - client platform 'Linux', voxel budget 512 MB"));
    EXPECT_FALSE(Logged("secret"));

    s_fake->Push("/v1/server/verify-client-by-ticket", 403, R"({"result":0,"error":"unknown ticket"})");
    CorvaneManager::Instance().VerifyClientByTicketEx(result, "other");
    EXPECT_FALSE(result.verified);
    EXPECT_TRUE(Logged("ticket verification error: unknown ticket"));

    // The service's texts go into the log escaped.
    s_fake->Push("/v1/server/verify-client-by-ticket", 403, R"({"result":0,"error":"bad\nFORGED line"})");
    CorvaneManager::Instance().VerifyClientByTicketEx(result, "other");
    EXPECT_TRUE(Logged("ticket verification error: bad\\nFORGED line"));
    EXPECT_FALSE(Logged("bad\nFORGED"));
}
TEST_F(CorvaneManagerTest, TicketTravelsAsOneEncodedValue)
{
    CorvaneManager::TicketVerification result;
    CorvaneManager::Instance().VerifyClientByTicketEx(result, "a&admin=1#x y");
    EXPECT_TRUE(result.verified);
    const auto requests = s_fake->Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, "/v1/server/verify-client-by-ticket?connectionTicket=a%26admin%3D1%23x%20y");
    EXPECT_EQ(detail::PercentEncode("AZaz09-._~ /?+%\xff"), "AZaz09-._~%20%2F%3F%2B%25%FF");
}

TEST_F(CorvaneManagerTest, PlainHttpManagerOnlyOnLoopback)
{
    const std::pair<const char*, bool> cases[] = {
        {"https://relay.example.org:58080/", true},
        {"HTTPS://relay.example.org/", true},
        {"http://127.0.0.1:5000/", true},
        {"http://127.8.9.10/", true},
        {"http://localhost:80/", true},
        {"http://[::1]:8080/", true},
        {"http://example.org:58080/", false},
        {"http://127.0.0.1.example.org/", false},
        {"http://127.0.0.1:80@example.org/", false},
        {"http://10.0.0.1/", false},
        {"ftp://127.0.0.1/", false},
        {"relay.example.org/", false},
    };
    for (const auto& [url, allowed] : cases)
        EXPECT_EQ(detail::IsAllowedManagerUrl(url), allowed) << url;

    PlatformSettings settings = GetPlatformSettings();
    settings.corvaneManagerUrl = "http://example.org:58080/";
    SetPlatformSettings(settings);
    CorvaneManager::TicketVerification result;
    result.verified = true;
    CorvaneManager::Instance().VerifyClientByTicketEx(result, "t-1");
    EXPECT_FALSE(result.verified);
    EXPECT_TRUE(s_fake->Requests().empty());
    EXPECT_TRUE(Logged("Corvane manager URL refused, plain http is allowed only to a loopback host"));
}
} // namespace
} // namespace ke::network

// Numbers out of their field's range are not wrapped into it: a port past
// 65535 (or below 0) is none, a voxel budget past the 32-bit range the
// largest, not a small one.
TEST(CorvaneManagerAnswers, NumbersOutOfRangeAreNotWrapped)
{
    struct Case
    {
        const char* name;
        std::string value;
        uint16_t port;
        int32_t budget;
    };
    const Case cases[] = {
        {"in range", "4000", 4000, 4000},
        {"past the range", "4294971296", 0, INT32_MAX},
        {"just past a port", "69536", 0, 69536},
        {"negative", "-61536", 0, -61536},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ke::network::CorvaneManager::CorvaneServerInfo server;
        ASSERT_TRUE(ke::network::CorvaneManager::ReadCorvaneServer(
            R"({"port":)" + c.value + R"(,"portUI":)" + c.value + "}", server));
        EXPECT_EQ(server.port, c.port);
        EXPECT_EQ(server.portUI, c.port);
        ke::network::CorvaneManager::TicketVerification result;
        std::string error;
        ASSERT_TRUE(ke::network::CorvaneManager::ReadTicketVerification(
            R"({"result":1,"device":{"voxelBudgetMB":)" + c.value + "}}", result, error));
        EXPECT_EQ(result.voxelBudgetMB, c.budget);
    }
}

TEST(CorvaneManagerRedact, UserInformationAndQueryStayOutOfTheLog)
{
    using ke::network::detail::RedactUrl;
    EXPECT_EQ(RedactUrl("https://ana:hunter2@play.test/w/1?t=x"), "https://play.test/w/1?<redacted>");
    EXPECT_EQ(RedactUrl("https://ana@play.test"), "https://play.test");
    EXPECT_EQ(RedactUrl("https://play.test/a@b"), "https://play.test/a@b");
    EXPECT_EQ(RedactUrl("localhost"), "localhost");
    EXPECT_EQ(RedactUrl("x#y@z"), "x?<redacted>");
}
