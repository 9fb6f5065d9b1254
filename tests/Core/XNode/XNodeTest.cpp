/*
 * Tests the node tree behind loading and saving: how an XValue turns text into a typed value and
 * back, how XNode keeps children and attributes, how enum names convert, and how nodes live in
 * memory shared between trees and threads. A value set as text is typed only when a typed getter
 * is called, so the order of getter calls within a test matters. Children are owned through unique
 * pointers, and several tests move them out of a tree and look at them after it is gone. The block
 * tests say little through their expectations alone; they also rely on the test build's sanitizers
 * to see bad memory use.
 */
#include "Core/XNode/XNode.h"

#include "Core/KEType/TestTypes.h"
#include "Support/LoggerFixture.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace
{
// Sets the text on a value that belongs to no node; it stays of kind Text until a typed getter
// reads it.
XValue TextValue(const std::string& text)
{
    XValue value;
    value.SetText(text);
    return value;
}

TEST(XValueTyping, TextIsTypedByTheFirstTypedRead)
{
    // Doubles are cut toward zero when read as integers (-2.9 gives -2) and clamped when too
    // large. A space before a number is accepted but one after it is not, only the exact word
    // "true" reads as true, and an empty text counts as the integer 0.
    const struct
    {
        const char* text;
        int64_t asInt;
        double asDouble;
        bool asBool;
        XValueKind kind;
    } cases[] = {
        {"42", 42, 42.0, false, XValueKind::Int64},
        {" -5", -5, -5.0, false, XValueKind::Int64},
        {"2.5", 2, 2.5, false, XValueKind::Double},
        {"-2.9", -2, -2.9, false, XValueKind::Double},
        {"1", 1, 1.0, false, XValueKind::Int64},
        // One character: the digits at both ends, and those just beside them.
        {"0", 0, 0.0, false, XValueKind::Int64},
        {"9", 9, 9.0, false, XValueKind::Int64},
        {"/", 0, 0.0, false, XValueKind::Text},
        {":", 0, 0.0, false, XValueKind::Text},
        {"-", 0, 0.0, false, XValueKind::Text},
        {"true", 0, 0.0, true, XValueKind::Bool},
        {"false", 0, 0.0, false, XValueKind::Bool},
        {"", 0, 0.0, false, XValueKind::Int64},
        {"abc", 0, 0.0, false, XValueKind::Text},
        {"TRUE", 0, 0.0, false, XValueKind::Text},
        {"42 ", 0, 0.0, false, XValueKind::Text},
        {"99999999999999999999", std::numeric_limits<int64_t>::max(), 1e20, false, XValueKind::Double},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text);
        // The value is const although the reads below change its kind: typing is a cache filled on
        // demand, not a change of what the value says.
        const XValue value = TextValue(c.text);
        EXPECT_EQ(value.GetKind(), XValueKind::Text); // lazily
        EXPECT_EQ(value.GetInt64(), c.asInt);
        EXPECT_EQ(value.GetDouble(), c.asDouble);
        EXPECT_EQ(value.GetBool(), c.asBool);
        EXPECT_EQ(value.GetKind(), c.kind);
        EXPECT_EQ(value.GetText(), c.text); // the text itself is kept
    }
}

