#pragma once

// ke::network::OneOfEachQueue: the outgoing queue of one side's typed
// cross-side requests or answers, Item being a std::variant of them. The
// peer takes one item of each kind per message, so an item waits beside no
// other of its kind: a newer one replaces it. Take hands them out in the
// order of the variant's alternatives, which is their order on the wire.
// Not locked: one thread owns it.

#include <algorithm>
#include <utility>
#include <variant>
#include <vector>

namespace ke::network
{
template <typename Item>
class OneOfEachQueue
{
public:
    void Push(Item item)
    {
        std::erase_if(m_items, [&item](const Item& waiting) { return waiting.index() == item.index(); });
        m_items.push_back(std::move(item));
    }
    std::vector<Item> Take()
    {
        std::vector<Item> items = std::exchange(m_items, {});
        std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.index() < b.index(); });
        return items;
    }
    // Forgets the waiting item of that kind, if any.
    template <typename Kind>
    void Drop()
    {
        std::erase_if(m_items, [](const Item& waiting) { return std::holds_alternative<Kind>(waiting); });
    }
    void Clear() { m_items.clear(); }

private:
    std::vector<Item> m_items;
};
} // namespace ke::network
