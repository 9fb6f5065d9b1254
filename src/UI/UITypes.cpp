#include "UI/UITypes.h"

#include "Core/Asset/AssetLink.h"
#include "Core/File/XFile.h"
#include "Core/KEAny/KEAny.h"
#include "Core/KEType/CoreTypeIds.h"
#include "Core/KEType/KEType.h"
#include "Core/Script/LuaConversions.h"
#include "Core/XNode/XNode.h"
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
#include <type_traits>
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

// The script-side objects of the UI (the manager, the key tables, the size
// pair, the no-value marker) are held by shared reference and made only by
// their owners. Scripts also meet the small ones as plain values (UI.NoValue,
// UI.Key): such a userdata gives a shared copy, so the marker survives a trip
// through a stored value.
template <typename T>
bool SharedOrCopyFromLua(void*& out, const ke::lua::Reference& value)
{
    if (ke::script::detail::SharedFromLua<T>(out, value))
        return true;
    if constexpr (std::is_copy_constructible_v<T> && std::is_default_constructible_v<T>)
    {
        void* copy = nullptr;
        if (ke::script::detail::FromLuaChecked<T>(copy, value))
        {
            out = new std::shared_ptr<T>(std::unique_ptr<T>(static_cast<T*>(copy)));
            return true;
        }
    }
    return kelogerr("Type Mismatch - KETypeFromLuaObjImpl");
}

template <typename T>
void RegisterScriptObject(KEType id)
{
    KETypeInfo* info = KETypeRegister<T>(id, 1);
    info->Destroy = [](void* object) { delete static_cast<std::shared_ptr<T>*>(object); };
    info->Copy = [](void*& out, const void* source) {
        out = new std::shared_ptr<T>(*static_cast<const std::shared_ptr<T>*>(source));
    };
    info->ToLua = &KETypeToLuaObjImpl<std::shared_ptr<T>>;
    info->FromLua = &SharedOrCopyFromLua<T>;
}

// A new widget of the class stands alone: no parent, and no manager except
// for a window, which the manager takes into its list as it is loaded.
template <typename T>
std::shared_ptr<T> NewWidget()
{
    if constexpr (std::is_same_v<T, Window>)
        return std::make_shared<Window>(UI::Get(), nullptr);
    else
        return std::make_shared<T>(nullptr);
}

// The children a load made own themselves, so the last holder of a tree
// that was never inserted anywhere destroys it; a shared one is only let go.
void ReleaseWidget(std::shared_ptr<Widget> widget)
{
    if (widget && widget.use_count() == 1 && !widget->mDestroyed)
    {
        widget->mDestroyed = true;
        widget->Destroy();
    }
}

// Any widget's userdata fits the base record; a class's record takes only a
// userdata of exactly that class.
template <typename T>
bool WidgetFromLua(void*& out, const ke::lua::Reference& value)
{
    if constexpr (std::is_same_v<T, Widget>)
    {
        if (value.Valid() && value.Type() == LUA_TUSERDATA && value.Is<std::shared_ptr<Widget>>())
        {
            out = new std::shared_ptr<Widget>(value.As<std::shared_ptr<Widget>>());
            return true;
        }
        return kelogerr("Type Mismatch - KETypeFromLuaObjImpl");
    }
    else
        return SharedFromLua<T>(out, value);
}

// The look of a loaded record. A window gets only the widget's look: its own
// style step also runs its script, which its owner does once, when the
// window takes its place among the windows or inside a widget.
template <typename T>
void ApplyLoadedLook(T& widget)
{
    if constexpr (std::is_same_v<T, Window>)
        widget.Widget::ApplyTextStyle();
    else
        widget.ApplyTextStyle();
}

