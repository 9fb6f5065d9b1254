/*
 * Checks how an XNode tree is loaded from JSON text and written back, first against literal texts
 * and then against Python and jq as independent readers and writers. Loading turns members and
 * array items into child nodes whose values carry a kind, and writing chooses the JSON form from
 * that kind, so most tests look at kinds as well as contents. Refused input must leave an empty
 * tree and a log line, which the logger fixture collects for counting. The interop tests pass
 * documents through files in a temporary folder and compare normalised output.
 */
#include "Core/XNode/XNode.h"

#include "Support/ExternalTool.h"
#include "Support/LoggerFixture.h"
#include "Support/TempDir.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <limits>
#include <string>

namespace
{
// The tree is shared by the loads within one test, so a second load also shows that nothing of the
// first remains.
class XNodeJson : public ke::test::LoggerFixture
{
protected:
    XNode tree;
};

// JSON objects may repeat a name. Both members called a are kept as separate children in document
// order, each with its own kind, rather than the later one replacing the first.
TEST_F(XNodeJson, MembersBecomeChildrenByJsonType)
{
    ASSERT_TRUE(tree.LoadJSONFileStr(R"({"a":1,"b":2.5,"c":"x","d":true,"e":null,"f":[1,2],"g":{},"a":"again"})", "t"));
    EXPECT_TRUE(tree.loading);
    ASSERT_EQ(tree.children.size(), 8u);
    const struct
    {
        const char* name;
        XValueKind kind;
        const char* text;
    } expected[] = {
        {"a", XValueKind::Int64, "1"},   {"b", XValueKind::Double, "2.5"}, {"c", XValueKind::Text, "x"},
        {"d", XValueKind::Bool, "true"}, {"e", XValueKind::Null, ""},      {"f", XValueKind::Array, ""},
        {"g", XValueKind::Object, ""},   {"a", XValueKind::Text, "again"},
    };
    for (size_t i = 0; i < std::size(expected); ++i)
    {
        const XNode& child = *tree.children[i];
        EXPECT_EQ(child.name, expected[i].name);
        EXPECT_EQ(child.value.GetKind(), expected[i].kind) << child.name;
        EXPECT_EQ(child.value.GetText(), expected[i].text) << child.name;
        EXPECT_TRUE(child.loading);
    }
    // Array items have no name in JSON, so they get the name "v"; the array's own kind, not this
    // name, tells the writer to use brackets.
    const XNode& f = *tree.children[5];
    ASSERT_EQ(f.children.size(), 2u);
    EXPECT_EQ(f.children[0]->name, "v");
    EXPECT_EQ(f.children[1]->value.GetInt64(), 2);
    EXPECT_TRUE(tree.children[6]->children.empty());
}

TEST_F(XNodeJson, RootArrayGivesItemsUnderAnObjectTop)
{
    ASSERT_TRUE(tree.LoadJSONFileStr("[1,[true]]", "t"));
    // The top stays an Object even for a root array, so writing it straight back gives members
    // named v, with the name repeated.
    EXPECT_EQ(tree.value.GetKind(), XValueKind::Object);
    ASSERT_EQ(tree.children.size(), 2u);
    EXPECT_EQ(tree.children[0]->name, "v");
    EXPECT_EQ(tree.children[1]->value.GetKind(), XValueKind::Array);
    EXPECT_EQ(tree.ToJSONString(false), R"({"v":1,"v":[true]})");

    // Changing only the kind of the top, with the same children, restores the brackets of the text
    // that was loaded.
    tree.value.SetArray();
    EXPECT_EQ(tree.ToJSONString(false), "[1,[true]]");

    // A lone scalar is a valid document and loads, but it has no members or items to become
    // children; those of the array before are gone.
    ASSERT_TRUE(tree.LoadJSONFileStr("\"just text\"", "t"));
    EXPECT_TRUE(tree.children.empty());
}

TEST_F(XNodeJson, IntegersBeyondInt64AreKeptAsDoubles)
{
    EXPECT_FALSE(tree.LoadJSONFileStr(R"({"huge":1e400})", "t")); // no double holds it
    ASSERT_TRUE(tree.LoadJSONFileStr(
        R"({"max":9223372036854775807,"min":-9223372036854775808,"over":9223372036854775808,"big":18446744073709551616})",
        "t"));
    EXPECT_EQ(tree.FindChild("max")->value.GetInt64(), std::numeric_limits<int64_t>::max());
    EXPECT_EQ(tree.FindChild("min")->value.GetInt64(), std::numeric_limits<int64_t>::min());
    // 9223372036854775808 is 2 to the power 63, one more than int64_t can hold. As a power of two
    // it is exact as a double, so the comparison needs no tolerance.
    const XValue& over = tree.FindChild("over")->value;
    EXPECT_EQ(over.GetKind(), XValueKind::Double);
    EXPECT_EQ(over.GetDouble(), 9223372036854775808.0);
    EXPECT_EQ(tree.FindChild("big")->value.GetDouble(), 18446744073709551616.0);
}

TEST_F(XNodeJson, NumbersReadToTheNearestDouble)
{
    // Among them numbers that upset RapidJSON's own conversion: a zero with a
    // large exponent, long digit strings and exponents beyond the double range.
    const std::string longDigits = "922467.4039288" + std::string(60, '8') + "4423";
    // Each expected value is the nearest double. 9007199254740993 is 2^53 + 1, halfway between two
    // doubles, and goes to the even one, ...992. Texts too small for any double become a zero that
    // keeps its sign, and integers outside int64_t, such as -9223372036854775809, are rounded as
    // doubles.
    const struct
    {
        std::string text;
        double value;
    } cases[] = {
        {"0e88", 0.0},
        {"0e38", 0.0},
        {"-0.0", -0.0},
        {"0.1", 0.1},
        {"5e-324", std::numeric_limits<double>::denorm_min()},
        {"2.2250738585072011e-308", 2.2250738585072011e-308},
        {"1e-400", 0.0},
        {"-1e-400", -0.0},
        {longDigits + "E-400", 0.0},
        {longDigits, 922467.40392888888},
        {"1.7976931348623157e308", std::numeric_limits<double>::max()},
        {"-9223372036854775809", -9223372036854775808.0},
        {"36893488147419103232", 36893488147419103232.0},
        {"9007199254740993.0", 9007199254740992.0},
    };
    for (const auto& c : cases)
    {
        ASSERT_TRUE(tree.LoadJSONFileStr("[" + c.text + "]", "t")) << c.text;
        const XValue& value = tree.children.at(0)->value;
        EXPECT_EQ(value.GetKind(), XValueKind::Double) << c.text;
        // Comparing the bits tells -0.0 from 0.0, which == treats as equal, and leaves no room for
        // an error in the last digit.
        EXPECT_EQ(std::bit_cast<uint64_t>(value.GetDouble()), std::bit_cast<uint64_t>(c.value)) << c.text;
    }
    for (const char* tooLarge : {"[10e308]", "[1.8e308]", "[-1e309]"})
    {
        EXPECT_FALSE(tree.LoadJSONFileStr(tooLarge, "t")) << tooLarge;
        EXPECT_TRUE(tree.children.empty());
    }
    // All three loads fail, but the count is two: not every one of them is refused with this
    // message.
    EXPECT_EQ(CountLogged("a number is too large for a double"), 2u);
}

TEST_F(XNodeJson, UnpairedSurrogateEscapesAreRefused)
{
    // Decoded, a lone surrogate is no valid UTF-8; the JSON written from it
    // would not load again.
    for (const char* bad :
         {R"({"\uDDDe":6})", R"(["\uDC00"])", R"(["a\uDFFFb"])", R"(["\uD800"])", R"(["\uD800\u0041"])"})
    {
        EXPECT_FALSE(tree.LoadJSONFileStr(bad, "t")) << bad;
        EXPECT_TRUE(tree.children.empty());
    }
    // Five texts but three lines: the count matches those with a lone low surrogate (DDDE, DC00
    // and DFFF). The two where a high surrogate has no partner are refused as well, without this
    // message.
    EXPECT_EQ(CountLogged("unpaired surrogate escape"), 3u);

    // Proper pairs are joined: D83D DE00 is U+1F600, four bytes in UTF-8, and DBFF DFFF is
    // U+10FFFF, the last code point. D7FF and E000 lie just outside the surrogate range and must
    // pass on their own.
    ASSERT_TRUE(tree.LoadJSONFileStr(R"({"\uD83D\uDE00":"\uDBFF\uDFFF\uD7FF\uE000"})", "t"));
    EXPECT_EQ(tree.children.at(0)->name, "\xF0\x9F\x98\x80");
    EXPECT_EQ(tree.children.at(0)->value.GetText(), "\xF4\x8F\xBF\xBF\xED\x9F\xBF\xEE\x80\x80");
    XNode again;
    EXPECT_TRUE(again.LoadJSONFileStr(tree.ToJSONString(false), "t"));
}

TEST_F(XNodeJson, WritesValuesByKindWithAttributesFirst)
{
    XNode top;
    XNode& object = top.AddChild("obj");
    object.SetAttribute("id", "5");
    object.AddChild("x").value.SetInt64(-3);
    XNode& list = top.AddChild("list");
    list.value.SetArray();
    list.SetAttribute("dropped", "1"); // an array has no place for it
    list.AddArrayItem().value.SetNull();
    list.AddArrayItem().value.SetBool(false);
    XNode& typed = top.AddChild("typed");
    typed.SetValueText("7");
    // Called for its side effect: the typed read turns the text "7" into an Int64, so it is
    // written without quotes, while the untyped sibling below stays a quoted string.
    typed.value.GetInt64();
    top.AddChild("untyped").SetValueText("7");
    // The text is built by length because it ends in a zero byte, which would cut off a plain C
    // string; the writer must escape that byte, not stop at it.
    top.AddChild("escaped").SetValueText(std::string("q\"\\\n\x01", 5) + std::string(1, '\0'));

    EXPECT_EQ(
        top.ToJSONString(false),
        R"({"obj":{"id":"5","x":-3},"list":[null,false],"typed":7,"untyped":"7","escaped":"q\"\\\n\u0001\u0000"})");
    EXPECT_EQ(top.AddChild("d").value.GetKind(), XValueKind::Object);
}

