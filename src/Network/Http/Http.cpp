/*
 * Runs blocking HTTP requests through a libcurl that is loaded at run time. Each request makes a
 * fresh handle in Begin, adds its own options, and ends in Perform, which runs it, turns the
 * outcome into error text and status, and frees the handle. A Transfer on the caller's stack
 * carries the limits into curl's callbacks and their findings back out. A plain get lets curl
 * follow redirects; with a redirect check set, get walks them itself, so that each target can be
 * refused before it is contacted.
 */
#include "Network/Http/Http.h"

#include "Network/Http/PlatformSettings.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <dlfcn.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>
#include <type_traits>

namespace ke::network
{
namespace
{
// libcurl is opened with the first request: a process that makes none never
// maps it, nor the two dozen libraries it needs.
struct CurlLibrary
{
    CURL* (*easyInit)() = nullptr;
    void (*easyCleanup)(CURL*) = nullptr;
    // Variadic, so the compiler does not convert arguments to what curl expects: numeric options
    // need a long, hence 1L, and large sizes a curl_off_t.
    CURLcode (*easySetopt)(CURL*, CURLoption, ...) = nullptr;
    CURLcode (*easyPerform)(CURL*) = nullptr;
    CURLcode (*easyGetinfo)(CURL*, CURLINFO, ...) = nullptr;
    const char* (*easyStrerror)(CURLcode) = nullptr;
    char* (*easyEscape)(CURL*, const char*, int) = nullptr;
    void (*free)(void*) = nullptr;
    curl_slist* (*slistAppend)(curl_slist*, const char*) = nullptr;
    void (*slistFreeAll)(curl_slist*) = nullptr;
};

// Null when the library or one of its functions cannot be had.
const CurlLibrary* OpenCurl()
{
    // Tried once per process, with other threads waiting for the result. A failure is kept as
    // well, so installing the library later has no effect until a restart.
    static const CurlLibrary* const library = []() -> const CurlLibrary* {
        // RTLD_LOCAL keeps curl's symbols out of the lookup of other libraries. The handle is not
        // closed, because the function pointers must stay valid until the process ends.
        void* handle = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
        if (!handle)
            return nullptr;
        static CurlLibrary functions;
        bool complete = true;
        // Takes each pointer's type from the field it fills. One missing name makes the whole
        // library count as absent, so users need not test single functions.
        const auto bind = [&](auto& function, const char* name) {
            function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(dlsym(handle, name));
            complete = complete && function;
        };
        bind(functions.easyInit, "curl_easy_init");
        bind(functions.easyCleanup, "curl_easy_cleanup");
        bind(functions.easySetopt, "curl_easy_setopt");
        bind(functions.easyPerform, "curl_easy_perform");
        bind(functions.easyGetinfo, "curl_easy_getinfo");
        bind(functions.easyStrerror, "curl_easy_strerror");
        bind(functions.easyEscape, "curl_easy_escape");
        bind(functions.free, "curl_free");
        bind(functions.slistAppend, "curl_slist_append");
        bind(functions.slistFreeAll, "curl_slist_free_all");
        return complete ? &functions : nullptr;
    }();
    return library;
}

// A handle, or null when none could be made.
CURL* NewHandle()
{
    // A missing library and a failed init look the same to callers; both are reported as
    // "curl_easy_init() failed".
    const CurlLibrary* library = OpenCurl();
    return library ? library->easyInit() : nullptr;
}

// The functions behind a handle that exists.
const CurlLibrary& Curl()
{
    // Dereferences without a test, so call it only where a handle was made: that proves the
    // library was loaded.
    return *OpenCurl();
}
} // namespace

// What one request shares with its callbacks, which get it as a raw pointer. It must therefore
// stay in place until easyPerform has returned, which is why the callers keep it on their stack.
struct http::Transfer
{
    std::string* body = nullptr;
    // In bytes; 0 means no limit.
    uint64_t limit = 0;
    // Set by WriteBody so that Perform can name the real cause, as curl itself would merely report
    // a write error.
    bool tooLarge = false;
    std::string* fileName = nullptr;
    bool refusePrivate = false;
    // The same for OpenSocket, where curl would merely report a failed connection.
    std::string refusal;
    curl_slist* headers = nullptr;
    curl_slist* connectTo = nullptr;

