#pragma once

// Values of any registered type crossing between native code and Lua: the
// conversions that script variables, remote-call arguments and drag payloads
// use, and ke::AnyVar, the KEAny that scripts hold and inspect as the Lua
// class "AnyVar" (KEType 318).
//
// Type tests compare the whole type word of the held value's record (the id
// in the low half, the kind flag in the high half), so a record registered
// with the other kind never passes for the type.
//
// A file dragged in from outside the application is announced, while it
// hovers, by a string value: the byte 0x01, "externalfile:", '+' when the
// drag source describes its contents or '-' when it does not, then the MIME
// type (possibly empty). Only a text that begins with all 14 bytes up to the
// colon is such a marker.

#include "Core/KEAny/KEAny.h"
#include "Core/Script/Bind/LuaFwd.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace ke
{
class AnyVar : public KEAny
{
public:
    AnyVar() = default;
    explicit AnyVar(KEAny value) noexcept : KEAny(std::move(value)) {}

    // The record's flag word and id as one word; 0 when empty.
    uint32_t TypeWord() const;
    // The registered name of the held type; "Invalid" when empty.
    std::string ValueTypeName() const;

    // An Asset (119, shared); with a type, the asset's type name must be it.
    bool IsAsset(const std::optional<std::string>& assetType = std::nullopt) const;
    // An AssetLink (136, plain); with a type, the name of the link's asset
    // type must be it.
    bool IsAssetLink(const std::optional<std::string>& assetType = std::nullopt) const;
    // An external-file marker; with a non-empty prefix, its MIME type must
    // begin with it.
    bool IsExternalFile(std::string_view mimePrefix = {}) const;
    // The marker's MIME type (possibly empty); empty optional for any other
    // value.
    std::optional<std::string> ExternalFileMime() const;
    // A marker whose kind character is '+'.
    bool ExternalKindKnown() const;
    bool IsServerObject() const;
    bool IsServerComponent() const;
    // A scene Object (600, shared).
    bool IsObject() const;
    // A component type by the registry's component test; false when empty.
    bool IsComponent() const;

    // What a script sees of a script variable: nil when empty, the current
    // name of a VarEnum, a new plain table for a VarTable or a VarList, the
    // asset an AssetLink resolves to (nil when none), the type's Lua value
    // for everything else.
    ke::lua::Reference GetValueLua(lua_State* L) const;

    // Binds the Lua class "AnyVar" and its documentation. Throws when 318 is
    // not registered or the class exists in the state.
    static void LuaReg(ke::lua::StateView state);

    // Holds a copy of the other's value by its type's Copy (a container is
    // shared); nothing when the other is this object.
    void Assign(const AnyVar& other);

    // Typed access; std::runtime_error "Type mismatch - no value" when
    // empty, "Type mismatch - invalid value" for id 0, and for another type
    // "Type mismatch - no copy op, use AsRef() instead." (As on a shared
    // object), "Type mismatch - no shared ref op, use As() instead." (AsRef
    // on a plain value) or "Type mismatch".
    template <typename T>
    T As() const
    {
        const KETypeInfo* record = CheckedRecord();
        if (record->id == KETypeOf<T>() && record->flags == 0)
            return *static_cast<const T*>(GetObject());
        if (record->id == 0)
            throw std::runtime_error("Type mismatch - invalid value");
        throw std::runtime_error((record->flags & 1) != 0 ? "Type mismatch - no copy op, use AsRef() instead."
                                                          : "Type mismatch");
    }
    template <typename T>
    const std::shared_ptr<T>& AsRef() const
    {
        const KETypeInfo* record = CheckedRecord();
        if (record->id == KETypeOf<T>() && (record->flags & 1) != 0)
            return *static_cast<const std::shared_ptr<T>*>(GetObject());
        if (record->id == 0)
            throw std::runtime_error("Type mismatch - invalid value");
        throw std::runtime_error((record->flags & 1) != 0 ? "Type mismatch"
                                                          : "Type mismatch - no shared ref op, use As() instead.");
    }

private:
    // The record of the held value; throws "Type mismatch - no value".
    const KETypeInfo* CheckedRecord() const;
};

// The Lua value converted into `target` by KEAny::FromLuaObj; false, with
// the target unchanged, when it does not convert.
bool LuaToKEAny(KEAny& target, const ke::lua::Object& value);
// The Lua value of `value` (nil when empty or without a Lua form).
ke::lua::Reference KEAnyToLua(const KEAny& value, lua_State* L);

// A new string value holding the external-file marker for `mime`. Throws
// "Type mismatch" when the registry has no string type.
KEAny MakeExternalFileAny(std::string_view mime, bool kindKnown);
} // namespace ke
