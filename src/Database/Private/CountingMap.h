#pragma once

// The hash maps of the BT storages: a counting allocator that adds every
// allocation to an atomic byte counter (and, when given, raises a peak) and
// takes every deallocation off, and a sharded map of Shards independently
// locked flat hash maps over it. The shard of a key comes from the upper bits
// of its hash, so that the flat maps below see the lower ones.
//
// Locking is the caller's: Lock(key) returns the shard's guard and the map to
// use under it. Walks over every shard (ForEachUnlocked) take no lock and are
// for callers that know no other thread uses the map.

#include <absl/container/flat_hash_map.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace ke::database::detail
{
struct ByteCounter
{
    std::atomic<uint64_t>* current = nullptr;
    std::atomic<uint64_t>* peak = nullptr;

    void Add(uint64_t n) const
    {
        if (!current)
            return;
        const uint64_t now = current->fetch_add(n) + n;
        if (peak)
        {
            uint64_t p = peak->load();
            while (p < now && !peak->compare_exchange_weak(p, now))
            {
            }
        }
    }
    void Sub(uint64_t n) const
    {
        if (current)
            current->fetch_sub(n);
    }
};

template <typename T>
struct CountingAllocator
{
    using value_type = T;
    ByteCounter counter;

    CountingAllocator() = default;
    explicit CountingAllocator(ByteCounter c) : counter(c) {}
    template <typename U>
    CountingAllocator(const CountingAllocator<U>& other) : counter(other.counter)
    {
    }
    T* allocate(size_t n)
    {
        counter.Add(n * sizeof(T));
        return std::allocator<T>().allocate(n);
    }
    void deallocate(T* p, size_t n)
    {
        counter.Sub(n * sizeof(T));
        std::allocator<T>().deallocate(p, n);
    }
    template <typename U>
    bool operator==(const CountingAllocator<U>& o) const
    {
        return counter.current == o.counter.current;
    }
};

template <typename K, typename V, typename Hash>
using CountingFlatMap =
    absl::flat_hash_map<K, V, Hash, std::equal_to<K>, CountingAllocator<std::pair<const K, V>>>;

template <typename K, typename V, typename Hash, size_t Shards>
class ShardedMap
{
public:
    using Map = CountingFlatMap<K, V, Hash>;

    explicit ShardedMap(ByteCounter counter = {})
    {
        for (auto& s : m_shards)
            s.map = std::make_unique<Map>(0, Hash(), std::equal_to<K>(), CountingAllocator<std::pair<const K, V>>(counter));
    }

    static size_t ShardOf(const K& key)
    {
        const uint64_t h = Hash()(key);
        return size_t((h ^ (h >> 17) ^ (h >> 32)) % Shards);
    }

    struct Locked
    {
        std::unique_lock<std::mutex> guard;
        Map& map;
    };
    Locked Lock(const K& key)
    {
        auto& s = m_shards[ShardOf(key)];
        return {std::unique_lock<std::mutex>(s.mutex), *s.map};
    }
    Map& Shard(size_t i) { return *m_shards[i].map; }
    std::mutex& ShardMutex(size_t i) { return m_shards[i].mutex; }
    static constexpr size_t ShardCount() { return Shards; }

    template <typename F>
    void ForEachUnlocked(F&& f)
    {
        for (auto& s : m_shards)
            for (auto& kv : *s.map)
                f(kv.first, kv.second);
    }
    size_t SizeUnlocked() const
    {
        size_t n = 0;
        for (auto& s : m_shards)
            n += s.map->size();
        return n;
    }

private:
    struct Shard_
    {
        // Guards the shard's map for Lock's holder; the Unlocked forms leave
        // it to the caller.
        std::mutex mutex;
        std::unique_ptr<Map> map;
    };
    std::array<Shard_, Shards> m_shards;
};
} // namespace ke::database::detail