TEST_F(XNodeJson, DoublesReadBackExactlyAndStayDoubles)
{
    const double values[] = {0.1, 1.0, -2.0, 1e20, 1.0 / 3.0, 5e-324, std::numeric_limits<double>::max(), 1e-7};
    XNode top;
    for (double d : values)
        top.AddArrayItem().value.SetDouble(d);
    const std::string json = top.ToJSONString(false);
    // Whole doubles are written with ".0". A bare 1 would load as an Int64, and the kind check
    // below would fail.
    EXPECT_EQ(json.substr(0, 22), R"({"v":0.1,"v":1.0,"v":-)");

    ASSERT_TRUE(tree.LoadJSONFileStr(json, "t"));
    ASSERT_EQ(tree.children.size(), std::size(values));
    for (size_t i = 0; i < std::size(values); ++i)
    {
        EXPECT_EQ(tree.children[i]->value.GetKind(), XValueKind::Double) << i;
        EXPECT_EQ(tree.children[i]->value.GetDouble(), values[i]) << i;
    }
}

TEST_F(XNodeJson, NonFiniteNumbersBecomeNullWithOneLine)
{
    XNode top;
    top.AddChild("nan").value.SetDouble(std::nan(""));
    top.AddChild("inf").value.SetDouble(-std::numeric_limits<double>::infinity());
    top.AddChild("ok").value.SetDouble(1.5);
    EXPECT_EQ(top.ToJSONString(false), R"({"nan":null,"inf":null,"ok":1.5})");
    // Two values are replaced by null, yet one write logs one line, so a tree full of such numbers
    // cannot flood the log.
    EXPECT_EQ(CountLogged("NaN or infinite"), 1u);
}

