#pragma once

// Tables of Lua cases for the script value classes: each row is Lua code
// (an expression, or statements ending in `return`) and what it must give:
//
//   { "Range(5, 1).a", 5.0 }                       -- a value, compared with ==
//   { "Rangei(1, 2.0)", error = "sol: ..." }       -- the exact error text
//   { "Rect():Overlaps(1)", errorHas = "..." }     -- an error containing text
//
// Numbers must also agree in their subtype (integer or float), so a bound
// that should stay a Lua integer cannot pass as a float. A test runs one
// table and gets back one line per failing row.

#include "Core/Script/Bind/LuaBind.h"
#include "Support/LuaClassFixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ke::test
{
inline constexpr const char* kLuaCaseRunner = R"lua(
local rows = ...
local function show(v)
    if math.type(v) then return tostring(v) .. " (" .. math.type(v) .. ")" end
    if type(v) == "string" then return string.format("%q", v) end
    return tostring(v)
end
local function same(a, b)
    if math.type(a) or math.type(b) then return math.type(a) == math.type(b) and a == b end
    return a == b
end
local failures = {}
for _, row in ipairs(rows) do
    local code = row[1]
    local chunk = load("return " .. code, "=case") or load(code, "=case")
    local ok, result = false, "does not compile"
    if chunk then ok, result = pcall(chunk) end
    local problem
    if row.error or row.errorHas then
        if ok then
            problem = "no error, got " .. show(result)
        elseif row.error and result ~= row.error then
            problem = "error " .. show(result)
        elseif row.errorHas and not string.find(tostring(result), row.errorHas, 1, true) then
            problem = "error " .. show(result)
        end
    elseif not ok then
        problem = "error " .. show(result)
    elseif not same(result, row[2]) then
        problem = "got " .. show(result) .. ", expected " .. show(row[2])
    end
    if problem then failures[#failures + 1] = code .. "  ->  " .. problem end
end
return failures
)lua";

// Runs the table constructor `rows` (Lua text "{ {...}, ... }") in the state
// (with the base, math and string libraries open); the lines of the failing
// rows.
inline std::vector<std::string> RunLuaCases(ke::lua::StateView state, const std::string& rows)
{
    // Appended piece by piece: GCC 12's array-bounds check misreads the
    // chained operator+ of a literal at -O2.
    std::string chunk = "local runner = assert(load([==[";
    chunk.append(kLuaCaseRunner);
    chunk.append("]==], '=runner')) return runner(");
    chunk.append(rows);
    chunk.append(")");
    ke::lua::ProtectedResult result = state.Run(chunk, "=cases");
    if (!result.ok)
        return {"the table did not run: " + result.error};
    std::vector<std::string> failures;
    ke::lua::Table list = result.values.at(0).As<ke::lua::Table>();
    for (size_t i = 1; i <= list.Length(); ++i)
        failures.push_back(list.RawGet<std::string>(static_cast<int>(i)));
    return failures;
}

// Every row of the table passes; each failing row is one test failure.
inline void ExpectLuaCases(ke::lua::StateView state, const std::string& rows)
{
    for (const std::string& failure : RunLuaCases(state, rows))
        ADD_FAILURE() << failure;
}
} // namespace ke::test
