/*
 * Connects the style record's typed fields with their script names through one table of member
 * pointers. Each operation walks that table or finds one row in it, and std::visit then picks the
 * code for the field's type. Script writes go into the record's map and raise its changed flag;
 * LoadFromConfig later moves them into the fields, which the getters and the layout read. A
 * written value is therefore not seen through GetValue until the map has been loaded.
 */
#include "UI/UIStyleConfig.h"

#include "Core/KEType/CoreTypeIds.h"
#include "Core/Script/AnyVar.h"
#include "Core/Script/Bind/LuaBind.h"
#include "Core/Script/LuaUsertype.h"
#include "Core/Script/LuaVectorChecks.h"
#include "Core/System/Log.h"
#include "UI/UI.h"

#include <algorithm>

#include <cmath>
#include <stdexcept>
#include <type_traits>
#include <variant>

namespace ke::ui
{
namespace
{
using Field = std::variant<float StyleConfig::*, TVector2<float> StyleConfig::*, Colori StyleConfig::*>;

// Ties a script name to a field. The variant's active alternative is also the only record of the
// field's type, so a style field without a row in the table below can be neither read nor set by
// name, nor copied to the map.
struct Key
{
    const char* name;
    Field field;
};

// The style keys in field order; every pass over the values follows it.
const Key kKeys[] = {
    {"Scale", &StyleConfig::scale},
    {"Margin", &StyleConfig::margin},
    {"MarginSeparator", &StyleConfig::marginSeparator},
    {"Padding", &StyleConfig::padding},
    {"PaddingWindow", &StyleConfig::paddingWindow},
    {"PaddingText", &StyleConfig::paddingText},
    {"PaddingInputbox", &StyleConfig::paddingInputbox},
    {"PaddingVectorbox", &StyleConfig::paddingVectorbox},
    {"Rounding", &StyleConfig::rounding},
    {"RoundingInputbox", &StyleConfig::roundingInputbox},
    {"RoundingPanel", &StyleConfig::roundingPanel},
    {"RoundingWindow", &StyleConfig::roundingWindow},
    {"RoundingScrollbar", &StyleConfig::roundingScrollbar},
    {"MouseWheelSpeed", &StyleConfig::mouseWheelSpeed},
    {"ScrollBarWidth", &StyleConfig::scrollBarWidth},
    {"ScrollBarWidthThin", &StyleConfig::scrollBarWidthThin},
    {"ScrollThumbMin", &StyleConfig::scrollThumbMin},
    {"GlyphFadeRate", &StyleConfig::glyphFadeRate},
    {"TooltipMaxWidth", &StyleConfig::tooltipMaxWidth},
    {"MenuItemHeight", &StyleConfig::menuItemHeight},
    {"MenuItemInset", &StyleConfig::menuItemInset},
    {"MenuItemGap", &StyleConfig::menuItemGap},
    {"MenuItemFont", &StyleConfig::menuItemFont},
    {"MenuPad", &StyleConfig::menuPad},
    {"MenuWidth", &StyleConfig::menuWidth},
    {"ListItemHeight", &StyleConfig::listItemHeight},
    {"ListItemInset", &StyleConfig::listItemInset},
    {"ListItemGap", &StyleConfig::listItemGap},
    {"ListItemFont", &StyleConfig::listItemFont},
    {"WindowBg", &StyleConfig::windowBg},
    {"PanelBg", &StyleConfig::panelBg},
    {"ButtonBgGray", &StyleConfig::buttonBgGray},
    {"ButtonBgNormal", &StyleConfig::buttonBgNormal},
    {"ButtonBgSuggest", &StyleConfig::buttonBgSuggest},
    {"ButtonBgHover", &StyleConfig::buttonBgHover},
    {"ButtonBgPress", &StyleConfig::buttonBgPress},
    {"CheckboxBg", &StyleConfig::checkboxBg},
    {"Checkbox", &StyleConfig::checkbox},
    {"CheckboxHover", &StyleConfig::checkboxHover},
    {"CheckChecked", &StyleConfig::checkChecked},
    {"CheckHighlight", &StyleConfig::checkHighlight},
    {"InputBg", &StyleConfig::inputBg},
    {"InputBgHover", &StyleConfig::inputBgHover},
    {"InputBgFocus", &StyleConfig::inputBgFocus},
    {"InputBorder", &StyleConfig::inputBorder},
    {"InputBorderFocus", &StyleConfig::inputBorderFocus},
    {"TextLabel", &StyleConfig::textLabel},
    {"TextSelect", &StyleConfig::textSelect},
    {"TextCarret", &StyleConfig::textCarret},
    {"ColorError", &StyleConfig::colorError},
};

// Linear search with an exact, case-sensitive match. The result points into the constant table, so
// it stays valid for the whole run; null means no such key.
const Key* FindKey(const std::string& name)
{
    const auto found = std::find_if(std::begin(kKeys), std::end(kKeys), [&](const Key& key) { return name == key.name; });
    return found == std::end(kKeys) ? nullptr : found;
}

// Colours are turned into float components before they go to Lua, the same form SetValueFromLua
// reads back; the other two types pass through unchanged.
template <typename T>
ke::lua::Reference ToLua(lua_State* L, const T& value)
{
    if constexpr (std::is_same_v<T, Colori>)
        return ke::lua::MakeReference(L, Colorf::FromColori(value));
    else
        return ke::lua::MakeReference(L, value);
}

// Out-of-range components would otherwise wrap in the byte.
uint8_t ToByte(float component)
{
    // 0.5 gives 127.5 and is cut to 127, while 1.7 is clamped and gives 255. A NaN passes through
    // the clamp and has no defined byte, so the caller must have checked that the component is
    // finite.
    return static_cast<uint8_t>(std::clamp(component, 0.0F, 1.0F) * 255.0F);
}

// The stored type that LoadFromConfig demands for a field type. Whatever is neither float nor Vec2
// falls through to Colori, so a further field type needs its own branch here.
template <typename T>
constexpr KEType kMapTypeOf = std::is_same_v<T, float>             ? CoreTypeId::Float
                              : std::is_same_v<T, TVector2<float>> ? CoreTypeId::Vec2f
                                                                   : CoreTypeId::Colori;
} // namespace

uint64_t Config::MemorySize() const
{
    uint64_t size = sizeof(Config);
    for (const auto& [name, value] : values)
        size += sizeof(std::pair<const std::string, KEAny>) + name.size() + value.GetTotalMemorySize();
    return size;
}

void Config::LuaReg(ke::lua::StateView state)
{
    // An absent name gives an empty reference, which Lua sees as nil.
    const auto get = [](const Config& self, const std::string& name, lua_State* L) {
        const auto found = self.values.find(name);
        return found == self.values.end() ? ke::lua::Reference() : KEAnyToLua(found->second, L);
    };
    // The overload with a default tests for the name itself, not for a nil result, so the default
    // replaces only a missing entry.
    LuaRegisterTypedClass<Config>(state, "UIConfig")
        .Overloads("Get", get,
                   [get](const Config& self, const std::string& name, const ke::lua::Reference& fallback,
                         lua_State* L) { return self.values.count(name) != 0 ? get(self, name, L) : fallback; })
        .Function("GetAll",
                  [](const Config& self, lua_State* L) {
                      ke::lua::Table all = ke::lua::Table::Create(L);
                      for (const auto& [name, value] : self.values)
                          all.RawSet(name, AnyVar(value));
                      return all;
                  })
        .Function("Set", [](Config& self, const std::string& name, const ke::lua::Object& value) {
            // The conversion goes into a local first, so a value that cannot be converted throws
            // before the map or the changed flag is touched. The name is not checked against the
            // style keys: scripts may keep values of their own here, and LoadFromConfig passes
            // over them.
            KEAny converted;
            if (!LuaToKEAny(converted, value))
                throw std::runtime_error("Invalid value type");
            self.values[name] = std::move(converted);
            self.changed = true;
        });
}

// The target may be this same record, as in SaveToConfig: fields are only read and only the map is
// written. Entries under names outside the key table stay in the target's map.
void StyleConfig::CopyToConfig(StyleConfig& target) const
{
    for (const Key& key : kKeys)
        std::visit(
            [&](auto member) {
                KEAny value;
                value.Set(this->*member);
                target.config.values[key.name] = std::move(value);
            },
            key.field);
    target.config.changed = true;
}

void StyleConfig::LoadFromConfig()
{
    for (const Key& key : kKeys)
        std::visit(
            [&](auto member) {
                using T = std::remove_reference_t<decltype(this->*member)>;
                // The type test is what makes the cast below valid. A script can store a plain
                // number under "Margin" through UIConfig's Set; it is then skipped and the field
                // keeps its value. The changed flag is left for the caller to clear.
                const auto found = config.values.find(key.name);
                if (found != config.values.end() && found->second.GetType() == kMapTypeOf<T>)
                    this->*member = *static_cast<const T*>(found->second.GetObject());
            },
            key.field);
}

// Works from the base record and not from its own fields, so repeated scale changes do not add up
// rounding. At 1.5 a margin of 3 becomes 4.5 and rounds to 5; going back to 1 gives 3 again, where
// scaling the 5 would have kept it.
void StyleConfig::ScaleFrom(float uiScale, const StyleConfig& base)
{
    const auto scaled = [uiScale](TVector2<float> v) {
        return TVector2<float>{std::round(v.x * uiScale), std::round(v.y * uiScale)};
    };
    scale = uiScale;
    margin = scaled(base.margin);
    marginSeparator = scaled(base.marginSeparator);
    padding = scaled(base.padding);
    paddingWindow = scaled(base.paddingWindow);
    paddingInputbox = scaled(base.paddingInputbox);
    paddingVectorbox = scaled(base.paddingVectorbox);
}

ke::lua::Reference StyleConfig::GetValue(const std::string& name, lua_State* L) const
{
    const Key* key = FindKey(name);
    if (!key)
        return {};
    return std::visit([&](auto member) { return ToLua(L, this->*member); }, key->field);
}

void StyleConfig::GetAllValues(const ke::lua::Table& table) const
{
    for (const Key& key : kKeys)
        std::visit([&](auto member) { table.Set(key.name, ToLua(table.Lua(), this->*member)); }, key.field);
}

// An unknown name returns before the value is looked at, so it gives false even when the value is
// of the wrong kind. For a known name, As throws on a mismatch before the target has been changed.
bool StyleConfig::SetValueFromLua(const std::string& name, const ke::lua::Reference& value, StyleConfig& target)
{
    const Key* key = FindKey(name);
    if (!key)
        return false;
    KEAny stored;
    // A number that is not finite would spread through every window's
    // layout, and a colour component that is not one has no byte.
    bool finite = true;
    // The member pointer serves only to choose the type here; the target's field is neither read
    // nor written.
    std::visit(
        [&](auto member) {
            using T = std::remove_reference_t<decltype(target.*member)>;
            if constexpr (std::is_same_v<T, Colori>)
            {
                const auto color = value.As<Colorf>();
                finite = std::isfinite(color.r) && std::isfinite(color.g) && std::isfinite(color.b) &&
                         std::isfinite(color.a);
                // Converted only after the test, since ToByte has no valid result for NaN. The
                // other branches may fill the local with a value that is not finite, and the
                // return below discards it.
                if (finite)
                    stored.Set(Colori{ToByte(color.r), ToByte(color.g), ToByte(color.b), ToByte(color.a)});
            }
            else if constexpr (std::is_same_v<T, float>)
            {
                const auto number = value.As<float>();
                finite = std::isfinite(number);
                stored.Set(number);
            }
            else
            {
                const auto vector = value.As<T>();
                finite = std::isfinite(vector.x) && std::isfinite(vector.y);
                stored.Set(vector);
            }
        },
        key->field);
    if (!finite)
    {
        KE_LOG_ERROR("UI::SetCfg: {} is not a finite value; not changed", key->name);
        return false;
    }
    target.config.values[key->name] = std::move(stored);
    target.config.changed = true;
    return true;
}

const StyleConfig& GetConfig()
{
    // The reference is to the manager's own record, so it shows later changes and must not be kept
    // beyond the manager's life.
    if (const UI* ui = UI::Get())
        return ui->mConfig;
    static const StyleConfig defaults;
    return defaults;
}
} // namespace ke::ui