TEST_F(XNodeJson, PrettyOutputIndentsByFourSpaces)
{
    XNode top;
    top.AddChild("a").AddChild("b").value.SetInt64(1);
    EXPECT_EQ(top.ToJSONString(true), "{\n    \"a\": {\n        \"b\": 1\n    }\n}");
}

TEST_F(XNodeJson, ParseErrorsLeaveAnEmptyTree)
{
    // The last three end in the lead byte of a longer UTF-8 sequence, inside
    // an open string or name: the bytes it announces lie past the text (which
    // is longer than a short string's inline buffer, so they lie past its
    // heap copy too).
    for (const char* bad : {R"({"a":1,"b":)", "{} {}", "[1,]", "{'a':1}", "[NaN]", "\"\xC3\x28\"",
                            "\"an open string of some length\xEA", "{\"li-------------------------------}}\xEA",
                            "{\"an open member name of some length\xF4"})
    {
        // Puts a child in the tree before each bad text, so the check for no children shows that a
        // failed load clears old content and does not merely add nothing.
        tree.AddChild("old");
        EXPECT_FALSE(tree.LoadJSONFileStr(bad, "bad.json")) << bad;
        EXPECT_TRUE(tree.children.empty()) << bad;
        EXPECT_TRUE(tree.loading);
    }
    EXPECT_EQ(CountLogged("Failed to parse JSON file: bad.json"), 9u);
}

