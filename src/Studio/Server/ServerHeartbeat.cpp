// The platform heartbeat: how many clients are connected, posted at a
// period and at every connection event, from a thread of its own.

#include "Core/System/Log.h"
#include "Network/Http/CorvaneManager.h"
#include "Network/Http/Http.h"
#include "Network/Http/PlatformSettings.h"
#include "Studio/Server/Server.h"

#include <cmath>
#include <cstdlib>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace ke::studio
{
namespace
{
constexpr double kDefaultPeriod = 30.0;
constexpr double kMinPeriod = 5.0;
constexpr double kMaxPeriod = 120.0;
} // namespace

// An absent or empty setting gives 30 seconds, "0" gives 0, which UpdateHeartbeat reads as no
// periodic posts, and other accepted numbers are held to 5..120. So "2" gives 5, "300" gives 120,
// and "-1" or "10s" gives 30 with a warning.
double HeartbeatPeriodFromText(const char* text)
{
    if (!text || !*text)
        return kDefaultPeriod;
    char* end = nullptr;
    const double value = std::strtod(text, &end);
    // strtod stops at the first character it cannot use: end == text means no number at all, and
    // anything left at *end means trailing text. It also accepts "nan", which has to be caught
    // here because both range comparisons below are false for it and would let it through.
    if (end == text || *end != '\0' || !std::isfinite(value) || value < 0.0)
    {
        KE_LOG_WARN("QV_PLATFORM_HEARTBEAT_PERIOD_SECONDS='{}' is not a finite non-negative number - falling back to "
                    "{}s",
                    text, kDefaultPeriod);
        return kDefaultPeriod;
    }
    if (value == 0.0)
    {
        KE_LOG_INFO("qv-platform periodic heartbeat disabled by QV_PLATFORM_HEARTBEAT_PERIOD_SECONDS=0");
        return 0.0;
    }
    if (value < kMinPeriod || value > kMaxPeriod)
    {
        const double clamped = value < kMinPeriod ? kMinPeriod : kMaxPeriod;
        KE_LOG_WARN("QV_PLATFORM_HEARTBEAT_PERIOD_SECONDS={}s is outside the supported {}..{}s range - using {}s", value,
                    kMinPeriod, kMaxPeriod, clamped);
        return clamped;
    }
    return value;
}

double QvPlatformHeartbeatPeriodSeconds()
{
    // Read once per process: a later change of the environment has no effect, and a bad value is
    // logged a single time rather than every frame.
    static const double period = HeartbeatPeriodFromText(std::getenv("QV_PLATFORM_HEARTBEAT_PERIOD_SECONDS"));
    return period;
}

void Server::UpdateHeartbeat()
{
    if (!network::GetPlatformSettings().HeartbeatConfigured() || !m_stream)
        return;
    // A post asked for while another was under way goes out here once that one has ended. This
    // comes before the period is looked at, so connection events are still reported when the
    // periodic heartbeat is off.
    if (m_heartbeat->repeat.load() != 0 && m_heartbeat->inFlight.load() == 0)
    {
        PostQvPlatformHeartbeat();
        return;
    }
    const double period = QvPlatformHeartbeatPeriodSeconds();
    if (period <= 0.0)
        return;
    const double now = Now();
    if (m_nextHeartbeat > now)
        return;
    // Counted from now and not from the time that was due, so a long stall leads to one post and
    // not to a burst of late ones.
    m_nextHeartbeat = now + period;
    PostQvPlatformHeartbeat();
}

void Server::PostQvPlatformHeartbeat()
{
    const network::PlatformSettings settings = network::GetPlatformSettings();
    if (!settings.HeartbeatConfigured() || !m_stream)
        return;
    uint8_t idle = 0;
    // One post runs at a time, and whoever turns the flag from 0 to 1 owns it. Requests made
    // meanwhile collapse into one repeat: five of them during a slow post lead to a single later
    // post with the client count of that moment.
    if (!m_heartbeat->inFlight.compare_exchange_strong(idle, 1))
    {
        m_heartbeat->repeat.store(1);
        return;
    }
    m_heartbeat->repeat.store(0);
    // The detached thread gets its own copy of the settings and the count, taken here, and reaches
    // the flags through the post, so it uses no member of the server.
    HeartbeatPost post{settings.heartbeatUrl, settings.internalApiKey, static_cast<int32_t>(m_stream->GetClientCount()),
                       m_heartbeat};
    try
    {
        std::thread([post = std::move(post)] { SendHeartbeat(post); }).detach();
    }
    catch (const std::system_error& error)
    {
        // A thread that never started must not hold the heartbeat for good.
        m_heartbeat->inFlight.store(0);
        KE_LOG_WARN("qv-platform heartbeat thread could not start: {}", error.what());
    }
}

void Server::SendHeartbeat(const HeartbeatPost& post)
{
    std::vector<std::string> headers{"Content-Type: application/json"};
    if (!post.apiKey.empty())
        headers.push_back("X-Internal-Api-Key: " + post.apiKey);
    const std::string body = "{\"connected_clients\": " + std::to_string(post.connectedClients) + "}";
    network::http request;
    std::string response;
    // The URL is shown without its user part and query, which may hold a
    // credential of the platform's.
    if (!request.post(&response, post.url, body, headers))
        KE_LOG_WARN("qv-platform heartbeat POST to '{}' failed (status={}): {}", network::detail::RedactUrl(post.url),
                    request.status(), request.error());
    // Cleared after a failed post too, which is logged but not retried; until then no other post
    // can start.
    post.flags->inFlight.store(0);
}
} // namespace ke::studio
