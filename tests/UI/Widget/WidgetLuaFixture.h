#pragma once

// Widgets with a Lua state: a client state opened as the program opens it,
// a published UI manager whose script context it is, the core and UI types
// and Lua classes, and a bare input group (LuaTestGroup, a Vectorbox
// without inputs, value or record values of its own, bound as the Lua
// class "Vectorbox" (308) with the shared members), beside "Widget" and the
// real "Window", "Button" (301), "Panel" (303), "Header" (304), "Checkbox"
// (305), "Inputbox" (306), "Label" (307), "Slider" (309), "Selectbox" (310),
// "Colorbox" (311), "ButtonPanel" (312), "Separator" (334) and "Graph"
// (335), all created by AddByType. The documentation is in the global
// "docs" (unchecked: the core's own records name classes of other
// libraries). `window` is a top-level window whose script object is the
// global "obj".

#include "Core/File/XFile.h"
#include "Core/Lua/CoreTypes.h"
#include "Core/Lua/LuaRegCore.h"
#include "Core/Script/LuaUsertype.h"
#include "Core/Script/LuaStateFixture.h"
#include "Support/LuaClassFixture.h"
#include "UI/InputRelease.h"
#include "UI/Widget/WidgetLuaApi.h"
#include "UI/UI.h"
#include "UI/UILua.h"
#include "UI/UITypes.h"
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
#include "UI/Widget/WidgetClassesForTest.h"
#include "UI/Window.h"

#include <memory>
#include <string>
#include <type_traits>

namespace ke::test
{
using LuaTestPanel = ke::ui::Panel;
using LuaTestLabel = ke::ui::Label;

// A bare input group: a Vectorbox without its inputs, value or own record,
// which holds whatever children a test gives it (its Lua class is
// "Vectorbox").
class LuaTestGroup : public ke::ui::Vectorbox
{
public:
    explicit LuaTestGroup(ke::ui::Widget* parent) : Vectorbox(parent)
    {
        while (!mChildren.empty())
            RemoveChild(mChildren.back().get());
        mInputs = {};
    }
    ke::lua::Reference GetLuaValue(lua_State* L) const override { return Widget::GetLuaValue(L); }
    void OnValueChanged() override { Widget::OnValueChanged(); }
    void CommitValue() override { Widget::CommitValue(); }
    TVector2<float> GetDefaultPadding(const ke::ui::StyleConfig& config) const override
    {
        return Widget::GetDefaultPadding(config);
    }
    void ApplyTextStyle() override { Widget::ApplyTextStyle(); }
    void Save(XFile& file) const override
    {
        file.SaveTypeVer(308, 1);
        Widget::Save(file);
    }
    void Load(XFile& file) override
    {
        file.LoadTypeVer(308, 1);
        Widget::Load(file);
    }
    void XSer(XNode& node) override { Widget::XSer(node); }
};
using LuaTestButtonPanel = ke::ui::ButtonPanel;

class WidgetLuaFixture : public LuaStateFixture
{
protected:
    void SetUp() override
    {
        LuaStateFixture::SetUp();
        RegisterCoreTypes();
        ke::ui::RegisterUITypes();
        classes.Set<LuaTestGroup>(308);
        Open();
        ui = std::make_unique<ke::ui::UI>(&lua);
        ui->Init();
        const ke::lua::StateView state(lua.state->Lua());
        LuaDocClass::LuaDocBegin();
        LuaReg_Core(state, false);
        ke::ui::Widget::LuaReg(state);
        ke::ui::Window::LuaReg(state);
        ke::ui::Panel::LuaReg(state);
        ke::ui::Button::LuaReg(state);
        ke::ui::Header::LuaReg(state);
        ke::ui::Checkbox::LuaReg(state);
        ke::ui::Inputbox::LuaReg(state);
        ke::ui::Label::LuaReg(state);
        ke::ui::Slider::LuaReg(state);
        ke::ui::Selectbox::LuaReg(state);
        ke::ui::Colorbox::LuaReg(state);
        ke::ui::ButtonPanel::LuaReg(state);
        ke::ui::Separator::LuaReg(state);
        ke::ui::Graph::LuaReg(state);
        ke::ui::Vectorbox::LuaReg(state);
        // UI.NoValue, the marker that value widgets accept.
        LuaRegisterTypedClass<ke::ui::UINoValue>(state, "UINoValue");
        ke::lua::Table uiTable = state.CreateTable();
        uiTable.RawSet("NoValue", ke::ui::UINoValue());
        state.Set("UI", uiTable);
        state.Set("docs", LuaDocClass::GetBindingsTable(state));
        window = std::make_shared<ke::ui::Window>(ui.get(), nullptr);
        window->mSharedPtr = window;
        Run("trace = {} obj = {}");
        window->mLuaObj = state.Get("obj");
    }

    void TearDown() override
    {
        ReleaseAllInput();
        ui->ResetLuaState();
        Destroy(*window);
        window.reset();
        ui.reset();
        LuaStateFixture::TearDown();
    }

    static void Destroy(ke::ui::Widget& widget)
    {
        if (widget.mDestroyed)
            return;
        widget.mDestroyed = true;
        widget.Destroy();
    }

    // A new child of the parent with that class and name.
    template <typename T>
    T* Add(ke::ui::Widget& parent, const std::string& name)
    {
        std::shared_ptr<T> child;
        if constexpr (std::is_same_v<T, ke::ui::Window>)
            child = std::make_shared<T>(ui.get(), &parent);
        else
            child = std::make_shared<T>(&parent);
        child->mSharedPtr = child;
        child->mName = name;
        EXPECT_TRUE(parent.AddExisting(child.get(), nullptr, false, true));
        return child.get();
    }

    // The entries of the global "trace", joined by " | ".
    std::string Trace() { return Eval<std::string>("return table.concat(trace, ' | ')"); }

    WidgetClassesForTest classes;
    std::unique_ptr<ke::ui::UI> ui;
    std::shared_ptr<ke::ui::Window> window;
};
} // namespace ke::test