TEST_F(XNodeJson, DeepNestingFailsCleanly)
{
    const struct
    {
        std::string open;
        std::string close;
    } shapes[] = {{"[", "]"}, {"{\"a\":", "}"}};
    for (const auto& shape : shapes)
    {
        std::string deep;
        for (int i = 0; i < 100000; ++i)
            deep += shape.open;
        // This text is also unclosed, so a failure alone proves little; the message counted at the
        // end shows that the depth was the reason.
        EXPECT_FALSE(tree.LoadJSONFileStr(deep + "1", "deep.json"));
        EXPECT_TRUE(tree.children.empty());

        std::string allowed;
        // Exactly kMaxParseDepth containers around a scalar are allowed, as the 1 is not counted
        // as a level; one container more is refused.
        for (size_t i = 0; i < XNode::kMaxParseDepth; ++i)
            allowed += shape.open;
        allowed += "1";
        for (size_t i = 0; i < XNode::kMaxParseDepth; ++i)
            allowed += shape.close;
        EXPECT_TRUE(tree.LoadJSONFileStr(allowed, "ok.json"));
        EXPECT_FALSE(tree.LoadJSONFileStr(shape.open + allowed + shape.close, "deep.json"));
    }
    // Two shapes, each refused twice: once at 100000 levels and once at one level over the limit.
    EXPECT_EQ(CountLogged("nested deeper than 512 levels"), 4u);
}

TEST_F(XNodeJson, EmptyTextReadsTheFile)
{
    const ke::test::TempDir dir;
    const std::string path = (dir / "token.json").string();
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the load opens the file.
    std::ofstream(path) << R"({"access_token":"abc","expires_in":3600})";
    ASSERT_TRUE(tree.LoadJSONFileStr("", path));
    EXPECT_EQ(tree.FindChild("access_token")->value.GetText(), "abc");
    EXPECT_EQ(tree.FindChild("expires_in")->value.GetInt64(), 3600);

    EXPECT_FALSE(tree.LoadJSONFileStr("", (dir / "missing.json").string()));
    EXPECT_TRUE(Logged("missing.json"));
}

// Another program's reading of a JSON text, normalised by it for comparison.
class XNodeJsonInterop : public XNodeJson
{
protected:
    // Sorting the keys and dropping the spaces removes differences of member order and layout,
    // while Python still tells 3 from 3.0. The trailing space lets a quoted path be appended.
    static constexpr const char* kPythonCanonical =
        "python3 -c 'import json,sys; print(json.dumps(json.load(open(sys.argv[1])), sort_keys=True, "
        "separators=(\",\", \":\")))' ";

    // A fatal failure in SetUp keeps GoogleTest from running the test body, so a missing python3
    // shows as one clear failure.
    void SetUp() override
    {
        XNodeJson::SetUp();
        if (!ke::test::HaveTool("python3"))
            FAIL() << "python3 is not installed (package python3)";
    }

