#pragma once

// The scene's object registry: a hash map from a uid to a strong reference, kept
// in one array of slots with open addressing (linear probing). A load enters
// every object of a large tree and a teardown takes each one out again; a
// map with a heap node per entry made each of those an allocation and a
// pointer chase. The zero uid is never a key, so it marks an empty slot, and
// an erase moves the entries after it back into the gap instead of leaving
// a mark, so a lookup never walks past entries that are gone.
//
// The entries are visited in slot order. No entry moves while its caller
// holds it, as long as nothing is added or erased.

#include "Core/KEAny/Guid.h"
#include "Scene/Component.h"

#include <cstddef>
#include <memory>
#include <utility>

namespace ke::scene
{
template <typename T>
class UidRegistry
{
public:
    // Named as a map's pair, so that the entries read alike.
    struct Entry
    {
        Guid first;
        std::shared_ptr<T> second;
    };

    class Iterator
    {
    public:
        Iterator(const Entry* at, const Entry* end) : m_at(at), m_end(end) { SkipEmpty(); }
        const Entry& operator*() const { return *m_at; }
        const Entry* operator->() const { return m_at; }
        Iterator& operator++()
        {
            ++m_at;
            SkipEmpty();
            return *this;
        }
        friend bool operator==(const Iterator& a, const Iterator& b) { return a.m_at == b.m_at; }

    private:
        void SkipEmpty()
        {
            while (m_at != m_end && m_at->first == Guid{})
                ++m_at;
        }
        const Entry* m_at;
        const Entry* m_end;
    };

    UidRegistry() = default;
    UidRegistry(const UidRegistry&) = delete;
    UidRegistry& operator=(const UidRegistry&) = delete;
    ~UidRegistry() { clear(); }

    size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }
    Iterator begin() const { return Iterator(m_slots.get(), m_slots.get() + m_capacity); }
    Iterator end() const { return Iterator(m_slots.get() + m_capacity, m_slots.get() + m_capacity); }

    // The entry of the uid, or null (always for the zero uid).
    Entry* Find(const Guid& id) const
    {
        if (m_size == 0 || id == Guid{})
            return nullptr;
        for (size_t at = Home(id);; at = (at + 1) & (m_capacity - 1))
        {
            Entry& entry = m_slots[at];
            if (entry.first == id)
                return &entry;
            if (entry.first == Guid{})
                return nullptr;
        }
    }

    // Adds the entry unless the uid has one already; false then, the entry
    // left as it was. The zero uid is never added.
    bool Emplace(const Guid& id, std::shared_ptr<T> value)
    {
        if (id == Guid{})
            return false;
        if ((m_size + 1) * 4 > m_capacity * 3)
            Grow();
        Entry* const slot = FreeSlotOrEntry(id);
        if (slot->first == id)
            return false;
        slot->first = id;
        slot->second = std::move(value);
        ++m_size;
        return true;
    }

    // Sets the uid's entry, added or replaced; the reference it held before
    // is given back, so that it goes only when the caller lets it go.
    std::shared_ptr<T> Assign(const Guid& id, const std::shared_ptr<T>& value)
    {
        if (Entry* const entry = Find(id))
            return std::exchange(entry->second, value);
        Emplace(id, value);
        return nullptr;
    }

    // Takes the entry out and gives back its reference, so that whatever its
    // release sets off finds the registry without it.
    std::shared_ptr<T> Erase(Entry* entry)
    {
        std::shared_ptr<T> taken = std::move(entry->second);
        size_t gap = static_cast<size_t>(entry - m_slots.get());
        entry->first = Guid{};
        --m_size;
        // Every entry of the run after the gap whose home lies not between
        // the gap and itself moves back into the gap, which moves on to it.
        for (size_t at = (gap + 1) & (m_capacity - 1); m_slots[at].first != Guid{}; at = (at + 1) & (m_capacity - 1))
        {
            const size_t home = Home(m_slots[at].first);
            if (((at - home) & (m_capacity - 1)) < ((at - gap) & (m_capacity - 1)))
                continue;
            m_slots[gap] = std::move(m_slots[at]);
            m_slots[at].first = Guid{};
            gap = at;
        }
        return taken;
    }

    // Empties the registry and keeps its room for the next fill. The
    // references are released after the registry is empty.
    void clear()
    {
        if (m_size == 0)
            return;
        const size_t capacity = m_capacity;
        std::unique_ptr<Entry[]> slots = std::exchange(m_slots, std::make_unique<Entry[]>(capacity));
        m_size = 0;
        slots.reset();
    }

private:
    static constexpr size_t kFirstCapacity = 16;

    size_t Home(const Guid& id) const { return GuidHash{}(id) & (m_capacity - 1); }

    // The slot that holds the uid, else the empty slot where it would go.
    Entry* FreeSlotOrEntry(const Guid& id) const
    {
        for (size_t at = Home(id);; at = (at + 1) & (m_capacity - 1))
        {
            Entry& entry = m_slots[at];
            if (entry.first == id || entry.first == Guid{})
                return &entry;
        }
    }

    // Twice the room (the first room on first use), every entry moved over;
    // moving releases no reference.
    void Grow()
    {
        const size_t oldCapacity = m_capacity;
        std::unique_ptr<Entry[]> old = std::move(m_slots);
        m_capacity = oldCapacity == 0 ? kFirstCapacity : 2 * oldCapacity;
        m_slots = std::make_unique<Entry[]>(m_capacity);
        for (size_t i = 0; i < oldCapacity; ++i)
            if (old[i].first != Guid{})
                *FreeSlotOrEntry(old[i].first) = std::move(old[i]);
    }

    std::unique_ptr<Entry[]> m_slots;
    size_t m_capacity = 0; // a power of two, or 0 before the first entry
    size_t m_size = 0;
};
} // namespace ke::scene
