// The Lua type "Server" in a server state made by the program's
// registration: its documentation record (order, texts, sides), the small
// bodies as a table of calls and answers, and the calls a hostile script
// makes, each refused with its text while the server goes on.

#include "CorvaneServerFixture.h"
#include "FakeServerStream.h"

#include "Core/Asset/Asset.h"
#include "Core/Script/Bind/LuaBind.h"
#include "Core/Script/LuaDocClass.h"
#include "Core/Services/OSServices.h"
#include "Core/Thread/Dispatcher.h"
#include "Core/Thread/ThreadPool.h"
#include "Scene/Component.h"
#include "Scene/Object.h"
#include "Scene/Prefab.h"
#include "Studio/Kelvora/FirstScene.h"
#include "Studio/Programs/Registration/Registration.h"
#include "Studio/Server/ClientContext.h"
#include "Support/StudioTypes.h"
#include "Support/FileText.h"
#include "UI/UIRpc.h"
#include "game_core/kvStreaming.h"
#include "kvPhys/ObjWorld.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace
{
namespace fs = std::filesystem;

class ServerLuaApiTest : public ke::test::CorvaneServerFixture
{
protected:
    void SetUp() override
    {
        ke::test::RegisterStudioTypesOnce();
        CorvaneServerFixture::SetUp();
        ke::studio::GetContext().SetUserDataPath(m_temp.Path() / "User");
        ke::studio::GetContext().SetMainDispatcher(std::make_shared<ke::Dispatcher>("main dispatcher"));
        ke::studio::Server::Hooks().registerLua = [](ke::LuaState& lua) {
            ke::studio::LuaReg_Studio(ke::lua::StateView(lua.state->Lua()), false, true);
        };
        stream = ke::test::FakeServerStream::GiveTo(*server);
        server->RegisterLua();
    }
    void TearDown() override
    {
        server.reset();
        ke::studio::Server::Hooks().registerLua = nullptr;
        CorvaneServerFixture::TearDown();
    }

    ke::lua::StateView Lua() { return ke::lua::StateView(server->GetLua().state->Lua()); }
    // The chunk's first value as text, or "error: <message>".
    std::string Run(const std::string& chunk)
    {
        const ke::lua::ProtectedResult result = Lua().Run("local r = (function() " + chunk + " end)() return tostring(r)");
        if (!result)
            return "error: " + result.error.substr(0, result.error.find('\n'));
        return result.values.empty() ? "" : result.values[0].As<std::string>();
    }

    ke::test::FakeServerStream* stream = nullptr;
};

TEST_F(ServerLuaApiTest, TheDocumentationListsEveryMemberInOrderAsServerOnly)
{
    const ke::lua::StateView lua = Lua();
    lua.Set("doc", ke::LuaDocClass::GetBindingsTable(lua));
    const std::string listing = Run(R"(
        local c = doc.Classes.Server
        local out = {tostring(c.onServer), tostring(c.onClient), tostring(c.isDeprecated)}
        for _, p in ipairs(c.properties) do out[#out + 1] = p.name end
        for _, f in ipairs(c.functions) do out[#out + 1] = f.name end
        return table.concat(out, ",")
    )");
    EXPECT_EQ(listing,
              "true,false,false,"
              "clientID,settings,"
              "GetClients,IsVRClient,DisconnectClient,LuaReset,"
              "InsertPrefab,MakePrefab,UpdatePrefab,GetInsertPrefabStats,PreloadVDRsForPrefab,"
              "SaveScene,SaveSceneHierarchy,AutoSaveScene,IsHierarchyDirty,ReportHierarchyDirty,SaveSceneAs,"
              "SaveSceneAsFileExists,SaveToPlayScene,NewScene,OpenScene,DeleteCorvaneAsset,GetCurrentScene,"
              "ReloadScene,ResizeTerrain,ResetSceneToInitState,BackupCorvane,"
              "GetMemoryUsage,GetMemoryLimit,GetErrors,GetMaxConnections,"
              "HttpPost,HttpGet,HttpDownload,TrackAnalytics,"
              "GetPing,GetSceneSendQueueMax,"
              "MakeUrlForAsset,CaptureObjectThumbnail,MakeThumbnailForAsset,"
              "GetStreamingStats,GetVolumeDbInfo,GetVolumeDbStats,GetMainDispatcherStats,"
              "GetCollectionPreferredLoad,SetCollectionPreferredLoad,GenTestVoxelScene,GenTestVoxelScene2,"
              "GenTestVoxelScene3,MakeVoxelScene,RebuildLODsBrightnessMethod,RebuildLODsGradientMethod,"
              "ShowAllNormalsPerVoxel,ShowAllNormalsPerBT,PBRTranscodeToPBR0Ver1");
    // Every documented function is bound.
    EXPECT_EQ(Run(R"(
        local missing = {}
        for _, f in ipairs(doc.Classes.Server.functions) do
            if Server[f.name] == nil then missing[#missing + 1] = f.name end
        end
        return #doc.Classes.Server.functions .. " " .. table.concat(missing, ",")
    )"),
              "53 ");
}

// The annotations as an editor reads them: a valid Lua file with the class,
// its two fields and its 53 functions.
// KE:GetScript on the server reads the Corvane's scripts, only inside it.
TEST_F(ServerLuaApiTest, GetScriptReadsTheServersScriptsInsideItsRoots)
{
    AddFile("lib/util.lua", "-- corvane util");
    ke::studio::SetServer(server.get());
    EXPECT_EQ(Run("return KE:GetScript('lib/util.lua')"), "-- corvane util");
    EXPECT_EQ(Run("return KE:GetScript('lib\\\\util.lua')"), "-- corvane util");
    for (const char* outside : {"../../../etc/passwd", "/etc/passwd", "missing.lua"})
        EXPECT_EQ(Run(std::string("return KE:GetScript('") + outside + "')"), "") << outside;
    ke::studio::SetServer(nullptr);
    EXPECT_EQ(Run("return KE:GetScript('lib/util.lua')"), "") << "no server, no text";
}

// KE:GetFolders in the server state names the session's folders; a folder
// that does not apply is absent.
TEST_F(ServerLuaApiTest, GetFoldersNamesTheServersFolders)
{
    ke::studio::GetContext().SetCommonAssetsPath(m_temp.Path() / "Common");
    const std::string listing = R"(
        local f = KE:GetFolders()
        local out = {}
        for _, key in ipairs({"appData", "userData", "corvane", "voxels", "sysScripts", "persist", "commonAssets"}) do
            out[#out + 1] = key .. "=" .. tostring(f[key])
        end
        return table.concat(out, ",")
    )";
    const std::string data = ke::PathToUtf8(ke::studio::GetContext().GetAppDataPath());
    const std::string user = ke::PathToUtf8(m_temp.Path() / "User");
    const std::string common = ke::PathToUtf8(m_temp.Path() / "Common");
    ke::studio::SetServer(server.get());
    EXPECT_EQ(Run(listing), "appData=" + data + ",userData=" + user + ",corvane=" + data + "/Sdk/Corvane,voxels=" +
                                data + "/Sdk/Corvane/Voxels,sysScripts=" + data + "/Studio/Script,persist=nil," +
                                "commonAssets=" + common);
    ke::studio::SetServer(nullptr);
    EXPECT_EQ(Run(listing), "appData=" + data + ",userData=" + user +
                                ",corvane=nil,voxels=nil,sysScripts=nil,persist=nil,commonAssets=nil");
}

TEST_F(ServerLuaApiTest, TheEmmyLuaAnnotationsAreValidLua)
{
    const ke::lua::StateView lua = Lua();
    lua.Set("doc", ke::LuaDocClass::GetBindingsTable(lua));
    const std::string emmy = Run(R"(
        local c = doc.Classes.Server
        local out = {"---@class Server"}
        for _, p in ipairs(c.properties) do out[#out + 1] = "---@field " .. p.name .. " " .. p.type end
        out[#out + 1] = "Server = {}"
        for _, f in ipairs(c.functions) do
            out[#out + 1] = "--- " .. f.description:gsub("\n", " ")
            local names = {}
            for _, p in ipairs(f.params) do
                out[#out + 1] = "---@param " .. p.name .. " " .. p.type
                names[#names + 1] = p.name
            end
            for _, r in ipairs(f.returns) do out[#out + 1] = "---@return " .. r.type end
            out[#out + 1] = "function Server:" .. f.name .. "(" .. table.concat(names, ", ") .. ") end"
        end
        return table.concat(out, "\n")
    )");
    const fs::path file = m_temp.Path() / "server_api.lua";
    std::ofstream(file) << emmy << "\n";
    EXPECT_EQ(std::system((std::string(KE_LUAC " -p '") + file.string() + "'").c_str()), 0) << emmy;
    size_t functions = 0;
    for (size_t at = emmy.find("\nfunction Server:"); at != std::string::npos; at = emmy.find("\nfunction Server:", at + 1))
        ++functions;
    EXPECT_EQ(functions, 53u);
    for (const char* line : {"---@field clientID int", "---@field settings ServerSceneSettings",
                             "function Server:HttpDownload(url, headers, destPathInCorvane, onResponse) end",
                             "---@param terrain Asset", "---@return int"})
        EXPECT_NE(emmy.find(line), std::string::npos) << line;
}

TEST_F(ServerLuaApiTest, TheSmallBodiesAnswerAsDocumented)
{
    const struct
    {
        const char* chunk;
        const char* answer;
    } cases[] = {
        {"return Server.clientID", "0"},
        {"return #Server:GetClients()", "0"},
        {"return Server:IsVRClient(5)", "false"},
        {"return Server:GetPing(5)", "-1.0"},
        {"return Server:GetMaxConnections()", "32"},
        {"return Server:GetSceneSendQueueMax()", "0"},
        {"Server:PBRTranscodeToPBR0Ver1() return 'done'", "done"},
        {"return Server:GetCurrentScene()", "nil"},
        {"return Server:IsHierarchyDirty()", "false"},
        {"return #Server:GetInsertPrefabStats()", "0"},
        {"return type(Server:GetStreamingStats())", "table"},
        {"return Server:RebuildLODsGradientMethod()", "false"},
        {"return Server:RebuildLODsGradientMethod(Vec3i(4, 4, 4), Vec3i(0, 0, 0))", "false"},
        {"return Server:ShowAllNormalsPerBT(0)", "false"},
        {"return Server:GetCollectionPreferredLoad(0)", "0"},
        {"return Server:SaveSceneAs('my_level 2!')", "true"},
        {"return Server:GetCurrentScene().name", "my level 2"},
        {"return Server:SaveSceneAsFileExists('my_level 2!')", "true"},
        {"return Server:SaveToPlayScene()", "false"},
        {"return Server:InsertPrefab(nil)", "error: Null asset."},
        {"return Server:UpdatePrefab(Scene.root)", "error: Invalid object"},
        {"return Server:MakePrefab(nil)", "nil"},
    };
    server->GetScene()->StoreSavedState();
    for (const auto& c : cases)
        EXPECT_EQ(Run(c.chunk), c.answer) << c.chunk;
    EXPECT_TRUE(Logged("SaveToPlayScene: terrain save failed: voxel DB not available in this build"));

    // The limit the scene stream takes from the option: a value it ignores
    // leaves its default.
    for (const auto& [option, answer] : std::vector<std::pair<const char*, const char*>>{
             {"1", "2"}, {"40", "40"}, {"99999999999", "32"}, {"many", "32"}})
    {
        m_commandLine = ke::CommandLine(std::string("--max-connections=") + option, "kelvora-server");
        EXPECT_EQ(Run("return Server:GetMaxConnections()"), answer) << option;
    }

    Run("Server:DisconnectClient(5) Server:DisconnectClient(5)");
    server->CheckProcessConnections();
    ASSERT_EQ(stream->disconnected.size(), 1u) << "queued once";
    EXPECT_EQ(stream->disconnected[0].first, 5u);

    Run("Server:LuaReset()");
    EXPECT_TRUE(server->TakeLuaResetRequest());
}

// Client ids count up without end: a VR client past the 65,536th is asked
// for by its own id, not by the id it shares its low bits with.
TEST_F(ServerLuaApiTest, IsVRClientAsksForTheWholeClientId)
{
    for (const uint64_t id : {1u, 65537u})
        stream->Connect(id);
    server->CheckProcessConnections();
    ke::XFile vr;
    vr.WriteUInt8(1);
    server->OnServerMessage(65537, ke::NetMsgType::Acknowledgment, {}, vr);
    server->CheckProcessConnections();
    server->ReceiveUIandSyncMessages();
    EXPECT_EQ(Run("return Server:IsVRClient(65537)"), "true");
    EXPECT_EQ(Run("return Server:IsVRClient(1)"), "false");
    EXPECT_EQ(Run("return Server:IsVRClient(-1)"), "false");
}

// "clientID" names the client whose window call a server-side window script
// is handling, and is 0 again once the call is done.
TEST_F(ServerLuaApiTest, ClientIdNamesTheCallerOfAWindowCall)
{
    // Window scripts run through the system's error handler, which the state
    // reads through the asset database.
    ke::Assets::UpdateAssetByFile(ke::PathToUtf8(InstallErrorHandler()), ke::AssetFileAdded);
    server->ReloadLua();
    // A window script where the server looks for them, in the app data.
    const fs::path file = ke::studio::GetContext().GetAppDataPath() / "Sdk/NewUI/who.lua";
    fs::create_directories(file.parent_path());
    std::ofstream(file) << R"lua(
local Who = { serverRpc = true }
function Who:Ask(client) seen[#seen + 1] = Server.clientID .. "/" .. client end
return Who
)lua";
    const auto script = ke::Assets::UpdateAssetByFile(ke::PathToUtf8(file), ke::AssetFileAdded);
    ASSERT_NE(script, nullptr);
    ASSERT_EQ(Run("seen = {} return 'ok'"), "ok");
    stream->Connect(7);
    stream->Connect(8);
    server->CheckProcessConnections();
    const ke::Guid window{0x77, 0x1};
    for (const uint64_t id : {7u, 8u})
    {
        ke::studio::ClientContext* context = server->FindClientContext(id).get();
        ASSERT_NE(context, nullptr);
        // The window opens in one frame and is called in the next.
        for (const bool call : {false, true})
        {
            ke::XFile message;
            if (call)
                ke::ui::WriteWindowChunks(message, {}, {{window, "Ask", ""}});
            else
                ke::ui::WriteWindowChunks(message,
                                          {{ke::ui::WindowEventKind::Opened, window, ke::AssetLink(script), true}}, {});
            ke::XFile data(message.data.data(), message.data.size());
            bool filesChanged = false;
            context->ReceiveMessage(data, &filesChanged);
            context->Update();
        }
    }
    EXPECT_EQ(Run("return table.concat(seen, ',')"), "7/7,8/8");
    EXPECT_EQ(Run("return Server.clientID"), "0");
}

TEST_F(ServerLuaApiTest, StreamingStatsListActiveRecordsInSlotOrderWithTheirConversions)
{
    EXPECT_EQ(Run("return #Server:GetStreamingStats()"), "0") << "no client connected";
    const struct
    {
        float freq, data, lag;
        int64_t lagUs;
        float lagMult, freqMult;
        int32_t lagState, freqState;
        const char* answer;
    } cases[] = {
        {0.5f, 0.256f, 1.0f, 25000, 1.0f, 0.5f, 1, 2, "50 26 100 26 25 100 FLOWING 50 JAMMING"},
        {0.254f, 1.0f, 1.0f, -1999, 0.999f, 0.0f, 3, 0, "25 100 100 25 -1 99 STALLING 0 NOT_SET"},
        {1.0f, 0.0f, 0.9f, 999, 0.016f, 1.0f, 7, -1, "100 0 90 0 0 1 invalid 100 invalid"},
    };
    ke::kvstreaming::_KvStreaming& engine = ke::kvstreaming::Engine();
    const char* fields = "local out = {} for _, s in ipairs(Server:GetStreamingStats()) do out[#out + 1] = "
                         "table.concat({s.freqRatioPct, s.dataRatioPct, s.lagRatioPct, s.finalRatioPct, "
                         "s.senderRecvLagDeviation, s.senderRecvLagMultPct, s.senderRecvLagDeviationFlowState, "
                         "s.senderRecvFreqMultPct, s.senderRecvFreqFlowState}, ' ') end return out[1]";
    for (const auto& c : cases)
    {
        ke::kvstreaming::ClientRecord& record = engine.GetClientRecord(5);
        record.clientId = 42;
        record.flow.silence.fraction = c.freq;
        record.flow.dataVolume.fraction = c.data;
        record.flow.lag.fraction = c.lag;
        record.flow.peerReport.lagUs = c.lagUs;
        record.flow.peerReport.lagFraction = c.lagMult;
        record.flow.peerReport.msgFreqFraction = c.freqMult;
        record.flow.peerReport.lagState = c.lagState;
        record.flow.peerReport.msgFreqState = c.freqState;
        EXPECT_EQ(Run(fields), c.answer) << c.answer;
    }
    // Slot order, not id order; free and released slots are left out.
    engine.GetClientRecord(2).clientId = 77;
    engine.GetClientRecord(3).clientId = ke::kvstreaming::kReleasedClientId;
    engine.GetClientRecord(2).flow.settings.stallingSendRate = 13000000;
    EXPECT_EQ(Run("local out = {} for _, s in ipairs(Server:GetStreamingStats()) do "
                  "out[#out + 1] = s.clientID .. '/' .. s.stallingSendBPS end return table.concat(out, ',')"),
              "77/13000000,42/13000000");
    for (int32_t slot : {2, 3, 5})
        engine.GetClientRecord(slot).Reset();
}

TEST_F(ServerLuaApiTest, DispatcherStatsAreThisFramesTaskTimesInMilliseconds)
{
    EXPECT_EQ(Run("return next(Server:GetMainDispatcherStats())"), "nil");
    ke::studio::GetContext().AddFrameTaskTime("Load scene", 0.0025);
    ke::studio::GetContext().AddFrameTaskTime("Load scene", 0.001);
    ke::studio::GetContext().AddFrameTaskTime("Send", 0.0);
    EXPECT_EQ(Run("local s = Server:GetMainDispatcherStats() return s['Load scene'] .. ' ' .. s.Send"), "3.5 0.0");
    ke::studio::GetContext().ClearFrameTaskTimes();
}

TEST_F(ServerLuaApiTest, VolumeDbTablesReportCollectionsPensAndCounters)
{
    EXPECT_EQ(Run("return Server:GetVolumeDbStats()"), "nil") << "no voxel scene";
    EXPECT_EQ(Run("return #Server:GetVolumeDbInfo()"), "0");
    {
        ke::studio::FirstScene voxels(false, false);
        server->GetScene()->SetVoxelScene(&voxels);
        voxels.ClearCollection(0);
        ASSERT_EQ(voxels.SetupAsyncImpexCollection(0, false, ""), 0);
        _KvVPlotterHead* head = voxels.GetPlotterHeads().Get(0);
        ASSERT_NE(head, nullptr);
        _KvVPlotterHead::Pen& pen = head->levelCaches[0];
        ke::database::ILayer* volume = pen.slots[0].layer;
        ASSERT_NE(volume, nullptr);
        for (int32_t x = 0; x < 10; ++x)
            volume->GetBtForWrite(uint32_t(pen.slots[0].lodIndex), ke::database::CellPos{x, 0, 0})
                .GetBtForWrite()[0] = 1;
        ASSERT_EQ(pen.slots[0].lod->GetBtCount(), 10u);

        EXPECT_EQ(Run("local out = {} for _, c in ipairs(Server:GetVolumeDbInfo()) do "
                      "out[#out + 1] = c.collectionId end return table.concat(out, ',')"),
                  "0")
            << "collection 2 is never listed";
        EXPECT_EQ(Run("local c = Server:GetVolumeDbInfo()[1] local l = c.pens[1].layers[1] "
                      "return table.concat({c.penC == #c.pens and 'pens' or 'bad', c.pens[1].penIndex, "
                      "l.ldescrIndex, l.layerName, l.btC, l.approxSizeBytes, "
                      "c.pens[1].unusedLDescrC + #c.pens[1].layers}, ' ')"),
                  "pens 0 0 " + volume->name + " 10 640 92");

        // A pen whose slot lost its layer or its level.
        pen.slots[0].lod = nullptr;
        EXPECT_EQ(Run("local l = Server:GetVolumeDbInfo()[1].pens[1].layers[1] "
                      "return tostring(l.btC) .. ' ' .. l.error"),
                  "nil Pen LOD not initialized - DB initialized badly, corrupted or not loaded fully?");
        pen.slots[0].layer = nullptr;
        EXPECT_EQ(Run("local l = Server:GetVolumeDbInfo()[1].pens[1].layers[1] "
                      "return tostring(l.layerName) .. ' ' .. l.error"),
                  "nil Pen layer consistency check failed - was DB reloaded while ph was not re-initialized after?");
        pen.BindLayers(head->layerManager);

        EXPECT_EQ(Run("local out = {} for _, c in ipairs(Server:GetVolumeDbStats()) do out[#out + 1] = "
                      "c.collectionId .. ':' .. type(c.mem) .. ':' .. c.perf.pageHitRatio .. ':' .. "
                      "c.perf.pageMissRatio .. ':' .. c.perf.pageDiskReadAvgDurationMs end "
                      "return table.concat(out, ',')"),
                  "0:table:1.0:0.0:0.0,2:table:1.0:0.0:0.0");
        EXPECT_EQ(Run("return Server:GetVolumeDbStats()[1].mem.currentBlockCount >= 0"), "true");

        // A collection id is a whole number: a fraction, NaN or a number past
        // any int names no collection, and leaves collection 0 alone.
        Run("Server:SetCollectionPreferredLoad(0, 7)");
        ASSERT_EQ(Run("return Server:GetCollectionPreferredLoad(0)"), "7");
        for (const char* id : {"0.5", "0/0", "1e300", "-1e300", "2^32"})
        {
            EXPECT_EQ(Run(std::string("return Server:GetCollectionPreferredLoad(") + id + ")"), "0") << id;
            Run(std::string("Server:SetCollectionPreferredLoad(") + id + ", 9)");
            EXPECT_EQ(Run("return Server:GetCollectionPreferredLoad(0)"), "7") << id;
        }
        EXPECT_TRUE(Logged("Invalid collection id : 0.5"));

        // An exponent past any int is no small one with its high bits lost.
        _KvVPlotterHead::Pen& level0 = voxels.GetPlotterHeads().Get(0)->levelCaches[0];
        const int sdp = level0.VoxelShift();
        Run("Server:ResizeTerrain((1 << 32) + 1)");
        EXPECT_EQ(level0.VoxelShift(), sdp);
        EXPECT_TRUE(Logged("Server::ResizeTerrain: PoT delta 4294967297 is past any terrain size"));
        server->GetScene()->SetVoxelScene(nullptr);
    }
    QvObjWorld::TearDown();
}

TEST_F(ServerLuaApiTest, ErrorsAreTheLastThirtyNewestFirst)
{
    for (int i = 1; i <= 31; ++i)
        KE_LOG_ERROR("api error {}", i);
    EXPECT_EQ(Run("local e = Server:GetErrors() "
                  "return #e .. ' ' .. e[1]:match('api error %d+') .. ' ' .. e[30]:match('api error %d+')"),
              "30 api error 31 api error 2");
}

TEST_F(ServerLuaApiTest, MemoryIsTheResidentSetAndTheHostsOrGroupsLimit)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    int64_t residentKB = 0;
    while (std::getline(status, line))
        if (line.starts_with("VmRSS:"))
            residentKB = std::stoll(line.substr(6));
    const double usage = std::stod(Run("return Server:GetMemoryUsage()"));
    EXPECT_NEAR(usage, residentKB / 1024.0, residentKB / 1024.0 * 0.05 + 1.0);
    const std::optional<int64_t> limit = ke::system::GetMemoryLimitMB();
    EXPECT_EQ(Run("return Server:GetMemoryLimit()"), limit ? std::to_string(*limit) : "nil");
}

TEST_F(ServerLuaApiTest, HostileCallsGetTheirTextAndWriteNothingOutside)
{
    // A link that the Corvane brings, out to a folder beside it.
    const fs::path outside = m_temp.Path() / "User/outside";
    fs::create_directories(outside);
    fs::create_directory_symlink(outside, corvane / "out");
    const std::string invalid = "error: HttpDownload: invalid destination path: ";
    const struct
    {
        const char* chunk;
        std::string answer;
    } cases[] = {
        {"Server:HttpDownload('http://127.0.0.1:1/', {}, '../x', print)", invalid + "../x"},
        {"Server:HttpDownload('http://127.0.0.1:1/', {}, 'a..b', print)", invalid + "a..b"},
        {"Server:HttpDownload('http://127.0.0.1:1/', {}, 'C:x', print)", invalid + "C:x"},
        {"Server:HttpDownload('http://127.0.0.1:1/', {}, '/x', print)", invalid + "/x"},
        {"Server:HttpDownload('http://127.0.0.1:1/', {}, '\\\\x', print)", invalid + "\\x"},
        {"Server:HttpDownload('http://127.0.0.1:1/', {}, '', print)", invalid},
        {"Server:HttpDownload('http://127.0.0.1:1/', {}, 'out/x.png', print)", invalid + "out/x.png"},
        {"return Server:SaveSceneAs('../../x')", "true"},
        {"return Server:DeleteCorvaneAsset(nil)", "false"},
        {"return Server:OpenScene(nil)", "false"},
        {"Server:MakeVoxelScene(4, 2, 3, 0)", "error: MakeVoxelScene: patternSize must be 1 or more, not 0"},
        {"Server:MakeVoxelScene(-4, 2, -3, 2) return 'went on'", "went on"},
        {"return Server:ShowAllNormalsPerBT(25)", "false"},
        {"return Server:ShowAllNormalsPerVoxel(-1)", "false"},
        {"Server:RebuildLODsBrightnessMethod(Vec3i(9, 9, 9), Vec3i(0, 0, 0)) return 'went on'", "went on"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Run(c.chunk), c.answer) << c.chunk;
    EXPECT_TRUE(fs::exists(corvane / "Scenes/x.keScene"));
    EXPECT_EQ(server->GetHttpJobCount(), 0u) << "no refused download started a job";
    for (const auto& entry : fs::directory_iterator(m_temp.Path()))
        EXPECT_TRUE(entry.path().filename() == "Data" || entry.path().filename() == "User")
            << entry.path().filename();
}

TEST_F(ServerLuaApiTest, AnAssetUrlLeavesACleanCopyAndSaysUploadsAreOff)
{
    const auto texture = AddFile("Textures/my stone (1).png", "png");
    const auto plain = AddFile("Textures/@#$", "raw");
    ASSERT_TRUE(texture && plain);
    Lua().Set("texture", texture);
    Lua().Set("plain", plain);
    EXPECT_EQ(Run("Server:MakeUrlForAsset(texture, print, print)"),
              "error: Can't make URL for asset, S3 not enabled");
    EXPECT_EQ(Run("Server:MakeUrlForAsset(plain, print, print)"), "error: Can't make URL for asset, S3 not enabled");
    std::vector<std::string> copies;
    for (const auto& entry : fs::directory_iterator(m_temp.Path() / "User/!UrlUpload"))
        copies.push_back(entry.path().filename().string());
    std::sort(copies.begin(), copies.end());
    ASSERT_EQ(copies.size(), 2u);
    EXPECT_THAT(copies[0], ::testing::MatchesRegex("file~[0-9a-f]{32}\\.txt"));
    EXPECT_THAT(copies[1], ::testing::MatchesRegex("mystone1~[0-9a-f]{32}\\.png"));
    EXPECT_TRUE(fs::exists(corvane / "Textures/my stone (1).png")) << "the asset's own file stays";

    server->DeleteCorvaneAsset(texture);
    EXPECT_EQ(Run("Server:MakeUrlForAsset(texture, print, print)"),
              "error: Can't make URL for asset, asset not available");
}

// A script that asks for a prefab's instances every frame, for ever more of
// them and past the range of the count, queues its resource no more often
// than its target, the count held to the range instead of wrapping.
TEST_F(ServerLuaApiTest, APreloadingLoopQueuesNoMoreThanTheTarget)
{
    const fs::path file = ke::studio::GetContext().GetAppDataPath() / "Props/Rock.kePrefab";
    fs::create_directories(file.parent_path());
    std::ofstream(file) << R"(<kelvora type="Prefab"><Obj><Name>Rock</Name><Components><v type="VoxelData"/>)"
                        << R"(</Components><ChildObjects/></Obj></kelvora>)";
    const auto rock = ke::Assets::UpdateAssetByFile(ke::PathToUtf8(file), ke::AssetFileAdded);
    ASSERT_TRUE(rock);
    rock->type = ke::scene::TypeId::Prefab;
    const auto prefab = ke::scene::Prefab::LoadFile(rock->filepath);
    ASSERT_TRUE(prefab && prefab->object);
    const auto data = std::make_shared<ke::scene::VoxelDataResource>();
    prefab->object->GetVoxelDataComponent()->resource = data;
    rock->object.Set(prefab);

    EXPECT_EQ(Run("for frame = 1, 2000 do Server:PreloadVDRsForPrefab('Props/Rock', frame) end return 'went on'"),
              "went on");
    const ke::scene::Scene& scene = *server->GetScene();
    EXPECT_EQ(scene.GetVdrPreloadQueue().size(), 2000u);
    EXPECT_EQ(scene.GetVdrPool().at(data).targetCount, 2000u);
    Run("Server:PreloadVDRsForPrefab('Props/Rock', 4294967296 + 3)");
    EXPECT_EQ(scene.GetVdrPool().at(data).targetCount, ke::scene::kMaxPreloadedInstances);
    Run("Server:PreloadVDRsForPrefab('Props/Rock', -8)");
    EXPECT_EQ(scene.GetVdrPool().at(data).targetCount, 1u);
    EXPECT_EQ(scene.GetVdrPreloadQueue().size(), 2001u);
    rock->object = {};
    prefab->object->ReleaseDetached();
}

TEST_F(ServerLuaApiTest, ARequestOfAnEarlierLuaStateIsNeverAnswered)
{
    auto* pools = new ke::ThreadPools(false);
    ASSERT_EQ(Run("Server:HttpGet('http://127.0.0.1:1/', {}, function() answered = true end)"), "nil");
    EXPECT_EQ(server->GetHttpJobCount(), 1u);
    server->ReloadLua();
    EXPECT_EQ(server->GetHttpJobCount(), 0u) << "the old state's jobs went with it";
    server->DeliverHttpResults();
    EXPECT_EQ(Run("return answered"), "nil");
    pools->Release();
}
} // namespace
