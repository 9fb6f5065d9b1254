#pragma once

// Loopback ports on which nothing listens, for a test that starts a server
// of its own or needs a connection refused: the kernel picks a free port,
// which is closed again at once. 0 when there is none.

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
