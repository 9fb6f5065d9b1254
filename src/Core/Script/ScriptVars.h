#pragma once

// The containers of script variables: a record of named values (VarTable,
// KEType 618), a list of values of one element type (VarList, 619) and a
// choice among names (VarEnum, 620). Values of all three are held through a
// std::shared_ptr (kind flag 1), so copies of such a value share the
// container. They are built from Lua tables (a script's declarations),
// merged into the values a scene file kept when the script changes, handed
// back to scripts as plain Lua values, and stored in a binary form (XFile)
// and a tree form (XNode).
//
// Binary forms, integers little-endian, strings packed, a value its KEAny
// form, a string list a u32 count and that many packed strings:
//   VarEnum   u16 620, u16 1, value, string list of the options
//   VarList   u16 619, u16 1, template value, u32 count, count values
//   VarTable  u16 618, u16 1, u32 count, count (name, value) pairs in name
//             order, u32 removed count, as many pairs, the edit order as a
//             string list (values without type are not written)
// Loads throw "XFile: LoadTypeVer: Serializable type mismatch.", "...version
// mismatch." and "XFile: File data load failed.".
//
// Tree forms: VarEnum "Value" and "Values" (list); VarList "ByVar" (value
// node) and "Items" (list of value nodes); VarTable "Vars" holding one value
// child per edit-order name that exists, then the list "EditOrder".
//
// Containers may hold each other (and, through the Lua class AnyVar, even
// themselves). Every walk over them (conversion, storage, plain forms,
// merge, copies, sizes) stops at kMaxVarNesting levels with the
// std::runtime_error kVarNestingError, and a Lua table that contains itself
// raises "VarTable: table contains itself"; nothing recurses without end.
// A list whose __len claims more than kMaxVarListLength elements is refused
// with kVarListLengthError: reading its missing elements runs no Lua, so no
// time budget would end that walk.
//
// Everything runs on the thread of the Lua state that uses it; nothing is
// locked.

#include "Core/KEType/KEType.h"
#include "Core/Script/AnyVar.h"
#include "Core/Script/Bind/LuaFwd.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

class XNode;

namespace ke
{
class XFile;
}

namespace ke::scene
{
inline constexpr int kMaxVarNesting = 64;
inline constexpr const char* kVarNestingError = "Script variables nested deeper than 64";
// The longest list a declaration walks (a "_serialize", an "_editOrder", a
// VarEnum's options); a longer one throws kVarListLengthError.
inline constexpr int64_t kMaxVarListLength = int64_t{1} << 20;
inline constexpr const char* kVarListLengthError = "Script variables: a list longer than 1048576 elements";

// Counts one level of a walk over containers; throws kVarNestingError past
// kMaxVarNesting levels.
class VarNestingScope
{
public:
    VarNestingScope();
    ~VarNestingScope();
    VarNestingScope(const VarNestingScope&) = delete;
    VarNestingScope& operator=(const VarNestingScope&) = delete;
};

// While one is in force on this thread, the binary loads of script
// variables take every item they make (list element, pair, choice name,
// name in an edit order) from its count and throw the short read's error
// when none is left; loads of this program's own files run without one.
// Each item costs 20 to 32 bytes of objects from one to three bytes, so a
// peer's 64 MiB message of empty items would make gigabytes.
class VarLoadAllowance
{
public:
    explicit VarLoadAllowance(uint32_t& items);
    ~VarLoadAllowance();
    VarLoadAllowance(const VarLoadAllowance&) = delete;
    VarLoadAllowance& operator=(const VarLoadAllowance&) = delete;

    // Takes `count` items from the allowance in force, if any.
    static void Take(uint32_t count);

private:
    uint32_t* m_outer;
};

class VarTable
{
public:
    VarTable() = default;
    // From a table: list mode when its "_serialize" is a table (the names it
    // lists, in order), else field mode (every string key; "_editOrder"
    // orders them). "_tooltip" gives the tooltips in both modes.
    explicit VarTable(const ke::lua::Table& table);
    // The Lua constructor: throws "VarTable: argument must be a table".
    static std::shared_ptr<VarTable> FromLua(const ke::lua::Object& value);

    // Keeps the saved values whose name and type the declaration still has;
    // see the merge rules in ScriptVars.cpp.
    void Merge(const std::shared_ptr<VarTable>& declared);
    // A new Lua table: every variable's plain form under its name.
    ke::lua::Reference GetPlainLua(lua_State* L) const;
    void SaveXFile(XFile& file) const;
    void LoadXFile(XFile& file);
    void XSer(XNode& node);
    size_t GetMemorySize() const;
    void GetReferencedAssets(AssetLinkSet& links) const;

    // By name, in byte-wise name order; never null.
    std::map<std::string, std::shared_ptr<AnyVar>> values;
    // Values the script no longer declares, kept for when it does again.
    std::map<std::string, std::shared_ptr<AnyVar>> removedValues;
    std::vector<std::string> editOrder;
    std::map<std::string, std::string> tooltips;
};

class VarList
{
public:
    VarList() = default;
    // The template is the conversion of `element` (KEAny::FromLuaObjNested);
    // when that fails it holds no value. The list starts empty.
    explicit VarList(const ke::lua::Object& element);

    // Appends the plain conversion of the value (KEAny::FromLuaObj); nothing
    // when it does not convert; throws "VarList.Add: type mismatch with
    // element type" when its type is not the template's.
    void Add(const ke::lua::Object& value);
    // 1-based; 0 and positions past the end change nothing.
    void Remove(uint64_t index);
    void Merge(const std::shared_ptr<VarList>& declared);
    // A new Lua array: the plain form of element i at i (nil for an element
    // without value).
    ke::lua::Reference GetPlainLua(lua_State* L) const;
    void SaveXFile(XFile& file) const;
    void LoadXFile(XFile& file);
    void XSer(XNode& node);
    void GetReferencedAssets(AssetLinkSet& links) const;

    // The template element: its type is the list's element type.
    AnyVar byVar;
    // The elements in order; never null.
    std::vector<std::shared_ptr<AnyVar>> values;
};

class VarEnum
{
public:
    VarEnum() = default;
    // The string elements of `options` (others skipped); the selection when
    // it is one of them, else the first, else "". Throws "VarEnum: first
    // argument must be a table of strings" when options is no table.
    VarEnum(const ke::lua::Object& options, const std::string& selection);

    const std::string& GetValue() const { return value; }
    // Selects the text when it is an option; otherwise nothing changes.
    void SetValue(const std::string& text);
    // Takes the declared options, keeping the selection while it is one.
    void Merge(const std::shared_ptr<VarEnum>& declared);
    void SaveXFile(XFile& file) const;
    void LoadXFile(XFile& file);
    void XSer(XNode& node);

    // The options, in declaration order.
    std::vector<std::string> values;
    // The selected option.
    std::string value;
};

// A deep copy: containers are copied with their contents (a list's template
// stays shared), every other value through its type's Copy.
std::shared_ptr<AnyVar> CloneVar(const AnyVar& source);

// The Lua length of the value at the stack index, through __len; throws
// "not a numeric type that fits exactly an integer (number maybe has
// significant decimals)" when it is no integer. Runs inside a protected
// call when not called from Lua.
int64_t LuaLengthChecked(lua_State* L, const ke::lua::Reference& value);
} // namespace ke::scene
