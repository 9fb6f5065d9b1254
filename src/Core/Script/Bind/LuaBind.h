#pragma once

// The binding layer between native code and Lua 5.4, written over the C API.
//
// - State owns a Lua state; StateView is a handle to one (any of its threads).
// - Reference (everyday name Object) keeps a Lua value alive from C++; Table
//   and Function add the operations of their kind. A reference may outlive
//   its state: once the state is closed it is empty and releases nothing.
// - Usertype<T> binds a native class with a short declaration: instances held
//   by value, by raw pointer or by std::shared_ptr; member and static
//   functions whose overloads are tried in registration order; read-only and
//   read-write properties; metamethods; base classes. A userdata is
//   recognised only by the identity of its metatable, which scripts can
//   neither reach nor forge, so no script makes one type pass for another.
// - Every function bound here catches C++ exceptions at its boundary and
//   raises them as Lua errors carrying their text. Lua errors are C++
//   exceptions in the C++ build of Lua and unwind native frames cleanly.
// - Stack<T> is the check, read and push of one C++ type. Specialising it
//   gives a class its own argument rules (the Vec3 and Color interchange).
//
// Native code that touches script-controlled values (indexed reads and
// writes of tables, calls) outside a call from Lua runs them inside a
// protected call, so a raising metamethod becomes a C++ exception
// (std::runtime_error with the Lua message) instead of a panic.

#include "Core/Script/Bind/LuaApi.h"
#include "Core/Script/Bind/LuaFwd.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

template <typename T>
struct TVector3;
template <typename T>
struct TVector4;
namespace ke
{
struct Colorf;
}

namespace ke::lua
{
namespace detail
{
struct ClassInfo;
// Whether the state is still open; every reference to it holds this.
struct StateLife
{
    bool alive = true;
};
} // namespace detail


// ---------------------------------------------------------------------------
// Checks

// Why a value failed a check: the Lua type the check wanted (LUA_TNUMBER,
// LUA_TUSERDATA, ...), the one it found, and the reason.
struct CheckFailure
{
    int expected = LUA_TNONE;
    int actual = LUA_TNONE;
    const char* message = "";
};

// "stack index 2, expected userdata, received number: <reason>".
std::string DescribeFailure(lua_State* L, int index, const CheckFailure& failure);

// A check's handler: state, stack index, expected type, actual type, reason.
using ArgHandler = void (*)(lua_State* L, int index, int expected, int actual, const char* message);
// Does nothing: the check only answers false.
void NoPanic(lua_State* L, int index, int expected, int actual, const char* message);
// Raises the argument error described by DescribeFailure as a Lua error.
[[noreturn]] void RaiseArgError(lua_State* L, int index, int expected, int actual, const char* message);

// Check, read and push of one C++ type. The primary template serves bound
// classes (see UsertypeStack in Bind/Stack.h); numbers, booleans, strings,
// std::optional and references have their own. Check never raises; Get
// assumes a passed check.
template <typename T>
struct Stack;

// The Vec3 and Color rules (Core/Script/LuaVectorChecks.h) replace the
// plain class checks of these two classes; that header must be included
// wherever either class crosses into or out of Lua.
template <>
struct Stack<TVector3<float>>;
template <>
struct Stack<ke::Colorf>;

// A nil value to push or return.
struct Nil
{
};

// The arguments of a bound function from a stack index on; as the last
// parameter it takes every remaining argument.
struct VariadicArgs
{
    lua_State* L = nullptr;
    int first = 1;
    int count = 0;
};

// ---------------------------------------------------------------------------
// Protected calls

struct ProtectedResult
{
    bool ok = true;
    // The error message followed by the traceback when the call failed.
    std::string error;
    // The values the call returned.
    std::vector<Reference> values;

