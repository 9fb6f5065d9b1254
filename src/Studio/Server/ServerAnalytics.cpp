// Product analytics events of the server's scripts: checking and queueing,
// one batch at a time to the platform, and what its answer means.

#include "Core/KEAny/Guid.h"
#include "Core/System/Log.h"
#include "Core/Thread/Dispatcher.h"
#include "Core/Thread/ThreadPool.h"
#include "Core/Time/Clock.h"
#include "Network/Http/Http.h"
#include "Network/Http/PlatformSettings.h"
#include "Studio/App/Context.h"
#include "Studio/Server/Server.h"

#include <fmt/format.h>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <thread>

namespace ke::studio
{
namespace
{
// Queues analytics events from scripts and sends them to the platform in batches, one in flight at
// a time. TrackAnalyticsLua checks an event, finds the client's presence id and appends to
// m_analyticsQueue. StartAnalyticsBatch serializes the front of the queue and posts it from a pool
// thread. The result returns through the main dispatcher to OnAnalyticsBatchFinished, which
// removes or keeps those front events and starts the next batch. Queue, in-flight flag, attempt
// count and counters share m_analyticsLock.
constexpr size_t kMaxName = 128;
constexpr size_t kMaxPropertiesJson = 16384;
// Events of the batch in flight count too, since they leave the queue only when the batch is
// finished.
constexpr size_t kMaxQueue = 512;
constexpr size_t kMaxBatchEvents = 25;
constexpr size_t kMaxBatchBytes = 65536;
constexpr double kAttributionSeconds = 120.0;
// Caps the number handed to the backoff, not the retries: after 16 failures the batch is still
// sent again, with the attempt staying at 16.
constexpr int32_t kMaxAttempt = 16;

// A warning of one kind at most every 5 s; the first is written.
class WarningLimiter
{
public:
    // A true answer also uses up the 5 s slot, so ask only when the warning will be written.
    bool Due()
    {
        const double now = SecondsSinceStartup();
        std::lock_guard lock(m_lock);
        if (!m_started)
        {
            m_last = now - 5.0;
            m_started = true;
        }
        if (now - m_last < 5.0)
            return false;
        m_last = now;
        return true;
    }

private:
    std::mutex m_lock;
    bool m_started = false;
    double m_last = 0.0;
};

// One limiter for each kind of warning, so a flood of one cannot silence the other.
WarningLimiter& MissingIdentityWarnings()
{
    static WarningLimiter limiter;
    return limiter;
}

WarningLimiter& QueueFullWarnings()
{
    static WarningLimiter limiter;
    return limiter;
}

struct AnalyticsPostResult
{
    bool ok = false;
    int32_t status = 0;
    std::string responseBody;
    std::string errorText;
};

// What a step of a batch job threw, as the text its outcome reports; none
// when it ran through. Anything escaping the job would leave the batch in
// flight for good.
template <typename Step>
std::optional<std::string> ThrownText(Step&& step)
{
    try
    {
        step();
        return std::nullopt;
    }
    catch (const std::exception& error)
    {
        return std::string(error.what());
    }
    catch (...)
    {
        return std::string("unknown worker error");
    }
}
} // namespace

// Bad arguments throw to the caller, while a missing identity or a full queue drops the event and
// counts it. Without a configured platform the call returns before any check, so even a bad name
// raises nothing.
void Server::TrackAnalyticsLua(const std::string& name, const lua::Reference& properties,
                               std::optional<int64_t> clientId)
{
    if (!network::GetPlatformSettings().AnalyticsConfigured())
        return;
    if (name.empty() || name.size() > kMaxName)
        throw std::runtime_error(fmt::format("TrackAnalytics: name length must be 1..{} bytes", kMaxName));
    std::string presence;
    if (clientId)
    {
        const auto id = static_cast<uint64_t>(*clientId);
        // A client that has left is still credited for 120 s: removed at 300 s, its event at 420 s
        // is taken and one at 421 s throws. RemoveClient records only clients with a presence id,
        // so one that left without it throws as well.
        if (const std::shared_ptr<ClientContext> context = FindClientContext(id))
            presence = context->GetPresenceId();
        else if (const auto gone = m_recentlyDisconnected.find(id);
                 gone != m_recentlyDisconnected.end() && Now() - gone->second.second <= kAttributionSeconds)
            presence = gone->second.first;
        else
            throw std::runtime_error(fmt::format(
                "TrackAnalytics: clientID {} not connected and outside the {}s attribution window", *clientId,
                kAttributionSeconds));
        if (presence.empty())
        {
            {
                std::lock_guard lock(m_analyticsLock);
                ++m_analyticsCounters.missingIdentityDrops;
            }
            if (MissingIdentityWarnings().Due())
                KE_LOG_WARN("TrackAnalytics: dropping client event '{}' because clientID {} has no platform presenceId",
                            name, *clientId);
            return;
        }
    }
    lua_State* L = properties.Lua();
    const lua::StackGuard top(L);
    properties.Push(L);
    std::string json = PropertiesToJson(L, -1);
    if (json.size() > kMaxPropertiesJson)
        throw std::runtime_error(fmt::format("TrackAnalytics: properties JSON exceeds {} bytes", kMaxPropertiesJson));
    bool inFlight = false;
    {
        std::lock_guard lock(m_analyticsLock);
        // The new event is dropped, not the oldest: the front may be in flight, and the finish
        // step removes by count from the front.
        if (m_analyticsQueue.size() >= kMaxQueue)
        {
            ++m_analyticsCounters.queueFullDrops;
            if (QueueFullWarnings().Due())
                KE_LOG_WARN("TrackAnalytics: dropping event '{}' because queue is full ({})", name, kMaxQueue);
            return;
        }
        // The Guid is made once, here, and stays with the event through its retries.
        m_analyticsQueue.push_back({Guid::Generate().ToHexString(), name, std::move(presence), std::move(json)});
        inFlight = m_analyticsInFlight;
    }
    // Called after the lock is released because StartAnalyticsBatch takes it again. If a batch is
    // in flight, its finish step picks this event up.
    if (!inFlight)
        FlushAnalyticsBatch();
}

void Server::FlushAnalyticsBatch()
{
    StartAnalyticsBatch(false);
}

// `continuing` means the caller already holds the in-flight flag. Such a call must clear the flag
// on each early return, or no later event could start a batch. Otherwise a set flag belongs to
// another batch and is left alone.
void Server::StartAnalyticsBatch(bool continuing)
{
    const network::PlatformSettings settings = network::GetPlatformSettings();
    if (!settings.AnalyticsConfigured())
    {
        if (continuing)
        {
            std::lock_guard lock(m_analyticsLock);
            m_analyticsInFlight = false;
        }
        return;
    }
    std::string body = "{\"events\":[";
    size_t taken = 0;
    int32_t attempt = 0;
    {
        std::lock_guard lock(m_analyticsLock);
        if ((m_analyticsInFlight && !continuing) || m_analyticsQueue.empty())
        {
            if (continuing)
                m_analyticsInFlight = false;
            return;
        }
        // Set under the same lock as the test above, so two callers cannot both start a batch.
        m_analyticsInFlight = true;
        for (; taken < kMaxBatchEvents && taken < m_analyticsQueue.size(); ++taken)
        {
            const std::string event = AnalyticsEventToJson(m_analyticsQueue[taken]);
            // The first event goes even when it alone passes the limit.
            if (taken > 0 && body.size() + event.size() + 3 > kMaxBatchBytes)
                break;
            if (taken > 0)
                body.push_back(',');
            body.append(event);
        }
        attempt = m_analyticsAttempt;
    }
    body.append("]}");

    const std::shared_ptr<Dispatcher>& main = GetContext().GetMainDispatcher();
    // Checked before the post, since the finish step could not run without a dispatcher. Clearing
    // the flag lets the next tracked event try again.
    if (!main)
    {
        KE_LOG_ERROR("TrackAnalytics: no main dispatcher; the batch stays queued");
        std::lock_guard lock(m_analyticsLock);
        m_analyticsInFlight = false;
        return;
    }
    std::function<void(double)> sleep = m_analyticsSleep;
    if (!sleep)
        sleep = [](double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); };
    // The worker uses only captured copies; `this` is for the task it posts back to the main
    // dispatcher.
    GetLongPool().Push([this, alive = m_aliveToken, main, url = settings.analyticsUrl, key = settings.internalApiKey,
                        body = std::move(body), attempt, taken, sleep = std::move(sleep)] {
        AnalyticsPostResult result;
        const auto failWith = [&result](std::optional<std::string> thrown) {
            // A throw replaces the whole result, so its status becomes 0 and counts as retryable.
            if (thrown)
                result = {false, 0, {}, std::move(*thrown)};
        };
        failWith(ThrownText([&] {
            network::http request;
            result.ok = request.post(&result.responseBody, url, body,
                                     {"Content-Type: application/json", "X-Internal-Api-Key: " + key});
            result.status = static_cast<int32_t>(request.status());
            result.errorText = request.error();
        }));
        // Decides only whether to wait; what happens to the events is settled by
        // DecideAnalyticsBatch. A 503 waits, a 400 does not.
        const bool retryable =
            !result.ok || result.status == 0 || result.status == 408 || result.status == 429 || result.status >= 500;
        // The flag stays set during the wait, which holds back further batches. A first failure
        // has attempt 0 and is reported at once; the resend carries attempt 1 and waits if it
        // fails too.
        if (retryable && attempt > 0)
            failWith(ThrownText([&] { sleep(AnalyticsBackoffSeconds(attempt)); }));
        main->Post("post", [this, alive, taken, result = std::move(result)] {
            const AnalyticsBatchOutcome outcome = DecideAnalyticsBatch(
                static_cast<int64_t>(taken), result.ok, result.status, result.responseBody, result.errorText);
            // The server may be gone by now, so the token is tested before the finish step touches
            // members.
            if (!*alive)
                return;
            OnAnalyticsBatchFinished(static_cast<int64_t>(taken), outcome.delivered, outcome.retry,
                                     outcome.rejectedCount, result.status, outcome.responsePrefix);
        });
    });
}

