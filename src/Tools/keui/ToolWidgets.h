#pragma once

// The widget classes of keui's scripts, standing in for the widget library:
// a Panel (303) that can scroll, a Vectorbox (308, an input group) and a
// ButtonPanel (312). Each writes a class record of version 1 with no values
// of its own around the base record, and is created by AddByType and bound
// in Lua under its name once RegisterToolWidgets ran. LuaRegToolWidgets
// also binds the UI's own Label (307).

#include "Core/Script/Bind/LuaFwd.h"
#include "UI/UIScroll.h"
#include "UI/Widget/Widget.h"

#include <memory>

namespace ke::keui
{
template <uint16_t Id, bool Container, bool InputGroup = false>
class ToolWidget : public ui::Widget
{
public:
    using Widget::Widget;
    uint16_t GetTypeId() const override { return Id; }
    ui::UIFrame* GetChildFrame() override { return Container ? &mFrame : nullptr; }
    bool IsInputGroup() const override { return InputGroup; }
    void Save(XFile& file) const override;
    void Load(XFile& file) override;
};

using ToolVectorbox = ToolWidget<308, true, true>;
using ToolButtonPanel = ToolWidget<312, true>;

class ToolPanel : public ToolWidget<303, true>
{
public:
    using ToolWidget::ToolWidget;
    // Children go into the scroll's content frame while it scrolls.
    ui::UIFrame* GetChildFrame() override;
    ui::UIScroll* GetScroll() override { return mScroll.get(); }
    bool OnMouseWheel(ui::UIFrame* frame, TVector2<float> delta, bool immediate) override;
    // Scroll bars while either axis scrolls.
    void SetScrolling(bool x, bool y);

    std::unique_ptr<ui::UIScroll> mScroll;
};

// The classes for AddByType, their KEType ids (when free) and their Lua
// classes in the state.
void RegisterToolWidgets();
void LuaRegToolWidgets(lua::StateView state);
} // namespace ke::keui
