#pragma once

// Flow control of the voxel streaming: per partner, how the partner's
// messages arrive (silence since its last camera info, transit-time lag) and
// how fast we may send to it (a token bucket on bytes sent), packed into the
// 32-bit flow word that every message header carries to the partner.
//
// Flow word: bits 0-1 silence state, 2-8 silence percent, 9-22 lag deviation
// in ms (0..16,383), 23-24 raw receiving-lag state, 25-31 lag percent.
// Everything here runs on the main thread.

#include "game_core/kvStreamingClock.h"
#include "game_core/kvStreamingTraffic.h"

#include <cstdint>

namespace ke::kvstreaming::FlowControl
{
enum FlowState : int32_t
{
    NOT_SET = 0,
    FLOWING = 1,
    JAMMING = 2,
    STALLING = 3,
};

const char* FlowStateName(int32_t state, bool shortName);

enum DeviationSource : int32_t
{
    RECEIVING_LAG = 0,
    SENDING_LAG = 2,
};

constexpr uint32_t kDefaultFlowWord = 0xc8000190u;

void PackFlowWord(uint32_t* word, int32_t msgFreqState, float msgFreqFraction, int64_t lagDevUs, int32_t lagState,
                  float lagFraction);
void DefaultFlowWord(uint32_t* word);

struct Settings
{
    int64_t minSendRate = 500000;
    int64_t stallingSendRate = 13000000;
    int64_t adjustInterval = 100000;
    float raiseFactor = 1.1f;
    float lowerFactor = 0.75f;
    int64_t bucketTimeCap = 1000000;
    int64_t cameraInfoInterval = 10000;
    int64_t cameraInfoSlowInterval = 40000;
    int64_t silenceLow = 50000;
    int64_t silenceHigh = 200000;
    float silenceExponent = 1.0f;
    int32_t deviationSource = RECEIVING_LAG;
    int64_t lagLow = 80000;
    int64_t lagHigh = 200000;
    float lagDecay = 0.95f;
    float lagExponent = 1.0f;

    void SetDefaults() { *this = Settings{}; }
    void SetThrottlingTolerance(float tolerance, int32_t source);
};

struct PeerReport
{
    int64_t lagUs = 0;
    float lagFraction = 1.0f;
    int32_t lagState = NOT_SET;
    float msgFreqFraction = 1.0f;
    int32_t msgFreqState = NOT_SET;
    uint32_t word = kDefaultFlowWord;

    void Unpack(uint32_t flowWord);
};

struct DataVolumeControl
{
    int64_t firstTime = -1;
    int64_t firstBytes = 0;
    int64_t lastTime = -1;
    int64_t lastBytes = 0;
    int64_t balance = 0;
    int64_t lastAdjustTime = -1;
    int64_t limit = -1;
    float fraction = 1.0f;
    int32_t state = NOT_SET;

    void Update(int64_t now, int64_t bytesSent, const Settings& settings);
    // Server only: every adjustInterval, lowers the limit when the partner
    // reports trouble, else raises it towards the measured rate.
    void AdjustLimits(int64_t now, const TrafficHistory& history, const PeerReport& peer, const Settings& settings,
                      bool report, int32_t clientIndex, uint64_t clientId);
};

struct SilenceDetector
{
    int64_t lastCameraSendTime = 0;
    int64_t now = 0;
    int64_t lastArrival = -1;
    int64_t silenceUs = 0;
    int64_t excessUs = 0;
    int32_t state = NOT_SET;
    float fraction = 1.0f;

    void Update(int64_t now, int64_t lastArrival, const Settings& settings);
};

struct LagStats
{
    static constexpr int64_t kNoOffset = -1000000000000000000LL;
    int64_t lastIndex = -1;
    int64_t lastSendTime = 0;
    int64_t offset = kNoOffset;
    int64_t queueDelay = 0;
    int64_t offsetWithDelay = kNoOffset;
    int64_t maxOffset = kNoOffset;
};

struct LagDetector
{
    int64_t peerLagUs = 0;
    int64_t lagDevUs = 0;
    int64_t recvLagUs = 0;
    int64_t lastDecayTime = 0;
    int64_t smoothedLagUs = 0;
    int32_t recvLagState = NOT_SET;
    int32_t state = NOT_SET;
    float fraction = 1.0f;

    void Update(int64_t now, const LagStats& stats, const PeerReport& peer, const Settings& settings);
};

struct FlowSummary
{
    int32_t finalState = STALLING;
    float finalFraction = 0.0f;
    int32_t localState = NOT_SET;
    float localFraction = 1.0f;
};

struct FlowRecord
{
    Settings settings;
    PeerReport peerReport;
    DataVolumeControl dataVolume;
    SilenceDetector silence;
    LagStats lagStats;
    LagDetector lag;
    TrafficHistory history;
    FlowSummary summary;

    void ReportReceivedMessage(int64_t frameIndex, int64_t recvIndex, int64_t sendTime, int64_t queueDelayUs,
                               uint32_t flowWord, int64_t arrivalTime, int64_t now, uint64_t bytes, int16_t type);
    void ReportSentMessage(int64_t frameIndex, uint64_t msgIndex, int64_t sendTime, uint64_t bytes, int16_t type);
    void Stamp(int64_t frameIndex, int64_t now);
    void Combine();
    void Reset();
    // The word this side sends to the partner.
    uint32_t PackedWord() const;
    uint64_t BytesSent() const { return history.Sent().total; }
};

struct WorstClients
{
    int32_t silenceClient = -1;
    int64_t lastArrival = 0;
    int64_t maxExcessUs = 0;
    int64_t maxLagDevUs = 0;
    int32_t lagDevClient = -1;
    int64_t maxLagOverLowUs = 0;
    int32_t lagOverLowClient = -1;
    float minLocalFraction = 1.0f;
    int32_t fractionClient = -1;
    int32_t jammingCount = 0;
    int32_t stallingCount = 0;

    void Add(int32_t clientIndex, const SilenceDetector& silence, const LagDetector& lag, const FlowSummary& summary,
             const Settings& settings);
};
// The engine's flow-control block: the rendering frame index (-1 until the
// first frame), the engine clock that every "now" of the streaming is read
// from and the arrival clock of received messages (both start with the
// block), the settings that every new client record starts from, the
// summary of the worst clients and the engine's own flow record (on a
// client, the record of its link to the server).
struct EngineFlowControl
{
    int64_t renderingFrameIdx = -1;
    StreamingStopwatch engineClock;
    StreamingStopwatch arrivalClock;
    Settings settingsTemplate;
    WorstClients worstClients;
    FlowRecord ownFlow;

    // The frame index becomes frameIndex and the own record's history is
    // stamped with (frameIndex, now).
    void StartFrame(int64_t frameIndex, int64_t now)
    {
        renderingFrameIdx = frameIndex;
        ownFlow.Stamp(frameIndex, now);
    }
};
} // namespace ke::kvstreaming::FlowControl
