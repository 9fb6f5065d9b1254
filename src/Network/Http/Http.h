#pragma once

// ke::network::http: the program's one HTTP client, a synchronous request
// object over libcurl's easy interface. A caller makes its own object on its
// own thread, performs one request at a time with it and reads the outcome:
// the returned body or flag, status() and error().
//
// Every operation makes a fresh easy handle and releases it when it ends
// (no connection reuse). Only http and https are spoken, also on redirects.
// get follows redirects; download and post do not. A transfer counts as a
// success whatever HTTP status came back; callers that care read status().
//
// Failures: error() is "curl_easy_init() failed" when no handle could be
// made, else libcurl's text for the code directly followed by "(res=", the
// code and ")" ("Couldn't connect to server(res=7)"). status() is the
// response code of the last transfer, 0 when no response arrived. Three
// limits end a transfer that would otherwise hang a thread or fill memory:
// a connect time-out (10 s), a whole-request time-out (60 s) and a response
// size limit (64 MiB); the size limit's text is "response larger than N
// bytes(res=23)". A refused redirect hop or address gives its reason
// followed by "(res=...)" likewise.
//
// The platform settings' CA file and connect-to entries (PlatformSettings.h)
// apply to every request made after they are set.
//
// Header lines are "Name: value" each, as a vector or a null-terminated
// array of C strings; an empty list sets no header option.
//
// Threads: an object belongs to one caller; any number of objects may work
// at once on different threads.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ke::network
{
class http
{
public:
    // A redirect hop's check: the refusal reason for the URL, empty to go on.
    using RedirectCheck = std::function<std::string(const std::string& url)>;

    static constexpr long kDefaultConnectTimeoutSeconds = 10;
    static constexpr long kDefaultTimeoutSeconds = 60;
    static constexpr uint64_t kDefaultMaxResponseBytes = 64ull << 20;

    http() = default;
    ~http();
    http(const http&) = delete;
    http& operator=(const http&) = delete;

    // The body, or nothing when the transfer failed.
    std::optional<std::string> get(const std::string& url, const std::vector<std::string>& headers = {});
    std::optional<std::string> get(const std::string& url, const char* const* headers);
    // On success moves the body and the announced file name (empty when the
    // server announced none) into the given strings; on failure leaves them.
    bool download(const std::string& url, const std::vector<std::string>& headers, std::string* body = nullptr,
                  std::string* fileName = nullptr);
    // The body is sent up to its first zero byte. The response string is
    // emptied first and holds what arrived, also on failure.
    bool post(std::string* response, const std::string& url, const std::string& body,
              const std::vector<std::string>& headers = {});
    bool post(std::string* response, const std::string& url, const std::string& body, const char* const* headers);
    // Every byte except A-Z, a-z, 0-9 and "-._~" as %XX (upper-case hex);
    // empty when no handle could be made.
    std::string escape(const std::string& text);

    long status() const { return m_status; }
    const std::string& error() const { return m_error; }

    // Limits of the next requests; 0 turns a limit off.
    void setConnectTimeout(long seconds) { m_connectTimeout = seconds; }
    void setTimeout(long seconds) { m_timeout = seconds; }
    void setMaxResponseBytes(uint64_t bytes) { m_maxResponseBytes = bytes; }
    // get then follows redirects itself and asks the check before each hop.
    void setRedirectCheck(RedirectCheck check) { m_redirectCheck = std::move(check); }
    // Refuses to connect to loopback, link-local, private and unspecified
    // addresses (IPv4 and IPv6), checked on every address actually
    // connected, redirect hops included.
    void setRefusePrivateAddresses(bool refuse) { m_refusePrivate = refuse; }

    struct Transfer; // one transfer's state, as libcurl's callbacks see it

private:
    bool Begin();
    bool Perform(Transfer& transfer, std::string* redirect);
    std::optional<std::string> GetOnce(const std::string& url, const std::vector<std::string>& headers,
                                       std::string* redirect);

    void* m_curl = nullptr;
    std::string m_error;
    long m_status = 0;
    long m_connectTimeout = kDefaultConnectTimeoutSeconds;
    long m_timeout = kDefaultTimeoutSeconds;
    uint64_t m_maxResponseBytes = kDefaultMaxResponseBytes;
    RedirectCheck m_redirectCheck;
    bool m_refusePrivate = false;
};

namespace detail
{
// The file name a "Content-Disposition: " response header line announces
// (see http::download): true with the name, false for other lines.
bool FileNameFromHeaderLine(std::string_view line, std::string& name);
// Whether an IPv4 (4 bytes) or IPv6 (16 bytes) address is loopback,
// link-local, private or unspecified (IPv4-mapped IPv6 as its IPv4 form).
bool IsPrivateAddress(const uint8_t* bytes, size_t size);
std::vector<std::string> HeaderLines(const char* const* headers);
} // namespace detail
} // namespace ke::network