// A longer text a reader sets waits in the node blocks until its string is
// asked for; typing it, copying and moving the value, and setting it again
// must keep what a string would.
TEST(XValueTyping, ReadTextsKeepTheirTextThroughTypingCopiesAndMoves)
{
    // The first two texts become Double and Int64 at the first typed read; the other two are no
    // numbers, so they stay Text and read as 0.0.
    const struct
    {
        std::string text;
        double asDouble;
        XValueKind kind;
    } cases[] = {
        {"-123.45678901234567", -123.45678901234567, XValueKind::Double},
        {"1234567890123456789", 1234567890123456789.0, XValueKind::Int64},
        {"object 12345 & co", 0.0, XValueKind::Text},
        {std::string(3000, 'x'), 0.0, XValueKind::Text}, // too long for a piece
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text.substr(0, 20));
        XNode node;
        node.SetValueText(c.text);
        // Copied before the node's value is typed, so it must still be plain Text when it is
        // assigned further down, whatever has happened to the node since.
        const XValue untyped = node.value;
        EXPECT_EQ(node.value.GetDouble(), c.asDouble);
        EXPECT_EQ(node.value.GetKind(), c.kind);
        XValue typed = node.value;
        EXPECT_EQ(typed.GetKind(), c.kind);
        EXPECT_EQ(typed.GetDouble(), c.asDouble);

        // Asking for the text after typing must give the original characters and must not undo the
        // typing, so number and kind are read once more after it.
        EXPECT_EQ(node.value.GetText(), c.text);
        EXPECT_EQ(node.value.GetDouble(), c.asDouble);
        EXPECT_EQ(node.value.GetKind(), c.kind);

        XValue moved = std::move(typed);
        EXPECT_EQ(moved.GetText(), c.text);
        EXPECT_EQ(moved.GetKind(), c.kind);
        // Assigning the untyped copy over a typed value has to replace the kind too; a kind left
        // from before would claim a number that was not read from this text.
        moved = untyped;
        EXPECT_EQ(moved.GetKind(), XValueKind::Text);
        EXPECT_EQ(moved.GetText(), c.text);
        XValue assigned;
        assigned = std::move(moved);
        EXPECT_EQ(assigned.GetDouble(), c.asDouble);

        node.SetValueText(c.text + "0");
        EXPECT_EQ(node.value.GetText(), c.text + "0");
        node.SetValueText(c.text);
        // Setting a number drops the old text, so the next GetText is made from 1.5.
        node.value.SetDouble(1.5);
        EXPECT_EQ(node.value.GetText(), "1.5");
        // The copy taken first owns its text apart from the node's.
        EXPECT_EQ(untyped.GetText(), c.text);
    }
}

TEST(XValueTyping, TypedValuesGetTheirTextWhenRead)
{
    XValue value;
    value.SetInt64(-7);
    EXPECT_EQ(value.GetText(), "-7");
    value.SetBool(true);
    EXPECT_EQ(value.GetText(), "true");
    // Null has an empty text, which must replace the "true" cached by the read before, and reading
    // it must not turn the kind into anything else.
    value.SetNull();
    EXPECT_EQ(value.GetText(), "");
    EXPECT_EQ(value.GetKind(), XValueKind::Null);
    value.SetArray();
    EXPECT_EQ(value.GetText(), "");
    EXPECT_EQ(XValue{}.GetKind(), XValueKind::Object);
    EXPECT_EQ(XValue{}.GetText(), "");
}

TEST(XValueTyping, DoublesAreWrittenInTheShortestFormThatReadsBack)
{
    // Fifteen significant digits in a stream's default notation where they
    // read back (fixed below 1e15 and from 1e-4 on), more digits only where
    // fifteen would lose the value.
    const struct
    {
        // The value as the compiler rounds it. Above 2^53 neighbouring doubles lie 2 apart, so
        // 12345678901234567.0 is really ...568, and that is what gets written.
        double value;
        const char* text;
    } forms[] = {{0.1, "0.1"},
                 {1.0, "1"},
                 {1e20, "1e+20"},
                 {-0.5, "-0.5"},
                 {123456.0, "123456"},
                 {100000.0, "100000"},
                 {-3000000.0, "-3000000"},
                 {0.0001, "0.0001"},
                 {0.00012, "0.00012"},
                 {1e-5, "1e-05"},
                 {1e15, "1e+15"},
                 {123456789012345.0, "123456789012345"},
                 {1.5e15, "1.5e+15"},
                 {0.0, "0"},
                 {-0.0, "-0"},
                 {0.1 + 0.2, "0.30000000000000004"},
                 {1234567890123456.7, "1234567890123456.8"},
                 {12345678901234567.0, "12345678901234568"}};
    for (const auto& f : forms)
    {
        XValue value;
        value.SetDouble(f.value);
        EXPECT_EQ(value.GetText(), f.text);
    }

    for (double d : {0.1 + 0.2, 1.0 / 3.0, 2.0 / 3.0 * 1e-300, std::numeric_limits<double>::max(),
                     std::numeric_limits<double>::min(), std::numeric_limits<double>::denorm_min(), -3e-310,
                     1e-7, 9007199254740993.0})
    {
        // Writes the number and reads the result through a fresh text value, so writer and parser
        // are tested together. Largest, smallest normal and subnormal doubles must all return with
        // the same bits.
        XValue written;
        written.SetDouble(d);
        const XValue read = TextValue(written.GetText());
        EXPECT_EQ(std::bit_cast<uint64_t>(read.GetDouble()), std::bit_cast<uint64_t>(d)) << written.GetText();
    }
}