    XNode SampleTree()
    {
        XNode top;
        top.AddChild("name").SetValueText("caf\xC3\xA9 \"quoted\"\n");
        top.AddChild("count").value.SetInt64(-42);
        top.AddChild("big").value.SetInt64(std::numeric_limits<int64_t>::max());
        top.AddChild("ratio").value.SetDouble(0.1);
        top.AddChild("tiny").value.SetDouble(1e-7);
        // Would come back as the integer 3 if the writer dropped the fraction; the canonical text
        // expects 3.0.
        top.AddChild("whole").value.SetDouble(3.0);
        top.AddChild("on").value.SetBool(true);
        top.AddChild("none").value.SetNull();
        XNode& list = top.AddChild("list");
        list.value.SetArray();
        list.AddArrayItem().value.SetInt64(1);
        list.AddArrayItem().AddChild("k").SetValueText("v");
        return top;
    }

    static constexpr const char* kSampleCanonical =
        R"({"big":9223372036854775807,"count":-42,"list":[1,{"k":"v"}],"name":"caf\u00e9 \"quoted\"\n",)"
        R"("none":null,"on":true,"ratio":0.1,"tiny":1e-07,"whole":3.0})";
};

TEST_F(XNodeJsonInterop, PythonReadsWhatWeWrite)
{
    const ke::test::TempDir dir;
    const std::string path = (dir / "ours.json").string();
    std::ofstream(path, std::ios::binary) << SampleTree().ToJSONString(false);
    EXPECT_EQ(ke::test::RunTool(kPythonCanonical + ke::test::ShellQuote(path)), std::string(kSampleCanonical) + "\n");
}

TEST_F(XNodeJsonInterop, JqReadsWhatWeWrite)
{
    if (!ke::test::HaveTool("jq"))
        FAIL() << "jq is not installed (package jq)";
    const ke::test::TempDir dir;
    const std::string path = (dir / "ours.json").string();
    std::ofstream(path, std::ios::binary) << SampleTree().ToJSONString(true);
    // jq holds numbers as doubles, so the 64-bit integer is left out.
    const auto read =
        ke::test::RunTool("jq -c -S '[.name, .count, .ratio, .list[1].k, .none]' " + ke::test::ShellQuote(path));
    EXPECT_EQ(read, "[\"caf\xC3\xA9 \\\"quoted\\\"\\n\",-42,0.1,\"v\",null]\n");
}

TEST_F(XNodeJsonInterop, WeReadWhatPythonWrites)
{
    const ke::test::TempDir dir;
    const std::string path = (dir / "python.json").string();
    const std::string write = "python3 -c 'import json,sys; json.dump({\"s\": \"caf\\u00e9\\u0000\", \"i\": 2**62, "
                              "\"f\": 1e16, \"n\": None, \"l\": [[], {}], \"b\": False}, "
                              "open(sys.argv[1], \"w\"), indent=2)' " +
                              ke::test::ShellQuote(path);
    ASSERT_TRUE(ke::test::RunTool(write).has_value());

    ASSERT_TRUE(tree.LoadJSONFileStr("", path));
    EXPECT_EQ(tree.FindChild("s")->value.GetText(), std::string("caf\xC3\xA9", 5) + std::string(1, '\0'));
    EXPECT_EQ(tree.FindChild("i")->value.GetInt64(), int64_t{1} << 62);
    EXPECT_EQ(tree.FindChild("f")->value.GetDouble(), 1e16);
    EXPECT_EQ(tree.FindChild("n")->value.GetKind(), XValueKind::Null);
    EXPECT_EQ(tree.FindChild("l")->children.size(), 2u);
    EXPECT_FALSE(tree.FindChild("b")->value.GetBool());
    EXPECT_EQ(tree.FindChild("b")->value.GetKind(), XValueKind::Bool);

    // And what we write from it, Python reads as the document it wrote.
    const std::string ours = (dir / "ours.json").string();
    std::ofstream(ours, std::ios::binary) << tree.ToJSONString(false);
    // The raw files differ in layout, as Python indents and we do not, so both go through the same
    // normalisation first.
    EXPECT_EQ(ke::test::RunTool(kPythonCanonical + ke::test::ShellQuote(ours)),
              ke::test::RunTool(kPythonCanonical + ke::test::ShellQuote(path)));
}
} // namespace
