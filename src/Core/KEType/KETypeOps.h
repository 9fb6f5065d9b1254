#pragma once

// The per-type operations that plain values share: create, free and copy a
// heap object of the type, and its binary form as the value's bytes (strings
// as packed strings). Registrations hand these to the registry's slots.

#include "Core/File/XFile.h"

#include <string>
#include <type_traits>
#include <utility>

namespace ke::type_ops
{
template <typename T>
void CreateValue(void*& out)
{
    out = new T{};
}

template <typename T>
void DestroyValue(void* object)
{
    delete static_cast<T*>(object);
}

template <typename T>
void CopyValue(void*& out, const void* source)
{
    out = new T(*static_cast<const T*>(source));
}

// The value's bytes as they lie in memory (little-endian).
template <typename T>
void SaveRaw(const void* object, XFile& file)
{
    static_assert(std::is_trivially_copyable_v<T>, "raw payloads are the value's bytes");
    file.WriteRaw(object, sizeof(T));
}

template <typename T>
void LoadRaw(void*& out, XFile& file)
{
    T value{};
    file.ReadRaw(&value, sizeof value);
    out = new T(value);
}

inline void SaveString(const void* object, XFile& file)
{
    file.WritePackedString(*static_cast<const std::string*>(object));
}

inline void LoadString(void*& out, XFile& file)
{
    std::string value;
    file.ReadPackedString(value);
    out = new std::string(std::move(value));
}
} // namespace ke::type_ops
