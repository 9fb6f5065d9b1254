/*
 * Checks that widget trees survive being written and read back as binary records, JSON and XML,
 * and that damaged, old or oversized input has a defined outcome. A test builds a tree or edits
 * the bytes of a saved one, loads it into a fresh root and compares what that root saves with the
 * first text or bytes. Loads that must fail are judged by the message of their exception. Roots
 * made through the fixture own themselves, so they are recorded and destroyed before the Lua state
 * and the UI manager go. Two tests also run a separate decoder over the bytes.
 */
#include "Core/File/FileStream.h"
#include "Core/File/XFile.h"
#include "Core/XNode/XNode.h"
#include "Support/ExternalTool.h"
#include "Support/FileText.h"
#include "Support/TempDir.h"
#include "Support/Thrown.h"
#include "UI/Widget/ButtonPanel.h"
#include "UI/Widget/Colorbox.h"
#include "UI/Widget/Graph.h"
#include "UI/Widget/Separator.h"
#include "UI/Widget/WidgetLuaFixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <memory>
#include <string>

namespace
{
using ke::test::LuaTestGroup;
using ke::test::LuaTestLabel;
using ke::test::LuaTestPanel;
using ke::ui::WidgetEvent;

class WidgetPersistTest : public ke::test::WidgetLuaFixture
{
protected:
    // A free-standing panel that owns itself.
    std::shared_ptr<LuaTestPanel> NewRoot()
    {
        auto root = std::make_shared<LuaTestPanel>(nullptr);
        // A panel without a parent has nobody to hold it. The reference to itself is a cycle that
        // Destroy breaks; the entry in roots is what TearDown uses to find the panel.
        root->mSharedPtr = root;
        roots.push_back(root);
        return root;
    }

    void TearDown() override
    {
        // Clearing the vector alone would leak the roots, as they hold themselves. The vector's
        // reference keeps each root alive while its Destroy runs, and the base teardown comes last
        // because it ends the UI manager. A root that a test has already destroyed is passed over.
        for (const auto& root : roots)
            Destroy(*root);
        roots.clear();
        WidgetLuaFixture::TearDown();
    }

    // A tree with something of every saved kind, and children that are
    // never saved: an unsaved label, a window and an input group's field.
    std::shared_ptr<LuaTestPanel> Sample()
    {
        // The root gets five children in the order a, unsaved, window, group, inner. Three of them
        // are written, so after a load group sits at index 1 and inner at index 2.
        auto root = NewRoot();
        root->mName = "root";
        auto* a = Add<LuaTestLabel>(*root, "a");
        // A binding is saved as the number of its event and the function name: the decoder prints
        // these two as 7,onOk and 13,over.
        a->mEvents = {{WidgetEvent::OnPress, "onOk"}, {WidgetEvent::OnDragOver, "over"}};
        a->mTooltip = "tip";
        a->mFontName = "Mono";
        a->mIntVar = -5;
        a->mRounding = 3;
        a->mRoundingMode = ke::ui::UIPropertyMode::Inherit;
        a->mDragHighlight = false;
        a->mTextColor = {1, 2, 3, 4};
        a->mFrame.size = {40, 20};
        a->mFrame.posType = ke::ui::UIPosType::Fixed;
        Add<LuaTestLabel>(*root, "unsaved")->mSave = false;
        Add<ke::ui::Window>(*root, "window");
        auto* group = Add<LuaTestGroup>(*root, "group");
        Add<LuaTestLabel>(*group, "field");
        auto* inner = Add<LuaTestPanel>(*root, "inner");
        Add<LuaTestLabel>(*inner, "deep")->mVisible = false;
        return root;
    }

    // Save writes into an XFile in memory, whose data is then the whole record: type tag, version,
    // fields, child records and two zero bytes that close the child list.
    static std::string Binary(const ke::ui::Widget& widget)
    {
        ke::XFile file;
        widget.Save(file);
        return file.data;
    }

    // XSer works both ways: it writes into a node emptied with Clear(false) and reads from a node
    // filled by a JSON or XML load. Since it may change the widget, the parameter cannot be const.
    static std::string Json(ke::ui::Widget& widget)
    {
        XNode node;
        node.Clear(false);
        widget.XSer(node);
        return node.ToJSONString(true);
    }

    // Gives the message of the exception that loading the bytes into a new panel throws, or "no
    // throw" when the load succeeds.
    std::string LoadError(const std::string& bytes)
    {
        auto root = NewRoot();
        return ke::test::ThrownMessage([&] {
            ke::XFile file(bytes.data(), bytes.size());
            root->Load(file);
        });
    }

