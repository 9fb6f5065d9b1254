/*
 * Builds, sends and unpacks streaming messages. SendMessageTo fills a header, compresses the
 * payload where that saves enough, has AssembleMessage join header, payload and check word into
 * one block, and passes the block to SendMsg, which hands it to the client stream or the server
 * stream. For a list of clients the block is built again for each one, since the header carries
 * values of that client. DecompressMessageData reverses the compression step. The compression and
 * assembly buffers are reused from message to message, and the throttling state of the reports is
 * shared by the whole process.
 */
#include "game_core/kvStreaming.h"

#include "Core/File/XFile.h"
#include "Core/System/KELog.h"
#include "Core/System/Log.h"
#include "Core/Thread/Mutex.h"
#include "Network/Stream/ClientStream.h"
#include "Network/Stream/IKvServer.h"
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
// Keeps the repeated reports of the send path apart from each other, so that a flood of one kind
// does not use up the turn of another. The three totals only grow; the ratio line therefore
// describes all compressed messages so far, not the latest interval.
struct SendReports
{
    bool largeBanner = false;
    bool firstIndexChecked = false;
    EveryNth compressionFailed;
    EveryNth poorRatio;
    EveryNth clientSize;
    EveryNth serverSize;
    uint64_t compressedCount = 0;
    uint64_t uncompressedBytes = 0;
    uint64_t compressedBytes = 0;
    // In milliseconds. It means nothing until ratioLinePrinted is set, which lets the first line
    // through whatever the clock reads.
    int64_t lastRatioLine = 0;
    bool ratioLinePrinted = false;
};

// A function-local static, so every _KvStreaming object in the process reports through the same
// counters and one-time flags.
SendReports& StreamSendReports()
{
    static SendReports reports;
    return reports;
}

// The count does double duty: it also sets how long the next warning has to wait, see
// WarnSuspiciousUpsize.
struct UpsizeThrottle
{
    // Guards the count and the time of the last warning, shared by every sender.
    Mutex lock;
    uint64_t warnings KE_GUARDED_BY(lock) = 0;
    double last KE_GUARDED_BY(lock) = 0.0;
};
} // namespace

namespace detail
{
// Logs an unusually large buffer request, each time after a longer pause than before. A null
// sourceFile is allowed and is printed as "unknown".
void WarnSuspiciousUpsize(uint64_t bytes, const char* sourceFile, uint32_t sourceLine)
{
    static UpsizeThrottle throttle;
    const double now = StreamingClock::Get().NowSeconds();
    {
        ke::MutexLock guard(throttle.lock);
        // The required pause in seconds is the number of warnings given plus one: after the first
        // warning the next needs 2 s, after the fifth 6 s. A suppressed call changes neither the
        // count nor the time, so steady calls cannot put off the next warning forever.
        if (throttle.warnings > 0 && now - throttle.last < static_cast<double>(throttle.warnings + 1))
            return;
        ++throttle.warnings;
        throttle.last = now;
    }
    // Logged after the guard's scope has ended, so other senders do not wait for the log while it
    // is written.
    KE_LOG_WARN("Warning: _tNonShrinkingBuffer::Upsize: Detected a suspicious size of {} bytes to be allocated from {} "
                "on line {}",
                bytes, sourceFile != nullptr ? sourceFile : "unknown", sourceLine);
}
} // namespace detail

