/*
 * Checks the launching and opening of outside programs, the queries about the machine, and the
 * memory ceiling. The fixture puts scripts named after the desktop's opener and two editors in
 * front of PATH, so a launch leaves its arguments in a file, which the tests poll for because the
 * child runs on its own. A refused call shows by the absence of that file after a short pause, in
 * the link tests together with the log line of the refusal. Old argument files have to go before a
 * new launch is checked. The memory test needs no fixture and passes a made folder tree as the
 * control-group mount.
 */
#include "Core/Services/OSServices.h"
#include "Support/FileText.h"
#include "Support/LoggerFixture.h"
#include "Support/TempDir.h"

#include <gmock/gmock.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace
{
namespace fs = std::filesystem;
using ke::system::LaunchProcess;
using ke::system::RunProcessAndWait;
using ::testing::ElementsAre;

using ke::test::ReadFile;

// Waits (at most two seconds) for a file that a child process writes.
bool WaitForFile(const fs::path& path)
{
    // The steady clock keeps the deadline out of reach of changes to the system time.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (!fs::exists(path) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // Asked once more, so that a file which appeared during the last sleep counts even when the
    // deadline has passed.
    return fs::exists(path);
}

// Stand-ins for the desktop's opener and the code editors, first on PATH:
// each writes the arguments it got, one a line, to "<name>.args" beside it.
// The editors are looked up once per process, so the folder is one per
// process (test processes may run side by side) and stays for all its tests.
class OSServicesTest : public ke::test::LoggerFixture
{
protected:
    static fs::path FakeTools()
    {
        return fs::path(KE_TEST_TEMP_ROOT) / ("FakeDesktopTools-" + std::to_string(getpid()));
    }

    static void SetUpTestSuite()
    {
        fs::create_directories(FakeTools());
        for (const char* name : {"xdg-open", "code", "cursor"})
        {
            const fs::path script = FakeTools() / name;
            // The script writes to a .tmp name and renames it, so WaitForFile cannot meet a
            // half-written file. The stream is a temporary that closes at the end of the
            // statement; Linux refuses to run a file that is still open for writing.
            std::ofstream(script) << "#!/bin/sh\n"
                                     "out=\"$(dirname \"$0\")/$(basename \"$0\").args\"\n"
                                     "printf '%s\\n' \"$@\" > \"$out.tmp\" && mv \"$out.tmp\" \"$out\"\n";
            fs::permissions(script, fs::perms::owner_all);
        }
        const char* path = std::getenv("PATH");
        // Copied into a string because the setenv below may invalidate the pointer from getenv. An
        // unset PATH is kept as an empty text.
        s_oldPath = path ? path : "";
        setenv("PATH", (FakeTools().string() + ":" + s_oldPath).c_str(), 1);
    }
    static void TearDownTestSuite()
    {
        setenv("PATH", s_oldPath.c_str(), 1);
        // With an error code remove_all does not throw on a file system error, so a folder that
        // cannot be removed does not fail the suite.
        std::error_code ec;
        fs::remove_all(FakeTools(), ec);
    }

    void SetUp() override
    {
        LoggerFixture::SetUp();
        // The tools' folder is shared by all tests of the suite. An argument file left by an
        // earlier one would end the wait at once and be taken for the new launch.
        for (const char* name : {"xdg-open", "code", "cursor"})
            fs::remove(FakeTools() / (std::string(name) + ".args"));
    }

    // The arguments the tool got, once it has run.
    static std::vector<std::string> ArgumentsOf(const std::string& tool)
    {
        const fs::path file = FakeTools() / (tool + ".args");
        // A tool that did not run gives one telling line in place of its arguments, so the failed
        // match names the tool.
        if (!WaitForFile(file))
            return {"<" + tool + " did not run>"};
        std::vector<std::string> lines;
        std::istringstream text(ReadFile(file));
        // One line is one argument, so an argument with a line break in it would come back as two.
        for (std::string line; std::getline(text, line);)
            lines.push_back(line);
        return lines;
    }
    // Does not wait. A test that expects no launch sleeps first, to give a wrongly started child
    // the time to write its file.
    static bool Ran(const std::string& tool) { return fs::exists(FakeTools() / (tool + ".args")); }

    // gtest builds the fixture anew for each test, so this object is new each time, unlike the
    // shared tools' folder.
    ke::test::TempDir m_temp;
    static inline std::string s_oldPath;
};

// Three kinds of result: the child's own exit code, 128 plus the signal number for a child killed
// by a signal, and -1 when nothing could be run.
TEST_F(OSServicesTest, RunProcessAndWaitGivesTheExitCode)
{
    EXPECT_EQ(RunProcessAndWait({"sh", "-c", "exit 3"}), 3);
    EXPECT_EQ(RunProcessAndWait({"true"}), 0);
    // In sh, $$ is the shell's own process id, so it kills itself. SIGTERM is 15 on Linux, which
    // makes the result 143.
    EXPECT_EQ(RunProcessAndWait({"sh", "-c", "kill -TERM $$"}), 128 + SIGTERM);
    EXPECT_EQ(RunProcessAndWait({"no-such-program-kelvora"}), -1);
    EXPECT_EQ(RunProcessAndWait({}), -1);
    // The length keeps the zero byte in the string: 2 bytes for -c, the zero, and 6 for "exit 0"
    // make 9. A C string would end after -c, and sh would then fail with a code of its own, so -1
    // shows that the call refused the argument.
    EXPECT_EQ(RunProcessAndWait({"sh", std::string("-c\0exit 0", 9)}), -1);
}

TEST_F(OSServicesTest, LaunchProcessPassesEachArgumentUntouched)
{
    // No shell reads the arguments: quotes, blanks and $ reach the child as given.
    const std::string tricky = "it's a \"quoted\" $HOME `name`; rm -rf x";
    const fs::path out = m_temp / "out.txt";
    // The second "sh" fills $0, so the tricky text is $1 and the output path is $2. The rename
    // makes the file appear only when its content is complete.
    ASSERT_TRUE(LaunchProcess({"sh", "-c", "printf %s \"$1\" > \"$2.tmp\" && mv \"$2.tmp\" \"$2\"", "sh", tricky,
                               out.string()},
                              false));
    ASSERT_TRUE(WaitForFile(out));
    EXPECT_EQ(ReadFile(out), tricky);
    EXPECT_TRUE(Logged("LaunchProcess: sh -c"));

    // Error 2 is ENOENT, no such file. In the logged command the argument with a blank is quoted
    // and the plain one is not, so the two can be told apart.
    EXPECT_FALSE(LaunchProcess({"no-such-program-kelvora", "a b"}, true));
    EXPECT_TRUE(Logged("LaunchProcess failed: no-such-program-kelvora \"a b\" (error=2)"));
}

// The children of this process, by the parent field of /proc/PID/stat, and
// whether each is a zombie.
std::vector<std::pair<pid_t, bool>> Children()
{
    std::vector<std::pair<pid_t, bool>> children;
    for (const auto& entry : fs::directory_iterator("/proc"))
    {
        const std::string name = entry.path().filename().string();
        // In /proc the folders of processes have names made of digits alone; other entries are
        // passed over.
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        // A process can end between the listing and this read, which leaves no line to parse, so
        // such an entry is skipped.
        if (!std::getline(stat, line) || line.rfind(')') == std::string::npos)
            continue;
        // The second field is the program's name in brackets and may itself hold blanks and
        // brackets, so the parse starts two characters after the last closing one. From "42 (a) b)
        // S 7" it reads the state S and the parent 7.
        std::istringstream fields(line.substr(line.rfind(')') + 2));
        char state = 0;
        pid_t parent = 0;
        fields >> state >> parent;
        if (parent == getpid())
            children.emplace_back(std::stoi(name), state == 'Z');
    }
    return children;
}

TEST_F(OSServicesTest, ALaunchedChildIsReapedWhenItEnds)
{
    const fs::path out = m_temp / "ended";
    ASSERT_TRUE(LaunchProcess({"touch", out.string()}, false));
    ASSERT_TRUE(WaitForFile(out));
    // It is gone from the process table without another launch.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // The file shows that touch got as far as making it, not that it has ended, so the process
    // list is polled as well. A zombie keeps its /proc entry until it is reaped and still counts
    // here. So do children left by earlier tests.
    while (!Children().empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const auto left = Children();
    EXPECT_TRUE(left.empty()) << left.size() << " left, the first a zombie: " << (!left.empty() && left[0].second);
}

TEST_F(OSServicesTest, EditorGetsTheFileAndLineAsOneArgument)
{
    const fs::path file = m_temp / "it's a \"quoted\" name.lua";
    std::ofstream(file) << "print(1)\n";
    const std::string target = file.string() + ":12";

    struct Case
    {
        const char* setting;
        const char* editor;
    };
    // The two editors are chosen by their names; the empty setting and the unlisted "vs" go to
    // code. "vs" differs from "VS" below only in case, which shows that the names match exactly.
    for (const Case& c : {Case{"VS Code", "code"}, Case{"Cursor", "cursor"}, Case{"vs", "code"}, Case{"", "code"}})
    {
        SCOPED_TRACE(c.setting);
        // code is expected three times, so its old file has to go, or the next round would read
        // the arguments of the one before.
        fs::remove(FakeTools() / (std::string(c.editor) + ".args"));
        ASSERT_TRUE(ke::system::OpenFileInIDE(file, 12, c.setting));
        EXPECT_THAT(ArgumentsOf(c.editor), ElementsAre("--goto", target));
    }

    // The exact name "VS" asks for Visual Studio, which is not to be had here: the call fails and
    // says so once in the log.
    EXPECT_FALSE(ke::system::OpenFileInIDE(file, 12, "VS"));
    EXPECT_EQ(CountLogged("Visual Studio and its automation are not available"), 1u);
}

TEST_F(OSServicesTest, EditorsOpenNothingForAMissingFile)
{
    // The setting makes no difference when the file is missing: the call returns false for all
    // three.
    for (const char* setting : {"VS Code", "Cursor", "VS"})
        EXPECT_FALSE(ke::system::OpenFileInIDE(m_temp / "missing.lua", 1, setting)) << setting;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(Ran("code"));
    EXPECT_FALSE(Ran("cursor"));
}

TEST_F(OSServicesTest, ShellOpenHandsOnlyWebAndWorldLinksAndExistingFiles)
{
    // An upper-case scheme is accepted too and reaches the opener unchanged. The ampersand would
    // split the link if a shell read it.
    for (const std::string link : {"https://example.org/a?b=c&d", "HTTP://example.org", "qovira://world/42"})
    {
        SCOPED_TRACE(link);
        fs::remove(FakeTools() / "xdg-open.args");
        ke::system::ShellOpen(link);
        EXPECT_THAT(ArgumentsOf("xdg-open"), ElementsAre(link));
    }

    const fs::path file = m_temp / "a \"file\" with spaces.txt";
    std::ofstream(file) << "x";
    fs::remove(FakeTools() / "xdg-open.args");
    ke::system::ShellOpen(file.string());
    EXPECT_THAT(ArgumentsOf("xdg-open"), ElementsAre(file.string()));

    // One removal is enough for the whole run of refusals, since none of them may write the file
    // again.
    fs::remove(FakeTools() / "xdg-open.args");
    // Refused are a file URL, schemes outside the accepted ones, a link with a blank, a web scheme
    // with nothing after it, a text that the opener would read as an option, and the empty text.
    for (const std::string refused :
         {"file:///etc/passwd", "javascript:alert(1)", "https://a b", "https://", "-n", "smb://host/share", ""})
    {
        ke::system::ShellOpen(refused);
        EXPECT_TRUE(Logged("ShellOpen: refusing to open '" + refused + "'")) << refused;
    }
    // Written raw, the line break would start a new line in the log that looks like an error
    // record. It is logged as a backslash and an n instead.
    ke::system::ShellOpen("https://a\n[error] forged");
    EXPECT_TRUE(Logged("ShellOpen: refusing to open 'https://a\\n[error] forged'"));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(Ran("xdg-open"));
}

TEST_F(OSServicesTest, TheBrowserGetsOnlyWebLinks)
{
    const std::string link = "https://example.org/a?b=c&d";
    ke::system::OpenURL(link);
    EXPECT_THAT(ArgumentsOf("xdg-open"), ElementsAre(link));

    fs::remove(FakeTools() / "xdg-open.args");
    const fs::path file = m_temp / "page.html";
    std::ofstream(file) << "x";
    // ShellOpen takes an existing file and a world link, but OpenURL refuses both: being openable
    // is not enough here.
    for (const std::string& refused : {file.string(), std::string("qovira://world/42"), std::string("file:///etc/passwd")})
    {
        ke::system::OpenURL(refused);
        EXPECT_TRUE(Logged("OpenURL: refusing to open '" + refused + "'")) << refused;
    }
    // The escape character is logged as the four characters \x1b, so a terminal that shows the log
    // does not carry out the sequence.
    ke::system::OpenURL("https://a\x1b[2J");
    EXPECT_TRUE(Logged("OpenURL: refusing to open 'https://a\\x1b[2J'"));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(Ran("xdg-open"));
}

TEST_F(OSServicesTest, OpenFolderInFileBrowserWantsAnExistingFolder)
{
    std::ofstream(m_temp / "file.txt") << "x";
    // The path has to exist and be a folder; a regular file fails just as a missing path does.
    EXPECT_FALSE(ke::system::OpenFolderInFileBrowser(m_temp / "file.txt"));
    EXPECT_FALSE(ke::system::OpenFolderInFileBrowser(m_temp / "missing"));
    ASSERT_TRUE(ke::system::OpenFolderInFileBrowser(m_temp.Path()));
    EXPECT_THAT(ArgumentsOf("xdg-open"), ElementsAre(m_temp.Path().string()));
}

TEST(OSServices, QueriesReadThisProcessAndMachine)
{
    EXPECT_EQ(ke::system::GetOS(), ke::system::System::Linux);
    EXPECT_GT(ke::system::GetSystemRamMB(), 0);
    EXPECT_GT(ke::system::GetProcessMemoryMB(), 0u);
    // The RAM figure is signed, so it is cast to compare two unsigned numbers; the check above has
    // it greater than 0.
    EXPECT_LT(ke::system::GetProcessMemoryMB(), static_cast<uint64_t>(ke::system::GetSystemRamMB()));
    // Holds only while the tests run without a debugger attached.
    EXPECT_FALSE(ke::system::IsDebuggerPresent());
}
} // namespace

// The memory ceiling over fake control-group folders: a group's limit, no
// bound ("max", a limit above the machine's RAM, no group), and a group
// whose limit cannot be read (none rather than the host's RAM).
TEST(OSServicesMemoryLimit, TheGroupLimitBoundsTheProcessOrTheHostsRamDoes)
{
    ke::test::TempDir temp;
    const std::filesystem::path mount = temp.Path() / "cgroup";
    // The files give bytes and the results are in MB of 1024 * 1024: 536870912 gives 512,
    // 1073741824 gives 1024 and 268435456 gives 256.
    ke::test::WriteText(mount / "app/memory.max", "536870912\n");
    ke::test::WriteText(mount / "free/memory.max", "max\n");
    ke::test::WriteText(mount / "bad/memory.max", "lots\n");
    // The list below names this group as /hybrid only, so the lookup has to try the "unified"
    // folder under the mount as well.
    ke::test::WriteText(mount / "unified/hybrid/memory.max", "1073741824\n");
    ke::test::WriteText(mount / "memory/box/memory.limit_in_bytes", "268435456\n");
    // Version 1 groups have no word for "no limit" and show a number near the top of int64. It
    // lies above the 8000 MB of RAM and so bounds nothing.
    ke::test::WriteText(mount / "memory/open/memory.limit_in_bytes", "9223372036854771712\n");
    // Too large for 64 bits, so it counts as unreadable and gives nullopt, where the large but
    // readable number above gives the RAM.
    ke::test::WriteText(mount / "memory/huge/memory.limit_in_bytes", "99999999999999999999999\n");
    const struct
    {
        const char* list;
        std::optional<int64_t> mb;
    } cases[] = {
        {"0::/app\n", 512},
        {"0::/free\n", 8000},
        {"0::/\n", 8000},
        {"", 8000},
        {"0::/hybrid\n", 1024},
        {"0::/bad\n", std::nullopt},
        {"0::/missing\n", std::nullopt},
        {"4:memory:/box\n0::/\n", 256},
        {"4:cpu,memory:/box\n", 256},
        {"4:memory:/open\n", 8000},
        {"4:memory:/huge\n", std::nullopt},
        {"4:memory:/gone\n", std::nullopt},
        {"garbage", 8000},
    };
    // A version 1 memory entry wins over the 0:: entry, and is also found where memory shares its
    // line with cpu. A text that is no group list counts as no group.
    for (const auto& c : cases)
        EXPECT_EQ(ke::system::MemoryLimitMB(c.list, mount, 8000), c.mb) << c.list;
    EXPECT_EQ(ke::system::MemoryLimitMB("", mount, 0), std::nullopt) << "no RAM reported, no limit";
    // The smaller figure counts: the group's 512 MB against 100 MB of RAM gives 100.
    EXPECT_EQ(ke::system::MemoryLimitMB("0::/app\n", mount, 100), 100) << "a limit above the RAM bounds nothing";
}
