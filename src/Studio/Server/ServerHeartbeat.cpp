// The platform heartbeat: how many clients are connected, posted at a
// period and at every connection event, from a thread of its own.

#include "Core/System/Log.h"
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

double HeartbeatPeriodFromText(const char* text)
{
    if (!text || !*text)
        return kDefaultPeriod;
    char* end = nullptr;
    const double value = std::strtod(text, &end);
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
    static const double period = HeartbeatPeriodFromText(std::getenv("QV_PLATFORM_HEARTBEAT_PERIOD_SECONDS"));
    return period;
}

void Server::UpdateHeartbeat()
{
    if (!network::GetPlatformSettings().HeartbeatConfigured() || !m_stream)
        return;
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
    m_nextHeartbeat = now + period;
    PostQvPlatformHeartbeat();
}

void Server::PostQvPlatformHeartbeat()
{
    const network::PlatformSettings settings = network::GetPlatformSettings();
    if (!settings.HeartbeatConfigured() || !m_stream)
        return;
    uint8_t idle = 0;
    if (!m_heartbeat->inFlight.compare_exchange_strong(idle, 1))
    {
        m_heartbeat->repeat.store(1);
        return;
    }
    m_heartbeat->repeat.store(0);
    const int32_t clients = static_cast<int32_t>(m_stream->GetClientCount());
    std::vector<std::string> headers{"Content-Type: application/json"};
    if (!settings.internalApiKey.empty())
        headers.push_back("X-Internal-Api-Key: " + settings.internalApiKey);
    std::string body = "{\"connected_clients\": " + std::to_string(clients) + "}";
    try
    {
        std::thread([flags = m_heartbeat, url = settings.heartbeatUrl, headers = std::move(headers),
                     body = std::move(body)] {
            network::http request;
            std::string response;
            if (!request.post(&response, url, body, headers))
                KE_LOG_WARN("qv-platform heartbeat POST to '{}' failed (status={}): {}", url, request.status(),
                            request.error());
            flags->inFlight.store(0);
        }).detach();
    }
    catch (const std::system_error& error)
    {
        // A thread that never started must not hold the heartbeat for good.
        m_heartbeat->inFlight.store(0);
        KE_LOG_WARN("qv-platform heartbeat thread could not start: {}", error.what());
    }
}
} // namespace ke::studio
