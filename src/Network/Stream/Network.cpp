#include "Network/Stream/Network.h"

#include "Network/Stream/IKvClient.h"

#include "Core/System/Log.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

namespace ke::network
{
namespace
{
// How long a blocking Write waits between looks at its abort flag.
constexpr int kWriteWaitSliceMs = 50;
// The most runs of pending output that one send gathers.
constexpr size_t kMaxGatheredRuns = 64;

std::string ErrorText(int error)
{
    return std::strerror(error);
}

void MakeNonBlocking(int fd)
{
    const int flags = fcntl(fd, F_GETFL, 0);
    fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

int ListenOn(int family, uint16_t port, std::string& error)
{
    const int fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
    {
        error = ErrorText(errno);
        return -1;
    }
    const int one = 1;
    const int zero = 0;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_storage address{};
    socklen_t size = 0;
    if (family == AF_INET6)
    {
        setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof zero);
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&address);
        in6->sin6_family = AF_INET6;
        in6->sin6_addr = in6addr_any;
        in6->sin6_port = htons(port);
        size = sizeof *in6;
    }
    else
    {
        auto* in4 = reinterpret_cast<sockaddr_in*>(&address);
        in4->sin_family = AF_INET;
        in4->sin_addr.s_addr = htonl(INADDR_ANY);
        in4->sin_port = htons(port);
        size = sizeof *in4;
    }
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 || listen(fd, SOMAXCONN) != 0)
    {
        error = ErrorText(errno);
        close(fd);
        return -1;
    }
    return fd;
}

// The remote end of a connected socket, and whether it is a loopback one.
void ReadPeer(int fd, Address& peer, bool& loopback)
{
    sockaddr_storage address{};
    socklen_t size = sizeof address;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0)
        return;
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET6)
    {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&address);
        peer.port = ntohs(in6->sin6_port);
        if (IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr))
        {
            in_addr in4{};
            std::memcpy(&in4, in6->sin6_addr.s6_addr + 12, sizeof in4);
            loopback = (ntohl(in4.s_addr) >> 24) == 127;
            inet_ntop(AF_INET, &in4, text, sizeof text);
        }
        else
        {
            loopback = IN6_IS_ADDR_LOOPBACK(&in6->sin6_addr);
            inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
        }
    }
    else if (address.ss_family == AF_INET)
    {
        const auto* in4 = reinterpret_cast<const sockaddr_in*>(&address);
        peer.port = ntohs(in4->sin_port);
        loopback = (ntohl(in4->sin_addr.s_addr) >> 24) == 127;
        inet_ntop(AF_INET, &in4->sin_addr, text, sizeof text);
    }
    peer.host = text;
}

uint16_t BoundPort(int fd)
{
    sockaddr_storage address{};
    socklen_t size = sizeof address;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0)
        return 0;
    if (address.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
    return ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
}
} // namespace

AddressPtr IKvClient::CreateAddress(const std::string& url)
{
    (void)url;
    KE_LOG_ERROR("Can't specify server by URL on native client");
    return nullptr;
}

AddressPtr IKvClient::CreateAddress(const std::string& host, uint16_t port)
{
    return std::make_shared<Address>(Address{host, port});
}

std::string Address::ToString() const
{
    return host + ":" + std::to_string(port);
}

Socket::~Socket()
{
    close(m_fd);
}

int64_t Socket::PushLocked()
{
    if (m_failed)
        return -1;
    while (!m_output.empty())
    {
        iovec pieces[kMaxGatheredRuns];
        size_t count = 0;
        size_t offered = 0;
        for (auto run = m_output.begin(); run != m_output.end() && count < kMaxGatheredRuns; ++run)
        {
            pieces[count++] = {const_cast<uint8_t*>(run->Bytes() + run->sent), run->Length() - run->sent};
            offered += run->Length() - run->sent;
        }
        msghdr message{};
        message.msg_iov = pieces;
        message.msg_iovlen = count;
        const ssize_t sent = sendmsg(m_fd, &message, MSG_NOSIGNAL);
        if (sent < 0)
        {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                break;
            FailLocked();
            return -1;
        }
        m_sentBytes += static_cast<uint64_t>(sent);
        for (size_t left = static_cast<size_t>(sent); left > 0;)
        {
            Output& front = m_output.front();
            const size_t rest = front.Length() - front.sent;
            if (left < rest)
            {
                front.sent += left;
                break;
            }
            left -= rest;
            m_output.pop_front();
        }
        // A short send means the kernel is full: asking again would only
        // be refused.
        if (static_cast<size_t>(sent) < offered)
            break;
    }
    if (m_output.empty())
        m_pending.store(false);
    return static_cast<int64_t>(m_queuedBytes - m_sentBytes);
}

