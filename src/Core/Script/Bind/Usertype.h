#pragma once

// Template members of Usertype and StateView::NewUsertype (included by
// Core/Script/Bind/LuaBind.h).

#include "Core/Script/Bind/Reference.h"

#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

namespace ke::lua::detail
{
// Creates the class table (the global `name` when published), its
// metatable and the instance metatable, and registers the class in the
// state. Throws when the native type is bound already.
ClassInfo& CreateClass(lua_State* L, size_t type, const std::string& name, bool published);
// Stores a function in the class table, or a metamethod ("__..."), or the
// fallback of "__index" or "__newindex".
// The set is named "<class>::<name>" here.
void AddClassFunction(lua_State* L, ClassInfo& info, std::string_view name, std::unique_ptr<FunctionSet> set);
void SetConstructors(lua_State* L, ClassInfo& info, std::unique_ptr<FunctionSet> set);
void AddProperty(lua_State* L, ClassInfo& info, std::unique_ptr<Property> property);
// Stores the value on top of the stack (popped) as the class field `name`.
void SetClassField(lua_State* L, ClassInfo& info, std::string_view name);

// A property without setter.
struct NoSetter
{
};

// The object of a property's self; `info` is T's class. An instance of
// exactly T, the case of every read through the instance's own __index,
// needs one metatable comparison; anything else takes the full argument
// check of T& with its error text.
template <typename T>
T& ReadSelf(lua_State* L, int index, const ClassInfo& info, const std::string& member)
{
    if (void* raw = lua_touserdata(L, index); raw && lua_getmetatable(L, index))
    {
        const void* metatable = lua_topointer(L, -1);
        lua_pop(L, 1);
        auto* head = static_cast<UserdataBlock*>(raw);
        if (metatable == info.metatable && head->object)
            return *static_cast<T*>(head->object);
    }
    using A = Arg<T&>;
    CheckFailure failure;
    if (!A::Check(L, index, &failure))
        throw std::runtime_error(info.name + "::" + member + ": " + DescribeFailure(L, index, failure));
    auto holder = A::Read(L, index);
    return A::Pass(holder);
}

template <typename V>
auto ReadValue(lua_State* L, int index, const ClassInfo& info, const std::string& member)
{
    using A = Arg<V>;
    CheckFailure failure;
    if (!A::Check(L, index, &failure))
        throw std::runtime_error(info.name + "::" + member + ": " + DescribeFailure(L, index, failure));
    return A::Read(L, index);
}

template <typename S>
using SetterArgs = typename CallableTraits<S>::Args;
template <typename S>
using SetterValue = std::tuple_element_t<std::tuple_size_v<SetterArgs<S>> - 1, SetterArgs<S>>;

template <typename T, typename G, typename S>
class BoundProperty final : public Property
{
    static constexpr bool kGetterOfClass = !std::is_member_pointer_v<G> && std::is_invocable_v<G&>;

public:
    BoundProperty(const ClassInfo& info, std::string_view propertyName, G getter, S setter, bool isReadOnly)
        : m_info(info), m_getter(std::move(getter)), m_setter(std::move(setter))
    {
        name = std::string(propertyName);
        readOnly = isReadOnly;
        ofClass = kGetterOfClass;
    }

    int Get(lua_State* L, int self) override
    {
        if constexpr (kGetterOfClass)
        {
            (void)self;
            Push(L, m_getter());
        }
        else if constexpr (std::is_invocable_v<G&, T&, lua_State*>)
            Push(L, std::invoke(m_getter, ReadSelf<T>(L, self, m_info, name), L));
        else
            Push(L, std::invoke(m_getter, ReadSelf<T>(L, self, m_info, name)));
        return 1;
    }

    void Set(lua_State* L, int self, int value) override
    {
        if constexpr (std::is_same_v<S, NoSetter>)
        {
            (void)L;
            (void)self;
            (void)value;
        }
        else if constexpr (std::is_member_object_pointer_v<S>)
        {
            using Member = std::remove_cvref_t<decltype(std::declval<T&>().*m_setter)>;
            auto holder = ReadValue<const Member&>(L, value, m_info, name);
            T& object = ReadSelf<T>(L, self, m_info, name);
            object.*m_setter = Arg<const Member&>::Pass(holder);
        }
        else if constexpr (!std::is_member_pointer_v<S> && std::tuple_size_v<SetterArgs<S>> == 1)
        {
            (void)self;
            using V = SetterValue<S>;
            auto holder = ReadValue<V>(L, value, m_info, name);
            m_setter(Arg<V>::Pass(holder));
        }
        else
        {
            using V = SetterValue<S>;
            auto holder = ReadValue<V>(L, value, m_info, name);
            std::invoke(m_setter, ReadSelf<T>(L, self, m_info, name), Arg<V>::Pass(holder));
        }
    }

private:
    const ClassInfo& m_info;
    G m_getter;
    S m_setter;
};

template <typename T>
concept Streamable = requires(std::ostream& stream, const T& value) { stream << value; };
} // namespace ke::lua::detail

