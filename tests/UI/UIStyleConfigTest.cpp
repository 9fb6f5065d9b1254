/*
 * Checks that style values keep their meaning as they pass between the fields of a StyleConfig,
 * the map of named values in its config member, and Lua. Saving or copying writes fields into a
 * map, and a Lua set writes into the map alone; the fields follow only after LoadFromConfig.
 * Several tests therefore read a field both before and after the load. The map tests register the
 * types first, and the Lua tests also need an open state with the core bindings.
 */
#include "UI/UIStyleConfig.h"

#include "Core/File/XFile.h"
#include "Core/KEType/CoreTypeIds.h"
#include "Core/Lua/CoreTypes.h"
#include "Core/Lua/LuaRegCore.h"
#include "Core/Script/Bind/LuaBind.h"
#include "Core/Script/LuaVectorChecks.h"
#include "Core/Script/LuaStateFixture.h"
#include "UI/UITypes.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

namespace
{
using ke::ui::StyleConfig;
using Vec2 = TVector2<float>;

TEST(UIStyleConfigTest, ScaledRecordScalesOnlyTheSpacing)
{
    // The base differs from the defaults in a field that must not be carried over and in a padding
    // with a negative part. With the factor 1.5, the padding gives -2.25 and 3, stored as -2 and
    // 3.
    StyleConfig base;
    base.rounding = 8;
    base.paddingInputbox = {-1.5F, 2};
    StyleConfig scaled;
    scaled.ScaleFrom(1.5F, base);
    EXPECT_EQ(scaled.scale, 1.5F);
    // 4.5 rounds away from zero, either side.
    EXPECT_EQ(scaled.margin, (Vec2{5, 5}));
    EXPECT_EQ(scaled.marginSeparator, (Vec2{0, 5}));
    EXPECT_EQ(scaled.padding, (Vec2{5, 5}));
    EXPECT_EQ(scaled.paddingWindow, (Vec2{12, 12}));
    EXPECT_EQ(scaled.paddingInputbox, (Vec2{-2, 3}));
    EXPECT_EQ(scaled.paddingVectorbox, (Vec2{0, 5}));
    // The text padding keeps its default of 6; scaling would have made it 9.
    EXPECT_EQ(scaled.paddingText, (Vec2{6, 0}));
    // The scaled record keeps its own default: a copy from the base would give 8, and scaling that
    // would give 12.
    EXPECT_EQ(scaled.rounding, 6);
}

TEST(UIStyleConfigTest, Defaults)
{
    const StyleConfig& config = ke::ui::GetConfig();
    // Both calls return the same record, so a reference kept by a caller sees later changes to it.
    EXPECT_EQ(&config, &ke::ui::GetConfig());
    EXPECT_EQ(config.menuItemFont, 0.949999988F);
    EXPECT_EQ(config.scrollBarWidth, 16);
    EXPECT_EQ(config.checkboxBg, (ke::Colori{0, 0, 0, 0}));
    EXPECT_EQ(config.textSelect, (ke::Colori{54, 116, 255, 255}));
    EXPECT_EQ(config.colorError, (ke::Colori{240, 72, 49, 255}));
}

class UIStyleConfigMapTest : public testing::Test
{
protected:
    void SetUp() override
    {
        RegisterCoreTypes();
        ke::ui::RegisterUITypes();
    }
};

// The cast is unchecked, so T must be the type stored under the name. An absent name throws from
// at(), and the reference is good only while the map entry stays as it is.
template <typename T>
const T& As(const ke::ui::Config& config, const std::string& name)
{
    return *static_cast<const T*>(config.values.at(name).GetObject());
}

TEST_F(UIStyleConfigMapTest, SaveWritesEveryKeyWithItsType)
{
    StyleConfig record;
    ke::KEAny other;
    other.Set(std::string("kept"));
    record.config.values["Zebra"] = other;
    record.config.values["Rounding"] = other; // replaced by the field
    record.SaveToConfig();
    EXPECT_TRUE(record.config.changed);
    // 50 style values plus Zebra. Rounding was in the map already and is overwritten, so it adds
    // nothing to the count.
    EXPECT_EQ(record.config.values.size(), 51U);
    // A key that belongs to no field survives the save with its value's type unchanged.
    EXPECT_EQ(record.config.values.at("Zebra").GetType(), other.GetType());
    EXPECT_EQ(record.config.values.at("Rounding").GetType(), ke::CoreTypeId::Float);
    EXPECT_EQ(As<float>(record.config, "Rounding"), 6);
    EXPECT_EQ(record.config.values.at("Margin").GetType(), ke::CoreTypeId::Vec2f);
    EXPECT_EQ(As<Vec2>(record.config, "MarginSeparator"), (Vec2{0, 3}));
    EXPECT_EQ(record.config.values.at("ColorError").GetType(), ke::CoreTypeId::Colori);
    EXPECT_EQ(As<ke::Colori>(record.config, "CheckboxBg"), (ke::Colori{0, 0, 0, 0}));
    EXPECT_EQ(As<float>(record.config, "MenuItemFont"), 0.949999988F);
}

TEST_F(UIStyleConfigMapTest, LoadTakesOnlyKeysOfTheirOwnType)
{
    StyleConfig changed;
    changed.rounding = 8;
    changed.margin = {1, 2};
    changed.textLabel = {1, 2, 3, 4};
    StyleConfig record;
    // The copy goes from the fields of changed into the map of record, and the fields of record
    // stay as they were.
    changed.CopyToConfig(record);
    EXPECT_TRUE(record.config.changed);
    EXPECT_FALSE(changed.config.changed) << "the source's own map is untouched";
    EXPECT_EQ(record.rounding, 6) << "a map write reaches the fields only when loaded";

    ke::KEAny text;
    text.Set(std::string("8"));
    // The text reads as a number but has the wrong type for this key, and loading does not convert
    // it.
    record.config.values["ScrollBarWidth"] = text;
    record.config.values.erase("MenuWidth");
    // The value is set by hand so that a field left alone can be told from one reset to its
    // default.
    record.menuWidth = 123;
    record.LoadFromConfig();
    EXPECT_EQ(record.rounding, 8);
    EXPECT_EQ(record.margin, (Vec2{1, 2}));
    EXPECT_EQ(record.textLabel, (ke::Colori{1, 2, 3, 4}));
    EXPECT_EQ(record.scrollBarWidth, 16) << "a value of another type is ignored";
    EXPECT_EQ(record.menuWidth, 123) << "an absent key keeps the field";
}

TEST_F(UIStyleConfigMapTest, RegisteredMapStoresNothing)
{
    EXPECT_STREQ(KETypeToName(ke::ui::kConfigTypeId), "Config");
    ke::KEAny value;
    ASSERT_TRUE(value.Create(ke::ui::kConfigTypeId));
    // The size of an empty map is the baseline for the check that the estimate also counts
    // entries.
    const size_t empty = value.GetMemorySize();
    EXPECT_GE(empty, sizeof(ke::ui::Config));
    StyleConfig record;
    record.SaveToConfig();
    // The value holds the map through a shared pointer, which is why the loaded object is cast to
    // a shared pointer below.
    value.Set(std::make_shared<ke::ui::Config>(record.config));
    EXPECT_GT(value.GetMemorySize(), empty + 51 * sizeof(std::pair<const std::string, ke::KEAny>));

    ke::XFile file;
    value.SaveXFile(file);
    // None of the saved entries reach the file, so loading yields a value of the right type with a
    // new, empty map.
    EXPECT_EQ(file.data.size(), 2U) << "only the type id";
    ke::KEAny loaded;
    loaded.LoadXFile(file);
    ASSERT_EQ(loaded.GetType(), ke::ui::kConfigTypeId);
    EXPECT_TRUE((*static_cast<const std::shared_ptr<ke::ui::Config>*>(loaded.GetObject()))->values.empty());
}

class UIStyleConfigLuaTest : public ke::test::LuaStateFixture
{
protected:
    void SetUp() override
    {
        LuaStateFixture::SetUp();
        RegisterCoreTypes();
        ke::ui::RegisterUITypes();
        Open();
        ke::LuaReg_Core(lua, false);
    }
    lua_State* L() { return lua.state->Lua(); }
    // Evaluates one Lua expression and returns its first result; an expression without a result
    // throws from at().
    ke::lua::Reference Value(const std::string& code) { return Run("return " + code).values.at(0); }
};

TEST_F(UIStyleConfigLuaTest, ValuesReadInTheirLuaForms)
{
    StyleConfig record;
    EXPECT_EQ(record.GetValue("Rounding", L()).As<float>(), 6);
    EXPECT_EQ(record.GetValue("Margin", L()).As<Vec2>(), (Vec2{3, 3}));
    // Colours are kept as bytes but handed to Lua as floats from 0 to 1, so a green of 42 reads as
    // 42 / 255.
    const auto color = record.GetValue("WindowBg", L()).As<ke::Colorf>();
    EXPECT_FLOAT_EQ(color.g, 42.0F / 255);
    EXPECT_FLOAT_EQ(color.a, 1);
    // An unknown key gives an invalid reference and raises no error.
    EXPECT_FALSE(record.GetValue("NoSuchKey", L()).Valid());

    const auto table = ke::lua::Table::Create(L());
    record.GetAllValues(table);
    EXPECT_EQ(table.Get<float>("MenuItemFont"), 0.949999988F);
    EXPECT_EQ(table.Get<ke::Colorf>("CheckboxBg").a, 0);
    EXPECT_EQ(table.Get<Vec2>("PaddingText"), (Vec2{6, 0}));
}

TEST_F(UIStyleConfigLuaTest, SetStoresIntoTheTargetMapOnly)
{
    StyleConfig base;
    StyleConfig target;
    EXPECT_TRUE(StyleConfig::SetValueFromLua("Rounding", Value("8"), target));
    EXPECT_TRUE(target.config.changed);
    EXPECT_EQ(target.rounding, 6) << "fields follow only when the map is applied";
    EXPECT_FALSE(base.config.changed);

    const struct
    {
        const char* lua;
        ke::Colori stored;
    } colors[] = {
        {"Color(0.5, 0.5, 0.5, 1)", {127, 127, 127, 255}}, // truncated, not rounded
        {"Color(1.5, -0.25, 0.999, 2)", {255, 0, 254, 255}}, // clamped before the byte
    };
    for (const auto& c : colors)
    {
        SCOPED_TRACE(c.lua);
        ASSERT_TRUE(StyleConfig::SetValueFromLua("TextLabel", Value(c.lua), target));
        EXPECT_EQ(As<ke::Colori>(target.config, "TextLabel"), c.stored);
    }
    ASSERT_TRUE(StyleConfig::SetValueFromLua("Margin", Value("Vec2(4, 5)"), target));
    // One load brings over everything set so far, including the Rounding written at the start.
    target.LoadFromConfig();
    EXPECT_EQ(target.rounding, 8);
    EXPECT_EQ(target.margin, (Vec2{4, 5}));
}

// An unknown key is reported by returning false, while a known key with a value of the wrong type
// throws. The string '8' is refused too, although Lua itself would convert it in arithmetic.
TEST_F(UIStyleConfigLuaTest, BadSetsChangeNothing)
{
    StyleConfig target;
    EXPECT_FALSE(StyleConfig::SetValueFromLua("NoSuchKey", Value("1"), target));
    EXPECT_THROW(StyleConfig::SetValueFromLua("Margin", Value("1"), target), std::runtime_error);
    EXPECT_THROW(StyleConfig::SetValueFromLua("Rounding", Value("'8'"), target), std::runtime_error);
    EXPECT_THROW(StyleConfig::SetValueFromLua("WindowBg", Value("Vec2(1, 1)"), target), std::runtime_error);
    // The type is checked before anything is stored, so a failed set leaves neither an entry nor
    // the changed flag.
    EXPECT_FALSE(target.config.changed);
    EXPECT_TRUE(target.config.values.empty());
}
} // namespace
