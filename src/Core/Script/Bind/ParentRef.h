#pragma once

// References into a parent value: a property that yields the member object
// itself rather than a copy, so that `r.p1.x = 3` moves the first corner of
// the rectangle r. Assigning the property copies the value in.
//
// The reference is a userdata of the member's class that points into the
// parent's object and holds the parent's userdata as its user value, so the
// parent lives at least as long as any reference into it: a reference kept
// after the script dropped its parent still reads and writes live storage.
// Lua runs the finalizers of one cycle newest first, so a reference is
// finalized (and refuses further use) before the parent it was made from.
// A parent that is itself such a reference keeps its own parent alive in
// turn.

#include "Core/Script/Bind/LuaBind.h"

#include <memory>
#include <new>
#include <string>
#include <typeinfo>

namespace ke::lua
{
namespace detail
{
// Pushes a userdata of M's class that refers to `object`, a part of the
// object of the userdata at `parent`, and keeps that userdata alive.
template <typename M>
void PushParentReference(lua_State* L, int parent, M* object)
{
    ClassInfo& info = RequireClass(L, TypeIndexOf<M>(), typeid(M).name());
    parent = lua_absindex(L, parent);
    auto* block = new (lua_newuserdatauv(L, sizeof(UserdataBlock), 1)) UserdataBlock{};
    block->info = &info;
    block->object = object;
    block->holder = HolderKind::Pointer;
    lua_pushvalue(L, parent);
    lua_setiuservalue(L, -2, 1);
    SetClassMetatable(L, info);
}

template <typename T, typename M>
class MemberReference final : public Property
{
public:
    MemberReference(const ClassInfo& info, std::string propertyName, M T::*member) : m_info(info), m_member(member)
    {
        name = std::move(propertyName);
    }

    int Get(lua_State* L, int self) override
    {
        T& object = ReadSelf<T>(L, self, m_info, name);
        PushParentReference(L, self, &(object.*m_member));
        return 1;
    }

    // The value must be of M's class (or of a class that declares it as a
    // base); it may be a reference into the same parent.
    void Set(lua_State* L, int self, int value) override
    {
        auto holder = ReadValue<const M&>(L, value, m_info, name);
        T& object = ReadSelf<T>(L, self, m_info, name);
        object.*m_member = Arg<const M&>::Pass(holder);
    }

private:
    const ClassInfo& m_info;
    M T::*m_member;
};
} // namespace detail

// Binds the member data `member` of T, itself of a bound class, as the
// read-write property `name` whose reads give references into the instance.
template <typename T, typename M>
Usertype<T>& ParentRefProperty(Usertype<T>& type, const std::string& name, M T::*member)
{
    lua_State* L = type.ClassTable().Lua();
    detail::ClassInfo& info = detail::RequireClass(L, detail::TypeIndexOf<T>(), typeid(T).name());
    detail::AddProperty(L, info, std::make_unique<detail::MemberReference<T, M>>(info, name, member));
    return type;
}
} // namespace ke::lua
