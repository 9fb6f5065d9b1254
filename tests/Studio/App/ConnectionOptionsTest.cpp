#include "Studio/App/ConnectionOptions.h"

#include "Core/Math/CommandLine.h"
#include "Studio/App/Context.h"
#include "Support/LoggerFixture.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
using ke::studio::GetContext;

class ConnectionOptionsTest : public ke::test::LoggerFixture
{
protected:
    void TearDown() override
    {
        GetContext().SetCommandLine(nullptr);
        GetContext().SetStandaloneServer(false);
        LoggerFixture::TearDown();
    }
};

TEST_F(ConnectionOptionsTest, ClientRecordsHoldTheSharedDefaults)
{
    const ke::studio::ClientStreamOptions scene = ke::studio::MakeSceneStreamClientOptions();
    EXPECT_EQ(scene.host, "127.0.0.1");
    EXPECT_EQ(scene.port, 57575);
    EXPECT_EQ(scene.version, 79u);
    EXPECT_EQ(scene.urlSuffix, "_ui");
    EXPECT_EQ(scene.portOffset, 1);
    EXPECT_EQ(scene.connectionTicket, "");
    EXPECT_FALSE(scene.flag);
    const ke::studio::ClientStreamOptions voxel = ke::studio::MakeVoxelStreamClientOptions();
    EXPECT_EQ(voxel.host, "127.0.0.1");
    EXPECT_EQ(voxel.port, 57313);
    EXPECT_EQ(voxel.version, 35u);
    EXPECT_EQ(voxel.urlSuffix, "");
    EXPECT_EQ(voxel.portOffset, 0);
}

TEST_F(ConnectionOptionsTest, TheServerRecordAppliesTheCommandLine)
{
    const struct
    {
        const char* options;
        uint16_t port;
        uint32_t maxConnections;
        int32_t extraConnections;
        bool noTicket;
        bool refused; // the "server-port" error line
    } cases[] = {
        {"", 57575, 32, -1, false, false},
        {"--server-port 6000", 6001, 32, -1, false, false},
        {"--server-port 1", 2, 32, -1, false, false},
        {"--server-port 65534", 65535, 32, -1, false, false},
        {"--server-port abc", 57575, 32, -1, false, true},
        {"--server-port 0", 57575, 32, -1, false, true},
        {"--server-port 65535", 57575, 32, -1, false, true},
        {"--server-port 70000", 57575, 32, -1, false, true},
        {"--server-port -5", 57575, 32, -1, false, true},
        {"--max-connections 0", 57575, 2, -1, false, false},
        {"--max-connections 1", 57575, 2, -1, false, false},
        {"--max-connections 100", 57575, 100, -1, false, false},
        {"--max-connections many", 57575, 32, -1, false, false},
        {"--extra-connections 4", 57575, 32, 4, false, false},
        {"--extra-connections x", 57575, 32, -1, false, false},
        {"--no-connection-ticket", 57575, 32, -1, true, false},
        {"--no-connection-ticket 1", 57575, 32, -1, true, false},
        {"--no-connection-ticket yes", 57575, 32, -1, true, false},
        {"--no-connection-ticket false", 57575, 32, -1, false, false},
        {"--no-connection-ticket 0", 57575, 32, -1, false, false},
    };
    for (const auto& c : cases)
    {
        const ke::CommandLine commandLine(c.options, "/bin/kelvora-server");
        GetContext().SetCommandLine(&commandLine);
        const size_t refusalsBefore = CountLogged("Option 'server-port' value '");
        const ke::studio::ServerStreamOptions options = ke::studio::MakeSceneStreamServerOptions();
        EXPECT_EQ(options.name, "scene-stream") << c.options;
        EXPECT_EQ(options.version, 79u) << c.options;
        EXPECT_EQ(options.portOffset, 1) << c.options;
        EXPECT_EQ(options.port, c.port) << c.options;
        EXPECT_EQ(options.maxConnections, c.maxConnections) << c.options;
        EXPECT_EQ(options.extraConnections, c.extraConnections) << c.options;
        EXPECT_EQ(options.noConnectionTicket, c.noTicket) << c.options;
        EXPECT_EQ(CountLogged("Option 'server-port' value '") - refusalsBefore, c.refused ? 1u : 0u) << c.options;
        GetContext().SetCommandLine(nullptr);
    }
    EXPECT_TRUE(Logged("Option 'server-port' value '70000' is not a port from 1 to 65534 - ignored"));
    // Three records without tickets, one warning.
    EXPECT_EQ(CountLogged("Connection tickets are off (option 'no-connection-ticket')"), 1u);
}

TEST_F(ConnectionOptionsTest, TheStandaloneFlagComesFromTheContext)
{
    EXPECT_FALSE(ke::studio::MakeSceneStreamServerOptions().standalone);
    GetContext().SetStandaloneServer(true);
    EXPECT_TRUE(ke::studio::MakeSceneStreamServerOptions().standalone);

    const ke::CommandLine commandLine("--server-port 6000", "/bin/kelvora");
    EXPECT_EQ(ke::studio::GetServerPortOption(commandLine), 6000);
    EXPECT_EQ(ke::studio::GetServerPortOption(ke::CommandLine()), std::nullopt);
}
} // namespace
