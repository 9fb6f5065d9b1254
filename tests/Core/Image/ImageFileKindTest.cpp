/*
 * Checks how image data is recognised as DDS, PVR or TIFF from its leading bytes, and how the
 * pixel format is read from DDS and PVR headers. Most inputs are headers put together in memory by
 * the Put helpers and the header builders, so a single field can be varied while the rest stays
 * fixed. Others are real files made by command-line tools, with the file tool's description
 * checked next to the result of the code under test. Short buffers pin down how many bytes each
 * reader needs before it gives an answer other than Unknown.
 */
#include "Core/Image/ImageFileKind.h"

#include "Support/ExternalTool.h"
#include "Support/TempDir.h"
#include "Support/TextureFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace
{
using ke::ImageFileKind;
using ke::PixelFormat;

using Bytes = std::vector<uint8_t>;
using namespace std::string_view_literals;

// Writes the value lowest byte first, whatever the byte order of the machine. It overwrites in
// place, so the buffer must already reach offset + 4. For example, 0x03525650 becomes 50 56 52 03,
// the letters PVR followed by a 3.
void PutU32(Bytes& bytes, size_t offset, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[offset + i] = uint8_t(value >> (8 * i));
}

// The low half goes first, so the whole value is little-endian. 0x0808080861626772 is stored as
// the letters r, g, b, a and then four bytes of 8.
void PutU64(Bytes& bytes, size_t offset, uint64_t value)
{
    PutU32(bytes, offset, uint32_t(value));
    PutU32(bytes, offset + 4, uint32_t(value >> 32));
}

// Copies exactly the length of the view with no terminator, so an empty text changes nothing, and
// a view with a zero byte inside is copied whole.
void PutText(Bytes& bytes, size_t offset, std::string_view text)
{
    std::copy(text.begin(), text.end(), bytes.begin() + std::ptrdiff_t(offset));
}

// A 64-byte buffer with the first tag at byte 0 and the second at byte 44.
Bytes Tagged(std::string_view head, std::string_view at44 = "")
{
    // The filler is not zero and spells no tag, so a match can come only from the two texts put
    // in.
    Bytes bytes(64, 0x5A);
    PutText(bytes, 0, head);
    PutText(bytes, 44, at44);
    return bytes;
}

// A complete version 3 PVR header (52 bytes) of an 8x8 texture.
Bytes PVR3Header(uint64_t pixelFormat, uint32_t colourSpace, uint32_t channelType)
{
    // Bytes that are not set below, such as the flags at 4 and the metadata size at 48, stay zero.
    Bytes bytes(52, 0);
    PutU32(bytes, 0, 0x03525650);
    PutU64(bytes, 8, pixelFormat);
    PutU32(bytes, 16, colourSpace);
    PutU32(bytes, 20, channelType);
    PutU32(bytes, 24, 8); // height
    PutU32(bytes, 28, 8); // width
    for (size_t offset : {32u, 36u, 40u, 44u})
        PutU32(bytes, offset, 1); // depth, surfaces, faces, levels
    return bytes;
}

// Builds a version 2 header, whose tag stands at byte 44 instead of at the front. The first word
// is the header size, 52, so the first four bytes match none of the leading tags. The flags word
// at byte 16 carries the pixel type code in its low byte and the alpha bit at 0x8000.
Bytes PVR2Header(uint32_t flags)
{
    Bytes bytes(52, 0);
    PutU32(bytes, 0, 52);
    PutU32(bytes, 16, flags);
    PutText(bytes, 44, "PVR!");
    return bytes;
}

// A file that cannot be opened gives an empty result rather than an error.
Bytes ReadFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Replaces any earlier content. The stream is closed when the function returns, so another program
// can read the complete file straight afterwards.
void WriteFile(const std::filesystem::path& path, const Bytes& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// The -b option leaves the file name out of the answer. A failed run turns into a text that
// matches no expected description, so the caller's check fails and can print it.
std::string FileToolSays(const std::filesystem::path& path)
{
    return ke::test::RunTool("file -b " + ke::test::ShellQuote(path.string())).value_or("(file failed)");
}

TEST(ImageFileKindTest, TheFirstFourBytesAreTestedBeforeThePVR2TagAtByte44)
{
    // The rows with two tags show which one wins. "PVR" followed by 2 shows that the fourth byte
    // counts, and that a front which matches nothing still lets the tag at byte 44 decide. The
    // TIFF tags contain a zero byte, so they need the sv suffix; a plain literal would be cut off
    // there.
    const struct
    {
        const char* name;
        Bytes data;
        ImageFileKind expected;
    } cases[] = {
        {"DDS", Tagged("DDS "), ImageFileKind::DDS},
        {"DDS over PVR!", Tagged("DDS ", "PVR!"), ImageFileKind::DDS},
        {"PVR3", Tagged("PVR\x03"), ImageFileKind::PVR3},
        {"PVR3 over PVR!", Tagged("PVR\x03", "PVR!"), ImageFileKind::PVR3},
        {"TIFF little-endian", Tagged("II\x2A\0"sv), ImageFileKind::TIFF},
        {"TIFF big-endian", Tagged("MM\0\x2A"sv), ImageFileKind::TIFF},
        {"TIFF over PVR!", Tagged("MM\0\x2A"sv, "PVR!"), ImageFileKind::TIFF},
        {"PVR!", Tagged("", "PVR!"), ImageFileKind::PVR2},
        {"PVR and 2 is no tag", Tagged("PVR\x02"), ImageFileKind::Unknown},
        {"PVR and 2 with PVR!", Tagged("PVR\x02", "PVR!"), ImageFileKind::PVR2},
        {"lower-case dds", Tagged("dds "), ImageFileKind::Unknown},
        {"PVR! one byte late", Tagged("", "\x5APVR!"), ImageFileKind::Unknown},
        {"nothing", Tagged(""), ImageFileKind::Unknown},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ke::GetImageFileKind(c.data), c.expected) << c.name;

    // BigTIFF has version 43 where classic TIFF has 42. Stored lowest byte first, the two values
    // read 49 49 2B 00 and 4D 4D 00 2B, one for each byte order.
    for (uint32_t bigTiff : {0x002B4949u, 0x2B004D4Du})
    {
        Bytes data = Tagged("");
        PutU32(data, 0, bigTiff);
        EXPECT_EQ(ke::GetImageFileKind(data), ImageFileKind::Unknown) << std::hex << bigTiff;
    }
}

// Each buffer is allocated at its exact size, so a read past its end is a
// heap overflow that AddressSanitizer reports.
TEST(ImageFileKindTest, ShortDataIsReadOnlyAsFarAsItGoes)
{
    // Copies the content into an array of its own, as a vector may own more memory than its size.
    // A size of 0 works too and gives an array with no readable byte.
    auto kindOfExact = [](const Bytes& content) {
        auto exact = std::make_unique<uint8_t[]>(content.size());
        std::copy(content.begin(), content.end(), exact.get());
        return ke::GetImageFileKind({exact.get(), content.size()});
    };
    const Bytes pvr2Tagged = Tagged("", "PVR!");
    // The tag takes bytes 44 to 47, so 47 bytes miss its last letter and 48 are just enough.
    for (size_t size : {0u, 3u, 20u, 47u})
        EXPECT_EQ(kindOfExact(Bytes(pvr2Tagged.begin(), pvr2Tagged.begin() + size)), ImageFileKind::Unknown) << size;
    EXPECT_EQ(kindOfExact(Bytes(pvr2Tagged.begin(), pvr2Tagged.begin() + 48)), ImageFileKind::PVR2);
    EXPECT_EQ(kindOfExact(Bytes{'D', 'D', 'S'}), ImageFileKind::Unknown);
    // Four bytes are enough for a front tag, so the lack of a byte 44 must not turn the answer
    // into Unknown.
    EXPECT_EQ(kindOfExact(Bytes{'D', 'D', 'S', ' '}), ImageFileKind::DDS);
    EXPECT_EQ(kindOfExact(Bytes{'M', 'M', 0, 0x2A}), ImageFileKind::TIFF);
    EXPECT_EQ(ke::GetImageFileKind({}), ImageFileKind::Unknown);

    // The format fields end at byte 24 (version 3) and byte 20 (version 2).
    auto formatsOfExact = [](const Bytes& header, size_t size) {
        // Runs both PVR readers on the same cut header; the caller looks at the half of the pair
        // that fits it. The size must not exceed that of the header.
        auto exact = std::make_unique<uint8_t[]>(size);
        std::copy_n(header.begin(), size, exact.get());
        return std::pair(ke::GetPVR3PixelFormat({exact.get(), size}), ke::GetPVR2PixelFormat({exact.get(), size}));
    };
    // The channel type is the last field needed and fills bytes 20 to 23, so 23 bytes cut it
    // short. This holds even though the result for this 8-bit format does not depend on the
    // channel type.
    const Bytes pvr3 = PVR3Header(0x0808080861626772, 0, 0);
    for (size_t size : {0u, 3u, 19u, 23u})
        EXPECT_EQ(formatsOfExact(pvr3, size).first, PixelFormat::Unknown) << size;
    EXPECT_EQ(formatsOfExact(pvr3, 24).first, PixelFormat::RGBA8888);
    // The flags word fills bytes 16 to 19. The reader needs neither the tag at byte 44 nor the
    // rest of the header.
    const Bytes pvr2 = PVR2Header(0x12);
    for (size_t size : {0u, 3u, 19u})
        EXPECT_EQ(formatsOfExact(pvr2, size).second, PixelFormat::Unknown) << size;
    EXPECT_EQ(formatsOfExact(pvr2, 20).second, PixelFormat::RGBA8888);
}

// Files written by ImageMagick and libtiff, with the file tool as a second
// opinion on what each file is. /usr/bin/convert is named in full, since
// another program of that name may come first on the path.
TEST(ImageFileKindTest, FilesMadeByImageMagickAndLibtiff)
{
    const std::string convert = "/usr/bin/convert";
    if (!ke::test::HaveTool(convert) || !ke::test::HaveTool("tiffcp") || !ke::test::HaveTool("file"))
        FAIL() << "needs ImageMagick, libtiff-tools and file (packages imagemagick, libtiff-tools, file)";

    ke::test::TempDir dir;
    auto q = [&](const std::string& name) { return ke::test::ShellQuote((dir / name).string()); };
    // Error output is merged into the captured text, and a command counts as successful when
    // RunTool returns a value.
    auto run = [](const std::string& command) { return ke::test::RunTool(command + " 2>&1").has_value(); };
    // Every other file is derived from this one, directly or through a TIFF, so it has to be made
    // first.
    ASSERT_TRUE(run(convert + " -size 8x8 gradient:red-blue " + q("source.png")));
    ASSERT_TRUE(run(convert + " " + q("source.png") + " -define dds:compression=dxt1 " + q("dxt1.dds")));
    ASSERT_TRUE(run(convert + " " + q("source.png") + " -define dds:compression=none " + q("plain.dds")));
    ASSERT_TRUE(run(convert + " " + q("source.png") + " -define tiff:endian=lsb " + q("im-little.tif")));
    ASSERT_TRUE(run(convert + " " + q("source.png") + " -define tiff:endian=msb " + q("im-big.tif")));
    ASSERT_TRUE(run(convert + " " + q("source.png") + " " + q("image.tga")));
    ASSERT_TRUE(run(convert + " " + q("source.png") + " " + q("image.jpg")));
    // Each tiffcp call starts from a TIFF written by ImageMagick: -B and -L turn its byte order
    // round, so both orders come from both writers, and -8 writes a BigTIFF.
    ASSERT_TRUE(run("tiffcp -B " + q("im-little.tif") + " " + q("tiff-big.tif")));
    ASSERT_TRUE(run("tiffcp -L " + q("im-big.tif") + " " + q("tiff-little.tif")));
    ASSERT_TRUE(run("tiffcp -8 " + q("im-little.tif") + " " + q("bigtiff.tif")));

    const struct
    {
        // BigTIFF, PNG, TGA and JPEG are real image files which still have to come out as Unknown.
        const char* file;
        const char* fileToolSays;
        ImageFileKind expected;
    } cases[] = {
        {"dxt1.dds", "DirectDraw Surface", ImageFileKind::DDS},
        {"plain.dds", "DirectDraw Surface", ImageFileKind::DDS},
        {"im-little.tif", "TIFF image data, little-endian", ImageFileKind::TIFF},
        {"im-big.tif", "TIFF image data, big-endian", ImageFileKind::TIFF},
        {"tiff-little.tif", "TIFF image data, little-endian", ImageFileKind::TIFF},
        {"tiff-big.tif", "TIFF image data, big-endian", ImageFileKind::TIFF},
        {"bigtiff.tif", "Big TIFF image data", ImageFileKind::Unknown},
        {"source.png", "PNG image data", ImageFileKind::Unknown},
        {"image.tga", "Targa image data", ImageFileKind::Unknown},
        {"image.jpg", "JPEG image data", ImageFileKind::Unknown},
    };
    for (const auto& c : cases)
    {
        // This confirms that the tools produced the kind of file the row names, so a failure here
        // points at the tools and one on the next line at the code under test.
        EXPECT_NE(FileToolSays(dir / c.file).find(c.fileToolSays), std::string::npos) << c.file;
        EXPECT_EQ(ke::GetImageFileKind(ReadFile(dir / c.file)), c.expected) << c.file;
    }
}

TEST(ImageFileKindTest, PVR3FormatsByChannelsColourSpaceAndChannelType)
{
    // 6 and 12 are the values that select a format in the typed rows further down, so they are the
    // ones most likely to disturb a row that should ignore the field.
    const uint32_t kAnyChannelType[] = {0, 6, 12};
    const uint32_t kAnyColourSpace[] = {0, 1};
    // Rows that look at neither field.
    const std::map<uint64_t, PixelFormat> plainRows = {
        {0x0005060500626772, PixelFormat::RGB565},   {0x0008080800726762, PixelFormat::BGR888},
        {0x0105050561626772, PixelFormat::RGBA5551}, {0x020A0A0A61626772, PixelFormat::RGB10A2},
        {0x0404040461626772, PixelFormat::RGBA4444}, {0x0808080861726762, PixelFormat::BGRA8888},
        {0, PixelFormat::PVRTC2_RGB},                {1, PixelFormat::PVRTC2_RGBA},
        {2, PixelFormat::PVRTC4_RGB},                {3, PixelFormat::PVRTC4_RGBA},
        {4, PixelFormat::Unknown},                   {0xFFFFFFFF, PixelFormat::Unknown},
        // argb: a known layout in another channel order.
        {0x0808080862676172, PixelFormat::Unknown},  {0x0007080800626772, PixelFormat::Unknown},
    };
    // Each row is tried with all six pairs of colour space and channel type, and the answer must
    // be the same each time.
    for (const auto& [format, expected] : plainRows)
        for (uint32_t space : kAnyColourSpace)
            for (uint32_t type : kAnyChannelType)
                EXPECT_EQ(ke::GetPVR3PixelFormat(PVR3Header(format, space, type)), expected)
                    << std::hex << format << " space " << space << " type " << type;

    // The 8-bit rgb and rgba rows by colour space, whatever the channel type.
    for (uint32_t type : kAnyChannelType)
    {
        EXPECT_EQ(ke::GetPVR3PixelFormat(PVR3Header(0x0008080800626772, 0, type)), PixelFormat::RGB888);
        EXPECT_EQ(ke::GetPVR3PixelFormat(PVR3Header(0x0008080800626772, 1, type)), PixelFormat::SRGB888);
        EXPECT_EQ(ke::GetPVR3PixelFormat(PVR3Header(0x0808080861626772, 0, type)), PixelFormat::RGBA8888);
        // A colour space of 7 gives the sRGB format too, so the value is not compared with 1
        // alone.
        EXPECT_EQ(ke::GetPVR3PixelFormat(PVR3Header(0x0808080861626772, 7, type)), PixelFormat::SRGB888A8);
    }

    // The 16- and 32-bit rows by channel type: unsigned 16-bit, float, other.
    const struct
    {
        // The counts are hexadecimal: 0x10 is 16 bits and 0x20 is 32. An unsigned 16-bit type
        // gives a format only for the three- and four-channel 16-bit rows; with one channel or 32
        // bits it is Unknown.
        uint64_t format;
        PixelFormat uint16, floating;
    } typedRows[] = {
        {0x0000001000000072, PixelFormat::Unknown, PixelFormat::R16f},
        {0x0000002000000072, PixelFormat::Unknown, PixelFormat::R32f},
        {0x0010101000626772, PixelFormat::RGB16U, PixelFormat::RGB16f},
        {0x0020202000626772, PixelFormat::Unknown, PixelFormat::RGB32f},
        {0x1010101061626772, PixelFormat::RGBA16U, PixelFormat::RGBA16f},
        {0x2020202061626772, PixelFormat::Unknown, PixelFormat::RGBA32f},
    };
    for (const auto& row : typedRows)
        for (uint32_t space : kAnyColourSpace)
        {
            const auto formatOf = [&](uint32_t type) {
                return ke::GetPVR3PixelFormat(PVR3Header(row.format, space, type));
            };
            EXPECT_EQ(formatOf(6), row.uint16) << std::hex << row.format;
            EXPECT_EQ(formatOf(12), row.floating) << std::hex << row.format;
            // 5 and 13 lie right beside the accepted 6 and 12, so a range test in place of an
            // exact match would be caught.
            for (uint32_t other : {0u, 5u, 13u})
                EXPECT_EQ(formatOf(other), PixelFormat::Unknown) << std::hex << row.format << " type " << other;
        }
}

// The file tool's reading of the same headers confirms the layout of the
// channel letters, bit counts and colour space that the table relies on.
TEST(ImageFileKindTest, PVR3HeadersReadTheSameByTheFileTool)
{
    // A missing tool fails the test instead of skipping it, so the check cannot drop out
    // unnoticed.
    if (!ke::test::HaveTool("file"))
        FAIL() << "file is not installed (package file)";
    ke::test::TempDir dir;
    const struct
    {
        uint64_t format;
        uint32_t colourSpace;
        const char* fileToolSays;
        PixelFormat expected;
    } cases[] = {
        {0, 0, "PVRTC 2bpp RGB", PixelFormat::PVRTC2_RGB},
        {3, 0, "PVRTC 4bpp RGBA", PixelFormat::PVRTC4_RGBA},
        {0x0005060500626772, 0, "r5g6b5", PixelFormat::RGB565},
        {0x0008080800626772, 1, "r8g8b8, sRGB", PixelFormat::SRGB888},
        {0x0008080800726762, 0, "b8g8r8", PixelFormat::BGR888},
        {0x0105050561626772, 0, "r5g5b5a1", PixelFormat::RGBA5551},
        {0x020A0A0A61626772, 0, "r10g10b10a2", PixelFormat::RGB10A2},
        {0x0404040461626772, 0, "r4g4b4a4", PixelFormat::RGBA4444},
        {0x0808080861626772, 0, "r8g8b8a8", PixelFormat::RGBA8888},
        {0x0808080861726762, 0, "b8g8r8a8", PixelFormat::BGRA8888},
    };
    for (const auto& c : cases)
    {
        const Bytes header = PVR3Header(c.format, c.colourSpace, 0);
        // The same file is overwritten for every row, so it has to be written before the file tool
        // is asked.
        WriteFile(dir / "texture.pvr", header);
        const std::string says = FileToolSays(dir / "texture.pvr");
        // The expected text includes the version and the 8 x 8 size, so the builder's tag and size
        // fields are confirmed along with the format.
        EXPECT_NE(says.find(std::string("PowerVR 3.0 texture: 8 x 8, ") + c.fileToolSays), std::string::npos)
            << says;
        EXPECT_EQ(ke::GetImageFileKind(header), ImageFileKind::PVR3);
        EXPECT_EQ(ke::GetPVR3PixelFormat(header), c.expected) << says;
    }
}

TEST(ImageFileKindTest, PVR2FormatsByPixelTypeCodeWithTheAlphaBitOnlyForPVRTC)
{
    // Several codes may stand for one format, as 0x12, 0x61 and 0x98 do for RGBA8888. For all
    // codes in this table the alpha bit must make no difference.
    const std::map<uint32_t, PixelFormat> codes = {
        {0x02, PixelFormat::RGB565},    {0x13, PixelFormat::RGB565},    {0x04, PixelFormat::RGB888},
        {0x15, PixelFormat::RGB888},    {0x08, PixelFormat::LA88},      {0x17, PixelFormat::LA88},
        {0x10, PixelFormat::RGBA4444},  {0x11, PixelFormat::RGBA5551},  {0x12, PixelFormat::RGBA8888},
        {0x61, PixelFormat::RGBA8888},  {0x98, PixelFormat::RGBA8888},  {0x1A, PixelFormat::BGRA8888},
        {0xAC, PixelFormat::BGRA8888},  {0x20, PixelFormat::DXT1},      {0x80, PixelFormat::DXT1},
        {0x22, PixelFormat::DXT3},      {0x82, PixelFormat::DXT3},      {0x24, PixelFormat::DXT5},
        {0x84, PixelFormat::DXT5},      {0x30, PixelFormat::R16f},      {0x72, PixelFormat::R16f},
        {0x33, PixelFormat::R32f},      {0x6B, PixelFormat::R32f},      {0x36, PixelFormat::ETC2_RGB},
        {0x40, PixelFormat::A8},        {0x7B, PixelFormat::A8},        {0x9B, PixelFormat::A8},
        {0x53, PixelFormat::RGB32f},    {0x56, PixelFormat::RGBA16f},   {0x58, PixelFormat::RGBA16U},
        {0x5E, PixelFormat::RGB10A2},   {0x62, PixelFormat::SRGB888A8}, {0x91, PixelFormat::SRGB888A8},
    };
    // The first format applies when the alpha bit is clear, the second when it is set.
    const std::map<uint32_t, std::pair<PixelFormat, PixelFormat>> pvrtc = {
        {0x0C, {PixelFormat::PVRTC2_RGB, PixelFormat::PVRTC2_RGBA}},
        {0x18, {PixelFormat::PVRTC2_RGB, PixelFormat::PVRTC2_RGBA}},
        {0x0D, {PixelFormat::PVRTC4_RGB, PixelFormat::PVRTC4_RGBA}},
        {0x19, {PixelFormat::PVRTC4_RGB, PixelFormat::PVRTC4_RGBA}},
    };
    // Every code, with every other bit of the flags word clear or set.
    for (uint32_t code = 0; code < 256; ++code)
        for (uint32_t otherBits : {0u, 0xFFFF7F00u})
            for (uint32_t alpha : {0u, 0x8000u})
            {
                // Codes found in neither table keep this value, so a code that is newly supported
                // must be added to a table above or the loop fails.
                PixelFormat expected = PixelFormat::Unknown;
                if (auto it = codes.find(code); it != codes.end())
                    expected = it->second;
                else if (auto p = pvrtc.find(code); p != pvrtc.end())
                    expected = alpha ? p->second.second : p->second.first;
                EXPECT_EQ(ke::GetPVR2PixelFormat(PVR2Header(code | otherBits | alpha)), expected)
                    << std::hex << (code | otherBits | alpha);
            }

    // The same rule in fixed values that do not depend on the loop: 0x800D is code 0x0D with the
    // alpha bit, 0x810D adds an unrelated bit, and 0x8012 sets the alpha bit on a code that
    // ignores it.
    EXPECT_EQ(ke::GetPVR2PixelFormat(PVR2Header(0x800D)), PixelFormat::PVRTC4_RGBA);
    EXPECT_EQ(ke::GetPVR2PixelFormat(PVR2Header(0x000D)), PixelFormat::PVRTC4_RGB);
    EXPECT_EQ(ke::GetPVR2PixelFormat(PVR2Header(0x810D)), PixelFormat::PVRTC4_RGBA);
    EXPECT_EQ(ke::GetPVR2PixelFormat(PVR2Header(0x8012)), PixelFormat::RGBA8888);
    EXPECT_EQ(ke::GetImageFileKind(PVR2Header(0x12)), ImageFileKind::PVR2);
}

TEST(ImageFileKindTest, DDSFormatsByDxgiMasksAndFourCC)
{
    using ke::test::DDSFile;
    // Sets just the DXGI number and leaves the other fields of DDSFile at their defaults.
    const auto dxgi = [](uint32_t value) {
        DDSFile file;
        file.dxgi = value;
        return file.Bytes();
    };
    // Flag 0x40 marks an uncompressed RGB layout described by a bit count and one mask per
    // channel, in the order red, green, blue, alpha.
    const auto masked = [](uint32_t bitCount, uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
        DDSFile file;
        file.pixelFlags = 0x40;
        file.bitCount = bitCount;
        file.masks[0] = r;
        file.masks[1] = g;
        file.masks[2] = b;
        file.masks[3] = a;
        return file.Bytes();
    };
    // Flag 0x4 says that the four-character code is valid. It can be overridden so that rows can
    // drop it or add 0x1, the flag for alpha pixels.
    const auto fourCC = [](const char* code, uint32_t flags = 0x4) {
        DDSFile file;
        file.fourCC = code;
        file.pixelFlags = flags;
        return file.Bytes();
    };
    // The last three rows must stay Unknown. 72 is the sRGB twin of 71, so the sRGB variant of
    // DXT1 is not folded into the plain one, although 29, the sRGB twin of 28, has a format of its
    // own.
    const std::pair<uint32_t, PixelFormat> dxgiTable[] = {
        {2, PixelFormat::RGBA32f},   {6, PixelFormat::RGB32f},     {10, PixelFormat::RGBA16f},
        {12, PixelFormat::RGBA16U},  {20, PixelFormat::Depth32Stencil8X24}, {24, PixelFormat::RGB10A2},
        {28, PixelFormat::RGBA8888}, {29, PixelFormat::SRGB888A8}, {40, PixelFormat::Depth32},
        {41, PixelFormat::R32f},     {45, PixelFormat::Depth24Stencil8},    {54, PixelFormat::R16f},
        {55, PixelFormat::Depth16},  {65, PixelFormat::A8},        {71, PixelFormat::DXT1},
        {74, PixelFormat::DXT3},     {77, PixelFormat::DXT5},      {85, PixelFormat::RGB565},
        {86, PixelFormat::RGBA5551}, {87, PixelFormat::BGRA8888},  {115, PixelFormat::RGBA4444},
        {98, PixelFormat::Unknown},  {0, PixelFormat::Unknown},    {72, PixelFormat::Unknown},
    };
    for (const auto& [value, format] : dxgiTable)
        EXPECT_EQ(ke::GetDDSPixelFormat(dxgi(value)), format) << "DXGI " << value;

    struct Case
    {
        const char* name;
        Bytes bytes;
        PixelFormat format;
    };
    // The bit count is part of the match: the BGR masks give BGR888 at 24 bits but Unknown at 32.
    // Flag 0x5 is 0x4 plus 0x1 and turns DXT1 into its variant with alpha. A missing 0x4 does not
    // stop DXT5 from being recognised, but it does stop DX10.
    const Case cases[] = {
        {"RGBA masks", masked(32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000), PixelFormat::RGBA8888},
        {"BGRA masks", masked(32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000), PixelFormat::BGRA8888},
        {"RGB masks", masked(24, 0xFF, 0xFF00, 0xFF0000, 0), PixelFormat::RGB888},
        {"BGR masks", masked(24, 0xFF0000, 0xFF00, 0xFF, 0), PixelFormat::BGR888},
        {"4444 masks", masked(16, 0xF000, 0x0F00, 0x00F0, 0x000F), PixelFormat::RGBA4444},
        {"5551 masks", masked(16, 0xF800, 0x07C0, 0x003E, 0x0001), PixelFormat::RGBA5551},
        {"565 masks", masked(16, 0xF800, 0x07E0, 0x001F, 0), PixelFormat::RGB565},
        {"BGR masks at 32 bits", masked(32, 0xFF0000, 0xFF00, 0xFF, 0), PixelFormat::Unknown},
        {"DXT1", fourCC("DXT1"), PixelFormat::DXT1},
        {"DXT1 with alpha pixels", fourCC("DXT1", 0x5), PixelFormat::DXT1_with_ALPHA},
        {"DXT3", fourCC("DXT3"), PixelFormat::DXT3},
        {"DXT5 without the FourCC flag", fourCC("DXT5", 0), PixelFormat::DXT5},
        {"ATC", fourCC("ATC "), PixelFormat::ATC_RGB},
        {"ATCA", fourCC("ATCA"), PixelFormat::ATC_RGBEA},
        {"ATCI", fourCC("ATCI"), PixelFormat::ATC_RGBIA},
        {"ETC", fourCC("ETC "), PixelFormat::ETC_RGB},
        {"ETC2", fourCC("ETC2"), PixelFormat::ETC2_RGB},
        {"ETCA", fourCC("ETCA"), PixelFormat::ETC2_RGBA},
        {"ETCP", fourCC("ETCP"), PixelFormat::ETC2_RGBA_PUNCHTHROUGH_ALPHA},
        {"DXT2", fourCC("DXT2"), PixelFormat::Unknown},
        {"BC1 code", fourCC("BC1U"), PixelFormat::Unknown},
        {"DX10 without the FourCC flag", fourCC("DX10", 0), PixelFormat::Unknown},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ke::GetDDSPixelFormat(c.bytes), c.format) << c.name;

    // The header must be all there: 128 bytes, 148 with "DX10".
    const Bytes plain = fourCC("DXT5");
    const Bytes extended = dxgi(77);
    // 128 is the 4-byte tag plus the 124-byte header, and DX10 adds 20 more bytes. One byte less
    // gives Unknown, even though the code that names the format lies well before the end.
    EXPECT_EQ(ke::GetDDSPixelFormat({plain.data(), 128}), PixelFormat::DXT5);
    EXPECT_EQ(ke::GetDDSPixelFormat({plain.data(), 127}), PixelFormat::Unknown);
    EXPECT_EQ(ke::GetDDSPixelFormat({extended.data(), 148}), PixelFormat::DXT5);
    EXPECT_EQ(ke::GetDDSPixelFormat({extended.data(), 147}), PixelFormat::Unknown);
    EXPECT_EQ(ke::GetDDSPixelFormat({}), PixelFormat::Unknown);
}
} // namespace
