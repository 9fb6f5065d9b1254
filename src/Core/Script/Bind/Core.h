#pragma once

// Internals of the binding layer: the per-state record, the layout of the
// userdata this layer makes, and the boundary of every function Lua calls.

#include "Core/Script/Bind/LuaApi.h"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace ke::lua
{
struct CheckFailure;
}

namespace ke::lua::detail
{
// A small process-wide number per native type, the index of the per-state
// class table.
size_t NextTypeIndex();
template <typename T>
size_t TypeIndexOf()
{
    static const size_t index = NextTypeIndex();
    return index;
}

enum class HolderKind : uint8_t
{
    Value,
    Pointer,
    Shared,
};

// The head of every userdata of a bound class; the object (or the shared
// pointer) follows it, aligned for its type.
struct ClassInfo;
struct UserdataBlock
{
    // The class the userdata was made for (trusted only once its metatable
    // was found to be that class's).
    const ClassInfo* info = nullptr;
    // The native object; null once the userdata was finalised.
    void* object = nullptr;
    // The std::shared_ptr<T> of a Shared holder.
    void* shared = nullptr;
    void (*destroy)(UserdataBlock*) = nullptr;
    HolderKind holder = HolderKind::Value;
};

// How a class is seen as one of its bases.
struct BaseCast
{
    size_t base = 0;
    // C++ bases: the object as its base, and the shared pointer as one to
    // the base (out is a std::shared_ptr<B>).
    void* (*pointer)(void* derived) = nullptr;
    void (*shared)(const void* derivedShared, void* baseShared) = nullptr;
    // Every base: assigns the base view of the object to *baseOut (a B).
    std::function<void(const void* derived, void* baseOut)> value;
};

class Property
{
public:
    virtual ~Property() = default;
    // Pushes the value of self (the instance or the class table at `self`).
    virtual int Get(lua_State* L, int self) = 0;
    // Stores the value at `value` into self.
    virtual void Set(lua_State* L, int self, int value) = 0;

    std::string name;
    bool readOnly = false;
    // A property of the class rather than of an instance.
    bool ofClass = false;
};

struct ClassInfo
{
    std::string name;
    size_t type = 0;
    // The instance metatable, kept in the registry; its address identifies
    // the class of a userdata.
    const void* metatable = nullptr;
    int metatableRef = LUA_NOREF;
    int classTableRef = LUA_NOREF;
    int propertiesRef = LUA_NOREF;
    int indexFallbackRef = LUA_NOREF;
    int newIndexFallbackRef = LUA_NOREF;
    std::vector<BaseCast> bases;
    std::vector<std::unique_ptr<Property>> properties;

    const BaseCast* FindBase(size_t base) const
    {
        for (const BaseCast& cast : bases)
            if (cast.base == base)
                return &cast;
        return nullptr;
    }
};

// Kept in the extra space of the state (shared by all its threads).
struct StateData
{
    lua_State* main = nullptr;
    std::shared_ptr<StateLife> life = std::make_shared<StateLife>();
    std::vector<ClassInfo*> classByType;
    std::unordered_map<const void*, ClassInfo*> classByMetatable;
    std::vector<std::unique_ptr<ClassInfo>> classes;
    // Native frames entered from Lua that are running now. Inside one, a Lua
    // error is caught by the protected call that runs the script.
    int callDepth = 0;
    // The thread that entered the innermost of them (null outside): work
    // done for references runs on it, never on a thread that is suspended.
    lua_State* current = nullptr;

    lua_State* Active() const { return current ? current : main; }

