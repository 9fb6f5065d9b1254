#pragma once

// ke::network::McpSocketServer: the plain TCP listener through which the MCP
// tool server talks to its bridge process. It parses no JSON: it accepts
// connections on 127.0.0.1 only, numbers them (ids from 1, never reused),
// hands every received chunk to OnData, reports connects and disconnects and
// sends the owner's bytes to every connected peer. Framing is the owner's;
// its only line of its own is the refusal of a wrong token.
//
// Peers are checked: each Start writes a fresh random token (32 lower-case
// hex digits from the OS random source, then a line feed) to the file
// "mcp_socket_token" in the token folder, mode 0600, and Stop removes it. A
// peer's first line must be that token: until then it has no client slot
// and gets no OnClientConnected and no OnData. A wrong line or a first line
// longer than 256 bytes gets one JSON-RPC error line (code -32000, id null,
// "Wrong token: ...") and the end of the connection, with the warning
// "McpSocketServer: refused a peer whose first line was not the token"; no
// line within 5 seconds closes it without a word. At most kMaxPendingPeers
// peers wait for their token at once; a new one beyond that closes the one
// that waited longest (warned about once per run of the listener). Bytes after
// the token's line reach OnData right after OnClientConnected. With max
// clients connected, a new peer is closed with the warning
// "McpSocketServer: max clients reached, rejecting connection". A failed
// accept (the process out of descriptors, say) leaves the peer in the
// backlog and the listener unpolled for 100 ms.
//
// Log lines: "McpSocketServer: socket() failed", "McpSocketServer: bind() on
// port {} failed", "McpSocketServer: listen() on port {} failed",
// "McpSocketServer: could not write the token file '{}'" (errors; Start
// returns false), "McpSocketServer: listening on 127.0.0.1:{}, max clients:
// {}", "McpSocketServer: client {} connected", "McpSocketServer: client {}
// disconnected" (information).
//
// Threads: Start, Stop and Send on the owner's threads; the receive thread
// "McpSocketServer" accepts, reads and calls the three callbacks, which must
// hand work for the rest of the application over themselves. Send works
// under the clients mutex and waits for a peer's read at most the send wait
// (5 s) from the last bytes it took; a peer that took none for that long
// is warned about ("McpSocketServer: client {} took no bytes for {} s; its
// connection ends") and ended as if it had closed. The callbacks are set
// before Start. Destroying a running listener stops it first.

#include "Core/File/FilePath.h"
#include "Core/Thread/Mutex.h"
#include "Core/Thread/Thread.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace ke::network
{
class McpSocketServer
{
public:
    static constexpr const char* kTokenFileName = "mcp_socket_token";
    static constexpr double kDefaultTokenWaitSeconds = 5.0;
    static constexpr double kDefaultSendWaitSeconds = 5.0;
    // Peers that have not sent their token yet, at most, at once.
    static constexpr size_t kMaxPendingPeers = 16;

    std::function<void(uint64_t client, const uint8_t* bytes, int32_t length)> OnData;
    std::function<void(uint64_t client)> OnClientConnected;
    std::function<void(uint64_t client)> OnClientDisconnected;

    // The token file goes to this folder (the user data folder).
    explicit McpSocketServer(FilePath tokenFolder);
    // Stops a running listener (as Stop).
    ~McpSocketServer();
    McpSocketServer(const McpSocketServer&) = delete;
    McpSocketServer& operator=(const McpSocketServer&) = delete;

    bool Start(uint16_t port, int32_t maxClients = 1);
    // Sends the whole buffer to every connected client in turn; a failing
    // peer is left for this call (its read will end it).
    void Send(const uint8_t* bytes, int32_t length);
    // Closes every connection without OnClientDisconnected, closes the
    // listening socket and removes the token file.
    void Stop();
    // Ends a client's connection for its owner (from OnData, on the receive
    // thread), without OnClientDisconnected: its slot is free at once; what
    // was sent to it is still delivered, and what it still sends is read and
    // dropped until it closes or the token wait has passed.
    void CloseClient(uint64_t client);

    FilePath GetTokenFilePath() const;
    // How long a new peer may take to send its token line.
    void SetTokenWait(double seconds) { m_tokenWaitSeconds = seconds; }
    // How long a send waits for a peer that takes no bytes.
    void SetSendWait(double seconds) { m_sendWaitSeconds.store(seconds); }
    bool IsRunning() const { return m_running.load(); }

private:
    struct Pending
    {
        int socket = -1;
        std::string line;
        std::chrono::steady_clock::time_point since;
        // Told the token was wrong, or closed by the owner; only read until
        // it closes.
        bool refused = false;
    };

    void ReceiveLoop();
    void Accept();
    // Reads a pending peer's bytes; false when the peer is done with (closed
    // or promoted to a client).
    bool ReadPending(Pending& peer);
    void Refuse(Pending& peer);
    void AddClient(int socket, const std::string& rest);
    void ReadClient(uint64_t id, int socket);

    std::atomic<bool> m_running{false};
    int32_t m_maxClients = 1;
    std::unique_ptr<Thread> m_thread;
    int m_listenSocket = -1;
    // Guards the connected clients and the next client id: the receive thread
    // adds and drops clients, Send and Stop reach them from other threads.
    Mutex m_mutex;
    uint64_t m_nextClientId KE_GUARDED_BY(m_mutex) = 1;
    std::unordered_map<uint64_t, int> m_clients KE_GUARDED_BY(m_mutex);
    // Receive thread only.
    std::vector<Pending> m_pending;
    bool m_saidTooManyPending = false;
    // After a failed accept, the listener is polled again from then on.
    std::chrono::steady_clock::time_point m_acceptResume;
    FilePath m_tokenFolder;
    std::string m_token;
    double m_tokenWaitSeconds = kDefaultTokenWaitSeconds;
    std::atomic<double> m_sendWaitSeconds{kDefaultSendWaitSeconds};
};
} // namespace ke::network