    // Holds the targets of failed loads too, so that a half-filled panel is destroyed like the
    // others.
    std::vector<std::shared_ptr<ke::ui::Widget>> roots;
};

// The binary bytes of the sample are the yardstick: the trees loaded from binary, JSON and XML
// must save to them again. The two text forms are also written a second time and compared as text,
// which equal bytes alone would not cover.
TEST_F(WidgetPersistTest, EveryFormLoadsAndSavesTheSameBytes)
{
    const auto sample = Sample();
    ke::test::TempDir dir;

    const std::string bytes = Binary(*sample);
    auto fromBinary = NewRoot();
    ke::XFile file(bytes.data(), bytes.size());
    fromBinary->Load(file);
    // The reader must stop exactly at the end; a remainder would mean that Save writes something
    // Load does not read.
    EXPECT_EQ(file.Remaining(), 0U);
    EXPECT_EQ(Binary(*fromBinary), bytes);
    ASSERT_EQ(fromBinary->mChildren.size(), 3U);
    EXPECT_EQ(fromBinary->mChildren[0]->mEvents.size(), 2U);
    EXPECT_EQ(fromBinary->mChildren[1]->mChildren.size(), 0U);

    const std::string json = Json(*sample);
    XNode reader;
    ASSERT_TRUE(reader.LoadJSONFileStr(json, ""));
    auto fromJson = NewRoot();
    fromJson->XSer(reader);
    EXPECT_EQ(Json(*fromJson), json);
    EXPECT_EQ(Binary(*fromJson), bytes);

    XNode node;
    node.Clear(false);
    sample->XSer(node);
    const std::string xml = (dir.Path() / "tree.xml").string();
    ASSERT_TRUE(node.SaveXMLFile(xml, "Panel"));
    XNode xmlReader;
    ASSERT_TRUE(xmlReader.LoadXMLFile(xml));
    // The loaded document holds the tree one level down, under the name given to SaveXMLFile, so
    // this node and not the reader goes to XSer.
    XNode* typed = xmlReader.FindTypedNode("Panel");
    ASSERT_NE(typed, nullptr);
    auto fromXml = NewRoot();
    fromXml->XSer(*typed);
    EXPECT_EQ(Binary(*fromXml), bytes);
    const std::string xmlAgain = (dir.Path() / "again.xml").string();
    XNode again;
    again.Clear(false);
    fromXml->XSer(again);
    ASSERT_TRUE(again.SaveXMLFile(xmlAgain, "Panel"));
    EXPECT_EQ(ke::test::ReadFile(xml), ke::test::ReadFile(xmlAgain));

    const std::string jsonPath = (dir.Path() / "tree.json").string();
    const std::string binaryPath = (dir.Path() / "tree.bin").string();
    ASSERT_TRUE(ke::FileStream::WriteFile(jsonPath, json));
    // The base record of the root, after its class's tag and version and
    // its panel fields (scroll flags, no texture, empty glyph, glyph mode).
    ASSERT_TRUE(ke::FileStream::WriteFile(binaryPath, bytes.substr(9)));
    EXPECT_TRUE(ke::test::RunTool("xmllint --noout " + xml));
    EXPECT_TRUE(ke::test::RunTool(ke::test::Python3() + " -m json.tool " + jsonPath + " >/dev/null"));
    const std::string decoded =
        ke::test::RunTool(ke::test::Python3() + " " + KE_UI_RECORDS_CHECK + " widget " + binaryPath).value_or("");
    // Also fails when the decoder gave no output, since value_or then leaves an empty text.
    EXPECT_NE(decoded.find("name=root\n"), std::string::npos) << decoded;
    EXPECT_NE(decoded.find("child=307,2\n  text=\n  multiLine=0\n  labelType=0\n  name=a\n  flags=1,1,0\n  intVar=-5\n"),
              std::string::npos)
        << decoded;
    EXPECT_NE(decoded.find("  binding=7,onOk\n  binding=13,over\n"), std::string::npos) << decoded;
    EXPECT_NE(decoded.find("  fontName=Mono\n"), std::string::npos) << decoded;
    EXPECT_NE(decoded.find("  tooltip=tip\n  dragHighlight=0\n"), std::string::npos) << decoded;
    EXPECT_EQ(decoded.find("unsaved"), std::string::npos);
    EXPECT_EQ(decoded.find("field"), std::string::npos);
}

// With default values the name, font and tooltip are left out, while the alignment, the frame and
// the two empty lists are still written. The type is an attribute of the node, which this
// ToJSONString call does not print.
TEST_F(WidgetPersistTest, AFreshWidgetWritesOnlyItsFixedKeys)
{
    ke::ui::Widget plain;
    XNode node;
    node.Clear(false);
    plain.XSer(node);
    EXPECT_EQ(node.GetAttribute("type").GetText(), "UIWidget");
    EXPECT_EQ(node.ToJSONString(false), R"({"TextAlign":{"x":0.0,"y":0.5},"Frame":{},"Events":[],"Widgets":[]})");
}

// Cuts a present record down to version 1 by hand. Fields that version 1 does not hold must keep
// what the target had before the load, not fall back to defaults.
TEST_F(WidgetPersistTest, OlderVersionsKeepWhatTheyLack)
{
    ke::ui::Widget source;
    source.mName = "old";
    std::string bytes = Binary(source);
    // Version 1: no font name, no rounding, no tooltip, no drag highlight.
    const size_t nameEnd = 4 + 1 + 3;
    // Tag and version take four bytes and the name "old" a length byte and three characters, so
    // nameEnd is 8 and this offset is 26. The one byte taken out there is the length of the empty
    // font name.
    const size_t fontNameAt = nameEnd + 3 + 8 + 2 + 4 + 1;
    std::string v1 = bytes.substr(0, fontNameAt) + bytes.substr(fontNameAt + 1);
    v1[2] = 1;
    // Nine bytes are cut from the end: the later fields and the two that close the child list. The
    // two zeros put back close the list again.
    const size_t tailAt = v1.size() - 2 - 1 - 1 - 1 - 4;
    v1 = v1.substr(0, tailAt) + std::string(2, '\0');
    ke::ui::Widget target;
    // Set before the load, so that a field which Load touched would show.
    target.mFontName = "kept";
    target.mTooltip = "kept";
    target.mRounding = 9;
    target.mDragHighlight = false;
    ke::XFile file(v1.data(), v1.size());
    target.Load(file);
    EXPECT_EQ(target.mName, "old");
    EXPECT_EQ(target.mFontName, "kept");
    EXPECT_EQ(target.mTooltip, "kept");
    EXPECT_EQ(target.mRounding, 9);
    EXPECT_FALSE(target.mDragHighlight);

    const auto baseLoad = [](std::string data) {
        return ke::test::ThrownMessage([&] {
            ke::ui::Widget plain;
            ke::XFile in(data.data(), data.size());
            plain.Load(in);
        });
    };
    std::string label = bytes;
    // The tag is stored low byte first: 0x33, 0x01 reads as 0x0133, which is 307. A plain widget
    // refuses a record of another class.
    label[0] = 0x33; // 307
    label[1] = 0x01;
    EXPECT_EQ(baseLoad(label), "XFile: LoadTypeVer: Serializable type mismatch.");
    std::string newer = bytes;
    newer[2] = 6;
    EXPECT_EQ(baseLoad(newer), "XFile: LoadTypeVer: Serializable version mismatch.");
}

TEST_F(WidgetPersistTest, HostileRecords)
{
    const std::string bytes = Binary(*Sample());
    // Tries each proper prefix, from no bytes at all to one byte short; none may pass as a smaller
    // valid tree.
    for (size_t cut = 0; cut < bytes.size(); ++cut)
        EXPECT_EQ(LoadError(bytes.substr(0, cut)), "XFile: File data load failed.") << cut;

    // A child tagged 313 is no widget type: the binary load refuses it, the
    // tree form skips it.
    auto holder = NewRoot();
    Add<LuaTestLabel>(*holder, "x");
    std::string tagged = Binary(*holder);
    // An empty panel ends with the two bytes that close its child list. In a panel with one child,
    // that child's record starts at the same offset, so its tag can be overwritten there.
    const size_t childAt = Binary(*NewRoot()).size() - 2;
    tagged[childAt] = 0x39; // 313 = 0x139
    tagged[childAt + 1] = 0x01;
    EXPECT_EQ(LoadError(tagged), "Widget::Load: unknown widget type");
    XNode reader;
    ASSERT_TRUE(reader.LoadJSONFileStr(R"({"Widgets":[{"type":"Rangebox"},{"type":"Label","Name":"kept"}]})", ""));
    auto tree = NewRoot();
    tree->XSer(reader);
    // The unknown entry costs a logged message but not the load: the label after it is still made.
    ASSERT_EQ(tree->mChildren.size(), 1U);
    EXPECT_EQ(tree->mChildren[0]->mName, "kept");
    EXPECT_TRUE(Logged("Widget::AddByType: not a widget type!"));
}

// Reals past the float range in a tree cannot be written again: a text
// alignment component is refused, a font size or rounding counts as none.
TEST_F(WidgetPersistTest, TreeRealsPastTheFloatRange)
{
    // 5e113 fits a double but not a float, which ends near 3.4e38. The alignment throws, while
    // 1e300 and -4e38 further down become font size 1 and rounding 0.
    XNode align;
    ASSERT_TRUE(align.LoadJSONFileStr(R"({"TextAlign":{"x":1.0,"y":5e113}})", ""));
    EXPECT_EQ(ke::test::ThrownMessage([&] { NewRoot()->XSer(align); }), "y is not a finite number: 5e+113");
    XNode sizes;
    ASSERT_TRUE(sizes.LoadJSONFileStr(R"({"FontSize":1e300,"Rounding":-4e38})", ""));
    auto root = NewRoot();
    root->XSer(sizes);
    EXPECT_EQ(root->mFontSize, 1.0f);
    EXPECT_EQ(root->mRounding, 0.0f);
    const std::string saved = Json(*root);
    XNode back;
    ASSERT_TRUE(back.LoadJSONFileStr(saved, ""));
    auto again = NewRoot();
    again->XSer(back);
    EXPECT_EQ(Json(*again), saved);
}

// A binary font size or rounding that is not finite loads as none, as in
// the tree form.
TEST_F(WidgetPersistTest, BinaryRealsThatAreNotFinite)
{
    // Swaps the first four bytes that equal the float. 7.25 and 11.5 are set only in the two
    // fields under test, which is how the search finds them. A failed ASSERT leaves this lambda,
    // not the test.
    const auto replace = [](std::string& bytes, float from, float to) {
        std::string a(4, '\0');
        std::string b(4, '\0');
        std::memcpy(a.data(), &from, 4);
        std::memcpy(b.data(), &to, 4);
        const size_t at = bytes.find(a);
        ASSERT_NE(at, std::string::npos);
        bytes.replace(at, 4, b);
    };
    for (const float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity()})
    {
        ke::ui::Widget source;
        source.mFontSize = 7.25F;
        source.mRounding = 11.5F;
        std::string bytes = Binary(source);
        replace(bytes, 7.25F, bad);
        replace(bytes, 11.5F, bad);
        ke::ui::Widget loaded;
        ke::XFile file(bytes.data(), bytes.size());
        loaded.Load(file);
        EXPECT_EQ(loaded.mFontSize, 1.0F) << bad;
        EXPECT_EQ(loaded.mRounding, 0.0F) << bad;
    }
}

