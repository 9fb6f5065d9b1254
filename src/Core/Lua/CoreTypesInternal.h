#pragma once

// What the two files of the core type registration share: the record of a
// plain value and of a value with its own binary, tree and Lua forms, and
// the registration of the math and colour values, kept in a file of its own
// (CoreTypesMath.cpp) because its Lua conversions are most of the
// registration's code.

#include "Core/File/XFile.h"
#include "Core/KEType/KEType.h"
#include "Core/Lua/KETypeOps.h"
#include "Core/KEAny/Guid.h"
#include "Core/Script/LuaConversions.h"
#include "Core/XNode/XNode.h"

#include <memory>
#include <type_traits>

namespace ke::ketype::detail
{
// The class's own binary and tree forms.
template <typename T>
void SaveMember(const void* object, XFile& file)
{
    // A Guid is written by code that holds only the bytes.
    if constexpr (std::is_same_v<T, Guid>)
        static_cast<const T*>(object)->SaveXFile(file.data);
    else
        static_cast<const T*>(object)->SaveXFile(file);
}

template <typename T>
void LoadMember(void*& out, XFile& file)
{
    auto value = std::make_unique<T>();
    value->LoadXFile(file);
    out = value.release();
}

template <typename T>
void XSerMember(XNode& node, void* object)
{
    static_cast<T*>(object)->XSer(node);
}

template <typename T>
KETypeInfo* RegisterPlain(KEType id)
{
    KETypeInfo* info = KETypeRegister<T>(id, 0);
    info->Create = &CreateValue<T>;
    info->Destroy = &DestroyValue<T>;
    info->Copy = &CopyValue<T>;
    return info;
}

// A value with its own binary and tree forms and a Lua class of its own
// (pushing it into a state that binds no class for it raises a Lua error).
template <typename T>
KETypeInfo* RegisterMathValue(KEType id)
{
    KETypeInfo* info = RegisterPlain<T>(id);
    info->XFileSave = &SaveMember<T>;
    info->XFileLoad = &LoadMember<T>;
    info->XSer = &XSerMember<T>;
    info->ToLua = &KETypeToLuaObjImpl<T>;
    info->FromLua = &KETypeFromLuaObjImpl<T>;
    return info;
}

// The vectors, colours, rectangles, ranges, Guid, matrices and quaternion.
void RegisterCoreMathTypeOps();
} // namespace ke::ketype::detail