    // The lists are made only after a handle was.
    ~Transfer()
    {
        // curl keeps pointers to these lists and does not copy them, so they are freed here, after
        // Perform has finished with the handle.
        for (curl_slist* list : {headers, connectTo})
            if (list)
                Curl().slistFreeAll(list);
    }
};

namespace
{
constexpr int kMaxRedirectHops = 20;

size_t WriteBody(char* data, size_t size, size_t count, void* user)
{
    // curl calls this for each piece of the body; any return value other than the size of the
    // piece aborts the transfer.
    auto* transfer = static_cast<http::Transfer*>(user);
    const size_t bytes = size * count;
    if (transfer->body)
    {
        // Tested before appending, so the body never grows past the limit: with a limit of 100 and
        // 90 held, a piece of 10 fits and one of 20 is refused whole.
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
    // Called once per header line, with data that is not null-terminated, hence the view with its
    // length. When several lines carry a name, the last one wins.
    auto* transfer = static_cast<http::Transfer*>(user);
    const size_t bytes = size * count;
    std::string name;
    if (transfer->fileName && detail::FileNameFromHeaderLine(std::string_view(data, bytes), name))
        *transfer->fileName = std::move(name);
    return bytes;
}

std::string AddressText(const sockaddr* address)
{
    // The IPv6 size also has room for an IPv4 address. Another family leaves the text empty.
    char text[INET6_ADDRSTRLEN] = {};
    if (address->sa_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text, sizeof text);
    else if (address->sa_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, text, sizeof text);
    return text;
}

// curl calls this with the address it is about to connect to, after name resolution. The test thus
// sees the real target whatever the host name says, and it is repeated for new connections made by
// redirects.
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
            // curl may go on to another address of the same host and succeed; the text kept here
            // matters only if the transfer fails in the end.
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
    // slistAppend copies the string and returns the head of the list. An empty input gives null,
    // which stands for an empty list.
    for (const std::string& line : lines)
        list = Curl().slistAppend(list, line.c_str());
    return list;
}
} // namespace

namespace detail
{
// Finds the quoted name: `Content-Disposition: attachment; filename="a.txt"` gives a.txt. The text
// between the quotes is handed on as the peer sent it, and `name` is left alone on false.
bool FileNameFromHeaderLine(std::string_view line, std::string& name)
{
    // The searched text has 21 characters, so a shorter line cannot hold it.
    if (line.size() <= 20 || line.find("Content-Disposition: ") == std::string_view::npos)
        return false;
    const size_t key = line.find("filename=\"");
    if (key == std::string_view::npos)
        return false;
    // 10 is the length of `filename="`, so `start` is the first character of the name.
    const size_t start = key + 10;
    const size_t end = line.find('"', start);
    if (end == std::string_view::npos)
        return false;
    name.assign(line.substr(start, end - start));
    return true;
}

// Expects the bytes in network order, as they stand in a socket address, and 4 or 16 of them.
bool IsPrivateAddress(const uint8_t* b, size_t size)
{
    if (size == 4)
    {
        // The masks cover whole ranges. 172.16 to 172.31 share the upper four bits: 20 & 0xF0 is
        // 16 and matches, 32 does not. 100.64 to 100.127 share the upper two: 100 & 0xC0 is 64 and
        // matches, 128 does not.
        return b[0] == 0 ||                                  // unspecified, "this network"
               b[0] == 127 ||                                // loopback
               b[0] == 10 ||                                 // private
               (b[0] == 172 && (b[1] & 0xF0) == 16) ||       // private
               (b[0] == 192 && b[1] == 168) ||               // private
               (b[0] == 169 && b[1] == 254) ||               // link-local
               (b[0] == 100 && (b[1] & 0xC0) == 64);         // shared (carrier) space
    }
    // An unknown length counts as private, so a doubtful address is refused and not let through.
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
    // The masks match fe80 to febf for link-local, and both fc and fd as the first byte for unique
    // local, since 0xFD & 0xFE is 0xFC.
    return (b[0] == 0xFE && (b[1] & 0xC0) == 0x80) || // link-local
           (b[0] & 0xFE) == 0xFC;                     // unique local (private)
}

std::vector<std::string> HeaderLines(const char* const* headers)
{
    std::vector<std::string> lines;
    // The array ends with a null pointer; a null array is taken as no headers.
    for (; headers && *headers; ++headers)
        lines.emplace_back(*headers);
    return lines;
}
} // namespace detail

http::~http()
{
    // Perform frees the handle and sets the pointer to null, so this catches a handle that was
    // begun but not performed and cannot free one twice.
    if (m_curl)
        Curl().easyCleanup(static_cast<CURL*>(m_curl));
}

bool http::Begin()
{
    m_error.clear();
    // A new handle for each request, so no option of an earlier one, such as its headers or
    // callbacks, carries over.
    m_curl = NewHandle();
    if (!m_curl)
    {
        m_error = "curl_easy_init() failed";
        return false;
    }
    CURL* curl = static_cast<CURL*>(m_curl);
    // libcurl may be built with more protocols, file access among them. The second option holds
    // the same line for the targets of redirects.
    Curl().easySetopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    Curl().easySetopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // Time-outs must not raise signals in a process with many threads.
    Curl().easySetopt(curl, CURLOPT_NOSIGNAL, 1L);
    Curl().easySetopt(curl, CURLOPT_CONNECTTIMEOUT, m_connectTimeout);
    Curl().easySetopt(curl, CURLOPT_TIMEOUT, m_timeout);
    // curl uses this to give up early when the announced length is too large. WriteBody counts as
    // well, because a length need not be announced.
    if (m_maxResponseBytes != 0)
        Curl().easySetopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(m_maxResponseBytes));
    return true;
}