// Nesting is refused past 64 widgets and the count past 100,000 new ones,
// in both forms, before the widget past the limit is made.
TEST_F(WidgetPersistTest, LoadsRefuseDeepAndHugeTrees)
{
    for (const int depth : {64, 65})
    {
        // The root counts as the first level, so the loop adds 63 panels for depth 64 and 64 for
        // depth 65. Building and saving the deeper tree still work; the limit applies to loading.
        auto root = NewRoot();
        ke::ui::Widget* at = root.get();
        for (int i = 1; i < depth; ++i)
            at = Add<LuaTestPanel>(*at, "p" + std::to_string(i));
        const std::string bytes = Binary(*root);
        const std::string json = Json(*root);
        const std::string expected = depth == 64 ? "no throw" : "Widget::Load: widgets nested deeper than 64";
        EXPECT_EQ(LoadError(bytes), expected);
        XNode reader;
        ASSERT_TRUE(reader.LoadJSONFileStr(json, ""));
        auto tree = NewRoot();
        EXPECT_EQ(ke::test::ThrownMessage([&] { tree->XSer(reader); }),
                  depth == 64 ? "no throw" : "Widget::XSer: widgets nested deeper than 64");
        ke::ui::Widget* deepest = tree.get();
        int levels = 1;
        while (!deepest->mChildren.empty())
        {
            deepest = deepest->mChildren.front().get();
            ++levels;
        }
        // Holds for the refused tree as well: the levels made before the throw stay in the root.
        EXPECT_EQ(levels, 64) << depth;
    }

    // Siblings of a record: the child record is the same each time.
    auto one = NewRoot();
    Add<LuaTestLabel>(*one, "");
    const std::string single = Binary(*one);
    const std::string empty = Binary(*NewRoot());
    // The child's record starts where the empty panel has its two closing bytes, and is as long as
    // the two sizes differ.
    const std::string child = single.substr(empty.size() - 2, single.size() - empty.size());
    for (const size_t count : {ke::ui::kMaxWidgetLoadCount, ke::ui::kMaxWidgetLoadCount + 1})
    {
        std::string bytes = empty.substr(0, empty.size() - 2);
        bytes.reserve(bytes.size() + child.size() * count + 2);
        for (size_t i = 0; i < count; ++i)
            bytes += child;
        bytes += std::string(2, '\0');
        auto root = NewRoot();
        EXPECT_EQ(ke::test::ThrownMessage([&] {
                      ke::XFile file(bytes.data(), bytes.size());
                      root->Load(file);
                  }),
                  count == ke::ui::kMaxWidgetLoadCount ? "no throw" : "Widget::Load: more than 100000 widgets");
        // With 100,001 records the load throws before it makes the last one, and the 100,000
        // before it stay.
        EXPECT_EQ(root->mChildren.size(), ke::ui::kMaxWidgetLoadCount);
        // Ends this tree before the next round builds another; TearDown then finds mDestroyed set
        // and skips it.
        Destroy(*root);
    }
}