    explicit operator bool() const { return ok; }
};

// Calls the function below `nargs` arguments on the stack, with a traceback
// message handler. LUA_OK leaves `nresults` results (LUA_MULTRET for all);
// any other status leaves nothing and stores the message with its traceback.
int ProtectedCall(lua_State* L, int nargs, int nresults, std::string* error);
// The message handler ProtectedCall installs: the message with its traceback.
int TracebackMessage(lua_State* L);
// A function, or a value whose metatable gives it a __call; false for a
// reference to no state.
bool IsCallable(const Reference& value);
// ProtectedCall for a caller that laid its stack out itself, with
// TracebackMessage at `handler`, below the function. Any status other than
// LUA_OK leaves the stack as it was below the function.
int ProtectedCallWith(lua_State* L, int handler, int nargs, int nresults, std::string* error);

// Runs native work that touches script-controlled values: called from Lua
// (inside a bound function) it runs directly; otherwise inside a protected
// call, and a Lua error (or a C++ exception) comes back as
// std::runtime_error with its message. The body must not use stack indices
// of its caller: it may run on a new frame. (Template, in Bind/Core.h.)
template <typename Body>
void Guarded(lua_State* L, Body&& body);
// The same protected run even when called from Lua, for work that must
// never raise a Lua error into its caller.
void RunProtected(lua_State* L, const std::function<void(lua_State*)>& body);

// Keeps the stack top of L and restores it when the scope ends. While an
// exception unwinds a native frame that Lua called, the stack is left
// alone: a Lua error keeps its message on top, and the protected call that
// catches the error (or the Lua error a C++ exception becomes) resets the
// stack. (Declared in LuaFwd.h, defined in Bind/Core.h.)

// ---------------------------------------------------------------------------
// References

// A Lua value kept alive in the registry of its state.
class Reference
{
public:
    Reference() noexcept = default;
    // Refers to the value at the stack index (nil included).
    Reference(lua_State* L, int index);
    Reference(const Reference& other);
    Reference(Reference&& other) noexcept;
    Reference& operator=(const Reference& other);
    Reference& operator=(Reference&& other) noexcept;
    ~Reference();

    // The thread to work on: the one running the innermost native call from
    // Lua, else the main thread; null when empty or once the state closed.
    lua_State* Lua() const;
    // Made from a value (nil included) of a state that is still open.
    bool HasValue() const;
    // Refers to a value other than nil in a state that is still open.
    bool Valid() const;
    // The Lua type; LUA_TNONE when empty or closed.
    int Type() const;
    // Pushes the value on a thread of its state; nil when empty or closed.
    // Returns the Lua type of what it pushed.
    int Push(lua_State* L) const
    {
        // Lua() without picking the thread: L is given. Inline: a received
        // call pushes several of these.
        if (m_life && m_life->alive && m_ref != LUA_NOREF)
            return lua_rawgeti(L, LUA_REGISTRYINDEX, m_ref);
        lua_pushnil(L);
        return LUA_TNIL;
    }
    void Reset();

    template <typename T>
    bool Is() const;
    // The value read as T; throws std::runtime_error with the check's reason.
    template <typename T>
    T As() const;

protected:
    lua_State* m_main = nullptr;
    int m_ref = LUA_NOREF;
    std::shared_ptr<detail::StateLife> m_life;
};

// A table, or a userdata that can be indexed.
class Table : public Reference
{
public:
    Table() noexcept = default;
    // Throws "value is not a table or a userdata that can behave like one".
    Table(lua_State* L, int index);
    static Table Create(lua_State* L, int arrayHint = 0, int fieldHint = 0);
    // A new array of the texts, from index 1.
    static Table CreateArray(lua_State* L, const std::vector<std::string>& texts);

    // Indexed read (metamethods apply). Throws when the value does not fit
    // V; a std::optional V reads a missing or ill-typed field as empty.
    template <typename V = Reference, typename K>
    V Get(K&& key) const;
    template <typename V = Reference, typename K>
    V RawGet(K&& key) const;
    // Indexed write (metamethods apply).
    template <typename K, typename V>
    void Set(K&& key, V&& value) const;
    template <typename K, typename V>
    void RawSet(K&& key, V&& value) const;
    // Stores a function of one or more forms (see PushFunction) under `name`.
    template <typename... F>
    void SetFunction(const std::string& name, F&&... forms) const;
    // Makes the table callable: the __call of its metatable (made when it
    // has none) becomes a function of the forms (see PushFunction), whose
    // first argument is the table itself.
    template <typename... F>
    void SetCall(const std::string& name, F&&... forms) const;
    // The raw length (no __len).
    size_t Length() const;
    // Visits every raw key and value: visit(Reference key, Reference value).
    template <typename Visit>
    void ForEach(Visit&& visit) const;
};

class Function : public Reference
{
public:
    Function() noexcept = default;
    // Throws unless the value is a function.
    Function(lua_State* L, int index);