TEST(XValueTyping, IntegersFromDoublesAreClampedToTheInt64Range)
{
    EXPECT_EQ(TextValue("1e300").GetInt64(), std::numeric_limits<int64_t>::max());
    EXPECT_EQ(TextValue("-1e300").GetInt64(), std::numeric_limits<int64_t>::min());
    EXPECT_EQ(TextValue("nan").GetInt64(), 0);
    XValue huge;
    // This is 2^63, one above the largest int64_t. A plain cast would be undefined behaviour, so
    // the value must be clamped before it is converted.
    huge.SetDouble(9223372036854775808.0);
    EXPECT_EQ(huge.GetInt64(), std::numeric_limits<int64_t>::max());
    XValue low;
    // -2^63 is exactly the smallest int64_t, so it is in range and comes through unchanged.
    low.SetDouble(-9223372036854775808.0);
    EXPECT_EQ(low.GetInt64(), std::numeric_limits<int64_t>::min());
}

// The value text is copied into the room the value already has where it
// fits; a text taken from the value itself must survive that.
TEST(XNodeTree, ValueTextSetFromItselfOrReplacedKeepsItsCharacters)
{
    // Offset and length select a part of the value's own text: "short" from 1 for 3 is "hor".
    // There the source overlaps the place it is copied to, one character further left.
    const struct
    {
        const char* before;
        size_t offset, length;
        const char* after;
    } cases[] = {
        {"short", 0, 5, "short"},
        {"short", 1, 3, "hor"},
        {"a text longer than a string holds inline", 0, 40, "a text longer than a string holds inline"},
        {"a text longer than a string holds inline", 2, 4, "text"},
    };
    for (const auto& c : cases)
    {
        XNode node;
        node.SetValueText(c.before);
        // A reference to the string inside the value, so the view made from it points into the
        // very storage that the next call overwrites.
        const std::string& own = node.value.GetText();
        node.SetValueText(std::string_view(own).substr(c.offset, c.length));
        EXPECT_EQ(node.value.GetText(), c.after) << c.before << " at " << c.offset;
        EXPECT_EQ(node.value.GetKind(), XValueKind::Text);
    }
    XNode node;
    node.SetValueText("a text longer than a string holds inline");
    // Long, then short, then longer again: the short text must not show the tail of the old one,
    // and the last must not be cut to the room of an earlier one.
    node.SetValueText("short");
    EXPECT_EQ(node.value.GetText(), "short");
    node.SetValueText("a text longer than a string holds inline, and longer still");
    EXPECT_EQ(node.value.GetText(), "a text longer than a string holds inline, and longer still");
}

