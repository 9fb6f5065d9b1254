#pragma once

// Enumerations of the program as text, through their registered KEType
// records: the id of an enumeration type, the name of a value, and the value
// of a name (options such as "render-device Vulkan" and "log-level Debug").
//
// Never throws. KETypeEnumName gives an empty text that lives as long as
// the program when the type or the value has no name. KETypeStringToEnum
// writes the value only on success; otherwise it logs one error line,
// "KETypeStringToEnum: Undefined enum type", "KETypeStringToEnum: KEType not
// registered" or "KETypeStringToEnum: Enum value not found. Enum: <name>,
// Value: <text>", and the caller's preset value stays. Names match exactly.
// The registry is filled before any of these runs and read-only afterwards,
// so no lock is taken.

#include "Core/KEType/KEType.h"
#include "Core/System/Log.h"

#include <string>
#include <string_view>
#include <type_traits>

namespace ke::studio
{
template <typename E>
KEType KETypeIdOf()
{
    return KETypeOf<E>();
}

template <typename E>
const std::string& KETypeEnumName(E value)
{
    return KETypeEnumValueName(KETypeIdOf<E>(), WidenEnumValue(value));
}

template <typename E>
void KETypeStringToEnum(E& value, std::string_view text)
{
    static_assert(std::is_enum_v<E>, "KETypeStringToEnum converts to enumerations");
    const KEType id = KETypeIdOf<E>();
    if (id == 0)
    {
        kelogerr("KETypeStringToEnum: Undefined enum type");
        return;
    }
    const KETypeInfo* info = KETypeTryGetInfo(id);
    if (info == nullptr || info->id == 0)
    {
        kelogerr("KETypeStringToEnum: KEType not registered");
        return;
    }
    const auto found = info->enumValueByName.find(std::string(text));
    if (found == info->enumValueByName.end())
    {
        kelogerr("KETypeStringToEnum: Enum value not found. Enum: " + info->name + ", Value: " + std::string(text));
        return;
    }
    value = static_cast<E>(found->second);
}
} // namespace ke::studio