    // A protected call with the traceback handler; never raises.
    template <typename... A>
    ProtectedResult Call(A&&... args) const;
};

// Pushes any value this layer knows: numbers, booleans, strings, Nil,
// references, bound classes by value, T* (raw pointer), std::shared_ptr<T>
// and std::reference_wrapper<T>.
template <typename V>
void Push(lua_State* L, V&& value);

// A userdata holding a std::shared_ptr to an object of exactly T (not a
// class that only declares T as a base, not a value or a raw pointer):
// copies that pointer into `out` and gives true; false for anything else.
template <typename T>
bool ReadExactShared(lua_State* L, int index, std::shared_ptr<T>& out);

// A reference to a new Lua value made from any value Push accepts.
template <typename V>
Reference MakeReference(lua_State* L, V&& value);

// Pushes a function made of one or more forms (free functions, lambdas,
// member function pointers whose object is the first argument), tried in
// the given order. `name` ("Class::Method") opens its error messages.
template <typename... F>
void PushFunction(lua_State* L, std::string name, F&&... forms);

// Member data bound as a read-only property.
template <typename M>
struct ReadOnlyMember
{
    M member;
};
template <typename M>
ReadOnlyMember<M> ReadOnly(M member)
{
    return {member};
}

// ---------------------------------------------------------------------------
// States

class StateView
{
public:
    // L is any thread of a state made by State.
    explicit StateView(lua_State* L);

    lua_State* Lua() const { return m_L; }
    Table Globals() const;
    template <typename V = Reference>
    V Get(const std::string& name) const;
    template <typename V>
    void Set(const std::string& name, V&& value) const;
    template <typename... F>
    void SetFunction(const std::string& name, F&&... forms) const;
    Table CreateTable(int arrayHint = 0, int fieldHint = 0) const;

    // Binds T as the global class `name`, whose "new" refuses construction
    // until the caller adds constructors. Throws when T is bound already.
    template <typename T>
    Usertype<T> NewUsertype(const std::string& name) const;
    // Binds T as the class `name` without publishing it as a global: scripts
    // meet it only in the values that native code pushes.
    template <typename T>
    Usertype<T> NewHiddenUsertype(const std::string& name) const;

    // Loads a chunk (as text only, never precompiled) and runs it protected.
    ProtectedResult Run(std::string_view code, const std::string& chunkName = "=(run)") const;

protected:
    StateView() = default;

    lua_State* m_L = nullptr;
};

// Owns a Lua state. No library is opened: the owner opens what it allows.
class State : public StateView
{
public:
    State();
    ~State();
    State(const State&) = delete;
    State& operator=(const State&) = delete;
};

// ---------------------------------------------------------------------------
// Usertypes

// The binding of the native class T in one state. Names that begin with
// "__" are metamethods of the instances; "__index" and "__newindex" serve
// only keys that are no member.
template <typename T>
class Usertype
{
public:
    Usertype(lua_State* L, detail::ClassInfo* info) : m_L(L), m_info(info) {}

    // "new" and a call of the class table: factories returning T or
    // std::shared_ptr<T>, tried in order by argument count and checks.
    template <typename... F>
    Usertype& Constructors(F&&... factories);
    // A function of the class table, found on instances as well: member
    // function pointers (self first) and callables, tried in order.
    template <typename... F>
    Usertype& Function(std::string_view name, F&&... forms);
    // The same for overloaded members: each form matches only calls of
    // exactly its argument count whose arguments fit, in order; any other
    // call raises the unmatched-call error.
    template <typename... F>
    Usertype& Overloads(std::string_view name, F&&... forms);
    // Member data (read-write; read-only through ReadOnly), or a getter:
    // a const member function or a callable taking self (and, when it makes
    // a table, the lua_State* after it), or taking nothing for a property of
    // the class (readable from the class table).
    template <typename G>
    Usertype& Property(std::string_view name, G getter);
    // A getter and a setter (member function, callable(self, value), or
    // callable(value) for a property of the class).
    template <typename G, typename S>
    Usertype& Property(std::string_view name, G getter, S setter);
    // A plain field of the class table, read by instances as well.
    template <typename V>
    Usertype& Set(std::string_view name, V&& value);
    // A C++ base class: arguments of B (by value, reference, pointer or
    // shared pointer) accept T.
    template <typename B>
    Usertype& Base();
    // A base by value only: arguments of B taken by value or const
    // reference accept T through the conversion B(const T&).
    template <typename B, typename Convert>
    Usertype& Base(Convert toBase);

    Table ClassTable() const;
    const std::string& Name() const;

private:
    lua_State* m_L;
    detail::ClassInfo* m_info;
};
} // namespace ke::lua

#include "Core/Script/Bind/Stack.h"
#include "Core/Script/Bind/Function.h"
#include "Core/Script/Bind/Reference.h"
#include "Core/Script/Bind/Usertype.h"
