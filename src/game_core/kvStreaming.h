#pragma once

// _KvStreaming: the voxel streaming engine, one per process (Engine()), that
// carries voxel render data, camera infos and client input between a server
// and its clients over the voxel stream. This header holds the engine object
// and its send path: building a message block (header, payload, zero
// padding, check word), the optional zstd compression of payloads, handing
// blocks to the client or server stream, the send-queue estimate written
// into server headers, and the receivers' decompression.
//
// The send path runs on the main thread without locks. Messages arriving on
// the network thread are stored under the streaming mutex, which is held
// only to test and store.

#include "Core/Misc/Signal.h"
#include "Network/Stream/ClientStream.h"
#include "Network/Stream/NetMessage.h"
#include "game_core/NonShrinkingBuffer.h"
#include "game_core/kvStreamingClock.h"
#include "game_core/kvStreamingDataLoader.h"
#include "game_core/kvStreamingEveryNth.h"
#include "game_core/kvStreamingInterfaces.h"
#include "game_core/kvStreamingFlowControl.h"
#include "game_core/kvStreamingInteraction.h"
#include "game_core/kvStreamingRenderData.h"
#include "game_core/kvStreamingServerClient.h"
#include "game_core/kvStreamingTypes.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

struct ZSTD_CCtx_s;
struct ZSTD_DCtx_s;

namespace ke
{
class Dispatcher;
class XFile;
} // namespace ke

namespace ke::network
{
class IKvServer;
class ClientStream;
} // namespace ke::network

namespace ke::kvstreaming
{
// The queue model of one sending pass to one client (a leaky bucket).
struct SendQueueEstimate
{
    double lastTime = 0.0;
    uint64_t lastSize = 0;
    uint64_t queued = 0;
    double delay = 0.0;
    double rate = 0.0;
    uint64_t total = 0;
    uint32_t count = 0;
};

// Counts of what receivers refused; each kind is reported rate-limited.
struct DropCounts
{
    uint64_t shortBlocks = 0;
    uint64_t wrongLength = 0;
    uint64_t badType = 0;
    uint64_t refusedType = 0;
    uint64_t badHint = 0;
    uint64_t textMessages = 0;
    uint64_t badCamera = 0;
    uint64_t fixedCamera = 0;
    // Client input whose length or event count is not what it must be.
    uint64_t badCommands = 0;
    uint64_t badEvents = 0;
    uint64_t badBubble = 0;
    uint64_t foreignTransforms = 0;
    uint64_t badServerInfo = 0;
    // RA data whose TSegm or geometry length runs past the message.
    uint64_t badRAData = 0;
};

// Executes one interaction event on the server for the client that sent it:
// clientId is the id of the connection the event came on, whatever the
// event's own clientId field claims.
using InteractionExecutor = std::function<void(const InteractionEvent& event, int64_t clientId)>;

enum MsgIdxStatus : int32_t
{
    ALL_OK = 0,
    SKIPPED = 1,
    BAD_FIRST_INDEX = 2,
    BAD_LATER_INDEX = 3,
};
const char* MsgIdxStatusName(int32_t status);

// Checks that each sender's messages arrive with the indices it gave them.
// The caller holds the streaming mutex.
class SenderMsgIdxConsistencyTest
{
public:
    static constexpr int32_t kSenders = 64;
    struct SenderRec
    {
        int64_t senderId = -1;
        uint64_t totalAtLastAck = ~uint64_t{0};
        int64_t lastIdx = -1;
        uint64_t count = 0;
        uint64_t sizeSum = 0;
    };

    MsgIdxStatus AckRecvMsg(int64_t senderId, const MessageHeader& header, bool checkOrder, bool checkFirst);
    int32_t FindSender(int64_t senderId) const;
    void DebugDumpInfo(bool print) const;
    void Reset() { *this = SenderMsgIdxConsistencyTest{}; }

    uint64_t total = ~uint64_t{0};
    uint64_t succeeded = 0;
    uint64_t failed = 0;
    SenderRec senders[kSenders];
};

struct ClientLists
{
    struct Entry
    {
        uint64_t id = kFreeClientId;
        int32_t index = -1;
    };
    Entry gone[kMaxClients];
    Entry fresh[kMaxClients];
    Entry current[kMaxClients];
    int32_t goneCount = 0;
    int32_t freshCount = 0;
    int32_t currentCount = 0;

