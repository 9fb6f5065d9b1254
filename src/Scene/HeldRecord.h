#pragma once

// The object behind the value that the records of the scene's types hand
// their field functions: a std::shared_ptr<T> to it.

#include <memory>

namespace ke::scene::detail
{
template <typename T>
T& Held(const void* object)
{
    return **static_cast<const std::shared_ptr<T>*>(object);
}
} // namespace ke::scene::detail
