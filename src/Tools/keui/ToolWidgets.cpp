#include "Tools/keui/ToolWidgets.h"

#include "Core/File/XFile.h"
#include "Core/KEType/KEType.h"
#include "UI/Widget/Button.h"
#include "UI/Widget/Checkbox.h"
#include "UI/Widget/Header.h"
#include "UI/Widget/Inputbox.h"
#include "UI/Widget/Label.h"
#include "UI/Widget/Panel.h"
#include "UI/Widget/Selectbox.h"
#include "UI/Widget/Slider.h"
#include "UI/Widget/Vectorbox.h"
#include "UI/Widget/WidgetLuaApi.h"

namespace ke::keui
{
namespace
{
constexpr uint16_t kToolClassVersion = 1;

template <typename T>
void RegisterClass(KEType id)
{
    if (KETypeTryGetInfo(id)->id == 0)
        KETypeRegister<T>(id, 1);
    ui::RegisterWidgetClass<T>(id);
}

template <typename T>
void BindClass(lua::StateView state, const std::string& name)
{
    ui::LuaRegWidgetClass<T>(state, name);
    ui::Widget::AddLuaDocs(name).PushToLua(state);
}
} // namespace

template <uint16_t Id, bool Container, bool InputGroup>
void ToolWidget<Id, Container, InputGroup>::Save(XFile& file) const
{
    file.SaveTypeVer(Id, kToolClassVersion);
    Widget::Save(file);
}

template <uint16_t Id, bool Container, bool InputGroup>
void ToolWidget<Id, Container, InputGroup>::Load(XFile& file)
{
    file.LoadTypeVer(Id, kToolClassVersion);
    Widget::Load(file);
}

template class ToolWidget<312, true>;

void RegisterToolWidgets()
{
    RegisterClass<ToolButtonPanel>(312);
}

void LuaRegToolWidgets(lua::StateView state)
{
    ui::Panel::LuaReg(state);
    ui::Button::LuaReg(state);
    ui::Header::LuaReg(state);
    ui::Checkbox::LuaReg(state);
    ui::Inputbox::LuaReg(state);
    ui::Label::LuaReg(state);
    ui::Slider::LuaReg(state);
    ui::Selectbox::LuaReg(state);
    ui::Vectorbox::LuaReg(state);
    BindClass<ToolButtonPanel>(state, "ButtonPanel");
}
} // namespace ke::keui