    void Reset() { *this = ClientLists{}; }
    int32_t FindCurrent(uint64_t clientId) const;
};

struct MsgOrderingEntry
{
    MessageHeader header;
    int32_t recordIndex = -1;
};

// The ingest's ordering array of the stored messages. It grows and never
// shrinks while the engine runs (Release gives the room back at teardown),
// and the memory report counts the room it keeps.
class MsgOrderingArray
{
public:
    void Clear() { m_count = 0; }
    void Push(const MsgOrderingEntry& entry)
    {
        if (size_t(m_count) == m_entries.size())
            Grow();
        m_entries[size_t(m_count++)] = entry;
    }
    // To KvGrowCapacity(max(capacity, 2) + 1) entries: the old entries are
    // copied, the new ones start fresh.
    void Grow();
    void Release()
    {
        m_entries = {};
        m_count = 0;
    }

    int32_t Count() const { return m_count; }
    bool Empty() const { return m_count == 0; }
    uint32_t Capacity() const { return static_cast<uint32_t>(m_entries.size()); }
    MsgOrderingEntry& operator[](int32_t i) { return m_entries[size_t(i)]; }
    const MsgOrderingEntry& operator[](int32_t i) const { return m_entries[size_t(i)]; }
    MsgOrderingEntry* begin() { return m_entries.data(); }
    MsgOrderingEntry* end() { return m_entries.data() + m_count; }

private:
    // Every entry of the capacity, the first m_count in use.
    std::vector<MsgOrderingEntry> m_entries;
    int32_t m_count = 0;
};

struct StreamingStats
{
    uint64_t sortLastMsgs = 0, sortMsgsMax = 0, sortLastOps = 0, sortOpsMax = 0, sortOpsTotal = 0, sortCalls = 0;
    uint64_t rastLast = 0, rastMax = 0, rastLastOps = 0, rastOpsMax = 0, rastOpsTotal = 0, rastCalls = 0;
    uint64_t recvMsgs = 0, recvCamInfos = 0, recvPlain = 0, recvCompr = 0, recvDecompr = 0, recvTotal = 0;
    uint64_t sentMsgs = 0, sentCamInfos = 0, sentPlain = 0, sentCompr = 0, sentDecompr = 0, sentTotal = 0;
    uint64_t comprTimeUs[2] = {0, 0};

    void CountReceived(const MessageHeader& header);
    void PublishStatsToKELog() const;
    // The four groups on the print stream; the network-thread receive count
    // goes with the received group.
    void PrintStats(bool newlines, uint64_t netThreadReceived) const;
};

struct FrameCompletedInfo
{
    int32_t previous = -1;
    int32_t last = -1;
    int32_t count = 0;
};

class _KvStreaming : public sigslot::slot_owner
{
public:
    static constexpr int32_t kCompressionLevel = 5;
    static constexpr uint32_t kMinCompressedLength = 60;

    _KvStreaming();
    ~_KvStreaming() override;
    _KvStreaming(const _KvStreaming&) = delete;
    _KvStreaming& operator=(const _KvStreaming&) = delete;

    // The engine clock (µs since the engine was built) and the arrival clock
    // that stamps stored messages.
    int64_t EngineNowUs() const { return m_flowControl.engineClock.ElapsedUs(); }
    int64_t ArrivalNowUs() const { return m_flowControl.arrivalClock.ElapsedUs(); }

    void SetServerStream(network::IKvServer* server) { m_serverStream = server; }
    network::IKvServer* GetServerStream() const { return m_serverStream; }
    // The client stream CreateClient bound, null before and after
    // ReleaseClient. Any thread: a stream's state handler asks it.
    network::ClientStream* GetClientStream() const;
    void SetRenderer(IStreamingRenderer* renderer) { m_renderer = renderer != nullptr ? renderer : &m_noRenderer; }
    void SetVoxelScene(IVoxelScene* scene) { m_scene = scene != nullptr ? scene : &m_noScene; }

    // The frame driver, called once per frame by the voxel scene object.
    void DoServerClientStreaming(bool isServer, uint64_t frameIndex);
    void StartClientServerStreamingFrame(bool isServer, uint64_t frameIndex, int64_t now);
    void IngestAccumulatedMessages(bool isServer, int64_t now);
    void OrderAccumulatedMessages(bool isServer, int64_t now);
    FrameCompletedInfo FindFrameCompletedMessages() const;

