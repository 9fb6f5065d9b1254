// The client Lua state: what Init publishes, the sandbox against hostile
// Corvane scripts, the bootstrap's privileges, and reloads.

#include "Core/Math/CommandLine.h"
#include "Core/Script/ConfigMapBasic.h"
#include "Core/Time/FrameBudget.h"
#include "Studio/Client/ClientFixture.h"
#include "Studio/Render/PostprocessEffect.h"
#include "Studio/Render/Render.h"
#include "Support/NullAudio.h"
#include "UI/UI.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace
{
using ke::test::kNullAudio;

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Each TEST_F gets a fresh fixture object. Configuration, bootstrap text and the command line are
// prepared before StartClient, and scripts go through Run after it. Run gives back a script's
// results as one string, joined by spaces and with nil spelled out, or text starting with "error:
// " when the script raises.
class ClientLuaTest : public ke::test::ClientFixture
{
};

TEST_F(ClientLuaTest, InitPublishesTheGlobalsAndClosesTheLoaders)
{
    ASSERT_TRUE(kNullAudio);
    // Stores the type name as a string in a global while the bootstrap runs, because dofile itself
    // is gone once Run executes scripts. The later check therefore reads nil for dofile but
    // "function" for bootstrapDofile.
    AddToBootstrap("bootstrapDofile = type(dofile)");
    StartClient();
    // The sandbox's type() names a bound class.
    EXPECT_EQ(Run("return type(Client), type(Scene), type(Input), type(KE), type(Config)"),
              "Client Scene Input KE Config");
    // UI is the client's UI manager and Cfg its style map: what a script
    // sets there is the manager's to apply.
    EXPECT_EQ(Run("return type(UI), UI:GetUserScale() > 0, type(Cfg)"), "UI true UIConfig");
    // Cleared first, so that finding the flag true afterwards can only be the effect of Cfg:Set.
    client->GetUI()->mConfig.config.changed = false;
    EXPECT_EQ(Run("Cfg:Set('scale', 2.5) return Cfg:Get('scale')"), "2.5");
    EXPECT_TRUE(client->GetUI()->mConfig.config.changed);
    // The sound device, with the volumes of a configuration that names none.
    EXPECT_EQ(Run("return type(Audio), Audio.masterVolume, Audio.soundVolume, Audio.musicVolume"),
              "Audio 0.5 1.0 1.0");
    // PlaySound raises, so neither value is returned, yet the assignment before it has already
    // taken effect: the read after StopAudio still gives 0.25.
    EXPECT_THAT(Run("Audio.soundVolume = 0.25 return Audio.soundVolume, Audio:PlaySound('beep.ogg')"),
                StartsWith("error: Failed to load sound: beep.ogg (audio asset not found)\n"));
    EXPECT_THAT(Run("return Audio:PlayMusic(nil)"), HasSubstr("Failed to load music: a not available"));
    EXPECT_EQ(Run("Audio:StopAudio() return Audio.soundVolume"), "0.25");
    EXPECT_EQ(Run("return dofile, require, loadfile, bootstrapDofile"), "nil nil nil function");
    // An enum entry reads as its number, and an unknown name gives nil without raising.
    EXPECT_EQ(Run("return KE:OnClient(), KE:OnServer(), KE.clientID, VSyncMode.Adaptive, VSyncMode.Nope"),
              "true false -1 3 nil");
    EXPECT_EQ(Run("return Server, ServerScene, ServerSceneSettings"), "nil nil nil");
    EXPECT_EQ(Run("return type(DrawBillboards), type(SetOutlineColor), type(ToggleRenderingWithFadeEffect)"),
              "function function function");
}

TEST_F(ClientLuaTest, HostileScriptsGetRefusalsAndTheApplicationKeysStay)
{
    ke::ConfigMapBasic& config = ke::GetUserConfig();
    // These values go straight into the user configuration under the same key names that the
    // scripts use below. They differ from anything a script writes or expects to read, so a mix-up
    // between the two would show.
    config.Set<int32_t>("Renderer/VSyncMode", 1);
    config.Set<float>("UI/UserUIScale", 1.5f);
    StartClient();
    struct Case
    {
        // The doubled backslash keeps the escape for Lua, which sees \0x: a zero byte followed by
        // the letter x. A real zero byte here would end the C string early.
        const char* code;
        const char* expected; // the start of the result
    };
    // All rows run in order in one Lua state, so the closing 1 + 1 also shows that the state still
    // works after the refusals. KE.GetLogs(0) is called with a dot, which puts 0 where the object
    // belongs, and the call has to raise.
    const Case cases[] = {
        {"return load(string.dump(function() return 1 end))", "nil"},
        {"return debug.sethook, debug.getinfo, type(debug.traceback)", "nil nil function"},
        {"return io, os, package", "nil nil nil"},
        {"dofile('ke/bootstrap.lua')", "error: "},
        {"Config:Set('Renderer/VSyncMode', 0) return Config:Get('Renderer/VSyncMode')", "0"},
        {"return Config:Get('UI/UserUIScale')", "nil"},
        {"Config:Del('UI/UserUIScale') return Config:Exists('UI/UserUIScale')", "false"},
        {"return KE:GetScript('../../../etc/passwd')", ""},
        {"return KE:GetScript('/etc/passwd')", ""},
        {"return KE:GetScript('ke/../../../../etc/passwd')", ""},
        {"return #KE:GetScript('ke/bootstrap.lua') > 0", "true"},
        {"return KE.GetLogs(0)", "error: "},
        {"return #KE:GetLogs(-1) > 0, #KE:GetLogs(KE:NewLogId())", "true 0"},
        // A type name is every byte of the string, a zero byte too.
        {"return KE:TypeInt('VSyncMode'), KE:TypeInt('VSyncMode\\0x'), #KE:GetEnumValues('VSyncMode\\0x')",
         "1023 0 0"},
        // Log values the script makes are bounded; an existing one is set.
        {"KE:SetLogValue(string.rep('n', 1025), 1)", "error: "},
        {"KE:SetLogValue('Hostile/Value', 3) return KE:GetLogValue('Hostile/Value')", "3"},
        {"return 1 + 1", "2"},
    };
    for (const Case& c : cases)
    {
        const std::string result = Run(c.code);
        // Every string starts with the empty string, so a prefix match would accept any result for
        // these rows. They need an exact comparison.
        if (std::string(c.expected).empty())
        {
            EXPECT_EQ(result, "") << c.code;
        }
        else
        {
            EXPECT_THAT(result, StartsWith(c.expected)) << c.code;
        }
    }
    // The script's keys live in its own namespace.
    EXPECT_EQ(config.Get<int32_t>("Renderer/VSyncMode", 0), 1);
    EXPECT_EQ(config.Get<float>("UI/UserUIScale", 0.0f), 1.5f);
    // The script's write of 0 did reach the same store, under a longer path that ends in the name
    // the script used.
    EXPECT_TRUE(config.Has("Script/00000000000000000000000000000000/Renderer/VSyncMode"));
}

TEST_F(ClientLuaTest, TheCommandLineAndFoldersScriptsSee)
{
    const ke::CommandLine commandLine("--connection_ticket s3cr3t --windowless 1", "kelvora");
    // The context receives a pointer to a local object, so commandLine has to outlive every script
    // that reads it.
    ke::studio::GetContext().SetCommandLine(&commandLine);
    StartClient();
    const std::string text = Run("return tostring(KE:GetCommandLine())");
    EXPECT_THAT(text, HasSubstr("{ \"connection_ticket\", \"<redacted>\" }\n"));
    EXPECT_THAT(text, HasSubstr("{ \"windowless\", \"1\" }\n"));
    // Two options give one line each, so a count of 2 rules out a further line that the substring
    // checks would miss.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2);
    EXPECT_EQ(Run("return KE:GetCommandLine():GetOption('connection_ticket', '')"), "<redacted>");
    EXPECT_EQ(Run("return (tostring(KE:GetCommandLine():GetAll().connection_ticket))"), "<redacted>");
    EXPECT_EQ(Run("local f = KE:GetFolders() return f.corvane ~= nil, f.sysScripts ~= nil, f.voxels, f.persist, "
                  "f.commonAssets"),
              "true true nil nil nil");
    EXPECT_EQ(Run("return KE:GetScript('nowhere.lua')"), "");
    // Drops the pointer before commandLine goes out of scope, since the fixture is torn down after
    // this body. The checks above are EXPECTs, which carry on after a failure, so this line is
    // still reached.
    ke::studio::GetContext().SetCommandLine(nullptr);
}

TEST_F(ClientLuaTest, ConfigStoreKeepsTypesAndDefaults)
{
    StartClient();
    struct Case
    {
        const char* code;
        const char* expected;
    };
    // Order matters, as later rows read keys set by earlier ones. A typed getter falls back to its
    // default when the stored type differs: 'i' holds the integer 3, so GetFloat('i', 1.5) gives
    // 1.5. A stored nil counts as present: after Set('z', nil), Get('z', 5) gives nil, and only
    // after Del does it give 5.
    const Case cases[] = {
        {"Config:SetInt('i', 3) return Config:GetInt('i'), Config:GetFloat('i', 1.5), Config:Get('i')", "3 1.5 3"},
        {"Config:Set('n', 2) return math.type(Config:Get('n')), Config:GetInt('n')", "integer 2"},
        {"Config:Set('f', 2.5) return Config:GetFloat('f'), Config:GetInt('f', 7)", "2.5 7"},
        {"return (pcall(Config.SetInt, Config, 'x', 2.0))", "false"},
        {"Config:Set('z', nil) return Config:Exists('z'), Config:Get('z', 5)", "true nil"},
        {"Config:Del('z') return Config:Exists('z'), Config:Get('z', 5)", "false 5"},
        {"return Config:Get('absent'), Config:Get('absent', 'd'), Config:GetString('i', 'd')", "nil d d"},
        {"Config:SetVec4('v4', Vec4(1, 2, 3, 4)) return Config:GetVec3('v4', Vec3(9, 9, 9)).x", "9.0"},
        {"Config:SetVec3('c', Color(0.5, 0.25, 1, 1)) return Config:GetVec3('c').y", "0.25"},
        {"Config:TempSet('t', 1) return Config:TempExists('t'), Config:GetAllValuesStringified().t", "true nil"},
        {"Config:SetBool('b', true) Config:SetString('s', 'text') Config:SetVec2('v2', Vec2(1, 2)) "
         "Config:SetFloat('d', 0.5) local all = Config:GetAllValuesStringified() "
         "return all.b, all.s, all.v2, all.d",
         "true text Vec2(1.000000, 2.000000) 0.500000"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Run(c.code), c.expected) << c.code;
    // In Lua 2.0 is a float even though it is whole, so SetInt refuses it. select(2, ...) skips
    // pcall's false and keeps the message.
    EXPECT_THAT(Run("return select(2, pcall(Config.SetInt, Config, 'x', 2.0))"),
                HasSubstr("not a numeric type that fits exactly an integer (number maybe has significant decimals)"));
    // The listing shows the script's own keys, without their prefix.
    ke::GetUserConfig().Set<int32_t>("Renderer/Other", 1);
    EXPECT_EQ(Run("return Config:GetAllValuesStringified()['Renderer/Other']"), "nil");
}

TEST_F(ClientLuaTest, ABootstrapThatRaisesLeavesAnOpenStateWithoutDofile)
{
    AddToBootstrap("error('bootstrap broke')");
    StartClient();
    ASSERT_TRUE(client->GetLuaState().IsOpen());
    // The nil shows that removing dofile does not depend on the bootstrap reaching its end.
    EXPECT_EQ(Run("return dofile, 40 + 2"), "nil 42");
    EXPECT_TRUE(Logged("bootstrap broke"));
}

TEST_F(ClientLuaTest, ReloadsReplaceTheStateAndReportTheirTime)
{
    StartClient();
    const auto line = ::testing::ContainsRegex(
        R"(ReloadClientLua done in [0-9]+\.[0-9]{3} s, [0-9]+ fs ops \([0-9]+ stat, [0-9]+ open, [0-9]+ dir\))");
    for (int reload = 0; reload < 50; ++reload)
    {
        // Plants a global in the current state. Reading nil after the reload proves that the state
        // was replaced, not just run again.
        Run("leftover = 1");
        client->SetLuaReloadRequested(true);
        // The setter only records the request. The reload happens inside this call, which also
        // clears the request.
        client->ReportSettledShaderCompiles();
        EXPECT_FALSE(client->IsLuaReloadRequested());
        // The parentheses around load keep only its first result, as a refused load also returns a
        // message that would lengthen the string.
        ASSERT_EQ(Run("return leftover, dofile, type(KE), type(Cfg), io, os, debug.sethook, "
                      "(load(string.dump(function() end)))"),
                  "nil nil KE UIConfig nil nil nil nil")
            << reload;
        const std::vector<std::string> lines = LoggedLines();
        ASSERT_FALSE(lines.empty());
        bool found = false;
        // Value yields the match as a bool without recording a failure, so unrelated log lines are
        // passed over, newest first.
        for (auto it = lines.rbegin(); it != lines.rend() && !found; ++it)
            found = ::testing::Value(*it, line);
        EXPECT_TRUE(found) << reload;
    }
}

TEST_F(ClientLuaTest, AReloadClearsTheScreenColourRequest)
{
    StartClient();
    auto effect = std::make_unique<ke::studio::ScreenColorEffect>();
    // Taken before the pointer is moved away. The move hands over ownership but leaves the object
    // at its address, so the reference stays usable.
    auto& screenColor = *effect;
    ke::studio::AddDummyObject(std::move(effect));
    screenColor.showNow = screenColor.keepShowing = true;
    client->SetLuaReloadRequested(true);
    client->ReportSettledShaderCompiles();
    EXPECT_FALSE(screenColor.showNow);
    EXPECT_FALSE(screenColor.keepShowing);
    // Comes after the flag checks, because screenColor must not be used once the render objects
    // are destroyed.
    ke::studio::DestroyRenderObjects();
}

TEST_F(ClientLuaTest, SeveralRequestsBeforeTheHookCauseOneReload)
{
    StartClient();
    client->SetLuaReloadRequested(true);
    // A request is a flag, not a counter, so asking again changes nothing. The second hook call
    // below then finds no request, and the count stays at 1.
    client->SetLuaReloadRequested(true);
    client->ReportSettledShaderCompiles();
    client->ReportSettledShaderCompiles();
    EXPECT_EQ(CountLogged("ReloadClientLua done in"), 1u);
}

// A reload starts the scripts' clock again and takes the objects that only
// the old state's scripts kept.
TEST_F(ClientLuaTest, AReloadResetsTheFrameBudget)
{
    StartClient();
    // The same reference is read after the reload, so the values have to be reset in place. Each
    // one starts out non-zero to make the reset visible.
    ke::FrameBudget& clock = ke::FrameBudget::Get();
    clock.time = 12.5;
    clock.fixedTime = 12.0;
    clock.frame = 700;
    clock.fixedFrame = 720;
    client->SetLuaReloadRequested(true);
    client->ReportSettledShaderCompiles();
    EXPECT_EQ(clock.time, 0.0);
    EXPECT_EQ(clock.fixedTime, 0.0);
    EXPECT_EQ(clock.frame, 0u);
    EXPECT_EQ(clock.fixedFrame, 0u);
}

TEST_F(ClientLuaTest, ASecondRegistrationOfTheStateThrows)
{
    StartClient();
    try
    {
        // StartClient has already registered the classes in this state, so the first one met again
        // raises.
        ke::studio::LuaReg_Studio(ke::lua::StateView(client->GetLuaState().state->Lua()), true, false);
        FAIL() << "no exception";
    }
    catch (const std::runtime_error& error)
    {
        // Only the prefix is compared, which leaves open which class is named after the colon.
        EXPECT_THAT(error.what(), StartsWith("LuaBindClass: class already registered: "));
    }
}
} // namespace
