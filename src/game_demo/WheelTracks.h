#pragma once

// Wheel tracks: each step follows every wheel's ground contact point of a
// legacy vehicle and cuts it into track segments for a sink, one record
// per (vehicle, wheel) in a table of 128. A contact point further than the
// maximum length from the last one, or a wheel off the ground, restarts
// the track. Positions DC (8192 per metre), events in metres.
//
// A full table skips the wheel silently; a null sink suppresses the events
// but not the bookkeeping. Main dispatcher thread only.

#include <array>
#include <cstdint>

class _KvVPlotterHead;

struct _WheelTrackRecord
{
    // The plotter head and level of the last segment's LOD lookup.
    _KvVPlotterHead* penOwner;
    int32_t lodIndex;
    // -1 in a free record.
    int32_t vehicle;
    int32_t wheel;
    int64_t segmentTimeUs;
    float segmentStart[3];
    float segmentDirection[3];
    float segmentLength;
    float segmentDepth;
    // Half the track's width.
    float segmentWidth;
    int32_t lastContact[3];
    float lastUp[3];
    float previousUp[3];
    float intensity;
    uint8_t inContact;
    uint8_t newTrack;
    float lengthThisStep; // m
    int32_t segmentsThisStep;
    int32_t restartsThisStep;

    static _WheelTrackRecord Free();
};

struct _WheelTrackEvent
{
    enum : int32_t
    {
        kSegment = 0,
        kRestart = 1,
    };
    int32_t kind;
    uint8_t onSchedule;
    uint8_t unused5;
    uint8_t newTrack;
    uint8_t unused7;
    float start[3]; // m
    float up[3];
    float direction[3];
    float width; // m
    float intensity;
    float length; // m
    float depth;  // m
    uint16_t vehicle;
    uint8_t wheel;
    uint8_t unused55;
};

// Receives the events of UpdateWheelTracks; what it does with them is its
// own.
class WheelTrackSink
{
public:
    virtual ~WheelTrackSink() = default;
    virtual void OnWheelTrack(const _WheelTrackEvent& event) = 0;
};

struct WheelTrackParams
{
    float minLength = 0.25f; // m
    float maxLength = 10.0f; // m
    float widthCf = 1.0f;
    int32_t onceInFrames = 3;
};

class WheelTrackTable
{
public:
    static constexpr int kRecords = 128;

    WheelTrackTable();

    // The pair's record, the first free one claimed for a new pair; null
    // when the table is full.
    _WheelTrackRecord* FindWheelTrackRecord(int32_t vehicle, int32_t wheel);

    // One step of the vehicle's wheels. Events are on schedule when
    // (car-properties index XOR frameCounter) mod max(onceInFrames, 1) is
    // 0; a segment's level is the first of head's levels (null: none)
    // whose pen box holds the contact point, raised to the head's lowest
    // usable level.
    void UpdateWheelTracks(_KvVPlotterHead* head, int64_t frameCounter, int32_t vehicle, WheelTrackSink* sink,
                           const WheelTrackParams& params);

    std::array<_WheelTrackRecord, kRecords> records;
};
