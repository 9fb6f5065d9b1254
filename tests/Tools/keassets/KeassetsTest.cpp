// Drives keassets as a separate process on folders the test builds: what a
// scan prints and keeps, and what a transfer between two folders leaves.

#include "Support/ExternalTool.h"
#include "Support/TempDir.h"
#include "Support/TextSearch.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace
{
using ::testing::HasSubstr;
using ke::test::RunTool;
using ke::test::ShellQuote;
namespace fs = std::filesystem;

// A run without a result becomes "(failed)", which contains none of the expected texts, so the
// caller's expectation fails and shows it.
std::string Keassets(const std::string& arguments)
{
    return RunTool(std::string(KE_KEASSETS_PATH " ") + arguments + " 2>&1").value_or("(failed)");
}

// Creates the parent folders first, because an ofstream does not. Binary mode keeps the bytes
// unchanged, and the temporary stream is closed on return, before a tool reads the file.
void Write(const fs::path& path, const std::string& bytes)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// The "GUID type relpath" lines of a scan.
std::vector<std::string> AssetLines(const std::string& output)
{
    std::vector<std::string> lines;
    std::istringstream stream(output);
    for (std::string text; std::getline(stream, text);)
        if (::testing::Value(text, ::testing::MatchesRegex("[0-9a-f]{32} [^[:space:]]+ .+")))
            lines.push_back(text);
    return lines;
}

std::string Slurp(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

TEST(KeassetsTest, AScanKeepsItsIdsInSideFilesThatOtherReadersParse)
{
    const ke::test::TempDir dir;
    Write(dir / "Textures/a.png", "x");
    Write(dir / "Scripts/door.lua", "return 1");
    const std::string first = Keassets("scan " + ShellQuote(dir.Path().string()));
    EXPECT_THAT(first, HasSubstr("AssetSource 'Scan' initialized with root folder '" + dir.Path().generic_string() +
                                 "/' and 2 assets"));
    const std::vector<std::string> lines = AssetLines(first);
    ASSERT_EQ(lines.size(), 2u) << first;
    // The order is fixed: Scripts comes before Textures, although the test wrote them the other
    // way round. The checks on lines[0] and lines[1] further down depend on it.
    EXPECT_THAT(lines[0], ::testing::EndsWith(" LuaFile Scripts/door.lua"));
    EXPECT_THAT(lines[1], ::testing::EndsWith(" Image Textures/a.png"));
    // The second scan must print the same ids as the first, which it can do only if they were kept
    // between the two processes.
    EXPECT_EQ(AssetLines(Keassets("scan " + ShellQuote(dir.Path().string()))), lines);

    const std::string sidecar = (dir / "Textures/a.png.zma").string();
    EXPECT_TRUE(RunTool("xmllint --noout " + ShellQuote(sidecar)));
    // A second, independent parser prints the root's tag and then its children's tags, so this
    // pins both the set of elements and their order.
    EXPECT_EQ(RunTool("python3 -c \"import sys, xml.etree.ElementTree as E; r = E.parse(sys.argv[1]).getroot(); "
                          "print(r.tag, *[c.tag for c in r])\" " +
                          ShellQuote(sidecar))
                      .value_or(""),
                  "kelvora file name id type\n");

    // With a listing that carries every side file, no file is opened or
    // examined; an entry with a bad column reads its side file from disk.
    std::string list = "assets.list\t-\n";
    // Each listing line holds a path, a tab and the side file's bytes in hex, or "-" in place of
    // them.
    for (const char* file : {"Scripts/door.lua", "Textures/a.png"})
    {
        std::string hex;
        for (const char byte : Slurp(dir / (std::string(file) + ".zma")))
        {
            // Two hex digits and the terminating zero.
            char digits[3];
            // The step through uint8_t matters where char is signed: byte 0xc3 would otherwise
            // widen to ffffffc3 and be cut to "ff".
            std::snprintf(digits, sizeof digits, "%02x", static_cast<unsigned>(static_cast<uint8_t>(byte)));
            hex += digits;
        }
        list += std::string(file) + "\t" + hex + "\n";
    }
    Write(dir / "assets.list", list);
    const std::string listed = Keassets("scan " + ShellQuote(dir.Path().string()));
    EXPECT_THAT(listed, HasSubstr("processed 5 assets in"));
    EXPECT_THAT(listed, HasSubstr("0 fs ops (0 stat, 0 open, 0 dir)")) << listed;
    // The two assets and assets.list, which lies in the folder and lists itself.
    EXPECT_EQ(AssetLines(listed).size(), 3u);
    // "zz" is not hex and "-" carries no bytes. The ids must still equal those of the first scan,
    // which shows that they came from the side files on disk.
    Write(dir / "assets.list", "Textures/a.png\tzz\nScripts/door.lua\t-\nassets.list\t-\n");
    const std::vector<std::string> fromDisk = AssetLines(Keassets("scan " + ShellQuote(dir.Path().string())));
    EXPECT_THAT(fromDisk, ::testing::Contains(lines[1]));
    EXPECT_THAT(fromDisk, ::testing::Contains(lines[0]));
}

TEST(KeassetsTest, ASyncCopiesTheFolderWithItsIds)
{
    const ke::test::TempDir dir;
    const fs::path from = dir / "src";
    const fs::path to = dir / "dst";
    // 31 and 253 have no common factor, so the pattern below repeats only every 253 bytes. As that
    // is no power of two, a block stored at an offset wrong by a power of two shows up in the
    // diff.
    std::string big(300000, 'b');
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>(i * 31 % 253);
    Write(from / "big.dat", big);
    Write(from / "Scripts/x.lua", "return 2");
    Write(from / "empty.dat", "");
    const std::string id = "00000000000000aa00000000000000bb";
    Write(from / (".ke-thumbnails/" + id + ".png"), "PNGDATA");
    Write(from / (".ke-thumbnails/" + id + ".png.keTexture"), "<kelvora/>");
    fs::create_directories(to);
    const std::string output = Keassets("sync " + ShellQuote(from.string()) + " " + ShellQuote(to.string()) +
                                        " --request " + id + " --backlog 3");
    // The five files written above, counting the thumbnail and its .keTexture; side files are not
    // in this number.
    EXPECT_THAT(output, HasSubstr("sync: 5 files stored in"));
    EXPECT_THAT(output, HasSubstr("smallest window 16384"));
    const auto largest = ke::test::LineAfter(output, "largest message ");
    ASSERT_TRUE(largest && largest->find(" bytes") != std::string::npos) << output;
    // The bound is 65,654 bytes, far less than the 300,000 of big.dat.
    EXPECT_LE(std::stoul(*largest), 18u + 65536u + 100u);
    // diff prints nothing for equal trees. Side files are left out here and compared one by one
    // below.
    EXPECT_EQ(RunTool("diff -r -x '*.zma' " + ShellQuote(from.string()) + " " + ShellQuote(to.string())), "");
    for (const char* file : {"big.dat", "Scripts/x.lua", "empty.dat"})
        EXPECT_EQ(Slurp(to / (std::string(file) + ".zma")), Slurp(from / (std::string(file) + ".zma"))) << file;
}
} // namespace
