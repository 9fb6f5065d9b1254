#pragma once

// A Lua state with the vector classes, Color, Mat3, Mat4 and Quat bound and
// documented as the program binds them, the standard libraries open, and
// the case tables of LuaCaseTable.h ready to run. Scripts of the cases may
// use the helpers
//   near(a, b, tolerance)        numbers within the tolerance (1e-5)
//   nearVec(v, x, y, z, tol)     the components of a Vec3 or Vec4 (w ignored)
//   nearRows(m, {...}, tol)      a Mat3 or Mat4 against a list of rows
//   nearMat(a, b, tol)           two Mat3 or two Mat4

#include "Core/Lua/LuaMathFixture.h"
#include "Core/Math/Matrix.h"
#include "Core/Math/Quaternion.h"
#include "LuaCaseTable.h"
#include "Support/LuaClassFixture.h"

#include <gtest/gtest.h>

#include <string>

namespace ke::test
{
inline constexpr const char* kLuaNearHelpers = R"lua(
local keys = {"x", "y", "z", "w"}
function near(a, b, tolerance)
    return math.abs(a - b) <= (tolerance or 1e-5)
end
function nearVec(v, x, y, z, tolerance)
    return near(v.x, x, tolerance) and near(v.y, y, tolerance) and near(v.z, z, tolerance)
end
function nearRows(m, rows, tolerance)
    for r, row in ipairs(rows) do
        for c = 1, #row do
            if not near(m[r][keys[c]], row[c], tolerance) then return false end
        end
    end
    return true
end
function nearMat(a, b, tolerance)
    local n = a.ketypestr == "Mat4" and 4 or 3
    for r = 1, n do
        for c = 1, n do
            if not near(a[r][keys[c]], b[r][keys[c]], tolerance) then return false end
        end
    end
    return true
end
)lua";

class LuaMatrixFixture : public LuaClassFixture
{
protected:
    void SetUp() override
    {
        LuaClassFixture::SetUp();
        RegisterMathLuaTypes();
        RegisterTypeIfFree<TMatrix3<float>>(122);
        RegisterTypeIfFree<TMatrix4<float>>(123);
        RegisterTypeIfFree<ke::Quatf>(124);
        BindClasses([this] {
            LuaReg_Vec2(state);
            LuaReg_Vec3(state);
            LuaReg_Vec4(state);
            ke::Colorf::LuaReg(state);
            LuaReg_Mat3f(state);
            LuaReg_Mat4f(state);
            LuaReg_Quatf(state);
        });
        const ke::lua::ProtectedResult helpers = state.Run(kLuaNearHelpers, "=helpers");
        ASSERT_TRUE(helpers.ok) << helpers.error;
    }

    // Runs the rows with NOMATCH naming the overload error.
    void ExpectCases(const std::string& rows)
    {
        ExpectLuaCases(state, "(function() local NOMATCH = '" + std::string(kNoMatch) + "' return " + rows + " end)()");
    }
};
} // namespace ke::test
