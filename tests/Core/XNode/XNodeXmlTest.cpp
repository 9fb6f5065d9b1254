#include "Core/XNode/XNode.h"

#include "Support/ExternalTool.h"
#include "Core/XNode/XNodeInternal.h"
#include "Support/FileText.h"
#include "Support/LoggerFixture.h"
#include "Support/TempDir.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <rapidxml/rapidxml.hpp>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace
{
using ke::xnode::detail::BuildXmlText;

class XNodeXml : public ke::test::LoggerFixture
{
protected:
    // Parses a copy of the text into `tree`.
    bool Parse(std::string text) { return tree.ParseXML(text.data()); }

    XNode tree;
};

using ke::test::ReadFile;

TEST_F(XNodeXml, SavedDocumentHasDeclarationRootAndTabLayout)
{
    XNode scene;
    scene.name = "Scene";
    XNode& objects = scene.AddChild("Objects");
    objects.AddArrayItem().value.SetInt64(5);
    objects.AddArrayItem().value.SetDouble(0.5);
    scene.AddChild("Empty");

    EXPECT_EQ(BuildXmlText(scene, "Scene"), "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                                            "<kelvora type=\"Scene\">\n"
                                            "\t<Scene>\n"
                                            "\t\t<Objects>\n"
                                            "\t\t\t<v>5</v>\n"
                                            "\t\t\t<v>0.5</v>\n"
                                            "\t\t</Objects>\n"
                                            "\t\t<Empty/>\n"
                                            "\t</Scene>\n"
                                            "</kelvora>\n\n");
}

TEST_F(XNodeXml, UnnamedTopNodeWritesItsChildrenUnderTheRoot)
{
    XNode top;
    top.AddChild("a");
    XNode& b = top.AddChild("b");
    b.value.SetInt64(5); // a value beside children is not written
    b.AddChild("c").SetAttribute("q", "say \"hi\"");

    const std::string xml = BuildXmlText(top, "");
    EXPECT_NE(xml.find("<kelvora>\n\t<a/>\n\t<b>\n\t\t<c q='say \"hi\"'/>\n\t</b>\n</kelvora>"), std::string::npos)
        << xml;
    EXPECT_EQ(xml.find('5'), std::string::npos);
}

TEST_F(XNodeXml, ReadsElementsAttributesAndTextWithoutRoot)
{
    ASSERT_TRUE(Parse("<?xml version=\"1.0\"?>\n<!-- note --><x a=\"2\" b='&lt;'> hi <y/>later</x>"));
    EXPECT_TRUE(tree.loading);
    ASSERT_EQ(tree.children.size(), 1u);
    XNode& x = *tree.children.front();
    EXPECT_EQ(x.name, "x");
    EXPECT_TRUE(x.loading);
    EXPECT_EQ(x.GetAttribute("a").GetText(), "2");
    EXPECT_EQ(x.GetAttribute("b").GetText(), "<");
    EXPECT_EQ(x.value.GetText(), " hi ");
    EXPECT_EQ(x.value.GetKind(), XValueKind::Text);
    ASSERT_EQ(x.children.size(), 1u);
    EXPECT_EQ(x.children.front()->name, "y");
    EXPECT_EQ(&tree.GetRoot(), &tree);
}

TEST_F(XNodeXml, WhiteSpaceContentIsEmptyUnlessPreserved)
{
    const struct
    {
        const char* xml;
        const char* value;
    } cases[] = {
        {"<t>   </t>", ""},
        {"<t xml:space=\"preserve\">   </t>", "   "},
        {"<t a='&amp;&#x41;&#66;' xml:space='preserve' z=\"&quot;\">\t \n<c/></t>", "\t \n"},
        {"<t xml:space=\"default\">  </t>", ""},
        {"<t xml:space=\"preserve\"/>", ""},
        {"<t xml:space=\"preserve\"> a </t>", " a "},
        {"\xEF\xBB\xBF\xEF\xBB\xBF<t xml:space=\"preserve\">  </t>", "  "}, // the parse skips the second mark
    };
    for (const auto& c : cases)
    {
        ASSERT_TRUE(Parse(c.xml)) << c.xml;
        EXPECT_EQ(tree.children.front()->value.GetText(), c.value) << c.xml;
    }
}

TEST_F(XNodeXml, EntitiesAreReadAndWrittenBack)
{
    ASSERT_TRUE(Parse("\xEF\xBB\xBF<kelvora><t>a&amp;b&#x3C;&#62;</t></kelvora>")); // with a byte order mark
    XNode& t = *tree.GetRoot().children.front();
    EXPECT_EQ(t.value.GetText(), "a&b<>");

    const std::string xml = BuildXmlText(tree.GetRoot(), "");
    EXPECT_NE(xml.find("<t>a&amp;b&lt;&gt;</t>"), std::string::npos) << xml;

    // References that make the text several times longer than its characters.
    XNode many;
    const std::string ampersands(20000, '&');
    many.AddChild("t").SetValueText(ampersands);
    many.AddChild("u").SetAttribute("v", ampersands);
    ASSERT_TRUE(Parse(BuildXmlText(many, "")));
    EXPECT_EQ(tree.GetRoot().FindChild("t")->value.GetText(), ampersands);
    EXPECT_EQ(tree.GetRoot().FindChild("u")->GetAttribute("v").GetText(), ampersands);
}

TEST_F(XNodeXml, CharacterReferencesToCodeZeroOrSurrogatesAreRefused)
{
    // The parser makes a reference to code 0 a zero byte, at which a saved
    // document would end, and one to a surrogate bytes that are not UTF-8,
    // which a saved document could not be read back with.
    // In the last of each, a later run of text takes the element's value
    // from the run that held the reference.
    const struct
    {
        std::vector<const char*> texts;
        const char* error;
    } cases[] = {
        {{"<x>&#;</x>", "<x>&#0;</x>", "<x>&#x;</x>", "<x>a&#x0000;b</x>", "<x a='&#0;'/>", "<x><y/>after&#0;</x>",
          "<x>&#0;<y/>later</x>"},
         "character reference to code 0"},
        // The parse reads A to F as digits in decimal references too:
        // 56615 is U+DD27.
        {{"<x>&#xD800;</x>", "<x a='&#57343;'/>", "<x>\xED\x95\x9C&#0565AF;</x>", "<x>&#xDBFF;<y/>later</x>"},
         "character reference to a UTF-16 surrogate"},
    };
    for (const auto& c : cases)
    {
        for (const char* bad : c.texts)
        {
            tree.AddChild("old");
            EXPECT_FALSE(tree.LoadXMLFileStr(bad, "bad.xml")) << bad;
            EXPECT_TRUE(tree.children.empty()) << bad;
        }
        EXPECT_EQ(CountLogged(std::string("Failed to parse XML file: ") + c.error), c.texts.size()) << c.error;
    }

    // Next to the surrogates, and a character of the text that starts with
    // the same byte (U+D55C).
    ASSERT_TRUE(Parse("<x a='&#x1;'>&#9;&#x10FFFF;&#xD7FF;&#xE000;\xED\x95\x9C</x>"));
    const std::string xml = BuildXmlText(tree, "");
    XNode again;
    ASSERT_TRUE(again.ParseXML(std::string(xml).data()));
    EXPECT_EQ(again.GetRoot().children.at(0)->value.GetText(),
              "\t\xF4\x8F\xBF\xBF\xED\x9F\xBF\xEE\x80\x80\xED\x95\x9C");
    EXPECT_EQ(again.GetRoot().children.at(0)->GetAttribute("a").GetText(), "\x01");
}

// A file longer than a load takes is refused unread, by both loads: a
// sparse file that claims gigabytes reads as that many zero bytes.
TEST_F(XNodeXml, AFileLongerThanTheLoadTakesIsRefused)
{
    const ke::test::TempDir dir;
    const std::string path = (dir / "long.xml").string();
    std::ofstream(path) << "<a/>";
    std::filesystem::resize_file(path, XNode::kMaxFileBytes + 1);
    EXPECT_FALSE(tree.LoadXMLFile(path));
    EXPECT_FALSE(tree.LoadXMLFileStr("", path));
    EXPECT_GE(CountLogged("more than the " + std::to_string(XNode::kMaxFileBytes) + " its reader takes"), 1u);
}

TEST_F(XNodeXml, MalformedTextFailsWithAnEmptyTreeAndTwoLines)
{
    const ke::test::TempDir dir;
    const std::string path = (dir / "broken.xml").string();
    std::ofstream(path) << "<a><b></b>";

    tree.AddChild("old");
    EXPECT_FALSE(tree.LoadXMLFile(path));
    EXPECT_TRUE(tree.children.empty());
    EXPECT_TRUE(tree.loading);
    EXPECT_EQ(CountLogged("Failed to parse XML file: "), 2u);
    EXPECT_TRUE(Logged("Failed to parse XML file: unexpected end of data"));
    EXPECT_TRUE(Logged("Failed to parse XML file: " + path));
}

// What RapidXML lets through but XML does not: each refused with its line,
// as xmllint refuses it.
TEST_F(XNodeXml, MismatchedClosingTagsRepeatedAttributesAndControlCharactersAreRefused)
{
    if (!ke::test::HaveTool("xmllint"))
        FAIL() << "xmllint is not installed (package libxml2-utils)";
    const ke::test::TempDir dir;
    const struct
    {
        const char* xml;
        const char* error;
    } cases[] = {
        {"<Name>a</Nam>", "closing tag </Nam> does not match <Name> on line 1"},
        {"<a>\n  <b>\n  </a>\n</b>", "closing tag </a> does not match <b> on line 3"},
        {"<a>&#10;&#10;\n<b></c></b></a>", "closing tag </c> does not match <b> on line 2"},
        {"<a k='1'\n  k='2'/>", "duplicate attribute k on line 2"},
        {"<a k='&#10;&#10;'\n\n  k='\n&#10;&#10;&#10;'/>", "duplicate attribute k on line 3"},
        {"<a x:y='1' x:y=\"1\"></a>", "duplicate attribute x:y on line 1"},
        {"<a>\n\x01</a>", "control character 0x01 on line 2"},
        {"<a b='\x1F'/>", "control character 0x1F on line 1"},
        {"<a\x02/>", "control character 0x02 on line 1"},
        {"<a/>\n<!-- \x0B -->", "control character 0x0B on line 2"},
        {"<Scene>\n\t<Name>Bad\xff\xfex</Name>\n</Scene>", "invalid UTF-8 byte 0xFF on line 2"},
        {"<a>\xC3\xA9\xC0\xAF</a>", "invalid UTF-8 byte 0xC0 on line 1"},
        {"<a b='\xED\xA0\x80'/>", "invalid UTF-8 byte 0xED on line 1"},
        {"<a>\n\n\xF4\x90\x80\x80</a>", "invalid UTF-8 byte 0xF4 on line 3"},
        {"<a>\xE2\x82</a>", "invalid UTF-8 byte 0xE2 on line 1"},
        {"<?xml version='1.0'?>\n<a/>\n<?xml version='1.0'?>\n<a/>",
         "an XML declaration after the document's start, on line 3"},
        {"<a><?xml version='1.0'?></a>", "an XML declaration after the document's start, on line 1"},
        {"<?xml version='1.0'?>\n<a/>\n<!-- c -->\n<b/>", "a second root element on line 4"},
        {"<?xml version='1.0'?>\n<a>\n</a>\n\n<b/>", "a second root element on line 5"}, // a plain text
    };
    for (const auto& c : cases)
    {
        tree.AddChild("old");
        const int64_t since = KELog::Get().GetLastMessageId();
        EXPECT_FALSE(Parse(c.xml)) << c.xml;
        EXPECT_TRUE(tree.children.empty()) << c.xml;
        EXPECT_EQ(ke::test::CountLoggedSince(since, std::string("Failed to parse XML file: ") + c.error), 1u) << c.xml;

        const std::string path = (dir / "case.xml").string();
        std::ofstream(path, std::ios::binary | std::ios::trunc) << c.xml;
        EXPECT_NE(ke::test::RunCommand("xmllint --noout " + ke::test::ShellQuote(path) + " 2>&1").status, 0)
            << "xmllint took " << c.xml;
    }

    // Written back, a control character is a reference that reads again.
    XNode top;
    top.AddChild("t").SetValueText("a\x01\x1F\tb");
    top.children.front()->SetAttribute("k", "\x07");
    const std::string xml = BuildXmlText(top, "");
    EXPECT_NE(xml.find("<t k=\"&#x7;\">a&#x1;&#x1F;\tb</t>"), std::string::npos) << xml;
    ASSERT_TRUE(Parse(xml));
    EXPECT_EQ(tree.GetRoot().children.at(0)->value.GetText(), "a\x01\x1F\tb");
}

// The scan reads the text a word at a time: every byte value at every place
// in a word is judged alone, and a character of two to four bytes reads
// across a word's end.
TEST_F(XNodeXml, EachControlCharacterIsFoundWhereverItStands)
{
    for (const char* character : {"\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9D\x84\x9E", "\xEF\xBF\xBF"})
        for (size_t at = 0; at < 80; ++at)
        {
            const std::string xml = "<a>" + std::string(at, 'x') + character + std::string(80, 'y') + "</a>";
            ASSERT_TRUE(Parse(xml)) << at;
            EXPECT_EQ(tree.children.at(0)->value.GetText(), xml.substr(3, xml.size() - 7));
        }
    for (int byte = 1; byte < 256; ++byte)
        for (size_t at = 0; at < 16; ++at)
        {
            // The line feeds move the byte through a word and keep each
            // refusal's line distinct.
            std::string xml = std::string(at, '\n') + "<a><!--" + std::string(32, 'x') + "--></a>";
            xml[at + 7] = static_cast<char>(byte);
            // A byte past ASCII alone is no UTF-8 character.
            const bool control = byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r';
            const int64_t since = KELog::Get().GetLastMessageId();
            EXPECT_EQ(Parse(xml), !control && byte < 0x80) << byte << " at " << at;
            if (control || byte >= 0x80)
            {
                const std::string text = fmt::format("Failed to parse XML file: {} 0x{:02X} on line {}",
                                                     control ? "control character" : "invalid UTF-8 byte", byte, at + 1);
                EXPECT_EQ(ke::test::CountLoggedSince(since, text), 1u) << byte << " at " << at;
            }
        }
}

TEST_F(XNodeXml, DeepNestingIsRefused)
{
    std::string deep;
    for (int i = 0; i < 100000; ++i)
        deep += "<a>";
    EXPECT_FALSE(Parse(deep));
    EXPECT_TRUE(tree.children.empty());
    EXPECT_FALSE(Parse("\xEF\xBB\xBF\xEF\xBB\xBF" + deep)); // the parser skips a second mark itself
    EXPECT_FALSE(Parse("\xEF\xBB\xBF\xEF\xBB\xBF\xEF\xBB\xBF" + deep)); // a third mark is no markup
    EXPECT_TRUE(Logged("Failed to parse XML file: elements nested deeper than 512"));

    std::string allowed;
    for (size_t i = 0; i < XNode::kMaxParseDepth; ++i)
        allowed += "<a>";
    for (size_t i = 0; i < XNode::kMaxParseDepth; ++i)
        allowed += "</a>";
    EXPECT_TRUE(Parse(allowed));
    EXPECT_FALSE(Parse("<a>" + allowed + "</a>"));
}

// The savers write what the reader takes: with the root element "kelvora",
// a chain that nests as deep as the limit is written and loads again, one
// deeper is not written.
TEST_F(XNodeXml, SaversRefuseTreesNestedDeeperThanTheReaderTakes)
{
    const ke::test::TempDir dir;
    for (size_t depth : {XNode::kMaxParseDepth - 1, XNode::kMaxParseDepth, XNode::kMaxParseDepth + 1})
    {
        XNode top; // unnamed: its children stand under "kelvora"
        XNode* node = &top;
        for (size_t level = 1; level < depth; ++level)
            node = &node->AddChild("a");
        const std::string path = (dir / ("chain" + std::to_string(depth) + ".xml")).string();
        const bool fits = depth <= XNode::kMaxParseDepth;
        EXPECT_EQ(top.SaveXMLFile(path, ""), fits) << depth;
        EXPECT_EQ(top.SaveXMLFileIfChanged(path, "") != ke::FileStream::WriteResult::Failed, fits) << depth;
        EXPECT_EQ(std::filesystem::exists(path), fits) << depth;
        if (fits)
        {
            EXPECT_TRUE(tree.LoadXMLFile(path)) << depth;
        }
        else
        {
            EXPECT_TRUE(Logged("XNode: " + path + " not written: elements nested deeper than 512"));
        }
    }
}

// A saved file that the load would refuse loses the tree: a zero byte ends
// the parse, and bytes that are not UTF-8 are refused. Such a tree is not
// written and the file keeps what it held.
TEST_F(XNodeXml, SaversRefuseTextsTheReaderDoesNotTake)
{
    const ke::test::TempDir dir;
    const std::string path = (dir / "kept.xml").string();
    XNode good;
    good.AddChild("a").SetValueText("kept");
    ASSERT_TRUE(good.SaveXMLFile(path, ""));
    const std::string before = ReadFile(path);

    const struct
    {
        void (*make)(XNode& top);
        const char* error;
    } cases[] = {
        {[](XNode& top) { top.AddChild("a").SetValueText("caf\xE9"); }, "invalid UTF-8 byte 0xE9 on line 3"},
        {[](XNode& top) { top.AddChild("a").AddChild("b").SetAttribute("q", "\xED\xA0\x80"); },
         "invalid UTF-8 byte 0xED on line 4"},
        {[](XNode& top) { top.AddChild("\xFF"); }, "invalid UTF-8 byte 0xFF on line 3"},
        {[](XNode& top) { top.AddChild("a").SetValueText(std::string("x\0y", 3)); }, "zero byte 0x00 on line 3"},
    };
    for (const auto& c : cases)
    {
        XNode top;
        c.make(top);
        EXPECT_FALSE(top.SaveXMLFile(path, "")) << c.error;
        EXPECT_EQ(top.SaveXMLFileIfChanged(path, ""), ke::FileStream::WriteResult::Failed) << c.error;
        EXPECT_TRUE(Logged("XNode: " + path + " not written: " + c.error)) << c.error;
        EXPECT_EQ(ReadFile(path), before) << c.error;
    }
    // Control characters are written as references and read back.
    XNode control;
    control.AddChild("a").SetValueText("\x01\x1F");
    ASSERT_TRUE(control.SaveXMLFile(path, ""));
    ASSERT_TRUE(tree.LoadXMLFile(path));
    EXPECT_EQ(tree.GetRoot().FindChild("a")->value.GetText(), "\x01\x1F");
}

// A document nested deeper than the limit is refused for that, also where a
// malformed character reference comes first; with the nesting allowed, the
// reference's own error stands.
TEST_F(XNodeXml, TooDeepNestingOutranksAnEarlierMalformedReference)
{
    std::string opens;
    for (size_t i = 0; i < XNode::kMaxParseDepth; ++i)
        opens += "<a>";
    const struct
    {
        const char* head; // what comes before the nesting
        const char* error;
    } cases[] = {
        {"<r x='&#65'>", "expected ;"},
        {"<r x=\"&#x110000;\" y='1'>", "invalid numeric character entity"},
        {"<r>&#65 text", "expected ;"},
        {"<r><!-- <a> -->&#x7FFFFFFF;<?pi <a>?>", "invalid numeric character entity"},
        {"<r k='1' k=\"2\">", "duplicate attribute k on line 1"},
        {"<r><q>\n</p>", "closing tag </p> does not match <q> on line 2"},
        {"<r>\x01", "control character 0x01 on line 1"},
    };
    for (const auto& c : cases)
    {
        int64_t since = KELog::Get().GetLastMessageId();
        EXPECT_FALSE(Parse(c.head + opens)) << c.head; // one deeper than allowed, with <r>
        EXPECT_TRUE(tree.children.empty()) << c.head;
        EXPECT_EQ(ke::test::CountLoggedSince(since, "Failed to parse XML file: elements nested deeper than 512"), 1u)
            << c.head;
        EXPECT_EQ(ke::test::CountLoggedSince(since, c.error), 0u) << c.head;

        since = KELog::Get().GetLastMessageId();
        EXPECT_FALSE(Parse(c.head + opens.substr(3))) << c.head;
        EXPECT_EQ(ke::test::CountLoggedSince(since, std::string("Failed to parse XML file: ") + c.error), 1u) << c.head;
        EXPECT_EQ(ke::test::CountLoggedSince(since, "nested deeper"), 0u) << c.head;
    }
}

TEST_F(XNodeXml, MarkupThatHoldsNoElementsDoesNotCountAsNesting)
{
    std::string opens;
    for (int i = 0; i < 1000; ++i)
        opens += "<a>";
    const std::string xml = "<!DOCTYPE r [ <!ENTITY e \"[" + opens + "]\"> ]><?pi " + opens + "?><r q=\"" + opens +
                            "\"><!--" + opens + "--><![CDATA[" + opens + "]]>text</r>";
    ASSERT_TRUE(Parse(xml));
    ASSERT_EQ(tree.children.size(), 1u);
    EXPECT_EQ(tree.children.front()->name, "r");
    EXPECT_TRUE(tree.children.front()->children.empty());
}

// Random documents, well-formed and then often damaged by one edit, built
// from the constructs whose skipping the nesting scan has to get right.
class RandomXml
{
public:
    explicit RandomXml(uint32_t seed) : m_rng(seed) {}

    std::string Document()
    {
        std::string out;
        if (Chance(10))
            out += "\xEF\xBB\xBF";
        if (Chance(30))
            out += "<?xml version='1.0'?>\n";
        if (Chance(20))
            out += "<!DOCTYPE r [<!ENTITY e '<a>'> [<b>]]>";
        for (int i = 0, n = 1 + Pick(2); i < n; ++i)
        {
            Misc(out);
            Element(out, 0);
        }
        if (Chance(60))
            Damage(out);
        return out;
    }

private:
    bool Chance(int percent) { return Pick(100) < percent; }
    int Pick(int count) { return std::uniform_int_distribution<int>(0, count - 1)(m_rng); }

    void Misc(std::string& out)
    {
        static const char* const kinds[] = {"", " \n\t", "<!-- <a> -->", "<?pi <a> ?>", "<!x <a>"};
        out += kinds[Pick(5)];
    }

    void Element(std::string& out, int depth)
    {
        static const char* const names[] = {"a", "b", "x:y", "n1"};
        static const char* const attributes[] = {" k='<v>'", " m=\"a>b/\"", " xml:space=\"preserve\"",
                                                 " q = '&amp;&quot;'", " e='&#x41;'"};
        const std::string name = names[Pick(4)];
        out += "<" + name;
        // Distinct attributes: the tree refuses a repeated one.
        unsigned used = 0;
        for (int i = 0, n = Pick(3); i < n; ++i)
        {
            const int at = Pick(5);
            if (!(used & (1u << at)))
                out += attributes[at];
            used |= 1u << at;
        }
        if (Chance(25))
        {
            out += Chance(50) ? "/>" : " />";
            return;
        }
        out += ">";
        for (int i = 0, n = Pick(4); i < n; ++i)
        {
            static const char* const content[] = {"t", "  ", "&lt;x", "a>b", "<![CDATA[<a>]]>", "<!--<a>-->"};
            if (depth < 8 && Chance(50))
                Element(out, depth + 1);
            else
                out += content[Pick(6)];
        }
        out += Chance(50) ? "</" + name + ">" : "</" + name + " >";
    }

    void Damage(std::string& out)
    {
        static const char marks[] = "<>/!?-[]'\"= \xEF";
        const size_t at = static_cast<size_t>(Pick(static_cast<int>(out.size()) + 1));
        switch (Pick(3))
        {
        case 0:
            out.insert(at, 1, marks[Pick(sizeof marks - 1)]);
            break;
        case 1:
            if (at < out.size())
                out.erase(at, 1);
            break;
        default:
            out.resize(at);
            break;
        }
    }

    std::mt19937 m_rng;
};

size_t ElementDepth(const rapidxml::xml_node<char>& node)
{
    size_t deepest = 0;
    for (const auto* child = node.first_node(); child; child = child->next_sibling())
        if (child->type() == rapidxml::node_element)
            deepest = std::max(deepest, 1 + ElementDepth(*child));
    return deepest;
}

TEST(XmlNestingScan, AgreesWithTheParserOnEveryDocumentItAccepts)
{
    RandomXml random(20240611);
    int accepted = 0;
    for (int i = 0; i < 20000; ++i)
    {
        const std::string text = random.Document();
        const auto scan = ke::xnode::detail::ScanXmlNesting(text.c_str(), 1000);
        std::string buffer = text;
        auto document = std::make_unique<rapidxml::xml_document<char>>();
        try
        {
            document->parse<0>(buffer.data());
        }
        catch (const rapidxml::parse_error&)
        {
            continue;
        }
        ++accepted;
        ASSERT_TRUE(scan.complete) << text;
        ASSERT_EQ(scan.deepest, ElementDepth(*document)) << text;
    }
    EXPECT_GT(accepted, 2000); // the comparison ran on many documents
}

// The pass over a plain text stands for its nesting scan and for the look
// at its bytes after its declaration, which the load then skips: its bound
// is never below the depth the scan measures, and it tells plain ASCII, on
// texts made of the tag forms a plain text has, often damaged with the marks
// that make up its tags. Texts with any other markup are not plain.
TEST(XmlNestingScan, PlainPassBoundsTheScannedNestingAndTellsPlainAscii)
{
    if (!ke::xnode::detail::ReadPlainXml("<a/>", 4))
        GTEST_SKIP() << "no AVX2 or carry-less multiplication: every text is scanned";
    std::mt19937 rng(20250107);
    const auto pick = [&rng](int count) { return std::uniform_int_distribution<int>(0, count - 1)(rng); };
    const std::function<void(std::string&, int)> element = [&](std::string& out, int depth) {
        static const char* const names[] = {"a", "b", "x:y", "\xC3\xA9"};
        const std::string name = names[pick(4)];
        if (depth > 9 || pick(4) == 0)
        {
            out += "<" + name + (pick(2) ? "/>" : " />");
            return;
        }
        out += "<" + name + (pick(2) ? ">" : "\n>");
        for (int i = 0, n = pick(5); i < n; ++i)
            if (pick(2))
                element(out, depth + 1);
            else
                out += pick(2) ? "\n\t t" : "1.5";
        out += "</" + name + (pick(2) ? ">" : " >");
    };
    int plain = 0;
    for (int i = 0; i < 20000; ++i)
    {
        std::string text = pick(3) == 0 ? "<?xml version='1.0'?>\n" : "";
        for (int root = 0, n = 1 + pick(2); root < n; ++root)
            element(text, 0);
        static const char* const marks[] = {"<", ">", "/", " ", "</>", "<>", "</a/>", "<a<b>", "<a>", "\x01"};
        for (int edit = 0, n = pick(3); edit < n; ++edit)
            text.insert(static_cast<size_t>(pick(static_cast<int>(text.size()) + 1)), marks[pick(10)]);
        const auto read = ke::xnode::detail::ReadPlainXml(text.c_str(), text.size());
        if (!read)
            continue;
        ++plain;
        ASSERT_GE(read->nestingBound, ke::xnode::detail::ScanXmlNesting(text.c_str(), 100000).deepest) << text;
        const bool ascii =
            std::all_of(text.begin() + static_cast<std::ptrdiff_t>(read->declarationEnd), text.end(), [](char c) {
                const auto byte = static_cast<unsigned char>(c);
                return byte < 0x80 && (byte >= 0x20 || c == '\t' || c == '\n' || c == '\r');
            });
        ASSERT_EQ(read->asciiAfterDeclaration, ascii) << text;
    }
    EXPECT_GT(plain, 5000);

    // Each form of tag many times over, where one weighed wrong would leave
    // the bound far below the nesting.
    const auto times = [](const char* part, int count) {
        std::string text;
        for (int i = 0; i < count; ++i)
            text += part;
        return text;
    };
    for (const std::string& text : {times("<a>", 600), times("<a>", 100) + times("</>", 50) + times("<a>", 100),
                                    times("<a>", 100) + times("</a >", 50) + times("<a>", 100),
                                    times("<a>", 100) + times("<b/><c />", 50) + times("<a>", 100),
                                    times("<a\n>", 100) + times("</a/>", 50) + times("<a>", 100)})
    {
        const auto read = ke::xnode::detail::ReadPlainXml(text.c_str(), text.size());
        ASSERT_TRUE(read) << text;
        EXPECT_GE(read->nestingBound, ke::xnode::detail::ScanXmlNesting(text.c_str(), 100000).deepest) << text;
    }
    for (const char* other : {"<a b='1'/>", "<a>&amp;</a>", "<a><!-- c --></a>", "<a><?pi?></a>", "<a>x > y</a>",
                              "<a<b>", "<a>\"</a>", "<a>!</a>"})
        EXPECT_FALSE(ke::xnode::detail::ReadPlainXml(other, std::strlen(other))) << other;
}

// The tree RapidXML's own parse gives, in the tree's terms: the element's
// first run of character data as its value.
// An element that asks to preserve space and has no run gets the white space
// its content starts with, which its DOM does not hold: that is left open.
struct ExpectedElement
{
    std::string name;
    std::map<std::string, std::string> attributes;
    std::optional<std::string> value;
    std::vector<ExpectedElement> children;
};

ExpectedElement ExpectedFrom(const rapidxml::xml_node<char>& element)
{
    ExpectedElement expected{std::string(element.name(), element.name_size()), {}, {}, {}};
    bool preserve = false;
    for (const auto* attribute = element.first_attribute(); attribute; attribute = attribute->next_attribute())
    {
        const std::string name(attribute->name(), attribute->name_size());
        const std::string value(attribute->value(), attribute->value_size());
        preserve = name == "xml:space" ? value == "preserve" : preserve;
        expected.attributes[name] = value;
    }
    if (element.value_size() > 0)
        expected.value = std::string(element.value(), element.value_size());
    else if (!preserve)
        expected.value = std::string();
    for (const auto* child = element.first_node(); child; child = child->next_sibling())
        if (child->type() == rapidxml::node_element)
            expected.children.push_back(ExpectedFrom(*child));
    return expected;
}

::testing::AssertionResult SameAsExpected(const ExpectedElement& expected, const XNode& node)
{
    if (node.name != expected.name)
        return ::testing::AssertionFailure() << "name " << node.name << " for " << expected.name;
    std::map<std::string, std::string> attributes;
    if (const XNode::AttributeMap* map = node.GetAttributes())
        for (const auto& [name, value] : *map)
            attributes[name] = value.GetText();
    if (attributes != expected.attributes)
        return ::testing::AssertionFailure() << "attributes of " << node.name;
    const std::string& value = node.value.GetText();
    if (expected.value ? value != *expected.value
                       : value.find_first_not_of(" \t\r\n") != std::string::npos)
        return ::testing::AssertionFailure() << "value '" << value << "' of " << node.name;
    if (node.children.size() != expected.children.size())
        return ::testing::AssertionFailure() << "children of " << node.name;
    for (size_t i = 0; i < expected.children.size(); ++i)
        if (auto same = SameAsExpected(expected.children[i], *node.children[i]); !same)
            return same;
    return ::testing::AssertionSuccess();
}

bool HasRepeatedAttribute(const rapidxml::xml_node<char>& node)
{
    std::set<std::string> names;
    for (const auto* attribute = node.first_attribute(); attribute; attribute = attribute->next_attribute())
        if (!names.emplace(attribute->name(), attribute->name_size()).second)
            return true;
    for (const auto* child = node.first_node(); child; child = child->next_sibling())
        if (HasRepeatedAttribute(*child))
            return true;
    return false;
}

// Whether the text is UTF-8, decoded character by character.
bool IsUtf8(std::string_view text)
{
    for (size_t i = 0; i < text.size();)
    {
        const auto byte = [&](size_t k) { return i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0u; };
        const unsigned lead = byte(0);
        const size_t length = lead < 0x80 ? 1 : lead >> 5 == 6 ? 2 : lead >> 4 == 14 ? 3 : lead >> 3 == 30 ? 4 : 0;
        if (length == 0)
            return false;
        uint32_t code = length == 1 ? lead : lead & (0x7Fu >> length);
        for (size_t k = 1; k < length; ++k)
        {
            if ((byte(k) & 0xC0) != 0x80)
                return false;
            code = code << 6 | (byte(k) & 0x3F);
        }
        const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
        if (code < least[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return false;
        i += length;
    }
    return true;
}

// Loads the text into the tree and with RapidXML's parse that checks closing
// tags: both must accept it with the same elements, or both refuse it with
// the same text (a closing tag in the tree's own words). The tree also
// refuses, before it parses, a text that is not UTF-8 and, after a parse
// RapidXML accepts, a second root element of a text that begins with the
// XML declaration.
::testing::AssertionResult LoadsAsRapidXmlParses(const std::string& text)
{
    // The tree's loader skips one byte order mark, the parser another.
    std::string reference = text.starts_with("\xEF\xBB\xBF") ? text.substr(3) : text;
    auto document = std::make_unique<rapidxml::xml_document<char>>();
    std::string refusal;
    try
    {
        document->parse<rapidxml::parse_validate_closing_tags>(reference.data());
        if (HasRepeatedAttribute(*document))
            return ::testing::AssertionFailure() << "the comparison holds no repeated attributes: " << text;
        size_t roots = 0;
        for (const auto* node = document->first_node(); node; node = node->next_sibling())
            roots += node->type() == rapidxml::node_element;
        const std::string_view body = reference;
        const size_t first = body.find_first_not_of(" \t\r\n");
        const std::string_view head = first == std::string_view::npos ? "" : body.substr(first, 6);
        const bool declared = head.size() == 6 && head.substr(0, 2) == "<?" && (head[2] | 0x20) == 'x' &&
                              (head[3] | 0x20) == 'm' && (head[4] | 0x20) == 'l' &&
                              (head[5] == ' ' || head[5] == '\t' || head[5] == '\r' || head[5] == '\n');
        if (roots > 1 && declared)
            refusal = "a second root element on line";
    }
    catch (const rapidxml::parse_error& error)
    {
        refusal = error.what() == std::string_view("invalid closing tag name") ? "closing tag </" : error.what();
    }
    if (const std::string_view read = text.starts_with("\xEF\xBB\xBF") ? std::string_view(text).substr(3) : text;
        !IsUtf8(read.substr(0, read.find('\0'))))
        refusal = "invalid UTF-8 byte";
    std::string copy = text;
    const int64_t before = KELog::Get().GetLastMessageId();
    XNode tree;
    const bool loaded = tree.ParseXML(copy.data());
    if (!refusal.empty())
    {
        // The logger drops a line that repeats the one before it at once.
        auto lines = KELog::Get().GetMessagesSince(before);
        if (lines.empty())
            lines = KELog::Get().GetMessagesSince(before - 1);
        if (loaded || lines.empty() || lines.back().text.find("Failed to parse XML file: " + refusal) == std::string::npos)
            return ::testing::AssertionFailure() << "not refused with '" << refusal << "' but "
                                                 << (loaded ? "loaded" : lines.empty() ? "no line" : lines.back().text) << ": "
                                                 << text;
        return ::testing::AssertionSuccess();
    }
    if (!loaded)
        return ::testing::AssertionFailure() << "refused: " << text;
    size_t at = 0;
    for (const auto* element = document->first_node(); element; element = element->next_sibling())
    {
        if (element->type() != rapidxml::node_element)
            continue;
        if (at == tree.children.size())
            return ::testing::AssertionFailure() << "too few elements: " << text;
        if (auto same = SameAsExpected(ExpectedFrom(*element), *tree.children[at++]); !same)
            return same << " in " << text;
    }
    if (at != tree.children.size())
        return ::testing::AssertionFailure() << "too many elements: " << text;
    return ::testing::AssertionSuccess();
}

TEST_F(XNodeXml, LoadsEveryDocumentAsRapidXmlParsesIt)
{
    for (const char* text : {
             "<a>&#1a;&#x4A;&#X41;&#65</a>", "<a>&#x110000;</a>", "<a>&#18446744073709551681;</a>",
             "<a b='&#x7FF;&#x800;&#xFFFF;&#x10000;' c=\"&apos;&quot;\">&am&amp&ampx;&lt&gt;&unknown;&</a>",
             "<a b='x\"y' c=\"x'y\"/>", "<a b = 'c' d\t=\"e\"\n/>", "<a b></a>", "<a b=c/>", "<a b='c/>",
             "<a/ >", "<a x='1'y='2'/>", "text<a/>", "<a/>text", "<a/></a>", "</a>", "<>", "<a", "<a>",
             "<a></a  >", "<a></a b>", "<a></b>", "<a><b></a></b>", "<a> x <b/> y </a>", "<a>\r\n<b/>z</a>",
             "<a>x]]>y</a>", "<a><![CDATA[c]]>d</a>", "<a><![CDATA[c</a>", "<a><!-- c --></a>", "<a><!-- c </a>",
             "<a><!x></a>", "<a><!x</a>", "<a><?pi?></a>", "<a><?pi</a>", "<?xml version='1.0'?><a/>",
             "<?XmL\tv?><a/>", "<?xml", "<!DOCTYPE a [<!ENTITY b '[c]'>]><a/>", "<!DOCTYPE a [", "<!DOCTYPEa><a/>",
             "<!-><a/>", "<![CDATA[x]]><a/>", "\xEF\xBB\xBF\xEF\xBB\xBF<a/>", "\xEF\xBB<a/>", "<a>\xC3\xA9</a>",
             "<a:b c:d='e'/>", "<a b='c'>\x7F</a>", "<a x='<'/>", ""})
        EXPECT_TRUE(LoadsAsRapidXmlParses(text));

    RandomXml random(20251219);
    for (int i = 0; i < 20000; ++i)
        ASSERT_TRUE(LoadsAsRapidXmlParses(random.Document()));
}

TEST_F(XNodeXml, FileRoundTripKeepsTheTree)
{
    const ke::test::TempDir dir;
    const std::string path = (dir / "sub" / "scene.keScene").string();

    XNode saved;
    XNode& scene = saved.AddChild("Scene");
    scene.SetAttribute("id", "7");
    scene.AddChild("Name").SetValueText("a < b & \"c\"");
    scene.AddChild("Speed").value.SetDouble(0.1);
    ASSERT_TRUE(saved.SaveXMLFile(path, "Scene"));
    EXPECT_EQ(saved.SaveXMLFileIfChanged(path, "Scene"), ke::FileStream::WriteResult::Unchanged);

    XNode loaded;
    ASSERT_TRUE(loaded.LoadXMLFile(path));
    XNode& root = loaded.GetRoot();
    EXPECT_EQ(root.name, "kelvora");
    EXPECT_EQ(root.GetAttribute("type").GetText(), "Scene");
    EXPECT_EQ(loaded.FindTypedNode("Scene"), &root);
    XNode* readScene = root.FindChild("Scene");
    ASSERT_NE(readScene, nullptr);
    EXPECT_EQ(readScene->GetAttribute("id").GetInt64(), 7);
    EXPECT_EQ(readScene->FindChild("Name")->value.GetText(), "a < b & \"c\"");
    EXPECT_EQ(readScene->FindChild("Speed")->value.GetDouble(), 0.1);

    scene.AddChild("More");
    EXPECT_EQ(saved.SaveXMLFileIfChanged(path, "Scene"), ke::FileStream::WriteResult::Written);
    EXPECT_EQ(ReadFile(path), BuildXmlText(saved, "Scene"));
}

// File loads on one thread share a read buffer, which the parse rewrites in
// place: a shorter file read after a longer one ends where it ends, and a
// file read again after the parse expanded its references reads as it is.
TEST_F(XNodeXml, EachFileLoadReadsOnlyThatFilesText)
{
    const ke::test::TempDir dir;
    const std::string longer = (dir / "longer.xml").string();
    const std::string shorter = (dir / "shorter.xml").string();
    std::ofstream(longer) << "<a>x&amp;y&#65;</a><b><c>" << std::string(5000, 'z') << "</c></b>";
    std::ofstream(shorter) << "<d>1</d>";

    for (int round = 0; round < 2; ++round)
    {
        ASSERT_TRUE(tree.LoadXMLFile(longer));
        ASSERT_EQ(tree.children.size(), 2u);
        EXPECT_EQ(tree.children[0]->value.GetText(), "x&yA");
        EXPECT_EQ(tree.children[1]->children.at(0)->value.GetText(), std::string(5000, 'z'));

        ASSERT_TRUE(tree.LoadXMLFile(shorter));
        ASSERT_EQ(tree.children.size(), 1u);
        EXPECT_EQ(tree.children[0]->name, "d");
        EXPECT_EQ(tree.children[0]->value.GetInt64(), 1);
    }
}

// A file's text ends at its first zero byte, as a parsed text does: nothing
// after it is read, not even a control character, and a control character
// before it is refused on its line. The padding makes the scan read words.
TEST_F(XNodeXml, AFileEndsAtItsFirstZeroByte)
{
    const ke::test::TempDir dir;
    const std::string pad(100, ' ');
    const std::string zero(1, '\0');
    struct Case
    {
        std::string text;
        size_t elements; // when it loads
        const char* error;
    };
    const Case cases[] = {
        {pad + "<a>x</a>" + zero + "<b\x01", 1, nullptr},
        {pad + "<a/><b/>" + zero + std::string(70, '\x02'), 2, nullptr},
        {"\xEF\xBB\xBF<a/>" + zero + "\x01", 1, nullptr},
        {zero + "\x01", 0, nullptr},
        {pad + "<a>\n\x01</a>" + zero, 0, "control character 0x01 on line 2"},
        {pad + std::string(64, '\n') + "<a>\x1F" + zero + "</a>", 0, "control character 0x1F on line 65"},
        {pad + "<a>" + zero + "</a>", 0, "unexpected end of data"},
    };
    const std::string path = (dir / "zero.xml").string();
    for (const Case& c : cases)
    {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << c.text;
        int64_t since = KELog::Get().GetLastMessageId();
        const bool loaded = tree.LoadXMLFile(path);
        EXPECT_EQ(loaded, c.error == nullptr) << c.text;
        if (c.error)
        {
            EXPECT_EQ(ke::test::CountLoggedSince(since, std::string("Failed to parse XML file: ") + c.error), 1u)
                << c.text;
        }
        else
        {
            EXPECT_EQ(tree.children.size(), c.elements) << c.text;
        }
        const std::string fromFile = BuildXmlText(tree, "");

        since = KELog::Get().GetLastMessageId();
        EXPECT_EQ(Parse(c.text), loaded) << c.text;
        EXPECT_EQ(BuildXmlText(tree, ""), fromFile) << c.text;
        if (c.error)
        {
            EXPECT_EQ(ke::test::CountLoggedSince(since, std::string("Failed to parse XML file: ") + c.error), 1u)
                << c.text;
        }
    }
}

// The writers read a loaded text where the reader left it, typed or not.
TEST_F(XNodeXml, ALoadedTreeSavesItsLongerTextsAsRead)
{
    XNode built;
    XNode& object = built.AddChild("Object");
    object.SetAttribute("name", "an attribute longer than a string holds inline");
    object.AddChild("X").SetValueText("-123.45678901234567");
    object.AddChild("Name").SetValueText("object 12345 & <co>");
    object.AddChild("Long").SetValueText(std::string(2000, 'y'));
    const std::string xml = BuildXmlText(built, "");

    XNode loaded;
    ASSERT_TRUE(loaded.LoadXMLFileStr(xml, ""));
    XNode& read = *loaded.GetRoot().FindChild("Object");
    EXPECT_EQ(read.FindChild("X")->value.GetDouble(), -123.45678901234567);
    XNode top;
    top.children.emplace_back(std::move(loaded.GetRoot().children.front()));
    EXPECT_EQ(BuildXmlText(top, ""), xml);
    EXPECT_EQ(read.GetAttribute("name").GetText(), "an attribute longer than a string holds inline");
    EXPECT_EQ(read.FindChild("X")->value.GetText(), "-123.45678901234567");
    EXPECT_EQ(read.FindChild("Name")->value.GetText(), "object 12345 & <co>");
    EXPECT_EQ(read.FindChild("Long")->value.GetText(), std::string(2000, 'y'));
}

TEST_F(XNodeXml, TextArgumentIsParsedBeforeTheFile)
{
    EXPECT_TRUE(tree.LoadXMLFileStr("<a/>", "/nonexistent/ignored.xml"));
    EXPECT_EQ(tree.children.front()->name, "a");
    EXPECT_FALSE(tree.LoadXMLFileStr("", "/nonexistent/missing.xml"));
    EXPECT_FALSE(tree.LoadXMLFile("/nonexistent/missing.xml"));
}

TEST_F(XNodeXml, SavedFilesPassAnIndependentXmlReader)
{
    if (!ke::test::HaveTool("xmllint"))
        FAIL() << "xmllint is not installed (package libxml2-utils)";
    const ke::test::TempDir dir;
    const std::string path = (dir / "doc.xml").string();

    XNode top;
    XNode& node = top.AddChild("Node");
    node.SetAttribute("quote", "it's \"both\"");
    node.SetAttribute("amp", "a&b<c>");
    node.AddChild("Text").SetValueText("<&>'\" \xC3\xA9");
    node.AddChild("List").AddArrayItem().value.SetBool(true);
    ASSERT_TRUE(top.SaveXMLFile(path, "Thing"));

    const std::string quoted = ke::test::ShellQuote(path);
    EXPECT_EQ(ke::test::RunTool("xmllint --noout " + quoted + " 2>&1"), "");
    EXPECT_EQ(ke::test::RunTool("xmllint --xpath 'name(/*)' " + quoted), "kelvora\n");
    EXPECT_EQ(ke::test::RunTool("xmllint --xpath 'string(/kelvora/Node/Text)' " + quoted), "<&>'\" \xC3\xA9\n");
    EXPECT_EQ(ke::test::RunTool("xmllint --xpath 'string(/kelvora/Node/@quote)' " + quoted), "it's \"both\"\n");
}
} // namespace
