// The KE asset members over the fixture's application data source.

#include "Core/Asset/Assets.h"
#include "Core/Image/Image.h"
#include "Core/Image/PixelFormat.h"
#include "Core/KEAny/Guid.h"
#include "Studio/Client/ClientFixture.h"
#include "Support/NullAudio.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace
{
using ke::test::kNullAudio;

// These tests write small files below the fixture's "app" folder, register each one with
// ke::Assets, and run Lua snippets that query the KE object. Run hands a snippet's results back as
// one text, so lists, booleans and nil are compared as strings. Files have to be added before the
// snippet that looks for them, because AddFile is what reports them to the asset list. The Corvane
// and thumbnail tests also drive the client object directly, between snippets.
class KELuaAssetsTest : public ke::test::ClientFixture
{
  protected:
    void SetUp() override
    {
        // A fatal assertion leaves SetUp at once, so with the flag false no client is started and
        // the test body is not run.
        ASSERT_TRUE(kNullAudio);
        ClientFixture::SetUp();
        StartClient();
    }

    void AddFile(const std::string& relpath, const std::string& content = "text")
    {
        const std::filesystem::path path = Root() / "app" / relpath;
        std::filesystem::create_directories(path.parent_path());
        // Binary mode keeps the bytes as given, which the PNG headers need since they contain
        // line-end characters. The stream is a temporary, so the file is flushed and closed at the
        // end of this statement, before the asset update below can read it.
        std::ofstream(path, std::ios::binary) << content;
        ke::Assets::UpdateAssetByFile(path.generic_string(), ke::AssetFileAdded);
    }

    // The signature and header chunk of a PNG of that size and colour type
    // (0 grey, 6 RGBA), which is all a header reader looks at.
    static std::string PngHeader(uint32_t width, uint32_t height, uint8_t colorType)
    {
        // The explicit length fixes the signature at its 8 bytes.
        std::string bytes("\x89PNG\r\n\x1a\n", 8);
        // PNG integers are big-endian, so the highest byte goes first: 13 is appended as 00 00 00
        // 0d.
        const auto u32 = [&](uint32_t v) {
            for (int shift = 24; shift >= 0; shift -= 8)
                bytes.push_back(static_cast<char>((v >> shift) & 0xff));
        };
        // The length of the chunk's data: two 4-byte sizes and the five single bytes after them.
        u32(13);
        bytes += "IHDR";
        u32(width);
        u32(height);
        // The braces make a string of five separate bytes, zeros included: bit depth 8, the colour
        // type, then compression, filter and interlace.
        bytes += std::string{8, static_cast<char>(colorType), 0, 0, 0};
        // The checksum field is filled with zero instead of a computed value, so these bytes suit
        // only a reader that does not verify it.
        u32(0);
        return bytes;
    }
};

// The fixture's application data source, found by its name's prefix.
constexpr const char* kAppSource =
    "local src for _, n in ipairs(KE:GetAssetSources()) do if n:find('AppData', 1, true) then src = n end end ";
// The names of an asset list that are among the test's own files.
constexpr const char* kOwnNames =
    "local function names(list) local own = {fa = 1, fb = 1, ftop = 1, ft = 1, fpic = 1} local out = {} "
    "for _, a in ipairs(list) do if own[a.name] then out[#out + 1] = a.name end end "
    "return table.concat(out, ',') end ";

TEST_F(KELuaAssetsTest, FilteredListsSelectOneFolderOrEveryDepth)
{
    // One file at each depth, plus one in the thumbnail folder. "ft" is among the names kOwnNames
    // lets through, so it would show up in the result if that folder were listed.
    for (const char* name : {"ftop.txt", "pick/fa.txt", "pick/sub/fb.txt", ".ke-thumbnails/ft.txt"})
        AddFile(name);
    AddFile("pick/fpic.png", PngHeader(4, 4, 6));
    // The folder list: the root's holds "pick" among the app's own folders.
    struct Case
    {
        const char* args;
        const char* names;
        const char* folders;
    };
    // '*' takes every depth and gives no folders, while a path takes only the files directly in it
    // and names its direct subfolders. Names are ordered without their paths: "ftop" comes last
    // although it lies in the root. An unknown type filters nothing, and an unknown source gives
    // two empty lists.
    const Case cases[] = {
        {"src, '*', ''", "fa,fb,fpic,ftop", ""},
        {"src, '', ''", "ftop", "pick"},
        {"src, '/', ''", "ftop", "pick"},
        {"src, 'pick', ''", "fa,fpic", "sub"},
        {"src, 'pick/', ''", "fa,fpic", "sub"},
        {"src, '*', 'Image'", "fpic", ""},
        {"src, '*', 'NoSuchType'", "fa,fb,fpic,ftop", ""},
        {"'NoSuchSource', '*', ''", "", ""},
    };
    for (const Case& c : cases)
    {
        // The two Lua fragments come first because the call uses their local src and the return
        // uses their local names function.
        std::string prefix = kAppSource;
        prefix += kOwnNames;
        prefix += "local assets, folders = KE:GetAssetsFiltered(";
        prefix += c.args;
        prefix += ") ";
        EXPECT_EQ(Run(prefix + "return names(assets)"), c.names) << c.args;
        const std::string folders = Run(prefix + "return table.concat(folders, ',')");
        // An empty expectation must be compared exactly, since every text contains the empty
        // string. Only the root's list is matched by substring, as it also holds folders this test
        // did not create.
        if (std::string(c.folders).empty() || std::string(c.folders) == "sub")
        {
            EXPECT_EQ(folders, c.folders) << c.args;
        }
        else
        {
            EXPECT_THAT(folders, ::testing::HasSubstr(c.folders)) << c.args;
        }
        EXPECT_THAT(folders, ::testing::Not(::testing::HasSubstr(".ke-thumbnails"))) << c.args;
    }
}

TEST_F(KELuaAssetsTest, BrushImagesComeFromTheirFoldersInByteOrder)
{
    for (const char* name : {"Brush Textures/alpha.png", "Textures/texpaint/Zeta.png", "Textures/texpaint/Beta.png",
                             "Elsewhere/Alpha.png"})
        AddFile(name, PngHeader(2, 2, 6));
    // In byte order capitals precede small letters, so "alpha" follows "Zeta"; ignoring case would
    // put it first. "Alpha" from the Elsewhere folder must not appear.
    EXPECT_EQ(Run("local out = {} for _, a in ipairs(KE:GetDefaultBrushImages()) do out[#out + 1] = a.name end "
                  "return table.concat(out, ',')"),
              "Beta,Zeta,alpha");
}

TEST_F(KELuaAssetsTest, ImageSupportTellsWhatAnImageCanBeUsedFor)
{
    AddFile("img/rgba.png", PngHeader(16, 8, 6));
    AddFile("img/grey.png", PngHeader(4, 2, 0));
    AddFile("img/tex.dds", "DDS ");
    AddFile("img/broken.png", "not an image");
    AddFile("img/notes.txt");
    // The flags and the reason pass through tostring because table.concat accepts only strings and
    // numbers. For an unlisted file find returns nil, and GetImageSupport must still return a
    // table.
    const std::string find =
        "local function find(n) for _, a in ipairs(KE:GetAssets()) do if a.relpath == 'img/' .. n then return a end "
        "end end local function show(n) local s = KE:GetImageSupport(find(n)) return table.concat({tostring("
        "s.paintable), tostring(s.normalUsable), tostring(s.renderable), s.width, s.height, tostring(s.reason)}, "
        "',') end ";
    struct Case
    {
        const char* file;
        // A std::string, not a pointer, because the grey row's text is joined at run time and has
        // to outlive that expression.
        std::string expected;
    };
    // The grey image keeps its size of 4 by 2 although it is only renderable; the rows that cannot
    // be used at all report 0 by 0.
    const std::vector<Case> cases{
        {"rgba.png", "true,true,true,16,8,nil"},
        {"grey.png", "false,false,true,4,2," + ke::GetImageFormatUnsupportedReason(ke::PixelFormat::A8)},
        {"tex.dds", "false,false,false,0,0,compressed textures ('.dds') cannot be used here"},
        {"broken.png", "false,false,false,0,0,the image could not be read"},
        {"notes.txt", "false,false,false,0,0,'.txt' is not a supported image format"},
        {"missing.png", "false,false,false,0,0,the image asset is missing"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Run(find + "return show('" + c.file + "')"), c.expected) << c.file;
}

TEST_F(KELuaAssetsTest, ListsAreSortedAndTheCounterMoves)
{
    // Read before any file is added; the later check asks only that the value differs, not by how
    // much.
    const std::string before = Run("return KE:GetAssetsChangeCounter()");
    for (const char* name : {"pick/b.txt", "pick/A.txt", "pick/c.txt"})
        AddFile(name);
    EXPECT_NE(Run("return KE:GetAssetsChangeCounter()"), before);
    // "b" was added first, so "A b c" cannot be the order of adding.
    EXPECT_EQ(Run(R"(
        local names = {}
        for _, a in ipairs(KE:GetAssets()) do
            if a.name == 'A' or a.name == 'b' or a.name == 'c' then names[#names + 1] = a.name end
        end
        return table.concat(names, ' ')
    )"),
              "A b c");
    EXPECT_EQ(Run("for _, n in ipairs(KE:GetAssetSources()) do if n:find('AppData', 1, true) then return true end "
                  "end return false"),
              "true");
}

// An asset's path in the client's Corvane folder: only inside it, whether
// the folder is given with a trailing separator or not; nothing for a
// sibling folder whose name begins with the Corvane folder's, nor for a
// file that is the Corvane folder's path itself.
TEST_F(KELuaAssetsTest, PathInCorvaneOnlyInsideTheFolder)
{
    for (const char* name : {"corv/lvl/a.txt", "corvx/b.txt", "top.txt"})
        AddFile(name);
    // The three answers are joined by '|', so "lvl/a.txt||" means that only the first file has a
    // path. 'none' would mean that the asset was not listed at all, which differs from an empty
    // answer.
    const std::string paths = "local function path(rel) for _, a in ipairs(KE:GetAssets()) do "
                              "if a.relpath == rel then return KE:AssetPathInCorvane(a) end end return 'none' end "
                              "return path('corv/lvl/a.txt') .. '|' .. path('corvx/b.txt') .. '|' .. path('top.txt')";
    struct Case
    {
        const char* folder;
        const char* expected;
    };
    for (const Case c : {Case{"corv", "lvl/a.txt||"}, Case{"corv/", "lvl/a.txt||"}, Case{"top.txt", "||"}})
    {
        // The folder changes after the files were added, so the answers must follow the current
        // setting without a new asset update.
        client->SetCorvaneFolder(Root() / "app" / c.folder);
        EXPECT_EQ(Run(paths), c.expected) << c.folder;
    }
}

TEST_F(KELuaAssetsTest, MissingAssetsGiveNeutralAnswers)
{
    struct Case
    {
        const char* code;
        const char* expected;
    };
    // The arguments cover nil, a number, a boolean, an id one digit short and a full 32-digit id
    // without a thumbnail. Several return values come back separated by spaces.
    const Case cases[] = {
        {"return KE:AssetPathInCorvane(nil)", ""},
        {"return KE:GetBuiltinMaterial('gold'), KE:GetTextureForImage(nil), KE:MakeTextureForImage(42)", "nil nil nil"},
        {"return KE:GetThumbnailForAsset('0123456789abcdef0123456789abcde')", "nil"},
        {"return KE:GetThumbnailForAsset('0123456789abcdef0123456789abcdef')", "nil"},
        {"return KE:GetThumbnailForAsset(false), KE:CopyAssetToCorvane(nil)", "nil nil"},
        {"return #KE:GetAssetsMemUsage('NoSuchType')", "0"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Run(c.code), c.expected) << c.code;
}

// A thumbnail missing on the client is asked of the server once, however
// often the scripts look (and a text that is no id never): the id goes out in one request of the next sync
// message, and nothing goes out for a later look.
TEST_F(KELuaAssetsTest, AMissingThumbnailIsRequestedFromTheServerOnce)
{
    const std::string id = "00112233445566778899aabbccddeeff";
    std::string bytes;
    ke::Guid::FromHexString(id).SaveXFile(bytes);
    // Counts how often the id's serialized bytes occur in a newly built sync message. Building a
    // message uses up the waiting requests, so each call sees only what was asked since the
    // previous one, and the order of calls matters.
    const auto requests = [&] {
        const std::string message = client->GetAssetSync().BuildSyncMessage(0);
        size_t count = 0;
        for (size_t at = message.find(bytes); at != std::string::npos; at = message.find(bytes, at + 1))
            ++count;
        return count;
    };
    // 31 digits are no id: nothing is asked.
    EXPECT_EQ(Run("return KE:GetThumbnailForAsset('" + id.substr(1) + "')"), "nil");
    EXPECT_TRUE(client->GetAssetSync().BuildSyncMessage(0).empty());
    const std::string look = "return KE:GetThumbnailForAsset('" + id + "')";
    // Two looks in one script, before any message is built, must still make a single request.
    EXPECT_EQ(Run(look + ", KE:GetThumbnailForAsset('" + id + "')"), "nil nil");
    EXPECT_EQ(requests(), 1u);
    EXPECT_EQ(Run(look), "nil");
    EXPECT_EQ(requests(), 0u);
}
} // namespace
