/*
 * Exercises the path helpers in two groups: functions that work on path text, and functions that
 * ask or change the file system. The text tests are mostly tables of input and expected result,
 * compared through native() so that separators count exactly. The file system tests work below a
 * temporary folder and redirect environment variables for one scope, so the real home and temp
 * folders stay out of play. Some also compare operation counters taken before and after the calls,
 * which pins down how many stat calls a helper may make.
 */
#include "Core/File/FileSystem.h"
#include "Core/File/Paths.h"

#include "Support/LoggerFixture.h"
#include "Support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

namespace
{
using ke::FilePath;

// The stream is a temporary that closes at the end of its statement, so the one-byte file is
// complete when this returns.
void Touch(const FilePath& path)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << "x";
}

// Accepts the prefix followed by exactly 15 letters from A to Z. With "kelvora_" the name must be
// 8 + 15 = 23 characters long.
bool IsPrefixAndCapitals(const std::string& name, const std::string& prefix)
{
    if (name.size() != prefix.size() + 15 || !name.starts_with(prefix))
        return false;
    for (size_t i = prefix.size(); i < name.size(); ++i)
        if (name[i] < 'A' || name[i] > 'Z')
            return false;
    return true;
}

// Sets an environment variable for one scope and puts the old value back.
class ScopedEnv
{
public:
    // A null value unsets the variable for the scope. The old value is copied into a string first,
    // because setenv may invalidate the pointer getenv returned.
    ScopedEnv(const char* name, const char* value) : m_name(name)
    {
        if (const char* old = std::getenv(name))
            m_old = old;
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    // An empty optional means the variable did not exist, which is different from one set to an
    // empty text, so it is removed again and not set to "".
    ~ScopedEnv()
    {
        if (m_old)
            ::setenv(m_name, m_old->c_str(), 1);
        else
            ::unsetenv(m_name);
    }

private:
    // Only the pointer is kept, so the name must outlive the object; the callers pass string
    // literals.
    const char* m_name;
    std::optional<std::string> m_old;
};

TEST(Paths, Utf8ConversionTurnsBackslashesAndRefusesBadText)
{
    const FilePath path = ke::Utf8ToGenericPath("C:\\data\\x.txt");
    EXPECT_EQ(path.native(), "C:/data/x.txt");
    EXPECT_EQ(ke::PathToUtf8(path), "C:/data/x.txt");
    // The letter e is written as \x65 because a plain e is a hex digit and would be read as part
    // of the escape before it.
    EXPECT_EQ(ke::PathToUtf8(ke::Utf8ToGenericPath("Gr\xC3\xBC\xC3\x9F\x65/\xF0\x9F\x98\x80")),
              "Gr\xC3\xBC\xC3\x9F\x65/\xF0\x9F\x98\x80");

    // The list covers a byte that UTF-8 never uses, an overlong form, a surrogate, a sequence cut
    // short and a code point above the Unicode range. Both directions must refuse each of them.
    for (const std::string bad : {"a\xFF", "\xC0\xAF", "\xED\xA0\x80", "abc\xE2\x82", "\xF4\x90\x80\x80"})
    {
        EXPECT_THROW(ke::Utf8ToGenericPath(bad), std::system_error) << bad;
        EXPECT_THROW(ke::PathToUtf8(FilePath(bad)), std::system_error) << bad;
    }
    // A NUL would cut the name short behind every check of the whole text.
    EXPECT_THROW(ke::Utf8ToGenericPath(std::string("safe\0/../../x", 13)), std::system_error);

    FilePath mixed("a\\b/c\\d");
    ke::ToGenericSeparators(mixed);
    EXPECT_EQ(mixed.native(), "a/b/c/d");
}

TEST(Paths, JoinPath)
{
    EXPECT_EQ(ke::JoinPath(FilePath("a/b"), FilePath("c.txt")).native(), "a/b/c.txt");
    EXPECT_EQ(ke::JoinPath(FilePath("a/b/"), "c.txt").native(), "a/b/c.txt");
    // A second part given as a string is treated as UTF-8 text, so its backslashes become
    // separators.
    EXPECT_EQ(ke::JoinPath(FilePath("a"), std::string("sub\\c.txt")).native(), "a/sub/c.txt");
    // An absolute second part replaces the first one, as with operator/ of std::filesystem.
    // Joining alone therefore does not keep a path below its folder.
    EXPECT_EQ(ke::JoinPath(FilePath("a/b"), "/abs/c").native(), "/abs/c");
    EXPECT_EQ(ke::JoinPath(FilePath(), "c").native(), "c");
}

TEST(Paths, TakingPathsApart)
{
    struct Case
    {
        const char* path;
        const char* stem;
        const char* extension;
        const char* extensionLower;
        const char* extensionWithDot;
        const char* withoutName;
    };
    // Only the last dot splits a name, so "a.b.Lua" has the stem "a.b", and a leading dot belongs
    // to the stem, so ".hidden" has no extension. Removing the name keeps the trailing separator,
    // so another name can be appended directly.
    const Case cases[] = {
        {"a/b/c.txt", "c", "txt", "txt", ".txt", "a/b/"},
        {"Map.KV", "Map", "KV", "kv", ".KV", ""},
        {"dir/a.b.Lua", "a.b", "Lua", "lua", ".Lua", "dir/"},
        {"archive", "archive", "", "", "", ""},
        {"dir/.hidden", ".hidden", "", "", "", "dir/"},
        {"c.txt", "c", "txt", "txt", ".txt", ""},
    };
    for (const Case& c : cases)
    {
        const FilePath path(c.path);
        EXPECT_EQ(ke::GetPathStem(path).native(), c.stem) << c.path;
        EXPECT_EQ(ke::GetPathExtension(path), c.extension) << c.path;
        EXPECT_EQ(ke::GetPathExtensionLower(path), c.extensionLower) << c.path;
        EXPECT_EQ(ke::GetPathExtensionWithDot(path).native(), c.extensionWithDot) << c.path;
        EXPECT_EQ(ke::RemoveFileName(path).native(), c.withoutName) << c.path;
    }
}

TEST(Paths, ReplaceExtension)
{
    struct Case
    {
        const char* path;
        const char* extension;
        const char* result;
    };
    // The new extension works with or without its dot, and an empty one removes the old extension
    // with its dot. Just the last extension changes: "a/b.tar.gz" keeps ".tar".
    const Case cases[] = {
        {"a/b.txt", "lua", "a/b.lua"}, {"a/b.txt", ".lua", "a/b.lua"}, {"a/b.txt", "", "a/b"},
        {"a/b", "kv", "a/b.kv"},       {"a/b.tar.gz", "zip", "a/b.tar.zip"},
    };
    for (const Case& c : cases)
    {
        FilePath path(c.path);
        ke::ReplaceExtension(path, c.extension);
        EXPECT_EQ(path.native(), c.result) << c.path << " + " << c.extension;
    }
}

TEST(Paths, NormalAndAbsoluteForms)
{
    EXPECT_EQ(ke::NormalizePath(FilePath("a/./b/../c//d")).native(), "a/c/d");

    // An empty path stays empty; it does not turn into the current folder.
    EXPECT_TRUE(ke::GetAbsolutePath(FilePath()).empty());
    const std::string cwd = std::filesystem::current_path().native();
    EXPECT_EQ(ke::GetAbsolutePath(FilePath("x/./y/../z.txt")).native(), cwd + "/x/z.txt");
    // Resolved textually: nothing needs to exist and links are not followed.
    EXPECT_EQ(ke::GetAbsolutePath(FilePath("/no/such/dir/../file")).native(), "/no/such/file");
    // Plain lexical normalization in std::filesystem would leave "/a/" here. The trailing
    // separator is expected to go when it comes from a resolved "..", but to stay when the input
    // had one, as the next line shows.
    EXPECT_EQ(ke::GetAbsolutePath(FilePath("/a/b/..")).native(), "/a");
    EXPECT_EQ(ke::GetAbsolutePath(FilePath("/a/b/")).native(), "/a/b/");

    FilePath path("/a/./b");
    ke::MakeAbsolutePath(path);
    EXPECT_EQ(path.native(), "/a/b");
}

TEST(Paths, RelativePaths)
{
    struct Case
    {
        const char* path;
        const char* base;
        const char* result;
    };
    // Both sides are normalized before they are compared. "/data/sub/../../etc/passwd" becomes
    // "/etc/passwd", which from "/data" is one step up and then "etc/passwd". An empty base
    // returns the path unchanged.
    const Case cases[] = {
        {"/data/maps/a.kv", "/data", "maps/a.kv"},
        {"/data/maps/a.kv", "/data/", "maps/a.kv"},
        {"maps/a.kv", "", "maps/a.kv"},
        {"/data/maps/./a.kv", "/data/./", "maps/a.kv"},
        // Steps out of the base show as '..', never hidden behind a name.
        {"/data/sub/../../etc/passwd", "/data", "../etc/passwd"},
        {"/data/./../etc", "/data", "../etc"},
        {"/srv/x/a/b", "/srv/x/c", "../a/b"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ke::GetRelativePath(FilePath(c.path), FilePath(c.base)).native(), c.result)
            << c.path << " from " << c.base;
}

TEST(Paths, RelativePathResolvesLinksOfTheExistingPart)
{
    ke::test::TempDir temp;
    const FilePath real = temp / "real";
    std::filesystem::create_directories(real / "sub");
    std::filesystem::create_directory_symlink(real, temp / "link");
    // The file new.txt does not exist, so only "link/sub" can be resolved, to "real/sub", and the
    // missing name is put back behind it. Without following the link the answer would be
    // "../link/sub/new.txt".
    EXPECT_EQ(ke::GetRelativePath(temp / "link/sub/new.txt", real).native(), "sub/new.txt");
}

TEST(Paths, MakePathRelativeCutsAFolderPrefixAtASeparator)
{
    struct Case
    {
        const char* path;
        const char* folder;
        bool below;
        const char* relative; // what relative holds afterwards
    };
    // Trailing separators of the folder are ignored, so one and three slashes give the same cut,
    // and the folder itself counts as below with an empty rest. With an empty folder the path must
    // still begin with a separator, which is why "/stone.png" passes and "stone.png" does not.
    const Case cases[] = {
        {"/data/corvane/stone.png", "/data/corvane", true, "stone.png"},
        {"/data/corvane/stone.png", "/data/corvane/", true, "stone.png"},
        {"/data/corvane/stone.png", "/data/corvane///", true, "stone.png"},
        {"/data/corvane/a/b.png", "/data/corvane", true, "a/b.png"},
        {"/data/corvane", "/data/corvane/", true, ""},
        // A longer folder name that only shares the prefix is not the folder.
        {"/data/corvane2/stone.png", "/data/corvane", false, "untouched"},
        {"/data/other/stone.png", "/data/corvane", false, "untouched"},
        {"/data", "/data/corvane", false, "untouched"},
        // Text only: nothing is resolved.
        {"/data/corvane/../secret", "/data/corvane", true, "../secret"},
        {"stone.png", "", false, "untouched"},
        {"/stone.png", "", true, "stone.png"},
    };
    for (const Case& c : cases)
    {
        // Reset for each case, so a refused call can be seen to leave the output alone.
        std::string relative = "untouched";
        EXPECT_EQ(ke::MakePathRelative(c.path, c.folder, relative), c.below) << c.path << " under " << c.folder;
        EXPECT_EQ(relative, c.relative) << c.path << " under " << c.folder;
    }
}

TEST(Paths, IsSubPath)
{
    struct Case
    {
        const char* path;
        const char* base;
        bool inside;
    };
    // The test is strict and works on normalized path components. A folder is not inside itself,
    // "/a/bc" merely shares letters with "/a/b", and "/a/b/../c" is really "/a/c". "/a/b/./../b/c"
    // leaves the base and comes back, so it counts as inside. An empty base accepts both the
    // absolute and the relative path.
    const Case cases[] = {
        {"/a/b/c", "/a/b", true},
        {"/a/b/c", "/a/b/", true},
        {"/a/b", "/a/b", false},
        {"/a/b", "/a/b/", false},
        {"/a/bc", "/a/b", false},
        {"/a/b/../c", "/a/b", false},
        {"/a/b/c/../../../etc", "/a/b", false},
        {"/a/b/./../b/c", "/a/b", true},
        {"/x", "", true},
        {"rel/x", "", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ke::IsSubPath(FilePath(c.path), FilePath(c.base)), c.inside) << c.path << " under " << c.base;
}

TEST(Paths, ConfinedPathRefusesEveryWayOutOfTheFolder)
{
    ke::test::TempDir temp;
    const FilePath folder = temp / "corvane";
    std::filesystem::create_directories(folder / "sub");
    std::filesystem::create_directories(temp / "outside");
    std::filesystem::create_directory_symlink(temp / "outside", folder / "linked");
    // This link stays within the folder, yet "inner/x.lua" is listed as refused below: links are
    // not followed even when their target would be fine.
    std::filesystem::create_directory_symlink(folder / "sub", folder / "inner");
    // The target f.lua is never created, so the link dangles and must be noticed as a link and not
    // taken for a free name.
    std::filesystem::create_symlink(temp / "outside" / "f.lua", folder / "file.lua");
    // The groups are absolute paths, steps upwards with either separator, drive and stream colons,
    // control bytes, malformed UTF-8, texts that name a folder and not a file, and paths through
    // links. "a/.." belongs here because it resolves to the folder itself.
    const std::string hostile[] = {
        "",
        "/etc/passwd",
        "\\\\host\\share\\x.lua",
        "\\etc\\passwd",
        "..",
        "../x.lua",
        "sub/../../x.lua",
        "sub\\..\\..\\x.lua",
        "a/..",
        "C:/Windows/x.lua",
        "C:x.lua",
        "sub/file.lua:stream",
        std::string("a\0b.lua", 6),
        "a\nb.lua",
        "tab\tname.lua",
        "bell\x07.lua",
        "del\x7f.lua",
        "Scripts\xcf" "demo.lua",
        "sub/\xff\xfe.lua",
        "over\xc0\xaf.lua",
        ".",
        "./.",
        "sub/",
        "linked/x.lua",
        "linked",
        "inner/x.lua",
        "file.lua",
    };
    for (const std::string& path : hostile)
        EXPECT_FALSE(ke::ConfinedPath(folder, path)) << "'" << path << "'";

    // Folders that do not exist yet are allowed, as in "new/deeper/x.lua". Two dots matter only as
    // a whole component, so "..x/y.." is an ordinary name.
    const struct
    {
        const char* path;
        const char* target;
    } inside[] = {
        {"x.lua", "x.lua"},
        {"sub/x.lua", "sub/x.lua"},
        {"sub\\x.lua", "sub/x.lua"},
        {"./sub//x.lua", "sub/x.lua"},
        {"new/deeper/x.lua", "new/deeper/x.lua"},
        {"..x/y..", "..x/y.."},
    };
    for (const auto& c : inside)
    {
        const std::optional<FilePath> target = ke::ConfinedPath(folder, c.path);
        // Must be an assertion that ends the test, because the next line dereferences the
        // optional.
        ASSERT_TRUE(target) << c.path;
        EXPECT_EQ(*target, folder / c.target) << c.path;
    }
}

TEST(Paths, QueriesCountOneStatEachAndNeverRaise)
{
    ke::test::TempDir temp;
    Touch(temp / "file.txt");
    // The target is missing, so the link itself exists while a stat that follows it fails.
    std::filesystem::create_directory_symlink(temp / "missing", temp / "dangling");

    const auto before = ke::FileSystem::GetOpStats();
    EXPECT_TRUE(ke::FileExists(temp / "file.txt"));
    EXPECT_TRUE(ke::IsRegularFile(temp / "file.txt"));
    EXPECT_FALSE(ke::IsDirectory(temp / "file.txt"));
    EXPECT_TRUE(ke::FileExists(temp.Path()));
    EXPECT_TRUE(ke::IsDirectory(temp.Path()));
    EXPECT_FALSE(ke::FileExists(temp / "none"));
    EXPECT_FALSE(ke::FileExists(temp / "dangling"));
    // Looking below a regular file makes the system report an error, not just a missing name; the
    // query must still answer false without raising.
    EXPECT_FALSE(ke::IsRegularFile(temp / "file.txt/below"));
    EXPECT_FALSE(ke::FileExists(FilePath()));
    const auto after = ke::FileSystem::GetOpStats();
    // Nine queries stand between the two snapshots and each costs one stat, including those on the
    // dangling link and the empty path. Adding a query above means changing this number.
    EXPECT_EQ(after.stat - before.stat, 9u);
    EXPECT_EQ(after.open, before.open);
    EXPECT_EQ(after.dir, before.dir);
}

TEST(Paths, MakeUniquePathNumbersTheStem)
{
    ke::test::TempDir temp;
    struct Case
    {
        std::vector<const char*> existing;
        const char* wanted;
        const char* result;
    };
    // A number at the end of the stem is counted up and written after one space, without leading
    // zeros: "Scene 007" becomes "Scene 8". A stem of digits alone gets no space, so "42" becomes
    // "43". Digits that do not fit 64 bits, or whose successor would not, count as plain text and
    // get " 2" appended; 18446744073709551615 is the largest 64-bit value.
    const Case cases[] = {
        {{}, "free.keScene", "free.keScene"},
        {{"Scene.keScene"}, "Scene.keScene", "Scene 2.keScene"},
        {{"Scene.keScene", "Scene 2.keScene"}, "Scene.keScene", "Scene 3.keScene"},
        {{"Scene7.keScene"}, "Scene7.keScene", "Scene 8.keScene"},
        {{"Scene 007.keScene"}, "Scene 007.keScene", "Scene 8.keScene"},
        {{"42.lua"}, "42.lua", "43.lua"},
        {{"a.tar.gz"}, "a.tar.gz", "a.tar 2.gz"},
        {{"n99999999999999999999999"}, "n99999999999999999999999", "n99999999999999999999999 2"},
        {{"n18446744073709551615"}, "n18446744073709551615", "n18446744073709551615 2"},
    };
    int round = 0;
    for (const Case& c : cases)
    {
        // Each case gets its own folder, so files of earlier cases cannot occupy a name.
        const FilePath folder = temp / ("case" + std::to_string(round++));
        std::filesystem::create_directories(folder);
        for (const char* name : c.existing)
            Touch(folder / name);
        const auto before = ke::FileSystem::GetOpStats();
        EXPECT_EQ(ke::MakeUniquePath(folder / c.wanted), folder / c.result) << c.wanted;
        // One stat for each occupied name and one for the free name that ends the search: with
        // "Scene" and "Scene 2" present that makes three.
        EXPECT_EQ(ke::FileSystem::GetOpStats().stat - before.stat, c.existing.size() + 1) << c.wanted;
        // The function only picks a name and creates nothing, so another process could still take
        // it before the caller does.
        EXPECT_FALSE(ke::FileExists(folder / c.result));
    }
}

TEST(Paths, MakeTempPathCreatesAnOwnerOnlyFileExclusively)
{
    ke::test::TempDir temp;
    const FilePath first = ke::MakeTempPath("kelvora_", temp.Path());
    const FilePath second = ke::MakeTempPath("kelvora_", temp.Path());
    ASSERT_FALSE(first.empty());
    // The first file still exists at this point, so the second call has to come up with another
    // name.
    EXPECT_NE(first, second);
    EXPECT_EQ(first.parent_path(), temp.Path());
    EXPECT_TRUE(IsPrefixAndCapitals(first.filename().native(), "kelvora_")) << first;
    EXPECT_TRUE(IsPrefixAndCapitals(second.filename().native(), "kelvora_")) << second;

    struct stat info {};
    ASSERT_EQ(::stat(first.c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(info.st_size, 0);
    // The mask drops the file type bits; what remains must be read and write for the owner and
    // nothing for group or others.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(Paths, MakeTempPathDefaultsToAPerUserFolder)
{
    ke::test::TempDir temp;
    // Points the default location into the test's folder. It is declared after temp, so the
    // variable is restored before that folder goes away.
    const ScopedEnv tmpdir("TMPDIR", temp.Path().c_str());
    const FilePath path = ke::MakeTempPath("");
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(path.parent_path(), temp / ("kelvora-" + std::to_string(::geteuid())));
    EXPECT_TRUE(IsPrefixAndCapitals(path.filename().native(), ""));

    struct stat info {};
    // Uses lstat, not stat, so that a link in place of the folder would show up as a link.
    ASSERT_EQ(::lstat(path.parent_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(info.st_uid, ::geteuid());

    // A folder of that name that is only a link is not ours to use.
    std::filesystem::remove_all(path.parent_path());
    // This folder belongs to the same user, so the refusal below can only come from the link.
    std::filesystem::create_directory(temp / "elsewhere");
    std::filesystem::create_directory_symlink(temp / "elsewhere", path.parent_path());
    EXPECT_TRUE(ke::MakeTempPath("x").empty());
    // The link must be refused before a file is created through it, not afterwards.
    EXPECT_TRUE(std::filesystem::is_empty(temp / "elsewhere"));
}

TEST(Paths, MakeTempPathGivesDistinctNamesAcrossThreads)
{
    ke::test::TempDir temp;
    constexpr int kThreads = 4;
    constexpr int kNames = 50;
    // Sized before the threads start, so the outer vector never moves and each thread writes to
    // its own element without a lock.
    std::vector<std::vector<FilePath>> made(kThreads);
    std::vector<std::thread> threads;
    // The index is captured by value because the loop changes it while earlier threads are still
    // running.
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kNames; ++i)
                made[t].push_back(ke::MakeTempPath("t", temp.Path()));
        });
    for (auto& thread : threads)
        thread.join();
    std::set<FilePath> distinct;
    for (const auto& list : made)
        for (const FilePath& path : list)
        {
            // Checked one by one, since several failed calls would collapse into a single empty
            // entry of the set.
            EXPECT_FALSE(path.empty());
            distinct.insert(path);
        }
    // Four threads with 50 names each must leave 200 different paths.
    EXPECT_EQ(distinct.size(), size_t{kThreads * kNames});
}

// Adds the log capture that Logged reads from; the tests that do not look at the log stay on the
// plain suite.
class PathsLogged : public ke::test::LoggerFixture
{
};

TEST_F(PathsLogged, MakeTempPathInAMissingFolderFails)
{
    ke::test::TempDir temp;
    // A folder passed by the caller is not created on demand, unlike the per-user default folder.
    EXPECT_TRUE(ke::MakeTempPath("kelvora_", temp / "missing").empty());
    EXPECT_TRUE(Logged("MakeTempPath: cannot create a file in"));
}

TEST(Paths, PrefPathFollowsXdgDataHome)
{
    ke::test::TempDir temp;
    {
        const ScopedEnv dataHome("XDG_DATA_HOME", temp.Path().c_str());
        const FilePath path = ke::GetPrefPath("Kelvora", "Kelvora Studio");
        // The result ends in a separator, so a file name can be appended to the text, and the next
        // line shows that the call has created the folders.
        EXPECT_EQ(path.native(), (temp / "Kelvora/Kelvora Studio/").native());
        EXPECT_TRUE(std::filesystem::is_directory(path));
    }
    {
        // Unset or relative: the XDG default below the home folder.
        const ScopedEnv dataHome("XDG_DATA_HOME", "relative/data");
        // HOME must be redirected as well, or the fallback would create its folders in the real
        // home of whoever runs the test.
        const ScopedEnv home("HOME", (temp / "home").c_str());
        const FilePath path = ke::GetPrefPath("Org", "App");
        EXPECT_EQ(path.native(), (temp / "home/.local/share/Org/App/").native());
        EXPECT_TRUE(std::filesystem::is_directory(path));
    }
}
} // namespace
