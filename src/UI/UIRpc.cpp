// The UI RPC payload's writer and reader (see UIRpc.h).

#include "UI/UIRpc.h"

#include "Core/KEAny/KEAny.h"
#include "Core/Script/AnyVar.h"
#include "Core/Script/LuaLimits.h"
#include "Core/Script/LuaState.h"
#include "Core/Script/LuaUsertype.h"
#include "Core/System/Log.h"

#include <algorithm>
#include <stdexcept>

namespace ke::ui
{
namespace
{
constexpr uint16_t kFloat = 1;
constexpr uint16_t kInt64 = 6;
constexpr uint16_t kBool = 11;
constexpr uint16_t kString = 12;
constexpr uint16_t kLuaTable = 133;
constexpr uint16_t kLuaTableRef = 134;
constexpr uint16_t kLuaNil = 135;

constexpr const char* kTooDeep = "CUI RPC: tables nested deeper than 64";
constexpr const char* kShortData = "XFile: File data load failed.";

[[noreturn]] void Fail(const std::string& text)
{
    throw std::runtime_error(text);
}

[[noreturn]] void Unsupported(KEType id)
{
    Fail(std::string("Unsupported CUI RPC type: ") + (id == 0 ? "Invalid" : KETypeToName(id)));
}

[[noreturn]] void Ambiguous(const std::string& path)
{
    Fail("CUI RPC: ambiguous table path '" + path + "'");
}

void WriteCount(XFile& out, uint32_t count)
{
    if (count < 255)
        out.WriteUInt8(static_cast<uint8_t>(count));
    else
    {
        out.WriteUInt8(255);
        out.WriteUInt32(count);
    }
}

void WriteTable(lua_State* L, int index, XFile& out, const std::string& path, RpcWriteRegister& tables, int depth)
{
    const void* identity = lua_topointer(L, index);
    if (const auto seen = tables.pathOf.find(identity); seen != tables.pathOf.end())
    {
        out.WriteUInt16(kLuaTableRef);
        out.WritePackedString(seen->second);
        return;
    }
    if (depth >= kRpcMaxTableNesting || !lua_checkstack(L, 4))
        Fail(kTooDeep);
    if (!tables.paths.insert(path).second)
        Ambiguous(path);
    // Recorded before its pairs, so that a table inside itself is a
    // reference to this path.
    tables.pathOf.emplace(identity, path);
    out.WriteUInt16(kLuaTable);
    const uint64_t counts = out.data.size();
    out.WriteUInt16(0);
    out.WriteUInt16(0);
    uint32_t integerKeys = 0;
    uint32_t stringKeys = 0;
    lua_pushnil(L);
    while (lua_next(L, index) != 0)
    {
        std::string childPath = path;
        childPath.push_back('.');
        if (lua_type(L, -2) == LUA_TNUMBER && lua_isinteger(L, -2))
        {
            const lua_Integer key = lua_tointeger(L, -2);
            if (static_cast<uint64_t>(key) <= 255)
            {
                out.WriteUInt8(1);
                out.WriteUInt8(static_cast<uint8_t>(key));
            }
            else
            {
                out.WriteUInt8(2);
                out.WriteUInt64(static_cast<uint64_t>(key));
            }
            childPath.append(std::to_string(key));
            ++integerKeys;
        }
        else if (lua_type(L, -2) == LUA_TSTRING)
        {
            size_t length = 0;
            const char* key = lua_tolstring(L, -2, &length);
            out.WriteUInt8(3);
            out.WritePackedString(std::string_view(key, length));
            childPath.append(key, length);
            ++stringKeys;
        }
        else
            Fail("CUI RPC: only string or integer table keys allowed");
        EncodeRpcPayload(L, lua_gettop(L), out, childPath, tables, depth + 1);
        lua_pop(L, 1);
    }
    out.WriteUInt8(0);
    // The counts are sizing hints only: they wrap past 65,535.
    out.PatchUInt16(counts, static_cast<uint16_t>(integerKeys));
    out.PatchUInt16(counts + 2, static_cast<uint16_t>(stringKeys));
}

// The value count of a payload; every value takes at least its type id.
uint32_t ReadCount(XFile& in)
{
    uint32_t count = in.ReadUInt8();
    if (count == 255)
        count = in.ReadUInt32();
    if (count > in.Remaining() / 2)
        Fail(kShortData);
    return count;
}

void ReadValue(lua_State* L, XFile& in, const std::string& path, RpcReadRegister& tables, int depth);

void ReadTable(lua_State* L, XFile& in, const std::string& path, RpcReadRegister& tables, int depth)
{
    if (depth >= kRpcMaxTableNesting || !lua_checkstack(L, 4))
        Fail(kTooDeep);
    const uint16_t integerKeys = in.ReadUInt16();
    const uint16_t stringKeys = in.ReadUInt16();
    // A pair takes at least a tag, a key byte and a type id.
    const uint64_t room = in.Remaining() / 4;
    lua_createtable(L, static_cast<int>(std::min<uint64_t>(integerKeys, room)),
                    static_cast<int>(std::min<uint64_t>(stringKeys, room)));
    if (tables.contains(path))
        Ambiguous(path);
    tables.emplace(path, ke::lua::Reference(L, -1));
    for (;;)
    {
        const uint8_t tag = in.ReadUInt8();
        if (tag == 0)
            return;
        std::string childPath = path;
        childPath.push_back('.');
        if (tag == 1)
        {
            const uint8_t key = in.ReadUInt8();
            lua_pushinteger(L, key);
            childPath.append(std::to_string(key));
        }
        else if (tag == 2)
        {
            const auto key = static_cast<int64_t>(in.ReadUInt64());
            lua_pushinteger(L, key);
            childPath.append(std::to_string(key));
        }
        else if (tag == 3)
        {
            std::string key;
            in.ReadPackedString(key);
            lua_pushlstring(L, key.data(), key.size());
            childPath.append(key);
        }
        else
            Fail("CUI RPC: unknown table key type: " + std::to_string(tag));
        ReadValue(L, in, childPath, tables, depth + 1);
        lua_rawset(L, -3);
    }
}

void ReadValue(lua_State* L, XFile& in, const std::string& path, RpcReadRegister& tables, int depth)
{
    // The id is judged before any of its bytes are read: a refused type's
    // loader never sees the peer's bytes.
    const uint16_t id = in.ReadUInt16();
    if (!IsRpcValueType(id))
        Unsupported(id);
    switch (id)
    {
    case kFloat:
        lua_pushnumber(L, in.ReadFloat());
        return;
    case kInt64:
        lua_pushinteger(L, static_cast<lua_Integer>(in.ReadUInt64()));
        return;
    case kBool:
        lua_pushboolean(L, in.ReadBool() ? 1 : 0);
        return;
    case kString:
    {
        std::string text;
        in.ReadPackedString(text);
        lua_pushlstring(L, text.data(), text.size());
        return;
    }
    case kLuaTable:
        ReadTable(L, in, path, tables, depth);
        return;
    case kLuaTableRef:
    {
        std::string target;
        in.ReadPackedString(target);
        const auto found = tables.find(target);
        if (found == tables.end())
            Fail("CUI RPC: unknown table reference: " + target);
        found->second.Push(L);
        return;
    }
    case kLuaNil:
        lua_pushnil(L);
        return;
    default:
    {
        KEAny value;
        if (!value.LoadXFileAs(in, id))
            Unsupported(id);
        value.ToLuaObj(L).Push(L);
        return;
    }
    }
}
} // namespace

bool IsRpcValueType(KEType id)
{
    return (id >= 1 && id <= 12) || id == 101 || id == 103 || (id >= 105 && id <= 107) ||
           (id >= 109 && id <= 111) || (id >= 113 && id <= 118) || (id >= 122 && id <= 124) ||
           (id >= 133 && id <= 136) || id == 154 || id == 155 || (id >= 617 && id <= 620) ||
           (id >= 701 && id <= 706) || id == 709 || id == 710;
}

void EncodeRpcPayload(lua_State* L, int index, XFile& out, const std::string& path, RpcWriteRegister& tables,
                      int depth)
{
    index = lua_absindex(L, index);
    switch (lua_type(L, index))
    {
    case LUA_TNIL:
    case LUA_TNONE:
        out.WriteUInt16(kLuaNil);
        return;
    case LUA_TBOOLEAN:
        out.WriteUInt16(kBool);
        out.WriteBool(lua_toboolean(L, index) != 0);
        return;
    case LUA_TNUMBER:
        if (lua_isinteger(L, index))
        {
            out.WriteUInt16(kInt64);
            out.WriteUInt64(static_cast<uint64_t>(lua_tointeger(L, index)));
        }
        else
        {
            out.WriteUInt16(kFloat);
            out.WriteFloat(static_cast<float>(lua_tonumber(L, index)));
        }
        return;
    case LUA_TSTRING:
    {
        size_t length = 0;
        const char* text = lua_tolstring(L, index, &length);
        out.WriteUInt16(kString);
        out.WritePackedString(std::string_view(text, length));
        return;
    }
    case LUA_TTABLE:
    case LUA_TUSERDATA:
        break;
    default:
        // Functions, threads and light userdata have no type.
        Unsupported(0);
    }
    const ke::lua::Reference value(L, index);
    const KEType id = ke::lua::GetTypeFromSolObj(value);
    if (id == kLuaTable)
    {
        // A userdata without `ketype` is nothing the other side could
        // rebuild, and walking it would run its metamethods.
        if (lua_type(L, index) != LUA_TTABLE)
            Unsupported(0);
        WriteTable(L, index, out, path, tables, depth);
        return;
    }
    if (!IsRpcValueType(id) || id == kLuaTableRef || id == kLuaNil)
        Unsupported(id);
    KEAny converted;
    if (!LuaToKEAny(converted, value) || converted.IsEmpty())
        Unsupported(0);
    converted.SaveXFile(out);
}

void DecodeRpcPayload(lua_State* L, ke::lua::Reference& out, XFile& in, const std::string& path,
                      RpcReadRegister& tables)
{
    ke::lua::Guarded(L, [&](lua_State* S) {
        ke::lua::StackGuard top(S);
        if (!lua_checkstack(S, 4))
            Fail(kTooDeep);
        ReadValue(S, in, path, tables, 0);
        out = ke::lua::Reference(S, -1);
    });
}

uint32_t EncodeRpcArgs(lua_State* L, int skip, std::string& out)
{
    const int top = lua_gettop(L);
    if (top <= skip)
        return 0;
    const auto count = static_cast<uint32_t>(top - skip);
    XFile bytes;
    WriteCount(bytes, count);
    ke::lua::StackGuard guard(L);
    for (int index = skip + 1; index <= top; ++index)
    {
        RpcWriteRegister tables;
        EncodeRpcPayload(L, index, bytes, std::string(), tables);
    }
    // Appended only once the whole call is written.
    out.append(bytes.data);
    return count;
}

void DecodeRpcArgs(lua_State* L, XFile& in, std::vector<ke::lua::Reference>& out)
{
    if (in.Remaining() == 0)
        return;
    std::vector<ke::lua::Reference> values;
    ke::lua::Guarded(L, [&](lua_State* S) {
        ke::lua::StackGuard top(S);
        const uint32_t count = ReadCount(in);
        values.reserve(count);
        if (!lua_checkstack(S, 4))
            Fail(kTooDeep);
        for (uint32_t i = 0; i < count; ++i)
        {
            RpcReadRegister tables;
            ReadValue(S, in, std::string(), tables, 0);
            values.emplace_back(S, -1);
            lua_pop(S, 1);
        }
    });
    out.insert(out.end(), std::make_move_iterator(values.begin()), std::make_move_iterator(values.end()));
}

bool CallWithRpcValues(LuaState& lua, const ke::lua::Reference& function, const ke::lua::Reference& self,
                       const std::vector<ke::lua::Reference>& values)
{
    lua_State* L = lua.state->Lua();
    ke::lua::StackGuard top(L);
    // A Lua stack holds at most a million values.
    if (values.size() > 1000000 || !lua_checkstack(L, static_cast<int>(values.size()) + 4))
    {
        KE_LOG_WARN("UI RPC: too many arguments for the Lua stack ({})", values.size());
        return false;
    }
    lua.GetSafeCaller().Push(L);
    function.Push(L);
    self.Push(L);
    for (const ke::lua::Reference& value : values)
        value.Push(L);
    std::string error;
    LuaCallBudget budget(lua);
    if (ke::lua::ProtectedCall(L, static_cast<int>(values.size()) + 2, 0, &error) != LUA_OK)
        lua.ReportAndLogError(budget.Stopped() ? budget.Error() : error);
    return true;
}
} // namespace ke::ui
