#pragma once

// The per-type operations that plain values share: create, free and copy a
// heap object of the type, its memory as the type's size, its binary form as the value's bytes (strings as
// packed strings) and the tree form of a scalar; and the memory of a shared
// object of a fixed size. Registrations hand these to the registry's slots.

#include "Core/File/XFile.h"
#include "Core/XNode/XNode.h"

#include <cstddef>
#include <cstdint>

#include <memory>
#include <string>
#include <type_traits>
#include <utility>

namespace ke::ketype::detail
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

// The memory of a value that owns nothing beyond itself.
template <typename T>
size_t SizeOfValue(const void*)
{
    return sizeof(T);
}

// The memory of a shared object that owns nothing beyond itself; a value
// whose object is missing holds none.
template <typename T>
size_t SizeOfShared(const void* object)
{
    return *static_cast<const std::shared_ptr<T>*>(object) ? sizeof(T) : 0;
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

// A scalar lives in the node's own value: integers as int64 (signed ones
// sign-extended, unsigned ones zero-extended, uint64 as its bit pattern),
// float and double as doubles. Loading keeps the low bits that fit.
template <typename T>
void XSerScalar(XNode& node, void* object)
{
    T& value = *static_cast<T*>(object);
    if constexpr (std::is_same_v<T, bool>)
        node.loading ? void(value = node.value.GetBool()) : node.value.SetBool(value);
    else if constexpr (std::is_same_v<T, std::string>)
        node.loading ? void(value = node.value.GetText()) : node.value.SetText(value);
    else if constexpr (std::is_floating_point_v<T>)
        node.loading ? void(value = static_cast<T>(node.value.GetDouble())) : node.value.SetDouble(value);
    else
        node.loading ? void(value = static_cast<T>(node.value.GetInt64()))
                     : node.value.SetInt64(static_cast<int64_t>(value));
}
} // namespace ke::ketype::detail
