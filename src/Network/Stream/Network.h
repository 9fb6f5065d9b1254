#pragma once

// The streams' thin layer over the operating system's TCP sockets; nothing
// else includes socket headers.
//
// Every socket is non-blocking and keeps, in order, the output the kernel
// did not take: a write goes straight from the caller's bytes (header and
// payload gathered in one call) while nothing is pending, and what is left
// stays where it lies. A queued message's payload is handed to the socket,
// which sends its rest from it and frees it once sent; a blocking Write's
// rest is sent from the caller's bytes while it waits, and copied only when
// the write is aborted with bytes unsent, so that the stream stays whole. A
// failed send drops what is pending. The bytes still to send are the
// socket's pending writes, which the server's back-pressure counts. Sends
// never raise SIGPIPE. Addresses resolve through getaddrinfo (IPv4 and IPv6);
// listening sockets take SO_REUSEADDR and listen on all interfaces (IPv6
// with IPv4 mapped where the system has it, else IPv4).
//
// Failures are return values (null, negative counts) with one warning line;
// nothing throws. A socket may be read on one thread and written on others:
// each socket's lock keeps its writes apart, and a blocking Write releases it
// while it waits. Reads take no lock, since one thread at a time reads a
// socket (its receiving thread) and TCP carries both ways at once: a read
// never waits for a write in progress on another thread.

