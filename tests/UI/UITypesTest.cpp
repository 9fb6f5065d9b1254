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
#include "UI/Widget/WidgetEvents.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace
{
using ke::ui::UIAlign;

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
        int64_t value = -1;
        EXPECT_TRUE(XNode::StringToEnumKEType(c.id, c.name, value));
        EXPECT_EQ(value, c.value);
        EXPECT_EQ(XNode::EnumToStringKEType(c.id, c.value), c.name);
    }
    EXPECT_EQ(KETypeOf<UIAlign>(), 411);
    EXPECT_STREQ(KETypeToName(400), "UIPosType");
    EXPECT_STREQ(KETypeToName(406), "UIButtonType");
    EXPECT_EQ(XNode::EnumToStringKEType(405, 0), "") << "input types start at 1";
    EXPECT_EQ(KETypeGetInfo(406)->enumValues, (std::vector<int64_t>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(KETypeGetInfo(404)->enumValues.size(), 18U);
    // The id-to-name table names 313, but nothing is registered under it.
    EXPECT_STREQ(KETypeToName(313), "Rangebox");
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
        ASSERT_NE(info, nullptr) << r.id;
        EXPECT_EQ(info->name, r.name) << r.id;
        EXPECT_EQ(info->flags, r.flags) << r.id;
    }
    const KETypeInfo* rangebox = KETypeTryGetInfo(313);
    EXPECT_TRUE(rangebox == nullptr || rangebox->id == 0);

    // A window's name binding of OnValueCommit is kind 17 in both forms.
    ke::KEAny binding;
    ASSERT_TRUE(binding.Create(326));
    auto* event = static_cast<ke::ui::WidgetLuaEvent*>(binding.GetObject());
    event->event = ke::ui::WidgetEvent::OnValueCommit;
    event->function = "onCommit";
    XNode node;
    node.Clear(false);
    event->XSer(node);
    node.loading = true;
    ke::ui::WidgetLuaEvent back;
    back.XSer(node);
    EXPECT_EQ(static_cast<int>(back.event), 17);
    EXPECT_EQ(back.function, "onCommit");
    std::string bytes;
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
        back.loading = true;
        ke::KEAny tree;
        ASSERT_TRUE(tree.Create(c.id));
        tree.GetInfo()->XSer(back, tree.GetObject());
        XNode again;
        again.Clear(false);
        tree.GetInfo()->XSer(again, tree.GetObject());
        EXPECT_EQ(again.ToJSONString(false), json);
    }
    ke::KEAny atlas;
    ASSERT_TRUE(atlas.Create(317));
    EXPECT_GE(atlas.GetInfo()->MemorySize(atlas.GetObject()), sizeof(ke::ui::Atlas));
}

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
    }
};

// A record goes to Lua and back as the same object; an empty reference goes
// as nil; another record, a number and nil are refused with the line.
TEST_F(UITypesLuaTest, SharedRecordsConvertToLuaAndBack)
{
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
        for (const char* name : {"o", "n", "z"})
        {
            void* out = nullptr;
            EXPECT_FALSE(value.GetInfo()->FromLua(out, state.Get(name))) << name;
            EXPECT_EQ(out, nullptr);
        }
    };
    roundTrip.operator()<ke::ui::UIFrameTexture>(324, 325);
    roundTrip.operator()<ke::ui::UIFrame>(325, 324);
    roundTrip.operator()<ke::ui::Atlas>(317, 325);
    EXPECT_TRUE(Logged("Type Mismatch - KETypeFromLuaObjImpl"));
    std::shared_ptr<ke::ui::UIFrame> none;
    ke::lua::Reference nothing;
    KETypeGetInfo(325)->ToLua(nothing, &none, state.Lua());
    state.Set("e", nothing);
    ke::lua::ProtectedResult result = state.Run("return e == nil", "=test");
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_TRUE(result.values.front().As<bool>());
}
} // namespace
