#pragma once

// Observer lists: a signal holds connections (receiver object + member
// function) and calling it calls them in connection order on the calling
// thread. Receivers derive from slot_owner, whose destructor cuts every
// connection to the object, so a signal never calls into a destroyed receiver.
//
// Handlers may connect, disconnect or destroy any receiver while the signal is
// being called (also receivers other than their own): removed connections are
// only marked during a call and swept once the outermost call has finished,
// so the iteration never steps onto a freed connection. A connection added
// during a call is called in the same pass only when it lands behind the
// connection that follows the running one. Destroying the signal itself from
// one of its handlers is not supported.
//
// No locks: a signal and its receivers are used on one thread at a time.

#include <functional>
#include <list>
#include <set>
#include <type_traits>
#include <utility>

namespace sigslot
{
class slot_owner;

// What a receiver needs of the signals it is connected to.
class signal_base
{
public:
    // Removes every connection to `receiver` without touching its set of signals.
    virtual void slot_disconnect(slot_owner* receiver) = 0;

protected:
    ~signal_base() = default;
};

class slot_owner
{
public:
    slot_owner() = default;
    // A copy or a moved-to object is a new receiver: connections belong to the
    // object they were made with and are not duplicated.
    slot_owner(const slot_owner&) {}
    slot_owner& operator=(const slot_owner&) { return *this; }

    virtual ~slot_owner()
    {
        // Taking the set first keeps it stable while the signals are told.
        const std::set<signal_base*> signals = std::move(m_signals);
        m_signals.clear();
        for (signal_base* signal : signals)
            signal->slot_disconnect(this);
    }

private:
    template <typename... Args>
    friend class signal;

    void signal_connected(signal_base* signal) { m_signals.insert(signal); }
    void signal_disconnected(signal_base* signal) { m_signals.erase(signal); }

    std::set<signal_base*> m_signals;
};

template <typename... Args>
class signal final : public signal_base
{
public:
    signal() = default;
    signal(const signal&) = delete;
    signal& operator=(const signal&) = delete;

    ~signal()
    {
        for (const Connection& connection : m_connections)
        {
            if (connection.receiver != nullptr)
                connection.receiver->signal_disconnected(this);
        }
    }

    // Appends a connection calling `method` on `receiver`. Connecting the same
    // pair twice gives two connections. A null receiver is ignored.
    template <typename Receiver>
    void Connect(Receiver* receiver, void (Receiver::*method)(Args...))
    {
        static_assert(std::is_base_of_v<slot_owner, Receiver>, "receivers derive from sigslot::slot_owner");
        if (receiver == nullptr)
            return;
        m_connections.push_back(
            Connection{receiver, [receiver, method](Args... args) { (receiver->*method)(args...); }});
        static_cast<slot_owner*>(receiver)->signal_connected(this);
    }

    // Removes every connection of `receiver`.
    void Disconnect(slot_owner* receiver)
    {
        if (receiver == nullptr)
            return;
        slot_disconnect(receiver);
        receiver->signal_disconnected(this);
    }

    void Emit(Args... args)
    {
        CallDepthGuard guard(*this);
        // Each connection's successor is taken before it is called. Nothing is
        // erased while a call runs, so that successor stays valid whatever the
        // handler does to other connections.
        for (auto it = m_connections.begin(); it != m_connections.end();)
        {
            const auto next = std::next(it);
            if (it->receiver != nullptr)
                it->call(args...);
            it = next;
        }
    }

    void operator()(Args... args) { Emit(args...); }

private:
    // Called by a receiver's destructor, which empties its own set afterwards.
    void slot_disconnect(slot_owner* receiver) override
    {
        for (auto it = m_connections.begin(); it != m_connections.end();)
        {
            if (it->receiver != receiver)
                ++it;
            else if (m_callDepth > 0)
                (it++)->receiver = nullptr; // swept when the outermost call ends
            else
                it = m_connections.erase(it);
        }
    }

    struct Connection
    {
        slot_owner* receiver; // null once removed during a call
        std::function<void(Args...)> call;
    };

    class CallDepthGuard
    {
    public:
        explicit CallDepthGuard(signal& owner) : m_owner(owner) { ++m_owner.m_callDepth; }
        CallDepthGuard(const CallDepthGuard&) = delete;
        CallDepthGuard& operator=(const CallDepthGuard&) = delete;
        ~CallDepthGuard()
        {
            if (--m_owner.m_callDepth == 0)
                m_owner.m_connections.remove_if([](const Connection& c) { return c.receiver == nullptr; });
        }

    private:
        signal& m_owner;
    };

    std::list<Connection> m_connections;
    unsigned m_callDepth = 0;
};
} // namespace sigslot