TEST_F(WidgetPersistTest, ATreeLoadReplacesTheChildren)
{
    auto root = NewRoot();
    // This reference keeps the label alive after the load has dropped it, so that mDestroyed can
    // still be read.
    const std::shared_ptr<ke::ui::Widget> old = Add<LuaTestLabel>(*root, "old")->mSharedPtr;
    XNode reader;
    ASSERT_TRUE(reader.LoadJSONFileStr(R"({"Widgets":[{"type":"Label","Name":"new"}]})", ""));
    root->XSer(reader);
    ASSERT_EQ(root->mChildren.size(), 1U);
    EXPECT_EQ(root->mChildren[0]->mName, "new");
    // The frame of the old label must leave the draw list too, or there would be two entries.
    EXPECT_EQ(root->mFrame.children.size(), 1U);
    EXPECT_TRUE(old->mDestroyed);
}
} // namespace

namespace
{
// The records of the button panel, colour box, separator and graph as an
// independent decoder reads them.
TEST_F(WidgetPersistTest, TheLaterClassRecordsDecodeIndependently)
{
    auto root = NewRoot();
    // The type id decides which class AddByType makes, and the cast relies on that. The other
    // arguments mean no sibling, at the end, saved.
    auto* panel = static_cast<ke::ui::ButtonPanel*>(root->AddByType(ke::ui::kButtonPanelTypeId, nullptr, false, true));
    panel->mButtonType = 6;
    panel->mValue = true;
    Add<LuaTestLabel>(*panel, "inside");
    auto* box = static_cast<ke::ui::Colorbox*>(root->AddByType(ke::ui::kColorboxTypeId, nullptr, false, true));
    box->mValue = {1, 0.5F, 0, 1};
    root->AddByType(ke::ui::kSeparatorTypeId, nullptr, false, true)->mName = "line";
    auto* graph = static_cast<ke::ui::Graph*>(root->AddByType(ke::ui::kGraphTypeId, nullptr, false, true));
    graph->mMaxBars = 60;
    graph->mMaxValue = 0.5F;
    graph->Push(1, {1, 2, 3, 4});

    const std::string bytes = Binary(*root);
    auto loaded = NewRoot();
    ke::XFile file(bytes.data(), bytes.size());
    loaded->Load(file);
    EXPECT_EQ(Binary(*loaded), bytes);

    ke::test::TempDir dir;
    const std::string path = (dir.Path() / "later.bin").string();
    // The base record of the root, after its panel fields.
    ASSERT_TRUE(ke::FileStream::WriteFile(path, bytes.substr(9)));
    const std::string decoded =
        ke::test::RunTool(ke::test::Python3() + " " + KE_UI_RECORDS_CHECK + " widget " + path).value_or("");
    // The decoder indents two spaces per level, so the label inside the button panel has four.
    // 0.8500000238418579 is the float nearest to 0.85 printed as a double; 0.5 is exact.
    for (const char* expected : {"child=312,1\n  buttonType,value,hovered=6,1,0\n", "    name=inside\n",
                                 "child=311,1\n  color=1.0,0.5,0.0,1.0\n", "child=334,1\n  name=line\n",
                                 "child=335,1\n  maxValue,maxBars,barFill=0.5,60,0.8500000238418579\n"})
        EXPECT_NE(decoded.find(expected), std::string::npos) << expected << "\n" << decoded;
}
} // namespace