// The children's list keeps the order and ownership a vector of them
// would: moved in before any place, erased from any place, moved whole.
TEST(XNodeTree, ChildListKeepsOrderAndOwnershipThroughInsertEraseAndMoves)
{
    const auto names = [](const XNode::ChildList& list) {
        std::string joined;
        for (const auto& child : list)
            joined += child->name;
        return joined;
    };
    // Makes one free-standing node per character, owned by the vector until the list takes it
    // over.
    const auto made = [](std::string_view text) {
        std::vector<std::unique_ptr<XNode>> nodes;
        for (const char c : text)
            nodes.emplace_back(new XNode)->name = std::string(1, c);
        return nodes;
    };
    // Covers an empty list, the end, the front and the middle, an empty range, and a range of nine
    // that forces a list of one to grow. Inserting cd into ab at 1 gives acdb.
    const struct
    {
        const char* before;
        size_t at;
        const char* moved;
        const char* after;
    } inserts[] = {
        {"", 0, "ab", "ab"},       {"ab", 2, "cd", "abcd"},         {"ab", 0, "cd", "cdab"},
        {"ab", 1, "cd", "acdb"},   {"abcd", 2, "", "abcd"},         {"a", 1, "bcdefghij", "abcdefghij"},
    };
    for (const auto& c : inserts)
    {
        XNode node;
        for (const char name : std::string_view(c.before))
            node.AddChild(std::string(1, name));
        auto moved = made(c.moved);
        // Move iterators are needed because a unique_ptr cannot be copied; afterwards the list
        // owns the nodes and the vector holds empty pointers.
        node.children.insert(node.children.begin() + c.at, std::make_move_iterator(moved.begin()),
                             std::make_move_iterator(moved.end()));
        EXPECT_EQ(names(node.children), c.after) << c.before << " at " << c.at;
        EXPECT_EQ(node.children.size(), std::strlen(c.after));
    }

    XNode node;
    for (const char name : std::string_view("abcde"))
        node.AddChild(std::string(1, name)).AddChild("grandchild");
    // From abcde this leaves acde, then acd, then cd: one erase each from the middle, the end and
    // the front.
    node.children.erase(node.children.begin() + 1);
    node.children.erase(node.children.end() - 1);
    node.children.erase(node.children.begin());
    EXPECT_EQ(names(node.children), "cd");
    EXPECT_THROW(node.children.at(2), std::out_of_range);
    // Erasing shifts the pointers and not the nodes, so d still has its own child after moving
    // from place 3 to place 1.
    EXPECT_EQ(node.children.at(1)->children.front()->name, "grandchild");

    XNode moved = std::move(node);
    EXPECT_TRUE(node.children.empty());
    EXPECT_EQ(names(moved.children), "cd");
    // Moving back into the emptied node shows that a moved-from node can be assigned to and used
    // again.
    node = std::move(moved);
    EXPECT_EQ(names(node.children), "cd");
    node.children.clear();
    EXPECT_TRUE(node.children.empty());
    node.AddChild("f");
    EXPECT_EQ(names(node.children), "f");
}

TEST(XNodeTree, ChildrenInheritTheDirectionAndClearResets)
{
    XNode top;
    // Clear's argument sets the direction, true for loading, and nodes added below take it from
    // their parent.
    top.Clear(true);
    XNode& child = top.AddChild("a");
    EXPECT_TRUE(child.loading);
    EXPECT_TRUE(child.AddArrayItem().loading);
    EXPECT_EQ(child.children.front()->name, "v");
    child.SetAttribute("k", "1");

    top.name = "n";
    top.value.SetInt64(3);
    // Frees the children, so the reference child must not be used after this.
    top.Clear(false);
    EXPECT_FALSE(top.loading);
    EXPECT_TRUE(top.name.empty());
    EXPECT_TRUE(top.children.empty());
    EXPECT_EQ(top.GetAttributes(), nullptr);
    EXPECT_EQ(top.value.GetKind(), XValueKind::Object);
    EXPECT_FALSE(top.AddChildNode().loading);
}

// The node remembers where its last find ended and starts the next search after it, wrapping round
// at the end. Reading children in document order thus takes one step each, and repeated names come
// out one after another: a1, a2, then a1 again.
TEST(XNodeTree, FindChildSearchesCircularlyFromTheLastFind)
{
    XNode node;
    XNode& a1 = node.AddChild("a");
    XNode& b = node.AddChild("b");
    XNode& a2 = node.AddChild("a");

    EXPECT_EQ(node.FindChild("a"), &a1);
    EXPECT_EQ(node.FindChild("a"), &a2);
    EXPECT_EQ(node.FindChild("a"), &a1);
    EXPECT_EQ(node.FindChild("b"), &b);
    EXPECT_EQ(node.FindChild("missing"), nullptr);
    EXPECT_EQ(node.FindChild("a"), &a2); // the miss left the cursor after b
    EXPECT_EQ(XNode{}.FindChild("a"), nullptr);
}

