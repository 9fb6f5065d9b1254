// The start of a renderer frame: the frame index must follow the last one;
// mismatches are reported at most ten times a minute, the sound case once
// in 3,000 s.

#include "kvRendKEVV/KEVVRenderer.h"
#include "kvRendKEVV/KEVVReportPacing.h"

#include "Core/System/Log.h"
#include "kvRendScene/ConsoleLines.h"
#include "kv_t/NumFormat.h"
#include "kv_t/PrintStream.h"

namespace KERendVolume
{
namespace
{
constexpr int64_t kSoundReportIntervalMs = 3000 * 1000;
// The window opens at a mismatch, and the first mismatch after it has run out opens the next one.
constexpr int64_t kMismatchWindowMs = 60 * 1000;
constexpr int32_t kMismatchReportsPerWindow = 10;
} // namespace

// Checks the incoming index against the last one and then stores it whatever the outcome. A wrong
// index is only reported; the frame goes on.
void _KEVVRenderer::StartFrame(uint64_t frameIndex, uint64_t frameTimeUs)
{
    FrameInfo& info = m_frameInfo;
    const int64_t last = info.lastFrameIndex;
    // Runs on the first call only, before lastFrameIndex is overwritten below. A start value of -1
    // makes 0 the first expected index.
    if (!m_frameInfoChecked)
    {
        m_frameInfoChecked = true;
        if (last == -1)
        {
            kvOut.SetMsgType(kvMsgGreen)
                .WriteStr("_KEVVRenderer::StartFrame: Early anomaly not detected - kevv_rend.frameInfo was initialized "
                          "correctly to be -1\n")
                .SetMsgType(kvMsgGrey);
            KE_LOG_INFO("_KEVVRenderer::StartFrame: Early anomaly not detected - kevv_rend.frameInfo was initialized "
                        "correctly to be -1");
        }
        else
        {
            kvOut.SetMsgType(kvMsgRed)
                .WriteStr("_KEVVRenderer::StartFrame: Possible anomaly detected - kevv_rend.frameInfo doesn't seem to "
                          "be initialized right - it should be -1 but it is starting being ")
                .WriteStr(Grouped(last))
                .WriteStr("\n")
                .SetMsgType(kvMsgGrey);
            KE_LOG_WARN("_KEVVRenderer::StartFrame: Possible anomaly detected - kevv_rend.frameInfo doesn't seem to be "
                        "initialized right - it should be -1 but it is starting being {}",
                        last);
        }
    }

    const int64_t nowMs = m_clock.NowMs();
    const int64_t expected = last + 1;
    const auto incoming = static_cast<int64_t>(frameIndex);
    if (incoming == expected)
    {
        // The sound case occurs on every regular frame, so without this pacing it would flood the
        // console and the log.
        if (ReportDue(nowMs, m_lastSoundFrameReportMs, kSoundReportIntervalMs))
        {
            kvOut.SetMsgType(kvMsgGreen)
                .WriteStr("_KEVVRenderer::StartFrame: Later anomaly not detected - incoming rendFrameIdx seems to be "
                          "correct (")
                .WriteStr(Grouped(incoming))
                .WriteStr("), it was expected to be ")
                .WriteStr(Grouped(expected))
                .WriteStr("\n")
                .SetMsgType(kvMsgGrey);
            KE_LOG_INFO("_KEVVRenderer::StartFrame: Later anomaly not detected - incoming rendFrameIdx seems to be "
                        "correct ({}), it was expected to be {}",
                        incoming, expected);
        }
    }
    else
    {
        // The INT64_MIN test stands first because subtracting that value from the clock would
        // overflow.
        if (m_mismatchWindowStartMs == INT64_MIN || nowMs - m_mismatchWindowStartMs >= kMismatchWindowMs)
        {
            m_mismatchWindowStartMs = nowMs;
            m_mismatchReports = 0;
        }
        // Mismatches beyond the tenth in a window pass silently.
        if (m_mismatchReports < kMismatchReportsPerWindow)
        {
            ++m_mismatchReports;
            kvOut.SetMsgType(kvMsgRed)
                .WriteStr("_KEVVRenderer::StartFrame: Possible anomaly detected - incoming rendFrameIdx seems to be "
                          "wrong - it was expected to be ")
                .WriteStr(Grouped(expected))
                .WriteStr(" but is ")
                .WriteStr(Grouped(incoming))
                .WriteStr("\n")
                .SetMsgType(kvMsgGrey);
            KE_LOG_WARN("_KEVVRenderer::StartFrame: Possible anomaly detected - incoming rendFrameIdx seems to be "
                        "wrong - it was expected to be {} but is {}",
                        expected, incoming);
        }
    }

    // The current time must be saved before it is overwritten. The incoming index becomes the new
    // base even after a mismatch, so one jump is reported once: with 5 as the last index, 9 is
    // reported and 10 is then accepted.
    info.previousFrameTimeUs = info.currentFrameTimeUs;
    info.lastFrameIndex = incoming;
    info.currentFrameTimeUs = frameTimeUs;
    m_frameIndex = frameIndex;
}

// Packs the state of eight children into 16 bits, two per child with child 0 lowest. Masks 0x01,
// 0x02 and 0x04 in parameter order give child 0 state 1, child 1 state 2 and child 2 state 3, so
// the code is 1 + 8 + 48 = 57.
uint16_t _KEVVRenderer::EncodeChildStateCode(uint8_t octEmpty, uint8_t dataWithoutGeometry, uint8_t dataWithGeometry)
{
    uint16_t code = 0;
    for (uint32_t i = 0; i < 8; ++i)
    {
        // The masks may overlap: geometry wins over data without geometry, which wins over empty.
        // A child in none of them gets 0.
        const uint32_t state = (dataWithGeometry >> i & 1) ? 3 : (dataWithoutGeometry >> i & 1) ? 2 : (octEmpty >> i & 1);
        code = static_cast<uint16_t>(code | state << (2 * i));
    }
    return code;
}

} // namespace KERendVolume
