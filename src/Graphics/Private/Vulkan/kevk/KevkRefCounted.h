#pragma once

// The small reference-counted base of the kevk objects that render contexts
// and the adapter share (swap chain, command-list allocators, ring heaps,
// descriptor allocators, the fence pool, the descriptor pool cache): the
// count starts at 0, changes atomically, and the release that brings it to 0
// destroys the object. Ref holds one reference.

#include <atomic>
#include <cstdint>
#include <utility>

namespace ke::graphics::kevk
{
class RefCounted
{
public:
    RefCounted() = default;
    RefCounted(const RefCounted&) = delete;
    RefCounted& operator=(const RefCounted&) = delete;
    virtual ~RefCounted() = default;

    void AddRef() { m_count.fetch_add(1, std::memory_order_relaxed); }
    void Release()
    {
        if (m_count.fetch_sub(1, std::memory_order_acq_rel) == 1)
            delete this;
    }
    uint32_t GetRefCount() const { return m_count.load(std::memory_order_relaxed); }

private:
    std::atomic<uint32_t> m_count{0};
};

template <typename T>
class Ref
{
public:
    Ref() = default;
    Ref(T* object) : m_object(object) // NOLINT: adopting a creation result
    {
        if (m_object)
            m_object->AddRef();
    }
    Ref(const Ref& other) : Ref(other.m_object) {}
    Ref(Ref&& other) noexcept : m_object(std::exchange(other.m_object, nullptr)) {}
    Ref& operator=(Ref other) noexcept
    {
        std::swap(m_object, other.m_object);
        return *this;
    }
    ~Ref()
    {
        if (m_object)
            m_object->Release();
    }
    T* Get() const { return m_object; }
    T* operator->() const { return m_object; }
    explicit operator bool() const { return m_object != nullptr; }

private:
    T* m_object = nullptr;
};
} // namespace ke::graphics::kevk