    // Start-up timing checks of the voxel scene: the engine clock when the
    // streaming is initialised (an anomaly above 3 s) and when its first
    // frame starts (above 5 s), each line led by the prefix.
    void DebugEvalCtorToInitTime(const char* prefix) const;
    void DebugEvalCtorToFrameTime(const char* prefix) const;

    // The flow-control summary of every client: at most once per interval
    // of engine time (72 s, 36 s while one is jamming, 12 s while one is
    // stalling, each divided by the square of the flow report level); the
    // first call prints at once.
    void DebugPrintClientsFlowControlSummary();
    // The flow report level n of the summary's interval (0 or less: no
    // summary); the settings view tunes it.
    int32_t GetFlowReportLevel() const { return m_flowReportLevel; }
    void SetFlowReportLevel(int32_t level) { m_flowReportLevel = level; }
    // One client's flow-control line: printed, and logged at debug level.
    void DebugPrintClientFlowControl(int32_t clientSlot) const;

    // What the server knew of a client it drops: its camera count, its
    // message-index record and the index test's dump, its flow-control line
    // and its sent and received data statistics.
    void DebugPrintClientInfoOnDisconnect(int32_t clientSlot);
    // Four lines of one client's sent (or received) data: per second and per
    // frame, newest first, per message type above minTypeBytes, and the
    // latest message sizes.
    void DebugPrintDataStats(int32_t clientSlot, bool received, uint64_t minTypeBytes) const;

    // DebugPrintDataStats of every client slot in use, in slot order.
    void DebugPrintAllClientsDataStats(bool received, uint64_t minTypeBytes) const;
    // The render-data send path's statistics: while the switch is on, the
    // sent data of every client with the types over 100,000 bytes, at most
    // every 500 ms of engine time. The voxel scene sets the switch; off from
    // construction.
    void SetPeriodicStats(bool on) { m_periodicStats = on; }
    bool GetPeriodicStats() const { return m_periodicStats; }
    void PrintPeriodicStatsWhenDue(int64_t now);

    // A debug text to a client's context index (-1: the server), as a text
    // message of exactly the text's bytes; logged and printed when asked.
    void SendDebugTextMessage(int32_t clientIndex, const char* text, bool log, bool print);

    // Server set-up: the engine streams to the server stream's clients and
    // reserves its loader ("streaming-buffer-megs"). Connect OnServerMessage
    // to the stream's message signal.
    void SetUpServer(network::IKvServer* server, uint64_t loaderMegs);
    // The server's receive entry, on the stream's receiving thread.
    void OnServerMessage(uint64_t clientId, NetMsgType kind, const NetMsgTimestamps& times, XFile& message);
    void OnServerBinMessage(uint64_t clientId, const uint8_t* bytes, uint64_t size, const double netTimes[8]);

    // Client set-up and receive entry (the stream's network thread).
    // CreateClient installs OnClientStreamState as the stream's state
    // handler; an owner that installs its own handler on the stream passes
    // the states on. OnClientStreamState posts the state to the dispatcher,
    // which acknowledges the server (its messages then come to
    // OnClientMessage) and takes the server's render modes once connected;
    // nothing before CreateClient.
    void CreateClient(network::ClientStream* stream, std::shared_ptr<Dispatcher> dispatcher);
    void OnClientStreamState(network::ClientStream::ClientState state);
    // The owner's shutdown: the client stream (not touched, it may be gone)
    // and the dispatcher are forgotten; a state posted before it is dropped.
    void ReleaseClient();
    void OnClientMessage(NetMsgType kind, const NetMsgTimestamps& times, XFile& message);
    void OnClientBinMessage(const uint8_t* bytes, uint64_t size, const double netTimes[8]);
    void ResetClientReceiveState();

    // Server client records.
    void UpdateClientsRecordsOnServer();
    void DisconnectMessedupClients();
    int32_t DisconnectUnresponsiveClients(int32_t clientCount);

    // Server flow steps of every frame.
    void UpdateClientCounterDeltas();
    void UpdateClientsFlowControl(int64_t now);

