// Lua tables that a peer's script hands over as script variables (a
// script's declarations, the values of its "serialize" table) through the
// conversion to a script variable, with the program's whole registry: a
// table naming a type by "ketype" converts as that type. The input builds
// the table: entry counts, string and integer keys (the names the readers
// look for among them), numbers, texts, booleans, nested tables, tables that
// hold one of their ancestors, vectors and colours. The conversion either
// fails or gives a value whose stored form loads and stores the same bytes,
// and handing it back to a script throws at worst; nothing stays on the Lua
// stack.

#include "Core/File/XFile.h"
#include "Core/KEType/KEType.h"
#include "Core/Lua/LuaRegCore.h"
#include "Core/Script/AnyVar.h"
#include "Core/Script/Bind/LuaBind.h"
#include "Core/Script/LuaDocClass.h"
#include "Core/System/LogSetup.h"
#include "FuzzCheck.h"
#include "Studio/Programs/Registration/Registration.h"

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{
// Deeper than the conversion's nesting limit (64), so that it is reached.
constexpr int kMaxDepth = 70;
const char* const kNames[] = {"_serialize", "_tooltip", "_editOrder", "ketype", "x", "y", "z", "w", "r", "g",
                              "b", "a", "value", "values", "name", "id", "hi", "lo", "path", "type"};

class Input
{
public:
    Input(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    bool Empty() const { return m_pos >= m_size; }
    uint8_t Byte() { return Empty() ? 0 : m_data[m_pos++]; }
    uint64_t Word()
    {
        uint64_t word = 0;
        for (int i = 0; i < 8; ++i)
            word |= uint64_t{Byte()} << (8 * i);
        return word;
    }
    double Number()
    {
        const uint64_t word = Word();
        double number;
        std::memcpy(&number, &word, sizeof number);
        return number;
    }
    std::string Text()
    {
        const size_t length = std::min<size_t>(Byte() % 32, m_size - std::min(m_pos, m_size));
        std::string text(reinterpret_cast<const char*>(m_data) + m_pos, length);
        m_pos += length;
        return text;
    }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_pos = 0;
};

void PushValue(lua_State* L, Input& in, int depth, std::vector<int>& open);

// A table of the input's entries; `open` holds the stack slots of the
// tables around it, which an entry may name again.
void PushTable(lua_State* L, Input& in, int depth, std::vector<int>& open)
{
    KE_FUZZ_CHECK(lua_checkstack(L, 8));
    lua_createtable(L, 0, 0);
    const int table = lua_gettop(L);
    open.push_back(table);
    const int entries = in.Byte() % 9;
    for (int i = 0; i < entries && !in.Empty(); ++i)
    {
        const uint8_t key = in.Byte();
        if (key & 1)
            lua_pushinteger(L, static_cast<int8_t>(in.Byte()));
        else if ((key >> 1) < std::size(kNames))
            lua_pushstring(L, kNames[key >> 1]);
        else
        {
            const std::string text = in.Text();
            lua_pushlstring(L, text.data(), text.size());
        }
        PushValue(L, in, depth + 1, open);
        if (lua_isnil(L, -1))
            lua_pop(L, 2);
        else
            lua_rawset(L, table);
    }
    open.pop_back();
}

void PushVector(lua_State* L, const char* className, int components, Input& in)
{
    lua_getglobal(L, className);
    for (int i = 0; i < components; ++i)
        lua_pushnumber(L, in.Number());
    std::string error;
    if (ke::lua::ProtectedCall(L, components, 1, &error) != LUA_OK)
        lua_pushnil(L);
}

void PushValue(lua_State* L, Input& in, int depth, std::vector<int>& open)
{
    switch (in.Byte() % 10)
    {
    case 0: lua_pushinteger(L, static_cast<int8_t>(in.Byte())); break;
    case 1: lua_pushinteger(L, static_cast<lua_Integer>(in.Word())); break;
    case 2: lua_pushnumber(L, in.Number()); break;
    case 3:
    {
        const std::string text = in.Text();
        lua_pushlstring(L, text.data(), text.size());
        break;
    }
    case 4: lua_pushboolean(L, in.Byte() & 1); break;
    case 5:
        if (depth < kMaxDepth)
            PushTable(L, in, depth, open);
        else
            lua_pushboolean(L, 1);
        break;
    case 6: lua_pushvalue(L, open[in.Byte() % open.size()]); break;
    case 7: PushVector(L, "Vec3", 3, in); break;
    case 8: PushVector(L, "Color", 4, in); break;
    // A type id as the value of any key, "ketype" among them.
    default: lua_pushinteger(L, in.Byte() | in.Byte() << 8); break;
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    ke::SetLogLevel(ke::CoreMessageLevel::Critical);
    ke::studio::RegisterCoreTypes();
    return 0;
}

namespace
{
// One state for all inputs: its registration costs far more than a run, and
// a run leaves nothing in it but garbage.
lua_State* SharedState()
{
    static ke::lua::State lua;
    static const bool registered = [] {
        ke::LuaDocClass::LuaDocBegin();
        ke::LuaReg_Core(ke::lua::StateView(lua.Lua()), false);
        return true;
    }();
    (void)registered;
    return lua.Lua();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    lua_State* L = SharedState();
    lua_gc(L, LUA_GCCOLLECT, 0);
    const int base = lua_gettop(L);

    Input in(data, size);
    std::vector<int> open;
    PushTable(L, in, 0, open);
    const ke::lua::Reference table(L, -1);
    lua_settop(L, base);

    ke::AnyVar variable;
    bool converted = false;
    try
    {
        converted = variable.FromLuaObjNested(table);
    }
    catch (const std::runtime_error&)
    {
        KE_FUZZ_CHECK(lua_gettop(L) == base);
        return 0;
    }
    KE_FUZZ_CHECK(lua_gettop(L) == base);
    if (!converted || variable.IsEmpty())
        return 0;

    ke::XFile stored;
    variable.SaveXFile(stored);
    ke::KEAny loaded;
    ke::XFile reader(stored.data.data(), stored.data.size());
    loaded.LoadXFile(reader);
    KE_FUZZ_CHECK(reader.Remaining() == 0);
    ke::XFile again;
    loaded.SaveXFile(again);
    KE_FUZZ_CHECK(again.data == stored.data);

    // A bare "LuaTable" value (an empty or a sparse table) has no class in
    // the state to go back as: that is an error, not a crash.
    try
    {
        (void)variable.GetValueLua(L);
    }
    catch (const std::runtime_error&)
    {
    }
    KE_FUZZ_CHECK(lua_gettop(L) == base);
    return 0;
}
