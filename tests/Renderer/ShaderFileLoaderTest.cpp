/*
 * Checks how shader includes are expanded into one text, with #line directives that let errors be
 * traced to the right file and line. Each test writes small files below the temporary root,
 * expands one and compares the output, the list of included files or the log. Expand can read the
 * top file from disk or take its text directly, and it appends to the output string. Missing
 * files, malformed lines and too deep nesting make it return false.
 */
#include "Renderer/ShaderFileLoader.h"

#include "Renderer/RendererTestSupport.h"

#include <gtest/gtest.h>

namespace
{
using ke::renderer::ShaderFileLoader;

class ShaderFileLoaderTest : public ke::test::RendererFixture
{
protected:
    // Root() can be used in this initializer because the temporary folder belongs to the base
    // class, which is constructed before this member.
    ShaderFileLoader loader{{Root() / "Shaders"}};

    std::string Directive(uint64_t line, uint64_t depth, const std::string& relpath) const
    {
        return fmt::format("#line {0} {1} // {1} refers to file '{2}'\n", line, depth, PathOf(relpath));
    }
};

TEST_F(ShaderFileLoaderTest, AnIncludeIsReplacedBetweenLineDirectives)
{
    AddFile("fx/a.glsl", "#include \"b.glsl\"\nvoid a() {}\n");
    AddFile("fx/b.glsl", "float b;");
    // Prefilled to show that the expansion is appended and does not replace the string.
    std::string out = "kept";
    ASSERT_TRUE(loader.Expand(PathOf("fx/a.glsl"), out));
    // The lone "\n" ends the replaced include line. The directive after it says 2, so that a() is
    // still reported on its own line of a.glsl.
    EXPECT_EQ(out, "kept" + Directive(1, 0, "fx/a.glsl") + Directive(1, 1, "fx/b.glsl") + "float b;" + "\n" +
                       Directive(2, 0, "fx/a.glsl") + "void a() {}\n");
}

TEST_F(ShaderFileLoaderTest, EachFileIsIncludedOncePerExpansion)
{
    AddFile("fx/top.glsl", "#include \"l.glsl\"\n#include \"r.glsl\"\n#include <l.glsl>\nmain\n");
    AddFile("fx/l.glsl", "#include \"shared.glsl\"\nleft\n");
    // The tab before the # and the space after it show that such spacing is still read as an
    // include.
    AddFile("fx/r.glsl", "\t# include \"shared.glsl\"\nright\n");
    AddFile("fx/shared.glsl", "shared\n");
    std::string out;
    // Names r.glsl with an extra "./", so comparing raw path text would list it a second time.
    std::vector<std::filesystem::path> files{Root() / "fx" / "./r.glsl"};
    ASSERT_TRUE(loader.Expand(PathOf("fx/top.glsl"), "#include \"l.glsl\"\n#include \"r.glsl\"\n#include <l.glsl>\nmain\n",
                              out, files));
    size_t count = 0;
    // The newline in the search text keeps the "shared.glsl" in the directives from being counted.
    for (size_t at = out.find("shared\n"); at != std::string::npos; at = out.find("shared\n", at + 1))
        ++count;
    EXPECT_EQ(count, 1u);
    // One skip is r.glsl asking for shared.glsl again, the other is the last include of l.glsl;
    // quotes and angle brackets lead to the same file.
    EXPECT_EQ(CountLogged("Detected recursion. File '"), 2u);
    EXPECT_NE(out.find(Directive(4, 0, "fx/top.glsl") + "main\n"), std::string::npos);
    // r.glsl was listed under another spelling: three files in all.
    EXPECT_EQ(files.size(), 3u);
}

TEST_F(ShaderFileLoaderTest, ACycleBackToTheTopExpandsItOnceMore)
{
    AddFile("fx/a.glsl", "#include \"b.glsl\"\nA\n");
    AddFile("fx/b.glsl", "#include \"a.glsl\"\nB\n");
    std::string out;
    ASSERT_TRUE(loader.Expand(PathOf("fx/a.glsl"), out));
    EXPECT_EQ(CountLogged("Detected recursion. File '" + PathOf("fx/b.glsl") + "' was already included, skipping ..."),
              1u);
    // The top file does not count as included when expansion starts, so a pulls in b, b pulls in a
    // once more, and that second a finds b already taken. The result holds A twice and B once, and
    // the depth returns from 2 to 0.
    const std::string expected = Directive(1, 0, "fx/a.glsl") + Directive(1, 1, "fx/b.glsl") +
                                 Directive(1, 2, "fx/a.glsl") + "\n" + Directive(2, 2, "fx/a.glsl") + "A\n" + "\n" +
                                 Directive(2, 1, "fx/b.glsl") + "B\n" + "\n" + Directive(2, 0, "fx/a.glsl") + "A\n";
    EXPECT_EQ(out, expected);
}

TEST_F(ShaderFileLoaderTest, AnotherSpellingOfAnIncludedFileIsTheSameFile)
{
    AddFile("fx/self.glsl", "#include \"./self.glsl\"\n#include \"../fx/self.glsl\"\nS\n");
    std::string out;
    ASSERT_TRUE(loader.Expand(PathOf("fx/self.glsl"), out));
    EXPECT_TRUE(Logged("Detected recursion. File '" + PathOf("fx/self.glsl") + "' was already included, skipping ..."));
    // At depth 0 the first include expands the file once at depth 1. Both includes in there are
    // skipped, and so is the second one at depth 0. A skipped include still leaves its newline and
    // a directive for the next line.
    const std::string expected = Directive(1, 0, "fx/self.glsl") + Directive(1, 1, "fx/self.glsl") + "\n" +
                                 Directive(2, 1, "fx/self.glsl") + "\n" + Directive(3, 1, "fx/self.glsl") + "S\n" +
                                 "\n" + Directive(2, 0, "fx/self.glsl") + "\n" + Directive(3, 0, "fx/self.glsl") +
                                 "S\n";
    EXPECT_EQ(out, expected);
}

TEST_F(ShaderFileLoaderTest, AChainOfIncludesEndsAtTheDepthLimit)
{
    // chain/0.glsl includes 1.glsl, which includes 2.glsl, and so on.
    const uint64_t limit = ShaderFileLoader::kMaxIncludeDepth;
    // Writes files 0 to limit + 1, each including the next; the file after them ends the chain.
    for (uint64_t i = 0; i <= limit + 1; ++i)
        AddFile(fmt::format("chain/{}.glsl", i), fmt::format("#include \"{}.glsl\"\nlevel {}\n", i + 1, i));
    AddFile(fmt::format("chain/{}.glsl", limit + 2), "last\n");
    std::string out;
    // Starting at file 2 puts file limit + 2 exactly at depth limit, which is still allowed.
    EXPECT_TRUE(loader.Expand(PathOf(fmt::format("chain/{}.glsl", 2)), out));
    EXPECT_NE(out.find("last\n"), std::string::npos);
    // Expand appends, so the "last" of the first run has to go before the search below.
    out.clear();
    EXPECT_FALSE(loader.Expand(PathOf("chain/0.glsl"), out));
    EXPECT_TRUE(Logged(fmt::format("Shader include nesting deeper than {} levels on line '1' of shader file '{}'", limit,
                                   PathOf(fmt::format("chain/{}.glsl", limit)))));
    EXPECT_EQ(out.find("last\n"), std::string::npos);
}

TEST_F(ShaderFileLoaderTest, MalformedIncludeLinesAreRefusedWithTheirEnding)
{
    struct Case
    {
        const char* line;
        const char* ending;
        const char* shown = nullptr; // the line as the message quotes it, when not as it stands
    };
    // The opening character decides which closing one is reported missing. "#includes" is still
    // taken as an include directive and fails for lack of a pair, instead of passing through as
    // ordinary text.
    const Case cases[] = {
        {"#include \"x", "'\"'."},
        {"#include <x", "'>'."},
        {"#includes \"x\"", "\" and \" or < and > pair around the include path."},
        {"#include x", "\" and \" or < and > pair around the include path."},
        // A server's line cannot forge a log record or drive a terminal.
        {"#include x\x1b[2J\r[error] forged", "\" and \" or < and > pair around the include path.",
         "#include x\\x1b[2J\\r[error] forged"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.line);
        std::string out;
        EXPECT_FALSE(loader.Expand(PathOf("fx/bad.glsl"), std::string("one\n") + c.line + "\n", out));
        EXPECT_TRUE(Logged(fmt::format("Could not parse the include directive '{}' on line '2' when loading shader "
                                       "file '{}'. Missing {}",
                                       c.shown ? c.shown : c.line, PathOf("fx/bad.glsl"), c.ending)));
        EXPECT_NE(out.find("one\n"), std::string::npos);
    }
}

TEST_F(ShaderFileLoaderTest, TrailingTextWarnsAndBesideBeatsTheRoot)
{
    AddFile("fx/inc.glsl", "beside\n");
    AddFile("Shaders/inc.glsl", "root\n");
    AddFile("Shaders/only.glsl", "only root\n");
    std::string out;
    // The first line ends in "\r\n" and the second has a comment after the path. One warning in
    // total shows that the carriage return is not taken for trailing text.
    ASSERT_TRUE(loader.Expand(PathOf("fx/t.glsl"), "#include \"inc.glsl\"\r\n#include \"only.glsl\" // c\n", out));
    EXPECT_NE(out.find("beside\n"), std::string::npos);
    EXPECT_EQ(out.find("root\n#"), std::string::npos);
    // only.glsl has no copy beside the including file, so it is found through the search root.
    EXPECT_NE(out.find("only root\n"), std::string::npos);
    EXPECT_EQ(CountLogged("Characters trailing after the include directive"), 1u);
    EXPECT_TRUE(Logged("Characters trailing after the include directive on line '2' in file '" + PathOf("fx/t.glsl") +
                       "' will be stripped."));
}

TEST_F(ShaderFileLoaderTest, FilesOutsideTheAssetsAreNeverRead)
{
    struct Case
    {
        const char* name;
        const char* logged;
    };
    // The name may be absent, hold control characters, be absolute or climb out with "..". Each
    // row fails with a message, and control characters are written there in escaped form.
    const Case cases[] = {
        {"missing.glsl", "Failed to locate shader include file 'missing.glsl'"},
        {"in\x1b[2Jvisible\r.glsl", "Failed to locate shader include file 'in\\x1b[2Jvisible\\r.glsl'"},
        {"/etc/passwd", "Failed to locate shader file '/etc/passwd'"},
        {"../../../../../../../../etc/passwd", "Failed to load the include file '"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::string out;
        // Starts with one entry to show that a failed expansion leaves the caller's list as it
        // was.
        std::vector<std::filesystem::path> files{"kept"};
        EXPECT_FALSE(loader.Expand(PathOf("fx/x.glsl"), fmt::format("#include \"{}\"\n", c.name), out, files));
        EXPECT_TRUE(Logged(c.logged));
        // Looks for text as it stands in /etc/passwd, which must not reach the output.
        EXPECT_EQ(out.find("root:"), std::string::npos);
        EXPECT_EQ(files, std::vector<std::filesystem::path>{"kept"});
    }
    std::string out;
    // With no text passed in, the top file itself has to be read; a missing one logs both the
    // failed lookup and the failed load.
    EXPECT_FALSE(loader.Expand(PathOf("fx/none.glsl"), out));
    EXPECT_TRUE(Logged("Failed to locate shader file '" + PathOf("fx/none.glsl") + "'"));
    EXPECT_TRUE(Logged("Failed to load shader file '" + PathOf("fx/none.glsl") + "'"));
}
} // namespace
