#pragma once

// A registry of call channels, each with a limit of concurrently running
// calls. The application creates it and every scene registers a channel.

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace ke
{
class AsyncCallScheduler
{
public:
    struct Call
    {
        std::function<void()> function;
        std::string name;
    };

    // Creates the default channel (index 0) with the limit 2.
    AsyncCallScheduler();
    // Reports calls that are still running or waiting.
    ~AsyncCallScheduler();
    AsyncCallScheduler(const AsyncCallScheduler&) = delete;
    AsyncCallScheduler& operator=(const AsyncCallScheduler&) = delete;

    // Returns the new channel's index.
    size_t AddChannel(int32_t callLimit);
    size_t GetChannelCount() const;
    int32_t GetChannelLimit(size_t channel) const;

private:
    struct Channel
    {
        Channel() = default;
        Channel(Channel&&) = default;
        Channel& operator=(Channel&&) = default;
        int32_t callLimit = 0;
        std::deque<std::unique_ptr<Call>> waiting;
        std::unordered_map<uint64_t, std::unique_ptr<Call>> running;
    };

    // Guards the channels with their waiting and running calls.
    mutable std::recursive_mutex m_lock;
    std::vector<Channel> m_channels;
};
} // namespace ke
