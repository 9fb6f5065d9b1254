// Drives the script tool as a separate process on the Corvane fixture
// tests/fixtures/rpc-corvane (a server and a client scene exchanging their
// sync buffers for 120 simulated frames) and on the demo Corvane.

#include "Support/ExternalTool.h"
#include "Support/FileText.h"
#include "Support/TempDir.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace
{
namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using ke::test::ShellQuote;

using Outcome = ke::test::FolderRun;

using ke::test::ReadFile;

class KescriptTest : public ::testing::Test
{
protected:
    void SetUp() override { fs::copy(fs::path(KE_RPC_CORVANE), m_temp / "rpc-corvane"); }

    Outcome Run(const std::string& arguments)
    {
        return ke::test::RunInFolder(m_temp.Path(), fmt::format("ASAN_OPTIONS=detect_leaks=1 {} {}",
                                                                ShellQuote(KE_KESCRIPT_PATH), arguments));
    }

    int Shell(const std::string& command) const
    {
        return std::system((std::string("cd ") + ShellQuote(m_temp.Path().string()) + " && " + command).c_str());
    }

    const ke::test::TempDir m_temp;
};

TEST_F(KescriptTest, ClientAndServerTwinsCallEachOther)
{
    const Outcome result = Run("--corvane rpc-corvane --frames 120");
    ASSERT_EQ(result.code, 0) << result.err;
    // The client's log: Start once, then Update once per frame.
    std::string client;
    std::istringstream lines(result.out);
    for (std::string line; std::getline(lines, line);)
        if (line == "client: Start" || line == "client: Update")
            client.append(line.substr(8)).push_back(',');
    std::string expected = "Start,";
    for (int i = 0; i < 120; ++i)
        expected.append("Update,");
    EXPECT_EQ(client, expected);
    EXPECT_THAT(result.out, HasSubstr("server: integer 1 | float 2.5 | a | true\n"));
    EXPECT_THAT(result.out, HasSubstr("client: Ack t\n"));
    EXPECT_THAT(result.out, ::testing::ContainsRegex("client: in: [1-9][0-9]* / 1 out: [1-9][0-9]* / 1\n"));
    // The server scene's saved variables, not the script's defaults.
    EXPECT_THAT(result.out, HasSubstr("client: speed integer 7 | label server\n"));
}

TEST_F(KescriptTest, SavedSceneKeepsVariablesAndNoFileKey)
{
    const Outcome result = Run("--corvane rpc-corvane --frames 2 --save saved.keScene");
    ASSERT_EQ(result.code, 0) << result.err;
    EXPECT_EQ(Shell("xmllint --noout saved.keScene"), 0);
    EXPECT_EQ(Shell("xmllint --xpath '//Vars/EditOrder/v' saved.keScene >/dev/null"), 0);
    EXPECT_NE(Shell("xmllint --xpath '//File' saved.keScene >/dev/null 2>&1"), 0);
    // The saved file is a Corvane of its own that plays the same way.
    fs::remove(m_temp / "rpc-corvane" / "world.keScene");
    fs::rename(m_temp / "saved.keScene", m_temp / "rpc-corvane" / "world.keScene");
    const Outcome again = Run("--corvane rpc-corvane --frames 3");
    ASSERT_EQ(again.code, 0) << again.err;
    EXPECT_THAT(again.out, HasSubstr("client: speed integer 7 | label server\n"));
}

TEST_F(KescriptTest, LiteralsDeclareTheTypesLuaReports)
{
    // Lua itself says which literals are integers: those declare int64
    // variables, the others 32-bit floats.
    struct Case
    {
        const char* literal;
        const char* luaType;
        const char* declared;
    };
    for (const Case& c : {Case{"5", "integer", "integer 5"}, Case{"5.0", "float", "float 5.0"},
                          Case{"1/1", "float", "float 1.0"}, Case{"2^1", "float", "float 2.0"}})
    {
        const std::string check = std::string("lua5.4 -e 'io.write(math.type(") + c.literal + "))' > type.txt";
        ASSERT_EQ(Shell(check), 0);
        EXPECT_EQ(ReadFile(m_temp / "type.txt"), c.luaType) << c.literal;
        std::string script = ReadFile(m_temp / "rpc-corvane" / "player.lua");
        script.replace(script.find("speed = 5,"), 10, std::string("speed = ") + c.literal + ",");
        std::ofstream(m_temp / "rpc-corvane" / "player.lua") << script;
        // Without saved variables the declaration's default and type reach
        // the client.
        std::string scene = ReadFile(m_temp / "rpc-corvane" / "world.keScene");
        const size_t vars = scene.find("<Vars>");
        if (vars != std::string::npos)
            scene.erase(vars, scene.find("</Vars>") + 7 - vars);
        std::ofstream(m_temp / "rpc-corvane" / "world.keScene") << scene;
        const Outcome result = Run("--corvane rpc-corvane --frames 2");
        ASSERT_EQ(result.code, 0) << result.err;
        EXPECT_THAT(result.out, HasSubstr(std::string("client: speed ") + c.declared + " | label default\n"))
            << c.literal;
        fs::remove_all(m_temp / "rpc-corvane");
        fs::copy(fs::path(KE_RPC_CORVANE), m_temp / "rpc-corvane");
    }
}

// The demo Corvane's scene and scripts with a probe beside them: once the
// demo's script has started on the client, the client's active camera stands
// above the terrain's southern edge looking north and down over it, and the
// client has a sky.
TEST_F(KescriptTest, TheDemoCorvaneGivesItsClientAView)
{
    const fs::path demo = m_temp / "demo";
    fs::create_directories(demo);
    fs::copy(fs::path(KE_DEMO_CORVANE) / "Scripts", demo, fs::copy_options::recursive);
    std::string scene = ReadFile(fs::path(KE_DEMO_CORVANE) / "Scenes/InitScene.keScene");
    scene.insert(scene.rfind("</ChildObjects>"),
                 "<v><Name>Probe</Name><Save>true</Save><Transform/><Components><v type=\"Script\">"
                 "<File>probe.lua</File><Sync>true</Sync><Priority>0</Priority></v></Components><ChildObjects/></v>\n");
    std::ofstream(demo / "InitScene.keScene") << scene;
    std::ofstream(demo / "probe.lua") << R"(local Probe = {}
function Probe:Update()
    if self.onClient and not self.seen then
        self.seen = true
        local eye = Scene:GetActiveCamera().object
        print(string.format("camera %s at %.0f,%.0f,%.0f forward y %.2f z %.2f, %d sky", eye.name, eye.pos.x,
            eye.pos.y, eye.pos.z, eye.forward.y, eye.forward.z, #Scene:GetObjectsByName("Sky")))
    end
end
return Probe
)";
    const Outcome result = Run("--corvane demo --frames 3");
    ASSERT_EQ(result.code, 0) << result.err;
    EXPECT_THAT(result.out, HasSubstr("client: camera Camera at 0,95,175 forward y -0.42 z -0.91, 1 sky\n"));
}
} // namespace