// Lays out one message in the buffer: header first, payload right behind it, check word in the
// last four bytes. Returns the whole size in bytes, or the negative result of the failed Upsize,
// so callers test for a value below zero. The block is overwritten by the next message assembled
// in the same buffer.
int32_t _KvStreaming::AssembleMessage(const MessageHeader& header, const uint8_t* payload, StreamBuffer& buffer)
{
    // Size alone does not stop a message here. The starred banner appears once per process, while
    // the log line is written for every such message.
    if (header.dataSize > kLargePayloadBytes)
    {
        SendReports& reports = StreamSendReports();
        if (!reports.largeBanner)
        {
            reports.largeBanner = true;
            const std::string stars(108, '*');
            kvOut.SetMsgType(kvMsgYellow)
                .WriteStr(stars.c_str())
                .WriteStr("\nWarning: _KvStreaming::AssembleMessage: Assembling message ")
                .WriteStr(MessageTypeName(header.type))
                .WriteStr(" with data size=")
                .WriteStr(Grouped(header.dataSize))
                .WriteStr("B - seems a bit too large!\n")
                .WriteStr(stars.c_str())
                .WriteStr("\n")
                .SetMsgType(kvMsgGrey);
        }
        KE_LOG_WARN("_KvStreaming::AssembleMessage: Assembling message {} with data size={}B - seems a bit too large!",
                    MessageTypeName(header.type), header.dataSize);
    }
    const uint64_t total = WholeMessageBytes(header.dataSize);
    const int grown = buffer.Upsize(total, true, __FILE__, __LINE__, kSuspiciousBytes);
    if (grown < 0)
        return grown;
    uint8_t* block = buffer.Bytes();
    // The tail is cleared before the copies, not after, because clearing it later could wipe
    // payload bytes that reach into the last eight. Whatever the payload leaves uncovered there is
    // then zero and not a remnant of an earlier message in this reused buffer.
    std::memset(block + total - 8, 0, 8);
    std::memcpy(block, &header, kMessageHeaderBytes);
    // An empty message may come with a null payload, which must not reach memcpy.
    if (header.dataSize > 0)
        std::memcpy(block + kMessageHeaderBytes, payload, header.dataSize);
    // Computed once header and payload are in place, and stored last. Any later change to the
    // block would no longer match the word, so header fields have to be final before this call.
    const uint32_t check = ComputeCheckWord(block, total);
    std::memcpy(block + total - 4, &check, 4);
    return static_cast<int32_t>(total);
}

// Models the send queue as draining at estimate->rate bytes per second and writes the expected
// wait into the header. Say the last message had 1000 bytes with 500 queued before it, the rate is
// 10000 and 0.1 s have passed: 1500 - 1000 leaves 500 bytes. A new message of 200 bytes then gives
// (500 + 200) / 10000 = 0.07 s, sent as 70 ms.
void _KvStreaming::UpdateSendQueueEstimate(MessageHeader& header, SendQueueEstimate* estimate) const
{
    // The caller reuses one header for several clients, so the field is cleared first; without an
    // estimate it stays 0.
    header.sendQueueDelayMs = 0;
    if (estimate == nullptr)
        return;
    const uint64_t size = static_cast<uint64_t>(header.dataSize) + kMessageHeaderBytes;
    const double t = static_cast<double>(EngineNowUs()) * 1e-6;
    // Uses lastSize, queued and lastTime as the previous message left them, so it has to come
    // before the updates below. After a long pause the result is negative, and the queue then
    // counts as empty.
    const double left = static_cast<double>(estimate->lastSize + estimate->queued) - (t - estimate->lastTime) * estimate->rate;
    const uint64_t queued = left > 0.0 ? static_cast<uint64_t>(left) : 0;
    estimate->total += size;
    estimate->count += 1;
    estimate->lastSize = size;
    estimate->queued = queued;
    estimate->lastTime = t;
    estimate->delay = estimate->rate > 0.0 ? static_cast<double>(queued + size) / estimate->rate : 1e9;
    const double ms = estimate->delay * 1000.0;
    // Limited to 0 to 10000 before the cast, because a double outside the range of uint16_t has no
    // defined conversion.
    header.sendQueueDelayMs = static_cast<uint16_t>(ms >= 10000.0 ? 10000.0 : (ms > 0.0 ? ms : 0.0));
}

