/*
 * Turns the arrival times, transit times and byte counts of one partner's messages into flow
 * states and fractions, and into the word that tells the partner about them. A received message
 * unpacks the partner's word and refreshes the lag figures and the history; the silence, lag and
 * volume updates then derive a state and a fraction each, using the shared settings. Combine
 * merges them and has to run after them, since it also reads the partner's lag copied by the lag
 * update. AdjustLimits moves the send rate that the next volume update works with.
 */
#include "game_core/kvStreamingFlowControl.h"

#include "Core/Misc/Saturating.h"
#include "Core/System/Log.h"
#include "kv_t/NumFormat.h"
#include "kv_t/PrintStream.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <string>

namespace ke::kvstreaming::FlowControl
{
namespace
{
uint32_t Percent(float fraction)
{
    float pct = fraction * 100.0f;
    // The negated test also sends NaN to 0, whose conversion to an integer would be undefined.
    // With the upper bound the result fits the 7 bits it gets in the flow word; 0.756 is cut down
    // to 75.
    if (!(pct > 0.0f))
        return 0;
    if (pct >= 100.0f)
        return 100;
    return static_cast<uint32_t>(pct);
}

uint32_t StateBits(int32_t state)
{
    return static_cast<uint32_t>(std::clamp(state, 0, 3));
}

int32_t StateOf(int64_t value, int64_t low, int64_t high)
{
    if (value <= low)
        return FLOWING;
    if (value >= high)
        return STALLING;
    return JAMMING;
}

// Falls from 1 at low to 0 at high, so high must be above low. For 125,000 between 50,000 and
// 200,000 it gives 0.5, and with an exponent of 2 it gives 0.25.
float BandFraction(int64_t value, int64_t low, int64_t high, float exponent)
{
    const double f = std::clamp(1.0 - static_cast<double>(value - low) / static_cast<double>(high - low), 0.0, 1.0);
    return static_cast<float>(std::pow(f, static_cast<double>(exponent)));
}
} // namespace

const char* FlowStateName(int32_t state, bool shortName)
{
    static const char* const kLong[] = {"NOT_SET", "FLOWING", "JAMMING", "STALLING"};
    static const char* const kShort[] = {"N_S", "FLW", "JAM", "STL"};
    if (state < 0 || state > 3)
        return shortName ? "inv" : "invalid";
    return shortName ? kShort[state] : kLong[state];
}

void PackFlowWord(uint32_t* word, int32_t msgFreqState, float msgFreqFraction, int64_t lagDevUs, int32_t lagState,
                  float lagFraction)
{
    // The field has 14 bits, so the deviation is cut to whole milliseconds and held at 16,383; a
    // negative one becomes 0.
    const int64_t devMs = std::clamp<int64_t>(lagDevUs / 1000, 0, 16383);
    *word = StateBits(msgFreqState) | Percent(msgFreqFraction) << 2 | static_cast<uint32_t>(devMs) << 9 |
            StateBits(lagState) << 23 | Percent(lagFraction) << 25;
}

void DefaultFlowWord(uint32_t* word)
{
    *word = kDefaultFlowWord;
}

// Each step of 1 doubles both silence limits: tolerance 0 gives 50 and 200 ms, 1 gives 100 and 400
// ms, -1 gives 25 and 100 ms. The lag limits stay as they are.
void Settings::SetThrottlingTolerance(float tolerance, int32_t source)
{
    const double scale = std::pow(2.0, static_cast<double>(tolerance));
    silenceLow = static_cast<int64_t>(scale * 50000.0);
    silenceHigh = static_cast<int64_t>(scale * 200000.0);
    silenceExponent = 1.0f;
    deviationSource = source;
}

void PeerReport::Unpack(uint32_t flowWord)
{
    word = flowWord;
    msgFreqState = static_cast<int32_t>(flowWord & 3u);
    msgFreqFraction = static_cast<float>((flowWord >> 2) & 0x7fu) * 0.01f;
    lagUs = static_cast<int64_t>((flowWord >> 9) & 0x3fffu) * 1000;
    lagState = static_cast<int32_t>((flowWord >> 23) & 3u);
    lagFraction = static_cast<float>((flowWord >> 25) & 0x7fu) * 0.01f;
}

void DataVolumeControl::Update(int64_t now, int64_t bytesSent, const Settings& settings)
{
    // The first call only sets the baseline, so bytes sent before it are not charged, and it puts
    // the starting limit in place of -1.
    if (firstTime == -1)
    {
        firstTime = lastTime = now;
        firstBytes = lastBytes = bytesSent;
        limit = settings.stallingSendRate;
        state = FLOWING;
        fraction = 1.0f;
        return;
    }
    const int64_t elapsed = now - lastTime;
    if (elapsed <= 0)
        return;
    const int64_t t = std::min(elapsed, settings.bucketTimeCap);
    const float earned = static_cast<float>(t) * static_cast<float>(limit) * 1e-6f;
    balance += static_cast<int64_t>(earned) - (bytesSent - lastBytes);
    // Credit can't exceed what this step could earn, and 0.2 s at most. At 13,000,000 bytes per
    // second a 10 ms step earns about 130,000 bytes; after 200,000 sent from an empty bucket the
    // balance is about -70,000, and the state is STALLING until later steps pay it back.
    const int64_t cap =
        static_cast<int64_t>(static_cast<double>(limit) * std::min(static_cast<double>(t) * 1e-6, 0.2));
    balance = std::min(balance, cap);
    if (balance < 0)
    {
        state = STALLING;
        fraction = 0.0f;
    }
    else
    {
        state = FLOWING;
        fraction = 1.0f;
    }
    lastBytes = bytesSent;
    lastTime = now;
}

void DataVolumeControl::AdjustLimits(int64_t now, const TrafficHistory& history, const PeerReport& peer,
                                     const Settings& settings, bool report, int32_t clientIndex, uint64_t clientId)
{
    if (lastAdjustTime >= 0 && now - lastAdjustTime < settings.adjustInterval)
        return;
    lastAdjustTime = now;
    const int64_t t = history.FrameTime();
    // Measures the interval before the latest one, from 200 to 100 ms back with the default; with
    // no data there the limit stays as it is.
    const TrafficBin window = history.SentWindowStats(t - 2 * settings.adjustInterval, t - settings.adjustInterval);
    const int64_t span = window.to - window.from;
    if (window.from < 0 || span < 1)
        return;
    const auto rate =
        static_cast<int64_t>(static_cast<float>(window.sum) / (static_cast<float>(span) * 1e-6f));
    const bool lagTrouble = peer.lagState == JAMMING || peer.lagState == STALLING;
    const bool freqTrouble = peer.msgFreqFraction < 0.2f;
    const int64_t old = limit;
    int64_t next;
    // Trouble cuts the limit by the factor but not below the minimum: 13,000,000 becomes
    // 9,750,000, and 600,000 becomes 500,000. Otherwise the limit follows 1.1 times the measured
    // rate, yet max keeps it from sinking when little is sent.
    if (lagTrouble || freqTrouble)
        next = std::max(settings.minSendRate, static_cast<int64_t>(static_cast<float>(limit) * settings.lowerFactor));
    else
        next = std::min(settings.stallingSendRate,
                        std::max(limit, static_cast<int64_t>(static_cast<float>(rate) * settings.raiseFactor)));
    if (report && next != old)
    {
        auto kb = [](int64_t v) { return kvInt64ToStrGrouped(v / 1000, 0, '0', ','); };
        const char* lagName = peer.lagState == FLOWING ? "LagF" : peer.lagState == JAMMING ? "LagJ" : "LagS";
        const char* freqName = peer.msgFreqState == FLOWING ? "FrqF" : peer.msgFreqState == JAMMING ? "FrqJ" : "FrqS";
        std::string line = fmt::format("#{}/GID={}: DATA LIMIT {}: ", clientIndex, clientId,
                                       next > old ? "RAISED" : "LOWERED");
        line.append(kb(old)).append("kB/s -> ").append(kb(next)).append("kB/s (measured ");
        line.append(kb(static_cast<int64_t>(window.sum))).append("kB per ").append(std::to_string(span / 1000));
        line.append("ms) ");
        if (next < old && lagTrouble)
            line.append(" !!!-> ");
        line.append(fmt::format("{} x{:.2f} (dev={}ms)  ", lagName, peer.lagFraction, peer.lagUs / 1000));
        if (next < old && freqTrouble)
            line.append(" !!!-> ");
        line.append(fmt::format("{} x{:.2f}", freqName, peer.msgFreqFraction));
        kvOut.SetMsgType(kvMsgMagenta).WriteStr(line.c_str()).WriteStr("\n").SetMsgType(kvMsgGrey);
        KE_LOG_INFO("{}", line);
    }
    limit = next;
}

// Counts and maxima add up over the calls, so each pass over the clients needs a fresh object. On
// a tie the first client stays, and an index stays -1 when nobody exceeds the start value.
void WorstClients::Add(int32_t i, const SilenceDetector& silence, const LagDetector& lag, const FlowSummary& summary,
                       const Settings& settings)
{
    if (silence.excessUs > maxExcessUs)
    {
        maxExcessUs = silence.excessUs;
        silenceClient = i;
        lastArrival = silence.lastArrival;
    }
    if (lag.lagDevUs > maxLagDevUs)
    {
        maxLagDevUs = lag.lagDevUs;
        lagDevClient = i;
    }
    if (lag.lagDevUs - settings.lagLow > maxLagOverLowUs)
    {
        maxLagOverLowUs = lag.lagDevUs - settings.lagLow;
        lagOverLowClient = i;
    }
    if (summary.localFraction < minLocalFraction)
    {
        minLocalFraction = summary.localFraction;
        fractionClient = i;
    }
    const bool stalling = summary.finalState == STALLING || summary.localState == STALLING;
    const bool jamming = summary.finalState == JAMMING || summary.localState == JAMMING;
    if (stalling)
        ++stallingCount;
    else if (jamming)
        ++jammingCount;
}

void SilenceDetector::Update(int64_t nowUs, int64_t arrival, const Settings& settings)
{
    now = nowUs;
    lastArrival = arrival;
    // A negative arrival means no camera info has come yet; it counts as no silence, so a new
    // partner starts out FLOWING.
    silenceUs = arrival >= 0 ? nowUs - arrival : 0;
    excessUs = silenceUs - settings.silenceLow;
    state = FLOWING;
    fraction = 1.0f;
    if (excessUs > 0)
    {
        if (silenceUs >= settings.silenceHigh)
        {
            state = STALLING;
            fraction = 0.0f;
        }
        else
        {
            state = JAMMING;
            fraction = BandFraction(silenceUs, settings.silenceLow, settings.silenceHigh, settings.silenceExponent);
        }
    }
}

void LagDetector::Update(int64_t now, const LagStats& stats, const PeerReport& peer, const Settings& settings)
{
    // Offsets are send time minus arrival time, so a constant difference between the two clocks
    // cancels out and the delay over the fastest message so far is left. A best of -1,000,000 and
    // a last of -1,090,000 give 90,000 µs; a queue delay of 30,000 leaves 60,000 for recvLagUs.
    lagDevUs = SaturatingSub(stats.maxOffset, stats.offset);
    recvLagUs = SaturatingSub(stats.maxOffset, stats.offsetWithDelay);
    peerLagUs = peer.lagUs;
    const int64_t v = settings.deviationSource == SENDING_LAG ? peerLagUs : recvLagUs;
    if (smoothedLagUs > settings.lagLow)
    {
        const double d = std::clamp(static_cast<double>(now - lastDecayTime) / 1e6, 0.0, 1.0);
        lastDecayTime = now;
        // With lagDecay 0.95 a peak keeps 5 % after one second and about 22 % after half a second;
        // max then lets a higher new reading replace it at once.
        const double keep = std::clamp(std::pow(1.0 - static_cast<double>(settings.lagDecay), d), 0.0, 1.0);
        smoothedLagUs = static_cast<int64_t>(static_cast<double>(smoothedLagUs) * keep);
        smoothedLagUs = std::max(smoothedLagUs, v);
    }
    else
    {
        smoothedLagUs = v;
    }
    const int64_t s = smoothedLagUs;
    state = StateOf(s, settings.lagLow, settings.lagHigh);
    fraction = state == FLOWING ? 1.0f
               : state == STALLING
                   ? 0.0f
                   : BandFraction(s, settings.lagLow, settings.lagHigh, settings.lagExponent);
    recvLagState = StateOf(recvLagUs, settings.lagLow, settings.lagHigh);
}

void FlowRecord::ReportReceivedMessage(int64_t frameIndex, int64_t recvIndex, int64_t sendTime,
                                       int64_t queueDelayUs, uint32_t flowWord, int64_t arrivalTime, int64_t,
                                       uint64_t bytes, int16_t type)
{
    peerReport.Unpack(flowWord);
    if (recvIndex > lagStats.lastIndex)
    {
        lagStats.queueDelay = queueDelayUs;
        lagStats.offset = SaturatingSub(sendTime, arrivalTime);
        lagStats.offsetWithDelay = SaturatingAdd(lagStats.offset, lagStats.queueDelay);
        lagStats.maxOffset = std::max(lagStats.maxOffset, lagStats.offset);
        lagStats.lastIndex = recvIndex;
        lagStats.lastSendTime = sendTime;
    }
    history.AddReceived(recvIndex, frameIndex, arrivalTime, bytes, type);
}

void FlowRecord::ReportSentMessage(int64_t frameIndex, uint64_t msgIndex, int64_t sendTime, uint64_t bytes,
                                   int16_t type)
{
    history.AddSent(static_cast<int64_t>(msgIndex), frameIndex, sendTime, bytes, type);
}

void FlowRecord::Stamp(int64_t frameIndex, int64_t now)
{
    history.Stamp(frameIndex, now);
}

void FlowRecord::Combine()
{
    // The state values rise with severity, so max picks the worst. Local judges what arrives from
    // the partner; final judges this side's sending by the partner's report and the bucket.
    summary.localState = std::max(silence.state, lag.state);
    summary.localFraction = summary.localState == STALLING ? 0.0f : std::min(silence.fraction, lag.fraction);
    const int32_t p = StateOf(lag.peerLagUs, settings.lagLow, settings.lagHigh);
    summary.finalState = std::max({peerReport.lagState, peerReport.msgFreqState, dataVolume.state, p});
    summary.finalFraction = summary.finalState == STALLING
                                ? 0.0f
                                : std::min({peerReport.msgFreqFraction, peerReport.lagFraction, dataVolume.fraction});
}

// Settings, the partner's last report and the summary survive; the bucket goes back to its unset
// limit until the next update.
void FlowRecord::Reset()
{
    dataVolume = DataVolumeControl{};
    silence = SilenceDetector{};
    lagStats = LagStats{};
    lag = LagDetector{};
    history.Reset(0, 0);
}

uint32_t FlowRecord::PackedWord() const
{
    uint32_t word = 0;
    // The partner reads this side's silence as its msgFreq fields. The lag time and state are the
    // latest unsmoothed ones, while the lag fraction comes from the smoothed lag.
    PackFlowWord(&word, silence.state, silence.fraction, lag.lagDevUs, lag.recvLagState, lag.fraction);
    return word;
}
} // namespace ke::kvstreaming::FlowControl
