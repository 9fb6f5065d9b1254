#pragma once

// The widget classes of keui's scripts, standing in for the widget library:
// a ButtonPanel (312). It writes a
// class record of version 1 with no values of its own around the base
// record, and is created by AddByType and bound in Lua under its name once
// RegisterToolWidgets ran. LuaRegToolWidgets
// also binds the UI's own Button (301), Panel (303),
// Header (304), Checkbox (305), Inputbox (306), Label (307), Vectorbox
// (308), Slider (309) and Selectbox (310).

#include "Core/Script/Bind/LuaFwd.h"
#include "UI/Widget/Widget.h"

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

using ToolButtonPanel = ToolWidget<312, true>;

// The classes for AddByType, their KEType ids (when free) and their Lua
// classes in the state.
void RegisterToolWidgets();
void LuaRegToolWidgets(lua::StateView state);
} // namespace ke::keui