template <typename T>
void RegisterWidgetRecord(KEType id)
{
    KETypeInfo* info = KETypeRegister<T>(id, 1);
    info->Create = [](void*& out) { out = new std::shared_ptr<T>(NewWidget<T>()); };
    info->Destroy = [](void* object) {
        std::unique_ptr<std::shared_ptr<T>> holder(static_cast<std::shared_ptr<T>*>(object));
        ReleaseWidget(std::move(*holder));
    };
    info->Copy = [](void*& out, const void* source) {
        out = new std::shared_ptr<T>(*static_cast<const std::shared_ptr<T>*>(source));
    };
    info->XFileSave = [](const void* object, XFile& file) {
        if (const T* held = Held<T>(object))
            held->Save(file);
    };
    info->XFileLoad = [](void*& out, XFile& file) {
        std::shared_ptr<T> value = NewWidget<T>();
        try
        {
            value->Load(file);
            ApplyLoadedLook(*value);
        }
        catch (...)
        {
            ReleaseWidget(std::move(value));
            throw;
        }
        out = new std::shared_ptr<T>(std::move(value));
    };
    info->XSer = [](XNode& node, void* object) {
        T* held = static_cast<std::shared_ptr<T>*>(object)->get();
        if (!held)
            return;
        held->XSer(node);
        if (node.loading)
            ApplyLoadedLook(*held);
    };
    info->ToLua = &KETypeToLuaObjImpl<std::shared_ptr<T>>;
    info->FromLua = &WidgetFromLua<T>;
    info->ReferencedAssets = [](const KEAny& value, AssetLinkSet& links) {
        if (const T* held = Held<T>(value.GetObject()))
            held->CollectAssets(links);
    };
    info->MemorySize = [](const void* object) -> size_t {
        const T* held = Held<T>(object);
        return held ? static_cast<size_t>(held->GetMemoryUsage()) : size_t{0};
    };
    if constexpr (!std::is_same_v<T, Widget>)
        RegisterWidgetClass(id, [](Widget* parent) -> std::shared_ptr<Widget> {
            if constexpr (std::is_same_v<T, Window>)
                return std::make_shared<Window>(UI::Get(), parent);
            else
                return std::make_shared<T>(parent);
        });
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
    RegisterScriptObject<UI>(kUITypeId);
    // The key tables, the size pair and the no-value marker of the UI's Lua classes.
    RegisterScriptObject<UIKeyDown>(kUIKeyDownTypeId);
    RegisterScriptObject<UIKeyUp>(kUIKeyUpTypeId);
    RegisterScriptObject<UIKey>(kUIKeyTypeId);
    RegisterScriptObject<UINoValue>(kUINoValueTypeId);
    RegisterScriptObject<UISize>(kUISizeTypeId);
    // One name binding of a widget event, the record itself; scripts get a
    // copy, and only a binding's userdata converts back.
    KETypeInfo* binding = KETypeRegister<WidgetLuaEvent>(kWidgetLuaEventTypeId, 0);
    binding->Create = [](void*& out) { out = new WidgetLuaEvent(); };
    binding->Destroy = [](void* object) { delete static_cast<WidgetLuaEvent*>(object); };
    binding->Copy = [](void*& out, const void* source) {
        out = new WidgetLuaEvent(*static_cast<const WidgetLuaEvent*>(source));
    };
    binding->XFileSave = [](const void* object, XFile& file) {
        static_cast<const WidgetLuaEvent*>(object)->Save(file);
    };
    binding->XFileLoad = [](void*& out, XFile& file) {
        auto value = std::make_unique<WidgetLuaEvent>();
        value->Load(file);
        out = value.release();
    };
    binding->XSer = [](XNode& node, void* object) { static_cast<WidgetLuaEvent*>(object)->XSer(node); };
    binding->ToLua = &KETypeToLuaObjImpl<WidgetLuaEvent>;
    binding->FromLua = &KETypeFromLuaObjImpl<WidgetLuaEvent>;

    RegisterWidgetRecord<Widget>(kWidgetTypeId);
    RegisterWidgetRecord<Button>(kButtonTypeId);
    RegisterWidgetRecord<Window>(kWindowTypeId);
    RegisterWidgetRecord<Panel>(kPanelTypeId);
    RegisterWidgetRecord<Header>(kHeaderTypeId);
    RegisterWidgetRecord<Checkbox>(kCheckboxTypeId);
    RegisterWidgetRecord<Inputbox>(kInputboxTypeId);
    RegisterWidgetRecord<Label>(kLabelTypeId);
    RegisterWidgetRecord<Vectorbox>(kVectorboxTypeId);
    RegisterWidgetRecord<Slider>(kSliderTypeId);
    RegisterWidgetRecord<Selectbox>(kSelectboxTypeId);
    RegisterWidgetRecord<Colorbox>(kColorboxTypeId);
    RegisterWidgetRecord<ButtonPanel>(kButtonPanelTypeId);
    RegisterWidgetRecord<Separator>(kSeparatorTypeId);
    RegisterWidgetRecord<Graph>(kGraphTypeId);

    // The style override map lives only in memory: its stored forms write
    // and read nothing, and a load gives an empty map.
    KETypeInfo* config = WithLuaConversion<Config>(KETypeRegisterShared<Config>(kConfigTypeId, 1));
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
            held->GetReferencedAssets(links);
    };
    atlas->MemorySize = [](const void* object) -> size_t {
        const Atlas* held = Held<Atlas>(object);
        return held ? held->MemorySize() : 0;
    };
}
} // namespace ke::ui
