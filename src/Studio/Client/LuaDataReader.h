#pragma once

// A reader of the body of a Lua table constructor as data only: fields
// "name = value", "[key] = value" and positional values, separated by ',' or
// ';'; keys and values are string literals (quoted, with Lua's escapes, or
// long brackets), numeric literals (an optional leading '-'), true, false, nil
// and nested constructors. Nothing is ever run: a variable name used as a
// value, a call, an operator or a function is a syntax error. Text from
// outside (a link's fragment) comes here, so depth and size are bounded.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

struct lua_State;

namespace ke::studio
{
struct LuaDataTable;

// nil (monostate), a boolean, an integer, a float, a string or a table.
using LuaDataValue = std::variant<std::monostate, bool, int64_t, double, std::string, std::shared_ptr<LuaDataTable>>;

// The fields in the order Lua's constructor stores them: keyed fields as
// the text gives them, positional values (with the integer keys 1, 2, ...)
// in batches of 50 after the keyed fields around them. A later field with
// the same key replaces an earlier one when the table is made.
struct LuaDataTable
{
    std::vector<std::pair<LuaDataValue, LuaDataValue>> fields;
};

struct LuaDataReadResult
{
    std::shared_ptr<LuaDataTable> table; // null on failure
    std::string error;                   // why it failed: the byte offset and the reason
};

inline constexpr int kLuaDataMaxDepth = 32;
inline constexpr size_t kLuaDataMaxBytes = 64 * 1024;

// Reads `text` as the inside of a constructor (without the outer braces).
LuaDataReadResult ReadLuaDataFields(std::string_view text);

// Pushes the table (nested tables included) onto the stack of L; nil-valued
// fields are left out.
void PushLuaDataTable(lua_State* L, const LuaDataTable& table);
} // namespace ke::studio
