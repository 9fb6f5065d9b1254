/*
 * Files each message's byte count into histograms with a fixed number of bins and reads sums and
 * counts back. A bin remembers the key range it stands for, so a slot reached again by another key
 * starts over, and the lookups by time, frame and index check that range before returning a bin.
 * TrafficHistory passes sent and received messages alike through RecordTraffic into the five
 * histograms of their direction. SetUp has to come before Record, because a histogram without bins
 * drops its input.
 */
#include "game_core/kvStreamingTraffic.h"

#include <algorithm>

namespace ke::kvstreaming
{
void TrafficHistogram::SetUp(int32_t newKind, size_t count, int64_t newWidth, int64_t newOrigin)
{
    kind = newKind;
    // Record and TimeBin divide by the width, so zero or a negative value becomes 1.
    width = newWidth > 0 ? newWidth : 1;
    origin = newOrigin;
    lastIndex = -1;
    lastKey = -1;
    bins.assign(count, TrafficBin{});
}

void TrafficHistogram::Record(int64_t key, uint64_t value)
{
    const auto n = static_cast<int64_t>(bins.size());
    if (n == 0)
        return;
    switch (kind)
    {
    case TIME_BINS:
    {
        if (key < origin)
            return;
        // With origin 0, width 100,000 and 16 bins, key 1,650,000 lies in interval 16 and so lands
        // in slot 0.
        const int64_t i = ((key - origin) / width) % n;
        lastIndex = static_cast<int32_t>(i);
        lastKey = key;
        TrafficBin& bin = bins[i];
        // The slot is unused or holds an interval some whole turns away, so it starts over. In the
        // example it becomes 1,600,000 to 1,699,999 and the sums of interval 0 are gone. A key
        // from an older turn replaces a newer interval in the same way.
        if (key < bin.from || key > bin.to)
        {
            const int64_t start = key - (key - origin) % width;
            bin = TrafficBin{start, start + width - 1, 0, 0};
        }
        bin.sum += value;
        bin.count += 1;
        break;
    }
    case KEYS_WITH_ORIGIN:
    {
        if (key < origin)
            return;
        const int64_t i = (key - origin) % n;
        lastKey = key;
        lastIndex = static_cast<int32_t>(i);
        TrafficBin& bin = bins[i];
        if (bin.from != key)
            bin = TrafficBin{key, key, 0, 0};
        bin.count += 1;
        bin.sum += value;
        break;
    }
    case KEYS:
    {
        if (key < 0)
            return;
        lastKey = key;
        // Replaces instead of adding: a repeated index keeps just its last value, with a count of
        // 1.
        bins[key % n] = TrafficBin{key, key, value, 1};
        break;
    }
    case CATEGORIES:
    {
        // Categories do not wrap. A type outside the bins, such as -1, is dropped here although
        // RecordTraffic has already added it to the channel's totals.
        if (key < 0 || key >= n)
            return;
        lastIndex = static_cast<int32_t>(key);
        TrafficBin& bin = bins[key];
        bin.from = bin.to = key;
        bin.count += 1;
        bin.sum += value;
        break;
    }
    default:
        break;
    }
}

TrafficBin TrafficHistogram::AggregateBins(int64_t from, int64_t to, bool containedOnly) const
{
    TrafficBin result;
    bool found = false;
    for (const TrafficBin& bin : bins)
    {
        if (bin.from < 0 && bin.to < 0)
            continue;
        // Both ends are inclusive and a bin counts whole, never in part. Over bins 100,000 wide, a
        // query from 250,000 to 400,000 takes bins 2, 3 and 4 by overlap, but only bin 3 with
        // containedOnly.
        const bool qualifies = containedOnly ? (bin.from >= from && bin.to <= to) : (bin.from <= to && bin.to >= from);
        if (!qualifies)
            continue;
        if (!found)
        {
            // The first match is copied, since merging it into the empty result would let its -1
            // win the minimum.
            result = bin;
            found = true;
            continue;
        }
        result.from = std::min(result.from, bin.from);
        result.to = std::max(result.to, bin.to);
        result.sum += bin.sum;
        result.count += bin.count;
    }
    return result;
}

TrafficBin TrafficHistogram::TimeBin(int64_t key) const
{
    if (bins.empty() || key < origin)
        return {};
    const TrafficBin& bin = bins[((key - origin) / width) % static_cast<int64_t>(bins.size())];
    // The slot may hold an interval from another turn, which must not answer for this key.
    if (key < bin.from || key > bin.to)
        return {};
    return bin;
}

TrafficBin TrafficHistogram::StreamKeyBin(int64_t key) const
{
    if (bins.empty() || key < origin)
        return {};
    const TrafficBin& bin = bins[(key - origin) % static_cast<int64_t>(bins.size())];
    return bin.from == key ? bin : TrafficBin{};
}

TrafficBin TrafficHistogram::SequenceBin(int64_t key) const
{
    if (bins.empty() || key < 0)
        return {};
    const TrafficBin& bin = bins[key % static_cast<int64_t>(bins.size())];
    return bin.from == key ? bin : TrafficBin{};
}

TrafficBin TrafficHistogram::CategoryBin(int64_t index) const
{
    if (index < 0 || index >= static_cast<int64_t>(bins.size()))
        return {};
    return bins[index];
}

TrafficHistory::TrafficHistory(size_t oneSecondBins, size_t frameSlots, size_t indexSlots, size_t fineBins,
                               size_t typeSlots, int64_t fineBinUs)
{
    for (Channel* channel : {&m_sent, &m_received})
    {
        channel->frames.SetUp(TrafficHistogram::KEYS_WITH_ORIGIN, frameSlots, 1000000, 0);
        channel->seconds.SetUp(TrafficHistogram::TIME_BINS, oneSecondBins, 1000000, 0);
        channel->fine.SetUp(TrafficHistogram::TIME_BINS, fineBins, fineBinUs, 0);
        channel->indices.SetUp(TrafficHistogram::KEYS, indexSlots, 1000000, 0);
        channel->types.SetUp(TrafficHistogram::CATEGORIES, typeSlots, 1000000, 0);
    }
}

void TrafficHistory::RecordTraffic(Channel& channel, int64_t index, int64_t frameIndex, int64_t time, uint64_t bytes,
                                   int16_t type)
{
    channel.count += 1;
    channel.total += bytes;
    channel.lastIndex = index;
    channel.lastFrame = frameIndex;
    channel.lastTime = time;
    channel.frames.Record(frameIndex, bytes);
    channel.seconds.Record(time, bytes);
    channel.fine.Record(time, bytes);
    channel.indices.Record(index, bytes);
    channel.types.Record(type, bytes);
}

void TrafficHistory::AddSent(int64_t msgIndex, int64_t frameIndex, int64_t time, uint64_t bytes, int16_t type)
{
    // Kept outside the channel, so it outlives Reset, which sets the channel's lastIndex back to
    // -1.
    m_lastSentSerial = msgIndex;
    RecordTraffic(m_sent, msgIndex, frameIndex, time, bytes, type);
}

void TrafficHistory::AddReceived(int64_t recvIndex, int64_t frameIndex, int64_t time, uint64_t bytes, int16_t type)
{
    m_lastReceivedSerial = recvIndex;
    RecordTraffic(m_received, recvIndex, frameIndex, time, bytes, type);
}

void TrafficHistory::Reset(int64_t frameOrigin, int64_t timeOrigin)
{
    for (Channel* channel : {&m_sent, &m_received})
    {
        channel->total = 0;
        channel->count = 0;
        channel->lastIndex = channel->lastFrame = channel->lastTime = -1;
        const auto again = [](TrafficHistogram& h, int64_t origin) { h.SetUp(h.kind, h.bins.size(), h.width, origin); };
        again(channel->frames, frameOrigin);
        again(channel->seconds, timeOrigin);
        again(channel->fine, timeOrigin);
        again(channel->indices, 0);
        again(channel->types, 0);
    }
}
} // namespace ke::kvstreaming
