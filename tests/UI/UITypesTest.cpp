/*
 * Checks that the UI enums and records are known to the runtime type registry and survive each way
 * of moving them: by name, through the binary form, through the tree form and through Lua. Records
 * are handled by type id inside a KEAny, whose type info supplies the functions that create,
 * store, measure and convert the object it holds. Types have to be registered before a KEAny can
 * create one, and Lua classes have to be bound before a record is pushed. The round trips compare
 * the stored output or the object's address, so a lost field or an accidental copy shows up.
 */
#include "UI/UITypes.h"

#include "Core/File/XFile.h"
#include "Core/KEAny/KEAny.h"
#include "Core/KEType/KEType.h"
#include "Core/Script/LuaUsertype.h"
#include "Core/XNode/XNode.h"
#include "Support/LuaClassFixture.h"
#include "UI/Atlas.h"
#include "UI/UIFrame.h"
#include "UI/UIFrameTexture.h"
#include "UI/UIKeyTables.h"
#include "UI/UIStyleConfig.h"
#include "UI/UIText.h"
#include "UI/Widget/WidgetEvents.h"
#include "UI/Widget/WidgetLuaFixture.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace
{
using ke::ui::UIAlign;

// For tests that need the registry but no Lua state. SetUp runs before each test, so within one
// process registration is repeated across tests as well as inside SetUp.
class UITypesTest : public ke::test::LoggerFixture
{
protected:
    void SetUp() override
    {
        LoggerFixture::SetUp();
        ke::ui::RegisterUITypes();
        ke::ui::RegisterUITypes(); // later calls do nothing
    }
};

TEST_F(UITypesTest, EnumsCarryTheirNames)
{
    // Each row is looked up in both directions. Id 404 has two rows, for its first value 0 and its
    // last value 17, which fits the 18 values counted below.
    const struct
    {
        KEType id;
        const char* name;
        int64_t value;
    } cases[] = {
        {400, "Percent", 2}, {401, "ByContent", 2}, {402, "Override", 2},     {403, "Stretch", 3},
        {404, "None", 0},    {404, "OnValueCommit", 17}, {405, "Float", 3},  {406, "Gray", 1},
        {406, "Toggle", 6},  {407, "Transparent", 2}, {408, "FrameStretch", 4}, {409, "Label", 1},
        {410, "Window", 1},  {411, "Auto", 0},      {412, "SpaceAround", 4}, {413, "Wrap", 1},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // No row expects -1, so a lookup that leaves the output untouched cannot pass by accident.
        int64_t value = -1;
        EXPECT_TRUE(XNode::StringToEnumKEType(c.id, c.name, value));
        EXPECT_EQ(value, c.value);
        EXPECT_EQ(XNode::EnumToStringKEType(c.id, c.value), c.name);
    }
    EXPECT_EQ(KETypeOf<UIAlign>(), 411);
    EXPECT_EQ(ke::ui::LookupUIEnumTypeId<ke::ui::WidgetEvent>(), 404);
    // A local enum that nobody can have registered: the lookup answers 0 for it, which here means
    // that there is no type id.
    enum class NeverRegistered : uint8_t {};
    EXPECT_EQ(ke::ui::LookupUIEnumTypeId<NeverRegistered>(), 0);
    EXPECT_STREQ(KETypeToName(400), "UIPosType");
    EXPECT_STREQ(KETypeToName(406), "UIButtonType");
    EXPECT_EQ(XNode::EnumToStringKEType(405, 0), "") << "input types start at 1";
    EXPECT_EQ(KETypeGetInfo(406)->enumValues, (std::vector<int64_t>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(KETypeGetInfo(404)->enumValues.size(), 18U);
    // The id-to-name table names 313, but nothing is registered under it.
    EXPECT_STREQ(KETypeToName(313), "Rangebox");
    // For an id without a registration the lookup hands back an entry whose own id is 0, so a
    // caller has to check the id as well as the pointer.
    EXPECT_EQ(KETypeTryGetInfo(313)->id, 0);
}

TEST_F(UITypesTest, TheRegistryNamesTheUIRecordsAndLeavesRangeboxOut)
{
    const struct
    {
        KEType id;
        const char* name;
        uint16_t flags;
    } records[] = {{300, "UIWidget", 1}, {302, "Window", 1}, {307, "Label", 1}, {314, "UI", 1},
                   {316, "Config", 1},   {317, "Atlas", 1},  {324, "UIFrameTexture", 1},
                   {325, "UIFrame", 1},  {326, "WidgetLuaEvent", 0}};
    for (const auto& r : records)
    {
        const KETypeInfo* info = KETypeTryGetInfo(r.id);
        // The assertion ends the test on a missing entry, because the next checks dereference it.
        ASSERT_NE(info, nullptr) << r.id;
        EXPECT_EQ(info->name, r.name) << r.id;
        EXPECT_EQ(info->flags, r.flags) << r.id;
    }
    const KETypeInfo* rangebox = KETypeTryGetInfo(313);
    EXPECT_TRUE(rangebox == nullptr || rangebox->id == 0);

    // A window's name binding of OnValueCommit is kind 17 in both forms.
    ke::KEAny binding;
    ASSERT_TRUE(binding.Create(326));
    // A binding is held by value, so GetObject points at the event itself. For widgets, frames and
    // the other shared records it points at a shared_ptr, and a cast to the record type would be
    // wrong there.
    auto* event = static_cast<ke::ui::WidgetLuaEvent*>(binding.GetObject());
    event->event = ke::ui::WidgetEvent::OnValueCommit;
    event->function = "onCommit";
    XNode node;
    node.Clear(false);
    event->XSer(node);
    // The same XSer function writes and reads; the node's loading flag decides which. Switching it
    // turns the tree just written into the input for the second event.
    node.loading = true;
    ke::ui::WidgetLuaEvent back;
    back.XSer(node);
    EXPECT_EQ(static_cast<int>(back.event), 17);
    EXPECT_EQ(back.function, "onCommit");
    std::string bytes;
    // The binary form is checked through the list functions, with a list of one.
    ke::ui::SaveWidgetLuaEvents(bytes, {*event});
    ke::XFile file(bytes.data(), bytes.size());
    std::vector<ke::ui::WidgetLuaEvent> events;
    ke::ui::LoadWidgetLuaEvents(file, events);
    ASSERT_EQ(events.size(), 1U);
    EXPECT_EQ(static_cast<int>(events[0].event), 17);
}

TEST_F(UITypesTest, RecordsLoadAndSaveThroughTheRegistry)
{
    const struct
    {
        KEType id;
        const char* name;
        // A lower bound for the stored size, not the exact size. A two-byte type tag is written
        // ahead of it, so a frame must take at least 2 + 73 = 75 bytes.
        size_t payload;
    } cases[] = {{315, "UIGlyph", 38}, {317, "Atlas", 4 + 8}, {324, "UIFrameTexture", 5}, {325, "UIFrame", 73}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_STREQ(KETypeToName(c.id), c.name);
        ke::KEAny value;
        ASSERT_TRUE(value.Create(c.id));
        ke::XFile file;
        value.SaveXFile(file);
        EXPECT_GE(file.data.size(), 2 + c.payload);
        EXPECT_EQ(file.data.substr(2, 2), file.data.substr(0, 2)) << "the record carries its own tag";
        ke::KEAny loaded;
        // The type is taken from the tag, so the empty KEAny needs no Create first. Nothing may
        // remain afterwards: a loader that reads less than was saved would put whatever follows in
        // the same file out of step.
        loaded.LoadXFile(file);
        EXPECT_EQ(file.Remaining(), 0U);
        EXPECT_EQ(loaded.GetType(), c.id);

        // The tree slot writes and reads the record's own form.
        XNode node;
        node.Clear(false);
        value.GetInfo()->XSer(node, value.GetObject());
        const std::string json = node.ToJSONString(false);
        XNode back;
        back.Clear(true);
        ASSERT_TRUE(back.LoadJSONFileStr(json, ""));
        // The flag is set once the JSON is parsed and before XSer runs, so that XSer reads from
        // the node.
        back.loading = true;
        ke::KEAny tree;
        // Unlike LoadXFile, the XSer slot fills an existing object, so one of the right type has
        // to be created first.
        ASSERT_TRUE(tree.Create(c.id));
        tree.GetInfo()->XSer(back, tree.GetObject());
        XNode again;
        again.Clear(false);
        tree.GetInfo()->XSer(again, tree.GetObject());
        // Writing the reloaded record again and comparing the JSON covers the stored fields
        // without naming them one by one.
        EXPECT_EQ(again.ToJSONString(false), json);
    }
    ke::KEAny atlas;
    ASSERT_TRUE(atlas.Create(317));
    EXPECT_GE(atlas.GetInfo()->MemorySize(atlas.GetObject()), sizeof(ke::ui::Atlas));
}

// Adds a Lua state to the registry, for records that are pushed as userdata.
class UITypesLuaTest : public ke::test::LuaClassFixture
{
protected:
    void SetUp() override
    {
        LuaClassFixture::SetUp();
        ke::ui::RegisterUITypes();
        // The conversions push the records as whatever class the state binds
        // for them; these bare classes stand in for the script API's.
        LuaRegisterTypedClass<ke::ui::UIFrameTexture>(state, "UIFrameTexture");
        LuaRegisterTypedClass<ke::ui::UIFrame>(state, "UIFrame");
        LuaRegisterTypedClass<ke::ui::Atlas>(state, "Atlas");
        LuaRegisterTypedClass<ke::ui::Config>(state, "UIConfig");
    }
};

// A record goes to Lua and back as the same object; an empty reference goes
// as nil; another record, a number and nil are refused with the line.
TEST_F(UITypesLuaTest, SharedRecordsConvertToLuaAndBack)
{
    // The type id follows from the C++ type passed to Set, and on the way back FromLuaObj has to
    // find it from the Lua object alone, since the receiving KEAny starts empty. Comparing the
    // shared pointers proves that both sides hold one object and not two equal ones.
    const auto roundTrip = [&]<typename T>(KEType id, KEType other) {
        SCOPED_TRACE(KETypeToName(id));
        const auto object = std::make_shared<T>();
        ke::KEAny value;
        value.Set(object);
        ASSERT_EQ(value.GetType(), id);
        const ke::lua::Reference pushed = value.ToLuaObj(state.Lua());
        state.Set("v", pushed);
        ke::lua::ProtectedResult result = state.Run("return v.ketype", "=test");
        ASSERT_TRUE(result.ok) << result.error;
        EXPECT_EQ(result.values.front().As<int64_t>(), id);
        ke::KEAny back;
        ASSERT_TRUE(back.FromLuaObj(pushed));
        ASSERT_EQ(back.GetType(), id);
        EXPECT_EQ(*static_cast<const std::shared_ptr<T>*>(back.GetObject()), object);

        ke::KEAny otherValue;
        ASSERT_TRUE(otherValue.Create(other));
        state.Set("o", otherValue.ToLuaObj(state.Lua()));
        state.Set("n", 5);
        state.Set("z", ke::lua::Nil{});
        // The FromLua slot is called directly, because KEAny::FromLuaObj would pick a type to suit
        // the object instead of testing this one. On refusal the output stays null, so the caller
        // has nothing to destroy.
        for (const char* name : {"o", "n", "z"})
        {
            void* out = nullptr;
            EXPECT_FALSE(value.GetInfo()->FromLua(out, state.Get(name))) << name;
            EXPECT_EQ(out, nullptr);
        }
    };
    // The record type appears in none of the lambda's parameters, so it cannot be deduced and has
    // to be given through operator().
    roundTrip.operator()<ke::ui::UIFrameTexture>(324, 325);
    roundTrip.operator()<ke::ui::UIFrame>(325, 324);
    roundTrip.operator()<ke::ui::Atlas>(317, 325);
    roundTrip.operator()<ke::ui::Config>(316, 317);
    EXPECT_TRUE(Logged("Type Mismatch - KETypeFromLuaObjImpl"));
    std::shared_ptr<ke::ui::UIFrame> none;
    ke::lua::Reference nothing;
    // The slot takes the address of the shared_ptr, not of the record, which is how an empty
    // reference can be passed at all.
    KETypeGetInfo(325)->ToLua(nothing, &none, state.Lua());
    state.Set("e", nothing);
    ke::lua::ProtectedResult result = state.Run("return e == nil", "=test");
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_TRUE(result.values.front().As<bool>());
}

// Works on real widgets in the fixture's window and Lua state. The helpers reach a widget of
// whatever class through its KEAny and turn its stored forms and its look into strings that can be
// compared.
class UITypesWidgetTest : public ke::test::WidgetLuaFixture
{
protected:
    using Getter = ke::ui::Widget* (*)(const ke::KEAny&);

    // The cast has to name the exact class, since a shared_ptr to a button is not a shared_ptr to
    // a widget; only the raw pointer is converted to the base. Each instance has the same
    // signature, so a table can hold one for every class. The pointer is borrowed and valid while
    // some KEAny still holds the widget.
    template <typename T>
    static ke::ui::Widget* Held(const ke::KEAny& value)
    {
        return static_cast<const std::shared_ptr<T>*>(value.GetObject())->get();
    }

    // Calls the record's own save slot instead of KEAny::SaveXFile, so two records are compared by
    // what they write themselves.
    static std::string Bytes(const ke::KEAny& value)
    {
        ke::XFile file;
        value.GetInfo()->XFileSave(value.GetObject(), file);
        return file.data;
    }

    static std::string Json(const ke::KEAny& value)
    {
        XNode node;
        node.Clear(false);
        value.GetInfo()->XSer(node, value.GetObject());
        return node.ToJSONString(false);
    }

    // A full cycle finalizes userdata that scripts can no longer reach, which releases the widgets
    // they hold.
    void CollectGarbage() { Run("collectgarbage()"); }

    // What a frame and the frames it draws show, in drawing order: each
    // glyph with its scale mode and colour, each text in its font,
    // alignment and colour.
    static std::string ShownLook(const ke::ui::UIFrame& frame)
    {
        // Every frame is wrapped in brackets, even when it shows nothing, so that the same glyphs
        // under a different nesting give a different string.
        std::ostringstream out;
        out << "[";
        if (!frame.glyphName.empty())
            out << frame.glyphName << " " << static_cast<int>(frame.glyphStretch) << " " << frame.glyphColor;
        if (const ke::ui::UIText* text = frame.text.get())
            out << " '" << text->text << "' " << text->fontSize << (text->fontBold ? " bold '" : " '") << text->fontName
                << "' " << text->align.x << "," << text->align.y << " " << text->color;
        // The recursion follows the order of the children, so a reload that reorders them also
        // changes the string.
        for (const ke::ui::UIFrame* child : frame.children)
            out << ShownLook(*child);
        out << "]";
        return out.str();
    }

    // The looks of the record read back from its binary form and from its
    // tree form.
    static std::array<std::string, 2> ReloadedLooks(const ke::KEAny& value, Getter get)
    {
        ke::XFile file;
        value.SaveXFile(file);
        ke::KEAny binary;
        binary.LoadXFile(file);
        XNode tree;
        tree.Clear(true);
        EXPECT_TRUE(tree.LoadJSONFileStr(Json(value), ""));
        tree.loading = true;
        ke::KEAny fromTree;
        EXPECT_TRUE(fromTree.Create(value.GetType()));
        fromTree.GetInfo()->XSer(tree, fromTree.GetObject());
        // Index 0 is the binary form and index 1 the tree form. The looks are turned into strings
        // here because the reloaded widgets die with the local KEAny objects.
        return {ShownLook(get(binary)->mFrame), ShownLook(get(fromTree)->mFrame)};
    }
};

// Every widget record makes a free-standing widget of its class, shares it
// on copy, stores and reloads it unchanged in both forms, showing the same
// look, and carries it to Lua and back as the same object.
TEST_F(UITypesWidgetTest, EveryWidgetRecordMakesCopiesStoresAndConverts)
{
    using namespace ke::ui;
    const struct
    {
        KEType id;
        Getter get;
    } classes[] = {
        {300, &Held<Widget>},      {301, &Held<Button>},    {302, &Held<Window>},    {303, &Held<Panel>},
        {304, &Held<Header>},      {305, &Held<Checkbox>},  {306, &Held<Inputbox>},  {307, &Held<Label>},
        {308, &Held<Vectorbox>},   {309, &Held<Slider>},    {310, &Held<Selectbox>}, {311, &Held<Colorbox>},
        {312, &Held<ButtonPanel>}, {334, &Held<Separator>}, {335, &Held<Graph>},
    };
    // Two widgets that belong to the window, used further down as objects of the wrong class. Two
    // are needed because the label cannot serve as the wrong class for the label record itself.
    Widget* label = window->AddByType(kLabelTypeId, nullptr, false, true);
    Widget* button = window->AddByType(301, nullptr, false, true);
    for (const auto& c : classes)
    {
        SCOPED_TRACE(KETypeToName(c.id));
        ke::KEAny value;
        ASSERT_TRUE(value.Create(c.id));
        Widget* widget = c.get(value);
        ASSERT_NE(widget, nullptr);
        EXPECT_EQ(widget->GetTypeId(), c.id);
        // Made through the registry, the widget has no parent; the KEAny is its holder.
        EXPECT_EQ(widget->mParent, nullptr);
        widget->mName = "sample";
        widget->mEvents = {{WidgetEvent::OnPress, "onPress"}};
        widget->mFrame.size = {40, 20};

        const ke::KEAny copy = value;
        EXPECT_EQ(c.get(copy), widget) << "a copy shares the widget";

        // Taken before the round trip, so that the reloaded widget is compared with what the
        // original wrote.
        const std::string bytes = Bytes(value);
        ke::XFile file;
        value.SaveXFile(file);
        ke::KEAny loaded;
        loaded.LoadXFile(file);
        EXPECT_EQ(file.Remaining(), 0U);
        ASSERT_EQ(loaded.GetType(), c.id);
        EXPECT_EQ(c.get(loaded)->mName, "sample");
        EXPECT_EQ(Bytes(loaded), bytes);

        const std::string json = Json(value);
        XNode tree;
        tree.Clear(true);
        ASSERT_TRUE(tree.LoadJSONFileStr(json, ""));
        tree.loading = true;
        ke::KEAny fromTree;
        ASSERT_TRUE(fromTree.Create(c.id));
        fromTree.GetInfo()->XSer(tree, fromTree.GetObject());
        // The binding is read by its field as well, because equal JSON alone would also result if
        // both writes left it out.
        EXPECT_EQ(c.get(fromTree)->mEvents.front().function, "onPress");
        EXPECT_EQ(Json(fromTree), json);

        // The base counts nothing of its own; every class counts its frame.
        if (c.id == kWidgetTypeId)
        {
            EXPECT_EQ(value.GetMemorySize(), 0U);
        }
        else
        {
            EXPECT_GE(value.GetMemorySize(), sizeof(UIFrame));
        }
        ke::AssetLinkSet links;
        value.GetReferencedAssets(links);
        // A widget made by id names no asset until one is set.
        EXPECT_TRUE(links.empty());

        // Read back, a widget shows what it showed: first as it was made
        // (a plain widget and a vector box are made without the background
        // frame that their flag asks for, which a load shows, and a select
        // box without the text of its index, which a load writes in the
        // box's font size), then with a look set through the setters as a
        // script sets it.
        if (c.id == kWidgetTypeId || c.id == kVectorboxTypeId)
            widget->SetBgFrame(true);
        // The select box has its text rewritten before each look, so that the original is compared
        // in the state a load produces. For the other classes the look is read as it stands.
        const auto look = [&] {
            if (c.id == kSelectboxTypeId)
                static_cast<Selectbox*>(widget)->RefreshText();
            return ShownLook(widget->mFrame);
        };
        std::string shown = look();
        EXPECT_EQ(ReloadedLooks(value, c.get), (std::array{shown, shown})) << "as made";
        // Flipping the flag tests the opposite background state in each class, whichever one it
        // started with.
        widget->SetBgFrame(!widget->mBgFrame);
        widget->SetFontSize(1.5F);
        widget->SetFontName("Mono");
        shown = look();
        EXPECT_EQ(ReloadedLooks(value, c.get), (std::array{shown, shown})) << "background frame and font";
        widget->SetTextAlign({1, 0});
        widget->SetTextColor({10, 20, 30, 255});
        EXPECT_EQ(ReloadedLooks(value, c.get)[1], look())
            << "the alignment and the colour, which only the tree form holds";

        {
            const ke::lua::Reference pushed = value.ToLuaObj(lua.state->Lua());
            lua.state->Set("v", pushed);
            EXPECT_EQ(Eval<int64_t>("return v.ketype"), c.id);
            // The global is one of Lua's ways to reach the widget; the references in this block go
            // at its closing brace. Both must be gone before the collection that ends the pass, or
            // the userdata would stay alive.
            lua.state->Set("v", ke::lua::Nil{});
            ke::KEAny back;
            ASSERT_TRUE(back.FromLuaObj(pushed));
            EXPECT_EQ(c.get(back), widget);
            void* out = nullptr;
            const Widget* other = c.id == kLabelTypeId ? button : label;
            if (c.id == kWidgetTypeId)
            {
                // The base record takes any widget, and nothing else.
                ASSERT_TRUE(value.GetInfo()->FromLua(out, other->GetSelfIntoLuaObj(lua.state->Lua())));
                // A successful conversion leaves a new object in the output that the caller owns,
                // so it is released through the same type info. Destroy cannot clear the caller's
                // pointer, hence the reset before the next check expects null.
                value.GetInfo()->Destroy(out);
                out = nullptr;
                EXPECT_FALSE(value.GetInfo()->FromLua(out, ke::lua::MakeReference(lua.state->Lua(), 5)));
            }
            else
            {
                EXPECT_FALSE(value.GetInfo()->FromLua(out, other->GetSelfIntoLuaObj(lua.state->Lua())))
                    << "another class's widget";
            }
            EXPECT_EQ(out, nullptr);
        }
        // Lua lets go first, so that the records release the last holders.
        CollectGarbage();
    }
    EXPECT_TRUE(Logged("Type Mismatch - KETypeFromLuaObjImpl"));
}

// A panel names its texture; a window its script, its slots and whatever
// its descendants name, a nested window included.
TEST_F(UITypesWidgetTest, WidgetRecordsReportTheAssetsTheyName)
{
    using namespace ke::ui;
    const auto link = [](uint64_t lo) {
        ke::AssetLink made;
        made.id.lo = lo;
        return made;
    };
    ke::KEAny value;
    ASSERT_TRUE(value.Create(kWindowTypeId));
    // Refers to the widget inside value, which stays alive to the end of the test.
    Window& top = *static_cast<const std::shared_ptr<Window>*>(value.GetObject())->get();
    top.mLuaFile = link(1);
    top.AddSlot("icon", link(2));
    // An empty link in a slot must not be reported.
    top.AddSlot("empty", ke::AssetLink());
    auto* panel = static_cast<Panel*>(top.AddByType(kPanelTypeId, nullptr, false, true));
    ASSERT_NE(panel, nullptr);
    panel->mTexture = std::make_unique<UIFrameTexture>();
    panel->mTexture->texture = link(3);
    auto* inner = static_cast<Window*>(top.AddByType(kWindowTypeId, nullptr, false, true));
    ASSERT_NE(inner, nullptr);
    inner->mLuaFile = link(4);
    auto* deep = static_cast<Panel*>(inner->AddByType(kPanelTypeId, nullptr, false, true));
    deep->mTexture = std::make_unique<UIFrameTexture>(); // no link: names nothing

    ke::AssetLinkSet links;
    value.GetReferencedAssets(links);
    std::vector<uint64_t> ids;
    for (const ke::AssetLink& found : links)
        ids.push_back(found.id.lo);
    // 1 is the window's script, 2 the filled slot, 3 the panel's texture and 4 the nested window's
    // script. The empty slot and the texture without a link add nothing. The vector is filled in
    // the set's own order, so the comparison covers that order too.
    EXPECT_EQ(ids, (std::vector<uint64_t>{1, 2, 3, 4}));
}

// The script objects are shared on copy and come back from Lua as the same
// object; the marker and the size pair, which scripts hold as plain values,
// come back as copies; anything else is refused.
TEST_F(UITypesWidgetTest, ScriptObjectsConvertToLuaAndBack)
{
    using namespace ke::ui;
    ke::lua::StateView state(lua.state->Lua());
    // The fixture's global "UI" is a plain table; the class goes beside it.
    LuaRegisterTypedClass<UI>(state, "UIClass");
    // The conversions push these objects as bound classes, so the bindings have to exist before
    // the first round trip.
    UIKeyDown::RegLua(state);
    UIKeyUp::RegLua(state);
    UIKey::RegLua(state);
    UISize::RegLua(state);
    // Here the object is a parameter, so its type is deduced and the calls need no explicit
    // template argument.
    const auto roundTrip = [&]<typename T>(KEType id, std::shared_ptr<T> object) {
        SCOPED_TRACE(KETypeToName(id));
        ke::KEAny value;
        value.Set(object);
        ASSERT_EQ(value.GetType(), id);
        // These types have no Create function, so a KEAny cannot make one from its id; the object
        // has to be built in C++ and handed over with Set.
        EXPECT_EQ(value.GetInfo()->Create, nullptr);
        const ke::KEAny copy = value;
        EXPECT_EQ(*static_cast<const std::shared_ptr<T>*>(copy.GetObject()), object);
        const ke::lua::Reference pushed = value.ToLuaObj(state.Lua());
        ke::KEAny back;
        ASSERT_TRUE(back.FromLuaObj(pushed));
        ASSERT_EQ(back.GetType(), id);
        EXPECT_EQ(*static_cast<const std::shared_ptr<T>*>(back.GetObject()), object);
        void* out = nullptr;
        EXPECT_FALSE(value.GetInfo()->FromLua(out, ke::lua::MakeReference(state.Lua(), "text")));
        EXPECT_FALSE(value.GetInfo()->FromLua(out, ke::lua::Reference()));
        EXPECT_EQ(out, nullptr);
        std::shared_ptr<T> none;
        ke::lua::Reference nothing;
        // An empty shared_ptr must arrive in Lua as nil and not as userdata around a null pointer.
        value.GetInfo()->ToLua(nothing, &none, state.Lua());
        EXPECT_EQ(nothing.Type(), LUA_TNIL);
    };
    roundTrip(kUITypeId, std::make_shared<UI>(nullptr));
    roundTrip(kUIKeyDownTypeId, std::make_shared<UIKeyDown>());
    roundTrip(kUIKeyUpTypeId, std::make_shared<UIKeyUp>());
    roundTrip(kUIKeyTypeId, std::make_shared<UIKey>());
    roundTrip(kUINoValueTypeId, std::make_shared<UINoValue>());
    roundTrip(kUISizeTypeId, std::make_shared<UISize>(UISize{UISizeType::Percent, UISizeType::Ratio}));

    ke::KEAny marker;
    // This marker comes from the script side, not from a KEAny, so the type has to be recognised
    // from the plain value.
    ASSERT_TRUE(marker.FromLuaObj(Run("return UI.NoValue").values.front()));
    EXPECT_EQ(marker.GetType(), kUINoValueTypeId);
    ke::KEAny size;
    // The size is pushed by value this time, so the KEAny builds its own shared object from it.
    ASSERT_TRUE(
        size.FromLuaObj(ke::lua::MakeReference(state.Lua(), UISize{UISizeType::ByContent, UISizeType::Percent})));
    ASSERT_EQ(size.GetType(), kUISizeTypeId);
    // The first dereference gives the shared_ptr, the second the size pair behind it.
    const UISize& pair = **static_cast<const std::shared_ptr<UISize>*>(size.GetObject());
    EXPECT_EQ(pair.x, UISizeType::ByContent);
    EXPECT_EQ(pair.y, UISizeType::Percent);
    EXPECT_TRUE(Logged("Type Mismatch - KETypeFromLuaObjImpl"));
}

// A name binding is stored as its own record and goes to Lua as a copy;
// only a binding's userdata converts back.
TEST_F(UITypesWidgetTest, ANameBindingStoresAndConvertsAsItsRecord)
{
    using namespace ke::ui;
    ke::lua::StateView state(lua.state->Lua());
    // Bound before ToLuaObj, which pushes the event as this class.
    LuaRegisterTypedClass<WidgetLuaEvent>(state, "WidgetLuaEvent");
    ke::KEAny value;
    value.Set(WidgetLuaEvent{WidgetEvent::OnValueCommit, "onCommit"});
    ASSERT_EQ(value.GetType(), kWidgetLuaEventTypeId);

    ke::XFile file;
    value.SaveXFile(file);
    ke::KEAny loaded;
    loaded.LoadXFile(file);
    EXPECT_EQ(file.Remaining(), 0U);
    // As the event is held by value, the cast goes straight to it with no shared_ptr in between.
    const auto& read = *static_cast<const WidgetLuaEvent*>(loaded.GetObject());
    EXPECT_EQ(read.event, WidgetEvent::OnValueCommit);
    EXPECT_EQ(read.function, "onCommit");

    const ke::lua::Reference pushed = value.ToLuaObj(state.Lua());
    ke::KEAny back;
    ASSERT_TRUE(back.FromLuaObj(pushed));
    const auto* copy = static_cast<const WidgetLuaEvent*>(back.GetObject());
    // A different address with equal contents: after the trip through Lua the two KEAny objects do
    // not share one binding, as they would with a widget.
    EXPECT_NE(copy, value.GetObject());
    EXPECT_EQ(copy->function, "onCommit");
    void* out = nullptr;
    // The marker converts under its own type id, but the binding's slot must refuse it and leave
    // the output null.
    EXPECT_FALSE(value.GetInfo()->FromLua(out, Run("return UI.NoValue").values.front()));
    EXPECT_EQ(out, nullptr);
}
} // namespace
