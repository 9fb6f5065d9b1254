/*
 * Asks the platform's web services about servers, handoffs and tickets through blocking HTTP
 * requests and turns their JSON answers into plain records. The calls that take a Corvane URL pick
 * an API base from its host, and static readers copy the members of an answer out of an XNode
 * tree. The access token is the one piece of state the singleton holds; it is copied out under the
 * mutex, so that lock is not held while a request runs. The fallback API URL doubles as a marker,
 * compared as text, that decides whether the token is sent and whether handoff calls do anything.
 * Members of an answer go through EscapePeerText before they are logged.
 */
#include "Network/Http/CorvaneManager.h"

#include "Core/KEType/CoreTypeIds.h"
#include "Core/KEType/KEType.h"
#include "Core/System/Log.h"
#include "Core/System/PeerText.h"
#include "Core/XNode/XNode.h"
#include "Network/Http/Http.h"
#include "Network/Http/PlatformSettings.h"
#include "kv_t/TruncToInt.h"

#include <algorithm>
#include <chrono>
#include <charconv>
#include <exception>
#include <fmt/format.h>

namespace ke::network
{
namespace
{
using Clock = std::chrono::steady_clock;

// The steady clock keeps the logged durations right when the wall clock is adjusted during a
// request.
double SecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Changes ASCII letters only and ignores the locale, so bytes of UTF-8 text pass through
// unchanged.
std::string Lower(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

std::string HostOf(const std::string& url)
{
    std::string rest = url;
    if (const size_t scheme = rest.find("://"); scheme != std::string::npos)
        rest = rest.substr(scheme + 3);
    return Lower(rest.substr(0, rest.find_first_of("/:?#")));
}

bool IsOnDomain(const std::string& host, const std::string& domain)
{
    // An unset domain must match nothing; without this test it would equal the empty host of an
    // empty URL.
    if (domain.empty())
        return false;
    if (host == domain)
        return true;
    // The character before the suffix has to be a dot, so that for the domain "b.c" the host
    // "a.b.c" matches (index 5 - 3 - 1 = 1 is the dot) while "xb.c" does not.
    return host.size() > domain.size() && host.ends_with(domain) && host[host.size() - domain.size() - 1] == '.';
}

// The operating system's name as the stream handshake registers it.
std::string OsName()
{
    if (const KETypeInfo* info = KETypeTryGetInfo(CoreTypeId::System))
        if (const auto it = info->enumNameByValue.find(2); it != info->enumNameByValue.end())
            return it->second;
    // Reached when the type is not registered or has no name for the value 2.
    return "Linux";
}

const std::string& Member(XNode& node, std::string_view name)
{
    // The result is a reference, so a missing child needs an empty string that outlives the call.
    static const std::string kEmpty;
    XNode* child = node.FindChild(name);
    return child ? child->value.GetText() : kEmpty;
}

// A missing member reads as 0, which the callers rely on: an answer without "result" counts as a
// failure.
int64_t MemberInt(XNode& node, std::string_view name)
{
    XNode* child = node.FindChild(name);
    return child ? child->value.GetInt64() : 0;
}

// A port member: a number outside 0 to 65535 counts as missing (0) rather
// than wrapping round to some other port.
uint16_t MemberPort(XNode& node, std::string_view name)
{
    const int64_t port = MemberInt(node, name);
    return port >= 0 && port <= 65535 ? static_cast<uint16_t>(port) : 0;
}

// A missing member leaves the field as it was, unlike the text and number readers, whose callers
// overwrite the field with empty or 0.
void MemberBool(XNode& node, std::string_view name, bool& field)
{
    if (XNode* child = node.FindChild(name))
        field = child->value.GetBool();
}

// A port text of a direct address: a decimal number from 1 to 65535.
bool ParsePort(const std::string& text, uint16_t& port)
{
    unsigned value = 0;
    // Comparing end with the end of the text refuses trailing characters: "80x" stops at the x.
    // Empty text and numbers too large for unsigned come back as an error, and port is not touched
    // on any refusal.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < 1 || value > 65535)
        return false;
    port = static_cast<uint16_t>(value);
    return true;
}

// Looks at the characters alone, not at the number of parts or their range, so "127.1" passes as
// well.
bool IsDottedNumbers(const std::string& text)
{
    return text.find_first_not_of("0123456789.") == std::string::npos;
}
} // namespace

namespace detail
{
std::string RedactUrl(const std::string& url)
{
    std::string shown = url;
    // A password in the user information before the host is as secret as
    // a ticket in the query.
    const size_t scheme = shown.find("://");
    if (scheme != std::string::npos)
    {
        const size_t hostStart = scheme + 3;
        const size_t hostEnd = shown.find_first_of("/?#", hostStart);
        const size_t at = shown.rfind('@', hostEnd == std::string::npos ? std::string::npos : hostEnd - 1);
        if (at != std::string::npos && at >= hostStart && (hostEnd == std::string::npos || at < hostEnd))
            shown.erase(hostStart, at + 1 - hostStart);
    }
    const size_t cut = shown.find_first_of("?#");
    if (cut == std::string::npos)
        return shown;
    return shown.substr(0, cut).append("?<redacted>");
}

std::string PercentEncode(std::string_view text)
{
    static constexpr char kHexDigits[] = "0123456789ABCDEF";
    std::string encoded;
    encoded.reserve(text.size());
    for (const char c : text)
    {
        // Where char is signed, a byte from 0x80 up would be negative and give a negative index
        // into kHexDigits. As unsigned, 0xE9 splits into 14 and 9 and becomes "%E9".
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
            c == '-' || c == '.' || c == '_' || c == '~')
        {
            encoded.push_back(c);
            continue;
        }
        encoded.push_back('%');
        encoded.push_back(kHexDigits[byte >> 4]);
        encoded.push_back(kHexDigits[byte & 15]);
    }
    return encoded;
}

// The base and the path are joined without a separator, so the manager URL in the settings has to
// end with '/'.
std::string TicketCheckUrl(const std::string& managerUrl, std::string_view ticket)
{
    return fmt::format("{}{}?{}={}", managerUrl, "v1/server/verify-client-by-ticket", "connectionTicket",
                       PercentEncode(ticket));
}

bool IsAllowedManagerUrl(const std::string& url)
{
    const std::string lower = Lower(url);
    if (lower.starts_with("https://"))
        return true;
    if (!lower.starts_with("http://"))
        return false;
    // The host is what follows any user information of the authority.
    std::string authority = lower.substr(7, lower.find_first_of("/?#", 7) - 7);
    // In "localhost@other" the host is "other". Judging the part after the last '@' keeps a
    // loopback name in the user information from letting plain http through to another machine.
    if (const size_t at = authority.rfind('@'); at != std::string::npos)
        authority.erase(0, at + 1);
    // Tested before the cut at ':' below, because the address contains colons itself and would be
    // cut down to "[".
    if (authority == "[::1]" || authority.starts_with("[::1]:"))
        return true;
    const std::string host = authority.substr(0, authority.find(':'));
    // The prefix alone is not enough: "127.a.b" is a name that DNS may resolve to any machine, so
    // the rest must be digits and dots.
    return host == "localhost" || (host.starts_with("127.") && IsDottedNumbers(host));
}
} // namespace detail

CorvaneManager& CorvaneManager::Instance()
{
    static CorvaneManager instance;
    return instance;
}

void CorvaneManager::SetAccessToken(const std::string& token)
{
    ke::MutexLock lock(m_mutex);
    m_accessToken = token;
}

std::string CorvaneManager::GetAccessToken() const
{
    ke::MutexLock lock(m_mutex);
    return m_accessToken;
}

// The production domain is tested first and wins if both match. Callers recognise the fallback by
// comparing text, so a domain whose API base equals the fallback URL is treated as having no
// platform API.
std::string CorvaneManager::GetPlatformApiUrl(const std::string& url) const
{
    const PlatformSettings settings = GetPlatformSettings();
    const std::string host = HostOf(url);
    if (IsOnDomain(host, Lower(settings.productionDomain)))
        return settings.productionApiBase;
    if (IsOnDomain(host, Lower(settings.developmentDomain)))
        return settings.developmentApiBase;
    return settings.fallbackApiUrl;
}

// True says that the body was parsed, not that a server is ready; the caller has to look at
// status, error and the ready flag. When parsing fails the record is left untouched.
bool CorvaneManager::ReadCorvaneServer(const std::string& body, CorvaneServerInfo& server)
{
    XNode root;
    root.Clear(true);
    if (!root.LoadJSONFileStr(body, std::string()))
        return false;
    server.status = Member(root, "status");
    server.error = Member(root, "error");
    server.message = Member(root, "message");
    // Without this object the three fields keep their earlier values, while the top-level texts
    // and ports are always overwritten.
    if (XNode* corvane = root.FindChild("corvane"))
    {
        server.corvaneName = Member(*corvane, "name");
        server.corvaneUid = Member(*corvane, "uid");
        server.managerURL = Member(*corvane, "managerURL");
    }
    server.version = Member(root, "version");
    server.websocket = Member(root, "websocket");
    server.statsURL = Member(root, "statsURL");
    server.address = Member(root, "ip");
    server.port = MemberPort(root, "port");
    server.portUI = MemberPort(root, "portUI");
    MemberBool(root, "isServerReady", server.isServerReady);
    MemberBool(root, "isServerBooting", server.isServerBooting);
    server.connectionTicket = Member(root, "connectionTicket");
    server.engineBranch = Member(root, "engineBranch");
    server.engineCommit = Member(root, "engineCommit");
    server.engineManifestUrl = Member(root, "engineManifestUrl");
    return true;
}

// Answers a direct address at once without any request. Any other URL takes two requests: the
// first obtains a device ticket, the second exchanges it for the server's connection data.
bool CorvaneManager::GetCorvaneServer(CorvaneServerInfo& server, const std::string& corvaneUrl)
{
    KE_LOG_INFO("GetCorvaneServer({})", detail::RedactUrl(corvaneUrl));
    const Clock::time_point start = Clock::now();

    // Direct forms: a local server or an IPv4 address with its port.
    const size_t colon = corvaneUrl.find(':');
    // The colon is part of the prefix so that a host such as "localhost.x" is not taken for the
    // local one.
    const bool local = corvaneUrl == "localhost" || corvaneUrl.starts_with("localhost:");
    if (local || (colon != std::string::npos && IsDottedNumbers(corvaneUrl.substr(0, colon))))
    {
        // The default survives only for a bare "localhost"; a numeric address gets here only with
        // a colon, and an empty port after it is refused.
        uint16_t port = kDefaultLocalPort;
        if (colon != std::string::npos && !ParsePort(corvaneUrl.substr(colon + 1), port))
        {
            server.error = fmt::format("GetCorvaneServer: invalid port '{}'", corvaneUrl.substr(colon + 1));
            KE_LOG_ERROR("{}", server.error);
            return false;
        }
        server.status = "ready";
        server.error.clear();
        server.address = local ? std::string("localhost") : corvaneUrl.substr(0, colon);
        server.port = port;
        server.portUI = local ? kDefaultLocalPortUI : port;
        KE_LOG_INFO("GetCorvaneServer succeded, took {}s", SecondsSince(start));
        return true;
    }

    const std::string token = GetAccessToken();
    const std::string apiBase = GetPlatformApiUrl(corvaneUrl);
    std::vector<std::string> headers;
    // The fallback URL is still asked, just without the authorization header.
    if (apiBase != GetPlatformSettings().fallbackApiUrl && !token.empty())
        headers.push_back("Authorization: Bearer " + token);

    bool success = false;
    http request;
    std::string deviceTicket;
    if (std::optional<std::string> answer =
            request.get(fmt::format("{}{}?{}={}", apiBase, "v1/client/get-device-ticket", "deviceToken", OsName()), headers))
    {
        XNode root;
        root.Clear(true);
        root.LoadJSONFileStr(*answer, std::string());
        // A zero result is only logged; whether the lookup goes on depends on the device ticket
        // below.
        if (MemberInt(root, "result") == 0)
            KE_LOG_ERROR("Http request to get device ticket failed with '{}'.", EscapePeerText(Member(root, "error")));
        deviceTicket = Member(root, "deviceTicket");
    }
    else
        KE_LOG_ERROR("Http request to get device ticket failed with '{}'.", request.error());

    // Without a ticket the second request is skipped, and the call returns false with the server
    // record unchanged.
    if (!deviceTicket.empty())
    {
        // The Corvane URL may have its own '?' and '&', which unescaped would end the url value
        // early.
        const std::string url = fmt::format("{}{}?{}={}&url={}", apiBase, "v1/client/get-corvane-connection",
                                            "deviceTicket", request.escape(deviceTicket), request.escape(corvaneUrl));
        if (std::optional<std::string> answer = request.get(url, headers))
            success = ReadCorvaneServer(*answer, server);
        else
            KE_LOG_WARN("Http request to get corvane server failed with '{}'.", request.error());
    }
    KE_LOG_INFO("GetCorvaneServer {}, took {}s", success ? "succeded" : "failed", SecondsSince(start));
    return success;
}

bool CorvaneManager::ReadPendingHandoff(const std::string& body, PendingHandoffV1& handoff)
{
    // Turns away blank bodies and JSON that is not an object, such as "null" or "[]", before
    // parsing.
    const size_t first = body.find_first_not_of(" \t\r\n");
    if (first == std::string::npos || body[first] != '{')
        return false;
    XNode root;
    root.Clear(true);
    if (!root.LoadJSONFileStr(body, std::string()))
        return false;
    handoff.code = Member(root, "code");
    handoff.framingId = Member(root, "framing_id");
    handoff.url = Member(root, "url");
    handoff.urlWithCode = Member(root, "url_with_code");
    // The framing id and the URL with code may be empty. The record has been written by now even
    // when this gives false.
    return !handoff.code.empty() && !handoff.url.empty();
}

// False covers every case without a usable handoff: no platform API, no token, a failed request, a
// status other than 200 or an incomplete answer.
bool CorvaneManager::GetPendingHandoff(const std::string& apiBase, const std::string& token, PendingHandoffV1& handoff)
{
    if (apiBase == GetPlatformSettings().fallbackApiUrl || token.empty())
        return false;
    try
    {
        http request;
        std::optional<std::string> answer = request.get(
            apiBase + "v1/me/pending-handoff", std::vector<std::string>{"Authorization: Bearer " + token, "Accept: application/json"});
        if (!answer)
        {
            KE_LOG_WARN("pending-handoff: request failed with '{}'", request.error());
            return false;
        }
        if (request.status() != 200)
        {
            KE_LOG_INFO("pending-handoff: HTTP {}", request.status());
            return false;
        }
        return ReadPendingHandoff(*answer, handoff);
    }
    catch (const std::exception&)
    {
        KE_LOG_WARN("pending-handoff: throws");
        return false;
    }
}

// Reports its outcome only in the log, so a caller cannot tell a redeemed code from a refused one.
void CorvaneManager::RedeemHandoff(const std::string& corvaneUrl, const std::string& code)
{
    try
    {
        const std::string apiBase = GetPlatformApiUrl(corvaneUrl);
        if (apiBase == GetPlatformSettings().fallbackApiUrl || code.empty())
            return;
        std::vector<std::string> headers{"Accept: application/json"};
        // The token is optional here, unlike in GetPendingHandoff: without one the request goes
        // out unauthenticated.
        if (const std::string token = GetAccessToken(); !token.empty())
            headers.push_back("Authorization: Bearer " + token);
        http request;
        std::string response;
        // The code is a path segment, so a '/' or '?' in it has to be escaped or it would change
        // which path is requested.
        const std::string url = apiBase + "v1/native-clients/handoffs/" + request.escape(code) + "/redeem";
        if (request.post(&response, url, std::string(), headers) && request.status() == 200)
            KE_LOG_INFO("handoff {} redeemed", EscapePeerText(code));
        else
            KE_LOG_INFO("handoff {} not redeemed (HTTP {}, '{}')", EscapePeerText(code), request.status(),
                        request.error());
    }
    catch (const std::exception&)
    {
        KE_LOG_WARN("RedeemHandoff throws");
    }
}

// Any result other than 0 counts as verified, and a missing one does not. If the body cannot be
// parsed, neither output is written.
bool CorvaneManager::ReadTicketVerification(const std::string& body, TicketVerification& result, std::string& error)
{
    XNode root;
    root.Clear(true);
    if (!root.LoadJSONFileStr(body, std::string()))
        return false;
    result.verified = MemberInt(root, "result") != 0;
    error = Member(root, "error");
    result.presenceId = Member(root, "presence_id");
    if (result.presenceId.empty())
        result.presenceId = Member(root, "presenceId");
    // Reset first, so that an answer without "device" does not keep the values of an earlier
    // check.
    result.clientPlatform.clear();
    result.voxelBudgetMB = 0;
    if (XNode* device = root.FindChild("device"))
    {
        result.clientPlatform = Member(*device, "platform");
        // Past the range a budget is the largest (or none), never one that
        // wrapped round to a small one.
        result.voxelBudgetMB = SaturateToInt(MemberInt(*device, "voxelBudgetMB"));
    }
    return true;
}

// Works on a local answer and assigns it at each exit, so the caller's record never keeps a
// previous verification.
void CorvaneManager::VerifyClientByTicketEx(TicketVerification& result, const std::string& ticket)
{
    TicketVerification answer;
    // An empty ticket is never a verified one, and "fail" is refused as
    // agreed with the service: neither makes a request.
    if (ticket == "fail" || ticket.empty())
    {
        result = answer;
        return;
    }
    // One copy is both checked and used for the request, so a settings change in between cannot
    // bring in an unchecked URL.
    const std::string managerUrl = GetPlatformSettings().corvaneManagerUrl;
    if (!detail::IsAllowedManagerUrl(managerUrl))
    {
        KE_LOG_ERROR("VerifyClientByTicket: Corvane manager URL refused, plain http is allowed only to a loopback host");
        result = answer;
        return;
    }
    const Clock::time_point start = Clock::now();
    try
    {
        http request;
        const std::string url = detail::TicketCheckUrl(managerUrl, ticket);
        KE_LOG_DEBUG("VerifyClientByTicket http::get({})", detail::RedactUrl(url));
        if (std::optional<std::string> body = request.get(url))
        {
            std::string error;
            if (ReadTicketVerification(*body, answer, error))
            {
                // A refused ticket may still carry a presence id and platform from the answer, so
                // callers must test verified before using them.
                if (!answer.verified)
                    KE_LOG_WARN("ticket verification error: {}", EscapePeerText(error));
                else if (answer.voxelBudgetMB < 1)
                    KE_LOG_INFO("ticket verified - client platform '{}', no platform-imposed voxel budget",
                                EscapePeerText(answer.clientPlatform));
                else
                    KE_LOG_INFO("ticket verified - client platform '{}', voxel budget {} MB",
                                EscapePeerText(answer.clientPlatform), answer.voxelBudgetMB);
            }
            else
                answer = TicketVerification{};
        }
    }
    catch (const std::exception&)
    {
        KE_LOG_WARN("VerifyClientByTicket throws");
        // The exception may come after verified was already set, for instance while logging; the
        // reset makes sure such a check ends as not verified.
        answer = TicketVerification{};
    }
    KE_LOG_INFO("VerifyClientByTicket took {}s", SecondsSince(start));
    result = answer;
}
} // namespace ke::network
