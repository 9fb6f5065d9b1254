// http::get of 1 KiB and 1 MiB bodies from a local server, next to the same
// request made with bare libcurl easy calls (a fresh handle per request, as
// http makes). The server is a small blocking one on a thread of its own,
// answering every request with the body and closing the connection.

#include "Network/Http/Http.h"

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

namespace
{
// Serves one connection at a time. The socket is already listening when the constructor returns,
// so a client can connect at once, even before the thread reaches accept.
class BodyServer
{
public:
    explicit BodyServer(size_t bodySize)
    {
        // Headers and body are built once as a single string, so answering a request costs only
        // the sends.
        m_response = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nConnection: close\r\n"
                     "Content-Length: " +
                     std::to_string(bodySize) + "\r\n\r\n" + std::string(bodySize, 'x');
        m_listen = ::socket(AF_INET, SOCK_STREAM, 0);
        const int one = 1;
        ::setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        // The port stays 0, which lets the system pick a free one. getsockname then reads back the
        // real number for the URL.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_listen, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(m_listen, 64);
        socklen_t size = sizeof address;
        ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&address), &size);
        m_url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/body";
        // Started last, because Serve reads the response and the listening socket.
        m_thread = std::thread([this] { Serve(); });
    }
    ~BodyServer()
    {
        // The flag goes up before the shutdown, so when the blocked accept returns with an error
        // the loop sees it and ends. The join keeps the members alive until then.
        m_stop = true;
        ::shutdown(m_listen, SHUT_RDWR);
        ::close(m_listen);
        m_thread.join();
    }
    const std::string& Url() const { return m_url; }

private:
    void Serve()
    {
        while (!m_stop)
        {
            const int fd = ::accept(m_listen, nullptr, nullptr);
            if (fd < 0)
                continue;
            std::string request;
            char buffer[4096];
            // A request can arrive in pieces, so reading goes on until the blank line that ends
            // its headers, or until the peer closes.
            while (request.find("\r\n\r\n") == std::string::npos)
            {
                const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
                if (n <= 0)
                    break;
                request.append(buffer, static_cast<size_t>(n));
            }
            size_t sent = 0;
            while (sent < m_response.size())
            {
                // send may accept only part of a 1 MiB body, hence the loop. MSG_NOSIGNAL turns a
                // vanished client into an error return instead of a SIGPIPE that would end the
                // process.
                const ssize_t n = ::send(fd, m_response.data() + sent, m_response.size() - sent, MSG_NOSIGNAL);
                if (n <= 0)
                    break;
                sent += static_cast<size_t>(n);
            }
            ::close(fd);
        }
    }

    std::string m_response;
    std::string m_url;
    int m_listen = -1;
    // Atomic because the destructor sets it while the server thread polls it.
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// libcurl's write callback. Returning anything but the full byte count would make curl abort the
// transfer.
size_t Append(char* data, size_t size, size_t count, void* user)
{
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

void BM_HttpGet(benchmark::State& state)
{
    BodyServer server(static_cast<size_t>(state.range(0)));
    for (auto _ : state)
    {
        ke::network::http request;
        std::optional<std::string> body = request.get(server.Url());
        // A short body counts as a failure too, so a truncated transfer cannot pass as a fast one.
        if (!body || body->size() != static_cast<size_t>(state.range(0)))
            state.SkipWithError("http::get failed");
        benchmark::DoNotOptimize(body);
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_BareCurlGet(benchmark::State& state)
{
    BodyServer server(static_cast<size_t>(state.range(0)));
    for (auto _ : state)
    {
        std::string body;
        // Created and cleaned up per request, so handle setup is part of the time, as in
        // BM_HttpGet.
        CURL* curl = curl_easy_init();
        curl_easy_setopt(curl, CURLOPT_URL, server.Url().c_str());
        curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Append);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
        if (curl_easy_perform(curl) != CURLE_OK || body.size() != static_cast<size_t>(state.range(0)))
            state.SkipWithError("curl_easy_perform failed");
        curl_easy_cleanup(curl);
        benchmark::DoNotOptimize(body);
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

// Bodies of 1024 and 1048576 bytes. Wall time is used because the server's thread and the socket
// waits do not appear in the main thread's CPU time.
BENCHMARK(BM_HttpGet)->Arg(1 << 10)->Arg(1 << 20)->UseRealTime();
BENCHMARK(BM_BareCurlGet)->Arg(1 << 10)->Arg(1 << 20)->UseRealTime();
} // namespace
