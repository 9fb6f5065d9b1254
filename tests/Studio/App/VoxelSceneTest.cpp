// When the frames make the voxel scene, in a windowless studio on the null
// adapter with stand-in sessions: a server once its first frame has passed,
// a client once both its streams are up (never while they are down), a
// server with its client beside it at the server's time, connecting that
// client then; what each side is asked to do with the scene; the lines the
// creation logs, once however often it is asked for.

#include "Core/Time/FrameBudget.h"
#include "Studio/App/Context.h"
#include "Studio/App/InProcessStudio.h"
#include "Studio/App/SessionHooks.h"
#include "Studio/App/StudioProcess.h"
#include "Support/TempDir.h"
#include "Support/TextSearch.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace
{
using ke::studio::Flavour;

struct StartRun
{
    // "frame:what" for every call of the sessions' voxel scene and connect
    // hooks, frames counted from 1.
    std::vector<std::string> events;
    // The client's connection upkeep (UI ping, handoff poll) runs every
    // frame, connected or not.
    int upkeeps = 0;
    std::string log;
    bool failed = true;
};

// Five frames of a studio whose client (if the flavour has one) has both
// streams up from frame `connectedFrom` on (0: never).
StartRun RunFrames(Flavour flavour, int connectedFrom)
{
    const ke::test::TempDir temp;
    const ke::test::InProcessStudio studio(temp.Path(), flavour);
    ke::studio::SessionHooks& hooks = ke::studio::GetSessionHooks();
    StartRun run;
    int frame = 0;
    const auto note = [&](const std::string& what) { run.events.push_back(std::to_string(frame) + ":" + what); };
    const bool server = flavour != Flavour::Client;
    const bool client = flavour != Flavour::Server;
    auto& preUpdate = server ? hooks.serverPreUpdate : hooks.clientPreUpdate;
    preUpdate = [&] {
        if (++frame == 5)
            ke::studio::GetContext().RequestExitApp("frames done");
    };
    hooks.createVoxelScene = [&](bool clientSide, bool) {
        note(clientSide ? "voxel scene (client side)" : "voxel scene (server side)");
        return true;
    };
    if (server)
    {
        hooks.serverClientCount = [] { return std::optional<uint32_t>(0); };
        hooks.serverCreateScene = [&] { note("server scene"); };
    }
    if (client)
    {
        hooks.clientIsConnected = [&] { return connectedFrom > 0 && frame >= connectedFrom; };
        hooks.clientBindVoxelScene = [&] { note("bind"); };
        hooks.clientConnectToServer = [&] { note("connect now"); };
        hooks.clientConnectWhenDue = [&] { note("connect when due"); };
        hooks.clientUpdateConnection = [&] { ++run.upkeeps; };
    }
    testing::internal::CaptureStdout();
    run.failed = studio.Run(server ? "kelvora-server" : "kelvora",
                            "--windowless 1 --idle-nullrenderer-server-fps 0 --auto-exit-after 30");
    run.log = testing::internal::GetCapturedStdout();
    return run;
}

TEST(VoxelSceneTest, EachFlavourMakesItWhenItsSidesAreReady)
{
    struct Case
    {
        const char* name;
        Flavour flavour;
        int connectedFrom;
        // "S" stands for the server's frame: the first whose frame counter
        // is at least 1.
        std::vector<std::string> events;
    };
    const std::vector<std::string> due = {"1:connect when due", "2:connect when due", "3:connect when due",
                                          "4:connect when due", "5:connect when due"};
    const Case cases[] = {
        {"server", Flavour::Server, 0, {"S:voxel scene (server side)", "S:server scene"}},
        {"client never connected", Flavour::Client, 0, due},
        // Asked for again in frames 4 and 5: made once.
        {"client connected in frame 3",
         Flavour::Client,
         3,
         {"1:connect when due", "2:connect when due", "3:voxel scene (client side)", "3:bind"}},
        {"server and client",
         Flavour::Studio,
         0,
         {"S:voxel scene (server side)", "S:server scene", "S:bind", "S:connect now"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A studio that ran before in this process left the counter above 0.
        const std::string serverFrame = ke::FrameBudget::Get().appFrame == 0 ? "2" : "1";
        std::vector<std::string> expected = c.events;
        for (std::string& event : expected)
            if (event.starts_with("S:"))
                event.replace(0, 1, serverFrame);
        const StartRun run = RunFrames(c.flavour, c.connectedFrom);
        ASSERT_FALSE(run.failed) << run.log;
        EXPECT_EQ(run.events, expected);
        EXPECT_EQ(run.upkeeps, c.flavour == Flavour::Server ? 0 : 5);
        const bool made = c.flavour != Flavour::Client || c.connectedFrom > 0;
        EXPECT_EQ(ke::test::Occurrences(run.log, "Creating FirstScene"), made ? 1u : 0u) << run.log;
        EXPECT_EQ(ke::test::Occurrences(run.log, "CreateServer; message sent to infra"), made ? 1u : 0u);
        if (made)
        {
            std::vector<std::string> lines{"Studio::Init done.", "Creating FirstScene", "FirstScene created",
                                           "CommonDB Initialized: 'true'"};
            if (c.flavour != Flavour::Client)
                lines.push_back("Creating Server Scene");
            lines.push_back("CreateServer; message sent to infra");
            EXPECT_EQ(ke::test::FirstOutOfOrder(run.log, lines), "") << run.log;
        }
    }
}
} // namespace
