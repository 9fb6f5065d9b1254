#pragma once

// The voxel streaming's wire vocabulary: the message types with their names,
// the 32-byte header every streaming message starts with, the size rules of
// a whole message and the bounds a receiver holds a message to before it
// stores or decompresses anything.
//
// A message is the header, `dataSize` payload bytes, zero bytes up to the
// next multiple of four and a 32-bit check word: ((dataSize + 3) & ~3) + 36
// bytes. All fields are little-endian.

#include <cstdint>

namespace ke::kvstreaming
{
enum MessageType : int16_t
{
    INVALID = -1,
    DUMMY = 0,
    PING = 1,
    PING_RETURN = 2,
    THROUGHPUT_TEST_NOISE = 3,
    CAMERA_INFO = 4,
    INTERACTION_COMMANDS = 5,
    // 6: the compressed form of INTERACTION_COMMANDS, without a name.
    CLIENT_COMMANDS = 7,
    PLAYER_LOD_PRIORITY_BUBBLE = 8,
    PLAYER_LOD_PRIORITY_BUBBLE_COMPR = 9,
    CAMERA_STATE = 10,
    RA_UNCOMPR_DATA = 11,
    RA_COMPR_DATA = 12,
    RA_REMOVE_LIST = 13,
    RA_REMOVE_COMPR_LIST = 14,
    RA_RENDER_LIST = 15,
    RA_RENDER_COMPR_LIST = 16,
    RA_MARK_EMPTY_LIST = 17,
    RA_MARK_EMPTY_COMPR_LIST = 18,
    RA_UNMARK_EMPTY_LIST = 19,
    RA_UNMARK_EMPTY_COMPR_LIST = 20,
    RA_MARK_NOSURF_LIST = 21,
    RA_MARK_NOSURF_COMPR_LIST = 22,
    RA_UNMARK_NOSURF_LIST = 23,
    RA_UNMARK_NOSURF_COMPR_LIST = 24,
    FRAME_COMPLETED = 25,
    RA_ACTION_LIST = 26,
    RA_ACTION_COMPR_LIST = 27,
    REND_SOURCE_INFO = 28,
    REND_SOURCE_INFO_COMPR = 29,
    REND_ENTITY_INFO = 30,
    REND_ENTITY_INFO_COMPR = 31,
    REND_ENTITY_TRANSF = 32,
    REND_ENTITY_TRANSF_COMPR = 33,
    REND_ENTITY_TRANSF_PT = 34,
    REND_ENTITY_TRANSF_PT_COMPR = 35,
    REND_ENTITY_DYNAMICS = 36,
    REND_ENTITY_DYNAMICS_COMPR = 37,
    REND_ENTITY_DYNAMICS_PT = 38,
    REND_ENTITY_DYNAMICS_PT_COMPR = 39,
    INITIAL_SERVER_INFO = 40,
    DEBUG_TEXT_MESSAGE = 41,
};

constexpr int16_t kLowestMessageType = -1;
constexpr int16_t kHighestMessageType = 41;

// The table's name for -1 and 0 to 41; "unknown type" for 6 and every other
// value.
const char* MessageTypeName(int16_t type);

struct MessageHeader
{
    uint64_t sendTime = 0;
    uint64_t senderMsgIdx = 0;
    int16_t type = 0;
    uint16_t sendQueueDelayMs = 0;
    uint32_t flowWord = 0;
    uint32_t dataSize = 0;
    uint32_t uncomprDataSizeHint = 0;
};
static_assert(sizeof(MessageHeader) == 32, "the header is 32 bytes on the wire");

// The debug text a client sends when its message loader refused messages.
constexpr const char* kLoaderFullText = "_KvStreaming::_DoClientStreaming: message loader got full, failed to load "
                                        "additional messages from network layer";
constexpr uint32_t kMessageHeaderBytes = 32;
constexpr uint32_t kMinMessageBytes = 36;
constexpr uint32_t kCheckWordSalt = 0x12345678u;
// A payload above this is still sent, but reported.
constexpr uint32_t kLargePayloadBytes = 800000;
// Every growth of a streaming buffer warns above this.
constexpr uint64_t kSuspiciousBytes = 20000000;

// The whole length of a message with that payload (64-bit: no wrap).
constexpr uint64_t WholeMessageBytes(uint64_t dataSize)
{
    return ((dataSize + 3) & ~uint64_t{3}) + kMinMessageBytes;
}

// The check word of a whole message whose last word is still zero.
uint32_t ComputeCheckWord(const uint8_t* message, uint64_t totalBytes);

// Whether a compressed type's size hint may be used: above 0 and at most the
// type's maximum (12,304 for 5 and 6, 560 for 8 and 9, else 20,000,000).
bool SizeHintWithinBounds(int16_t type, uint64_t hint);

// Why a received block is refused before it is stored; Accepted for one that
// may be stored.
enum class BlockVerdict
{
    Accepted,
    TooShort,
    WrongLength,
    BadType,
};
BlockVerdict CheckReceivedBlock(const uint8_t* bytes, uint64_t length);
const char* BlockVerdictText(BlockVerdict verdict);
} // namespace ke::kvstreaming
