#include "Network/Http/Http.h"

#include "Network/Http/PlatformSettings.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

namespace ke::network
{
struct http::Transfer
{
    std::string* body = nullptr;
    uint64_t limit = 0;
    bool tooLarge = false;
    std::string* fileName = nullptr;
    bool refusePrivate = false;
    std::string refusal;
    curl_slist* headers = nullptr;
    curl_slist* connectTo = nullptr;

    ~Transfer()
    {
        curl_slist_free_all(headers);
        curl_slist_free_all(connectTo);
    }
};

namespace
{
constexpr int kMaxRedirectHops = 20;

size_t WriteBody(char* data, size_t size, size_t count, void* user)
{
    auto* transfer = static_cast<http::Transfer*>(user);
    const size_t bytes = size * count;
    if (transfer->body)
    {
        if (transfer->limit != 0 && transfer->body->size() + bytes > transfer->limit)
        {
            transfer->tooLarge = true;
            return 0; // ends the transfer with a write error
        }
        transfer->body->append(data, bytes);
    }
    return bytes;
}

size_t ReadHeader(char* data, size_t size, size_t count, void* user)
{
    auto* transfer = static_cast<http::Transfer*>(user);
    const size_t bytes = size * count;
    std::string name;
    if (transfer->fileName && detail::FileNameFromHeaderLine(std::string_view(data, bytes), name))
        *transfer->fileName = std::move(name);
    return bytes;
}

std::string AddressText(const sockaddr* address)
{
    char text[INET6_ADDRSTRLEN] = {};
    if (address->sa_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text, sizeof text);
    else if (address->sa_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, text, sizeof text);
    return text;
}

curl_socket_t OpenSocket(void* user, curlsocktype purpose, curl_sockaddr* address)
{
    auto* transfer = static_cast<http::Transfer*>(user);
    if (purpose == CURLSOCKTYPE_IPCXN && transfer->refusePrivate)
    {
        const sockaddr* socketAddress = &address->addr;
        bool refused = true; // other families are not spoken
        if (socketAddress->sa_family == AF_INET)
            refused = detail::IsPrivateAddress(
                reinterpret_cast<const uint8_t*>(&reinterpret_cast<const sockaddr_in*>(socketAddress)->sin_addr), 4);
        else if (socketAddress->sa_family == AF_INET6)
            refused = detail::IsPrivateAddress(
                reinterpret_cast<const uint8_t*>(&reinterpret_cast<const sockaddr_in6*>(socketAddress)->sin6_addr), 16);
        if (refused)
        {
            transfer->refusal = "connection to the private address ";
            transfer->refusal.append(AddressText(socketAddress)).append(" refused");
            return CURL_SOCKET_BAD;
        }
    }
    return ::socket(address->family, address->socktype, address->protocol);
}

curl_slist* MakeList(const std::vector<std::string>& lines)
{
    curl_slist* list = nullptr;
    for (const std::string& line : lines)
        list = curl_slist_append(list, line.c_str());
    return list;
}
} // namespace

namespace detail
{
bool FileNameFromHeaderLine(std::string_view line, std::string& name)
{
    if (line.size() <= 20 || line.find("Content-Disposition: ") == std::string_view::npos)
        return false;
    const size_t key = line.find("filename=\"");
    if (key == std::string_view::npos)
        return false;
    const size_t start = key + 10;
    const size_t end = line.find('"', start);
    if (end == std::string_view::npos)
        return false;
    name.assign(line.substr(start, end - start));
    return true;
}

bool IsPrivateAddress(const uint8_t* b, size_t size)
{
    if (size == 4)
    {
        return b[0] == 0 ||                                  // unspecified, "this network"
               b[0] == 127 ||                                // loopback
               b[0] == 10 ||                                 // private
               (b[0] == 172 && (b[1] & 0xF0) == 16) ||       // private
               (b[0] == 192 && b[1] == 168) ||               // private
               (b[0] == 169 && b[1] == 254) ||               // link-local
               (b[0] == 100 && (b[1] & 0xC0) == 64);         // shared (carrier) space
    }
    if (size != 16)
        return true;
    static const uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    if (std::memcmp(b, kMapped, 12) == 0)
        return IsPrivateAddress(b + 12, 4);
    bool zeroPrefix = true;
    for (int i = 0; i < 15; ++i)
        zeroPrefix = zeroPrefix && b[i] == 0;
    if (zeroPrefix && (b[15] == 0 || b[15] == 1)) // unspecified, loopback
        return true;
    return (b[0] == 0xFE && (b[1] & 0xC0) == 0x80) || // link-local
           (b[0] & 0xFE) == 0xFC;                     // unique local (private)
}

std::vector<std::string> HeaderLines(const char* const* headers)
{
    std::vector<std::string> lines;
    for (; headers && *headers; ++headers)
        lines.emplace_back(*headers);
    return lines;
}
} // namespace detail

http::~http()
{
    if (m_curl)
        curl_easy_cleanup(static_cast<CURL*>(m_curl));
}

bool http::Begin()
{
    m_error.clear();
    m_curl = curl_easy_init();
    if (!m_curl)
    {
        m_error = "curl_easy_init() failed";
        return false;
    }
    CURL* curl = static_cast<CURL*>(m_curl);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // Time-outs must not raise signals in a process with many threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, m_connectTimeout);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, m_timeout);
    if (m_maxResponseBytes != 0)
        curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(m_maxResponseBytes));
    return true;
}