namespace ke::lua
{
template <typename T>
template <typename... F>
Usertype<T>& Usertype<T>::Constructors(F&&... factories)
{
    auto set = detail::MakeFunctionSet(m_info->name + ".new", std::forward<F>(factories)...);
    set->alwaysMatch = true;
    detail::SetConstructors(m_L, *m_info, std::move(set));
    return *this;
}

namespace detail
{
// Whether the callable's first parameter is a reference to T or to a C++
// base of T: the object a method is called on. A parameter type with the
// member type SelfOf = T (a view of the object read through its own Stack)
// is one too.
template <typename T, typename F>
constexpr bool TakesSelf()
{
    using Args = typename CallableTraits<decltype(Stored(std::declval<F>()))>::Args;
    if constexpr (std::tuple_size_v<Args> == 0)
        return false;
    else
    {
        using First = std::tuple_element_t<0, Args>;
        using Param = std::remove_cvref_t<First>;
        if constexpr (requires { typename Param::SelfOf; })
            return std::is_same_v<typename Param::SelfOf, T>;
        else
            return std::is_lvalue_reference_v<First> && std::is_base_of_v<Param, T>;
    }
}
} // namespace detail

template <typename T>
template <typename... F>
Usertype<T>& Usertype<T>::Function(std::string_view name, F&&... forms)
{
    auto set = detail::MakeFunctionSet({}, std::forward<F>(forms)...);
    set->method = (detail::TakesSelf<T, F>() && ...);
    detail::AddClassFunction(m_L, *m_info, name, std::move(set));
    return *this;
}

template <typename T>
template <typename... F>
Usertype<T>& Usertype<T>::Overloads(std::string_view name, F&&... forms)
{
    auto set = detail::MakeFunctionSet({}, std::forward<F>(forms)...);
    set->method = (detail::TakesSelf<T, F>() && ...);
    set->exactCount = true;
    set->alwaysMatch = true;
    detail::AddClassFunction(m_L, *m_info, name, std::move(set));
    return *this;
}

template <typename T>
template <typename G>
Usertype<T>& Usertype<T>::Property(std::string_view name, G getter)
{
    std::unique_ptr<detail::Property> property;
    if constexpr (std::is_member_object_pointer_v<G>)
        property = std::make_unique<detail::BoundProperty<T, G, G>>(*m_info, name, getter, getter, false);
    else if constexpr (requires { getter.member; })
    {
        using M = decltype(getter.member);
        property = std::make_unique<detail::BoundProperty<T, M, detail::NoSetter>>(*m_info, name, getter.member,
                                                                                  detail::NoSetter{}, true);
    }
    else
    {
        using Getter = decltype(detail::Stored(std::move(getter)));
        property = std::make_unique<detail::BoundProperty<T, Getter, detail::NoSetter>>(
            *m_info, name, detail::Stored(std::move(getter)), detail::NoSetter{}, true);
    }
    detail::AddProperty(m_L, *m_info, std::move(property));
    return *this;
}

template <typename T>
template <typename G, typename S>
Usertype<T>& Usertype<T>::Property(std::string_view name, G getter, S setter)
{
    using Getter = decltype(detail::Stored(std::move(getter)));
    using Setter = decltype(detail::Stored(std::move(setter)));
    detail::AddProperty(m_L, *m_info,
                        std::make_unique<detail::BoundProperty<T, Getter, Setter>>(
                            *m_info, name, detail::Stored(std::move(getter)), detail::Stored(std::move(setter)),
                            false));
    return *this;
}

template <typename T>
template <typename V>
Usertype<T>& Usertype<T>::Set(std::string_view name, V&& value)
{
    StackGuard top(m_L);
    ke::lua::Push(m_L, std::forward<V>(value));
    detail::SetClassField(m_L, *m_info, name);
    return *this;
}

template <typename T>
template <typename B>
Usertype<T>& Usertype<T>::Base()
{
    static_assert(std::is_base_of_v<B, T>, "Base<B>() declares a C++ base class of T");
    detail::BaseCast cast;
    cast.base = detail::TypeIndexOf<B>();
    cast.pointer = [](void* derived) -> void* { return static_cast<B*>(static_cast<T*>(derived)); };
    cast.shared = [](const void* derivedShared, void* baseShared) {
        *static_cast<std::shared_ptr<B>*>(baseShared) =
            std::static_pointer_cast<B>(*static_cast<const std::shared_ptr<T>*>(derivedShared));
    };
    if constexpr (std::is_copy_assignable_v<B>)
        cast.value = [](const void* derived, void* baseOut) {
            *static_cast<B*>(baseOut) = *static_cast<const B*>(static_cast<const T*>(derived));
        };
    m_info->bases.push_back(std::move(cast));
    return *this;
}

template <typename T>
template <typename B, typename Convert>
Usertype<T>& Usertype<T>::Base(Convert toBase)
{
    detail::BaseCast cast;
    cast.base = detail::TypeIndexOf<B>();
    cast.value = [toBase = std::move(toBase)](const void* derived, void* baseOut) {
        *static_cast<B*>(baseOut) = toBase(*static_cast<const T*>(derived));
    };
    m_info->bases.push_back(std::move(cast));
    return *this;
}

template <typename T>
Table Usertype<T>::ClassTable() const
{
    StackGuard top(m_L);
    detail::PushRef(m_L, m_info->classTableRef);
    return Table(m_L, -1);
}

template <typename T>
const std::string& Usertype<T>::Name() const
{
    return m_info->name;
}

namespace detail
{
template <typename T>
Usertype<T> NewUsertype(lua_State* L, const std::string& name, bool published)
{
    ClassInfo& info = CreateClass(L, TypeIndexOf<T>(), name, published);
    Usertype<T> type(L, &info);
    // A class that can be written to a stream prints that text unless its
    // registration sets a __tostring of its own.
    if constexpr (Streamable<T>)
        type.Function("__tostring", [](const T& value) {
            std::ostringstream text;
            text << value;
            return text.str();
        });
    return type;
}
} // namespace detail

template <typename T>
Usertype<T> StateView::NewUsertype(const std::string& name) const
{
    return detail::NewUsertype<T>(m_L, name, true);
}

template <typename T>
Usertype<T> StateView::NewHiddenUsertype(const std::string& name) const
{
    return detail::NewUsertype<T>(m_L, name, false);
}
} // namespace ke::lua