TEST(XNodeTree, AttributesReplaceAndMissingOnesReadEmpty)
{
    XNode node;
    EXPECT_EQ(node.GetAttribute("id").GetText(), "");
    EXPECT_EQ(node.GetAttribute("id").GetInt64(), 0);
    // The attribute map is made only by the first SetAttribute, so nodes without attributes cost
    // nothing for it; reads of a missing name answer with an empty value instead.
    EXPECT_EQ(node.GetAttributes(), nullptr); // a read creates no map

    node.SetAttribute("id", "1");
    node.SetAttribute("id", "2");
    EXPECT_EQ(node.GetAttributeMap().size(), 1u);
    EXPECT_EQ(node.GetAttribute("id").GetInt64(), 2);
}

TEST(XNodeTree, TypeAttributeFallsBackToTheTypeChild)
{
    XNode node;
    EXPECT_EQ(node.GetTypeAttribute(), "");
    node.AddChild("type").SetValueText("Vec3f");
    EXPECT_EQ(node.GetTypeAttribute(), "Vec3f");
    // With both present the attribute wins; the child called type is only a fallback.
    node.SetAttribute("type", "Scene");
    EXPECT_EQ(node.GetTypeAttribute(), "Scene");
}

TEST(XNodeTree, RootIsFoundOrStoodInForOrAdded)
{
    XNode loading;
    loading.Clear(true);
    loading.AddChild("x");
    // When loading, a missing root is no reason to change the tree, so the node itself stands in
    // for it.
    EXPECT_EQ(&loading.GetRoot(), &loading);
    XNode& root = loading.AddChild("kelvora");
    EXPECT_EQ(&loading.GetRoot(), &root);

    XNode saving;
    // When saving, the root is created on first demand; the second call must find that node and
    // not add another.
    XNode& added = saving.GetRoot();
    EXPECT_EQ(added.name, "kelvora");
    EXPECT_EQ(&saving.GetRoot(), &added);
    EXPECT_EQ(saving.children.size(), 1u);
}

TEST(XNodeTree, FindTypedNodeLooksAtTheRootThenItsFirstChild)
{
    XNode typedRoot;
    typedRoot.Clear(true);
    typedRoot.AddChild("kelvora").SetAttribute("type", "Scene");
    EXPECT_EQ(typedRoot.FindTypedNode("Scene"), typedRoot.children.front().get());
    EXPECT_EQ(typedRoot.FindTypedNode("Image"), nullptr);

    XNode typedChild;
    typedChild.Clear(true);
    XNode& root = typedChild.AddChild("kelvora");
    root.AddChild("value").SetAttribute("type", "Vec3f");
    root.AddChild("other").SetAttribute("type", "Color");
    EXPECT_EQ(typedChild.FindTypedNode("Vec3f"), root.children.front().get());
    // The type exists in the tree, but on the second child. Only the root and its first child are
    // looked at.
    EXPECT_EQ(typedChild.FindTypedNode("Color"), nullptr);

    XNode empty;
    empty.Clear(true);
    EXPECT_EQ(empty.FindTypedNode("Scene"), nullptr);
}

class XNodeEnums : public ke::test::LoggerFixture
{
protected:
    void SetUp() override
    {
        LoggerFixture::SetUp();
        // Called for its effect, with the result dropped: the tests below look the enum up by id,
        // so its type must be known first.
        ke::test::TestShadeType();
    }
};

TEST_F(XNodeEnums, NamesAndValuesConvertBothWays)
{
    EXPECT_EQ(XNode::EnumToStringKEType(ke::test::kTestEnumId, -1), "Dark");
    int64_t out = 7;
    EXPECT_TRUE(XNode::StringToEnumKEType(ke::test::kTestEnumId, "Bright", out));
    EXPECT_EQ(out, 1);
    EXPECT_TRUE(LoggedLines().empty());
}

