// The client's side of the render data: sources, entities, RAtom states and
// node marks received from the server, applied to the client's renderer and
// its own RAtom streams.

#include "game_core/kvStreaming.h"

#include "Core/System/Log.h"
#include "game_core/kvStreamingEveryNth.h"
#include "game_core/kvStreamingReportText.h"
#include "kv_t/NumFormat.h"
#include "kv_t/PrintStream.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

namespace ke::kvstreaming
{
namespace
{
// Records are copied straight into the struct, so the layout of RARec is part of the message
// format and changing it breaks the exchange with the other side.
constexpr uint64_t kRARecBytes = sizeof(RARec);
// An action record is an RARec followed directly by a 4-byte kind. Both have to fit in these 32
// bytes, which limits RARec to 28.
constexpr uint64_t kActionRecBytes = 32;
constexpr uint64_t kSourceRecBytes = 32;
constexpr uint64_t kEntityRecBytes = 64;
// The fixed part of an RA data message: 60 bytes, plus the 4-byte geometry length that sits behind
// the TSegm data. The total message is therefore 64 plus both data lengths.
constexpr uint64_t kRAHeadBytes = 64;

// Each kind of report has its own counter, so a flood of one does not use up the turns of another.
// The two flags let their notes appear once.
struct ApplyReports
{
    EveryNth unmappedEntity;
    EveryNth noCoder;
    EveryNth format;
    EveryNth removeUnmapped;
    EveryNth removeNoCoder;
    EveryNth removeNoTimeline;
    EveryNth removeNoState;
    EveryNth invalidAction;
    EveryNth forgetInvalid;
    EveryNth forgetUnmapped;
    EveryNth forgetMissing;
    bool ignoreNoteShown = false;
    bool encodingShown = false;
};

ApplyReports& RenderApplyReports()
{
    // One set for the whole process: the counts and flags are shared by all _KvStreaming objects
    // and are not restarted with a new connection.
    static ApplyReports reports;
    return reports;
}

void Print(const std::string& text, int16_t type)
{
    // The colour goes back to grey after the text, so whatever is written to kvOut next does not
    // inherit it.
    kvOut.SetMsgType(type).WriteStr(text.c_str()).SetMsgType(kvMsgGrey);
}

// Turns the marker 0xFFFF into -1 so callers can test for a negative index: 65535 gives -1, while
// 65534 is returned as it is.
int32_t EntityOf(const RARec& rec)
{
    return rec.pos.entityId == 0xFFFF ? -1 : rec.pos.entityId;
}

// Copies because a record can start at any byte of the payload, where reading through an RARec
// pointer could be misaligned.
RARec ReadRec(const uint8_t* at)
{
    RARec rec;
    std::memcpy(&rec, at, sizeof rec);
    return rec;
}
} // namespace

// Routes one stored message by its type. Plain and compressed twins share a case, since
// ReceivedPayload gives back a payload and length for either and null when there is nothing to
// apply. The superseded flag matters only for action lists; all other types are applied
// regardless.
void _KvStreaming::UseKEVVMessage(const uint8_t* message, bool superseded)
{
    MessageHeader header;
    std::memcpy(&header, message, sizeof header);
    // Counted before the switch, so types that are ignored or unrecognized show up in the
    // statistics too.
    m_stats.CountReceived(header);
    const int16_t t = header.type;
    uint64_t length = 0;
    switch (t)
    {
    case RA_UNCOMPR_DATA:
    case RA_COMPR_DATA:
        UseRAGeometryDataMessage(message);
        return;
    case REND_SOURCE_INFO:
    case REND_SOURCE_INFO_COMPR:
    {
        const uint8_t* payload =
            ReceivedPayload(header, message, REND_SOURCE_INFO_COMPR, "UseRendGeometrySourceMessage", length);
        if (payload == nullptr)
            return;
        // The bound tests a whole record, so a trailing fragment is ignored: a length of 70
        // handles the records at 0 and 32 and stops at 64. The other record loops here work the
        // same way.
        for (uint64_t at = 0; at + kSourceRecBytes <= length; at += kSourceRecBytes)
        {
            const uint8_t* record = payload + at;
            uint32_t server;
            std::memcpy(&server, record + 28, 4);
            // Bit 0 of the first byte tells an added source from a removed one. A removal needs
            // only the server index at byte 28.
            if ((record[0] & 1) != 0)
            {
                int8_t levels[2];
                std::memcpy(levels, record + 2, 2);
                AABB3i box;
                // The box runs from byte 4 up to the server index at byte 28, so AABB3i must not
                // grow beyond 24 bytes.
                std::memcpy(&box, record + 4, sizeof box);
                // Passing -1 asks for a new client source to be allocated.
                InitGPUClientSource(server, levels, box, -1);
            }
            else
                RemoveClientKEVVRendSource(server);
        }
        return;
    }
    case REND_ENTITY_INFO:
    case REND_ENTITY_INFO_COMPR:
        UseRendEntityInfoMessage(message);
        return;
    case RA_ACTION_LIST:
    case RA_ACTION_COMPR_LIST:
        UseRASTActionMessage(message, superseded);
        return;
    // Accepted without any work, which keeps these types from reaching the warning in the default
    // case.
    case RA_RENDER_LIST:
    case RA_RENDER_COMPR_LIST:
        return;
    case RA_REMOVE_LIST:
    case RA_REMOVE_COMPR_LIST:
    case RA_MARK_EMPTY_LIST:
    case RA_MARK_EMPTY_COMPR_LIST:
    case RA_UNMARK_EMPTY_LIST:
    case RA_UNMARK_EMPTY_COMPR_LIST:
    case RA_MARK_NOSURF_LIST:
    case RA_MARK_NOSURF_COMPR_LIST:
    case RA_UNMARK_NOSURF_LIST:
    case RA_UNMARK_NOSURF_COMPR_LIST:
    {
        // Each plain type is odd and its compressed twin follows it.
        const auto plain = static_cast<int16_t>(t - (t - RA_REMOVE_LIST) % 2);
        // The compressed type passed along is always the plain one plus one. For RA_REMOVE_LIST +
        // 3 the remainder is 1, so plain becomes RA_REMOVE_LIST + 2 and the twin is + 3 again.
        const uint8_t* payload =
            ReceivedPayload(header, message, static_cast<int16_t>(plain + 1), "UseKEVVMessage", length);
        if (payload == nullptr)
            return;
        // After removals and the two empty lists, only the nosurf lists can be left, so the last
        // branch needs no test.
        if (plain == RA_REMOVE_LIST)
            for (uint64_t at = 0; at + kRARecBytes <= length; at += kRARecBytes)
                _UseRARemoveRASTData(ReadRec(payload + at));
        else if (plain == RA_MARK_EMPTY_LIST || plain == RA_UNMARK_EMPTY_LIST)
            UseRAEmptyMarkList(payload, length, plain == RA_MARK_EMPTY_LIST);
        else
            UseRANosurfMarkList(payload, length, plain == RA_MARK_NOSURF_LIST);
        return;
    }
    case REND_ENTITY_TRANSF:
    case REND_ENTITY_TRANSF_COMPR:
    case REND_ENTITY_TRANSF_PT:
    case REND_ENTITY_TRANSF_PT_COMPR:
    case REND_ENTITY_DYNAMICS:
    case REND_ENTITY_DYNAMICS_COMPR:
    case REND_ENTITY_DYNAMICS_PT:
    case REND_ENTITY_DYNAMICS_PT_COMPR:
    {
        // Here the offset from REND_ENTITY_TRANSF decides: even is plain, odd is compressed.
        // Offset 5 gives plain 4 and twin 5. This holds only while each twin is numbered directly
        // after its plain type.
        const auto plain = static_cast<int16_t>(t - (t - REND_ENTITY_TRANSF) % 2);
        UseRendEntityPropMessage(-2, message, plain, static_cast<int16_t>(plain + 1));
        return;
    }
    default:
        Print("Warning: UseKEVVMessage: KEVV message has unrecognized type.\n", kvMsgYellow);
        return;
    }
}

// The records go on with the server's entity index still in them; no mapping to a client entity is
// done at this level.
void _KvStreaming::UseRAEmptyMarkList(const uint8_t* records, uint64_t length, bool mark)
{
    for (uint64_t at = 0; at + kRARecBytes <= length; at += kRARecBytes)
        m_renderer->ChangeClientEmptyNodeMark(ReadRec(records + at), mark);
}

void _KvStreaming::UseRANosurfMarkList(const uint8_t* records, uint64_t length, bool mark)
{
    for (uint64_t at = 0; at + kRARecBytes <= length; at += kRARecBytes)
        m_renderer->ChangeClientNosurfNodeMark(ReadRec(records + at), mark);
}

// Applies a mixed list in the order it was sent, so when two records touch the same node the later
// one has the last word. Kind 9 removes, 10 queues for rendering, 11 and 12 switch the empty mark
// on and off, and 13 and 14 do so for the nosurf mark.
void _KvStreaming::UseRASTActionMessage(const uint8_t* message, bool superseded)
{
    MessageHeader header;
    std::memcpy(&header, message, sizeof header);
    uint64_t length = 0;
    const uint8_t* payload = ReceivedPayload(header, message, RA_ACTION_COMPR_LIST, "UseRASTActionMessage", length);
    if (payload == nullptr)
        return;
    for (uint64_t at = 0; at + kActionRecBytes <= length; at += kActionRecBytes)
    {
        const RARec rec = ReadRec(payload + at);
        int32_t kind;
        std::memcpy(&kind, payload + at + sizeof(RARec), 4);
        switch (kind)
        {
        case 9:
            _UseRARemoveRASTData(rec);
            break;
        case 10:
            // Only the render additions of a superseded list are skipped. Its removals and marks
            // still take effect.
            if (superseded)
                break;
            // Growth is tried only when the list is full. If it fails, this record is left out and
            // the loop goes on, so the marks and removals behind it are still applied.
            if (m_renderList.count >= m_renderList.capacity && m_renderList.Grow(true, -1) == nullptr)
                break;
            m_renderList.elements[m_renderList.count++] = rec;
            break;
        case 11:
        case 12:
            m_renderer->ChangeClientEmptyNodeMark(rec, kind == 11);
            break;
        case 13:
        case 14:
            m_renderer->ChangeClientNosurfNodeMark(rec, kind == 13);
            break;
        default:
            // An unknown kind costs only its own record, as the record size is fixed and the next
            // one is still found.
            if (RenderApplyReports().invalidAction.Pass(1000))
                Print("Warning: _KvStreaming::UseRASTActionMessage: Invalid action in RASTAction rec.\n", kvMsgYellow);
            break;
        }
    }
}

void _KvStreaming::UseRendEntityInfoMessage(const uint8_t* message)
{
    MessageHeader header;
    std::memcpy(&header, message, sizeof header);
    uint64_t length = 0;
    const uint8_t* payload =
        ReceivedPayload(header, message, REND_ENTITY_INFO_COMPR, "UseRendEntityInfoMessage", length);
    if (payload == nullptr)
        return;
    for (uint64_t at = 0; at + kEntityRecBytes <= length; at += kEntityRecBytes)
    {
        // A local copy, because the bytes are rewritten before they are handed on and the message
        // is const. The shift of byte 0 drops the add bit: 43 (binary 101011) becomes 21 (binary
        // 10101), which leaves flags 1 and 0 in the low bits and the value 5 above them.
        uint8_t description[kEntityRecBytes];
        std::memcpy(description, payload + at, sizeof description);
        // A clear bit 0 means removal, and then only the server index in the last four bytes is
        // used.
        if ((description[0] & 1) == 0)
        {
            uint32_t server;
            std::memcpy(&server, description + 60, 4);
            RemoveClientKEVVRendEntity(server);
            continue;
        }
        // The entity's two flags back in bits 0 and 1, its 4-bit value above.
        description[0] = static_cast<uint8_t>(description[0] >> 1);
        const double value = std::trunc(static_cast<int8_t>(description[3]) / 20.0 * 20.0);
        description[3] = static_cast<uint8_t>(static_cast<int8_t>(std::clamp(value, -128.0, 127.0)));
        // An addition: an unmapped entity is created.
        m_renderer->ReceiveEntity(-1, description);
    }
}

// Translates a server record into the client's entity and finest-grid coordinates, then lets the
// renderer forget that node over the record's time range. It returns -1 without calling the
// renderer if the entity is invalid or unmapped or the level is out of range. The arguments a to f
// are passed through untouched.
int32_t _KvStreaming::ForgetKEVVRendNodeCachedStatus(const RARec& raRec, int32_t a, int32_t b, int32_t c, int32_t d,
                                                     int32_t e, int32_t f)
{
    ApplyReports& reports = RenderApplyReports();
    const int32_t server = EntityOf(raRec);
    if (server < 0)
    {
        if (reports.forgetInvalid.Pass(100))
            Print("Warning: _KvStreaming::ForgetKEVVRendNodeCachedStatus: Server renderer entity index (#" +
                      std::to_string(server) + ") is invalid and cannot be mapped to a Client renderer entity!\n",
                  kvMsgYellow);
        return -1;
    }
    const int32_t client = m_renderer->MapServerEntity(static_cast<uint32_t>(server));
    if (client < 0)
    {
        if (reports.forgetUnmapped.Pass(10))
            Print("Warning: _KvStreaming::ForgetKEVVRendNodeCachedStatus: Server-side entity #" +
                      std::to_string(server) + " doesn't map to any Client-side one!\n",
                  kvMsgYellow);
        return -1;
    }
    // The shift grows with the level: level -3 gives 10, so x = 5 becomes 5120. Levels -13 to 18
    // give 0 to 31; anything else is refused below, since shifting a 32-bit value by 32 or more is
    // undefined.
    const int32_t sdp = raRec.pos.level + 13;
    // Node coordinates outside the DC range cannot name a node.
    if (sdp < 0 || sdp > 31)
        return -1;
    // Shifted as unsigned so that negative coordinates and bits pushed out at the top wrap instead
    // of depending on signed shift rules.
    const int32_t dc[3] = {static_cast<int32_t>(static_cast<uint32_t>(raRec.pos.x) << sdp),
                           static_cast<int32_t>(static_cast<uint32_t>(raRec.pos.y) << sdp),
                           static_cast<int32_t>(static_cast<uint32_t>(raRec.pos.z) << sdp)};
    const int32_t args[6] = {a, b, c, d, e, f};
    const int result = m_renderer->ForgetNodeCachedStatus(client, dc, sdp, raRec.timeFrom, raRec.timeTo, args);
    if (result < 0 && reports.forgetMissing.Pass(100))
        Print("Warn: ForgetKEVVRendNodeCachedStatus: E#" + std::to_string(client) + " node#(" +
                  std::to_string(raRec.pos.x) + "," + std::to_string(raRec.pos.y) + "," +
                  std::to_string(raRec.pos.z) + ") @msdp" + std::to_string(raRec.pos.level) + " doesn't exist!\n",
              kvMsgGrey);
    return result;
}

// Checks the two lengths, maps the entity, forgets the node's cached status and stores the state,
// then sets the marks of the eight child nodes. Each failure returns early, so the child marks
// change only after the state was stored.
void _KvStreaming::UseRAGeometryDataMessage(const uint8_t* message)
{
    ApplyReports& reports = RenderApplyReports();
    MessageHeader header;
    std::memcpy(&header, message, sizeof header);
    uint64_t length = 0;
    const uint8_t* payload = ReceivedPayload(header, message, RA_COMPR_DATA, "UseRAGeometryDataMessage", length);
    if (payload == nullptr)
        return;
    // Both lengths are the peer's word: neither may reach past the payload.
    uint32_t tsegmBytes = 0;
    // Both start at zero because the error report prints them even when the payload was too short
    // to read them.
    uint32_t geomBytes = 0;
    bool fits = length >= kRAHeadBytes;
    if (fits)
    {
        std::memcpy(&tsegmBytes, payload + 40, 4);
        // The geometry length lies behind the TSegm data, so it can be read only after this test.
        // With a length of 100 and 20 TSegm bytes, it is read at offset 80, and up to 16 geometry
        // bytes fit. The sums are 64-bit; in 32 bits, 64 plus a huge length would wrap and pass.
        fits = kRAHeadBytes + uint64_t{tsegmBytes} <= length;
    }
    if (fits)
    {
        std::memcpy(&geomBytes, payload + 60 + tsegmBytes, 4);
        fits = kRAHeadBytes + uint64_t{tsegmBytes} + uint64_t{geomBytes} <= length;
    }
    if (!fits)
    {
        ++m_drops.badRAData;
        const int64_t now = EngineNowUs();
        // Every bad message is counted, but the text appears at most once in two seconds, with the
        // total so far.
        if (m_lastBadRAReport < 0 || now - m_lastBadRAReport >= 2000000)
        {
            m_lastBadRAReport = now;
            Print("Error: _KvStreaming::UseRAGeometryDataMessage: RA data of " + std::to_string(length) +
                      "B with TSegm data of " + std::to_string(tsegmBytes) + "B and geometry data of " +
                      std::to_string(geomBytes) + "B runs past the message - dropped (" +
                      std::to_string(m_drops.badRAData) + " so far).\n",
                  kvMsgRed);
            KE_LOG_ERROR("_KvStreaming::UseRAGeometryDataMessage: RA data of {}B with TSegm data of {}B and geometry "
                         "data of {}B runs past the message - dropped ({} so far)",
                         length, tsegmBytes, geomBytes, m_drops.badRAData);
        }
        return;
    }
    const RARec rec = ReadRec(payload);
    const int32_t server = EntityOf(rec);
    const int32_t client = server < 0 ? -1 : m_renderer->MapServerEntity(static_cast<uint32_t>(server));
    if (client < 0)
    {
        if (reports.unmappedEntity.Pass(1000))
            Print("Error: _KvStreaming::UseRAGeometryDataMessage: Cannot match a server-side kevv_rend entity #" +
                      std::to_string(server) + " to a client-side one.\n",
                  kvMsgRed);
        return;
    }
    // Done before the store, so the status cached for this node and time range is dropped before
    // new data takes its place. The result is not needed: a node that was never cached is no
    // obstacle.
    ForgetKEVVRendNodeCachedStatus(rec, 1, 1, 1, 0, 0, 0);
    uint32_t modes[2];
    m_renderer->ServerModes(modes);
    RAStoreInfo info;
    // The second server mode picks the value 4 or 0 given to the renderer here, and the encoding
    // name printed further down uses the same test. The two have to be changed together.
    switch (m_renderer->StoreRAState(client, rec, payload, tsegmBytes, geomBytes, modes[1] >= 1 ? 4 : 0, info))
    {
    case RAStore::Stored:
        break;
    case RAStore::NoStream:
        if (reports.noCoder.Pass(1000))
            Print("Error: _KvStreaming::UseRAGeometryDataMessage: Failed to fetch the client-side coder mapped to "
                  "from client-side entity #" +
                      std::to_string(client) + "  (server-side entity #" + std::to_string(server) +
                      ") - cannot store RA data.\n",
                  kvMsgRed);
        return;
    case RAStore::NoTimeline:
    case RAStore::NoState:
        Print("Error: _KvStreaming::UseRAGeometryDataMessage: Failed to get or allocate RATL.\n", kvMsgRed);
        return;
    case RAStore::AddFailed:
        Print("Error: _KvStreaming::UseRAGeometryDataMessage: Failed to add RAST to RATL.\n", kvMsgRed);
        return;
    case RAStore::BadHeaders:
        // Lengths that fit the message can still enclose headers the renderer refuses, and such
        // messages are added to the same drop count.
        ++m_drops.badRAData;
        Print("Error: _KvStreaming::UseRAGeometryDataMessage: RA data with TSegm or geometry headers that do not fit "
              "their data - not stored.\n",
              kvMsgRed);
        return;
    }
    if (info.replaced && !reports.ignoreNoteShown)
    {
        reports.ignoreNoteShown = true;
        Print("Ignore the following Note (applies to server, not client): ", kvMsgYellow);
    }
    if (info.added && !reports.encodingShown)
    {
        reports.encodingShown = true;
        const char* name = modes[1] >= 1 ? "BlockEncoding::GELM_SIB_RA_GROUPING" : "BlockEncoding::ENCODING_NONE";
        Print(std::string("_KvStreaming::UseRAGeometryDataMessage: RAST gelms sibIdx encoding: ") + name + "\n",
              kvMsgCyan);
        KE_LOG_INFO("_KvStreaming::UseRAGeometryDataMessage: RAST gelms sibIdx encoding: {}", name);
    }
    // Two bits for each child, the lowest pair for child 0. The value 9 (binary 1001) gives child
    // 0 code 1, empty, and child 1 code 2, nosurf; the other six get code 0.
    uint16_t childMarks;
    std::memcpy(&childMarks, payload + 24, 2);
    for (uint32_t i = 0; i < 8; ++i)
    {
        // Bits 0, 1 and 2 of i choose the upper half in x, y and z. Child 5 of a parent at (3, 4,
        // 7) is (7, 8, 15), one level down. Doubling as unsigned avoids signed overflow.
        RARec child = rec;
        child.pos.x = static_cast<int32_t>(static_cast<uint32_t>(rec.pos.x) * 2 + (i & 1));
        child.pos.y = static_cast<int32_t>(static_cast<uint32_t>(rec.pos.y) * 2 + (i >> 1 & 1));
        child.pos.z = static_cast<int32_t>(static_cast<uint32_t>(rec.pos.z) * 2 + (i >> 2 & 1));
        child.pos.level = static_cast<int8_t>(rec.pos.level - 1);
        const uint32_t code = childMarks >> (2 * i) & 3;
        // Both marks are written for every child, so a mark left from earlier data is cleared when
        // the code no longer asks for it. Code 3 clears both.
        m_renderer->ChangeClientEmptyNodeMark(child, code == 1);
        m_renderer->ChangeClientNosurfNodeMark(child, code == 2);
    }
    if (reports.format.Pass(10000))
        Print(std::string("_KvStreaming::UseRAGeometryDataMessage: RAST TSegm format is ") + info.tsegmFormat + "\n",
              kvMsgMagenta);
}

// Serves the remove list as well as action kind 9. Returns 0 only when the renderer removed the
// state, and -1 otherwise; the cached status of the node is forgotten even if no state is then
// found.
int32_t _KvStreaming::_UseRARemoveRASTData(const RARec& raRec)
{
    ApplyReports& reports = RenderApplyReports();
    const int32_t server = EntityOf(raRec);
    const int32_t client = server < 0 ? -1 : m_renderer->MapServerEntity(static_cast<uint32_t>(server));
    if (client < 0)
    {
        if (reports.removeUnmapped.Pass(1000))
            Print("Error: _KvStreaming::_UseRARemoveRASTData: Cannot match a server-side kevv_rend entity #" +
                      std::to_string(server) + " to a client-side one.\n",
                  kvMsgRed);
        return -1;
    }
    ForgetKEVVRendNodeCachedStatus(raRec, 1, 1, 1, 0, 0, 0);
    RAStoreInfo info;
    switch (m_renderer->RemoveRAStateData(client, raRec, info))
    {
    case RAStore::Stored:
        return 0;
    case RAStore::NoTimeline:
        if (reports.removeNoTimeline.Pass(5000))
            Print("Warning: _KvStreaming::_UseRARemoveRASTData: KEVV RATL #" + std::to_string(info.timeline) +
                      " not found.\n",
                  kvMsgYellow);
        return -1;
    case RAStore::NoState:
        if (reports.removeNoState.Pass(5000))
            Print("Warning: _KvStreaming::_UseRARemoveRASTData: KEVV RAST #" + std::to_string(info.state) +
                      "/time_range=" + TimeRange(raRec) + " not found in RATL #" + std::to_string(info.timeline) +
                      ".\n",
                  kvMsgYellow);
        return -1;
    // Takes in every other result, including a missing stream, so a result added to RAStore would
    // be reported with this text.
    default:
        if (reports.removeNoCoder.Pass(1000))
            Print("Error: _KvStreaming::_UseRARemoveRASTData: Failed to fetch the client-side coder mapped to from "
                  "client-side entity #" +
                      std::to_string(client) + "  (server-side entity #" + std::to_string(server) +
                      ") - cannot store RA data.\n",
                  kvMsgRed);
        return -1;
    }
}

// Returns the client source that belongs to a server source, creating and mapping one if needed.
// Announcing the same source again is harmless, as the existing one is returned unchanged. Gives
// -1 on refusal or failure.
int32_t _KvStreaming::InitGPUClientSource(uint32_t serverSource, const int8_t levels[2], const AABB3i& box,
                                          int32_t clientSource)
{
    // The index comes from the message and is tested before it is used with the map.
    if (serverSource > kMaxServerIndex)
    {
        ++m_drops.badRAData;
        Print("Error: InitGPUClientSource: Server's source index " + std::to_string(serverSource) +
                  " is beyond the highest one a client maps - refused.\n",
              kvMsgRed);
        return -1;
    }
    const int32_t mapped = m_renderer->MapServerSource(serverSource);
    if (mapped >= 0)
        return mapped;
    // Remembers who owns the source: on failure, only one created here is removed again, while one
    // passed in stays with the caller.
    const bool allocated = clientSource == -1;
    if (allocated)
    {
        clientSource = m_renderer->CreateClientSource();
        if (clientSource < 0)
        {
            Print("InitGPUClientSource: Failed to allocate a Client's side 'source' for a Server's one with idx=" +
                      std::to_string(serverSource) + ".\n",
                  kvMsgRed);
            return -1;
        }
    }
    int32_t streamIndex = -1;
    const ClientStreamResult made = m_renderer->CreateClientStream(streamIndex);
    if (made == ClientStreamResult::NoStream)
    {
        // Reported and refused at once: this runs under the streaming mutex.
        Print("InitGPUClientSource: Failed to fetch in-stream coder #" + std::to_string(streamIndex) + ".\n",
              kvMsgRed);
        if (allocated)
            m_renderer->RemoveClientSource(clientSource);
        return -1;
    }
    // Unlike NoStream, this is reported but not fatal: the source is still set up with the stream
    // and mapped.
    if (made == ClientStreamResult::NoLink)
        Print("Failed to start KEVV streaming with \"dummy\".\n", kvMsgRed);
    m_renderer->InitStreamedSource(clientSource, streamIndex, levels, box);
    // Mapped last, so the failures above leave no entry pointing to a source that was given up,
    // and a later announcement can try again.
    m_renderer->SetServerSourceMap(serverSource, clientSource);
    return clientSource;
}

int32_t _KvStreaming::RemoveClientKEVVRendEntity(uint32_t serverEntity)
{
    const int32_t client = m_renderer->MapServerEntity(serverEntity);
    if (client < 0)
    {
        Print("Warning: RemoveClientKEVVRendEntity: _KEVVRenderer server entity #" + std::to_string(serverEntity) +
                  " doesn't seem to have a client-side counterpart!\n",
              kvMsgYellow);
        return -1;
    }
    // The map entry goes before the entity itself, so the server index never leads to an entity
    // that has been removed. Messages still naming it are then reported as unmapped.
    m_renderer->SetServerEntityMap(serverEntity, -1);
    m_renderer->RemoveClientEntity(client);
    Print("Note: f" + std::to_string(m_renderer->FrameNumber()) +
              ": _KEVVRenderer::UpdateReceivedEntity: Entity (s: " + std::to_string(serverEntity) +
              " c:" + std::to_string(client) + ") removed\n",
          kvMsgBlue);
    return 0;
}

int32_t _KvStreaming::RemoveClientKEVVRendSource(uint32_t serverSource)
{
    const int32_t client = m_renderer->MapServerSource(serverSource);
    if (client < 0)
    {
        Print("Warning: RemoveClientKEVVRendSource: _KEVVRenderer server source #" + std::to_string(serverSource) +
                  " doesn't seem to have a client-side counterpart!\n",
              kvMsgYellow);
        return -1;
    }
    // As with entities, the mapping is cut first. Afterwards InitGPUClientSource finds no entry
    // for this index and builds a new source if the server announces it again.
    m_renderer->SetServerSourceMap(serverSource, -1);
    m_renderer->RemoveClientSource(client);
    return 0;
}
} // namespace ke::kvstreaming
