#pragma once

// UIDrawStream: one vertex or index stream of a draw list, a vector of
// trivially copyable entries with std::vector's interface as the lists'
// users call it (size, data, iteration, resize, insert, assign, at, ==,
// also with a std::vector of the same entries). Unlike std::vector, a
// resize leaves the new entries unwritten (resize with a value writes it),
// and Grow appends entries for the caller to write: a quad grows four
// streams, and std::vector's value-initialising resize with its generic
// size checks cost a quad more than its writes. at() beyond the end
// throws std::out_of_range. Not thread-safe.

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

namespace ke::ui
{
template <typename T>
class UIDrawStream
{
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);

public:
    using value_type = T;
    using size_type = size_t;
    using difference_type = ptrdiff_t;
    using reference = T&;
    using const_reference = const T&;
    using pointer = T*;
    using const_pointer = const T*;
    using iterator = T*;
    using const_iterator = const T*;

    UIDrawStream() = default;
    UIDrawStream(std::initializer_list<T> values) { assign(values.begin(), values.end()); }
    template <typename It>
    requires(!std::is_integral_v<It>) UIDrawStream(It first, It last)
    {
        const auto count = static_cast<size_t>(std::distance(first, last));
        std::copy(first, last, Grow(count));
    }
    UIDrawStream(const UIDrawStream& other) { assign(other.begin(), other.end()); }
    UIDrawStream(UIDrawStream&& other) noexcept { Swap(other); }
    ~UIDrawStream() { Free(); }

    UIDrawStream& operator=(const UIDrawStream& other)
    {
        if (this != &other)
            assign(other.begin(), other.end());
        return *this;
    }
    UIDrawStream& operator=(UIDrawStream&& other) noexcept
    {
        UIDrawStream taken(std::move(other));
        Swap(taken);
        return *this;
    }
    UIDrawStream& operator=(std::initializer_list<T> values)
    {
        assign(values.begin(), values.end());
        return *this;
    }

    T* data() { return mBegin; }
    const T* data() const { return mBegin; }
    T* begin() { return mBegin; }
    const T* begin() const { return mBegin; }
    T* end() { return mEnd; }
    const T* end() const { return mEnd; }
    size_t size() const { return static_cast<size_t>(mEnd - mBegin); }
    size_t capacity() const { return static_cast<size_t>(mCapacity - mBegin); }
    bool empty() const { return mEnd == mBegin; }

    T& operator[](size_t index) { return mBegin[index]; }
    const T& operator[](size_t index) const { return mBegin[index]; }
    const T& at(size_t index) const
    {
        if (index >= size())
            throw std::out_of_range("UIDrawStream::at");
        return mBegin[index];
    }
    T& back() { return mEnd[-1]; }
    const T& back() const { return mEnd[-1]; }

    // `count` entries more at the end, unwritten: the caller writes them.
    [[gnu::always_inline]] T* Grow(size_t count)
    {
        if (static_cast<size_t>(mCapacity - mEnd) < count) [[unlikely]]
            MakeRoom(size() + count);
        T* const at = mEnd;
        mEnd += count;
        return at;
    }

    void clear() { mEnd = mBegin; }
    void resize(size_t count)
    {
        if (count > capacity())
            MakeRoom(count);
        mEnd = mBegin + count;
    }
    void resize(size_t count, const T& value)
    {
        const size_t old = size();
        const T copy = value;
        resize(count);
        if (count > old)
            std::fill(mBegin + old, mEnd, copy);
    }
    void push_back(const T& value)
    {
        const T copy = value;
        *Grow(1) = copy;
    }

    T* insert(const T* at, size_t count, const T& value)
    {
        const T copy = value;
        T* const place = Open(at, count);
        std::fill(place, place + count, copy);
        return place;
    }
    template <typename It>
    requires(!std::is_integral_v<It>) T* insert(const T* at, It first, It last)
    {
        if (Aliases(first))
        {
            const UIDrawStream source(first, last);
            return insert(at, source.begin(), source.end());
        }
        const auto count = static_cast<size_t>(std::distance(first, last));
        T* const place = Open(at, count);
        std::copy(first, last, place);
        return place;
    }
    T* insert(const T* at, std::initializer_list<T> values) { return insert(at, values.begin(), values.end()); }

    void assign(size_t count, const T& value)
    {
        const T copy = value;
        clear();
        T* const at = Grow(count);
        std::fill(at, at + count, copy);
    }
    template <typename It>
    requires(!std::is_integral_v<It>) void assign(It first, It last)
    {
        if (Aliases(first))
        {
            UIDrawStream source(first, last);
            Swap(source);
            return;
        }
        clear();
        const auto count = static_cast<size_t>(std::distance(first, last));
        std::copy(first, last, Grow(count));
    }

    bool operator==(const UIDrawStream& other) const { return std::equal(begin(), end(), other.begin(), other.end()); }
    // The same entries as a plain vector of them.
    bool operator==(const std::vector<T>& entries) const
    {
        return std::equal(begin(), end(), entries.begin(), entries.end());
    }

private:
    // Out of line: the quads' appends keep their registers.
    [[gnu::noinline]] void MakeRoom(size_t count) { Reallocate(std::max(count, 2 * capacity())); }

    void Reallocate(size_t count)
    {
        std::allocator<T> allocator;
        T* const fresh = allocator.allocate(count);
        const size_t used = size();
        if (used > 0)
            std::memcpy(static_cast<void*>(fresh), mBegin, used * sizeof(T));
        Free();
        mBegin = fresh;
        mEnd = fresh + used;
        mCapacity = fresh + count;
    }

    // A source in this stream's storage, which growing would move.
    template <typename It>
    bool Aliases(It first) const
    {
        if constexpr (std::is_pointer_v<It>)
            return !std::less<const T*>()(first, mBegin) && std::less<const T*>()(first, mEnd);
        else
            return false;
    }

    // `count` unwritten entries at `at`, the ones after it moved up.
    T* Open(const T* at, size_t count)
    {
        const auto offset = static_cast<size_t>(at - mBegin);
        const size_t after = size() - offset;
        Grow(count);
        T* const place = mBegin + offset;
        if (after > 0)
            std::memmove(static_cast<void*>(place + count), place, after * sizeof(T));
        return place;
    }

    void Free()
    {
        if (mBegin)
            std::allocator<T>().deallocate(mBegin, capacity());
        mBegin = mEnd = mCapacity = nullptr;
    }

    void Swap(UIDrawStream& other) noexcept
    {
        std::swap(mBegin, other.mBegin);
        std::swap(mEnd, other.mEnd);
        std::swap(mCapacity, other.mCapacity);
    }

    T* mBegin = nullptr;
    T* mEnd = nullptr;
    T* mCapacity = nullptr;
};
} // namespace ke::ui
