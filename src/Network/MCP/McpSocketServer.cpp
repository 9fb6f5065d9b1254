#include "Network/MCP/McpSocketServer.h"

#include "Core/File/FileStream.h"
#include "Core/File/FileSystem.h"
#include "Core/File/Paths.h"
#include "Core/System/Log.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <utility>

#include <fmt/format.h>

namespace ke::network
{
namespace
{
constexpr int kPollMilliseconds = 50;
constexpr size_t kMaxSockets = 64;
constexpr size_t kMaxTokenLine = 256;
constexpr size_t kChunk = 4096;
// How long the listener is left alone after a failed accept: the peer stays
// in the backlog and would keep every poll returning at once (the process
// out of descriptors, say), the thread spinning.
constexpr auto kAcceptPause = std::chrono::milliseconds(100);
// What a peer with a wrong first line reads before its connection ends.
constexpr std::string_view kRefusalLine =
    R"({"jsonrpc":"2.0","id":null,"error":{"code":-32000,"message":"Wrong token: the first line must be the token )"
    R"(of this listener's file mcp_socket_token"}})" "\n";

// 16 bytes of the OS random source as 32 hex digits; empty when it fails.
std::string MakeToken()
{
    uint8_t bytes[16];
    size_t got = 0;
    while (got < sizeof bytes)
    {
        const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (n <= 0)
            return {};
        got += static_cast<size_t>(n);
    }
    std::string token;
    for (const uint8_t b : bytes)
        token.append(fmt::format("{:02x}", b));
    return token;
}

// Compares without leaking where the first difference lies.
bool SameToken(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    unsigned char difference = 0;
    for (size_t i = 0; i < a.size(); ++i)
        difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    return difference == 0;
}
} // namespace

McpSocketServer::McpSocketServer(FilePath tokenFolder)
    : m_tokenFolder(std::move(tokenFolder))
{
}

// A receive thread still running at destruction would end the process, so
// the destructor stops the listener itself.
McpSocketServer::~McpSocketServer()
{
    Stop();
}

FilePath McpSocketServer::GetTokenFilePath() const
{
    return JoinPath(m_tokenFolder, kTokenFileName);
}

bool McpSocketServer::Start(uint16_t port, int32_t maxClients)
{
    m_maxClients = maxClients < 1 ? 1 : maxClients;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
    {
        KE_LOG_ERROR("McpSocketServer: socket() failed");
        return false;
    }
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
    {
        KE_LOG_ERROR("McpSocketServer: bind() on port {} failed", port);
        ::close(fd);
        return false;
    }
    if (::listen(fd, m_maxClients) != 0)
    {
        KE_LOG_ERROR("McpSocketServer: listen() on port {} failed", port);
        ::close(fd);
        return false;
    }
    m_token = MakeToken();
    if (m_token.empty() || !FileStream::WriteOwnerOnlyFile(GetTokenFilePath(), m_token + "\n"))
    {
        KE_LOG_ERROR("McpSocketServer: could not write the token file '{}'", PathToUtf8(GetTokenFilePath()));
        ::close(fd);
        m_token.clear();
        return false;
    }
    m_listenSocket = fd;
    m_saidTooManyPending = false;
    m_running.store(true);
    m_thread = std::make_unique<Thread>("McpSocketServer", [this] { ReceiveLoop(); });
    KE_LOG_INFO("McpSocketServer: listening on {}:{}, max clients: {}", "127.0.0.1", port, m_maxClients);
    return true;
}

void McpSocketServer::Send(const uint8_t* bytes, int32_t length)
{
    ke::MutexLock lock(m_mutex);
    const double wait = m_sendWaitSeconds.load();
    const auto patience =
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(wait));
    for (const auto& [id, socket] : m_clients)
    {
        int32_t sent = 0;
        // A peer that reads nothing would hold this thread, and every other
        // send and the receive thread behind the lock, for as long as it
        // likes: it has the wait from its last bytes taken, then it is ended
        // as if it had closed (the receive thread then sees it go).
        auto deadline = std::chrono::steady_clock::now() + patience;
        while (sent < length)
        {
            const ssize_t n =
                ::send(socket, bytes + sent, static_cast<size_t>(length - sent), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0)
            {
                sent += static_cast<int32_t>(n);
                deadline = std::chrono::steady_clock::now() + patience;
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
                break;
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
            {
                KE_LOG_WARN("McpSocketServer: client {} took no bytes for {} s; its connection ends", id, wait);
                ::shutdown(socket, SHUT_RDWR);
                break;
            }
            pollfd entry{socket, POLLOUT, 0};
            ::poll(&entry, 1, static_cast<int>(std::min<int64_t>(left.count() + 1, 1000)));
        }
    }
}