// Sends one payload to the listed clients, or to the server when clientCount is 0. comprType is
// the type the message takes on if it is compressed, and -1 forbids compression. Returns 0, or -1
// as soon as one assembly fails; clients earlier in the list have had their message by then.
int32_t _KvStreaming::SendMessageTo(const int32_t* clientIndices, int32_t clientCount, int16_t type,
                                    int16_t comprType, const uint8_t* payload, uint32_t length,
                                    SendQueueEstimate* estimate)
{
    SendReports& reports = StreamSendReports();
    MessageHeader header;
    header.sendTime = static_cast<uint64_t>(EngineNowUs());
    header.senderMsgIdx = m_senderMsgIdx;
    header.type = type;
    header.sendQueueDelayMs = 0;
    FlowControl::DefaultFlowWord(&header.flowWord);
    header.dataSize = length;
    // Keeps the original length even when compression replaces dataSize below. In a message sent
    // plain the two fields are equal.
    header.uncomprDataSizeHint = length;

    const uint8_t* body = payload;
    if (comprType != -1 && length >= kMinCompressedLength && m_cctx != nullptr)
    {
        // Compression has to save about a tenth to be used: a payload of 2000 bytes must shrink to
        // 1800 or less.
        const uint64_t limit = static_cast<uint64_t>(static_cast<float>(length) * 0.9f);
        // If the buffer cannot be had, the whole compression step is skipped and the message goes
        // out plain, as body still points at the caller's payload.
        if (msgComprBuff.Upsize(limit + 1024, true, __FILE__, __LINE__, kSuspiciousBytes) == 0)
        {
            const int64_t start = StreamingClock::Get().NowUs();
            const size_t result = ZSTD_compressCCtx(m_cctx, msgComprBuff.Bytes(), limit, payload, length,
                                                    kCompressionLevel);
            const uint64_t spent = static_cast<uint64_t>(StreamingClock::Get().NowUs() - start);
            m_compressionTimeUs[0] += spent;
            m_compressionTimeUs[1] += spent;
            // zstd is told that only limit bytes are available, so a result that would not fit
            // comes back as an error. Data that hardly compresses can therefore land here too, and
            // is sent plain like any other failure.
            if (ZSTD_isError(result))
            {
                if (reports.compressionFailed.Pass(1000))
                    kvOut.SetMsgType(kvMsgYellow)
                        .WriteStr("Warning: _KvStreaming::SendMessageTo: ZSTD compression failed with source data size=")
                        .WriteUInt64(length)
                        .WriteStr(" and max compressed data size=")
                        .WriteUInt64(limit)
                        .WriteStr(".\n")
                        .SetMsgType(kvMsgGrey);
            }
            else if (result < 1 || result > limit)
            {
                if (reports.poorRatio.Pass(1000))
                    kvOut.WriteStr("_KvStreaming::SendMessageTo: Message ")
                        .WriteStr(MessageTypeName(type))
                        .WriteStr(" compressed poorly from ")
                        .WriteUInt64(length)
                        .WriteStr("B to ")
                        .WriteUInt64(result)
                        .WriteStr("B (ratio=")
                        .WriteStr(Percent(static_cast<double>(result) * 100.0 / std::max<double>(length, 1)))
                        .WriteStr("%) - sending non-compressed.\n");
            }
            else
            {
                // From here on the header describes the compressed form, while the parameter type
                // keeps the original one. SendMsg and the failure text below are given the
                // original.
                header.type = comprType;
                header.dataSize = static_cast<uint32_t>(result);
                body = msgComprBuff.Bytes();
                reports.compressedCount += 1;
                reports.uncompressedBytes += length;
                reports.compressedBytes += result;
                const int64_t nowMs = EngineNowUs() / 1000;
                // At most one line in ten seconds. The percentage is what remains of the original
                // size, so 1000 bytes packed into 250 print as 25.0.
                if (!reports.ratioLinePrinted || nowMs - reports.lastRatioLine >= 10000)
                {
                    reports.ratioLinePrinted = true;
                    reports.lastRatioLine = nowMs;
                    kvOut.SetMsgType(kvMsgWhite)
                        .WriteStr("SendMessageTo: ")
                        .WriteUInt64(reports.compressedCount)
                        .WriteStr(" msg (mostly RA_ACTION_COMPR_LIST) compressed ")
                        .WriteUInt64(reports.uncompressedBytes)
                        .WriteStr("B -> ")
                        .WriteUInt64(reports.compressedBytes)
                        .WriteStr("B (")
                        .WriteStr(Percent(static_cast<double>(reports.compressedBytes) * 100.0 /
                                          std::max<double>(static_cast<double>(reports.uncompressedBytes), 1)))
                        .WriteStr("%).\n")
                        .SetMsgType(kvMsgGrey);
                }
            }
        }
    }

    // Captures by reference, so it prints the header as it is at the moment of failure: after
    // compression dataSize is the compressed size and the hint the original one.
    auto failed = [&]() {
        kvOut.SetMsgType(kvMsgRed)
            .WriteStr("Error: _KvStreaming::SendMessageTo: Failed to assemble '")
            .WriteStr(MessageTypeName(type))
            .WriteStr("' message with size=")
            .WriteUInt(header.dataSize)
            .WriteStr("and uncompr. size hint=")
            .WriteUInt(header.uncomprDataSizeHint)
            .WriteStr("\n")
            .SetMsgType(kvMsgGrey);
        return -1;
    };

    // The path to the server carries this side's own flow word. The estimate is not touched here,
    // so the queue delay in the header remains 0.
    if (clientCount == 0)
    {
        header.flowWord = m_flowControl.ownFlow.PackedWord();
        const int32_t total = AssembleMessage(header, body, msg_assembly_buff);
        if (total < 0)
            return failed();
        if (reports.clientSize.Pass(1000))
            kvOut.WriteStr(MessageTypeName(header.type))
                .WriteStr(" whole message size=")
                .WriteStr(Grouped(static_cast<uint64_t>(total)))
                .WriteStr(" B)\n");
        SendMsg(-1, static_cast<int64_t>(header.sendTime), type, msg_assembly_buff.Bytes(), total);
        return 0;
    }
    for (int32_t k = 0; k < clientCount; ++k)
    {
        const int32_t index = clientIndices[k];
        // Checked before the index is used on m_clients. A bad index is passed over without a
        // report and does not turn the result into a failure.
        if (index < 0 || index >= kMaxClients)
            continue;
        header.flowWord = m_clients[index].flow.PackedWord();
        // All clients share one estimate, so each copy sent is added to the queue that the next
        // client's copy has to wait behind.
        UpdateSendQueueEstimate(header, estimate);
        const int32_t total = AssembleMessage(header, body, msg_assembly_buff);
        if (total < 0)
            return failed();
        if (reports.serverSize.Pass(1000))
            kvOut.WriteStr(MessageTypeName(header.type))
                .WriteStr(" whole message size=")
                .WriteStr(Grouped(static_cast<uint64_t>(total)))
                .WriteStr(" B)\n");
        SendMsg(index, static_cast<int64_t>(header.sendTime), type, msg_assembly_buff.Bytes(), total);
    }
    return 0;
}