// Expects a handle from Begin with the address and method already set, and consumes it whatever
// the outcome. `redirect`, when given, receives the next address, or stays as it was if there is
// none.
bool http::Perform(Transfer& transfer, std::string* redirect)
{
    CURL* curl = static_cast<CURL*>(m_curl);
    // Copied because the callbacks get the Transfer and not the http object.
    transfer.limit = m_maxResponseBytes;
    transfer.refusePrivate = m_refusePrivate;
    Curl().easySetopt(curl, CURLOPT_WRITEFUNCTION, &WriteBody);
    Curl().easySetopt(curl, CURLOPT_WRITEDATA, &transfer);
    if (m_refusePrivate)
    {
        Curl().easySetopt(curl, CURLOPT_OPENSOCKETFUNCTION, &OpenSocket);
        Curl().easySetopt(curl, CURLOPT_OPENSOCKETDATA, &transfer);
    }
    if (transfer.headers)
        Curl().easySetopt(curl, CURLOPT_HTTPHEADER, transfer.headers);
    // Peers are still verified: the settings only name another trust
    // anchor and another address.
    const PlatformSettings settings = GetPlatformSettings();
    if (!settings.httpCaFile.empty())
        Curl().easySetopt(curl, CURLOPT_CAINFO, settings.httpCaFile.c_str());
    if (!settings.httpConnectTo.empty())
    {
        // Kept in the transfer so that the list lives through the request and is freed with it.
        transfer.connectTo = MakeList(settings.httpConnectTo);
        Curl().easySetopt(curl, CURLOPT_CONNECT_TO, transfer.connectTo);
    }

    const CURLcode code = Curl().easyPerform(curl);
    // An answer such as 404 is CURLE_OK too, since the status does not make a transfer fail here;
    // callers that care must look at the status.
    if (code != CURLE_OK)
    {
        // The callbacks' findings come before curl's own text, which would hide the reason. A body
        // stopped by WriteBody reads, for a limit of 1000, "response larger than 1000
        // bytes(res=23)".
        if (transfer.tooLarge || code == CURLE_FILESIZE_EXCEEDED)
            m_error = fmt::format("response larger than {} bytes", m_maxResponseBytes);
        else if (!transfer.refusal.empty())
            m_error = transfer.refusal;
        else
            m_error = Curl().easyStrerror(code);
        m_error.append("(res=").append(std::to_string(static_cast<int>(code))).append(")");
    }
    else if (redirect)
    {
        char* location = nullptr;
        // The text belongs to the handle, so it is copied before the cleanup below.
        if (Curl().easyGetinfo(curl, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location)
            *redirect = location;
    }
    long status = 0;
    // Read after a failure as well: a transfer that broke off midway still has the status of its
    // answer, and without any answer the value is 0.
    Curl().easyGetinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    m_status = status;
    // The handle goes before the caller's Transfer does, so curl never holds pointers to freed
    // lists.
    Curl().easyCleanup(curl);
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
    Curl().easySetopt(curl, CURLOPT_URL, url.c_str());
    // A caller that asks for the redirect address wants to decide for itself, so curl must not
    // follow on its own then.
    Curl().easySetopt(curl, CURLOPT_FOLLOWLOCATION, redirect ? 0L : 1L);
    if (!Perform(transfer, redirect))
        return std::nullopt;
    return body;
}

// The check sees the targets of redirects and not `url` itself, which the caller has chosen.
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
        // A 3xx answer that names no target is final too, and its body is returned like any other.
        if (!body || next.empty() || m_status < 300 || m_status >= 400)
            return body;
        // The limit counts requests: hop 19 is the twentieth, and if that one redirects again the
        // call gives up. The text follows curl's own for the same case.
        if (hop + 1 >= kMaxRedirectHops)
        {
            m_error = "Number of redirects hit maximum amount(res=47)";
            return std::nullopt;
        }
        // An empty reason means that the target is allowed; anything else becomes part of the
        // error text, and the target is not contacted.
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
    // Received into locals first, so the caller's strings are changed only by a transfer that
    // succeeded. Either output may be null, and the name is empty when none was announced.
    std::string received;
    std::string announced;
    Transfer transfer;
    transfer.body = &received;
    transfer.fileName = &announced;
    if (!headers.empty())
        transfer.headers = MakeList(headers);
    Curl().easySetopt(curl, CURLOPT_URL, url.c_str());
    Curl().easySetopt(curl, CURLOPT_HEADERFUNCTION, &ReadHeader);
    Curl().easySetopt(curl, CURLOPT_HEADERDATA, &transfer);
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
    // Cleared before the transfer and then filled directly, so a failed transfer can leave a
    // partial body behind. PostForm relies on that to tell an answer from no answer.
    if (response)
        response->clear();
    transfer.body = response;
    if (!headers.empty())
        transfer.headers = MakeList(headers);
    Curl().easySetopt(curl, CURLOPT_CUSTOMREQUEST, "POST");
    Curl().easySetopt(curl, CURLOPT_URL, url.c_str());
    // curl keeps the pointer and does not copy the text, so `body` must stay unchanged until
    // Perform returns.
    Curl().easySetopt(curl, CURLOPT_POSTFIELDS, body.c_str());
    return Perform(transfer, nullptr);
}

bool http::post(std::string* response, const std::string& url, const std::string& body, const char* const* headers)
{
    return post(response, url, body, detail::HeaderLines(headers));
}

std::string http::escape(const std::string& text)
{
    m_error.clear();
    // A handle of its own, so escaping does not touch the one a request would use.
    CURL* curl = NewHandle();
    if (!curl)
    {
        m_error = "curl_easy_init() failed";
        return {};
    }
    std::string escaped;
    // Letters, digits and "-._~" stay, and every other byte becomes %XX: "a b" turns into "a%20b".
    if (char* result = Curl().easyEscape(curl, text.data(), static_cast<int>(text.size())))
    {
        escaped = result;
        // The buffer was allocated by curl and must go back through curl's own free.
        Curl().free(result);
    }
    Curl().easyCleanup(curl);
    return escaped;
}
} // namespace ke::network