void McpSocketServer::Stop()
{
    m_running.store(false);
    if (m_thread)
    {
        m_thread->Join();
        m_thread.reset();
    }
    {
        ke::MutexLock lock(m_mutex);
        for (const auto& [id, socket] : m_clients)
            ::close(socket);
        m_clients.clear();
    }
    for (const Pending& peer : m_pending)
        ::close(peer.socket);
    m_pending.clear();
    if (m_listenSocket >= 0)
    {
        ::close(m_listenSocket);
        m_listenSocket = -1;
        FileSystem::Remove(GetTokenFilePath());
        m_token.clear();
    }
}

void McpSocketServer::ReceiveLoop()
{
    std::vector<pollfd> set;
    std::vector<std::pair<uint64_t, int>> clients;
    while (m_running.load())
    {
        {
            ke::MutexLock lock(m_mutex);
            clients.assign(m_clients.begin(), m_clients.end());
        }
        // The listening socket first, then the waiting peers, then the
        // clients; sockets beyond the limit wait for a later pass.
        set.clear();
        const bool acceptPaused = std::chrono::steady_clock::now() < m_acceptResume;
        set.push_back({m_listenSocket, static_cast<short>(acceptPaused ? 0 : POLLIN), 0});
        const size_t pendingCount = std::min(m_pending.size(), kMaxSockets - 1);
        for (size_t i = 0; i < pendingCount; ++i)
            set.push_back({m_pending[i].socket, POLLIN, 0});
        const size_t clientCount = std::min(clients.size(), kMaxSockets - set.size());
        for (size_t i = 0; i < clientCount; ++i)
            set.push_back({clients[i].second, POLLIN, 0});

        // The ready sockets are read before any socket is closed for its
        // time or a new one accepted: a number freed in this pass and taken
        // again by the accept would otherwise read the new peer for the old,
        // and a read of a peer that sent nothing blocks this thread.
        if (::poll(set.data(), set.size(), kPollMilliseconds) > 0)
        {
            std::vector<int> donePending;
            for (size_t i = 0; i < pendingCount; ++i)
                if (set[1 + i].revents != 0)
                    donePending.push_back(set[1 + i].fd);
            for (const int fd : donePending)
            {
                const auto it =
                    std::find_if(m_pending.begin(), m_pending.end(), [&](const Pending& p) { return p.socket == fd; });
                if (it != m_pending.end() && !ReadPending(*it))
                    m_pending.erase(std::find_if(m_pending.begin(), m_pending.end(),
                                                 [&](const Pending& p) { return p.socket == fd; }));
            }
            for (size_t i = 0; i < clientCount; ++i)
                if (set[1 + pendingCount + i].revents != 0)
                    ReadClient(clients[i].first, clients[i].second);
            if (set[0].revents & POLLIN)
                Accept();
        }
        // Peers that never sent their token in time are closed.
        const auto now = std::chrono::steady_clock::now();
        std::erase_if(m_pending, [&](const Pending& peer) {
            if (now - peer.since < std::chrono::duration<double>(m_tokenWaitSeconds))
                return false;
            ::close(peer.socket);
            return true;
        });
    }
}

