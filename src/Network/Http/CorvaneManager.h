#pragma once

// ke::network::CorvaneManager: the client of the platform's HTTP services
// around hosted Corvanes: where a Corvane's server runs (GetCorvaneServer),
// links handed to this native client from elsewhere (GetPendingHandoff,
// RedeemHandoff) and the server's check of a client's connection ticket
// (VerifyClientByTicketEx). The addresses are settings (PlatformSettings.h).
//
// The platform has two domains; a URL whose host is one of them or a
// subdomain (compared in lower case) has that domain's API base, every
// other URL the fallback API URL, which marks a URL without platform API:
// no bearer token goes there and the handoff calls do nothing.
//
// Failures: no operation throws; network failures log one line and report
// false (or a result not verified). A direct address with a port that is not
// a number from 1 to 65535 ("localhost:abc", "10.0.0.1:70000") gives false
// and the error "GetCorvaneServer: invalid port '{}'" in the server's error.
// Tokens and tickets never reach the log: URLs are logged with their query
// replaced by "?<redacted>".
//
// The ticket check goes to the manager base URL only over https, or over
// plain http to a loopback host (a local test manager); any other base URL
// is refused with one error line and the ticket is not verified, nothing
// being sent. The ticket travels percent-encoded (every byte but the
// unreserved letters, digits and "-._~"), so it stays one query value.
//
// Threads: every operation blocks its caller for its requests and may run on
// any thread; the stored access token is guarded by one mutex and each
// operation works on a copy taken at its start.

#include "Core/Thread/Mutex.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace ke::network
{
class CorvaneManager
{
public:
    struct CorvaneServerInfo
    {
        std::string status;
        std::string error;
        std::string message;
        std::string corvaneName;
        std::string corvaneUid;
        std::string managerURL;
        std::string version;
        std::string websocket;
        std::string statsURL;
        std::string address;
        uint16_t port = 0;
        uint16_t portUI = 0;
        bool isServerReady = false;
        bool isServerBooting = false;
        std::string connectionTicket;
        std::string engineBranch;
        std::string engineCommit;
        std::string engineManifestUrl;
    };

    struct PendingHandoffV1
    {
        std::string code;
        std::string framingId;
        std::string url;
        std::string urlWithCode;
    };

    struct TicketVerification
    {
        bool verified = false;
        std::string presenceId;
        std::string clientPlatform;
        int32_t voxelBudgetMB = 0;
    };

    static constexpr uint16_t kDefaultLocalPort = 57313;
    static constexpr uint16_t kDefaultLocalPortUI = 57575;

    static CorvaneManager& Instance();

    void SetAccessToken(const std::string& token);
    std::string GetAccessToken() const;

    std::string GetPlatformApiUrl(const std::string& url) const;
    bool GetCorvaneServer(CorvaneServerInfo& server, const std::string& corvaneUrl);
    bool GetPendingHandoff(const std::string& apiBase, const std::string& token, PendingHandoffV1& handoff);
    void RedeemHandoff(const std::string& corvaneUrl, const std::string& code);
    void VerifyClientByTicketEx(TicketVerification& result, const std::string& ticket);

    // Readers of the answers, for the operations and for fuzzing: the
    // answer body into the record; false when it is not JSON (for the
    // handoff also when it does not begin with '{' after white space, or
    // when its code or url is empty).
    static bool ReadCorvaneServer(const std::string& body, CorvaneServerInfo& server);
    static bool ReadPendingHandoff(const std::string& body, PendingHandoffV1& handoff);
    static bool ReadTicketVerification(const std::string& body, TicketVerification& result, std::string& error);

private:
    // Guards the access token: set by the sign-in, read by every request.
    mutable Mutex m_mutex;
    std::string m_accessToken KE_GUARDED_BY(m_mutex);
};

namespace detail
{
// The URL without the user information before its host, and with
// everything from its first '?' or '#' replaced by "?<redacted>".
std::string RedactUrl(const std::string& url);
// Every byte except ASCII letters, digits and "-._~" as %XX (upper case).
std::string PercentEncode(std::string_view text);
// The ticket check's request URL: the base URL, the request path and the
// encoded ticket as the one "connectionTicket" value.
std::string TicketCheckUrl(const std::string& managerUrl, std::string_view ticket);
// True for an https URL and for an http URL whose host is loopback
// ("localhost", 127.x.x.x, "[::1]").
bool IsAllowedManagerUrl(const std::string& url);
} // namespace detail
} // namespace ke::network
