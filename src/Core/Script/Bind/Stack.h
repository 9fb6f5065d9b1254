/*
 * Moves values between C++ and the Lua stack. Stack<T> holds the basic test, read and push for a
 * type, and a type without its own specialization counts as a bound class living in a userdata.
 * Arg<P> builds on it for function parameters: Check tests a slot, Read fills a Holder, and Pass
 * hands the callee its argument from that Holder. Run Check first, since Read and Get repeat few
 * of its tests, and keep the Holder alive while the argument is in use.
 */
#pragma once

// Checks, reads and pushes of C++ values on the Lua stack (included by
// Core/Script/Bind/LuaBind.h).

#include "Core/Script/Bind/Core.h"

#include <concepts>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <utility>

namespace ke::lua
{
namespace detail
{
inline constexpr const char* kNotNumber = "not a numeric type";
inline constexpr const char* kNotInteger =
    "not a numeric type that fits exactly an integer (number maybe has significant decimals)";
inline constexpr const char* kNotBoolean = "not a boolean type";
inline constexpr const char* kNotString = "not a string";
inline constexpr const char* kNotFunction = "not a function";
inline constexpr const char* kNotUserdata = "value is not a valid userdata";
inline constexpr const char* kWrongUserdata = "value at this index does not properly reflect the desired type";
inline constexpr const char* kNotShared = "value is a userdata but is not the correct unique usertype";
inline constexpr const char* kMissingSelf =
    "sol: received nil for 'self' argument (use ':' for accessing member functions, make sure member variables are "
    "preceeded by the actual object with '.' syntax)";
inline constexpr const char* kNotTable = "value is not a table or a userdata that can behave like one";

// Returns false in every case, so a check can end in "test || Fail(...)". A null failure skips the
// report, which suits callers that only probe whether a value fits.
inline bool Fail(CheckFailure* failure, lua_State* L, int index, int expected, const char* message)
{
    if (failure)
    {
        failure->expected = expected;
        // For an index past the top this gives LUA_TNONE, not LUA_TNIL, so a missing argument can
        // be told from an explicit nil.
        failure->actual = lua_type(L, index);
        failure->message = message;
    }
    return false;
}

// Room for the head and an aligned T.
template <typename T>
void* NewBlock(lua_State* L, UserdataBlock*& block)
{
    // The extra alignof(T) - 1 bytes cover the largest shift the rounding below can cause, so T
    // fits wherever the head ends.
    const size_t size = sizeof(UserdataBlock) + alignof(T) - 1 + sizeof(T);
    void* raw = lua_newuserdatauv(L, size, 0);
    block = new (raw) UserdataBlock{};
    uintptr_t storage = reinterpret_cast<uintptr_t>(raw) + sizeof(UserdataBlock);
    // Rounds up to the next multiple of the alignment, which is a power of two. With alignment 16,
    // an address ending in 0x34 becomes 0x43 after adding 15, and clearing the low four bits gives
    // 0x40.
    storage = (storage + alignof(T) - 1) & ~(uintptr_t(alignof(T)) - 1);
    return reinterpret_cast<void*>(storage);
}

// Expects the userdata on top of the stack. The metatable is pushed above it, which is why the
// target is -2, and lua_setmetatable pops it again, leaving the userdata on top.
inline void SetClassMetatable(lua_State* L, const ClassInfo& info)
{
    PushRef(L, info.metatableRef);
    lua_setmetatable(L, -2);
}

// Ends an object built inside the block itself, so only the destructor runs and Lua frees the
// memory. The head is cleared first, so code reached from the destructor already sees a block
// without an object.
template <typename T>
void DestroyValue(UserdataBlock* block)
{
    T* object = static_cast<T*>(block->object);
    block->object = nullptr;
    block->destroy = nullptr;
    object->~T();
}

// Drops this block's share of the object; the object itself dies only if no other shared pointer
// holds it. The local copy of the pointer is needed because the head is cleared before the
// release.
template <typename T>
void DestroyShared(UserdataBlock* block)
{
    auto* shared = static_cast<std::shared_ptr<T>*>(block->shared);
    block->object = nullptr;
    block->shared = nullptr;
    block->destroy = nullptr;
    shared->~shared_ptr();
}

// Builds a T inside a new userdata and leaves it on top of the stack, with Lua owning the object.
// The class is looked up before the allocation, so a failure there leaves no userdata behind.
template <typename T, typename... A>
void PushNewValue(lua_State* L, A&&... args)
{
    ClassInfo& info = RequireClass(L, TypeIndexOf<T>(), typeid(T).name());
    UserdataBlock* block = nullptr;
    void* storage = NewBlock<T>(L, block);
    try
    {
        block->object = new (storage) T(std::forward<A>(args)...);
    }
    catch (...)
    {
        // The userdata has no metatable yet, so Lua will free it as plain memory and no destructor
        // runs on the T that was never finished. The pop restores the stack before the exception
        // goes on.
        lua_pop(L, 1);
        throw;
    }
    block->info = &info;
    block->holder = HolderKind::Value;
    block->destroy = &DestroyValue<T>;
    // Attached last, so a block carrying the class metatable always has its head filled in.
    SetClassMetatable(L, info);
}

// Wraps an object that stays owned by C++: no destroy function is set, so collecting the userdata
// leaves the object alone. The object must outlive every use from Lua. Each call makes a new
// userdata, even for the same address.
template <typename T>
void PushPointer(lua_State* L, T* object)
{
    if (!object)
    {
        lua_pushnil(L);
        return;
    }
    using Plain = std::remove_cv_t<T>;
    ClassInfo& info = RequireClass(L, TypeIndexOf<Plain>(), typeid(Plain).name());
    auto* block = new (lua_newuserdatauv(L, sizeof(UserdataBlock), 0)) UserdataBlock{};
    block->info = &info;
    // The head has one untyped pointer for const and non-const objects alike, so the constness of
    // T is not recorded in it.
    block->object = const_cast<Plain*>(object);
    block->holder = HolderKind::Pointer;
    SetClassMetatable(L, info);
}

// Stores a shared pointer inside the userdata, so Lua becomes one more owner. An empty pointer
// becomes nil instead of a userdata without an object.
template <typename T>
void PushShared(lua_State* L, std::shared_ptr<T> object)
{
    if (!object)
    {
        lua_pushnil(L);
        return;
    }
    ClassInfo& info = RequireClass(L, TypeIndexOf<T>(), typeid(T).name());
    UserdataBlock* block = nullptr;
    void* storage = NewBlock<std::shared_ptr<T>>(L, block);
    auto* shared = new (storage) std::shared_ptr<T>(std::move(object));
    block->info = &info;
    // The head keeps both the plain object pointer, for ordinary member access, and the shared
    // pointer, which SharedArg needs to hand out further ownership.
    block->object = shared->get();
    block->shared = shared;
    block->holder = HolderKind::Shared;
    block->destroy = &DestroyShared<T>;
    SetClassMetatable(L, info);
}

// The object of a userdata of T or of a class with T as a C++ base.
template <typename T>
T* ObjectPointer(UserdataBlock* block, const BaseCast* base)
{
    // A null base means the userdata is of exactly T. Otherwise base->pointer must be set, because
    // a cast across multiple inheritance may change the address; the Check functions of the
    // callers refuse or handle bases without it.
    return static_cast<T*>(base ? base->pointer(block->object) : block->object);
}
} // namespace detail

// The rules of a bound class: a userdata of T (held by value, pointer or
// shared pointer) or of a class that declares T as a base.
template <typename T>
struct UsertypeStack
{
    // Arguments of this type follow the class rules (pointer access).
    static constexpr bool kClassRules = true;
    // The type is a bound class (references, pointers and shared pointers
    // to it are read as userdata).
    static constexpr bool kBoundClass = true;