// Hands finished bytes to the network: index -1 goes to the server, other indices to the client in
// that record. Text messages have no header, so they skip the index check, the flow reports and
// the index count. If the needed stream is absent or the index is out of range, nothing is sent.
void _KvStreaming::SendMsg(int32_t clientIndex, int64_t time, int16_t type, const uint8_t* bytes, uint64_t length)
{
    SendReports& reports = StreamSendReports();
    const bool text = type == DEBUG_TEXT_MESSAGE;
    MessageHeader header;
    // Only raw bytes arrive here, so the message index needed for the flow reports is read back
    // out of them.
    if (!text && length >= kMessageHeaderBytes)
        std::memcpy(&header, bytes, sizeof header);
    // Looks at the first message with a header in the whole process and never again. A wrong index
    // is only logged; the message still goes out. The two type names in the log differ when the
    // message was compressed, since the header then holds the compressed type.
    if (!text && !reports.firstIndexChecked)
    {
        reports.firstIndexChecked = true;
        if (header.senderMsgIdx != 0)
            KE_LOG_ERROR("The first message that's being sent from this sender has the wrong index {} instead of 0 - "
                         "clientCtxIdx is {}, messageType is {} (vs {}), messageSize {}",
                         header.senderMsgIdx, clientIndex, MessageTypeName(type), MessageTypeName(header.type),
                         length);
    }
    const auto kind = text ? NetMsgType::Text : NetMsgType::Normal;
    KELog& log = KELog::Get();
    if (clientIndex == -1)
    {
        if (m_clientStream != nullptr &&
            m_clientStream->GetClientState() == network::ClientStream::ClientState::Connected)
        {
            if (!text)
                m_flowControl.ownFlow.ReportSentMessage(m_flowControl.renderingFrameIdx, header.senderMsgIdx, time,
                                                        length, type);
            m_clientStream->SendMsg(kind, network::MessagePriority::Voxel, XFile(bytes, length));
            // Static, so the strings are built on the first send and not for every message.
            static const std::string names[] = {"KvClient/Messages Sent", "KvClient/Messages Sent per Sec",
                                                "KvClient/Data Size Sent", "KvClient/Data Size Sent per Sec",
                                                "KvClient/Data Size Sent per Sec * 8"};
            const auto size = static_cast<float>(length);
            log.AddValue(names[0], 1.0f);
            log.AddCounter(names[1], 1.0f);
            log.AddValue(names[2], size);
            log.AddCounter(names[3], size);
            // The same data as the entry before it, counted in bits: 1000 bytes add 8000.
            log.AddCounter(names[4], size * 8.0f);
        }
    }
    else if (m_serverStream != nullptr && clientIndex >= 0 && clientIndex < kMaxClients)
    {
        ClientRecord& client = m_clients[clientIndex];
        if (!text)
        {
            // The server books each message twice, in its own flow and in that of the receiving
            // client. A message to three clients thus adds three entries to ownFlow and one to
            // each client.
            m_flowControl.ownFlow.ReportSentMessage(m_flowControl.renderingFrameIdx, header.senderMsgIdx, time, length,
                                                    type);
            client.flow.ReportSentMessage(m_flowControl.renderingFrameIdx, header.senderMsgIdx, time, length, type);
        }
        m_serverStream->SendMsg(client.clientId, kind, network::MessagePriority::Voxel, XFile(bytes, length));
        static const std::string names[] = {"KvServer/Messages Sent", "KvServer/Messages Sent per Sec",
                                            "KvServer/Data Size Sent", "KvServer/Data Size Sent per Sec"};
        const auto size = static_cast<float>(length);
        log.AddValue(names[0], 1.0f);
        log.AddCounter(names[1], 1.0f);
        log.AddValue(names[2], size);
        log.AddCounter(names[3], size);
    }
    if (!text)
        ++m_senderMsgIdx;
}