TEST_F(XNodeEnums, FailuresLogAndLeaveTheOutputAlone)
{
    // Ids 0 and 1300 name no registered type, and names are compared with case, so "dark" is not
    // "Dark". In the last rows the expected text holds a backslash and a letter where the input
    // had a control character.
    const struct
    {
        KEType type;
        const char* text;
        const char* logged;
    } cases[] = {
        {ke::test::kTestEnumId, "", "StringToEnumKEType: empty enum value, keeping default"},
        {ke::test::kTestEnumId, nullptr, "StringToEnumKEType: empty enum value, keeping default"},
        {0, "Dark", "StringToEnumKEType: Unknown type, value: Dark"},
        {1300, "Dark", "StringToEnumKEType: Unregistered type 1300, value: Dark"},
        {ke::test::kTestEnumId, "dark", "KETypeStringToEnum: Enum value not found. Enum: Invalid, Value: dark"},
        // Names come from files of outside: none can start a log line of its own.
        {0, "a\nb", "StringToEnumKEType: Unknown type, value: a\\nb"},
        {1300, "\x1b[2J", "StringToEnumKEType: Unregistered type 1300, value: \\x1b[2J"},
        {ke::test::kTestEnumId, "x\r\n[error] forged",
         "KETypeStringToEnum: Enum value not found. Enum: Invalid, Value: x\\r\\n[error] forged"},
    };
    for (const auto& c : cases)
    {
        // Starts at a value that no failing call should touch, so any write to the output shows.
        int64_t out = 7;
        EXPECT_FALSE(XNode::StringToEnumKEType(c.type, c.text, out));
        EXPECT_EQ(out, 7);
        EXPECT_TRUE(Logged(c.logged)) << c.logged;
    }

    EXPECT_EQ(XNode::EnumToStringKEType(ke::test::kTestEnumId, 42), "");
    EXPECT_TRUE(Logged("KETypeEnumToString: Enum value not found. Enum: Invalid, Value: 42"));
    EXPECT_EQ(XNode::EnumToStringKEType(0, 1), "");
    EXPECT_EQ(XNode::EnumToStringKEType(5000, 1), "");
    // Both 0 and 5000 give an empty string and the same message, hence two; the failed lookup of
    // 42 above logs a different one.
    EXPECT_EQ(CountLogged("EnumToStringKEType: Invalid type"), 2u);
}
} // namespace