bool Socket::SendLocked(const uint8_t* head, size_t headLength, const uint8_t* body, size_t bodyLength,
                        size_t& done)
{
    const size_t total = headLength + bodyLength;
    while (done < total)
    {
        iovec pieces[2];
        int count = 0;
        if (done < headLength)
            pieces[count++] = {const_cast<uint8_t*>(head + done), headLength - done};
        const size_t bodyDone = done > headLength ? done - headLength : 0;
        if (bodyLength > bodyDone)
            pieces[count++] = {const_cast<uint8_t*>(body + bodyDone), bodyLength - bodyDone};
        msghdr message{};
        message.msg_iov = pieces;
        message.msg_iovlen = static_cast<size_t>(count);
        const ssize_t sent = sendmsg(m_fd, &message, MSG_NOSIGNAL);
        if (sent < 0)
        {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return true;
            FailLocked();
            return false;
        }
        done += static_cast<size_t>(sent);
        m_sentBytes += static_cast<uint64_t>(sent);
    }
    return true;
}

void Socket::CopyLocked(const uint8_t* bytes, size_t length)
{
    // Joins copies that have not begun to leave, so that a run of small
    // writes behind a slow peer is one run, and a run that is leaving is
    // never grown at its end while its front goes.
    if (!m_output.empty() && m_output.back().copies && m_output.back().sent == 0)
    {
        m_output.back().held.WriteRaw(bytes, length);
        return;
    }
    Output output;
    output.held = XFile(bytes, length);
    output.copies = true;
    AppendLocked(std::move(output));
}

void Socket::AppendLocked(Output output)
{
    m_output.push_back(std::move(output));
    m_pending.store(true);
}

void Socket::LendLocked(const uint8_t* bytes, size_t length, size_t sent, const void* writer)
{
    if (sent >= length)
        return;
    Output output;
    output.lent = bytes;
    output.lentLength = length;
    output.sent = sent;
    output.writer = writer;
    AppendLocked(std::move(output));
}

void Socket::FailLocked()
{
    m_failed = true;
    m_output.clear();
    m_pending.store(false);
}

void Socket::KeepLentLocked(const void* writer)
{
    for (Output& run : m_output)
        if (run.writer == writer)
        {
            run.held = XFile(run.lent + run.sent, run.lentLength - run.sent);
            run.lent = nullptr;
            run.lentLength = 0;
            run.writer = nullptr;
            run.sent = 0;
        }
}

ListenSocket::~ListenSocket()
{
    close(m_fd);
}

WakeEvent::WakeEvent() : m_fd(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC))
{
}

WakeEvent::~WakeEvent()
{
    if (m_fd >= 0)
        close(m_fd);
}

bool WakeEvent::Signal()
{
    const uint64_t one = 1;
    return write(m_fd, &one, sizeof one) == static_cast<ssize_t>(sizeof one);
}

int64_t WakeEvent::Consume()
{
    uint64_t count = 0;
    if (read(m_fd, &count, sizeof count) == static_cast<ssize_t>(sizeof count))
        return static_cast<int64_t>(count);
    return errno == EAGAIN ? 0 : -1;
}

Network::Network() = default;

Network& Network::Instance()
{
    static Network network;
    return network;
}

