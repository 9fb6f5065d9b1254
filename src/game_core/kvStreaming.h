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

#include "game_core/NonShrinkingBuffer.h"
#include "game_core/kvStreamingClock.h"
#include "game_core/kvStreamingFlowControl.h"
#include "game_core/kvStreamingServerClient.h"
#include "game_core/kvStreamingTypes.h"

#include <cstdint>
#include <mutex>

struct ZSTD_CCtx_s;
struct ZSTD_DCtx_s;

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
};

class _KvStreaming
{
public:
    static constexpr int32_t kCompressionLevel = 5;
    static constexpr uint32_t kMinCompressedLength = 60;

    _KvStreaming();
    ~_KvStreaming();
    _KvStreaming(const _KvStreaming&) = delete;
    _KvStreaming& operator=(const _KvStreaming&) = delete;

    // The engine clock (µs since the engine was built) and the arrival clock
    // that stamps stored messages.
    int64_t EngineNowUs() const { return m_engineClock.ElapsedUs(); }
    int64_t ArrivalNowUs() const { return m_arrivalClock.ElapsedUs(); }

    void SetServerStream(network::IKvServer* server) { m_serverStream = server; }
    network::IKvServer* GetServerStream() const { return m_serverStream; }
    void SetClientStream(network::ClientStream* stream) { m_clientStream = stream; }
    network::ClientStream* GetClientStream() const { return m_clientStream; }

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
    const StreamBuffer& GetAssemblyBuffer() const { return msg_assembly_buff; }
    StreamBuffer& GetDecompressionBuffer() { return msgDecomprBuff; }
    ClientRecord& GetClientRecord(int32_t index) { return m_clients[index]; }
    FlowControl::FlowRecord& GetOwnFlowRecord() { return m_ownFlow; }
    const DropCounts& GetDropCounts() const { return m_drops; }
    uint64_t GetCompressionTimeUs() const { return m_compressionTimeUs[0]; }

private:
    std::mutex m_streamingMutex;
    network::IKvServer* m_serverStream = nullptr;
    network::ClientStream* m_clientStream = nullptr;
    ClientRecord m_clients[kMaxClients];
    float m_inactivityTimeouts[2] = {10.0f, 60.0f};
    FlowControl::Settings m_settingsTemplate;
    FlowControl::FlowRecord m_ownFlow;
    int64_t m_renderingFrameIdx = -1;
    StreamingStopwatch m_engineClock;
    StreamingStopwatch m_arrivalClock;
    StreamBuffer msgComprBuff;
    StreamBuffer msg_assembly_buff;
    StreamBuffer msgDecomprBuff;
    // The interaction budget that the interaction messages read (as ms).
    int64_t m_interactionBudget[2] = {20000, 0};
    int64_t m_transfSyncLimit = 50000;
    uint64_t m_senderMsgIdx = 0;
    ZSTD_CCtx_s* m_cctx = nullptr;
    ZSTD_DCtx_s* m_dctx = nullptr;
    uint64_t m_compressionTimeUs[2] = {0, 0};
    DropCounts m_drops;
};

// The process's engine.
_KvStreaming& Engine();
} // namespace ke::kvstreaming
