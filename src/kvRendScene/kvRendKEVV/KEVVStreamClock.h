#pragma once

// The client's clock for received entity motion and the rate limits of the
// reports about received entity properties.
//
// StreamClock: `nowUs` is the renderer clock's reading at the last Tick
// (once per frame); each received dynamics state moves the sender's time
// stamp onto that clock by the smallest offset seen, so the delay of the
// fastest message is taken out of every later one. Main thread only.

#include <cstdint>

namespace KERendVolume
{

struct StreamClock
{
    int64_t nowUs = 0;
    uint8_t ticked = 0;
    int64_t lastSenderStampUs = -1;
    int64_t lastReceiptUs = -1;
    int64_t lastOffsetUs = -1;
    int64_t smallestOffsetUs = 1000000000000000000;

    void Tick(int64_t readingUs)
    {
        nowUs = readingUs;
        ticked = 1;
    }
};

// A report allowed at most once per interval, the interval growing by a
// fifth (in whole steps of `unitUs`) after each report.
struct GrowingInterval
{
    int64_t steps;
    int64_t unitUs;
    int64_t lastUs = INT64_MIN;

    bool Pass(int64_t nowUs)
    {
        if (lastUs != INT64_MIN && nowUs - lastUs < steps * unitUs)
            return false;
        lastUs = nowUs;
        steps += steps / 5;
        return true;
    }
};

struct ReceivedPropertyReports
{
    GrowingInterval transformNote{10, 100000};  // from 1 s, in tenths
    GrowingInterval transformError{10, 10000};  // from 0.1 s, in hundredths
    uint64_t transformErrors = 0;
    GrowingInterval dynamicsNote{10, 100000};
    GrowingInterval dynamicsError{10, 10000};
    uint64_t dynamicsErrors = 0;
    // Unmapped own entities: gaps of 2 s, 3 s, 4 s ... between reports.
    int64_t lastUnmappedUs = INT64_MIN;
    int64_t unmappedGapS = 2;
};

} // namespace KERendVolume
