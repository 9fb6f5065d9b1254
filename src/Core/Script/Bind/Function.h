#pragma once

// Bound functions: the forms of one Lua function, each a native callable
// whose parameters are read by the rules of Stack.h (included by
// Core/Script/Bind/LuaBind.h).

#include "Core/Script/Bind/Stack.h"

#include <array>
#include <climits>
#include <cstddef>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace ke::lua::detail
{
template <typename R, typename... A>
struct Signature
{
    using Result = R;
    using Args = std::tuple<A...>;
};

template <typename M>
struct OperatorTraits;
template <typename R, typename C, typename... A>
struct OperatorTraits<R (C::*)(A...)> : Signature<R, A...>
{
};
template <typename R, typename C, typename... A>
struct OperatorTraits<R (C::*)(A...) const> : Signature<R, A...>
{
};
template <typename R, typename C, typename... A>
struct OperatorTraits<R (C::*)(A...) noexcept> : Signature<R, A...>
{
};
template <typename R, typename C, typename... A>
struct OperatorTraits<R (C::*)(A...) const noexcept> : Signature<R, A...>
{
};

// The result and parameters of a callable; a member function takes its
// object as the first parameter.
template <typename F>
struct CallableTraits : OperatorTraits<decltype(&F::operator())>
{
};
template <typename R, typename... A>
struct CallableTraits<R (*)(A...)> : Signature<R, A...>
{
};
template <typename R, typename... A>
struct CallableTraits<R (*)(A...) noexcept> : Signature<R, A...>
{
};
template <typename R, typename C, typename... A>
struct CallableTraits<R (C::*)(A...)> : Signature<R, C&, A...>
{
};
template <typename R, typename C, typename... A>
struct CallableTraits<R (C::*)(A...) const> : Signature<R, const C&, A...>
{
};
template <typename R, typename C, typename... A>
struct CallableTraits<R (C::*)(A...) noexcept> : Signature<R, C&, A...>
{
};
template <typename R, typename C, typename... A>
struct CallableTraits<R (C::*)(A...) const noexcept> : Signature<R, const C&, A...>
{
};

template <typename T>
struct IsTuple : std::false_type
{
};
template <typename... T>
struct IsTuple<std::tuple<T...>> : std::true_type
{
};

// Pushes what a bound function returned; the number of values. A non-const
// reference to a bound class that is the first argument's own object
// pushes that argument again (so `v:Normalize()` returns v); other
// non-const references push a pointer, const references a copy.
template <typename R, typename V>
int PushReturn(lua_State* L, int first, V&& result)
{
    using D = std::remove_cvref_t<R>;
    if constexpr (IsTuple<D>::value)
    {
        luaL_checkstack(L, static_cast<int>(std::tuple_size_v<D>), "too many results");
        std::apply([L](auto&&... values) { (Push(L, std::forward<decltype(values)>(values)), ...); },
                   std::forward<V>(result));
        return static_cast<int>(std::tuple_size_v<D>);
    }
    else if constexpr (std::is_lvalue_reference_v<R> && !std::is_const_v<std::remove_reference_t<R>> &&
                       BoundClass<D>)
    {
        UserdataBlock* block = nullptr;
        if (ClassOf(L, first, &block) && block->object == static_cast<void*>(&result))
            lua_pushvalue(L, first);
        else
            PushPointer(L, &result);
        return 1;
    }
    else
    {
        Push(L, std::forward<V>(result));
        return 1;
    }
}

template <typename... A>
struct ArgLayout
{
    static constexpr size_t kCount = sizeof...(A);
    static constexpr std::array<int, kCount> kSlots{Arg<A>::kSlots...};
    static constexpr std::array<bool, kCount> kOptional{Arg<A>::kOptional...};

    // Position of parameter i among the Lua arguments.
    static constexpr int Offset(size_t i)
    {
        int offset = 0;
        for (size_t j = 0; j < i; ++j)
            offset += kSlots[j] > 0 ? kSlots[j] : 0;
        return offset;
    }
    static constexpr int MinArgs()
    {
        int offset = 0, required = 0;
        for (size_t j = 0; j < kCount; ++j)
            if (kSlots[j] > 0)
            {
                offset += kSlots[j];
                if (!kOptional[j])
                    required = offset;
            }
        return required;
    }
    // The same as constants, so that unoptimised builds emit no calls.
    template <size_t I>
    static constexpr int kOffset = Offset(I);
    static constexpr int MaxArgs()
    {
        int offset = 0;
        for (size_t j = 0; j < kCount; ++j)
        {
            if (kSlots[j] < 0)
                return INT_MAX;
            offset += kSlots[j];
        }
        return offset;
    }
};

// The argument holders of one call: a plain aggregate rather than a
// std::tuple, whose machinery would be emitted for every signature.
template <size_t I, typename H>
struct HolderSlot
{
    H value;
};
template <typename Indices, typename... H>
struct HolderSet;
template <size_t... I, typename... H>
struct HolderSet<std::index_sequence<I...>, H...> : HolderSlot<I, H>...
{
};

// What a form does with its callable, one table per stored callable type:
// plain functions rather than a class with virtual members, so that a form
// type costs no constructor, destructor, vtable or type information.
struct FormEntries
{
    // The argument count fits and every parameter check passes.
    bool (*matches)(lua_State* L, int first, int count);
    // Reads the arguments (their checks passed) and calls.
    int (*call)(void* callable, lua_State* L, int first);
    // Checks every parameter, raising the first failure under `name`; a
    // method whose first argument is nil or missing raises the missing-self
    // text instead.
    int (*callChecked)(void* callable, lua_State* L, int first, const std::string& name, bool method);
    // Frees a callable kept on the heap; null for one kept in the form.
    void (*destroy)(void* callable);
    // The most Lua arguments it takes (INT_MAX for a variadic one).
    int maxArgs;
};

// One form of a function: its entries and its callable. Function and member
// function pointers (nearly every bound callable, see Stored) are kept in
// the form itself, other callables on the heap.
class Form
{
public:
    static constexpr size_t kInlineSize = 2 * sizeof(void*);

    explicit Form(const FormEntries& entries, void* heapCallable = nullptr);
    Form(Form&& other) noexcept;
    Form& operator=(Form&&) = delete;
    Form(const Form&) = delete;
    ~Form();

    // Where a callable that fits (a trivially copyable one of at most
    // kInlineSize bytes) is constructed when no heap callable was given.
    void* InlineStorage() { return m_inline; }

    bool Matches(lua_State* L, int first, int count) const { return m_entries->matches(L, first, count); }
    int MaxArgs() const { return m_entries->maxArgs; }
    int Call(lua_State* L, int first) { return m_entries->call(Callable(), L, first); }
    int CallChecked(lua_State* L, int first, const std::string& name, bool method)
    {
        return m_entries->callChecked(Callable(), L, first, name, method);
    }

private:
    void* Callable() { return m_heap ? m_heap : static_cast<void*>(m_inline); }

    const FormEntries* m_entries;
    void* m_heap;
    alignas(std::max_align_t) unsigned char m_inline[kInlineSize];
};

template <typename S>
inline constexpr bool kKeptInForm = std::is_trivially_copyable_v<S> && sizeof(S) <= Form::kInlineSize &&
                                    alignof(S) <= alignof(std::max_align_t);

template <typename S, typename Args = typename CallableTraits<S>::Args>
struct FormOf;

template <typename S, typename... A>
struct FormOf<S, std::tuple<A...>>
{
    using Result = typename CallableTraits<S>::Result;
    using Layout = ArgLayout<A...>;

    static bool Matches(lua_State* L, int first, int count)
    {
        constexpr int kMin = Layout::MinArgs();
        constexpr int kMax = Layout::MaxArgs();
        if (count < kMin || count > kMax)
            return false;
        return CheckAll(L, first, nullptr, nullptr, std::index_sequence_for<A...>{});
    }

    static int Call(void* callable, lua_State* L, int first)
    {
        return Invoke(*static_cast<S*>(callable), L, first, std::index_sequence_for<A...>{});
    }

    static int CallChecked(void* callable, lua_State* L, int first, const std::string& name, bool method)
    {
        CheckFailure failure;
        int failedIndex = 0;
        if (!CheckAll(L, first, &failure, &failedIndex, std::index_sequence_for<A...>{}))
        {
            // Asked only once a check failed: a method's self is its first
            // parameter, so a nil or missing one always fails.
            if (method && lua_isnoneornil(L, first))
                throw std::runtime_error(kMissingSelf);
            throw std::runtime_error(name + ": " + DescribeFailure(L, failedIndex, failure));
        }
        return Invoke(*static_cast<S*>(callable), L, first, std::index_sequence_for<A...>{});
    }

    static void Destroy(void* callable) { delete static_cast<S*>(callable); }

    static constexpr FormEntries kEntries{&Matches, &Call, &CallChecked, kKeptInForm<S> ? nullptr : &Destroy,
                                          Layout::MaxArgs()};

    template <size_t... I>
    static bool CheckAll([[maybe_unused]] lua_State* L, [[maybe_unused]] int first,
                         [[maybe_unused]] CheckFailure* failure, [[maybe_unused]] int* failedIndex,
                         std::index_sequence<I...>)
    {
        return ((Arg<A>::Check(L, first + Layout::template kOffset<I>, failure) ||
                 (failedIndex && (*failedIndex = first + Layout::template kOffset<I>), false)) &&
                ...);
    }

    template <size_t... I>
    static int Invoke(S& fn, lua_State* L, [[maybe_unused]] int first, std::index_sequence<I...>)
    {
        // Read in parameter order (braced initialisation), each holder
        // made in place.
        HolderSet<std::index_sequence<I...>, typename Arg<A>::Holder...> holders{
            {Arg<A>::Read(L, first + Layout::template kOffset<I>)}...};
        (void)holders;
        if constexpr (std::is_void_v<Result>)
        {
            std::invoke(fn, Arg<A>::Pass(static_cast<HolderSlot<I, typename Arg<A>::Holder>&>(holders).value)...);
            return 0;
        }
        else
            return PushReturn<Result>(
                L, first,
                std::invoke(fn, Arg<A>::Pass(static_cast<HolderSlot<I, typename Arg<A>::Holder>&>(holders).value)...));
    }
};

// The forms of one Lua function. One form is called directly, and its
// argument errors name the parameter; several forms (and constructors
// always) are matched in order by argument count and checks. With
// exactCount a form matches only a call of exactly its argument count (its
// optional parameters are optional only as a group of forms). A method (a
// class's function whose first parameter is a reference to the class)
// called with nil or nothing first raises the missing-self text.
class FunctionSet
{
public:
    std::string name;
    bool alwaysMatch = false;
    bool exactCount = false;
    bool method = false;
    std::vector<Form> forms;

    int Invoke(lua_State* L, int first);
};

// The plain function pointer a callable of the signature R(A...) that
// captures nothing converts to.
template <typename F, typename Args = typename CallableTraits<F>::Args>
struct PlainPointer;
template <typename F, typename... A>
struct PlainPointer<F, std::tuple<A...>>
{
    using type = typename CallableTraits<F>::Result (*)(A...);
};

template <typename F>
concept CapturesNothing = std::is_class_v<F> && std::is_empty_v<F> && requires { &F::operator(); } &&
                          std::is_convertible_v<F, typename PlainPointer<F>::type>;

// How a bound callable is kept: one that captures nothing (and a noexcept
// function pointer) as a plain function pointer, so that every callable of
// one signature shares one FormOf, and the call machinery is instantiated once
// per signature rather than once per lambda. Other callables and member
// function pointers are kept as they are.
template <typename F>
auto Stored(F&& fn)
{
    using D = std::decay_t<F>;
    if constexpr (CapturesNothing<D> || (std::is_pointer_v<D> && std::is_function_v<std::remove_pointer_t<D>>))
        return static_cast<typename PlainPointer<D>::type>(fn);
    else
        return D(std::forward<F>(fn));
}

template <typename S>
void AddForm(FunctionSet& set, S stored)
{
    if constexpr (kKeptInForm<S>)
        ::new (set.forms.emplace_back(FormOf<S>::kEntries).InlineStorage()) S(stored);
    else
    {
        Form form(FormOf<S>::kEntries, new S(std::move(stored)));
        set.forms.push_back(std::move(form));
    }
}

// An empty set named `name` (out of line: the same for every form type).
std::unique_ptr<FunctionSet> NewFunctionSet(std::string name);

template <typename... F>
std::unique_ptr<FunctionSet> MakeFunctionSet(std::string name, F&&... forms)
{
    std::unique_ptr<FunctionSet> set = NewFunctionSet(std::move(name));
    (AddForm(*set, Stored(std::forward<F>(forms))), ...);
    return set;
}

// Pushes the owner of a function set (freed with the last closure that
// uses it), then closures over it.
void PushFunctionSetBox(lua_State* L, std::unique_ptr<FunctionSet> set);
// A closure over the box at boxIndex; with skipFirst the first Lua
// argument (the class table of a constructor call) is not passed on.
void PushFunctionSetClosure(lua_State* L, int boxIndex, bool skipFirst);
} // namespace ke::lua::detail

namespace ke::lua
{
template <typename... F>
void PushFunction(lua_State* L, std::string name, F&&... forms)
{
    detail::PushFunctionSetBox(L, detail::MakeFunctionSet(std::move(name), std::forward<F>(forms)...));
    detail::PushFunctionSetClosure(L, -1, false);
    lua_remove(L, -2);
}
} // namespace ke::lua
