// The renderer's use of the players' LOD priority bubbles.

#include "kvRendKEVV/KEVVRenderer.h"
#include "kvRendKEVV/KEVVReportPacing.h"

#include "Core/System/Log.h"
#include "kv_t/PrintStream.h"

#include <cstring>

namespace KERendVolume
{

namespace
{
// Every report kind below is timed through its own last-time member, so a burst of one kind does
// not hold back another.
constexpr int64_t kCameraSetErrorIntervalMs = 5000;
constexpr int64_t kBubbleNoteIntervalMs = 30000;
constexpr int64_t kBubbleDropIntervalMs = 5000;

} // namespace

// Bit c of the result is set when the bubble in slot c touches the box, the bit layout that
// _EvaluateNode uses for its bubble mask. A client renderer looks at slot 0 alone and can return
// only 0 or 1.
uint64_t _KEVVRenderer::EvaluatePlayerLODPriorityBubbles(const KvOBB& box)
{
    uint64_t mask = 0;
    const uint64_t cameras = m_cameras.active_cam_mask;
    if (m_streaming.isClientRenderer)
    {
        // For a mask of 0b101 the 0th camera is present but not single, and the reported
        // unexpected camera is 2. An empty mask is reported too, because the 0th camera is
        // missing.
        const bool zeroth = (cameras & 1) != 0;
        const bool single = (cameras & ~uint64_t{1}) == 0;
        // The report changes nothing in the result. ReportDue comes last, so it is asked only when
        // the camera set is really wrong.
        if ((!zeroth || !single) && ReportDue(m_clock.NowMs(), m_lastCameraSetErrorMs, kCameraSetErrorIntervalMs))
        {
            const int32_t unexpected = BitMask64FindNext(cameras, 1);
            KE_LOG_ERROR("_KEVVRenderer::EvaluatePlayerLODPriorityBubbles: On this client there should be only a "
                         "single (0th) camera - the 0th cam:{}, is single:{}, unexpected cam:{}",
                         zeroth, single, unexpected);
            kvOut.SetMsgType(kvMsgRed)
                .WriteStr("Error: _KEVVRenderer::EvaluatePlayerLODPriorityBubbles: On this client there should be "
                          "only a single (0th) camera - the 0th cam:")
                .WriteStr(zeroth ? "Yes" : "No")
                .WriteStr(", is single:")
                .WriteStr(single ? "Yes" : "No")
                .WriteStr(", unexpected cam:")
                .WriteInt(unexpected)
                .WriteStr("\n")
                .SetMsgType(kvMsgGrey);
        }
        if (m_bubbles.bubbles[0].count > 0 && m_bubbles.bubbles[0].FindTouchingShape(box) >= 0)
            mask |= 1;
        return mask;
    }
    for (int32_t c = 0; c < LodPriorityBubbleSystem::kSlots; ++c)
    {
        const ClientRecord& client = m_streaming.GetClientRec(c);
        const PlayerBubble& bubble = m_bubbles.bubbles[c];
        // A stalling client's bubble is ignored, and the shape test runs only after the cheaper
        // tests pass.
        if (client.HoldsRealClient() && bubble.count > 0 && client.clientState != _Streaming::kStalling &&
            bubble.FindTouchingShape(box) >= 0)
            mask |= uint64_t{1} << c;
    }
    return mask;
}

// Returns 0 when the bubble is stored and -1 when it is dropped. The payload goes into a local
// copy and is checked there, so a rejected one leaves the slot's earlier bubble in place.
int _KEVVRenderer::ReceivePlayerBubbleOnServer(int32_t clientIndex, const void* payload, size_t size)
{
    PlayerBubble bubble;
    const bool sized = payload && size == sizeof(PlayerBubble);
    if (sized)
        std::memcpy(&bubble, payload, sizeof(bubble));
    const bool slotValid = clientIndex >= 0 && clientIndex < LodPriorityBubbleSystem::kSlots;
    // The order matters: IsValid runs only when the payload had the exact size and the copy was
    // filled.
    if (!sized || !slotValid || !bubble.IsValid())
    {
        if (ReportDue(m_clock.NowMs(), m_lastBubbleDropMs, kBubbleDropIntervalMs))
            kvOut.SetMsgType(kvMsgRed)
                .WriteStr("Error: _KEVVRenderer::ReceivePlayerBubbleOnServer: Dropped an invalid player bubble of "
                          "client #")
                .WriteInt(clientIndex)
                .WriteStr(" (")
                .WriteUInt64(size)
                .WriteStr(" bytes)\n")
                .SetMsgType(kvMsgGrey);
        return -1;
    }
    // The stamp that came with the payload is replaced by the receiver's own clock, in
    // microseconds.
    bubble.stamp = static_cast<uint64_t>(m_clock.NowUs());
    m_bubbles.bubbles[clientIndex] = bubble;
    if (ReportDue(m_clock.NowMs(), m_lastBubbleNoteMs, kBubbleNoteIntervalMs))
        kvOut.SetMsgType(kvMsgGreen)
            .WriteStr("_KEVVRenderer::ReceivePlayerBubbleOnServer: Client #")
            .WriteInt(clientIndex)
            .WriteStr(" player bubble received!\n")
            .SetMsgType(kvMsgGrey);
    return 0;
}

// Hands a change of bubble 0 over once: the flag is cleared after the copy, so a second call
// without a new change does nothing. Without a change the record, including its changed flag,
// stays as the caller left it.
void _KEVVRenderer::TakeChangedPlayerBubble(ke::kvstreaming::PlayerBubbleRecord& record)
{
    static_assert(sizeof(PlayerBubble) == sizeof(record.bubble));
    if (!m_bubbles.bubble0Changed)
        return;
    std::memcpy(record.bubble, &m_bubbles.bubbles[0], sizeof(record.bubble));
    record.changed = true;
    m_bubbles.bubble0Changed = 0;
}

} // namespace KERendVolume
