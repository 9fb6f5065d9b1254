#pragma once

// A Lua state opened as a side opens it, with the test Vec3 class, the class
// AnyVar (its documentation checked as a state's registration checks it)
// and three helpers for scripts:
//   ScriptVar(x)      an AnyVar holding x converted as a script variable
//   PlainValue(v)     what a script sees of the variable v
//   TemplateType(v)   the element type of the VarList that v holds

#include "Core/KEAny/TestAnyTypes.h"
#include "Core/Script/AnyVar.h"
#include "Core/Script/LuaDocClass.h"
#include "Core/Script/LuaStateFixture.h"
#include "Core/Script/ScriptVars.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

namespace ke::test
{
class AnyVarFixture : public LuaStateFixture
{
protected:
    void SetUp() override
    {
        LuaStateFixture::SetUp();
        RegisterTestScriptVarTypes();
        Open();
        ke::lua::StateView state = *lua.state;
        BindTestVec3(state);
        LuaDocClass::LuaDocBegin();
        AnyVar::LuaReg(state);
        LuaDocClass::LuaDocEnd();
        state.SetFunction("ScriptVar", [](const ke::lua::Reference& value) {
            AnyVar variable;
            variable.FromLuaObjNested(value);
            return variable;
        });
        state.SetFunction("PlainValue",
                          [](const AnyVar& variable, lua_State* L) { return variable.GetValueLua(L); });
        state.SetFunction("TemplateType", [](const AnyVar& variable) {
            if (!variable.IsType("VarList"))
                throw std::runtime_error("TemplateType: not a VarList");
            return (*static_cast<const std::shared_ptr<scene::VarList>*>(variable.GetObject()))->byVar.ValueTypeName();
        });
    }

    void TearDown() override
    {
        LuaDocClass::LuaDocBegin();
        LuaStateFixture::TearDown();
    }

    // Hands a native value to the scripts as the global `name`.
    void SetGlobal(const std::string& name, KEAny value)
    {
        lua.state->Set(name, AnyVar(std::move(value)));
    }
};
} // namespace ke::test
