#pragma once

// KvSkinWeights4: the decoded skin record of one voxel, up to four bone ids
// with their weights, kept in falling weight order (an entry of weight 0 is
// unused). Stored per voxel in a 128-bit layer ("skin128") as 16 bytes:
// bytes 0-5 the four ids as 12-bit fields little-endian (id0 in bits 0-11
// ... id3 in bits 36-47), bytes 6-9 the weights w0..w3, bytes 10-15 zero
// (ignored on reading). Plain value: any thread.

#include <array>
#include <cstdint>

struct KvSkinWeights4
{
    std::array<uint16_t, 4> ids{};
    std::array<uint8_t, 4> weights{};

    // 0 inserted (or weight 0, ignored), -1 the id is already present with a
    // non-zero weight, 1 no room: the four weights are all at least the new
    // one. An equal weight goes after the entries that have it.
    int Insert(uint16_t id, uint8_t weight);

    void Pack(uint8_t out[16]) const;
    static KvSkinWeights4 Unpack(const uint8_t in[16]);

    bool operator==(const KvSkinWeights4&) const = default;
};
