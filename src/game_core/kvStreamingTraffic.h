#pragma once

// TrafficHistory: binned statistics of the messages sent to and received
// from one partner. Each direction records every message by frame, by time
// (one-second and fine bins), by message index and by type; flow control
// reads the sent bytes of time windows back. Reset starts the statistics
// over in place (no allocation), keeping the frame stamp and the serials of
// the last messages sent and received. No lock: used on the thread that
// runs the streaming frame.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ke::kvstreaming
{
struct TrafficBin
{
    int64_t from = -1;
    int64_t to = -1;
    uint64_t sum = 0;
    uint64_t count = 0;
};

struct TrafficHistogram
{
    enum Kind : int32_t
    {
        TIME_BINS = 1,
        KEYS_WITH_ORIGIN = 2,
        KEYS = 3,
        CATEGORIES = 4,
    };

    int32_t kind = 0;
    int32_t lastIndex = -1;
    int64_t lastKey = -1;
    int64_t origin = 0;
    int64_t width = 1000000;
    std::vector<TrafficBin> bins;

    // Count empty bins, reusing the storage when it holds enough.
    void SetUp(int32_t kind, size_t count, int64_t width, int64_t origin);
    void Record(int64_t key, uint64_t value);
    // Bins overlapping [from, to] (or, with containedOnly, inside it),
    // merged; the empty bin when none qualifies.
    TrafficBin AggregateBins(int64_t from, int64_t to, bool containedOnly) const;
    TrafficBin TimeBin(int64_t key) const;
    // The bin of one key (KEYS_WITH_ORIGIN, KEYS) or category
    // (CATEGORIES); the empty bin when the key is outside the histogram or
    // its bin holds another key.
    TrafficBin StreamKeyBin(int64_t key) const;
    TrafficBin SequenceBin(int64_t key) const;
    TrafficBin CategoryBin(int64_t index) const;
};

class TrafficHistory
{
public:
    struct Channel
    {
        uint64_t total = 0;
        uint64_t count = 0;
        int64_t lastIndex = -1;
        int64_t lastFrame = -1;
        int64_t lastTime = -1;
        TrafficHistogram frames;
        TrafficHistogram seconds;
        TrafficHistogram fine;
        TrafficHistogram indices;
        TrafficHistogram types;
    };

    TrafficHistory(size_t oneSecondBins = 16, size_t frameSlots = 32, size_t indexSlots = 16, size_t fineBins = 16,
                   size_t typeSlots = 50, int64_t fineBinUs = 100000);

    void Stamp(int64_t frameIndex, int64_t time)
    {
        m_frameIndex = frameIndex;
        m_frameTime = time;
    }
    void AddSent(int64_t msgIndex, int64_t frameIndex, int64_t time, uint64_t bytes, int16_t type);
    void AddReceived(int64_t recvIndex, int64_t frameIndex, int64_t time, uint64_t bytes, int16_t type);
    TrafficBin SentWindowStats(int64_t from, int64_t to) const { return m_sent.fine.AggregateBins(from, to, false); }
    // Totals to 0 (last serial, frame and time -1) and every histogram set
    // up again with its kind, bin count and width: the frame origin for the
    // frame bins, the time origin for the time bins, 0 for the others.
    void Reset(int64_t frameOrigin, int64_t timeOrigin);

    int64_t FrameIndex() const { return m_frameIndex; }
    int64_t FrameTime() const { return m_frameTime; }
    int64_t LastSentSerial() const { return m_lastSentSerial; }
    int64_t LastReceivedSerial() const { return m_lastReceivedSerial; }
    const Channel& Sent() const { return m_sent; }
    const Channel& Received() const { return m_received; }

private:
    static void RecordTraffic(Channel& channel, int64_t index, int64_t frameIndex, int64_t time, uint64_t bytes,
                              int16_t type);

    int64_t m_frameIndex = -1;
    int64_t m_frameTime = -1;
    int64_t m_lastSentSerial = -1;
    int64_t m_lastReceivedSerial = -1;
    Channel m_sent;
    Channel m_received;
};
} // namespace ke::kvstreaming
