// The RPC value codec's writer and reader, and its table of type ids (see
// RpcValues.h).

#include "Core/Script/RpcValues.h"

#include "Core/File/XFile.h"
#include "Core/KEAny/KEAny.h"
#include "Core/KEType/CoreTypeIds.h"
#include "Core/Script/AnyVar.h"
#include "Core/Script/Bind/LuaBind.h"
#include "Core/Script/LuaUsertype.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace ke
{
namespace
{
namespace Id = CoreTypeId;

enum RpcUse : uint8_t
{
    kScriptWrites = 1,
    kScriptReads = 2,
    kWindowWrites = 4,
    kWindowReads = 8,
};
constexpr uint8_t kScript = kScriptWrites | kScriptReads;
constexpr uint8_t kWindow = kWindowWrites | kWindowReads;
constexpr uint8_t kBoth = kScript | kWindow;

struct RpcValueType
{
    KEType id;
    uint8_t uses;
};

// Every id a payload may carry, and which kind writes or reads it. A
// script's assets and objects are written as their links and never read as
// themselves; a table reference comes from the writer's walk alone, never
// from a value that claims it.
// clang-format off
constexpr RpcValueType kRpcValueTypes[] = {
    {Id::Float, kBoth}, {Id::Double, kBoth}, {Id::Int8, kBoth}, {Id::Int16, kBoth}, {Id::Int32, kBoth},
    {Id::Int64, kBoth}, {Id::UInt8, kBoth}, {Id::UInt16, kBoth}, {Id::UInt32, kBoth}, {Id::UInt64, kBoth},
    {Id::Bool, kBoth}, {Id::String, kBoth},

    {Id::Color, kBoth}, {Id::Vec2i, kBoth}, {Id::Vec2f, kBoth}, {Id::Vec2d, kBoth}, {Id::Vec3i, kBoth},
    {Id::Vec3f, kBoth}, {Id::Vec3d, kBoth}, {Id::Vec4i, kBoth}, {Id::Vec4f, kBoth}, {Id::Vec4d, kBoth},
    {Id::Recti, kBoth}, {Id::Rect, kBoth}, {Id::Rangei, kBoth}, {Id::Range, kBoth},
    {Id::Asset, kScriptWrites}, {Id::Guid, kScript},
    {Id::Mat3, kBoth}, {Id::Mat4, kBoth}, {Id::Quat, kBoth},
    {Id::LuaTable, kBoth}, {Id::LuaTableRef, kScriptReads | kWindowReads}, {Id::LuaNil, kScript | kWindowReads},
    {Id::AssetLink, kBoth},
    {Id::ServerObject, kWindow}, {Id::ServerComponent, kWindow},

    {Id::Object, kScriptWrites}, {Id::Hit, kScript}, {Id::ObjectLink, kScript},
    {Id::Prefab, kWindow}, {Id::VarTable, kWindow}, {Id::VarList, kWindow}, {Id::VarEnum, kWindow},

    {Id::Camera, kWindow}, {Id::Transform, kWindow}, {Id::Script, kWindow}, {Id::Mesh, kWindow},
    {Id::MeshRenderer, kWindow}, {Id::VoxelData, kWindow}, {Id::Sky, kWindow}, {Id::RigidBody, kWindow},
    {Id::BoxShape, kScript}, {Id::SphereShape, kScript}, {Id::CapsuleShape, kScript},
    {Id::CylinderShape, kScript}, {Id::PolygonShape, kScript}, {Id::PolyhedronShape, kScript},
};
// clang-format on

constexpr std::array<uint8_t, kKETypeCount> MakeUsesById()
{
    std::array<uint8_t, kKETypeCount> uses{};
    for (const RpcValueType& type : kRpcValueTypes)
        uses[type.id] = type.uses;
    return uses;
}

constexpr std::array<uint8_t, kKETypeCount> kUsesById = MakeUsesById();

constexpr int kMaxTableNesting = 64;
// The most tables one argument may hold. Beside its Lua table, each costs
// the reader some 200 bytes of path register and reference until the
// argument is read, from 9 bytes of payload: unbounded, one argument of a
// 64 MiB message would take gigabytes. Window and script calls carry a few
// records, far below.
constexpr size_t kMaxArgumentTables = size_t{1} << 18;
// A table pair takes at least a key tag, a key byte and a value's type id.
constexpr uint64_t kMinPairBytes = 4;

// The error texts of one kind, "{}" standing for what they name.
struct RpcDialect
{
    RpcKind kind;
    // + the type's name, "Invalid" for a value without one.
    const char* unsupported;
    // The name a read refusal gives id 0.
    const char* noTypeName;
    // A userdata without `ketype`, or a value the registry cannot convert.
    const char* notAValue;
    const char* tooDeep;
    const char* ambiguousPath;
    // + the key's Lua type name.
    const char* badKey;
    const char* unknownKeyTag;
    const char* unknownReference;
};

// By kind: the scripts' texts, then the windows'. A script's read refusal
// names id 0 as the name table does.
// clang-format off
constexpr RpcDialect kDialects[] = {
    {RpcKind::Script, "Unsupported RPC type : {}", "Unknown", "RPC: Invalid type in Lua object",
     "RPC: tables nested deeper than 64", "RPC: ambiguous table path '{}'",
     "Only string or integer are allowed as table keys ({}).", "Unknown LuaTableKeyType: {}.",
     "Unknown table reference id: {}"},
    {RpcKind::Window, "Unsupported CUI RPC type: {}", "Invalid", "Unsupported CUI RPC type: Invalid",
     "CUI RPC: tables nested deeper than 64", "CUI RPC: ambiguous table path '{}'",
     "CUI RPC: only string or integer table keys allowed", "CUI RPC: unknown table key type: {}",
     "CUI RPC: unknown table reference: {}"},
};
// clang-format on

const RpcDialect& DialectOf(RpcKind kind)
{
    return kDialects[kind == RpcKind::Script ? 0 : 1];
}

bool Uses(KEType id, uint8_t use)
{
    return id < kKETypeCount && (kUsesById[id] & use) != 0;
}

[[noreturn]] void Fail(const std::string& text)
{
    throw std::runtime_error(text);
}

// The text with what it names in place of its "{}".
[[noreturn]] void Fail(std::string_view text, std::string_view what)
{
    std::string said(text);
    if (const size_t at = said.find("{}"); at != std::string::npos)
        said.replace(at, 2, what);
    Fail(said);
}

// A table path's hash: a polynomial over its bytes modulo 2^61 - 1, with a
// base drawn once per process, so that no peer can pick paths that collide.
// A path's hash extends from its parent's, so a table's costs its own key.
constexpr uint64_t kPathPrime = (uint64_t{1} << 61) - 1;

uint64_t PathHashBase()
{
    static const uint64_t base = [] {
        std::random_device device;
        const uint64_t drawn = uint64_t{device()} << 32 | device();
        return drawn % (kPathPrime - 512) + 256;
    }();
    return base;
}

uint64_t ExtendPathHash(uint64_t hash, std::string_view bytes)
{
    const uint64_t base = PathHashBase();
    for (const char byte : bytes)
    {
        const unsigned __int128 product = static_cast<unsigned __int128>(hash) * base;
        uint64_t folded = static_cast<uint64_t>(product & kPathPrime) + static_cast<uint64_t>(product >> 61);
        folded = (folded & kPathPrime) + (folded >> 61) + static_cast<uint8_t>(byte) + 1;
        hash = folded >= kPathPrime ? folded - kPathPrime : folded;
    }
    return hash;
}

// The table register of one argument, on either side: each table's place,
// that is the table it is stored in (kNone for the argument itself) and its
// own key's text, with the hash and length of its whole path. No whole path
// is kept: many tables under a long key cost that key once, not once each.
// Keys are not escaped, so two tables may share a path: the first one
// registered under it is the one a reference to that path finds.
class TablePaths
{
public:
    static constexpr uint32_t kNone = ~uint32_t{0};

    struct Place
    {
        uint32_t parent = kNone;
        std::string_view key;
        uint64_t hash = 0;
        uint64_t length = 0;
    };

    // Where a value stored under that key text in a registered table stands.
    Place Child(uint32_t table, std::string_view key) const
    {
        const Entry& entry = m_tables[table];
        return {table, key, ExtendPathHash(ExtendPathHash(entry.hash, "."), key), entry.length + 1 + key.size()};
    }

    // Registers a table at the place; returns its number. A path is told
    // apart by its hash alone here, which no peer can steer: comparing
    // whole texts for every table that shares one would cost each of them
    // its whole path.
    uint32_t Add(const Place& place)
    {
        const auto table = static_cast<uint32_t>(m_tables.size());
        m_tables.push_back({place.parent, std::string(place.key), place.hash, place.length});
        m_byHash.try_emplace(place.hash, table);
        return table;
    }

    // Whether a reference to the table's path finds that table.
    bool FoundByPath(uint32_t table) const
    {
        const auto found = m_byHash.find(m_tables[table].hash);
        return found != m_byHash.end() && found->second == table;
    }

    // The table a reference to the path finds; kNone for none.
    uint32_t Find(std::string_view path) const
    {
        const auto found = m_byHash.find(ExtendPathHash(0, path));
        if (found == m_byHash.end() || m_tables[found->second].length != path.size() || Text(found->second) != path)
            return kNone;
        return found->second;
    }

    // The whole path: built only for a reference being written or read, or
    // for an error's text.
    std::string Text(uint32_t table) const
    {
        const Entry& entry = m_tables[table];
        std::string text(entry.length, '\0');
        size_t end = text.size();
        std::string_view key = entry.key;
        for (uint32_t at = entry.parent; at != kNone; at = m_tables[at].parent)
        {
            end -= key.size();
            std::copy(key.begin(), key.end(), text.begin() + static_cast<std::ptrdiff_t>(end));
            text[--end] = '.';
            key = m_tables[at].key;
        }
        return text;
    }

private:
    struct Entry
    {
        uint32_t parent;
        std::string key;
        uint64_t hash;
        uint64_t length;
    };

    std::vector<Entry> m_tables;
    std::unordered_map<uint64_t, uint32_t> m_byHash;
};

using Place = TablePaths::Place;

class Writer
{
public:
    Writer(lua_State* L, XFile& out, const RpcDialect& dialect, const RpcLinks* links)
        : m_L(L), m_out(out), m_dialect(dialect), m_links(links)
    {
    }

    void LuaValueToBuffer(int index, const Place& place, int depth)
    {
        lua_State* L = m_L;
        index = lua_absindex(L, index);
        switch (lua_type(L, index))
        {
        case LUA_TNIL:
        case LUA_TNONE:
            m_out.WriteUInt16(Id::LuaNil);
            return;
        case LUA_TBOOLEAN:
            m_out.WriteUInt16(Id::Bool);
            m_out.WriteBool(lua_toboolean(L, index) != 0);
            return;
        case LUA_TNUMBER:
            if (lua_isinteger(L, index))
            {
                m_out.WriteUInt16(Id::Int64);
                m_out.WriteUInt64(static_cast<uint64_t>(lua_tointeger(L, index)));
            }
            else
            {
                m_out.WriteUInt16(Id::Float);
                m_out.WriteFloat(static_cast<float>(lua_tonumber(L, index)));
            }
            return;
        case LUA_TSTRING:
        {
            size_t length = 0;
            const char* text = lua_tolstring(L, index, &length);
            m_out.WriteUInt16(Id::String);
            m_out.WritePackedString(std::string_view(text, length));
            return;
        }
        case LUA_TTABLE:
        case LUA_TUSERDATA:
            break;
        default:
            // Functions, threads and light userdata have no type.
            Unsupported(0);
        }
        const lua::Reference value(L, index);
        const KEType id = lua::GetTypeFromSolObj(value);
        if (id == Id::LuaTable)
        {
            // A userdata without `ketype` is nothing the other side could
            // rebuild, and walking it would run its metamethods.
            if (lua_type(L, index) != LUA_TTABLE)
                Fail(m_dialect.notAValue);
            Table(index, place, depth);
            return;
        }
        if (!RpcWrites(m_dialect.kind, id))
            Unsupported(id);
        if (m_links && m_links->Write(L, index, id, m_out))
            return;
        KEAny converted;
        if (!LuaToKEAny(converted, value) || converted.IsEmpty())
            Fail(m_dialect.notAValue);
        converted.SaveXFile(m_out);
    }

private:
    [[noreturn]] void Unsupported(KEType id) const
    {
        Fail(m_dialect.unsupported, id == 0 ? "Invalid" : KETypeToName(id));
    }

    void Table(int index, const Place& place, int depth)
    {
        lua_State* L = m_L;
        const void* identity = lua_topointer(L, index);
        if (const auto seen = m_tableOf.find(identity); seen != m_tableOf.end())
        {
            // The reader would take the path for the first table under it.
            if (!m_paths.FoundByPath(seen->second))
                Fail(m_dialect.ambiguousPath, m_paths.Text(seen->second));
            m_out.WriteUInt16(Id::LuaTableRef);
            m_out.WritePackedString(m_paths.Text(seen->second));
            return;
        }
        if (depth >= kMaxTableNesting || !lua_checkstack(L, 4))
            Fail(m_dialect.tooDeep);
        // Recorded before its pairs, so that a table inside itself is a
        // reference to this path.
        const uint32_t self = m_paths.Add(place);
        m_tableOf.emplace(identity, self);
        m_out.WriteUInt16(Id::LuaTable);
        const uint64_t counts = m_out.data.size();
        m_out.WriteUInt16(0);
        m_out.WriteUInt16(0);
        uint32_t integerKeys = 0;
        uint32_t stringKeys = 0;
        std::string decimal;
        lua_pushnil(L);
        while (lua_next(L, index) != 0)
        {
            std::string_view keyText;
            const int keyType = lua_type(L, -2);
            if (keyType == LUA_TNUMBER && lua_isinteger(L, -2))
            {
                const lua_Integer key = lua_tointeger(L, -2);
                if (key >= 0 && key <= 255)
                {
                    m_out.WriteUInt8(1);
                    m_out.WriteUInt8(static_cast<uint8_t>(key));
                }
                else
                {
                    m_out.WriteUInt8(2);
                    m_out.WriteUInt64(static_cast<uint64_t>(key));
                }
                decimal = std::to_string(key);
                keyText = decimal;
                ++integerKeys;
            }
            else if (keyType == LUA_TSTRING)
            {
                size_t length = 0;
                const char* key = lua_tolstring(L, -2, &length);
                m_out.WriteUInt8(3);
                keyText = std::string_view(key, length);
                m_out.WritePackedString(keyText);
                ++stringKeys;
            }
            else
                Fail(m_dialect.badKey, lua_typename(L, keyType));
            LuaValueToBuffer(lua_gettop(L), m_paths.Child(self, keyText), depth + 1);
            lua_pop(L, 1);
        }
        m_out.WriteUInt8(0);
        // The counts are sizing hints only: they wrap past 65,535.
        m_out.PatchUInt16(counts, static_cast<uint16_t>(integerKeys));
        m_out.PatchUInt16(counts + 2, static_cast<uint16_t>(stringKeys));
    }

    lua_State* m_L;
    XFile& m_out;
    const RpcDialect& m_dialect;
    const RpcLinks* m_links;
    // Every table of the argument written so far, and where each was first
    // written, by its identity.
    TablePaths m_paths;
    std::unordered_map<const void*, uint32_t> m_tableOf;
};

class Reader
{
public:
    Reader(lua_State* L, XFile& in, const RpcDialect& dialect, const RpcLinks* links, uint64_t& presizeSlots)
        : m_L(L), m_in(in), m_dialect(dialect), m_links(links), m_presizeSlots(presizeSlots)
    {
    }

    void LuaValueFromBuffer(const Place& place, int depth)
    {
        lua_State* L = m_L;
        // The id is judged before any of its bytes are read: a refused
        // type's loader never sees the peer's bytes.
        const uint16_t id = m_in.ReadUInt16();
        if (!RpcReads(m_dialect.kind, id))
            Unsupported(id);
        switch (id)
        {
        case Id::Float:
            lua_pushnumber(L, m_in.ReadFloat());
            return;
        case Id::Int64:
            lua_pushinteger(L, static_cast<lua_Integer>(m_in.ReadUInt64()));
            return;
        case Id::Bool:
            lua_pushboolean(L, m_in.ReadBool() ? 1 : 0);
            return;
        case Id::LuaNil:
            lua_pushnil(L);
            return;
        case Id::String:
        {
            std::string text;
            m_in.ReadPackedString(text);
            lua_pushlstring(L, text.data(), text.size());
            return;
        }
        case Id::LuaTable:
            Table(place, depth);
            return;
        case Id::LuaTableRef:
        {
            std::string target;
            m_in.ReadPackedString(target);
            const uint32_t found = m_paths.Find(target);
            if (found == TablePaths::kNone)
                Fail(m_dialect.unknownReference, target);
            m_tables[found].Push(L);
            return;
        }
        default:
        {
            if (m_links && m_links->Read(L, id, m_in))
                return;
            KEAny value;
            if (!value.LoadXFileAs(m_in, id))
                Unsupported(id);
            // A kind this state gives no Lua form (its class was never
            // bound here) is refused as a kind the reader cannot take.
            try
            {
                value.ToLuaObj(L).Push(L);
            }
            catch (const lua::detail::ClassNotBound&)
            {
                Unsupported(id);
            }
            return;
        }
        }
    }

private:
    [[noreturn]] void Unsupported(KEType id) const
    {
        Fail(m_dialect.unsupported, id == 0 ? m_dialect.noTypeName : KETypeToName(id));
    }

    void Table(const Place& place, int depth)
    {
        lua_State* L = m_L;
        if (depth >= kMaxTableNesting || !lua_checkstack(L, 4))
            Fail(m_dialect.tooDeep);
        if (m_tables.size() >= kMaxArgumentTables)
            Fail("XFile: File data load failed.");
        const uint16_t integerKeys = m_in.ReadUInt16();
        const uint16_t stringKeys = m_in.ReadUInt16();
        // The hints are the peer's: every table of the payload draws its
        // slots from one allowance of what the payload's bytes could fill,
        // so many small tables claiming 65,535 keys cost what they hold.
        const uint64_t room = std::min(m_presizeSlots, m_in.Remaining() / kMinPairBytes);
        const uint64_t integerSlots = std::min<uint64_t>(integerKeys, room);
        const uint64_t stringSlots = std::min<uint64_t>(stringKeys, room - integerSlots);
        m_presizeSlots -= integerSlots + stringSlots;
        lua_createtable(L, static_cast<int>(integerSlots), static_cast<int>(stringSlots));
        const uint32_t self = m_paths.Add(place);
        m_tables.emplace_back(L, -1);
        std::string key;
        for (;;)
        {
            const uint8_t tag = m_in.ReadUInt8();
            if (tag == 0)
                return;
            if (tag == 1)
            {
                const uint8_t small = m_in.ReadUInt8();
                lua_pushinteger(L, small);
                key = std::to_string(small);
            }
            else if (tag == 2)
            {
                const auto wide = static_cast<int64_t>(m_in.ReadUInt64());
                lua_pushinteger(L, wide);
                key = std::to_string(wide);
            }
            else if (tag == 3)
            {
                m_in.ReadPackedString(key);
                lua_pushlstring(L, key.data(), key.size());
            }
            else
                Fail(m_dialect.unknownKeyTag, std::to_string(tag));
            LuaValueFromBuffer(m_paths.Child(self, key), depth + 1);
            lua_rawset(L, -3);
        }
    }

    lua_State* m_L;
    XFile& m_in;
    const RpcDialect& m_dialect;
    const RpcLinks* m_links;
    // The tables of the argument read so far, by their numbers in m_paths.
    TablePaths m_paths;
    std::vector<lua::Reference> m_tables;
    uint64_t& m_presizeSlots;
};
} // namespace

bool RpcWrites(RpcKind kind, KEType id)
{
    return Uses(id, kind == RpcKind::Script ? kScriptWrites : kWindowWrites);
}

bool RpcReads(RpcKind kind, KEType id)
{
    return Uses(id, kind == RpcKind::Script ? kScriptReads : kWindowReads);
}

uint32_t ReadRpcCount(XFile& in)
{
    uint32_t count = in.ReadUInt8();
    if (count == 255)
        count = in.ReadUInt32();
    if (count > in.Remaining() / 2)
        Fail("XFile: File data load failed.");
    return count;
}

uint64_t RpcPresizeSlots(const XFile& in)
{
    return in.Remaining() / kMinPairBytes;
}

uint32_t WriteRpcArgs(lua_State* L, int first, int count, std::string& out, RpcKind kind, const RpcLinks* links)
{
    if (count <= 0)
        return 0;
    const auto values = static_cast<uint32_t>(count);
    XFile bytes;
    if (values < 255)
        bytes.WriteUInt8(static_cast<uint8_t>(values));
    else
    {
        bytes.WriteUInt8(255);
        bytes.WriteUInt32(values);
    }
    lua::StackGuard top(L);
    first = lua_absindex(L, first);
    for (int i = 0; i < count; ++i)
        Writer(L, bytes, DialectOf(kind), links).LuaValueToBuffer(first + i, Place{}, 0);
    // Appended only once the whole call is written.
    out.append(bytes.data);
    return values;
}

void ReadRpcArgs(lua_State* L, XFile& in, RpcKind kind, std::vector<lua::Reference>& out, const RpcLinks* links)
{
    std::vector<lua::Reference> values;
    lua::Guarded(L, [&](lua_State* S) {
        lua::StackGuard top(S);
        const uint32_t count = ReadRpcCount(in);
        values.reserve(count);
        if (!lua_checkstack(S, 4))
            Fail(DialectOf(kind).tooDeep);
        uint64_t presizeSlots = RpcPresizeSlots(in);
        for (uint32_t i = 0; i < count; ++i)
        {
            ReadRpcValue(S, in, kind, presizeSlots, links);
            values.emplace_back(S, -1);
            lua_pop(S, 1);
        }
    });
    out.insert(out.end(), std::make_move_iterator(values.begin()), std::make_move_iterator(values.end()));
}

void ReadRpcValue(lua_State* L, XFile& in, RpcKind kind, uint64_t& presizeSlots, const RpcLinks* links)
{
    Reader(L, in, DialectOf(kind), links, presizeSlots).LuaValueFromBuffer(Place{}, 0);
}
} // namespace ke