bool http::Perform(Transfer& transfer, std::string* redirect)
{
    CURL* curl = static_cast<CURL*>(m_curl);
    transfer.limit = m_maxResponseBytes;
    transfer.refusePrivate = m_refusePrivate;
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &WriteBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    if (m_refusePrivate)
    {
        curl_easy_setopt(curl, CURLOPT_OPENSOCKETFUNCTION, &OpenSocket);
        curl_easy_setopt(curl, CURLOPT_OPENSOCKETDATA, &transfer);
    }
    if (transfer.headers)
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, transfer.headers);
    // Peers are still verified: the settings only name another trust
    // anchor and another address.
    const PlatformSettings settings = GetPlatformSettings();
    if (!settings.httpCaFile.empty())
        curl_easy_setopt(curl, CURLOPT_CAINFO, settings.httpCaFile.c_str());
    if (!settings.httpConnectTo.empty())
    {
        transfer.connectTo = MakeList(settings.httpConnectTo);
        curl_easy_setopt(curl, CURLOPT_CONNECT_TO, transfer.connectTo);
    }

    const CURLcode code = curl_easy_perform(curl);
    if (code != CURLE_OK)
    {
        if (transfer.tooLarge || code == CURLE_FILESIZE_EXCEEDED)
            m_error = fmt::format("response larger than {} bytes", m_maxResponseBytes);
        else if (!transfer.refusal.empty())
            m_error = transfer.refusal;
        else
            m_error = curl_easy_strerror(code);
        m_error.append("(res=").append(std::to_string(static_cast<int>(code))).append(")");
    }
    else if (redirect)
    {
        char* location = nullptr;
        if (curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location)
            *redirect = location;
    }
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    m_status = status;
    curl_easy_cleanup(curl);
    m_curl = nullptr;
    return code == CURLE_OK;
}

std::optional<std::string> http::GetOnce(const std::string& url, const std::vector<std::string>& headers,
                                         std::string* redirect)
{
    if (!Begin())
        return std::nullopt;
    CURL* curl = static_cast<CURL*>(m_curl);
    std::string body;
    Transfer transfer;
    transfer.body = &body;
    if (!headers.empty())
        transfer.headers = MakeList(headers);
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, redirect ? 0L : 1L);
    if (!Perform(transfer, redirect))
        return std::nullopt;
    return body;
}

std::optional<std::string> http::get(const std::string& url, const std::vector<std::string>& headers)
{
    if (!m_redirectCheck)
        return GetOnce(url, headers, nullptr);
    // Redirects are followed here, one checked hop after another.
    std::string current = url;
    for (int hop = 0;; ++hop)
    {
        std::string next;
        std::optional<std::string> body = GetOnce(current, headers, &next);
        if (!body || next.empty() || m_status < 300 || m_status >= 400)
            return body;
        if (hop + 1 >= kMaxRedirectHops)
        {
            m_error = "Number of redirects hit maximum amount(res=47)";
            return std::nullopt;
        }
        if (std::string reason = m_redirectCheck(next); !reason.empty())
        {
            m_error = "redirect to '";
            m_error.append(next).append("' refused: ").append(reason);
            return std::nullopt;
        }
        current = std::move(next);
    }
}

std::optional<std::string> http::get(const std::string& url, const char* const* headers)
{
    return get(url, detail::HeaderLines(headers));
}

bool http::download(const std::string& url, const std::vector<std::string>& headers, std::string* body,
                    std::string* fileName)
{
    if (!Begin())
        return false;
    CURL* curl = static_cast<CURL*>(m_curl);
    std::string received;
    std::string announced;
    Transfer transfer;
    transfer.body = &received;
    transfer.fileName = &announced;
    if (!headers.empty())
        transfer.headers = MakeList(headers);
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &ReadHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
    if (!Perform(transfer, nullptr))
        return false;
    if (body)
        *body = std::move(received);
    if (fileName)
        *fileName = std::move(announced);
    return true;
}

bool http::post(std::string* response, const std::string& url, const std::string& body,
                const std::vector<std::string>& headers)
{
    if (!Begin())
        return false;
    CURL* curl = static_cast<CURL*>(m_curl);
    Transfer transfer;
    if (response)
        response->clear();
    transfer.body = response;
    if (!headers.empty())
        transfer.headers = MakeList(headers);
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, "POST");
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
    return Perform(transfer, nullptr);
}

bool http::post(std::string* response, const std::string& url, const std::string& body, const char* const* headers)
{
    return post(response, url, body, detail::HeaderLines(headers));
}

std::string http::escape(const std::string& text)
{
    m_error.clear();
    CURL* curl = curl_easy_init();
    if (!curl)
    {
        m_error = "curl_easy_init() failed";
        return {};
    }
    std::string escaped;
    if (char* result = curl_easy_escape(curl, text.data(), static_cast<int>(text.size())))
    {
        escaped = result;
        curl_free(result);
    }
    curl_easy_cleanup(curl);
    return escaped;
}
} // namespace ke::network