SocketPtr Network::TcpOpen(const AddressPtr& address)
{
    if (!address)
        return nullptr;
    // The resolver reads the name up to its first zero byte: a host from a
    // peer's answer that holds one would reach a machine other than the one
    // named.
    if (address->host.find('\0') != std::string::npos)
    {
        KE_LOG_WARN("Failed to resolve host: the name holds a zero byte");
        return nullptr;
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string port = std::to_string(address->port);
    const int resolved = getaddrinfo(address->host.c_str(), port.c_str(), &hints, &found);
    if (resolved != 0)
    {
        KE_LOG_WARN("Failed to resolve host: {}", gai_strerror(resolved));
        return nullptr;
    }
    int lastError = 0;
    int fd = -1;
    for (addrinfo* candidate = found; candidate && fd < 0; candidate = candidate->ai_next)
    {
        fd = socket(candidate->ai_family, candidate->ai_socktype | SOCK_CLOEXEC, candidate->ai_protocol);
        if (fd < 0)
        {
            lastError = errno;
            continue;
        }
        int result;
        do
            result = connect(fd, candidate->ai_addr, candidate->ai_addrlen);
        while (result != 0 && errno == EINTR);
        if (result != 0)
        {
            lastError = errno;
            close(fd);
            fd = -1;
        }
    }
    freeaddrinfo(found);
    if (fd < 0)
    {
        KE_LOG_WARN("Failed to connect to {}: {}", address->ToString(), ErrorText(lastError));
        return nullptr;
    }
    MakeNonBlocking(fd);
    return SocketPtr(new Socket(fd));
}

ListenSocketPtr Network::Listen(uint16_t port, std::string& error)
{
    int fd = ListenOn(AF_INET6, port, error);
    if (fd < 0)
        fd = ListenOn(AF_INET, port, error);
    if (fd < 0)
        return nullptr;
    const int flags = fcntl(fd, F_GETFL, 0);
    fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    return ListenSocketPtr(new ListenSocket(fd, BoundPort(fd)));
}

SocketPtr Network::Accept(ListenSocket& listener, bool& failed, std::string& error)
{
    failed = false;
    for (;;)
    {
        const int fd = accept4(listener.m_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0)
        {
            MakeNonBlocking(fd);
            SocketPtr socket(new Socket(fd));
            ReadPeer(fd, socket->m_peer, socket->m_loopbackPeer);
            return socket;
        }
        if (errno == EINTR)
            continue;
        // A connection that went away before it was taken is no error.
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ECONNABORTED)
            return nullptr;
        failed = true;
        error = ErrorText(errno);
        return nullptr;
    }
}

int Network::Read(Socket& socket, void* buffer, size_t capacity)
{
    for (;;)
    {
        const ssize_t got = recv(socket.m_fd, buffer, capacity, 0);
        if (got > 0)
            return static_cast<int>(got);
        if (got == 0)
            return -1;
        if (errno == EINTR)
            continue;
        return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
    }
}

bool Network::WaitReadable(Socket& socket, int timeoutMs)
{
    pollfd entry{socket.m_fd, POLLIN, 0};
    return poll(&entry, 1, timeoutMs) > 0;
}

void Network::SetInputWakeBytes(Socket& socket, size_t bytes)
{
    bytes = std::clamp<size_t>(bytes, 1, kMaxInputWakeBytes);
    if (bytes == socket.m_inputWakeBytes)
        return;
    // The kernel grows the receive buffer to hold that much, and still
    // wakes a wait when the window it offers the peer is about to close.
    const int value = static_cast<int>(bytes);
    if (setsockopt(socket.m_fd, SOL_SOCKET, SO_RCVLOWAT, &value, sizeof value) == 0)
        socket.m_inputWakeBytes = bytes;
}

int64_t Network::Write(Socket& socket, const void* data, size_t length)
{
    return Write(socket, data, length, nullptr, 0);
}