    uint64_t GetMemoryUsage(std::vector<MemoryReportEntry>* report);
    // The statistics and the two network-thread counters as KELog values.
    void PublishStatsToKELog();

    // Camera infos: sent once per frame when the link's flow allows, used
    // when received (a whole message: header and payload).
    int32_t SendCameraInfo(int64_t now, const ViewCamera& camera);
    void UseCameraInfoMessage(int64_t now, int64_t senderId, const uint8_t* message, uint64_t size);

    // Client input: the input state, the bubble and the interaction events,
    // sent each frame after the camera info. Each returns 0, or -1 when the
    // client stream is not connected (or assembly failed).
    // The client's own entity transforms, at most `limit` bytes a second
    // on the streaming clock (none when the limit is 0 or less).
    int32_t SendClientObjsTransforms(int64_t now);
    void SetTransformSyncLimit(int64_t bytesPerSecond) { m_transfSyncLimit = bytesPerSecond; }
    int32_t SendClientCommands(int64_t now);
    // Whether a CLIENT_COMMANDS message may go at engine time `now` (µs):
    // at most one per 100 ms, ten a second; true takes the slot.
    bool TakeClientCommandsSlot(int64_t now);
    // The renderer's changed bubble goes out while connected; -1 when not
    // connected (then the renderer keeps its change).
    int32_t SendPlayerBubble();
    int32_t SendInteractionCommands();
    // Server receivers of client input (a whole message: header and
    // payload). A payload of the wrong size or an event count outside
    // 0..128 is dropped, counted and marks the sender for disconnection.
    void UseClientCommandsMessage(int64_t senderId, const uint8_t* message, uint64_t size);
    void UseClientInteracionEventsMessage(int64_t senderId, const uint8_t* message, uint64_t size);
    void UsePlayerPriorityBubbleMessage(int64_t senderId, const uint8_t* message, uint64_t size);
    // Once per server frame: hands the stored events to the executor in
    // order within a 20,000 ms budget less the last overrun, then drops them
    // all; events that were not executed are counted and reported.
    void ExecuteClientInteracionEventsMessages();
    // Entity transforms (plainType 32 or 34) or dynamics (36 or 38) and
    // their compressed forms. On a server a client's transforms apply only
    // to its own entity or one the scene reports as owned by that client;
    // the others are skipped, counted and reported (every 2 s per client).
    void UseRendEntityPropMessage(int64_t senderId, const uint8_t* message, int16_t plainType, int16_t comprType);
    void SetInteractionExecutor(InteractionExecutor executor) { m_executor = std::move(executor); }
    ClientInteractEventMan& GetInteractionEvents() { return m_events; }
    ClientCommands& GetClientCommands() { return m_clientCommands; }
    // The server's own user (index -1, GID -2): the voxel scene fills its
    // keys and aim ray from the local input.
    LegacyUserRecord& GetServerUser() { return m_serverUser; }
    int64_t GetInteractionOverrunMs() const { return m_interactionBudget[1]; }
    uint64_t GetUnexecutedEventCount() const { return m_unexecutedEvents; }

    // The server's render modes, sent uncompressed to newly connected
    // clients: -1 without a server stream, else 0.
    int32_t SendInitialServerInfo(const int32_t* clientSlots, int32_t count);
    // A client takes the modes into its renderer where none was set before
    // and emits initialServerInfo (pbr, raGrouping); a payload shorter than
    // 8 bytes is dropped and counted.
    void UseInitialServerInfoMessage(const uint8_t* message, uint64_t size);
    sigslot::signal<uint32_t, uint32_t> initialServerInfo;

