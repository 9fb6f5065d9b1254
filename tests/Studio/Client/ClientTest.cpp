// The client object without its Lua state: the phases before Init, the
// connection watch over stream states and the clock, the credits text and
// the exit reason; and its UI over a closed connection and the shutdown.

#include "Core/Misc/MemoryUsageReport.h"
#include "Core/Time/FrameBudget.h"
#include "Studio/Client/ClientFixture.h"
#include "Support/NullAudio.h"
#include "UI/UI.h"
#include "UI/UIFont.h"
#include "UI/UIRpc.h"
#include "UI/Window.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace
{
using State = ke::network::ClientStream::ClientState;
using ke::studio::GetSceneStream;
using ke::studio::GetVoxelStream;

class ClientTest : public ke::test::ClientFixture
{
protected:
    void SetStreams(State state)
    {
        GetSceneStream()->SetClientState(state);
        GetVoxelStream()->SetClientState(state);
    }
    void At(double seconds) { ke::FrameBudget::Get().appTime = seconds; }
};

TEST_F(ClientTest, PhasesRunBeforeInit)
{
    client = std::make_unique<ke::studio::Client>();
    EXPECT_TRUE(Logged("Creating Client"));
    EXPECT_FALSE(client->GetLuaState().IsOpen());
    client->ReportSettledShaderCompiles();
    client->EarlyUpdate();
    client->FixedUpdate();
    client->Update();
    client->LateUpdate();
    EXPECT_EQ(client->GetScene(), nullptr);
    EXPECT_FALSE(client->GetLuaState().IsOpen());
}

TEST_F(ClientTest, ConnectionWatch)
{
    // Each step: the streams' state, whether the application is in the
    // background, the clock; then the expected losses handled and
    // reconnects asked for so far.
    struct Step
    {
        const char* what;
        State state;
        int lifecycle; // -1 to background, +1 to foreground, 0 none
        double time;
        uint32_t losses;
        uint32_t reconnects;
    };
    struct Case
    {
        const char* name;
        bool userDisconnect; // before the last step
        std::vector<Step> steps;
        // "Stream '...' failed with state '...'" lines: once per stream and
        // failure it enters, however many frames it stays failed.
        size_t failureLines;
    };
    const std::vector<Case> cases = {
        {"failure before ever healthy", false,
         {{"failed to connect", State::FailedToConnect, 0, 1.0, 0, 0},
          {"still failed", State::FailedToConnect, 0, 2.0, 0, 0},
          {"then lost", State::Disconnected, 0, 3.0, 0, 0}},
         4},
        {"lost in the background, back in the foreground", false,
         {{"connected", State::Connected, 0, 1.0, 0, 0},
          {"background", State::Connected, -1, 2.0, 0, 0},
          {"lost", State::Disconnected, 0, 3.0, 1, 0},
          {"foreground", State::Disconnected, +1, 4.0, 1, 1}},
         2},
        {"lost 25 s after the foreground", false,
         {{"foreground", State::Connected, +1, 10.0, 0, 0},
          {"lost", State::Disconnected, 0, 35.0, 1, 0},
          {"later", State::Disconnected, 0, 36.0, 1, 0}},
         2},
        {"lost 5 s after the foreground", false,
         {{"foreground", State::Connected, +1, 10.0, 0, 0}, {"lost", State::Disconnected, 0, 15.0, 1, 1}},
         2},
        {"user disconnect, then both streams fail", true,
         {{"connected", State::Connected, +1, 10.0, 0, 0},
          {"disconnected", State::Disconnected, 0, 11.0, 1, 0},
          {"still", State::Disconnected, 0, 12.0, 1, 0}},
         2},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const size_t failuresBefore = CountLogged("failed with state '");
        const size_t disconnectsBefore = CountLogged("Disconnect requested by the player - returning to the Connect screen");
        client = std::make_unique<ke::studio::Client>();
        // The query may hold a one-use code: no log line shows it.
        client->SetCorvaneURL("https://example.invalid/play/x?h=secret-code");
        for (size_t i = 0; i < c.steps.size(); ++i)
        {
            const Step& step = c.steps[i];
            SCOPED_TRACE(step.what);
            At(step.time);
            if (step.lifecycle < 0)
                client->OnEnterBackground();
            else if (step.lifecycle > 0)
                client->OnEnterForeground();
            if (c.userDisconnect && i == 1)
                client->DisconnectByUser("bye");
            SetStreams(step.state);
            client->LateUpdate();
            EXPECT_EQ(client->GetLossesHandled(), step.losses);
            EXPECT_EQ(client->GetReconnectCount(), step.reconnects);
        }
        EXPECT_EQ(CountLogged("failed with state '") - failuresBefore, c.failureLines);
        EXPECT_EQ(CountLogged("Disconnect requested by the player - returning to the Connect screen") -
                      disconnectsBefore,
                  c.userDisconnect ? 1u : 0u);
        EXPECT_FALSE(Logged("secret-code"));
        if (c.userDisconnect)
        {
            EXPECT_FALSE(client->IsReconnectRequested());
            EXPECT_TRUE(client->IsLuaReloadRequested());
            EXPECT_EQ(client->StatusTexts().Get().disconnectReason, "");
        }
        client.reset();
    }
    At(0.0);
}

// The client's share of the memory report names the UI, the audio
// interface and the UI stream's send queue, before and after Init.
TEST_F(ClientTest, MemoryStatsNameTheUIAudioAndSendQueue)
{
    client = std::make_unique<ke::studio::Client>();
    ke::MemoryUsageReport before;
    client->AddMemoryStats(before);
    EXPECT_TRUE(before.counts.contains("Net Send Queue"));
    EXPECT_FALSE(before.counts.contains("Audio Sources")) << "no audio before Init";
    client.reset();

    ASSERT_TRUE(ke::test::kNullAudio);
    StartClient();
    ke::MemoryUsageReport report;
    client->AddMemoryStats(report);
    EXPECT_EQ(report.counts.at("Net Send Queue"), 0u);
    EXPECT_TRUE(report.counts.contains("Audio Sources"));
    EXPECT_TRUE(report.bytes.contains("Audio Buffers"));
    EXPECT_GT(report.uiBytes, 0u);
}

// A client whose UI folder holds the two windows shown at start and one
// more, with a script-made window and queued server traffic on top.
class ClientUITest : public ClientTest
{
protected:
    void SetUp() override
    {
        ClientTest::SetUp();
        const std::filesystem::path folder = Root() / "app/Sdk/NewUI";
        std::filesystem::create_directories(folder);
        {
            ke::ui::UI maker{nullptr};
            maker.Init();
            maker.mUIFolder = folder;
            for (const char* name : {"UI Dock Space", "KE Init", "Inventory"})
                maker.AddWindow(name);
            ASSERT_TRUE(maker.SaveUI());
        }
        StartClient();
        EXPECT_EQ(Visible(), "KE Init,UI Dock Space");
        ASSERT_EQ(Run("local made = UI:AddWindow('Made') made.visible = true return UI:WindowByName('Made') ~= nil"),
                  "true");
        UI().FindWindowByName("KE Init")->SetVisible(false);
        UI().FindWindowByName("Inventory")->SetVisible(true);
        UI().QueueServerRpc({ke::Guid{1, 2}, "Buy", ""});
        UI().QueueWindowEvent({ke::ui::WindowEventKind::Visibility, ke::Guid{1, 2}, {}, true});
        ASSERT_EQ(Visible(), "Inventory,Made,UI Dock Space");
    }

    ke::ui::UI& UI() const { return *client->GetUI(); }

    // The names of the visible windows, sorted, the overlays ("__...")
    // aside.
    std::string Visible() const
    {
        std::set<std::string> visible;
        for (const std::shared_ptr<ke::ui::Window>& window : UI().mWindows)
            if (window->IsVisible() && !window->mName.starts_with("__"))
                visible.insert(window->mName);
        std::string names;
        for (const std::string& name : visible)
            names.append(names.empty() ? "" : ",").append(name);
        return names;
    }
};

// How a connection ends, and whether the client closed it itself.
struct CloseCase
{
    const char* name;
    std::function<void(ke::studio::Client&)> close;
    bool byClient;
};

class ClientUICloseTest : public ClientUITest, public ::testing::WithParamInterface<CloseCase>
{
};

// The user's disconnect and the client's own reset of its streams close the
// connection: the next UI step finds the UI as at start, the session's
// traffic and windows gone, once. A server that drops the connection leaves
// the UI as it was.
TEST_P(ClientUICloseTest, ClosingTheConnectionStartsTheUIAgain)
{
    const CloseCase& c = GetParam();
    const std::shared_ptr<ke::ui::Window> dock = UI().mWindows.front();
    SetStreams(State::Connected);
    client->LateUpdate();
    UI().QueueServerRpc({ke::Guid{1, 2}, "Buy", ""});

    c.close(*client);
    client->UpdateUI();
    if (c.byClient)
    {
        EXPECT_TRUE(dock->mDestroyed);
        EXPECT_EQ(client->GetScreenLabelWindow(), nullptr);
        EXPECT_EQ(UI().FindWindowByName("Made"), nullptr);
        EXPECT_EQ(Visible(), "KE Init,UI Dock Space");
        EXPECT_TRUE(UI().TakeServerRpcs().empty());
        EXPECT_TRUE(UI().TakeWindowEvents().empty());
        EXPECT_EQ(Run("return UI:WindowByName('KE Init').visible"), "true") << "the scripts see the new windows";
    }
    else
    {
        EXPECT_FALSE(dock->mDestroyed);
        EXPECT_EQ(Visible(), "Inventory,Made,UI Dock Space");
        EXPECT_FALSE(UI().TakeServerRpcs().empty());
    }
    const std::shared_ptr<ke::ui::Window> after = UI().mWindows.front();
    client->LateUpdate();
    EXPECT_EQ(UI().mWindows.front(), after) << "one reset per close";
}

INSTANTIATE_TEST_SUITE_P(
    Closers, ClientUICloseTest,
    ::testing::Values(CloseCase{"UserDisconnect", [](ke::studio::Client& c) { c.DisconnectByUser("bye"); }, true},
                      CloseCase{"ClientReset",
                                [](ke::studio::Client& c) { c.ResetConnection("message 3 did not arrive"); }, true},
                      CloseCase{"ServerDrop",
                                [](ke::studio::Client&) {
                                    GetSceneStream()->SetClientState(State::Disconnected);
                                    GetVoxelStream()->SetClientState(State::Disconnected);
                                },
                                false}),
    [](const ::testing::TestParamInfo<CloseCase>& info) { return std::string(info.param.name); });

TEST_F(ClientUITest, ShutdownResetsTheUIWhileTheClientStillHoldsIt)
{
    const std::shared_ptr<ke::ui::Window> dock = UI().mWindows.front();
    ASSERT_NE(UI().GetFontRegular(), nullptr);
    client->Shutdown();
    EXPECT_TRUE(dock->mDestroyed);
    EXPECT_TRUE(UI().mWindows.empty());
    EXPECT_EQ(client->GetScreenLabelWindow(), nullptr);
    EXPECT_TRUE(UI().TakeServerRpcs().empty());
    EXPECT_TRUE(UI().TakeWindowEvents().empty());
    EXPECT_EQ(UI().GetFontRegular(), nullptr);
    EXPECT_EQ(ke::ui::GetUIFonts().regular, nullptr);
}

// Closing the Lua state runs the scripts' finalizers, which may still call
// the client they were given.
TEST_F(ClientTest, DeletingTheClientClosesItsLuaStateWhileTheClientIsWhole)
{
    StartClient();
    ASSERT_EQ(Run("local function bye() Client:WriteToScreen('bye', Vec2(0, 0), Vec2(0, 0), Color(1, 1, 1, 1), 0) end "
                  "bye() Kept = setmetatable({}, {__gc = bye})"),
              "");
    client.reset();
}

TEST_F(ClientTest, CreditsPutKelvoraFirstAndTheOthersUnderHeaders)
{
    const std::filesystem::path folder = Root() / "credits";
    std::filesystem::create_directories(folder);
    for (const auto& [name, text] : std::vector<std::pair<std::string, std::string>>{
             {"Kelvora.txt", "K"}, {"Alpha.txt", "A"}, {"Beta.md", "B"}})
        std::ofstream(folder / name) << text;
    const std::string credits = ke::studio::Client::BuildCredits(folder.string());
    EXPECT_EQ(credits.rfind("K\n\n", 0), 0u) << credits;
    EXPECT_NE(credits.find("\n\n======== Alpha ========\nA"), std::string::npos) << credits;
    EXPECT_NE(credits.find("\n\n======== Beta ========\nB"), std::string::npos) << credits;
    EXPECT_EQ(ke::studio::Client::BuildCredits((Root() / "none").string()), "");
}

TEST_F(ClientTest, CloseAppKeepsAnEarlierExitReason)
{
    client = std::make_unique<ke::studio::Client>();
    ke::studio::Context& context = ke::studio::GetContext();
    context.RequestExitApp("first");
    client->CloseApp();
    EXPECT_EQ(context.GetExitReason(), "first");
    context.Reset();
}
} // namespace
