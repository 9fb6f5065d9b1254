/*
 * Makes the UI's widget classes known to one Lua state: the single function hands the state to
 * each class's LuaReg in turn and keeps nothing of its own. A further widget class that scripts
 * should reach needs its include and its call added here.
 */
#include "Tools/keui/ToolWidgets.h"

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

namespace ke::keui
{
void LuaRegToolWidgets(lua::StateView state)
{
    ui::Panel::LuaReg(state);
    ui::Button::LuaReg(state);
    ui::Header::LuaReg(state);
    ui::Checkbox::LuaReg(state);
    ui::Inputbox::LuaReg(state);
    ui::Label::LuaReg(state);
    ui::Vectorbox::LuaReg(state);
    ui::Slider::LuaReg(state);
    ui::Selectbox::LuaReg(state);
    ui::Colorbox::LuaReg(state);
    ui::ButtonPanel::LuaReg(state);
    ui::Separator::LuaReg(state);
    ui::Graph::LuaReg(state);
}
} // namespace ke::keui