    // Render data to clients, once per server frame: every occupied client
    // slot's pending actions become messages in list order and leave the
    // list. Each batch sender takes the run of its family (of exactly its
    // kind for transforms and dynamics) from `first`, up to its record limit,
    // as one message, and returns the actions consumed (at least 1).
    void SendKEVVStuffToClients();
    void SendKEVVStuff(int32_t clientSlot);
    // One RAtom state as RA_UNCOMPR_DATA or RA_COMPR_DATA: its length, or -1
    // when a piece is missing (reported) or assembly failed. With more than
    // one client a state is built once per frame and the others get the
    // cached bytes.
    int32_t SendKEVVRASTData(int32_t clientSlot, const RARec& raRec, int32_t compressionLevel, uint16_t childMarks,
                             SendQueueEstimate* estimate);
    int32_t SendRendSourceInfo(int32_t clientSlot, int32_t first, SendQueueEstimate* estimate);
    int32_t SendRendEntityInfo(int32_t clientSlot, int32_t first, SendQueueEstimate* estimate);
    int32_t SendRendEntityTransforms(int32_t clientSlot, int32_t first, SendQueueEstimate* estimate);
    int32_t SendRendEntityDynamics(int32_t clientSlot, int32_t first, SendQueueEstimate* estimate);
    int32_t SendRASTActionList(int32_t clientSlot, int32_t first, SendQueueEstimate* estimate);
    // Cache hits and misses of SendKEVVRASTData: messages, then bytes.
    const uint64_t* GetRACacheHits() const { return m_raCacheHits; }
    const uint64_t* GetRACacheMisses() const { return m_raCacheMisses; }
    // "SendKEVVRASTData: Cache hit ratio: messages=" hits " (" percent
    // "%) data=" bytes "B (" percent "%)", which the sends print at most
    // every 3 s.
    void PrintRACacheHitRatio() const;

    // Render data from the server (a whole message: header and payload),
    // applied under the streaming mutex in the ingest. Records are read only
    // inside the payload; a partial trailing record is ignored.
    void UseKEVVMessage(const uint8_t* message, bool superseded);
    // RA data whose TSegm or geometry length runs past the message is
    // dropped, counted and reported before anything is stored.
    void UseRAGeometryDataMessage(const uint8_t* message);
    void UseRASTActionMessage(const uint8_t* message, bool superseded);
    void UseRendEntityInfoMessage(const uint8_t* message);
    void UseRAEmptyMarkList(const uint8_t* records, uint64_t length, bool mark);
    void UseRANosurfMarkList(const uint8_t* records, uint64_t length, bool mark);
    // Frees a received state's data (the state stays): 0, or -1.
    int32_t _UseRARemoveRASTData(const RARec& raRec);
    int32_t ForgetKEVVRendNodeCachedStatus(const RARec& raRec, int32_t a, int32_t b, int32_t c, int32_t d, int32_t e,
                                           int32_t f);
    // The client source of a server source, made with its own RAtom stream
    // and live link when new (clientSource -1 allocates one): its index, or
    // -1 when no source or stream could be had.
    int32_t InitGPUClientSource(uint32_t serverSource, const int8_t levels[2], const AABB3i& box,
                                int32_t clientSource);
    int32_t RemoveClientKEVVRendEntity(uint32_t serverEntity);
    int32_t RemoveClientKEVVRendSource(uint32_t serverSource);

    // Emptied at the start of every streaming frame.
    CompressedRACache& GetRACache() { return m_raCache; }
    // The client's received render list, emptied when a frame completes.
    RARecArray& GetRenderList() { return m_renderList; }

    MessageLoader& GetLoader() { return m_loader; }
    std::mutex& GetStreamingMutex() { return m_streamingMutex; }
    SenderMsgIdxConsistencyTest& GetIndexTest() { return m_indexTest; }
    uint64_t GetRASenderCounter() const { return m_raSender.formatLine.seen; }
    const ClientLists& GetClientLists() const { return m_clientLists; }
    StreamingStats& GetStats() { return m_stats; }
    int64_t GetRenderingFrameIdx() const { return m_flowControl.renderingFrameIdx; }
    uint64_t GetNetworkReceiveCount() const { return m_netThreadRecvCount; }
    void SetInactivityTimeouts(float several, float alone)
    {
        m_inactivityTimeouts[0] = several;
        m_inactivityTimeouts[1] = alone;
    }

    // Builds the whole message into the buffer; its length, or a negative
    // value when the buffer cannot grow.
    static int32_t AssembleMessage(const MessageHeader& header, const uint8_t* payload, StreamBuffer& buffer);

