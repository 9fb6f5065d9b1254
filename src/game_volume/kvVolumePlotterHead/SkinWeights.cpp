/*
 * Keeps a voxel's heaviest four bones sorted as they are inserted, and converts the record to and
 * from its stored bytes, the ids passing through one 64-bit word.
 */
#include "game_volume/kvVolumePlotterHead/SkinWeights.h"

#include <cstring>

int KvSkinWeights4::Insert(uint16_t id, uint8_t weight)
{
    if (weight == 0)
        return 0;
    for (int i = 0; i < 4; ++i)
        if (weights[size_t(i)] != 0 && ids[size_t(i)] == id)
            return -1;
    int pos = 0;
    while (pos < 4 && weights[size_t(pos)] >= weight)
        ++pos;
    if (pos == 4)
        return 1;
    // Runs from the end so that each entry is copied before it is overwritten; the fourth drops
    // out: 6 put into 9, 5, 5, 2 leaves 9, 6, 5, 5.
    for (int i = 3; i > pos; --i)
    {
        ids[size_t(i)] = ids[size_t(i - 1)];
        weights[size_t(i)] = weights[size_t(i - 1)];
    }
    ids[size_t(pos)] = id;
    weights[size_t(pos)] = weight;
    return 0;
}

void KvSkinWeights4::Pack(uint8_t out[16]) const
{
    uint64_t bits = 0;
    // The mask keeps an id out of its neighbour's field; ids above 4095 lose their upper bits, so
    // 4097 unpacks as 1.
    for (int i = 0; i < 4; ++i)
        bits |= uint64_t(ids[size_t(i)] & 0xFFFu) << (12 * i);
    std::memset(out, 0, 16);
    for (int b = 0; b < 6; ++b)
        out[b] = uint8_t(bits >> (8 * b));
    for (int i = 0; i < 4; ++i)
        out[6 + i] = weights[size_t(i)];
}

KvSkinWeights4 KvSkinWeights4::Unpack(const uint8_t in[16])
{
    uint64_t bits = 0;
    for (int b = 0; b < 6; ++b)
        bits |= uint64_t(in[b]) << (8 * b);
    KvSkinWeights4 r;
    for (int i = 0; i < 4; ++i)
    {
        r.ids[size_t(i)] = uint16_t((bits >> (12 * i)) & 0xFFFu);
        r.weights[size_t(i)] = in[6 + i];
    }
    return r;
}