int64_t Network::Write(Socket& socket, const void* head, size_t headLength, const void* body, size_t bodyLength)
{
    const auto* headBytes = static_cast<const uint8_t*>(head);
    const auto* bodyBytes = static_cast<const uint8_t*>(body);
    const auto total = static_cast<int64_t>(headLength + bodyLength);
    // Its address marks the bytes this write lends to the socket.
    const char writer = 0;
    uint64_t end;
    {
        ke::MutexLock lock(socket.m_lock);
        const int64_t pending = socket.PushLocked();
        if (pending < 0)
            return -1;
        socket.m_queuedBytes += headLength + bodyLength;
        end = socket.m_queuedBytes;
        size_t done = 0;
        if (pending == 0 && !socket.SendLocked(headBytes, headLength, bodyBytes, bodyLength, done))
            return -1;
        if (socket.m_sentBytes >= end)
            return total;
        socket.LendLocked(headBytes, headLength, done, &writer);
        socket.LendLocked(bodyBytes, bodyLength, done > headLength ? done - headLength : 0, &writer);
        if (socket.m_aborted.load())
        {
            socket.KeepLentLocked(&writer);
            return -1;
        }
    }
    for (;;)
    {
        pollfd entry{socket.m_fd, POLLOUT, 0};
        poll(&entry, 1, kWriteWaitSliceMs);
        ke::MutexLock lock(socket.m_lock);
        const bool failed = socket.PushLocked() < 0;
        if (socket.m_sentBytes >= end)
            return total;
        if (failed)
            return -1;
        if (socket.m_aborted.load())
        {
            socket.KeepLentLocked(&writer);
            return -1;
        }
    }
}

bool Network::QueueWrite(Socket& socket, const void* data, size_t length)
{
    return QueueWrite(socket, data, length, XFile());
}

bool Network::QueueWrite(Socket& socket, const void* head, size_t headLength, XFile body)
{
    ke::MutexLock lock(socket.m_lock);
    const int64_t pending = socket.PushLocked();
    if (pending < 0)
        return false;
    const auto* headBytes = static_cast<const uint8_t*>(head);
    const auto* bodyBytes = reinterpret_cast<const uint8_t*>(body.data.data());
    const size_t bodyLength = body.data.size();
    socket.m_queuedBytes += headLength + bodyLength;
    size_t done = 0;
    if (pending == 0 && !socket.SendLocked(headBytes, headLength, bodyBytes, bodyLength, done))
        return false;
    if (done < headLength)
        socket.CopyLocked(headBytes + done, headLength - done);
    const size_t bodyDone = done > headLength ? done - headLength : 0;
    if (bodyDone < bodyLength)
    {
        Socket::Output output;
        output.held = std::move(body);
        output.sent = bodyDone;
        socket.AppendLocked(std::move(output));
    }
    return true;
}

int64_t Network::GetPendingWrites(Socket& socket)
{
    ke::MutexLock lock(socket.m_lock);
    return socket.PushLocked();
}

int Network::Wait(const WaitSet& set, int timeoutMs, std::string& error, WaitReady* ready)
{
    // Kept for each waiting thread, so that a loop of waits allocates nothing.
    thread_local std::vector<pollfd> entries;
    entries.clear();
    entries.reserve(set.sockets.size() + 2);
    if (set.listener)
        entries.push_back({set.listener->m_fd, POLLIN, 0});
    if (set.wake)
        entries.push_back({set.wake->m_fd, POLLIN, 0});
    for (const Socket* socket : set.sockets)
        entries.push_back(
            {socket->m_fd, static_cast<short>(socket->m_pending.load() ? POLLIN | POLLOUT : POLLIN), 0});
    int count;
    do
        count = poll(entries.data(), entries.size(), timeoutMs);
    while (count < 0 && errno == EINTR);
    if (count < 0)
        error = ErrorText(errno);
    if (ready)
    {
        // A hang-up or an error is input too: the read that follows meets it.
        constexpr short kInput = POLLIN | POLLHUP | POLLERR | POLLNVAL;
        size_t next = 0;
        const auto input = [&] { return count > 0 && (entries[next++].revents & kInput) != 0; };
        ready->listener = set.listener && input();
        ready->wake = set.wake && input();
        ready->readable.resize(set.sockets.size());
        for (uint8_t& readable : ready->readable)
            readable = input();
    }
    return count;
}

void Network::ShutdownSend(Socket& socket)
{
    shutdown(socket.m_fd, SHUT_WR);
}
} // namespace ke::network