    // Sends one payload to the server (clientCount 0) or to each listed
    // client record, compressed once as comprType when that pays (-1: never).
    // 0, or -1 after an assembly failure.
    int32_t SendMessageTo(const int32_t* clientIndices, int32_t clientCount, int16_t type, int16_t comprType,
                          const uint8_t* payload, uint32_t length, SendQueueEstimate* estimate);
    // Hands one finished block to the stream (-1: the client's server) and
    // counts it; the sender index advances for all but DEBUG_TEXT_MESSAGE.
    void SendMsg(int32_t clientIndex, int64_t time, int16_t type, const uint8_t* bytes, uint64_t length);
    void UpdateSendQueueEstimate(MessageHeader& header, SendQueueEstimate* estimate) const;
    // 0 when the buffer holds exactly `hint` decompressed bytes, else -1.
    int32_t DecompressMessageData(const uint8_t* data, uint64_t dataSize, uint64_t hint, StreamBuffer& buffer);

    // Frees the buffers and both compression contexts; EnsureContexts makes
    // the contexts again when streaming restarts.
    void ReleaseBuffers();
    void EnsureContexts();
    bool HasCompressionContext() const { return m_cctx != nullptr; }
    bool HasDecompressionContext() const { return m_dctx != nullptr; }

    uint64_t GetSenderMsgIdx() const { return m_senderMsgIdx; }
    // Leaves one index out, as a lost message would (for probing a peer's
    // index checks).
    void SkipSenderMsgIdx() { ++m_senderMsgIdx; }
    const StreamBuffer& GetAssemblyBuffer() const { return msg_assembly_buff; }
    StreamBuffer& GetDecompressionBuffer() { return msgDecomprBuff; }
    ClientRecord& GetClientRecord(int32_t index) { return m_clients[index]; }
    FlowControl::FlowRecord& GetOwnFlowRecord() { return m_flowControl.ownFlow; }
    const DropCounts& GetDropCounts() const { return m_drops; }
    // The clients whose last resend after a full loader is remembered.
    size_t GetFullLoaderResendCount() const { return m_lastFullLoaderResend.size(); }
    const _CameraInfo& GetLastCameraInfo() const { return lastCameraInfo; }
    const FlowControl::WorstClients& GetWorstClients() const { return m_flowControl.worstClients; }
    FlowControl::Settings& GetSettingsTemplate() { return m_flowControl.settingsTemplate; }
    uint64_t GetCompressionTimeUs() const { return m_compressionTimeUs[0]; }

private:
    void DoServerStreaming(int64_t now);
    void DoClientStreaming(int64_t now);
    // Under the streaming mutex: store one refused sender for the main
    // thread, which marks its record for disconnection.
    void NoteOffence(uint64_t clientId, const char* reason);
    void ApplyOffences();
    void ReportDrop(uint64_t& counter, const char* what, int64_t sender);
    int32_t FindClientRecord(int64_t senderId) const;
    // Drops a client's malformed input: counted, reported, the sender marked.
    void RefuseClientInput(uint64_t& counter, const char* what, int64_t senderId);
    // The payload of a received message, decompressed when its type is the
    // compressed one; nullptr (reported under `source`) when it cannot be.
    const uint8_t* ReceivedPayload(const MessageHeader& header, const uint8_t* message, int16_t comprType,
                                   const char* source, uint64_t& length);
    // A client whose message loader got full lost what it refused: the next
    // server frame treats its slot as a client that left and came back, so
    // that everything is sent again; at most once per 10 s per client (a
    // notice within the 10 s is acted on once they have passed).
    void NoteFullLoader(uint64_t clientId);
    void ResendToClientsWithFullLoaders(int64_t now);

