// The server's render data: each client's pending renderer actions turned
// into messages once per frame (RA data, batches of source, entity,
// transform, dynamics and RA action records, FRAME_COMPLETED).

#include "game_core/kvStreaming.h"

#include "Core/System/Log.h"
#include "game_core/kvStreamingEveryNth.h"
#include "game_core/kvStreamingReportText.h"
#include "kv_t/NumFormat.h"
#include "kv_t/PrintStream.h"

#include <zstd.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace ke::kvstreaming
{
namespace
{
// The renderer's action kinds (the u32 at the start of each 88-byte item).
enum ClientAction : uint32_t
{
    SEND_RAST = 0,
    SOURCE_ADD = 1,
    SOURCE_REMOVE = 2,
    ENTITY_ADD = 3,
    ENTITY_REMOVE = 4,
    ENTITY_TRANSF = 5,
    ENTITY_TRANSF_PT = 6,
    ENTITY_DYNAMICS = 7,
    ENTITY_DYNAMICS_PT = 8,
    // The range from 9 to 14 is tested by its two ends in SameFamily and SendKEVVStuff, so a kind
    // with a number in between is batched and sent as an RA action without further changes.
    RA_REMOVE = 9,
    RA_UNMARK_NOSURF = 14,
    FRAME_COMPLETED_ACTION = 15,
};

// These limits bound one message: 1242 source records of 32 bytes, 621 entity records of 64 and
// 1242 action records of 32 each make 39744 bytes. A longer run is split, as the caller goes on
// behind the last item consumed.
constexpr int32_t kSourceRecords = 1242;
constexpr int32_t kEntityRecords = 621;
constexpr int32_t kTransformRecords = 523;
constexpr int32_t kDynamicsRecords = 710;
constexpr int32_t kActionRecords = 1242;
// The payload of an item starts at byte 8, behind the u32 kind and four bytes that are not read
// here.
constexpr size_t kActionPayload = 8;

// One record of an RA action batch: 24 bytes of RARec, the kind and an explicit padding field. The
// padding is a named, zeroed member because the records are sent as raw bytes.
struct RASTActionRec
{
    RARec rec;
    int32_t kind = 0;
    int32_t padding = 0;
};
static_assert(sizeof(RASTActionRec) == 32);

// Copied rather than read through a cast pointer, since the item is a plain byte pointer with no
// promise of type or alignment.
uint32_t KindOf(const uint8_t* item)
{
    uint32_t kind;
    std::memcpy(&kind, item, 4);
    return kind;
}

// The family a batch takes: one kind, or the pair of add and remove.
bool SameFamily(uint32_t first, uint32_t kind)
{
    if (first == SOURCE_ADD || first == SOURCE_REMOVE)
        return kind == SOURCE_ADD || kind == SOURCE_REMOVE;
    if (first == ENTITY_ADD || first == ENTITY_REMOVE)
        return kind == ENTITY_ADD || kind == ENTITY_REMOVE;
    if (first >= RA_REMOVE && first <= RA_UNMARK_NOSURF)
        return kind >= RA_REMOVE && kind <= RA_UNMARK_NOSURF;
    // Transforms and dynamics batch only with their own kind. Their PT variants go out under
    // another message type, which holds for a whole message, so the two must not mix.
    return kind == first;
}

// Equal coordinates and level; no entity on either side matches any.
bool SamePlace(const RARec& a, const RARec& b)
{
    // The time range has to agree as well: the same place asked for with times 0 to 5 and 0 to 6
    // makes two different requests.
    return a.pos.x == b.pos.x && a.pos.y == b.pos.y && a.pos.z == b.pos.z && a.pos.level == b.pos.level &&
           (a.pos.entityId == 0xFFFF || b.pos.entityId == 0xFFFF || a.pos.entityId == b.pos.entityId) &&
           a.timeFrom == b.timeFrom && a.timeTo == b.timeTo;
}

struct RASTReports
{
    EveryNth released;
    EveryNth compressionFailed;
    EveryNth poorRatio;
    // Far enough in the past that the first encoding line always passes the interval test.
    double lastEncodingLine = -1e18;
    // Counted in twentieths of a second, so 10 means 0.5 s. Each printed line adds a fifth in
    // integer arithmetic: 10, 12, 14, 16, 19 and so on.
    int64_t encodingInterval = 10;
};

RASTReports& RenderSendReports()
{
    // One set of counters for the process, built on first use, so the throttling of the lines
    // spans all clients.
    static RASTReports reports;
    return reports;
}

void Warn(const std::string& text, int16_t type)
{
    // The type goes back to grey at the end, so that text written later without a type of its own
    // does not inherit this one.
    kvOut.SetMsgType(type).WriteStr(text.c_str()).SetMsgType(kvMsgGrey);
}

} // namespace

void _KvStreaming::SendKEVVStuffToClients()
{
    for (int32_t slot = 0; slot < kMaxClients; ++slot)
        if (m_clients[slot].clientId != kFreeClientId)
            SendKEVVStuff(slot);
    PrintPeriodicStatsWhenDue(EngineNowUs());
}

// Walks the client's action list in order, sends single items directly and hands runs of related
// items to the batch functions, which report how many items they took. Items are only read by
// index during the walk and removed together at the end, so the indexes stay fixed while batches
// are built.
void _KvStreaming::SendKEVVStuff(int32_t clientSlot)
{
    const int32_t n = m_renderer->GetClientListCount(clientSlot);
    // One estimate serves the whole pass for this client. Each send gets the same object, so a
    // later message builds on what the earlier ones left in it. Its time is in seconds, converted
    // from microseconds.
    SendQueueEstimate estimate;
    estimate.lastTime = static_cast<double>(EngineNowUs()) * 1e-6;
    estimate.rate = static_cast<double>(m_clients[clientSlot].flow.dataVolume.limit);
    int32_t i = 0;
    while (i < n)
    {
        const uint8_t* item = m_renderer->GetClientListItem(clientSlot, i);
        // A null item ends the pass early; just the items before it are removed below.
        if (item == nullptr)
            break;
        const uint32_t kind = KindOf(item);
        int32_t consumed = 1;
        switch (kind)
        {
        case SEND_RAST:
        {
            RARec rec;
            uint16_t childMarks;
            std::memcpy(&rec, item + kActionPayload, sizeof rec);
            // The marks lie directly behind the record: 8 bytes of item head plus the 24 of RARec
            // give offset 32.
            std::memcpy(&childMarks, item + 32, 2);
            // The result is not looked at: an item whose state could not be sent counts as
            // consumed, like one that was sent, and is not tried again from this list.
            SendKEVVRASTData(clientSlot, rec, kCompressionLevel, childMarks, &estimate);
            break;
        }
        case SOURCE_ADD:
        case SOURCE_REMOVE:
            consumed = SendRendSourceInfo(clientSlot, i, &estimate);
            break;
        case ENTITY_ADD:
        case ENTITY_REMOVE:
            consumed = SendRendEntityInfo(clientSlot, i, &estimate);
            break;
        case ENTITY_TRANSF:
        case ENTITY_TRANSF_PT:
            consumed = SendRendEntityTransforms(clientSlot, i, &estimate);
            break;
        case ENTITY_DYNAMICS:
        case ENTITY_DYNAMICS_PT:
            consumed = SendRendEntityDynamics(clientSlot, i, &estimate);
            break;
        case FRAME_COMPLETED_ACTION:
        {
            MessageHeader header;
            header.sendTime = static_cast<uint64_t>(EngineNowUs());
            // Taking the index advances it once more (SendMsg advances it
            // too): the client sees a gap after every frame end.
            header.senderMsgIdx = m_senderMsgIdx++;
            header.type = FRAME_COMPLETED;
            header.dataSize = sizeof(RARec);
            header.uncomprDataSizeHint = 0;
            header.flowWord = m_clients[clientSlot].flow.PackedWord();
            UpdateSendQueueEstimate(header, &estimate);
            // The message carries a full 24-byte record that names no RAtom, so its payload has
            // the size of one render list entry. It is sent at its own position in the list, after
            // the actions queued before it.
            const RARec empty = RARec::Empty();
            const int32_t total =
                AssembleMessage(header, reinterpret_cast<const uint8_t*>(&empty), msg_assembly_buff);
            if (total > 0)
                SendMsg(clientSlot, static_cast<int64_t>(header.sendTime), FRAME_COMPLETED, msg_assembly_buff.Bytes(),
                        static_cast<uint64_t>(total));
            break;
        }
        default:
            if (kind >= RA_REMOVE && kind <= RA_UNMARK_NOSURF)
                consumed = SendRASTActionList(clientSlot, i, &estimate);
            else
            {
                Warn("Error: _KvStreaming::SendKEVVStuff: Unknown action to be done/sent to client.\n", kvMsgRed);
                KE_LOG_WARN("_KvStreaming::SendKEVVStuff: Unknown action to be processed/sent - this is a weird bug.");
            }
            break;
        }
        // At least one item is passed on each turn, so the loop ends whatever a batch function
        // returns.
        i += std::max(consumed, 1);
    }
    // The bound keeps the removal within the count read at the start of the pass.
    m_renderer->RemoveClientListItems(clientSlot, std::min(i, n));
    if (m_renderer->GetClientListCount(clientSlot) > 0)
    {
        // The console line appears once per process for all clients together, while the log line
        // below is written each time.
        static bool warned = false;
        if (!warned)
        {
            warned = true;
            Warn("\nWarning: _KvStreaming::SendKEVVStuff: Not all actions have been processed/removed - how come "
                 "that?\n\n",
                 kvMsgRed);
        }
        KE_LOG_WARN("_KvStreaming::SendKEVVStuff: Not all actions have been processed/removed - how come that?");
    }
}

namespace
{
// The run of one family from `first`, at most `limit` items long.
int32_t RunLength(IStreamingRenderer& renderer, int32_t slot, int32_t first, int32_t limit)
{
    // Only neighbours are joined, so the order of the list is kept. Kinds 1, 2, 1, 5 from index 0
    // give a run of 3, and the next batch starts at index 3. An add and a later removal of the
    // same source thus reach the client in that order.
    const int32_t n = renderer.GetClientListCount(slot);
    const uint8_t* head = renderer.GetClientListItem(slot, first);
    if (head == nullptr)
        return 0;
    const uint32_t family = KindOf(head);
    int32_t run = 1;
    while (run < limit && first + run < n)
    {
        const uint8_t* item = renderer.GetClientListItem(slot, first + run);
        if (item == nullptr || !SameFamily(family, KindOf(item)))
            break;
        ++run;
    }
    return run;
}
} // namespace

// Batches source adds and removals into one message of 32-byte records. Since one message may hold
// both, each record has to tell which of the two it is.
int32_t _KvStreaming::SendRendSourceInfo(int32_t clientSlot, int32_t first, SendQueueEstimate* estimate)
{
    const int32_t run = RunLength(*m_renderer, clientSlot, first, kSourceRecords);
    std::vector<uint8_t> payload(static_cast<size_t>(run) * 32);
    for (int32_t k = 0; k < run; ++k)
    {
        const uint8_t* item = m_renderer->GetClientListItem(clientSlot, first + k);
        // RunLength saw every item of the run; the check keeps the copy off
        // the null that the interface's default gives, which GCC otherwise
        // reads as a copy out of an empty object.
        if (item == nullptr)
            break;
        uint8_t* record = payload.data() + static_cast<size_t>(k) * 32;
        std::memcpy(record, item + kActionPayload, 32);
        // Bit 0 is overwritten in both directions, so what the renderer left there does not
        // matter, and the other seven bits go out unchanged. A first byte of 0x07 becomes 0x06 for
        // a removal, and 0x06 becomes 0x07 for an add.
        record[0] = static_cast<uint8_t>((record[0] & ~1u) | (KindOf(item) == SOURCE_ADD ? 1u : 0u));
    }
    SendMessageTo(&clientSlot, 1, REND_SOURCE_INFO, REND_SOURCE_INFO_COMPR, payload.data(),
                  static_cast<uint32_t>(payload.size()), estimate);
    return std::max(run, 1);
}

int32_t _KvStreaming::SendRendEntityInfo(int32_t clientSlot, int32_t first, SendQueueEstimate* estimate)
{
    const int32_t run = RunLength(*m_renderer, clientSlot, first, kEntityRecords);
    std::vector<uint8_t> payload(static_cast<size_t>(run) * 64);
    for (int32_t k = 0; k < run; ++k)
    {
        const uint8_t* item = m_renderer->GetClientListItem(clientSlot, first + k);
        if (item == nullptr) // as in SendRendSourceInfo
            break;
        uint8_t* record = payload.data() + static_cast<size_t>(k) * 64;
        // The record is copied first because its first byte is then rebuilt from the copied value:
        // a stored 0x05 goes out as 0x0B for an add and as 0x0A for a removal.
        std::memcpy(record, item + kActionPayload, 64);
        // Bit 0 tells an add from a removal; the entity's two flags and its
        // 4-bit value move up one bit for it, bit 7 stays clear.
        record[0] = static_cast<uint8_t>(((record[0] << 1) & 0x7E) | (KindOf(item) == ENTITY_ADD ? 1 : 0));
    }
    SendMessageTo(&clientSlot, 1, REND_ENTITY_INFO, REND_ENTITY_INFO_COMPR, payload.data(),
                  static_cast<uint32_t>(payload.size()), estimate);
    return std::max(run, 1);
}

int32_t _KvStreaming::SendRendEntityTransforms(int32_t clientSlot, int32_t first, SendQueueEstimate* estimate)
{
    const int32_t run = RunLength(*m_renderer, clientSlot, first, kTransformRecords);
    // No first item means nothing to send. Leaving here also keeps KindOf below from reading
    // through a null pointer, and the 1 lets the caller step past the item.
    if (run == 0)
        return 1;
    // The run holds a single kind, so its first item decides the message type for all records.
    const bool punchThrough = KindOf(m_renderer->GetClientListItem(clientSlot, first)) == ENTITY_TRANSF_PT;
    std::vector<EntityTransfRecord> records(static_cast<size_t>(run));
    for (int32_t k = 0; k < run; ++k)
    {
        const uint8_t* item = m_renderer->GetClientListItem(clientSlot, first + k);
        records[k].transform.SetIdentity();
        // The item holds the entity index in four bytes and the transform directly behind it, at
        // offset 12.
        std::memcpy(&records[k].serverEntityId, item + kActionPayload, 4);
        std::memcpy(&records[k].transform, item + kActionPayload + 4, sizeof(KvTransform));
    }
    SendMessageTo(&clientSlot, 1, punchThrough ? REND_ENTITY_TRANSF_PT : REND_ENTITY_TRANSF,
                  punchThrough ? REND_ENTITY_TRANSF_PT_COMPR : REND_ENTITY_TRANSF_COMPR,
                  reinterpret_cast<const uint8_t*>(records.data()),
                  static_cast<uint32_t>(records.size() * sizeof(EntityTransfRecord)), estimate);
    return run;
}

// Sends dynamics records that are specific to the receiver: one bit in each depends on whether the
// entity is the client's own, so a payload built here fits this client alone.
int32_t _KvStreaming::SendRendEntityDynamics(int32_t clientSlot, int32_t first, SendQueueEstimate* estimate)
{
    const int32_t run = RunLength(*m_renderer, clientSlot, first, kDynamicsRecords);
    if (run == 0)
        return 1;
    const bool punchThrough = KindOf(m_renderer->GetClientListItem(clientSlot, first)) == ENTITY_DYNAMICS_PT;
    const int32_t own = m_clients[clientSlot].ownEntity;
    std::vector<EntityDynamicsRecord> records(static_cast<size_t>(run));
    for (int32_t k = 0; k < run; ++k)
    {
        const uint8_t* item = m_renderer->GetClientListItem(clientSlot, first + k);
        EntityDynamicsRecord& record = records[k];
        std::memcpy(&record.serverEntityId, item + kActionPayload, 4);
        // The dynamics start at byte 16. The index takes bytes 8 to 11, and the four bytes up to
        // 16 are skipped.
        std::memcpy(record.dynamics, item + 16, kEntityDynamicsBytes);
        // Bit 1: the receiving client moves this entity itself.
        uint32_t bits;
        std::memcpy(&bits, record.dynamics, 4);
        // A negative ownEntity means that the client has none. It is tested before the cast,
        // because -1 as unsigned would equal the index 0xFFFFFFFF.
        const bool isOwn = own >= 0 && record.serverEntityId == static_cast<uint32_t>(own);
        // The bit is cleared for other entities as well as set for the own one, so a value already
        // present in the renderer's data is not passed on. The remaining bits of the word stay as
        // they are.
        bits = isOwn ? (bits | 2u) : (bits & ~2u);
        std::memcpy(record.dynamics, &bits, 4);
    }
    SendMessageTo(&clientSlot, 1, punchThrough ? REND_ENTITY_DYNAMICS_PT : REND_ENTITY_DYNAMICS,
                  punchThrough ? REND_ENTITY_DYNAMICS_PT_COMPR : REND_ENTITY_DYNAMICS_COMPR,
                  reinterpret_cast<const uint8_t*>(records.data()),
                  static_cast<uint32_t>(records.size() * sizeof(EntityDynamicsRecord)), estimate);
    return run;
}

int32_t _KvStreaming::SendRASTActionList(int32_t clientSlot, int32_t first, SendQueueEstimate* estimate)
{
    const int32_t run = RunLength(*m_renderer, clientSlot, first, kActionRecords);
    std::vector<RASTActionRec> records(static_cast<size_t>(run));
    for (int32_t k = 0; k < run; ++k)
    {
        const uint8_t* item = m_renderer->GetClientListItem(clientSlot, first + k);
        if (item == nullptr) // as in SendRendSourceInfo
            break;
        std::memcpy(&records[k].rec, item + kActionPayload, sizeof(RARec));
        // The kind travels in each record, since one batch may mix the kinds from 9 to 14 under a
        // single message type.
        records[k].kind = static_cast<int32_t>(KindOf(item));
    }
    SendMessageTo(&clientSlot, 1, RA_ACTION_LIST, RA_ACTION_COMPR_LIST,
                  reinterpret_cast<const uint8_t*>(records.data()),
                  static_cast<uint32_t>(records.size() * sizeof(RASTActionRec)), estimate);
    return std::max(run, 1);
}

// Sends one RAtom state to one client. The payload comes from the frame's cache if another request
// already produced it; otherwise the renderer frames it into m_raBuffer, it is compressed where
// that pays off, and a copy goes into the cache. Both paths meet at the header fields that differ
// per send. Returns the length of the assembled message, or -1 when nothing was sent.
int32_t _KvStreaming::SendKEVVRASTData(int32_t clientSlot, const RARec& raRec, int32_t compressionLevel,
                                       uint16_t childMarks, SendQueueEstimate* estimate)
{
    RASTReports& reports = RenderSendReports();
    const int32_t entity = raRec.pos.entityId == 0xFFFF ? -1 : raRec.pos.entityId;
    // With a single client no other could reuse the payload, so the search, the copy into a slot
    // and the hit counts are all left out.
    const bool shared = m_clientLists.currentCount > 1;
    const uint8_t* body = nullptr;
    MessageHeader header;
    bool hit = false;
    if (shared)
        for (int32_t s = 0; s < m_raCache.SlotCount(); ++s)
        {
            CompressedRACacheSlot& slot = m_raCache.Slot(s);
            if (slot.valid == 0 || !SamePlace(slot.request, raRec))
                continue;
            hit = true;
            // The slot may hold a compressed or an uncompressed payload, so type, size and hint
            // are taken over together; they describe the bytes that body points to.
            header.type = slot.type;
            header.dataSize = slot.length;
            header.uncomprDataSizeHint = slot.uncomprDataSizeHint;
            body = slot.payload.Bytes();
            break;
        }
    if (!hit)
    {
        RAStateFrame frame;
        const RAStateLookup found = m_renderer->FrameRAState(raRec, m_raBuffer, frame);
        const std::string stateName =
            "KEVV RAST #" + std::to_string(frame.state) + "/time_range=" + TimeRange(raRec);
        // Each case but Framed warns and leaves before a message index is taken, so a failed
        // lookup sends nothing and opens no gap in the client's numbering.
        switch (found)
        {
        case RAStateLookup::Framed:
            break;
        case RAStateLookup::NoEntity:
            Warn("Warning: KEVV entity #" + std::to_string(entity) + " not found in kevv_rend.\n", kvMsgYellow);
            return -1;
        case RAStateLookup::NoSource:
            Warn("Warning: KEVV source #" + std::to_string(frame.source) + " not found in kevv_rend.\n",
                 kvMsgYellow);
            return -1;
        case RAStateLookup::NoCoder:
            Warn("Warning: KEVV source #" + std::to_string(frame.source) + " not associated with a coder.\n",
                 kvMsgYellow);
            return -1;
        case RAStateLookup::NoTimeline:
            Warn("_KvStreaming::SendKEVVRASTData: Warning: KEVV RATL #" + std::to_string(frame.timeline) +
                     " in entity #" + std::to_string(entity) + " coder not found.\n",
                 kvMsgYellow);
            return -1;
        case RAStateLookup::NoState:
            Warn("Warning: _KvStreaming::SendKEVVRASTData: " + stateName + " not found in RATL #" +
                     std::to_string(frame.timeline) + ".\n",
                 kvMsgYellow);
            return -1;
        case RAStateLookup::TSegmFailed:
            Warn("Warning: " + stateName + " tsegm data serialization failed.\n", kvMsgRed);
            return -1;
        case RAStateLookup::GeometryFailed:
            Warn("Warning: " + stateName + " geometry data serialization failed.\n", kvMsgRed);
            return -1;
        }
        if (m_raSender.formatLine.Pass(10000))
            Warn(std::string("_KvStreaming::SendKEVVRASTData: RAST TSegm format is ") + frame.tsegmFormat + "\n",
                 kvMsgMagenta);
        if (frame.released && reports.released.Pass(10000))
            Warn("_KvStreaming::SendKEVVRASTData: Data seems to have been released, which doesn't seem to be fine on "
                 "server when just being poked by the renderer logic a moment ago (in the Load rendering phase)\n",
                 kvMsgMagenta);
        uint8_t* out = m_raBuffer.Bytes();
        uint32_t t;
        uint32_t g;
        // The first size decides where the second one lies. With t = 100 and g = 500, g is read at
        // offset 160, its data start at 164 and r is 664.
        std::memcpy(&t, out + 40, 4);
        std::memcpy(&g, out + 60 + t, 4);
        // Summed in 64 bits, as two 32-bit sizes could wrap.
        const uint64_t r = 64 + uint64_t{t} + g;
        // The head of the payload is rewritten: bytes 0 to 23 get the record with the fixed time
        // range 0 to 1, bytes 24 and 25 the child marks, 26 and 27 zero. This has to happen before
        // compression, which reads the same bytes. The cache entry below stores raRec instead,
        // because SamePlace compares the times that were asked for.
        RARec framed = raRec;
        framed.timeFrom = 0;
        framed.timeTo = 1;
        std::memcpy(out, &framed, sizeof framed);
        std::memcpy(out + 24, &childMarks, 2);
        std::memset(out + 26, 0, 2);
        const char* name =
            frame.blockEncoding == 4 ? "BlockEncoding::GELM_SIB_RA_GROUPING" : "BlockEncoding::ENCODING_NONE";
        const double nowSeconds = StreamingClock::Get().NowSeconds();
        // A change that comes too early leaves lastEncoding as it was, so it is still reported by
        // a later state once the interval has passed, provided the encoding still differs.
        if (m_raSender.lastEncoding != name &&
            nowSeconds - reports.lastEncodingLine >= static_cast<double>(reports.encodingInterval) * 0.05)
        {
            m_raSender.lastEncoding = name;
            reports.lastEncodingLine = nowSeconds;
            reports.encodingInterval += reports.encodingInterval / 5;
            Warn(std::string("_KvStreaming::SendKEVVRASTData: Outgoing RAST gelms sibIdx encoding: ") + name + "\n",
                 kvMsgCyan);
            KE_LOG_INFO("_KvStreaming::SendKEVVRASTData: Outgoing RAST gelms sibIdx encoding: {}", name);
        }
        // The message is set up as uncompressed first. Type, size and body change over to the
        // compressed form only once compression has succeeded, so every other outcome still sends
        // the state.
        header.type = RA_UNCOMPR_DATA;
        header.dataSize = static_cast<uint32_t>(r);
        header.uncomprDataSizeHint = 0;
        body = out;
        if (compressionLevel != 0 && r >= 128 && m_cctx != nullptr)
        {
            // The compressed bytes go behind the payload in the same buffer.
            const uint64_t at = (r + 7) & ~uint64_t{7};
            // Compression has to save about a tenth to be used. For r = 1001 the output starts at
            // 1008, the next multiple of 8, and may take up to 900 bytes.
            const auto limit = static_cast<uint64_t>(static_cast<int32_t>(static_cast<float>(r) * 0.9f));
            if (m_raBuffer.Upsize(at + limit + 128, true, __FILE__, __LINE__, kSuspiciousBytes) == 0)
            {
                // Growing may move the buffer, so the pointers taken before are fetched again; the
                // old ones could refer to freed memory.
                out = m_raBuffer.Bytes();
                body = out;
                header.uncomprDataSizeHint = static_cast<uint32_t>(r);
                const int64_t start = StreamingClock::Get().NowUs();
                const size_t result = ZSTD_compressCCtx(m_cctx, out + at, limit, out, r, compressionLevel);
                const auto spent = static_cast<uint64_t>(StreamingClock::Get().NowUs() - start);
                // The time counts whether or not the result is used, since it has been spent
                // either way.
                m_compressionTimeUs[0] += spent;
                m_compressionTimeUs[1] += spent;
                // For an error code this number means nothing; it is printed only in the branches
                // behind the error test.
                const double ratio = static_cast<double>(result) * 100.0 / static_cast<double>(r);
                // zstd also reports an error when the output does not fit into limit, so data that
                // shrink too little can end up here and not just in the next branch.
                if (ZSTD_isError(result))
                {
                    if (reports.compressionFailed.Pass(1000))
                        Warn("Warning: _KvStreaming::SendKEVVRASTData: ZSTD compression failed with source data "
                             "size=" +
                                 std::to_string(r) + " and max compressed data size=" + std::to_string(limit) +
                                 ".\n",
                             kvMsgYellow);
                }
                else if (result < 1 || result > limit)
                {
                    if (reports.poorRatio.Pass(1000))
                        Warn("_KvStreaming::SendKEVVRASTData: RAST compressed poorly from " + std::to_string(r) +
                                 "B to " + std::to_string(result) + "B (ratio=" + Percent(ratio) +
                                 "%) - sending non-compressed.\n",
                             kvMsgGrey);
                }
                else
                {
                    header.type = RA_COMPR_DATA;
                    header.dataSize = static_cast<uint32_t>(result);
                    body = out + at;
                    const int64_t nowUs = EngineNowUs();
                    // A negative time means that no line has been printed yet; after that, one
                    // appears at most every 3 seconds.
                    if (m_lastRACompressedLine < 0 || nowUs - m_lastRACompressedLine >= 3000000)
                    {
                        m_lastRACompressedLine = nowUs;
                        Warn("_KvStreaming::SendKEVVRASTData: RAST compressed from " + std::to_string(r) + "B to " +
                                 std::to_string(result) + "B (ratio=" + Percent(ratio) + "%).\n",
                             kvMsgGrey);
                    }
                }
            }
        }
        if (shared)
            for (int32_t s = 0; s < m_raCache.SlotCount(); ++s)
            {
                CompressedRACacheSlot& slot = m_raCache.Slot(s);
                // The first free slot is taken. When all are in use, the state is still sent but
                // not kept, and the next client asking for it has it framed again.
                if (slot.valid != 0)
                    continue;
                if (slot.payload.Upsize(header.dataSize, true, __FILE__, __LINE__, kSuspiciousBytes) != 0)
                    break;
                slot.valid = 1;
                slot.type = header.type;
                slot.length = header.dataSize;
                slot.uncomprDataSizeHint = header.uncomprDataSizeHint;
                // The request keeps the caller's own times, not the 0 to 1 written into the
                // payload, so that the next client's identical request matches.
                slot.request = raRec;
                // A copy is needed because body points into m_raBuffer, which the next state
                // framed will reuse. The current send goes on reading from m_raBuffer.
                std::memcpy(slot.payload.Bytes(), body, header.dataSize);
                break;
            }
    }
    // Time, index and flow word belong to this client and this send, so they are set after the
    // cache and are not part of a slot.
    header.sendTime = static_cast<uint64_t>(EngineNowUs());
    // As for FRAME_COMPLETED, taking the index advances it once more.
    header.senderMsgIdx = m_senderMsgIdx++;
    header.flowWord = m_clients[clientSlot].flow.PackedWord();
    UpdateSendQueueEstimate(header, estimate);
    const int32_t total = AssembleMessage(header, body, msg_assembly_buff);
    // A failed assembly sends nothing and leaves the hit and miss counts alone.
    if (total < 0)
        return -1;
    SendMsg(clientSlot, static_cast<int64_t>(header.sendTime), header.type, msg_assembly_buff.Bytes(),
            static_cast<uint64_t>(total));
    if (shared)
    {
        uint64_t* counts = hit ? m_raCacheHits : m_raCacheMisses;
        // Element 0 counts messages and element 1 payload bytes as sent, which is the compressed
        // size where compression was used; headers are not included.
        counts[0] += 1;
        counts[1] += header.dataSize;
        const int64_t nowUs = EngineNowUs();
        if (m_lastCacheLine < 0 || nowUs - m_lastCacheLine >= 3000000)
        {
            m_lastCacheLine = nowUs;
            PrintRACacheHitRatio();
        }
    }
    return total;
}

// Prints the share of hits among all lookups counted so far, by messages and by bytes. The counts
// are not reset here, so the figures are running totals rather than those of the last 3 seconds.
void _KvStreaming::PrintRACacheHitRatio() const
{
    const uint64_t messages = m_raCacheHits[0] + m_raCacheMisses[0];
    const uint64_t bytes = m_raCacheHits[1] + m_raCacheMisses[1];
    kvOut.SetMsgType(kvMsgYellow)
        .WriteStr("SendKEVVRASTData: Cache hit ratio: messages=")
        .WriteStr(Grouped(m_raCacheHits[0]))
        .WriteStr(" (")
        .WriteUInt64(messages == 0 ? 0 : m_raCacheHits[0] * 100 / messages)
        .WriteStr("%) data=")
        .WriteStr(Grouped(m_raCacheHits[1]))
        .WriteStr("B (")
        .WriteUInt64(bytes == 0 ? 0 : m_raCacheHits[1] * 100 / bytes)
        .WriteStr("%)\n")
        .SetMsgType(kvMsgGrey);
}
} // namespace ke::kvstreaming
