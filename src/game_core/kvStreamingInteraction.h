#pragma once

// What a client tells its server besides the camera: the input state
// (CLIENT_COMMANDS, 72 bytes), the interaction events of its editing tools
// (INTERACTION_COMMANDS, the whole 12,304-byte event buffer) and its
// level-of-detail priority bubble (560 bytes, carried unchanged). All
// payloads are little-endian and laid out exactly as these records.
//
// ClientInteractEventMan is the one event buffer of the engine: on a client
// the events to send, on a server the events received from every client and
// not yet executed, each with the id of the connection it came on beside the
// client id the event itself claims (which the executor checks against it).
// A server merges brush strokes: a stored event of the same sender whose
// stroke may be continued is replaced by its later segment instead of
// queuing many tiny ones.

#include "kv_t/Transform.h"

#include <cstddef>
#include <cstdint>

namespace ke::kvstreaming
{
// One interaction event. The streaming reads only clientId, strokeId,
// continuesStroke and toolId; the rest belongs to the executor.
struct InteractionEvent
{
    int64_t clientId = 0;
    float rayOrigin[3] = {};
    float rayDirection[3] = {};
    float rayLength = 0.0f;
    uint8_t executorData0[8] = {};
    int32_t strokeId = 0;
    uint8_t continuesStroke = 0;
    uint8_t executorData1[7] = {};
    int16_t prevToolId = 0;
    int16_t toolId = 0;
    uint8_t executorData2[4] = {};
    float toolEmbedCf = 0.0f;
    float radius[2] = {};
    uint8_t executorData3[20] = {};
};
static_assert(sizeof(InteractionEvent) == 96);
static_assert(offsetof(InteractionEvent, strokeId) == 44 && offsetof(InteractionEvent, continuesStroke) == 48);
static_assert(offsetof(InteractionEvent, toolId) == 58 && offsetof(InteractionEvent, toolEmbedCf) == 64);

constexpr int32_t kMaxInteractionEvents = 128;

// The INTERACTION_COMMANDS payload: the first `count` slots hold events,
// the rest are zero.
struct InteractionEventBuffer
{
    int64_t reserved = 0;
    int32_t count = 0;
    uint8_t zero[4] = {};
    InteractionEvent events[kMaxInteractionEvents] = {};
};
static_assert(sizeof(InteractionEventBuffer) == 12304);

// The CLIENT_COMMANDS payload: bit i of the key mask (word i / 64) is set
// while input key i is down; positions in engine units (8,192 per metre).
struct ClientCommands
{
    uint8_t version = 1;
    uint8_t zero0[7] = {};
    uint64_t keys[4] = {};
    float eye[3] = {};
    float rayDirection[3] = {};
    float rayLength = 2457600.0f;
    uint8_t zero1[4] = {};
};
static_assert(sizeof(ClientCommands) == 72);

// Entity property records, packed back to back in REND_ENTITY_TRANSF* and
// REND_ENTITY_DYNAMICS* payloads; a remainder shorter than a record is
// ignored.
struct EntityTransfRecord
{
    uint32_t serverEntityId = 0;
    KvTransform transform = {};
};
static_assert(sizeof(EntityTransfRecord) == 76);

constexpr uint32_t kEntityDynamicsBytes = 48;
struct EntityDynamicsRecord
{
    uint32_t serverEntityId = 0;
    uint32_t reserved = 0;
    uint8_t dynamics[kEntityDynamicsBytes] = {};
};
static_assert(sizeof(EntityDynamicsRecord) == 56);

constexpr uint32_t kPlayerBubbleBytes = 560;

// The client's own bubble as the renderer last handed it over while
// connected: sent when changed, the flag cleared once it went out.
struct PlayerBubbleRecord
{
    bool changed = false;
    uint8_t bubble[kPlayerBubbleBytes] = {};
};

class ClientInteractEventMan
{
public:
    enum class AddResult
    {
        Appended,
        Merged,
        Discarded,
    };

    // Stores one event with the id of its sender: it overwrites every stored
    // event of the same sender, tool and stroke that may be continued
    // (Merged), else it is appended, or discarded when the buffer is full.
    // The first discard and every 100th after it print a warning.
    AddResult Add(const InteractionEvent& event, int64_t sender);
    void Clear() { m_buffer = InteractionEventBuffer{}; }

    int32_t Count() const { return m_buffer.count; }
    const InteractionEvent& Event(int32_t index) const { return m_buffer.events[index]; }
    int64_t Sender(int32_t index) const { return m_senders[size_t(index)]; }
    InteractionEventBuffer& Buffer() { return m_buffer; }
    uint64_t Discarded() const { return m_discarded; }

private:
    InteractionEventBuffer m_buffer;
    int64_t m_senders[kMaxInteractionEvents] = {};
    uint64_t m_discarded = 0;
};
} // namespace ke::kvstreaming