    // Guards what the network thread stores for the main thread: the message
    // loader, the index test, the drop counts, the receive counters and the
    // refused senders. Callers outside take it through GetStreamingMutex.
    std::mutex m_streamingMutex;
    network::IKvServer* m_serverStream = nullptr;
    // Guards the client binding (the stream and the dispatcher), which the
    // owner's thread changes while the stream's receiving thread reads it.
    // The owner's thread reads the stream without it: no other writes it.
    mutable std::mutex m_clientBindingMutex;
    network::ClientStream* m_clientStream = nullptr;
    // The client stream's connection that was acknowledged, by its number
    // (none while it is this value; main thread).
    static constexpr uint64_t kNoConnection = ~uint64_t{0};
    uint64_t m_acknowledgedConnection = kNoConnection;
    ClientRecord m_clients[kMaxClients];
    float m_inactivityTimeouts[2] = {10.0f, 60.0f};
    FlowControl::EngineFlowControl m_flowControl;
    StreamBuffer msgComprBuff;
    StreamBuffer msg_assembly_buff;
    StreamBuffer msgDecomprBuff;
    // The interaction budget that the interaction messages read (as ms).
    int64_t m_interactionBudget[2] = {20000, 0};
    int64_t m_transfSyncLimit = 50000;
    std::vector<EntityTransfRecord> m_transfRecords;
    CompressedRACache m_raCache;
    // Where SendKEVVRASTData builds a state's payload and its compressed form.
    StreamBuffer m_raBuffer;
    // What the RA sender reports: the geometry encoding it named last (a new
    // one is named again) and the states sent since its format line, which
    // it prints for the first and then every 10,000th.
    struct RASenderState
    {
        std::string lastEncoding;
        EveryNth formatLine;
    };
    RASenderState m_raSender;
    uint64_t m_raCacheHits[2] = {0, 0};
    uint64_t m_raCacheMisses[2] = {0, 0};
    int64_t m_lastCacheLine = -1;
    int64_t m_lastRACompressedLine = -1;
    int64_t m_lastBadRAReport = -1;
    RARecArray m_renderList;
    int64_t m_lastTransfUs = 0;
    uint64_t m_lastTransfBytes = 0;
    ClientInteractEventMan m_events;
    InteractionExecutor m_executor;
    uint64_t m_unexecutedEvents = 0;
    int64_t m_lastUnexecutedReport = -1;
    int64_t m_lastMergeReport = -1;
    int64_t m_lastBubbleReport = -1;
    uint64_t m_refusedTransforms = 0;
    uint64_t m_refusedDynamics = 0;
    ClientCommands m_clientCommands;
    LegacyUserRecord m_serverUser;
    int64_t m_lastClientCommandsMs = INT64_MIN / 2;
    PlayerBubbleRecord m_playerBubble;
    uint64_t m_senderMsgIdx = 0;
    ZSTD_CCtx_s* m_cctx = nullptr;
    ZSTD_DCtx_s* m_dctx = nullptr;
    uint64_t m_compressionTimeUs[2] = {0, 0};
    DropCounts m_drops;

    MessageLoader m_loader;
    SenderMsgIdxConsistencyTest m_indexTest;
    ClientLists m_clientLists;
    StreamingStats m_stats;
    MsgOrderingArray msg_ordering_arr;
    uint64_t m_clientRecvCounter = 0;
    // Set (under the streaming mutex) when the receive side is emptied: the
    // next connected client frame restarts the own flow record before it
    // judges anything, on the main thread that alone uses it.
    bool m_ownLinkRestartPending = false;
    // The client stream's connection the last client frame streamed on
    // (main thread).
    uint64_t m_ownLinkConnection = kNoConnection;
    uint64_t m_netThreadRecvCount = 0;
    std::vector<std::pair<uint64_t, std::string>> m_offences;
    std::vector<uint64_t> m_fullLoaderClients;
    std::unordered_map<uint64_t, int64_t> m_lastFullLoaderResend;
    IStreamingRenderer m_noRenderer;
    IVoxelScene m_noScene;
    IStreamingRenderer* m_renderer = &m_noRenderer;
    IVoxelScene* m_scene = &m_noScene;
    bool m_firstFrameCall = true;
    int64_t m_lastIndexLine = -50000000;
    // Where the client stream's states are handled (under m_clientBindingMutex).
    std::shared_ptr<Dispatcher> m_dispatcher;
    int64_t m_lastDropReport = -1;
    double m_lastGoodFrameReport = -1e18;
    double m_badFrameWindowStart = 0.0;
    int32_t m_badFrameWindowCount = 0;
    // The last camera info used from any peer; on a client its useTime is
    // the server's camera time that flow control reads.
    _CameraInfo lastCameraInfo;
    int32_t m_flowReportLevel = 3;
    int64_t m_lastFlowReport = -1;
    int64_t m_lastFlowSummary = -1;
    bool m_periodicStats = false;
    int64_t m_lastPeriodicStats = -1;
    // The summaries of the server's flow step: two in each 4-second period.
    int64_t m_summaryPeriodStart = -1;
    int32_t m_summaryPeriodPrints = 0;
};

// The process's engine.
_KvStreaming& Engine();
} // namespace ke::kvstreaming
