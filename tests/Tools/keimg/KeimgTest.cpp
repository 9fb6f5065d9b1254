// Drives keimg as a separate process on texture files that the test builds
// (no installed tool writes DDS or PVR files): what `keimg info` prints and
// how it ends.

#include "Support/ExternalTool.h"
#include "Support/TempDir.h"
#include "Support/TextureFiles.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace
{
using ::testing::HasSubstr;
using ke::test::CommandResult;
using ke::test::DDSFile;
using ke::test::FileBytes;
using ke::test::LegacyPVRFile;
using ke::test::PVR3File;

// Runs keimg with the arguments (already quoted for the shell); stderr joins
// stdout.
CommandResult Keimg(const std::string& arguments)
{
    // The command goes through a shell, so file names in the arguments must have been quoted, as
    // Write does for the paths it returns.
    return ke::test::RunCommand(fmt::format("{} {} 2>&1", KE_KEIMG_PATH, arguments));
}

// Puts the bytes in the folder and returns the path already quoted for a command line, not the
// plain path.
std::string Write(const ke::test::TempDir& dir, const std::string& name, const FileBytes& bytes)
{
    const auto path = dir / name;
    // The stream is a temporary that is closed at the end of this statement, so the file is
    // complete before keimg is started on it.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                 static_cast<std::streamsize>(bytes.size()));
    return ke::test::ShellQuote(path.string());
}

TEST(KeimgTest, InfoPrintsFormatCubeFlagAndLevels)
{
    ke::test::TempDir dir;
    DDSFile dxt1;
    dxt1.width = dxt1.height = 256;
    // 256 halves down to 1 in nine levels, 256, 128 and so on to 1, so this is the full chain.
    dxt1.mipCount = 9;
    // This bit turns the expected format into DXT1_with_ALPHA; the one-level cube below leaves it
    // alone and is reported as plain DXT1.
    dxt1.pixelFlags |= 0x1;
    // Level 0 has 64 * 64 blocks of 8 bytes, which is 32768. The last three levels are 4, 2 and 1
    // pixels wide and still take one whole block each.
    dxt1.payload = 32768 + 8192 + 2048 + 512 + 128 + 32 + 8 + 8 + 8;
    DDSFile cube = DDSFile().Cube();
    cube.fourCC = "DXT5";
    cube.width = cube.height = 8;
    cube.mipCount = 3;
    // A face has four blocks of 16 bytes at 8 x 8, then one block for each of the two smaller
    // levels: 64 + 16 + 16 = 96. The printed levels gather the six faces, so level 0 is 6 * 64 =
    // 384 bytes, and the offsets count from 0 and not from behind the header.
    cube.payload = 6 * 96;
    DDSFile flatCube = DDSFile().Cube();
    // Six faces of a single 8-byte block. With one level the offset stays at 128, the size of the
    // DDS header with its magic number.
    flatCube.payload = 48;
    PVR3File pvr3;
    pvr3.width = 8;
    pvr3.height = 2;
    pvr3.mipCount = 2;
    // The version 3 header has 52 bytes, so 12 bytes of metadata move the first level to offset
    // 64. A reader that ignored the metadata would print 52.
    pvr3.metadataSize = 12;
    // Four bytes a pixel: 8 * 2 * 4 = 64, then 4 * 1 * 4 = 16, where the height has already
    // reached 1.
    pvr3.payload = 64 + 16;
    LegacyPVRFile legacy;
    legacy.flags = 0x8119;
    legacy.width = legacy.height = 8;
    // The old format counts the levels after the first, so 3 here is printed as 4 levels.
    legacy.mipCount = 3;
    // 32 bytes for level 0 and 8 for each of the three smaller ones, since a level never takes
    // less than 8.
    legacy.payload = 56;

    struct Case
    {
        const char* name;
        FileBytes bytes;
        std::string expected;
    };
    const Case cases[] = {
        {"dxt1.dds", dxt1.Bytes(),
         "format DXT1_with_ALPHA\ncube no\nlevels 9\n"
         "level 0: 256 x 256 x 1, offset 128, 32768 bytes\n"
         "level 1: 128 x 128 x 1, offset 32896, 8192 bytes\n"
         "level 2: 64 x 64 x 1, offset 41088, 2048 bytes\n"
         "level 3: 32 x 32 x 1, offset 43136, 512 bytes\n"
         "level 4: 16 x 16 x 1, offset 43648, 128 bytes\n"
         "level 5: 8 x 8 x 1, offset 43776, 32 bytes\n"
         "level 6: 4 x 4 x 1, offset 43808, 8 bytes\n"
         "level 7: 2 x 2 x 1, offset 43816, 8 bytes\n"
         "level 8: 1 x 1 x 1, offset 43824, 8 bytes\n"},
        {"cube.dds", cube.Bytes(),
         "format DXT5\ncube yes\nlevels 3\n"
         "level 0: 8 x 8 x 1, offset 0, 384 bytes\n"
         "level 1: 4 x 4 x 1, offset 384, 96 bytes\n"
         "level 2: 2 x 2 x 1, offset 480, 96 bytes\n"},
        {"one-level-cube.dds", flatCube.Bytes(),
         "format DXT1\ncube yes\nlevels 1\nlevel 0: 4 x 4 x 1, offset 128, 48 bytes\n"},
        {"rgba.pvr", pvr3.Bytes(),
         "format RGBA8888\ncube no\nlevels 2\n"
         "level 0: 8 x 2 x 1, offset 64, 64 bytes\n"
         "level 1: 4 x 1 x 1, offset 128, 16 bytes\n"},
        {"legacy.pvr", legacy.Bytes(),
         "format PVRTC4_RGBA\ncube no\nlevels 4\n"
         "level 0: 8 x 8 x 1, offset 52, 32 bytes\n"
         "level 1: 4 x 4 x 1, offset 84, 8 bytes\n"
         "level 2: 2 x 2 x 1, offset 92, 8 bytes\n"
         "level 3: 1 x 1 x 1, offset 100, 8 bytes\n"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const CommandResult outcome = Keimg("info " + Write(dir, c.name, c.bytes));
        EXPECT_EQ(outcome.status, 0);
        // The whole output is compared, so an extra log line or warning fails the test as well.
        EXPECT_EQ(outcome.output, c.expected);
    }
}

// Every failure ends with one line on stderr that names the reason, under
// LeakSanitizer.
TEST(KeimgTest, FailuresNameTheirReasonInOneLine)
{
    ke::test::TempDir dir;
    // A TGA cut to 30 bytes: 4 x 4 true colour pixels announced, 12 bytes there.
    FileBytes tga(18, 0);
    // Header bytes of a TGA: the type for uncompressed true colour, the low bytes of width and
    // height, and 24 bits a pixel. That announces 4 * 4 * 3 = 48 bytes of pixels.
    tga[2] = 2;
    tga[12] = tga[14] = 4;
    tga[16] = 24;
    // Keeps the 18 header bytes and appends 12 bytes of pixel data, a quarter of what was
    // announced.
    tga.resize(30, 0x7F);
    const std::string cut = Write(dir, "cut.tga", tga);
    const std::string exr = ke::test::ShellQuote(KE_EXR_CORPUS "/type-unknown");
    const std::string exrCopy = ke::test::ShellQuote((dir / "type-unknown.exr").string());
    // The corpus file has no extension; the copy gets .exr, and the expected message carries the
    // name of the copy.
    ASSERT_EQ(std::system(("cp " + exr + " " + exrCopy).c_str()), 0);
    const std::string missing = ke::test::ShellQuote((dir / "missing.png").string());
    const std::string out = ke::test::ShellQuote((dir / "out").string());
    // The lines contain the plain path, while the commands take the quoted one, so the two are
    // built separately from the same folder.
    const struct
    {
        std::string arguments;
        std::string line;
    } cases[] = {
        {"info " + cut, "keimg: cannot load " + (dir / "cut.tga").string() +
                            ": Failed to load image from memory due to: outofdata\n"},
        {"import " + exrCopy + " " + out, "keimg: cannot import " + (dir / "type-unknown.exr").string() +
                                              ": KvImportImage: tinyexr failed to load " +
                                              (dir / "type-unknown.exr").string() + " (code -8)\n"},
        {"import " + missing + " " + out, "keimg: cannot import " + (dir / "missing.png").string() + ": no such file\n"},
        {"topng " + cut + " " + out, "keimg: cannot load " + (dir / "cut.tga").string() +
                                         ": Failed to load image from memory due to: outofdata\n"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.arguments);
        // The order of the redirections matters: stderr first takes over the captured stdout, then
        // stdout goes to /dev/null. The other way round both would be discarded.
        const CommandResult outcome = ke::test::RunCommand(fmt::format("{} {} 2>&1 >/dev/null", KE_KEIMG_PATH, c.arguments));
        EXPECT_EQ(outcome.status, 1);
        // An exact match, so a leak report or a second message after the line would fail here.
        EXPECT_EQ(outcome.output, c.line);
    }
}

TEST(KeimgTest, FailuresEndWithTheLoadersLineAndStatus)
{
    ke::test::TempDir dir;
    DDSFile cut;
    cut.width = cut.height = 16;
    cut.mipCount = 3;
    // Level 0 is 16 x 16 in DXT1, 16 blocks of 8 bytes, and needs 128. With 100 bytes of payload
    // behind the 128-byte header the file is 228 bytes long, the number in the expected message.
    cut.payload = 100;
    const std::string empty = Write(dir, "empty.dds", {});

    struct Case
    {
        const char* name;
        std::string arguments;
        int status;
        const char* line;
    };
    // Files that cannot be loaded end with 1, command lines that make no sense with 2. The
    // two-file case passes the empty file twice and must be refused for its count before the file
    // matters.
    const Case cases[] = {
        {"levels past the end", "info " + Write(dir, "cut.dds", cut.Bytes()), 1,
         "Malformed DDS file: level 0 ends past the end of the file (228 bytes)"},
        {"missing file", "info " + ke::test::ShellQuote((dir / "missing.dds").string()), 1,
         "cannot be loaded, failed to open file."},
        {"empty file", "info " + empty, 1, "of size 0 bytes cannot be loaded, invalid data or locked"},
        {"no file", "info", 2, "usage: keimg info FILE"},
        {"two files", "info " + empty + " " + empty, 2, "usage: keimg info FILE"},
        {"unknown command", "resize " + empty, 2, "keimg info FILE"},
        {"no command", "", 2, "usage:"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const CommandResult outcome = Keimg(c.arguments);
        EXPECT_EQ(outcome.status, c.status);
        // A substring is enough here, because the loader's message may stand among other text.
        EXPECT_THAT(outcome.output, HasSubstr(c.line));
    }
}
} // namespace