#include "Core/File/XFile.h"
#include "Core/Thread/Mutex.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace ke::network
{
struct Address
{
    std::string host;
    uint16_t port = 0;

    // "host:port", for log lines.
    std::string ToString() const;
};
using AddressPtr = std::shared_ptr<Address>;

class Socket
{
public:
    ~Socket();
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    // Makes a blocking Write give up, so that the thread waiting in it can be
    // joined; the socket stays open until destroyed.
    void Abort() { m_aborted.store(true); }

    // The remote end of an accepted socket (an IPv4-mapped address as plain
    // IPv4); empty host for an opened one.
    const Address& GetPeer() const { return m_peer; }
    // The remote end is a loopback address: 127.0.0.0/8 or ::1.
    bool IsLoopbackPeer() const { return m_loopbackPeer; }

private:
    friend class Network;
    explicit Socket(int fd) : m_fd(fd) {}

    // One run of pending output: bytes the socket holds (copied, or a
    // payload handed to it), or bytes of a blocking Write's caller, marked
    // with that write, while it waits for them.
    struct Output
    {
        XFile held;
        // The held bytes are copies, which later copies may join.
        bool copies = false;
        const uint8_t* lent = nullptr;
        size_t lentLength = 0;
        const void* writer = nullptr;
        size_t sent = 0;

        const uint8_t* Bytes() const
        {
            return lent ? lent : reinterpret_cast<const uint8_t*>(held.data.data());
        }
        size_t Length() const { return lent ? lentLength : held.data.size(); }
    };

    // Pushes pending output to the kernel; the count left, negative on
    // failure.
    int64_t PushLocked() KE_REQUIRES(m_lock);
    // Hands the two pieces from `done` on to the kernel until it is full,
    // advancing `done`; false on failure.
    bool SendLocked(const uint8_t* head, size_t headLength, const uint8_t* body, size_t bodyLength, size_t& done)
        KE_REQUIRES(m_lock);
    // Appends a copy of the bytes to the pending output.
    void CopyLocked(const uint8_t* bytes, size_t length) KE_REQUIRES(m_lock);
    // Appends a run of output.
    void AppendLocked(Output output) KE_REQUIRES(m_lock);
    // Appends the writer's bytes from `sent` on, read where they lie until
    // sent or kept (nothing when all are sent).
    void LendLocked(const uint8_t* bytes, size_t length, size_t sent, const void* writer) KE_REQUIRES(m_lock);
    // Marks the socket failed: its pending output is dropped.
    void FailLocked() KE_REQUIRES(m_lock);
    // Copies the unsent rest of the writer's lent bytes into the socket, so
    // that the writer may return before they are sent.
    void KeepLentLocked(const void* writer) KE_REQUIRES(m_lock);

    const int m_fd;
    Address m_peer;
    bool m_loopbackPeer = false;
    // Guards the pending output, its counts and the failure flag, and keeps
    // one write on the descriptor at a time.
    Mutex m_lock;
    std::deque<Output> m_output KE_GUARDED_BY(m_lock);
    // Bytes ever appended to the output and ever handed to the kernel: a
    // blocking write is done once the second reaches where its bytes end.
    uint64_t m_queuedBytes KE_GUARDED_BY(m_lock) = 0;
    uint64_t m_sentBytes KE_GUARDED_BY(m_lock) = 0;
    bool m_failed KE_GUARDED_BY(m_lock) = false;
    // The input a wait needs before it sees the socket ready; its reader's.
    size_t m_inputWakeBytes = 1;
    // Output is pending, so that Wait also watches for room.
    std::atomic<bool> m_pending{false};
    std::atomic<bool> m_aborted{false};
};
using SocketPtr = std::unique_ptr<Socket>;

class ListenSocket
{
public:
    ~ListenSocket();
    ListenSocket(const ListenSocket&) = delete;
    ListenSocket& operator=(const ListenSocket&) = delete;
    uint16_t GetPort() const { return m_port; }

private:
    friend class Network;
    ListenSocket(int fd, uint16_t port) : m_fd(fd), m_port(port) {}
    const int m_fd;
    const uint16_t m_port;
};
using ListenSocketPtr = std::unique_ptr<ListenSocket>;

// A wake-up that a thread waiting in Wait receives: an eventfd.
class WakeEvent
{
public:
    WakeEvent();
    ~WakeEvent();
    WakeEvent(const WakeEvent&) = delete;
    WakeEvent& operator=(const WakeEvent&) = delete;

    bool IsValid() const { return m_fd >= 0; }
    // False when the event could not be written.
    bool Signal();
    // The count of signals since the last call (0 when none), negative on
    // failure.
    int64_t Consume();

private:
    friend class Network;
    int m_fd = -1;
};

// What Wait watches.
struct WaitSet
{
    const ListenSocket* listener = nullptr;
    const WakeEvent* wake = nullptr;
    std::vector<const Socket*> sockets;
};

// What Wait found ready, so that a caller spares the calls that would find
// nothing: a waiting connection, a signalled event, and per member socket
// (in the set's order) input or its end.
struct WaitReady
{
    bool listener = false;
    bool wake = false;
    std::vector<uint8_t> readable;
};

class Network
{
public:
    static Network& Instance();

    // Resolves and connects, blocking; null after a warning on failure (also
    // for a host that holds a zero byte).
    SocketPtr TcpOpen(const AddressPtr& address);
    // Listens on all interfaces; port 0 takes a free one. Null on failure,
    // with the system's text in `error`.
    ListenSocketPtr Listen(uint16_t port, std::string& error);
    // A waiting connection, or null when there is none (`failed` tells an
    // error, with its text in `error`).
    SocketPtr Accept(ListenSocket& listener, bool& failed, std::string& error);

    // Bytes read, 0 when nothing is waiting, negative on error or end of
    // stream. Never blocks; one thread at a time reads a socket.
    int Read(Socket& socket, void* buffer, size_t capacity);
    // Waits up to the time (negative: without limit) for input; true when
    // there is some (or the socket ended).
    bool WaitReadable(Socket& socket, int timeoutMs);
    // Makes waits for input on the socket (WaitReadable, Wait) see it ready
    // only once this many bytes have come, at most kMaxInputWakeBytes, or
    // the stream ended; 1 wakes them for any input again. A reader that
    // awaits more of a large message so wakes once for a good part of it
    // instead of once for each piece the kernel gets. Called by the
    // socket's reader.
    static constexpr size_t kMaxInputWakeBytes = 1 << 20;
    void SetInputWakeBytes(Socket& socket, size_t bytes);
    // Hands every byte, after the output pending before it, to the kernel,
    // waiting while it is full: the length, or -1 on failure or when the
    // socket was aborted. The bytes are read where they lie until sent; an
    // aborted write leaves a copy of its unsent rest pending.
    int64_t Write(Socket& socket, const void* data, size_t length);
    // The same for a header and its payload, sent together.
    int64_t Write(Socket& socket, const void* head, size_t headLength, const void* body, size_t bodyLength);
    // Hands the kernel what it takes now and keeps a copy of the rest
    // pending: false on failure. Never blocks.
    bool QueueWrite(Socket& socket, const void* data, size_t length);
    // The same for a header and its payload, sent together: the socket takes
    // the payload and sends the rest of it from there.
    bool QueueWrite(Socket& socket, const void* head, size_t headLength, XFile body);
    // Pushes pending output; the bytes still pending, negative on failure.
    int64_t GetPendingWrites(Socket& socket);
    // Waits for input on any member of the set, or for room on a member
    // socket with pending writes; the number of ready members, 0 at the
    // time-out, negative on failure (text in `error`). Which members are
    // ready goes to `ready` when given.
    int Wait(const WaitSet& set, int timeoutMs, std::string& error, WaitReady* ready = nullptr);
    // Ends sending; the peer reads the end of the stream after what was sent.
    void ShutdownSend(Socket& socket);

private:
    Network();
};
} // namespace ke::network
