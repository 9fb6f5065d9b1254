#pragma once

// Loopback ports on which nothing listens, for a test that starts a server
// of its own or needs a connection refused: the kernel picks a free port,
// which is closed again at once. 0 when there is none. And a listener that
// never answers, for a peer that must wait on a silent server.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

namespace ke::test
{
namespace detail
{
// The port that a socket bound to the loopback port (0: any) got, 0 when
// the port is taken.
inline uint16_t BindLoopback(uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                       ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0;
    ::close(fd);
    return bound ? ntohs(address.sin_port) : 0;
}
} // namespace detail

inline uint16_t FreePort()
{
    return detail::BindLoopback(0);
}

// Listens on a free loopback port and accepts nothing: connects succeed
// (the kernel queues them), requests wait for an answer that never comes
// until Close(), after which they fail at the transport level.
class SilentListener
{
public:
    SilentListener()
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (m_fd >= 0 && ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), size) == 0 && ::listen(m_fd, 4) == 0 &&
            ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &size) == 0)
            m_port = ntohs(address.sin_port);
    }
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;
    ~SilentListener() { Close(); }

    // 0 when no port could be had.
    uint16_t Port() const { return m_port; }
    void Close()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd = -1;
    uint16_t m_port = 0;
};

// A free port whose next port is free too, for a server's two streams.
inline uint16_t FreePortPair()
{
    for (int attempt = 0; attempt < 100; ++attempt)
    {
        const uint16_t port = FreePort();
        if (port != 0 && port < UINT16_MAX && detail::BindLoopback(static_cast<uint16_t>(port + 1)) != 0)
            return port;
    }
    return 0;
}
} // namespace ke::test
