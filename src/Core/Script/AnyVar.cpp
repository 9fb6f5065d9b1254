/*
 * Answers type questions about a held value, reads and builds external-file marker strings, and
 * converts values to Lua. The tests combine the held record's id and flags into one word and
 * compare it with constants, and a match is what permits the cast of the untyped GetObject()
 * pointer that follows. Marker queries all go through one helper, so a string that is no marker
 * and a value of another type get the same answer. Nothing is cached here: each call reads the
 * record anew.
 */
#include "Core/Script/AnyVar.h"

#include "Core/Asset/Asset.h"
#include "Core/Asset/AssetLink.h"
#include "Core/Script/Bind/LuaBind.h"
#include "Core/KEType/CoreTypeIds.h"
#include "Core/Script/ScriptVars.h"

#include <memory>
#include <stdexcept>

namespace
{
constexpr uint32_t TypeWordOf(KEType id, uint16_t flags)
{
    // The cast comes before the shift so that the shift is unsigned. Id 119 with flag 1 gives
    // 65536 + 119 = 65655.
    return static_cast<uint32_t>(flags) << 16 | id;
}

// Flag 1 marks a type held through a std::shared_ptr and flag 0 one held in place, so the flag
// also decides which cast of GetObject() is right.
constexpr uint32_t kStringWord = TypeWordOf(ke::CoreTypeId::String, 0);
constexpr uint32_t kAssetWord = TypeWordOf(ke::CoreTypeId::Asset, 1);
constexpr uint32_t kAssetLinkWord = TypeWordOf(ke::CoreTypeId::AssetLink, 0);
constexpr uint32_t kServerObjectWord = TypeWordOf(ke::CoreTypeId::ServerObject, 0);
constexpr uint32_t kServerComponentWord = TypeWordOf(ke::CoreTypeId::ServerComponent, 0);
constexpr uint32_t kObjectWord = TypeWordOf(ke::CoreTypeId::Object, 1);
constexpr uint32_t kVarTableWord = TypeWordOf(ke::CoreTypeId::VarTable, 1);
constexpr uint32_t kVarListWord = TypeWordOf(ke::CoreTypeId::VarList, 1);
constexpr uint32_t kVarEnumWord = TypeWordOf(ke::CoreTypeId::VarEnum, 1);

// The marker up to its kind character, the leading 0x01 included.
constexpr std::string_view kExternalFileMarker{"\x01"
                                               "externalfile:",
                                               14};
// The marker takes indexes 0 to 13, so the kind character is at 14 and the MIME type starts at 15.
constexpr size_t kKindPosition = kExternalFileMarker.size();
constexpr size_t kMimePosition = kKindPosition + 1;

// The text of a string value that is an external-file marker; null for any
// other value.
const std::string* MarkerText(const ke::AnyVar& value)
{
    if (value.TypeWord() != kStringWord)
        return nullptr;
    const auto* text = static_cast<const std::string*>(value.GetObject());
    return text->starts_with(kExternalFileMarker) ? text : nullptr;
}

// The object of a shared-object value (its type word checked by the caller).
template <typename T>
const std::shared_ptr<T>& SharedObject(const ke::KEAny& value)
{
    // The reference points into the value's own storage, so it must not outlive the value or a
    // change of what it holds. The pointer itself may be null.
    return *static_cast<const std::shared_ptr<T>*>(value.GetObject());
}
} // namespace