// Unpacks a compressed payload into buffer. Returns 0 only if exactly hint bytes came out; on -1
// the buffer's contents must not be used. The hint is checked before any memory is asked for, so
// an absurd size in a message cannot cause a huge allocation.
int32_t _KvStreaming::DecompressMessageData(const uint8_t* data, uint64_t dataSize, uint64_t hint,
                                            StreamBuffer& buffer)
{
    if (m_dctx == nullptr)
    {
        kvOut.SetMsgType(kvMsgRed)
            .WriteStr("_KvStreaming::DecompressMessageData: ZSTD decompression context not ready - can't decompress "
                      "message.\n")
            .SetMsgType(kvMsgGrey);
        KE_LOG_ERROR("_KvStreaming::DecompressMessageData: ZSTD decompression context not ready - can't decompress "
                     "message");
        return -1;
    }
    // A hint is the exact size the payload must decode to; none above the
    // largest any message type may have is believed.
    if (hint == 0 || hint > kSuspiciousBytes)
    {
        ++m_drops.badHint;
        kvOut.SetMsgType(kvMsgRed)
            .WriteStr("_KvStreaming::DecompressMessageData: Refused uncompressed size hint of ")
            .WriteUInt64(hint)
            .WriteStr("B.\n")
            .SetMsgType(kvMsgGrey);
        return -1;
    }
    buffer.used = 0;
    // The spare 128 bytes let a slightly longer frame decode to its end. With a hint of 1000, a
    // frame of 1050 bytes fits into the 1128 requested and is then refused by the comparison
    // below.
    const uint64_t want = hint + 128;
    if (buffer.Upsize(want, false, __FILE__, __LINE__, kSuspiciousBytes) != 0)
    {
        kvOut.SetMsgType(kvMsgRed)
            .WriteStr("_KvStreaming::DecompressMessageData: Failed to upsize helper buffer for decompressed data to "
                      "approx ")
            .WriteUInt64(want)
            .WriteStr("B.\n")
            .SetMsgType(kvMsgGrey);
        KE_LOG_ERROR("_KvStreaming::DecompressMessageData: Failed to upsize helper buffer for decompressed data to "
                     "approx {}B.",
                     want);
        return -1;
    }
    // zstd writes into the buffer's whole capacity, so a frame that decodes
    // to more than the hint is seen as a size mismatch, never an overrun.
    const size_t decoded = ZSTD_decompressDCtx(m_dctx, buffer.Bytes(), buffer.ByteCapacity(), data, dataSize);
    // Damaged or cut-off frames end here, as do those that need more room than the buffer's
    // capacity.
    if (ZSTD_isError(decoded))
    {
        kvOut.SetMsgType(kvMsgRed)
            .WriteStr("_KvStreamingDecompress: Failed to decompress ZSTD compressed message data of size ")
            .WriteUInt64(dataSize)
            .WriteStr("B (decompressed size should be ")
            .WriteUInt64(hint)
            .WriteStr("B).\n")
            .SetMsgType(kvMsgGrey);
        KE_LOG_ERROR("_KvStreamingDecompress: Failed to decompress ZSTD compressed message data of size {}B "
                     "(decompressed size should be {}B)",
                     dataSize, hint);
        return -1;
    }
    // Too short is refused as well as too long: 990 bytes decoded for a hint of 1000 mean that the
    // frame and its header disagree.
    if (decoded != hint)
    {
        kvOut.SetMsgType(kvMsgRed)
            .WriteStr("_KvStreaming::DecompressMessageData: Failed to decompress data properly - decoded size ")
            .WriteUInt64(decoded)
            .WriteStr("B doesn't match original uncompressed size ")
            .WriteUInt64(hint)
            .WriteStr("B.\n")
            .SetMsgType(kvMsgGrey);
        KE_LOG_ERROR("_KvStreaming::DecompressMessageData: Failed to decompress data properly - decoded size {}B "
                     "doesn't match original uncompressed size {}B",
                     decoded, hint);
        return -1;
    }
    return 0;
}
} // namespace ke::kvstreaming
