#pragma once

// A client Lua state with the whole UI registration (UI::LuaReg in its full
// form, after the core's) and the global "UI" set to a published manager,
// or, with Register(false), the constants-only form of a server state (the
// table or class that registration made is the global "UIClass"). The
// documentation is in the global "docs" (unchecked: the core's own records
// name classes of other libraries; the program's registration test runs the
// check). ErrorOf gives the exact error text of a chunk, "ok" when it runs
// through.

#include "Core/Lua/CoreTypes.h"
#include "Core/Lua/LuaRegCore.h"
#include "Core/Script/LuaDocClass.h"
#include "Core/Script/LuaStateFixture.h"
#include "InputRelease.h"
#include "UI/UI.h"
#include "UI/UITypes.h"
#include "UI/Window.h"

#include <memory>
#include <string>

namespace ke::test
{
class UILuaFixture : public LuaStateFixture
{
protected:
    void SetUp() override
    {
        LuaStateFixture::SetUp();
        RegisterCoreTypes();
        ke::ui::RegisterUITypes();
        Open();
        ui = std::make_unique<ke::ui::UI>(&lua);
        ui->Init();
        Register(true);
    }

    void TearDown() override
    {
        ReleaseAllInput();
        ui->ResetLuaState();
        ui.reset();
        LuaStateFixture::TearDown();
    }

    // Opens a fresh state registered as the given side.
    void Register(bool client)
    {
        if (registered)
        {
            ui->ResetLuaState();
            lua.CloseLua();
            Open();
        }
        registered = true;
        const ke::lua::StateView state(lua.state->Lua());
        LuaDocClass::LuaDocBegin();
        LuaReg_Core(state, false);
        ke::ui::UI::LuaReg(state, client);
        // The class table stays reachable as "UIClass".
        state.Set("UIClass", state.Globals().RawGet("UI"));
        if (client)
            state.Set("UI", ui.get());
        state.Set("docs", LuaDocClass::GetBindingsTable(state));
    }

    std::string ErrorOf(const std::string& chunk)
    {
        return Eval<std::string>("local ok, e = pcall(function() " + chunk +
                                 " end) if ok then return 'ok' end return tostring(e)");
    }

    // A top-level window named `name` as the global of that name.
    ke::ui::Window* AddWindow(const std::string& name)
    {
        ke::ui::Window* window = ui->AddWindow(name);
        ke::lua::StateView(lua.state->Lua()).Set(name, window->GetSelfIntoLuaObj(lua.state->Lua()));
        return window;
    }

    std::unique_ptr<ke::ui::UI> ui;
    bool registered = false;
};
} // namespace ke::test
