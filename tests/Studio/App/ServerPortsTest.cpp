// The ports file: what the server writes, what the client accepts (the
// program's file, one written by Python's xml.etree, and nothing else), and
// its removal.

#include "Studio/App/ServerPorts.h"

#include "Core/KEType/KEType.h"
#include "Core/Math/CommandLine.h"
#include "Core/System/KELog.h"
#include "Studio/App/Context.h"
#include "Studio/App/SessionHooks.h"
#include "Studio/App/Studio.h"
#include "Support/ExternalTool.h"
#include "Support/LoggerFixture.h"
#include "Support/TempDir.h"
#include "Support/Unremovable.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace
{
namespace fs = std::filesystem;
using ke::studio::GetContext;
using ke::test::CountLoggedSince;

// A port that no test here writes or expects, so an output that still holds it was not assigned.
constexpr uint16_t kUntouched = 4242;

// Points the context's user data path at a temporary folder, so each test starts without a ports
// file and never meets one of a real server.
class ServerPortsTest : public ke::test::LoggerFixture
{
protected:
    void SetUp() override
    {
        LoggerFixture::SetUp();
        GetContext().SetUserDataPath(temp.Path());
    }
    void TearDown() override
    {
        // The path is cleared while the folder still exists; the folder itself goes later, with
        // the fixture's members.
        GetContext().SetUserDataPath({});
        LoggerFixture::TearDown();
    }
    fs::path File() const { return temp.Path() / "server.xml"; }
    // Replaces the whole file. The stream is a temporary that closes at the end of the statement,
    // so a read right after it sees all the text; binary mode keeps the bytes as given.
    void Put(const std::string& text) const { std::ofstream(File(), std::ios::binary) << text; }

    // Reads the file; the ports, or kUntouched when the outputs stayed.
    bool Read(uint16_t& voxel, uint16_t& ui) const
    {
        voxel = kUntouched;
        ui = kUntouched;
        return GetContext().ReadServerPorts(voxel, ui);
    }

    ke::test::TempDir temp;
};

// The values go in unescaped, which lets a case put an element where a number belongs.
std::string PortsText(const std::string& voxel, const std::string& ui)
{
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<kelvora>\n  <server>\n    <voxel_port>" + voxel +
           "</voxel_port>\n    <ui_port>" + ui + "</ui_port>\n  </server>\n</kelvora>\n";
}

TEST_F(ServerPortsTest, TheWrittenFileReadsBackAndOtherToolsReadIt)
{
    ASSERT_TRUE(GetContext().WriteServerPorts(57313, 57575));
    EXPECT_TRUE(Logged("Wrote server ports (voxel=57313, ui=57575) to '" + File().string() + "'"));
    uint16_t voxel = 0;
    uint16_t ui = 0;
    ASSERT_TRUE(Read(voxel, ui));
    EXPECT_EQ(voxel, 57313);
    EXPECT_EQ(ui, 57575);

    const std::string file = ke::test::ShellQuote(File().string());
    // xmllint ends its output with a line break, hence the "\n" in the expected text.
    EXPECT_EQ(ke::test::RunTool("xmllint --xpath 'string(/kelvora/server/ui_port)' " + file), "57575\n");
    EXPECT_EQ(ke::test::RunTool("xmllint --xpath 'string(/kelvora/server/voxel_port)' " + file), "57313\n");

    // Written by another program: Python's ElementTree, without indentation.
    fs::remove(File());
    // 1 and 65535 are the two ends of the accepted range, so this file checks the limits as well
    // as the other writer's layout.
    const std::string script = "import sys, xml.etree.ElementTree as E\n"
                               "r = E.Element('kelvora'); s = E.SubElement(r, 'server')\n"
                               "E.SubElement(s, 'voxel_port').text = '1'\n"
                               "E.SubElement(s, 'ui_port').text = '65535'\n"
                               "E.ElementTree(r).write(sys.argv[1], xml_declaration=True, encoding='utf-8')\n";
    ASSERT_TRUE(ke::test::RunTool("/usr/bin/python3 -c " + ke::test::ShellQuote(script) + " " + file));
    ASSERT_TRUE(Read(voxel, ui)) << ke::test::RunTool("cat " + file).value_or("");
    EXPECT_EQ(voxel, 1);
    EXPECT_EQ(ui, 65535);
}

TEST_F(ServerPortsTest, AnythingButTheShapeAndRangeReadsAsAbsent)
{
    // Some values would pass a careless conversion: 70000 cut to 16 bits is 4464, and
    // 18446744073709551617 is 2^64 + 1, which wraps to 1. In the case "ui port 65536" the voxel
    // port is valid, yet neither output may change, so both ports must be accepted before either
    // is stored.
    const struct
    {
        const char* name;
        std::string text;
    } cases[] = {
        {"voxel port 0", PortsText("0", "57575")},
        {"voxel port 70000", PortsText("70000", "57575")},
        {"ui port 65536", PortsText("57313", "65536")},
        {"not a number", PortsText("12x", "57575")},
        {"signed", PortsText("+5", "57575")},
        {"blanks", PortsText(" 5", "57575")},
        {"negative", PortsText("-1", "57575")},
        {"empty", PortsText("", "57575")},
        {"wrapping", PortsText("18446744073709551617", "57575")},
        {"nested", PortsText("<a>5</a>", "57575")},
        {"no ui port", "<kelvora><server><voxel_port>57313</voxel_port></server></kelvora>"},
        {"no server", "<kelvora><voxel_port>57313</voxel_port><ui_port>57575</ui_port></kelvora>"},
        {"another root",
         "<other><server><voxel_port>57313</voxel_port><ui_port>57575</ui_port></server></other>"},
        {"server as the root", "<server><voxel_port>57313</voxel_port><ui_port>57575</ui_port></server>"},
    };
    for (const auto& c : cases)
    {
        Put(c.text);
        uint16_t voxel = 0;
        uint16_t ui = 0;
        EXPECT_FALSE(Read(voxel, ui)) << c.name;
        EXPECT_EQ(voxel, kUntouched) << c.name;
        EXPECT_EQ(ui, kUntouched) << c.name;
    }
    // Every text above is well-formed XML of the wrong content, which reads as absent without a
    // warning. The failure line is for files that cannot be read or parsed.
    EXPECT_FALSE(Logged("Failed to read server ports file"));
}

TEST_F(ServerPortsTest, AFileCutAtAnyByteReadsAsAbsent)
{
    ASSERT_TRUE(GetContext().WriteServerPorts(57313, 57575));
    std::string whole;
    {
        std::ifstream file(File(), std::ios::binary);
        whole.assign(std::istreambuf_iterator<char>(file), {});
    }
    // The closing tag has 10 characters. If it were not found, npos + 10 would wrap to 9, and the
    // assertion below would stop the test.
    const size_t documentEnd = whole.find("</kelvora>") + 10;
    ASSERT_GT(documentEnd, 10u);
    // The full length is included. Only the cuts that keep the whole closing tag may read as
    // valid, which leaves room for the line break after it.
    for (size_t length = 0; length <= whole.size(); ++length)
    {
        Put(whole.substr(0, length));
        uint16_t voxel = 0;
        uint16_t ui = 0;
        const bool read = Read(voxel, ui);
        EXPECT_EQ(read, length >= documentEnd) << length;
        if (!read)
        {
            EXPECT_EQ(voxel, kUntouched) << length;
        }
    }
}

TEST_F(ServerPortsTest, MissingFilesFoldersAndFailedWrites)
{
    uint16_t voxel = 0;
    uint16_t ui = 0;
    // No file is the normal state before a server has run, so it gives false and no log line.
    EXPECT_FALSE(Read(voxel, ui));
    EXPECT_FALSE(Logged("server ports file"));

    // Not XML at all, two files past the bound (refused unread: a sparse
    // one may claim gigabytes) and a folder in the file's place: one
    // warning each.
    Put("\x01garbage");
    EXPECT_FALSE(Read(voxel, ui));
    // A file far larger than any ports file is not read, whatever it holds.
    const std::string valid = PortsText("57313", "57575");
    // Padded with blanks to exactly the limit: still read, as the bound itself is allowed. One
    // byte more, below, is refused although the XML in it is valid.
    Put(valid + std::string(ke::studio::kMaxServerPortsFileBytes - valid.size(), ' '));
    EXPECT_TRUE(Read(voxel, ui));
    Put(valid + std::string(ke::studio::kMaxServerPortsFileBytes - valid.size() + 1, ' '));
    EXPECT_FALSE(Read(voxel, ui));
    Put("<kelvora/>");
    // Grows the file past the limit without writing the bytes, so only its size can be the reason
    // for the refusal.
    fs::resize_file(File(), ke::studio::kMaxServerPortsFileBytes + 1);
    EXPECT_FALSE(Read(voxel, ui));
    EXPECT_TRUE(Logged("more than the " + std::to_string(ke::studio::kMaxServerPortsFileBytes) +
                       " its reader takes: not read"));
    // The place must be free before a folder of the same name can be made there. This is also the
    // first of the deletions counted below.
    GetContext().DeleteServerPortsFile();
    fs::create_directory(File());
    EXPECT_FALSE(Read(voxel, ui));
    // The four are the garbage, the padded file one byte over, the resized file and the folder.
    // The missing file and the file of exactly the limit add none.
    EXPECT_EQ(CountLogged("Failed to read server ports file '" + File().string() + "'"), 4u);
    EXPECT_EQ(voxel, kUntouched);

    // A folder cannot be written over.
    fs::create_directory(File() / "inside");
    EXPECT_FALSE(GetContext().WriteServerPorts(1, 2));
    EXPECT_TRUE(Logged("Failed to write server ports file '" + File().string() + "'"));

    // Deleting removes whatever is there, once.
    GetContext().DeleteServerPortsFile();
    EXPECT_FALSE(fs::exists(File()));
    // The resized file was the first deletion, the folder is the second.
    EXPECT_EQ(CountLogged("Deleted server ports file '" + File().string() + "'"), 2u);
    ASSERT_TRUE(GetContext().WriteServerPorts(1, 2));
    GetContext().DeleteServerPortsFile();
    // The second call finds nothing and logs nothing, so the total is 3 and not 4.
    GetContext().DeleteServerPortsFile();
    EXPECT_FALSE(fs::exists(File()));
    EXPECT_EQ(CountLogged("Deleted server ports file '"), 3u);
}

// A file that stays must not read as deleted: a client that deletes it
// before it starts a local server would take the old ports for the new.
TEST_F(ServerPortsTest, AFileThatCannotBeRemovedIsNotReportedDeleted)
{
    ASSERT_TRUE(GetContext().WriteServerPorts(1, 2));
    {
        // Holds the file in place until the end of this block; where that cannot be done, the test
        // is skipped.
        const ke::test::Unremovable lock(File());
        if (!lock.Holds())
            GTEST_SKIP() << "no way to keep a file from being removed here";
        GetContext().DeleteServerPortsFile();
        EXPECT_TRUE(fs::exists(File()));
        EXPECT_TRUE(Logged("FileSystem::Remove() '" + File().string() + "' failed"));
        EXPECT_FALSE(Logged("Deleted server ports file"));
    }
    // The lock is gone, so the same call now succeeds. One line in total also proves that the
    // failed attempt logged no deletion.
    GetContext().DeleteServerPortsFile();
    EXPECT_FALSE(fs::exists(File()));
    EXPECT_EQ(CountLogged("Deleted server ports file '" + File().string() + "'"), 1u);
}

// Server runs in this process, with the server session's hooks played by
// the test. A standalone server asks for the ports every frame until the
// stream servers listen (the third frame), writes them once, they are
// readable while it runs and gone after shutdown; a server that is not
// standalone publishes nothing.
TEST(ServerPortsStudioTest, OnlyAStandaloneServerPublishesItsPortsOnceAndDeletesThemAtShutdown)
{
    // A studio fills the type registry itself, once per process.
    if (KETypeOf<float>() != 0)
        GTEST_SKIP() << "the type registry was filled outside a studio in this process";
    const ke::test::TempDir temp;
    const char* previous = std::getenv("XDG_DATA_HOME");
    // Copied into a string at once, since the pointer from getenv may stop being valid when setenv
    // changes the variable.
    const std::optional<std::string> previousDataHome = previous ? std::optional<std::string>(previous) : std::nullopt;
    setenv("XDG_DATA_HOME", temp.Path().c_str(), 1);

    for (const bool standalone : {true, false})
    {
        ke::studio::Context& context = GetContext();
        context.Reset();
        context.SetFlavour(ke::studio::Flavour::Server);
        context.SetStandalone(standalone);
        ke::studio::SessionHooks& hooks = ke::studio::GetSessionHooks();
        // Counts how often the studio asks for the ports. The hooks hold references to this and
        // the other locals of the round, so they must be cleared before the round ends.
        int asked = 0;
        std::vector<std::pair<uint16_t, uint16_t>> seen;
        hooks.serverStreamPorts = [&asked](uint16_t& voxel, uint16_t& ui) {
            // The first two calls play a server that is not listening yet. The third gives the
            // ports, and no fourth may follow.
            if (++asked < 3)
                return false;
            voxel = 57314;
            ui = 57576;
            return true;
        };
        // Serves as a probe: the studio asks for the client count while it runs, and each time the
        // test tries to read the ports file as a client would.
        hooks.serverClientCount = [&seen]() -> std::optional<uint32_t> {
            uint16_t voxel = 0;
            uint16_t ui = 0;
            if (GetContext().ReadServerPorts(voxel, ui))
                seen.emplace_back(voxel, ui);
            return 0u;
        };
        int tornDown = 0;
        hooks.tearDownObjectWorld = [&tornDown] { ++tornDown; };
        // The log keeps the lines of the earlier round, so only messages after this id are
        // counted.
        const int64_t since = KELog::Get().GetLastMessageId();
        const bool failed = ke::studio::RunStudio(
            ke::CommandLine(standalone ? "--windowless 1 --auto-exit-after 0.5 --standalone-server 1"
                                       : "--windowless 1 --auto-exit-after 0.3",
                            "/proc/self/exe"));
        // Drops the lambdas while the locals they refer to still exist, then puts the context back
        // to the client flavour for later tests.
        hooks = {};
        context.Reset();
        context.SetFlavour(ke::studio::Flavour::Client);

        EXPECT_FALSE(failed);
        EXPECT_EQ(tornDown, 1);
        // Exactly 3 shows that asking stops once the ports are known; without the standalone
        // option the server never asks.
        EXPECT_EQ(asked, standalone ? 3 : 0);
        // How many reads succeed depends on the number of frames, so only whether there were any
        // is checked, and each must give the same pair.
        EXPECT_EQ(seen.empty(), !standalone);
        for (const auto& ports : seen)
            EXPECT_EQ(ports, std::make_pair(uint16_t{57314}, uint16_t{57576}));
        EXPECT_EQ(CountLoggedSince(since, "Wrote server ports (voxel=57314, ui=57576) to '"), standalone ? 1u : 0u);
        EXPECT_EQ(CountLoggedSince(since, "/server.xml'"), standalone ? 2u : 0u); // written, then deleted
        EXPECT_EQ(CountLoggedSince(since, "Deleted server ports file '"), standalone ? 1u : 0u);
        // Looks through the whole data home, so a file left in any folder below it is found,
        // whatever path the studio chose.
        for (const auto& entry : fs::recursive_directory_iterator(temp.Path()))
            EXPECT_NE(entry.path().filename(), "server.xml") << entry.path();
    }

    // The variable belongs to the process, so it gets its old value back, or is removed if it was
    // not set before.
    if (previousDataHome)
        setenv("XDG_DATA_HOME", previousDataHome->c_str(), 1);
    else
        unsetenv("XDG_DATA_HOME");
}
} // namespace