void McpSocketServer::Accept()
{
    const int fd = ::accept4(m_listenSocket, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0)
    {
        // A peer that went before it was taken is no failure.
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != ECONNABORTED && errno != EINTR)
            m_acceptResume = std::chrono::steady_clock::now() + kAcceptPause;
        return;
    }
    size_t count = 0;
    {
        ke::MutexLock lock(m_mutex);
        count = m_clients.size();
    }
    if (count >= static_cast<size_t>(m_maxClients))
    {
        KE_LOG_WARN("McpSocketServer: max clients reached, rejecting connection");
        ::close(fd);
        return;
    }
    // Each waiting peer holds a socket of the process, and only so many are
    // read in a pass: past the limit the one that waited longest goes (a
    // peer with the token sends it at once, so the oldest are the silent).
    if (m_pending.size() >= kMaxPendingPeers)
    {
        const auto oldest = std::min_element(m_pending.begin(), m_pending.end(),
                                             [](const Pending& a, const Pending& b) { return a.since < b.since; });
        if (!std::exchange(m_saidTooManyPending, true))
            KE_LOG_WARN("McpSocketServer: too many peers without their token at once ({}); closing the ones that "
                        "waited longest",
                        kMaxPendingPeers);
        ::close(oldest->socket);
        m_pending.erase(oldest);
    }
    m_pending.push_back({fd, std::string(), std::chrono::steady_clock::now()});
}

bool McpSocketServer::ReadPending(Pending& peer)
{
    char buffer[kChunk];
    const ssize_t n = ::recv(peer.socket, buffer, sizeof buffer, 0);
    if (n <= 0)
    {
        ::close(peer.socket);
        return false;
    }
    if (peer.refused)
        return true;
    peer.line.append(buffer, static_cast<size_t>(n));
    const size_t end = peer.line.find('\n');
    if (end == std::string::npos)
    {
        if (peer.line.size() > kMaxTokenLine)
            Refuse(peer);
        return true;
    }
    std::string line = peer.line.substr(0, end);
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    if (end > kMaxTokenLine || !SameToken(line, m_token))
    {
        Refuse(peer);
        return true;
    }
    AddClient(peer.socket, peer.line.substr(end + 1));
    return false;
}

// The refusal is the last thing the peer reads. Its unread requests are
// drained until it closes (or its token wait ends): closing a socket with
// unread bytes would reset the connection, and the peer might lose the line.
void McpSocketServer::Refuse(Pending& peer)
{
    KE_LOG_WARN("McpSocketServer: refused a peer whose first line was not the token");
    ::send(peer.socket, kRefusalLine.data(), kRefusalLine.size(), MSG_NOSIGNAL);
    ::shutdown(peer.socket, SHUT_WR);
    peer.refused = true;
    peer.line.clear();
}

void McpSocketServer::CloseClient(uint64_t client)
{
    int socket = -1;
    {
        ke::MutexLock lock(m_mutex);
        const auto it = m_clients.find(client);
        if (it == m_clients.end())
            return;
        socket = it->second;
        m_clients.erase(it);
    }
    KE_LOG_INFO("McpSocketServer: client {} closed by its owner", client);
    // As a refused peer: drained until it closes, so that it reads what it
    // was sent before the end rather than a reset.
    ::shutdown(socket, SHUT_WR);
    m_pending.push_back({socket, std::string(), std::chrono::steady_clock::now(), true});
}

void McpSocketServer::AddClient(int socket, const std::string& rest)
{
    uint64_t id = 0;
    {
        ke::MutexLock lock(m_mutex);
        if (m_clients.size() >= static_cast<size_t>(m_maxClients))
            id = 0;
        else
        {
            id = m_nextClientId++;
            m_clients.emplace(id, socket);
        }
    }
    if (id == 0)
    {
        KE_LOG_WARN("McpSocketServer: max clients reached, rejecting connection");
        ::close(socket);
        return;
    }
    const int one = 1;
    ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    KE_LOG_INFO("McpSocketServer: client {} connected", id);
    if (OnClientConnected)
        OnClientConnected(id);
    if (!rest.empty() && OnData)
        OnData(id, reinterpret_cast<const uint8_t*>(rest.data()), static_cast<int32_t>(rest.size()));
}

void McpSocketServer::ReadClient(uint64_t id, int socket)
{
    uint8_t buffer[kChunk];
    const ssize_t n = ::recv(socket, buffer, sizeof buffer, 0);
    if (n > 0)
    {
        if (OnData)
            OnData(id, buffer, static_cast<int32_t>(n));
        return;
    }
    KE_LOG_INFO("McpSocketServer: client {} disconnected", id);
    if (OnClientDisconnected)
        OnClientDisconnected(id);
    ke::MutexLock lock(m_mutex);
    if (const auto it = m_clients.find(id); it != m_clients.end())
    {
        ::close(it->second);
        m_clients.erase(it);
    }
}
} // namespace ke::network
