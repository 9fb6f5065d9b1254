/*
 * Names the message types and applies the size, type and check word rules to message bytes.
 * CheckReceivedBlock judges a block by its length and type alone; it does not compute the check
 * word.
 */
#include "game_core/kvStreamingTypes.h"

#include <cstring>

namespace ke::kvstreaming
{
namespace
{
// Indexed by type + 1, as the lowest type is -1: PING is 1 and takes entry 2. The order must
// follow the enum, because the assertion below catches a missing name but not two swapped ones.
constexpr const char* kTypeNames[] = {
    "INVALID",
    "DUMMY",
    "PING",
    "PING_RETURN",
    "THROUGHPUT_TEST_NOISE",
    "CAMERA_INFO",
    "INTERACTION_COMMANDS",
    "unknown type",
    "CLIENT_COMMANDS",
    "PLAYER_LOD_PRIORITY_BUBBLE",
    "PLAYER_LOD_PRIORITY_BUBBLE_COMPR",
    "CAMERA_STATE",
    "RA_UNCOMPR_DATA",
    "RA_COMPR_DATA",
    "RA_REMOVE_LIST",
    "RA_REMOVE_COMPR_LIST",
    "RA_RENDER_LIST",
    "RA_RENDER_COMPR_LIST",
    "RA_MARK_EMPTY_LIST",
    "RA_MARK_EMPTY_COMPR_LIST",
    "RA_UNMARK_EMPTY_LIST",
    "RA_UNMARK_EMPTY_COMPR_LIST",
    "RA_MARK_NOSURF_LIST",
    "RA_MARK_NOSURF_COMPR_LIST",
    "RA_UNMARK_NOSURF_LIST",
    "RA_UNMARK_NOSURF_COMPR_LIST",
    "FRAME_COMPLETED",
    "RA_ACTION_LIST",
    "RA_ACTION_COMPR_LIST",
    "REND_SOURCE_INFO",
    "REND_SOURCE_INFO_COMPR",
    "REND_ENTITY_INFO",
    "REND_ENTITY_INFO_COMPR",
    "REND_ENTITY_TRANSF",
    "REND_ENTITY_TRANSF_COMPR",
    "REND_ENTITY_TRANSF_PT",
    "REND_ENTITY_TRANSF_PT_COMPR",
    "REND_ENTITY_DYNAMICS",
    "REND_ENTITY_DYNAMICS_COMPR",
    "REND_ENTITY_DYNAMICS_PT",
    "REND_ENTITY_DYNAMICS_PT_COMPR",
    "INITIAL_SERVER_INFO",
    "DEBUG_TEXT_MESSAGE",
};
static_assert(sizeof(kTypeNames) / sizeof(kTypeNames[0]) == kHighestMessageType - kLowestMessageType + 1);
} // namespace

const char* MessageTypeName(int16_t type)
{
    if (type < kLowestMessageType || type > kHighestMessageType)
        return "unknown type";
    return kTypeNames[type - kLowestMessageType];
}

// The XOR of all 32-bit words and the salt; bytes after the last whole word are ignored. Run over
// a message whose check word is already filled in, it gives 0, since payload and salt then cancel
// out.
uint32_t ComputeCheckWord(const uint8_t* message, uint64_t totalBytes)
{
    // XOR is associative: fold eight-byte words in four lanes, then the
    // halves, then the words left over.
    const uint64_t words = totalBytes / 4;
    uint64_t lanes[4] = {0, 0, 0, 0};
    uint64_t i = 0;
    // Each round takes 32 bytes. With 11 words, one round covers eight and the last loop takes the
    // other three. The copies through memcpy let the message start at any alignment.
    for (; i + 8 <= words; i += 8)
    {
        uint64_t w[4];
        std::memcpy(w, message + i * 4, sizeof w);
        lanes[0] ^= w[0];
        lanes[1] ^= w[1];
        lanes[2] ^= w[2];
        lanes[3] ^= w[3];
    }
    const uint64_t folded = lanes[0] ^ lanes[1] ^ lanes[2] ^ lanes[3];
    // Each eight-byte word carried two 32-bit words, so folding the upper half onto the lower
    // gives the XOR of them all.
    auto x = static_cast<uint32_t>(folded ^ (folded >> 32));
    for (; i < words; ++i)
    {
        uint32_t w;
        std::memcpy(&w, message + i * 4, 4);
        x ^= w;
    }
    return x ^ kCheckWordSalt;
}

bool SizeHintWithinBounds(int16_t type, uint64_t hint)
{
    uint64_t most = kSuspiciousBytes;
    if (type == INTERACTION_COMMANDS || type == 6)
        most = 12304;
    else if (type == PLAYER_LOD_PRIORITY_BUBBLE || type == PLAYER_LOD_PRIORITY_BUBBLE_COMPR)
        most = 560;
    return hint > 0 && hint <= most;
}

BlockVerdict CheckReceivedBlock(const uint8_t* bytes, uint64_t length)
{
    // Must come first: the copy below reads 32 bytes.
    if (bytes == nullptr || length < kMinMessageBytes)
        return BlockVerdict::TooShort;
    MessageHeader header;
    std::memcpy(&header, bytes, sizeof header);
    // The length must match exactly, so surplus bytes are refused too: a dataSize of 5 needs 8 +
    // 36 = 44. The sum is 64-bit, so a huge dataSize cannot wrap round to a small length.
    if (WholeMessageBytes(header.dataSize) != length)
        return BlockVerdict::WrongLength;
    if (header.type < kLowestMessageType || header.type > kHighestMessageType)
        return BlockVerdict::BadType;
    return BlockVerdict::Accepted;
}

const char* BlockVerdictText(BlockVerdict verdict)
{
    switch (verdict)
    {
    case BlockVerdict::Accepted:
        return "accepted";
    case BlockVerdict::TooShort:
        return "block shorter than a message header and check word";
    case BlockVerdict::WrongLength:
        return "block length does not match its data size";
    case BlockVerdict::BadType:
        return "message type out of range";
    }
    return "unknown";
}
} // namespace ke::kvstreaming
