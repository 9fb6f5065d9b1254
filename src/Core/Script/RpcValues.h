#pragma once

// The value codec of both kinds of RPC: a script's call of its twin on the
// other side (Scene/ScriptRpc.cpp) and a window half's call of the other
// half (UI/UIRpc.cpp). A payload is a value count (one byte, or the byte 255
// and a u32) and then each value as a u16 type id and its bytes: float (1)
// as 4 bytes, int64 (6) as 8, bool (11) as 1, string (12) as a packed
// string, nil (135) as the id alone, every other type in the registry's
// binary form. A table (133) is two u16 sizing hints (its integer and its
// string keys, wrapping past 65,535), pairs of a key tag (1: u8 key, 2: i64
// key, 3: packed string key), key and value, and the end byte 0; a table
// met again inside the same argument is a reference (134) to the path of
// its first occurrence (".key" steps from the argument, integer keys in
// decimal).
//
// One table (RpcValues.cpp) says which ids each kind writes and reads. The
// reader trusts nothing: an id is judged before its body is read, every
// count against the bytes left, the tables' sizing hints against one
// allowance of the slots the whole payload could fill (many small tables
// claiming 65,535 keys each cost what they hold) and tables nest at most 64
// deep. Keys are not escaped, so two tables of one argument may share a
// path: a reference to it finds the first, and the writer refuses a
// reference to a later one, which the reader would take for the first. The
// register keeps each table's own key and a hash of its path, never the
// whole path: many tables under a long key cost that key once, not once for
// each table.
//
// Errors are std::runtime_error with the kind's texts (one table in
// RpcValues.cpp; Scene/Script.h and UI/UIRpc.h list them), or the XFile's
// short-data text "XFile: File data load failed.". Main thread only.

#include "Core/KEType/KEType.h"

#include <cstdint>
#include <string>
#include <vector>

struct lua_State;

namespace ke
{
class XFile;

namespace lua
{
class Reference;
} // namespace lua

// The two kinds of RPC; a type's row in the table says what each does with it.
enum class RpcKind : uint8_t
{
    Script,
    Window,
};

// What a kind carries besides the registry's values: values it sends as
// links to them (a script's assets and objects) and the links it resolves
// in its own world.
class RpcLinks
{
public:
    // Writes the value at the stack index, of that id, as its link and
    // returns true; false leaves it to the registry's binary form.
    virtual bool Write(lua_State* L, int index, KEType id, XFile& out) const = 0;
    // Pushes what a link of that id read from `in` stands for and returns
    // true; false leaves it to the registry.
    virtual bool Read(lua_State* L, KEType id, XFile& in) const = 0;

protected:
    ~RpcLinks() = default;
};

// True when the kind writes a value that claims this id; true when it reads
// a value of this id.
bool RpcWrites(RpcKind kind, KEType id);
bool RpcReads(RpcKind kind, KEType id);

// The count at the read position; every value takes at least its type id.
uint32_t ReadRpcCount(XFile& in);

// Appends the count and the `count` values of L's stack from `first` on,
// each an argument with a path space of its own; returns the count. No
// values append nothing, and a refused value nothing either.
uint32_t WriteRpcArgs(lua_State* L, int first, int count, std::string& out, RpcKind kind,
                      const RpcLinks* links = nullptr);
// Reads a count and that many values at the read position and appends one
// reference per value (nil included); on an error nothing is appended.
void ReadRpcArgs(lua_State* L, XFile& in, RpcKind kind, std::vector<lua::Reference>& out,
                 const RpcLinks* links = nullptr);
// The table slots that the values from the read position on may be
// pre-sized with in all: as many pairs as their bytes could hold.
uint64_t RpcPresizeSlots(const XFile& in);
// Reads one argument at the read position and pushes it; its tables take
// their slots from `presizeSlots`, which the values of one payload share
// (start it at RpcPresizeSlots after the count). A Lua error while pushing
// (out of memory) is the caller's to guard.
void ReadRpcValue(lua_State* L, XFile& in, RpcKind kind, uint64_t& presizeSlots, const RpcLinks* links = nullptr);
} // namespace ke