namespace ke
{
uint32_t AnyVar::TypeWord() const
{
    const KETypeInfo* record = GetInfo();
    return record ? TypeWordOf(record->id, record->flags) : 0;
}

std::string AnyVar::ValueTypeName() const
{
    const KETypeInfo* record = GetInfo();
    return record ? record->name : "Invalid";
}

bool AnyVar::IsAsset(const std::optional<std::string>& assetType) const
{
    if (TypeWord() != kAssetWord)
        return false;
    if (!assetType)
        return true;
    const std::shared_ptr<Asset>& asset = SharedObject<Asset>(*this);
    // A null asset pointer fails here, although it passes the test without a type name.
    return asset && KETypeToName(asset->type) == *assetType;
}

bool AnyVar::IsAssetLink(const std::optional<std::string>& assetType) const
{
    if (TypeWord() != kAssetLinkWord)
        return false;
    return !assetType || static_cast<const AssetLink*>(GetObject())->GetTypeName() == *assetType;
}

bool AnyVar::IsExternalFile(std::string_view mimePrefix) const
{
    const std::string* text = MarkerText(*this);
    if (!text)
        return false;
    if (mimePrefix.empty())
        return true;
    // The size test keeps substr from throwing on a bare 14-byte marker, which has no kind
    // character.
    return text->size() >= kMimePosition && std::string_view(*text).substr(kMimePosition).starts_with(mimePrefix);
}

std::optional<std::string> AnyVar::ExternalFileMime() const
{
    const std::string* text = MarkerText(*this);
    if (!text)
        return std::nullopt;
    return text->size() > kMimePosition ? text->substr(kMimePosition) : std::string();
}

bool AnyVar::ExternalKindKnown() const
{
    const std::string* text = MarkerText(*this);
    return text && text->size() > kKindPosition && (*text)[kKindPosition] == '+';
}

bool AnyVar::IsServerObject() const
{
    return TypeWord() == kServerObjectWord;
}

bool AnyVar::IsServerComponent() const
{
    return TypeWord() == kServerComponentWord;
}

bool AnyVar::IsObject() const
{
    return TypeWord() == kObjectWord;
}

bool AnyVar::IsComponent() const
{
    return !IsEmpty() && KETypeIsComponent(GetType());
}

ke::lua::Reference AnyVar::GetValueLua(lua_State* L) const
{
    // A null container or enum pointer gives nil, just like an empty value.
    switch (TypeWord())
    {
    case 0:
        return {};
    case kVarTableWord:
        if (const auto& table = SharedObject<scene::VarTable>(*this))
            return table->GetPlainLua(L);
        return {};
    case kVarListWord:
        if (const auto& list = SharedObject<scene::VarList>(*this))
            return list->GetPlainLua(L);
        return {};
    case kVarEnumWord:
        if (const auto& choice = SharedObject<scene::VarEnum>(*this))
            return ke::lua::MakeReference(L, choice->value);
        return {};
    case kAssetLinkWord:
        // The link keeps what it resolved to, so the lookup runs once.
        return ke::lua::MakeReference(L, static_cast<AssetLink*>(GetObject())->GetSharedAsset());
    default:
        return ToLuaObj(L);
    }
}

void AnyVar::Assign(const AnyVar& other)
{
    if (this == &other)
        return;
    // Copying first leaves this value intact if the copy throws, and reads `other` before the old
    // content is released, which matters when that content owns `other`.
    KEAny copy(other);
    *static_cast<KEAny*>(this) = std::move(copy);
}

const KETypeInfo* AnyVar::CheckedRecord() const
{
    const KETypeInfo* record = GetInfo();
    if (!record)
        throw std::runtime_error("Type mismatch - no value");
    return record;
}

bool LuaToKEAny(KEAny& target, const ke::lua::Object& value)
{
    return target.FromLuaObj(value);
}

ke::lua::Reference KEAnyToLua(const KEAny& value, lua_State* L)
{
    // Skips the special cases of GetValueLua, so containers, enums and asset links take their
    // type's own Lua form.
    return value.ToLuaObj(L);
}

KEAny MakeExternalFileAny(std::string_view mime, bool kindKnown)
{
    KEAny value;
    if (!value.Create(ke::CoreTypeId::String))
        throw std::runtime_error("Type mismatch");
    std::string& text = *static_cast<std::string*>(value.GetObject());
    // For "image/png" this reserves 15 + 9 = 24 bytes, the exact final length.
    text.reserve(kMimePosition + mime.size());
    text.assign(kExternalFileMarker);
    text += kindKnown ? '+' : '-';
    text += mime;
    return value;
}
} // namespace ke
