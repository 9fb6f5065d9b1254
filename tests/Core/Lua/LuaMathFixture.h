#pragma once

// A Lua state with the vector classes and Color bound as the program binds
// them, with the standard libraries open. The KEType ids of the classes are
// registered once per process while their records are free, so a fuller
// registration that ran first is used as it is.

#include "Core/KEType/KEType.h"
#include "Core/Math/Vector.h"
#include "Core/Math/Color.h"
#include "Core/Script/Bind/LuaBind.h"
#include "Core/Script/LuaDocClass.h"
#include "Support/LuaClassFixture.h"

namespace ke::test
{
inline void RegisterMathLuaTypes()
{
    static const bool done = [] {
        RegisterTypeIfFree<ke::Colorf>(101);
        RegisterTypeIfFree<TVector2<int>>(103);
        RegisterTypeIfFree<TVector2<float>>(105);
        RegisterTypeIfFree<TVector3<int>>(107);
        RegisterTypeIfFree<TVector3<float>>(109);
        RegisterTypeIfFree<TVector4<int>>(111);
        RegisterTypeIfFree<TVector4<float>>(113);
        return true;
    }();
    (void)done;
}

// Binds the classes between LuaDocBegin and LuaDocEnd, so that the
// documentation of every class is checked as a state's registration does.
inline void BindMathLuaClasses(ke::lua::StateView state)
{
    RegisterMathLuaTypes();
    ke::LuaDocClass::LuaDocBegin();
    LuaReg_Vec2(state);
    LuaReg_Vec3(state);
    LuaReg_Vec4(state);
    ke::Colorf::LuaReg(state);
    ke::LuaDocClass::LuaDocEnd();
}
} // namespace ke::test
