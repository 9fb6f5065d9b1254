#include "UI/UITypes.h"

#include "Core/Asset/AssetLink.h"
#include "Core/File/XFile.h"
#include "Core/KEAny/KEAny.h"
#include "Core/KEType/CoreTypeIds.h"
#include "Core/KEType/KEType.h"
#include "Core/Script/LuaConversions.h"
#include "UI/Atlas.h"
#include "UI/UI.h"
#include "UI/UIEnums.h"
#include "UI/UIFrame.h"
#include "UI/UIFrameTexture.h"
#include "UI/UIGlyph.h"
#include "UI/UIKeyTables.h"
#include "UI/UILua.h"
#include "UI/UIStyleConfig.h"
#include "UI/Widget/Button.h"
#include "UI/Widget/ButtonPanel.h"
#include "UI/Widget/Checkbox.h"
#include "UI/Widget/Colorbox.h"
#include "UI/Widget/Graph.h"
#include "UI/Widget/Header.h"
#include "UI/Widget/Inputbox.h"
#include "UI/Widget/Label.h"
#include "UI/Widget/Panel.h"
#include "UI/Widget/Selectbox.h"
#include "UI/Widget/Separator.h"
#include "UI/Widget/Slider.h"
#include "UI/Widget/Vectorbox.h"
#include "UI/Widget/Widget.h"
#include "UI/Widget/WidgetEvents.h"
#include "UI/Window.h"

#include <memory>
#include <string>
#include <utility>