    ClassInfo* Find(size_t type) const { return type < classByType.size() ? classByType[type] : nullptr; }
};

inline StateData* Data(lua_State* L)
{
    return *static_cast<StateData**>(lua_getextraspace(L));
}
// Throws when the state was not made by ke::lua::State.
StateData& RequireData(lua_State* L);

// A value whose class the state does not bind, so it has no Lua form there.
struct ClassNotBound : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

// Throws ClassNotBound "Lua: class not bound in this state: <type>".
ClassInfo& RequireClass(lua_State* L, size_t type, const char* typeName);

// The class of a userdata made by this layer, with its head; null for any
// other value (and for a finalised userdata).
ClassInfo* ClassOf(lua_State* L, int index, UserdataBlock** block);

// MatchUserdata for every case but a userdata of exactly the class.
bool MatchUserdataSlow(lua_State* L, int index, size_t type, UserdataBlock** block, const BaseCast** base,
                       CheckFailure* failure);

// The userdata at index as an object of the class `type`: exactly that
// class, or a class that declares it as a base. `base` is null for the
// class itself. On failure fills the failure and gives false.
inline bool MatchUserdata(lua_State* L, int index, size_t type, UserdataBlock** block, const BaseCast** base,
                          CheckFailure* failure)
{
    // Only this layer sets the class metatables, and only on full userdata,
    // so finding one identifies the value.
    void* raw = lua_touserdata(L, index);
    if (raw && lua_getmetatable(L, index))
    {
        const void* metatable = lua_topointer(L, -1);
        lua_pop(L, 1);
        const ClassInfo* wanted = Data(L)->Find(type);
        if (wanted && wanted->metatable == metatable)
        {
            auto* head = static_cast<UserdataBlock*>(raw);
            if (head->object)
            {
                *block = head;
                *base = nullptr;
                return true;
            }
        }
    }
    return MatchUserdataSlow(L, index, type, block, base, failure);
}

// The head and the base view of a userdata that passed MatchUserdata for
// the class `type`, without checking it again.
inline UserdataBlock* CheckedBlock(lua_State* L, int index)
{
    return static_cast<UserdataBlock*>(lua_touserdata(L, index));
}
inline const BaseCast* CheckedBase(const UserdataBlock* block, size_t type)
{
    return block->info->type == type ? nullptr : block->info->FindBase(type);
}

// Pushes the registry value of a reference.
inline void PushRef(lua_State* L, int ref)
{
    lua_rawgeti(L, LUA_REGISTRYINDEX, ref);
}

// True while the exception being handled is a Lua error.
bool IsLuaErrorInFlight();

// Marks a native frame entered from Lua on thread L.
struct CallScope
{
    CallScope(StateData* data, lua_State* L) : m_data(data), m_previous(data ? data->current : nullptr)
    {
        if (m_data)
        {
            ++m_data->callDepth;
            m_data->current = L;
        }
    }
    ~CallScope()
    {
        if (m_data)
        {
            --m_data->callDepth;
            m_data->current = m_previous;
        }
    }
    CallScope(const CallScope&) = delete;
    CallScope& operator=(const CallScope&) = delete;

private:
    StateData* m_data;
    lua_State* m_previous;
};

[[noreturn]] void RaiseMessage(lua_State* L, const std::string& message);

// Runs the body of a function that Lua called: a C++ exception becomes a
// Lua error with its text; a Lua error passes on.
template <typename Body>
int Boundary(lua_State* L, Body&& body)
{
    CallScope scope(Data(L), L);
    std::string failure;
    try
    {
        return body();
    }
    catch (const std::exception& error)
    {
        failure = error.what();
    }
    catch (...)
    {
        if (IsLuaErrorInFlight())
            throw;
        failure = "unknown C++ exception";
    }
    RaiseMessage(L, failure);
}

} // namespace ke::lua::detail

namespace ke::lua
{
namespace detail
{
// Guarded outside a native call from Lua: inside a protected call.
void RunGuarded(lua_State* L, const std::function<void(lua_State*)>& body);
} // namespace detail

template <typename Body>
void Guarded(lua_State* L, Body&& body)
{
    detail::StateData* data = detail::Data(L);
    if (data && data->callDepth > 0)
        body(L);
    else
        detail::RunGuarded(L, std::forward<Body>(body));
}

class StackGuard
{
public:
    // Outside every native frame of Lua's the stack is always restored, so
    // the exception count (a thread-local read) is taken only inside one: a
    // guard ends in the native frame it began in.
    explicit StackGuard(lua_State* L)
        : m_L(L), m_top(lua_gettop(L)), m_exceptions(InsideNativeFrame(L) ? std::uncaught_exceptions() : -1)
    {
    }
    ~StackGuard()
    {
        if (m_exceptions >= 0 && std::uncaught_exceptions() > m_exceptions)
            return;
        lua_settop(m_L, m_top);
    }
    StackGuard(const StackGuard&) = delete;
    StackGuard& operator=(const StackGuard&) = delete;

    // The top it restores.
    int Top() const { return m_top; }

private:
    static bool InsideNativeFrame(lua_State* L)
    {
        const detail::StateData* data = detail::Data(L);
        return data && data->callDepth > 0;
    }

    lua_State* m_L;
    int m_top;
    // -1 outside a native frame.
    int m_exceptions;
};
} // namespace ke::lua