void Server::OnAnalyticsBatchFinished(int64_t batchCount, bool delivered, bool retry, int64_t rejectedCount,
                                      int32_t status, const std::string& responsePrefix)
{
    bool more = false;
    {
        std::lock_guard lock(m_analyticsLock);
        AnalyticsCounters& counters = m_analyticsCounters;
        // Keeps the erase in range for a negative or too large count. Events queued during the
        // flight sit behind these: with 30 queued and a batch of 25, 5 remain.
        const auto removable = std::min<uint64_t>(static_cast<uint64_t>(std::max<int64_t>(batchCount, 0)),
                                                  m_analyticsQueue.size());
        if (delivered)
        {
            m_analyticsQueue.erase(m_analyticsQueue.begin(), m_analyticsQueue.begin() + removable);
            counters.accepted += removable;
            m_analyticsAttempt = 0;
        }
        else if (retry)
        {
            // The events stay in front, so the next batch begins with them and may take in newer
            // ones.
            ++counters.retries;
            m_analyticsAttempt = std::min(m_analyticsAttempt + 1, kMaxAttempt);
        }
        else
        {
            m_analyticsQueue.erase(m_analyticsQueue.begin(), m_analyticsQueue.begin() + removable);
            // Only the rejected part counts as lost: 25 removed with 4 rejected gives 21 accepted
            // and 4 permanentRejected.
            const uint64_t dropped = std::min<uint64_t>(removable, static_cast<uint64_t>(std::max<int64_t>(rejectedCount, 0)));
            counters.accepted += removable - dropped;
            counters.permanentRejected += dropped;
            m_analyticsAttempt = 0;
            KE_LOG_WARN("TrackAnalytics final_drop status={} events={} response_prefix='{}' "
                        "counters={{accepted:{},retries:{},permanent_rejected:{},queue_full_drops:{},"
                        "missing_identity_drops:{}}}",
                        status, dropped, responsePrefix, counters.accepted, counters.retries,
                        counters.permanentRejected, counters.queueFullDrops, counters.missingIdentityDrops);
        }
        more = !m_analyticsQueue.empty();
        // With more to send the flag passes to the next batch.
        m_analyticsInFlight = more;
    }
    // Outside the lock, which StartAnalyticsBatch takes itself.
    if (more)
        StartAnalyticsBatch(true);
}

Server::AnalyticsCounters Server::GetAnalyticsCounters() const
{
    std::lock_guard lock(m_analyticsLock);
    return m_analyticsCounters;
}

size_t Server::GetAnalyticsQueueSize() const
{
    std::lock_guard lock(m_analyticsLock);
    return m_analyticsQueue.size();
}

bool Server::IsAnalyticsBatchInFlight() const
{
    std::lock_guard lock(m_analyticsLock);
    return m_analyticsInFlight;
}
} // namespace ke::studio