namespace
{
// Deliberately never registered, so that converting to it must fail while the value keeps what it
// had.
enum class UnregisteredShade : int32_t
{
    Kept = 5,
};

TEST_F(XNodeEnums, StringToEnumAssignsOnlyConvertedNames)
{
    XNode node;
    ke::test::TestShade shade = ke::test::TestShade::Plain;
    EXPECT_TRUE(node.StringToEnum(shade, "Dark"));
    EXPECT_EQ(shade, ke::test::TestShade::Dark);
    EXPECT_FALSE(node.StringToEnum(shade, "dark"));
    EXPECT_EQ(shade, ke::test::TestShade::Dark);

    UnregisteredShade other = UnregisteredShade::Kept;
    EXPECT_FALSE(node.StringToEnum(other, "Bright"));
    EXPECT_EQ(other, UnregisteredShade::Kept);
    // The line is checked in pieces, so the test does not fix what stands between "in: " and the
    // type's name.
    EXPECT_TRUE(Logged("StringToEnum: enum type not registered, in: "));
    EXPECT_TRUE(Logged("UnregisteredShade]"));
    EXPECT_TRUE(Logged(", value: 'Bright'"));
    EXPECT_FALSE(node.StringToEnum(other, "a\nb"));
    EXPECT_TRUE(Logged(", value: 'a\\nb'"));
}
// A tree's nodes share blocks of the thread that made them; a subtree taken
// out lives on after the tree and is freed on another thread, and a tree
// outlives the thread that made it. The sanitizers of the test build see a
// node used after its free.
TEST(XNodeBlocks, NodesOutliveTheirTreeAndFreeOnAnyThread)
{
    std::unique_ptr<XNode> kept;
    {
        XNode tree;
        ASSERT_TRUE(tree.LoadJSONFileStr(R"({"a":{"b":[1,2,3]},"c":"x"})", ""));
        // Moving the pointer out leaves an empty one in the list, which the erase on the next line
        // removes; then c and the later node make two children.
        kept = std::move(tree.children.at(0));
        tree.children.erase(tree.children.begin());
        tree.AddChild("later").SetValueText("made after the load");
        ASSERT_EQ(tree.children.size(), 2u);
    }
    ASSERT_EQ(kept->name, "a");
    ASSERT_EQ(kept->children.at(0)->children.size(), 3u);
    EXPECT_EQ(kept->children[0]->children[2]->value.GetInt64(), 3);
    kept->AddChild("added").value.SetBool(true);
    // The lambda takes over ownership and is mutable so that it can reset the pointer. Joining at
    // once makes sure the free has finished before the test goes on.
    std::thread([subtree = std::move(kept)]() mutable { subtree.reset(); }).join();

    // The node itself belongs to this thread, but its children are made on another one that has
    // ended before they are read.
    XNode fromThread;
    std::thread([&fromThread] {
        ASSERT_TRUE(fromThread.LoadJSONFileStr(R"({"a":[1,2],"b":"made on a thread that ends first"})", ""));
        fromThread.AddChild("c").AddChild("d").value.SetInt64(4);
    }).join();
    // Repeats a check on purpose: a failed ASSERT inside the lambda leaves only the lambda, so
    // without this the lines below could index an empty list.
    ASSERT_EQ(fromThread.children.size(), 3u);
    EXPECT_EQ(fromThread.children[0]->children[1]->value.GetInt64(), 2);
    EXPECT_EQ(fromThread.children[2]->children.at(0)->value.GetInt64(), 4);
    fromThread.children[0]->AddChild("on this thread");
    // Frees, on this thread, children from the ended thread together with the one just added here.
    fromThread.Clear(false);
}
// A large load fills several blocks: a node of the last one outlives its
// tree and its siblings.
TEST(XNodeBlocks, ALargeLoadKeepsItsLastNodesAlive)
{
    std::string xml = "<r>";
    for (int i = 0; i < 60000; ++i)
        xml.append("<e/>");
    xml.append("<last a='1'>text</last></r>");
    std::unique_ptr<XNode> kept;
    {
        XNode tree;
        ASSERT_TRUE(tree.ParseXML(xml.data()));
        // The 60000 empty elements and the one called last, all children of r.
        ASSERT_EQ(tree.children.at(0)->children.size(), 60001u);
        // Takes the node made last; the tree and the other 60000 elements are freed at the end of
        // this block, before the checks.
        kept = std::move(tree.children[0]->children.back());
    }
    EXPECT_EQ(kept->name, "last");
    EXPECT_EQ(kept->value.GetText(), "text");
    EXPECT_EQ(kept->GetAttribute("a").GetInt64(), 1);
    std::thread([last = std::move(kept)]() mutable { last.reset(); }).join();
}
// The blocks a freed tree leaves are kept for the next trees, which may be
// made on other threads while further trees are freed: every node of them
// keeps what was written into it.
TEST(XNodeBlocks, FreedBlocksServeTheNextTreesIntact)
{
    std::string xml = "<r>";
    // Each element carries its number as attribute and three times that number as text, so a node
    // overwritten by another tree would show a wrong value. Element 5 reads 5 and 15.
    for (int i = 0; i < 40000; ++i)
        xml.append("<e n='" + std::to_string(i) + "'>" + std::to_string(i * 3) + "</e>");
    xml.append("</r>");
    const auto loadAndCheck = [&xml](int round) {
        // Each pass frees its tree at the end, so the next pass, or another thread, can be given
        // the blocks it leaves.
        for (int pass = 0; pass < 3; ++pass)
        {
            XNode tree;
            // Parses a private copy, so the string shared by the three threads is only ever read.
            // The copy is gone after this statement, so the tree cannot depend on it.
            ASSERT_TRUE(tree.ParseXML(std::string(xml).data())) << round;
            const auto& elements = tree.children.at(0)->children;
            ASSERT_EQ(elements.size(), 40000u);
            // Looks at every 997th element, 41 in all, from 0 to 39880: enough to reach across the
            // whole load without slowing the test.
            for (int i = 0; i < 40000; i += 997)
            {
                EXPECT_EQ(elements[i]->GetAttribute("n").GetInt64(), i);
                EXPECT_EQ(elements[i]->value.GetInt64(), i * 3);
            }
        }
    };
    std::thread first(loadAndCheck, 1);
    std::thread second(loadAndCheck, 2);
    // This thread loads and frees at the same time as the other two. The joins come after it, so
    // the text and the lambda's reference to it outlive both threads.
    loadAndCheck(0);
    first.join();
    second.join();
}
} // namespace