namespace ke::ui
{
namespace
{
template <typename T>
const T* Held(const void* object)
{
    return static_cast<const std::shared_ptr<T>*>(object)->get();
}

// The stored forms of a record held by shared reference: its binary record
// (a failed read leaves no value) and its tree form.
template <typename T, void (T::*Save)(XFile&) const, void (T::*Load)(XFile&)>
KETypeInfo* RegisterRecord(KEType id)
{
    KETypeInfo* info = KETypeRegisterShared<T>(id, 1);
    info->XFileSave = [](const void* object, XFile& file) {
        if (const T* held = Held<T>(object))
            (held->*Save)(file);
    };
    info->XFileLoad = [](void*& out, XFile& file) {
        auto value = std::make_shared<T>();
        ((*value).*Load)(file);
        out = new std::shared_ptr<T>(std::move(value));
    };
    info->XSer = [](XNode& node, void* object) {
        if (T* held = static_cast<std::shared_ptr<T>*>(object)->get())
            held->XSer(node);
    };
    return info;
}

// Scripts hold these records by shared reference: the object goes to Lua as
// its class (nil for an empty reference), and only a userdata holding that
// class comes back; anything else is refused with one error line.
template <typename T>
bool SharedFromLua(void*& out, const ke::lua::Reference& value)
{
    if (ke::script::detail::SharedFromLua<T>(out, value))
        return true;
    return kelogerr("Type Mismatch - KETypeFromLuaObjImpl");
}

template <typename T>
KETypeInfo* WithLuaConversion(KETypeInfo* info)
{
    info->ToLua = &KETypeToLuaObjImpl<std::shared_ptr<T>>;
    info->FromLua = &SharedFromLua<T>;
    return info;
}

// An enum whose names and values are those of a UI name table, in value
// order.
template <typename E>
void RegisterNamedEnum(KEType id, const EnumNames<uint8_t>& names)
{
    KETypeInfo* info = KETypeRegister<E>(id, 1);
    for (const auto& [value, name] : names.byValue)
        KETypeRegEnumValues(info, name, static_cast<E>(value));
}
} // namespace

void RegisterUITypes()
{
    static bool registered = false;
    if (registered)
        return;
    registered = true;
    KETypeRegisterEnum<UIPosType>(CoreTypeId::UIPosType, "Inline", UIPosType::Inline, "Fixed", UIPosType::Fixed,
                                  "Percent", UIPosType::Percent);
    KETypeRegisterEnum<UISizeType>(CoreTypeId::UISizeType, "Units", UISizeType::Units, "Percent", UISizeType::Percent,
                                   "ByContent", UISizeType::ByContent, "Ratio", UISizeType::Ratio);
    KETypeRegisterEnum<UIPropertyMode>(CoreTypeId::UIPropertyMode, "Default", UIPropertyMode::Default, "Inherit",
                                       UIPropertyMode::Inherit, "Override", UIPropertyMode::Override);
    RegisterNamedEnum<UITextAlign>(CoreTypeId::UITextAlign, kTextAlignNames);
    RegisterNamedEnum<UIInputType>(CoreTypeId::UIInputType, kInputTypeNames);
    RegisterNamedEnum<UIButtonType>(CoreTypeId::UIButtonType, kButtonTypeNames);
    RegisterNamedEnum<UISliderType>(CoreTypeId::UISliderType, kSliderTypeNames);
    RegisterNamedEnum<UILabelType>(CoreTypeId::UILabelType, kLabelTypeNames);
    KETypeRegisterEnum<UITextureScaleMode>(CoreTypeId::UITextureScaleMode, "Stretch", UITextureScaleMode::Stretch,
                                           "Fit", UITextureScaleMode::Fit, "FitWidth", UITextureScaleMode::FitWidth,
                                           "FitHeight", UITextureScaleMode::FitHeight, "FrameStretch",
                                           UITextureScaleMode::FrameStretch);
    KETypeRegisterEnum<UIRelativeTo>(CoreTypeId::UIRelativeTo, "Viewport", UIRelativeTo::Viewport, "Window",
                                     UIRelativeTo::Window);
    KETypeRegisterEnum<UIAlign>(CoreTypeId::UIAlign, "Auto", UIAlign::Auto, "Start", UIAlign::Start, "Center",
                                UIAlign::Center, "End", UIAlign::End, "Stretch", UIAlign::Stretch);
    KETypeRegisterEnum<UIJustify>(CoreTypeId::UIJustify, "Start", UIJustify::Start, "Center", UIJustify::Center, "End",
                                  UIJustify::End, "SpaceBetween", UIJustify::SpaceBetween, "SpaceAround",
                                  UIJustify::SpaceAround);
    KETypeRegisterEnum<UIOverflow>(CoreTypeId::UIOverflow, "Hidden", UIOverflow::Hidden, "Wrap", UIOverflow::Wrap);

    using E = WidgetEvent;
    KETypeRegisterEnum<WidgetEvent>(
        kWidgetEventTypeId, "None", E::None, "OnHover", E::OnHover, "OnHoverEnd", E::OnHoverEnd, "OnFocus", E::OnFocus,
        "OnFocusEnd", E::OnFocusEnd, "OnPressStart", E::OnPressStart, "OnPressCancel", E::OnPressCancel, "OnPress",
        E::OnPress, "OnMouseMove", E::OnMouseMove, "OnKeyDown", E::OnKeyDown, "OnKeyUp", E::OnKeyUp,
        "OnValueChange", E::OnValueChange, "OnDragStart", E::OnDragStart, "OnDragOver", E::OnDragOver, "OnDragEnd",
        E::OnDragEnd, "OnDragLeave", E::OnDragLeave, "OnRightPress", E::OnRightPress, "OnValueCommit",
        E::OnValueCommit);

    // The manager itself, held by shared reference (scripts see the client's).
    KETypeRegister<UI>(kUITypeId, 1);
    // The key tables, the size pair and the no-value marker of the UI's Lua classes.
    KETypeRegister<UIKeyDown>(kUIKeyDownTypeId, 1);
    KETypeRegister<UIKeyUp>(kUIKeyUpTypeId, 1);
    KETypeRegister<UIKey>(kUIKeyTypeId, 1);
    KETypeRegister<UINoValue>(kUINoValueTypeId, 1);
    KETypeRegister<UISize>(kUISizeTypeId, 1);
    // One name binding of a widget event, the record itself.
    KETypeInfo* binding = KETypeRegister<WidgetLuaEvent>(kWidgetLuaEventTypeId, 0);
    binding->Create = [](void*& out) { out = new WidgetLuaEvent(); };
    binding->Destroy = [](void* object) { delete static_cast<WidgetLuaEvent*>(object); };
    binding->Copy = [](void*& out, const void* source) {
        out = new WidgetLuaEvent(*static_cast<const WidgetLuaEvent*>(source));
    };
    binding->XSer = [](XNode& node, void* object) { static_cast<WidgetLuaEvent*>(object)->XSer(node); };

    KETypeRegister<Widget>(kWidgetTypeId, 1);
    // Window files are loaded as shared windows, which the UI manager then
    // takes into its window list as they are.
    KETypeInfo* window = KETypeRegister<Window>(kWindowTypeId, 1);
    window->Create = [](void*& out) { out = new std::shared_ptr<Window>(std::make_shared<Window>(UI::Get(), nullptr)); };
    window->Destroy = [](void* object) { delete static_cast<std::shared_ptr<Window>*>(object); };
    window->Copy = [](void*& out, const void* source) {
        out = new std::shared_ptr<Window>(*static_cast<const std::shared_ptr<Window>*>(source));
    };
    window->XFileSave = [](const void* object, XFile& file) {
        if (const Window* held = Held<Window>(object))
            held->Save(file);
    };
    window->XFileLoad = [](void*& out, XFile& file) {
        auto value = std::make_shared<Window>(UI::Get(), nullptr);
        value->Load(file);
        out = new std::shared_ptr<Window>(std::move(value));
    };
    window->XSer = [](XNode& node, void* object) {
        if (Window* held = static_cast<std::shared_ptr<Window>*>(object)->get())
            held->XSer(node);
    };
    window->MemorySize = [](const void* object) -> size_t {
        const Window* held = Held<Window>(object);
        return held ? held->CalcMemoryUsage() : 0;
    };
    RegisterWidgetClass(kWindowTypeId,
                        [](Widget* parent) -> std::shared_ptr<Widget> { return std::make_shared<Window>(UI::Get(), parent); });
    KETypeRegister<Button>(kButtonTypeId, 1);
    RegisterWidgetClass<Button>(kButtonTypeId);
    KETypeRegister<Panel>(kPanelTypeId, 1);
    RegisterWidgetClass<Panel>(kPanelTypeId);
    KETypeRegister<Header>(kHeaderTypeId, 1);
    RegisterWidgetClass<Header>(kHeaderTypeId);
    KETypeRegister<Checkbox>(kCheckboxTypeId, 1);
    RegisterWidgetClass<Checkbox>(kCheckboxTypeId);
    KETypeRegister<Inputbox>(kInputboxTypeId, 1);
    RegisterWidgetClass<Inputbox>(kInputboxTypeId);
    KETypeRegister<Label>(kLabelTypeId, 1);
    RegisterWidgetClass<Label>(kLabelTypeId);
    KETypeRegister<Slider>(kSliderTypeId, 1);
    RegisterWidgetClass<Slider>(kSliderTypeId);
    KETypeRegister<Selectbox>(kSelectboxTypeId, 1);
    RegisterWidgetClass<Selectbox>(kSelectboxTypeId);
    KETypeRegister<Vectorbox>(kVectorboxTypeId, 1);
    RegisterWidgetClass<Vectorbox>(kVectorboxTypeId);
    KETypeRegister<Colorbox>(kColorboxTypeId, 1);
    RegisterWidgetClass<Colorbox>(kColorboxTypeId);
    KETypeRegister<ButtonPanel>(kButtonPanelTypeId, 1);
    RegisterWidgetClass<ButtonPanel>(kButtonPanelTypeId);
    KETypeRegister<Separator>(kSeparatorTypeId, 1);
    RegisterWidgetClass<Separator>(kSeparatorTypeId);
    KETypeRegister<Graph>(kGraphTypeId, 1);
    RegisterWidgetClass<Graph>(kGraphTypeId);

    // The style override map lives only in memory: its stored forms write
    // and read nothing, and a load gives an empty map.
    KETypeInfo* config = KETypeRegisterShared<Config>(kConfigTypeId, 1);
    config->XFileSave = [](const void*, XFile&) {};
    config->XFileLoad = [](void*& out, XFile&) { out = new std::shared_ptr<Config>(std::make_shared<Config>()); };
    config->XSer = [](XNode&, void*) {};
    config->MemorySize = [](const void* object) -> size_t {
        const Config* held = Held<Config>(object);
        return held ? static_cast<size_t>(held->MemorySize()) : size_t{0};
    };

    RegisterRecord<UIGlyph, &UIGlyph::Save, &UIGlyph::Load>(kUIGlyphTypeId);
    WithLuaConversion<UIFrameTexture>(
        RegisterRecord<UIFrameTexture, &UIFrameTexture::Save, &UIFrameTexture::Load>(kUIFrameTextureTypeId));
    WithLuaConversion<UIFrame>(RegisterRecord<UIFrame, &UIFrame::Save, &UIFrame::Load>(kUIFrameTypeId));
    KETypeInfo* atlas =
        WithLuaConversion<Atlas>(RegisterRecord<Atlas, &Atlas::SaveXFile, &Atlas::LoadXFile>(kAtlasTypeId));
    atlas->ReferencedAssets = [](const KEAny& value, AssetLinkSet& links) {
        if (const Atlas* held = Held<Atlas>(value.GetObject()))
            links.insert(held->texture);
    };
    atlas->MemorySize = [](const void* object) -> size_t {
        const Atlas* held = Held<Atlas>(object);
        return held ? held->MemorySize() : 0;
    };
}
} // namespace ke::ui
