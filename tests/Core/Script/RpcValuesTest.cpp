// The RPC value reader on payloads a peer builds by hand: the table paths it
// registers, and what they cost.

#include "Core/Script/RpcValues.h"

#include "Core/File/XFile.h"
#include "Core/KEType/CoreTypeIds.h"
#include "Core/Script/Bind/LuaBind.h"

#include "Support/HeapBytes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace ke
{
namespace
{
using test::HeapBytesInUse;

// Reads a Color as nil, noting the heap in use at that moment: the reader
// holds then all it registered for the tables before it.
class HeapProbe final : public RpcLinks
{
public:
    bool Write(lua_State*, int, KEType, XFile&) const override { return false; }
    bool Read(lua_State* L, KEType id, XFile&) const override
    {
        if (id != CoreTypeId::Color)
            return false;
        heapBytes = HeapBytesInUse();
        lua_pushnil(L);
        return true;
    }
    mutable size_t heapBytes = 0;
};

// The bytes of a payload, written pair by pair.
struct Payload
{
    XFile bytes;

    // A table with its two sizing hints (integer and string keys).
    Payload& Table(uint16_t integerKeys = 0, uint16_t stringKeys = 0)
    {
        return Id(CoreTypeId::LuaTable).U16(integerKeys).U16(stringKeys);
    }
    Payload& StringKey(const std::string& key)
    {
        bytes.WriteUInt8(3);
        bytes.WritePackedString(key);
        return *this;
    }
    Payload& IntegerKey(int64_t key)
    {
        bytes.WriteUInt8(2);
        bytes.WriteUInt64(static_cast<uint64_t>(key));
        return *this;
    }
    Payload& Reference(const std::string& path)
    {
        Id(CoreTypeId::LuaTableRef);
        bytes.WritePackedString(path);
        return *this;
    }
    Payload& End()
    {
        bytes.WriteUInt8(0);
        return *this;
    }
    Payload& Id(KEType id) { return U16(static_cast<uint16_t>(id)); }
    Payload& U16(uint16_t value)
    {
        bytes.WriteUInt16(value);
        return *this;
    }
};

// Reads one argument; the reader's error text, empty when it read it.
std::string Read(lua_State* L, Payload& payload, RpcKind kind, const RpcLinks* links = nullptr)
{
    std::string bytes;
    bytes.push_back(1);
    bytes.append(payload.bytes.data);
    XFile in(bytes.data(), bytes.size());
    std::vector<lua::Reference> values;
    try
    {
        ReadRpcArgs(L, in, kind, values, links);
    }
    catch (const std::runtime_error& error)
    {
        return error.what();
    }
    EXPECT_EQ(in.Remaining(), 0u);
    EXPECT_EQ(values.size(), 1u);
    return {};
}

// Many tables under one long key: each table's path holds the key, but the
// reader keeps the key once, not once per table, and the payload reads in
// about the memory of its own bytes. Both kinds read the same way.
TEST(RpcValuesTest, TablesUnderALongKeyCostTheKeyOnce)
{
    const std::string longKey(64 * 1024, 'k');
    constexpr int64_t kTables = 1024;
    for (const RpcKind kind : {RpcKind::Script, RpcKind::Window})
    {
        lua::State lua;
        Payload payload;
        payload.Table().StringKey(longKey).Table();
        for (int64_t i = 0; i < kTables; ++i)
            payload.IntegerKey(i).Table().End();
        // A reference to the last table under the long key finds it.
        payload.IntegerKey(-1).Reference("." + longKey + "." + std::to_string(kTables - 1));
        payload.IntegerKey(-2).Id(CoreTypeId::Color).End().End();
        HeapProbe probe;
        const size_t before = HeapBytesInUse();
        ASSERT_EQ(Read(lua.Lua(), payload, kind, &probe), "");
        // The paths alone would take 64 MiB.
        EXPECT_LT(probe.heapBytes - before, size_t{4} << 20);
    }
}

// Each table of an argument costs the reader far more than its 9 or so
// bytes: one argument holds at most 2^18 of them, the argument itself
// included, and one more is refused as a malformed payload.
TEST(RpcValuesTest, AnArgumentHoldsAtMostItsShareOfTables)
{
    constexpr int64_t kMaxTables = int64_t{1} << 18;
    for (const int64_t tables : {kMaxTables, kMaxTables + 1})
    {
        SCOPED_TRACE(tables);
        lua::State lua;
        Payload payload;
        payload.Table();
        for (int64_t i = 1; i < tables; ++i)
            payload.IntegerKey(i).Table().End();
        payload.End();
        EXPECT_EQ(Read(lua.Lua(), payload, RpcKind::Window),
                  tables > kMaxTables ? "XFile: File data load failed." : "");
    }
}

// Sizing hints are the peer's to choose: each of many small tables claiming
// 65,535 keys of both kinds may be pre-sized with no more slots than the
// whole payload could fill, within one argument and across arguments.
TEST(RpcValuesTest, SizingHintsCostNoMoreThanThePayloadCouldFill)
{
    constexpr int kTables = 1000;
    struct Case
    {
        const char* what;
        bool oneArgument;
    };
    for (const Case c : {Case{"tables inside one argument", true}, Case{"one table per argument", false}})
    {
        SCOPED_TRACE(c.what);
        Payload payload;
        if (c.oneArgument)
        {
            payload.bytes.WriteUInt8(1);
            payload.Table();
            for (int i = 0; i < kTables; ++i)
                payload.IntegerKey(i).Table(0xFFFF, 0xFFFF).End();
            payload.End();
        }
        else
        {
            payload.bytes.WriteUInt8(255);
            payload.bytes.WriteUInt32(kTables);
            for (int i = 0; i < kTables; ++i)
                payload.Table(0xFFFF, 0xFFFF).End();
        }
        lua::State lua;
        lua_State* L = lua.Lua();
        lua_gc(L, LUA_GCCOLLECT, 0);
        const size_t before = size_t(lua_gc(L, LUA_GCCOUNT, 0)) * 1024;
        XFile in(payload.bytes.data.data(), payload.bytes.data.size());
        std::vector<lua::Reference> values;
        ReadRpcArgs(L, in, RpcKind::Script, values);
        EXPECT_EQ(in.Remaining(), 0u);
        const size_t grown = size_t(lua_gc(L, LUA_GCCOUNT, 0)) * 1024 - before;
        // The tables themselves and their references, with the slots the
        // bytes could fill; unchecked hints would cost tens of megabytes.
        EXPECT_LT(grown, 64 * payload.bytes.data.size());
    }
}

// Paths that two tables share, or that no table has, however the keys
// spell them: a key holding a dot is one step of its path, and a shared
// path stands for the first table under it.
TEST(RpcValuesTest, PathsAreComparedAsTheirWholeText)
{
    struct Case
    {
        const char* what;
        void (*build)(Payload&);
        const char* error;
    };
    const Case cases[] = {
        {"a dotted key beside the steps it spells",
         [](Payload& p) {
             p.Table().StringKey("a.b").Table().End().StringKey("a").Table().StringKey("b").Table().End().End().End();
         },
         ""},
        {"the steps first, then the dotted key",
         [](Payload& p) {
             p.Table().StringKey("a").Table().StringKey("b").Table().End().End().StringKey("a.b").Table().End().End();
         },
         ""},
        {"a reference through a dotted key",
         [](Payload& p) {
             p.Table().StringKey("x.y").Table().StringKey("z").Table().End().End();
             p.StringKey("ref").Reference(".x.y.z").End();
         },
         ""},
        {"a reference to a path of the right length that no table has",
         [](Payload& p) {
             p.Table().StringKey("ab").Table().End();
             p.StringKey("ref").Reference(".ba").End();
         },
         "CUI RPC: unknown table reference: .ba"},
        {"a reference to the argument itself",
         [](Payload& p) { p.Table().StringKey("self").Reference("").End(); }, ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        lua::State lua;
        Payload payload;
        c.build(payload);
        EXPECT_EQ(Read(lua.Lua(), payload, RpcKind::Window), c.error);
    }
}
} // namespace
} // namespace ke