    static bool Check(lua_State* L, int index, CheckFailure* failure)
    {
        detail::UserdataBlock* block = nullptr;
        const detail::BaseCast* base = nullptr;
        // A base that offers only a value conversion passes here too, because Get below can build
        // a T from it.
        return detail::MatchUserdata(L, index, detail::TypeIndexOf<T>(), &block, &base, failure);
    }

    // A copy of the value (a base view for a derived class).
    static T Get(lua_State* L, int index)
    {
        detail::UserdataBlock* block = detail::CheckedBlock(L, index);
        const detail::BaseCast* base = detail::CheckedBase(block, detail::TypeIndexOf<T>());
        if (!base)
            return *static_cast<const T*>(block->object);
        // With a pointer cast the T part of the derived object is copied directly. Without one, as
        // for a base declared with a conversion function, a default-constructed T is filled in by
        // that function.
        if (base->pointer)
            return *static_cast<const T*>(base->pointer(block->object));
        T value{};
        base->value(block->object, &value);
        return value;
    }

    // Builds a separate T in Lua, copied from an lvalue or moved from an rvalue; later changes to
    // the C++ value do not reach it.
    template <typename V>
    static void Push(lua_State* L, V&& value)
    {
        detail::PushNewValue<T>(L, std::forward<V>(value));
    }
};

// Also catches any class nobody has specialized. Deriving from UsertypeStack and setting
// kClassRules to false keeps a type a bound class but makes value parameters go through its own
// Get.
template <typename T>
struct Stack : UsertypeStack<T>
{
};

template <>
struct Stack<bool>
{
    static constexpr bool kClassRules = false;
    static bool Check(lua_State* L, int index, CheckFailure* failure)
    {
        return lua_type(L, index) == LUA_TBOOLEAN || detail::Fail(failure, L, index, LUA_TBOOLEAN, detail::kNotBoolean);
    }
    // Follows Lua truth rules when called without Check: nil and false give false, while 0 and the
    // empty string give true.
    static bool Get(lua_State* L, int index) { return lua_toboolean(L, index) != 0; }
    static void Push(lua_State* L, bool value) { lua_pushboolean(L, value ? 1 : 0); }
};

// Integers accept only Lua integers (2.0 does not fit) and keep the low bits
// of the 64-bit value for narrower types.
template <typename T>
    requires(std::is_integral_v<T> && !std::is_same_v<T, bool>)
struct Stack<T>
{
    static constexpr bool kClassRules = false;
    static bool Check(lua_State* L, int index, CheckFailure* failure)
    {
        return lua_isinteger(L, index) || detail::Fail(failure, L, index, LUA_TNUMBER, detail::kNotInteger);
    }
    // The cast wraps instead of failing: 300 read as uint8_t gives 44, and -1 read as uint32_t
    // gives 4294967295.
    static T Get(lua_State* L, int index) { return static_cast<T>(lua_tointeger(L, index)); }
    // An unsigned 64-bit value above the lua_Integer maximum appears in Lua as a negative number,
    // and reading it back as the same type restores it.
    static void Push(lua_State* L, T value) { lua_pushinteger(L, static_cast<lua_Integer>(value)); }
};

template <typename T>
    requires std::is_enum_v<T>
struct Stack<T>
{
    static constexpr bool kClassRules = false;
    static bool Check(lua_State* L, int index, CheckFailure* failure)
    {
        return lua_isinteger(L, index) || detail::Fail(failure, L, index, LUA_TNUMBER, detail::kNotInteger);
    }
    static T Get(lua_State* L, int index)
    {
        // Goes through the underlying type, so it wraps like a plain integer of that size. The
        // number is not compared with the declared enumerators.
        return static_cast<T>(static_cast<std::underlying_type_t<T>>(lua_tointeger(L, index)));
    }
    static void Push(lua_State* L, T value)
    {
        lua_pushinteger(L, static_cast<lua_Integer>(static_cast<std::underlying_type_t<T>>(value)));
    }
};

// Floating point accepts any Lua number, never a numeric string.
template <std::floating_point T>
struct Stack<T>
{
    static constexpr bool kClassRules = false;
    static bool Check(lua_State* L, int index, CheckFailure* failure)
    {
        // Tests the type itself because lua_isnumber would also accept a string such as "1.5". Lua
        // integers pass as well, since they share LUA_TNUMBER.
        return lua_type(L, index) == LUA_TNUMBER || detail::Fail(failure, L, index, LUA_TNUMBER, detail::kNotNumber);
    }
    static T Get(lua_State* L, int index) { return static_cast<T>(lua_tonumber(L, index)); }
    static void Push(lua_State* L, T value) { lua_pushnumber(L, static_cast<lua_Number>(value)); }
};

// Strings accept only Lua strings (numbers are not turned into text) and
// keep every byte, zero bytes included.
template <>
struct Stack<std::string>
{
    static constexpr bool kClassRules = false;
    static bool Check(lua_State* L, int index, CheckFailure* failure)
    {
        return lua_type(L, index) == LUA_TSTRING || detail::Fail(failure, L, index, LUA_TSTRING, detail::kNotString);
    }
    static std::string Get(lua_State* L, int index)
    {
        size_t length = 0;
        // On a number lua_tolstring would rewrite the stack slot into a string, which can upset a
        // table traversal if the slot is a key. Running Check first rules that out.
        const char* text = lua_tolstring(L, index, &length);
        return std::string(text, length);
    }
    static void Push(lua_State* L, const std::string& value) { lua_pushlstring(L, value.data(), value.size()); }
};

// A view into the Lua string, valid while the string is on the stack.
template <>
struct Stack<std::string_view>
{
    static constexpr bool kClassRules = false;
    static bool Check(lua_State* L, int index, CheckFailure* failure) { return Stack<std::string>::Check(L, index, failure); }
    static std::string_view Get(lua_State* L, int index)
    {
        size_t length = 0;
        const char* text = lua_tolstring(L, index, &length);
        return std::string_view(text, length);
    }
    static void Push(lua_State* L, std::string_view value) { lua_pushlstring(L, value.data(), value.size()); }
};

template <>
struct Stack<const char*>
{
    static constexpr bool kClassRules = false;
    static bool Check(lua_State* L, int index, CheckFailure* failure) { return Stack<std::string>::Check(L, index, failure); }
    // The pointer belongs to Lua and is usable only while the string stays reachable. Seen as a C
    // string, the text ends at its first zero byte.
    static const char* Get(lua_State* L, int index) { return lua_tostring(L, index); }
    // Lua copies the text, so the buffer may go away afterwards. A null pointer becomes nil, which
    // Check above does not accept back as a const char*.
    static void Push(lua_State* L, const char* value)
    {
        if (value)
            lua_pushstring(L, value);
        else
            lua_pushnil(L);
    }
};

template <>
struct Stack<Nil>
{
    static constexpr bool kClassRules = false;
    static bool Check(lua_State* L, int index, CheckFailure* failure)
    {
        // A missing argument counts as nil here.
        return lua_isnoneornil(L, index) || detail::Fail(failure, L, index, LUA_TNIL, "not nil");
    }
    static Nil Get(lua_State*, int) { return {}; }
    static void Push(lua_State* L, Nil) { lua_pushnil(L); }
};

template <>
struct Stack<Reference>
{
    static constexpr bool kClassRules = false;
    // Any value fits, and so does an empty slot, so a Reference parameter never rejects a call.
    static bool Check(lua_State*, int, CheckFailure*) { return true; }
    static Reference Get(lua_State* L, int index) { return Reference(L, index); }
    static void Push(lua_State* L, const Reference& value) { value.Push(L); }
};

template <>
struct Stack<Table>
{
    static constexpr bool kClassRules = false;
    static bool Check(lua_State* L, int index, CheckFailure* failure);
    static Table Get(lua_State* L, int index);
    static void Push(lua_State* L, const Table& value);
};

template <>
struct Stack<Function>
{
    static constexpr bool kClassRules = false;
    static bool Check(lua_State* L, int index, CheckFailure* failure)
    {
        return lua_type(L, index) == LUA_TFUNCTION ||
               detail::Fail(failure, L, index, LUA_TFUNCTION, detail::kNotFunction);
    }
    static Function Get(lua_State* L, int index);
    static void Push(lua_State* L, const Function& value);
};

// Reading one parameter of a bound function.
//   kSlots: stack slots taken (0 for lua_State*, -1 for VariadicArgs)
//   kOptional: may be left out at the end of the arguments
//   Check(L, index, failure), Read(L, index) -> Holder, Pass(Holder&)
namespace detail
{
// Asks for kBoundClass, not just for a class type: std::string is a class, but its Stack lacks the
// flag, so std::string& is still read by value through ValueArg.
template <typename T>
concept BoundClass = std::is_class_v<T> && requires { requires Stack<T>::kBoundClass; };

template <typename T>
concept ClassRules = BoundClass<T> && Stack<T>::kClassRules;

// A parameter read by value through Stack<U>.
template <typename U>
struct ValueArg
{
    static constexpr int kSlots = 1;
    static constexpr bool kOptional = false;
    using Holder = U;
    static bool Check(lua_State* L, int index, CheckFailure* failure) { return Stack<U>::Check(L, index, failure); }
    static Holder Read(lua_State* L, int index) { return Stack<U>::Get(L, index); }
    // Moves the value out, so a holder can be passed only once. The rvalue also binds to a const
    // reference parameter, which then refers to the holder.
    static U&& Pass(Holder& holder) { return std::move(holder); }
};

// A bound class taken by value or const reference: the object itself, or
// the base view of a derived one.
template <typename U>
struct ClassValueArg
{
    static constexpr int kSlots = 1;
    static constexpr bool kOptional = false;
    // Exactly one member is in use after Read: object points at the live object inside the
    // userdata, or is null and converted owns a base built for this call. object never points into
    // converted, as moving the holder would leave such a pointer dangling.
    struct Holder
    {
        const U* object = nullptr;
        std::conditional_t<std::is_copy_constructible_v<U>, std::optional<U>, bool> converted{};
    };
    static bool Check(lua_State* L, int index, CheckFailure* failure)
    {
        UserdataBlock* block = nullptr;
        const BaseCast* base = nullptr;
        if (!MatchUserdata(L, index, TypeIndexOf<U>(), &block, &base, failure))
            return false;
        // A class that cannot be copied has no room in its holder for a converted base, so a base
        // reachable only by value is refused here; Read would otherwise return a holder with no
        // object.
        if constexpr (!std::is_copy_constructible_v<U>)
            if (base && !base->pointer)
                return Fail(failure, L, index, LUA_TUSERDATA, kWrongUserdata);
        return true;
    }
    static Holder Read(lua_State* L, int index)
    {
        UserdataBlock* block = CheckedBlock(L, index);
        const BaseCast* base = CheckedBase(block, TypeIndexOf<U>());
        Holder holder;
        if (!base || base->pointer)
            holder.object = ObjectPointer<U>(block, base);
        else if constexpr (std::is_copy_constructible_v<U>)
        {
            // The conversion assigns into an existing object, so a default one is created first.
            holder.converted.emplace();
            base->value(block->object, &*holder.converted);
        }
        return holder;
    }
    static const U& Pass(Holder& holder)
    {
        if constexpr (std::is_copy_constructible_v<U>)
            if (!holder.object)
                return *holder.converted;
        return *holder.object;
    }
};

// A bound class by non-const reference or pointer: the object itself (or
// its C++ base); value conversions do not apply, since the callee may
// change the object.
template <typename U, bool kNilIsNull>
struct ClassPointerArg
{
    static constexpr int kSlots = 1;
    static constexpr bool kOptional = kNilIsNull;
    using Holder = U*;
    static bool Check(lua_State* L, int index, CheckFailure* failure)
    {
        // For pointers, nil or a missing argument means null. References skip this shortcut, so
        // nil goes on to the userdata match.
        if (kNilIsNull && lua_isnoneornil(L, index))
            return true;
        UserdataBlock* block = nullptr;
        const BaseCast* base = nullptr;
        // Classes are registered under their plain type, so const is removed before the lookup;
        // const U* and U* find the same class.
        if (!MatchUserdata(L, index, TypeIndexOf<std::remove_cv_t<U>>(), &block, &base, failure))
            return false;
        // A base with only a value conversion would yield a temporary, and changes made by the
        // callee would be lost with it.
        return !base || base->pointer || Fail(failure, L, index, LUA_TUSERDATA, kWrongUserdata);
    }
    static Holder Read(lua_State* L, int index)
    {
        if (kNilIsNull && lua_isnoneornil(L, index))
            return nullptr;
        UserdataBlock* block = CheckedBlock(L, index);
        return ObjectPointer<U>(block, CheckedBase(block, TypeIndexOf<std::remove_cv_t<U>>()));
    }
};

template <typename U>
struct ClassRefArg : ClassPointerArg<U, false>
{
    // Dereferences without a test, relying on Check having matched a userdata for this slot.
    static U& Pass(U*& holder) { return *holder; }
};

template <typename U>
struct ClassPtrArg : ClassPointerArg<U, true>
{
    static U* Pass(U*& holder) { return holder; }
};

// A shared pointer: a userdata that holds a shared pointer to the class (or
// to a class with it as a C++ base); nil gives an empty pointer.
template <typename U>
struct SharedArg
{
    static constexpr int kSlots = 1;
    static constexpr bool kOptional = true;
    using Holder = std::shared_ptr<U>;
    static bool Check(lua_State* L, int index, CheckFailure* failure)
    {
        if (lua_isnoneornil(L, index))
            return true;
        UserdataBlock* block = nullptr;
        const BaseCast* base = nullptr;
        if (!MatchUserdata(L, index, TypeIndexOf<std::remove_cv_t<U>>(), &block, &base, failure))
            return false;
        // Objects held by value or by plain pointer have no shared count to join, so they are
        // refused even when the class matches. A base needs its own shared cast, which a
        // conversion function alone does not provide.
        if (block->holder != HolderKind::Shared || (base && !base->shared))
            return Fail(failure, L, index, LUA_TUSERDATA, kNotShared);
        return true;
    }
    static Holder Read(lua_State* L, int index)
    {
        if (lua_isnoneornil(L, index))
            return {};
        UserdataBlock* block = CheckedBlock(L, index);
        const BaseCast* base = CheckedBase(block, TypeIndexOf<std::remove_cv_t<U>>());
        // The copy adds an owner for the length of the call: a count of 1 becomes 2, so the object
        // survives even if Lua collects the userdata meanwhile.
        if (!base)
            return *static_cast<const std::shared_ptr<U>*>(block->shared);
        std::shared_ptr<std::remove_cv_t<U>> converted;
        // The cast writes to a shared pointer of the plain base type; the return then adds const
        // if U has it. The result shares its count with the derived pointer.
        base->shared(block->shared, &converted);
        return converted;
    }
    static Holder& Pass(Holder& holder) { return holder; }
};

// std::optional<U>: nil, a missing argument or a value that does not fit
// reads as empty.
template <typename U, typename Inner>
struct OptionalArg
{
    static constexpr int kSlots = 1;
    static constexpr bool kOptional = true;
    using Holder = std::optional<U>;
    // Succeeds for any value because the real test happens in Read. In an overload set this
    // parameter therefore never rules a form out.
    static bool Check(lua_State*, int, CheckFailure*) { return true; }
    static Holder Read(lua_State* L, int index)
    {
        // For optional<int>, 5 gives 5, while "5" and 2.5 give an empty optional without an error.
        // The null failure keeps this probe silent.
        if (lua_isnoneornil(L, index) || !Inner::Check(L, index, nullptr))
            return std::nullopt;
        auto inner = Inner::Read(L, index);
        return std::optional<U>(Inner::Pass(inner));
    }
    static Holder&& Pass(Holder& holder) { return std::move(holder); }
};

// Declared ahead of its definition because ArgOf for std::optional names Arg<U> for the inner
// value.
template <typename P>
struct Arg;

// Chooses the reader by the bare parameter type: bound classes under class rules are referred to
// in place, other types are read as values, and the two forms below pick out optionals and shared
// pointers.
template <typename U>
struct ArgOf
{
    using type = std::conditional_t<ClassRules<U>, ClassValueArg<U>, ValueArg<U>>;
};
template <typename U>
struct ArgOf<std::optional<U>>
{
    using type = OptionalArg<U, Arg<U>>;
};
template <typename U>
struct ArgOf<std::shared_ptr<U>>
{
    using type = SharedArg<U>;
};

// By value, const reference and rvalue reference.
template <typename P>
struct Arg : ArgOf<std::remove_cvref_t<P>>::type
{
};

// Const references are left out on purpose of the constraint, so const U& takes ClassValueArg and
// accepts a base made by conversion, while U& insists on the real object.
template <typename U>
    requires(BoundClass<U> && !std::is_const_v<U>)
struct Arg<U&> : ClassRefArg<U>
{
};

template <typename U>
    requires BoundClass<std::remove_cv_t<U>>
struct Arg<U*> : ClassPtrArg<U>
{
};

// A full specialization wins over the pointer form above, so the state is passed straight through
// and never looked up as a userdata.
template <>
struct Arg<lua_State*>
{
    static constexpr int kSlots = 0;
    static constexpr bool kOptional = true;
    using Holder = lua_State*;
    static bool Check(lua_State*, int, CheckFailure*) { return true; }
    static Holder Read(lua_State* L, int) { return L; }
    static lua_State* Pass(Holder holder) { return holder; }
};

template <>
struct Arg<VariadicArgs>
{
    static constexpr int kSlots = -1;
    static constexpr bool kOptional = true;
    using Holder = VariadicArgs;
    static bool Check(lua_State*, int, CheckFailure*) { return true; }
    static Holder Read(lua_State* L, int index)
    {
        const int top = lua_gettop(L);
        // Counts the slots from index to the top: top 5 with index 3 gives 3, and top 2 with index
        // 3 gives 0 instead of a negative count.
        return VariadicArgs{L, index, top >= index ? top - index + 1 : 0};
    }
    static VariadicArgs Pass(Holder holder) { return holder; }
};

// These traits match only the bare type, so callers must strip const and references first, as Push
// does.
template <typename U>
struct IsSharedPtr : std::false_type
{
};
template <typename U>
struct IsSharedPtr<std::shared_ptr<U>> : std::true_type
{
};
template <typename U>
struct IsReferenceWrapper : std::false_type
{
};
template <typename U>
struct IsReferenceWrapper<std::reference_wrapper<U>> : std::true_type
{
};
template <typename U>
struct IsOptional : std::false_type
{
};
template <typename U>
struct IsOptional<std::optional<U>> : std::true_type
{
};
} // namespace detail

// Picks the Lua form from the static type. The special cases must come before the final Stack<D>
// branch, which would treat an unlisted class such as std::optional as a bound class. Plain values
// are copied or moved into Lua, whereas pointers and reference wrappers leave ownership in C++.
template <typename V>
void Push(lua_State* L, V&& value)
{
    using D = std::remove_cvref_t<V>;
    if constexpr (std::is_base_of_v<Reference, D>)
        value.Push(L);
    else if constexpr (std::is_same_v<D, std::nullopt_t> || std::is_same_v<D, std::nullptr_t>)
        lua_pushnil(L);
    else if constexpr (detail::IsOptional<D>::value)
    {
        // Calls Push again on the content, so an optional shared pointer still ends up in
        // PushShared.
        if (value)
            Push(L, *std::forward<V>(value));
        else
            lua_pushnil(L);
    }
    else if constexpr (detail::IsSharedPtr<D>::value)
        detail::PushShared(L, std::forward<V>(value));
    else if constexpr (detail::IsReferenceWrapper<D>::value)
        detail::PushPointer(L, &value.get());
    else if constexpr (std::is_pointer_v<D>)
    {
        using Pointee = std::remove_cv_t<std::remove_pointer_t<D>>;
        // Character pointers become Lua strings, while other pointers must point to a bound class.
        // String literals arrive as arrays and take the array branch below.
        if constexpr (std::is_same_v<Pointee, char>)
            Stack<const char*>::Push(L, value);
        else
            detail::PushPointer(L, value);
    }
    else if constexpr (std::is_array_v<D>)
        Stack<const char*>::Push(L, value);
    else
        Stack<D>::Push(L, std::forward<V>(value));
}

// Accepts only a userdata holding a shared pointer to exactly T. Unlike SharedArg it refuses
// derived classes, and on failure it returns false and leaves out unchanged.
template <typename T>
bool ReadExactShared(lua_State* L, int index, std::shared_ptr<T>& out)
{
    detail::UserdataBlock* block = nullptr;
    const detail::BaseCast* base = nullptr;
    if (!detail::MatchUserdata(L, index, detail::TypeIndexOf<T>(), &block, &base, nullptr) || base ||
        block->holder != detail::HolderKind::Shared)
        return false;
    out = *static_cast<const std::shared_ptr<T>*>(block->shared);
    return true;
}

// Checks the value at index as V (the rules of a parameter of type V).
template <typename V>
bool Check(lua_State* L, int index, CheckFailure* failure = nullptr)
{
    return detail::Arg<V>::Check(L, index, failure);
}

// Reads the value at index as V; throws std::runtime_error with the reason
// when it does not fit.
template <typename V>
V Read(lua_State* L, int index)
{
    using A = detail::Arg<V>;
    CheckFailure failure;
    // Must come before A::Read, which relies on the slot having passed. The message is built while
    // the value is still at index. For results that view Lua memory, such as std::string_view, the
    // caller has to keep the value on the stack while using them.
    if (!A::Check(L, index, &failure))
        throw std::runtime_error(DescribeFailure(L, index, failure));
    auto holder = A::Read(L, index);
    return V(A::Pass(holder));
}
} // namespace ke::lua
