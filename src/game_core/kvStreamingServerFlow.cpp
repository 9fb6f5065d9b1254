/*
 * Works out per-client counter differences and runs one flow control pass over the connected
 * clients. In that pass the volume, silence and lag estimates are updated first, then the limits
 * are adjusted, and only after Combine do the worst-client tally and the renderer read the
 * summary. The tally decides afterwards whether a summary is printed and whether unresponsive
 * clients are dropped.
 */
#include "game_core/kvStreaming.h"

namespace ke::kvstreaming
{
void _KvStreaming::UpdateClientCounterDeltas()
{
    for (ClientRecord& rec : m_clients)
    {
        // A released record still gets its deltas; only free ones are skipped.
        if (rec.clientId == kFreeClientId)
            continue;
        for (int k = 0; k < 10; ++k)
        {
            rec.counterDeltas[k] = rec.counters[k] - rec.previousCounters[k];
            rec.previousCounters[k] = rec.counters[k];
        }
    }
}

void _KvStreaming::UpdateClientsFlowControl(int64_t now)
{
    m_flowControl.worstClients = FlowControl::WorstClients{};
    bool report = false;
    if (m_flowReportLevel >= 10)
        report = true;
    else if (m_flowReportLevel >= 1)
    {
        // The gap between reports shrinks with the cube of the level: level 9 gives k = 4 and a
        // gap of 64,000, level 1 gives k = 36 and 46,656,000.
        const int64_t k = (10 - m_flowReportLevel) * 4;
        if (m_lastFlowReport < 0 || now - m_lastFlowReport > k * k * k * 1000)
        {
            report = true;
            m_lastFlowReport = now;
        }
    }
    int32_t inUse = 0;
    for (int32_t i = 0; i < kMaxClients; ++i)
    {
        ClientRecord& rec = m_clients[i];
        if (!rec.InUse())
            continue;
        ++inUse;
        FlowControl::FlowRecord& flow = rec.flow;
        flow.dataVolume.Update(now, static_cast<int64_t>(flow.BytesSent()), flow.settings);
        flow.silence.Update(now, rec.camera.useTime, flow.settings);
        flow.lag.Update(now, flow.lagStats, flow.peerReport, flow.settings);
        flow.dataVolume.AdjustLimits(now, flow.history, flow.peerReport, flow.settings, report, i, rec.clientId);
        flow.Combine();
        m_flowControl.worstClients.Add(i, flow.silence, flow.lag, flow.summary, flow.settings);
        const int32_t state = flow.summary.finalState >= 1 && flow.summary.finalState <= 3 ? flow.summary.finalState : 0;
        m_renderer->SetClientFlowControl(i, static_cast<uint8_t>(state), flow.summary.finalFraction,
                                         flow.dataVolume.balance > 0 ? flow.dataVolume.balance : 0);
    }
    if (m_flowControl.worstClients.jammingCount + m_flowControl.worstClients.stallingCount > 0)
    {
        // At most two summaries per period of 4,000,000. A new period starts with the first jam or
        // stall after the old one ran out.
        if (m_summaryPeriodStart < 0 || now - m_summaryPeriodStart >= 4'000'000)
        {
            m_summaryPeriodStart = now;
            m_summaryPeriodPrints = 0;
        }
        if (m_summaryPeriodPrints < 2)
        {
            ++m_summaryPeriodPrints;
            DebugPrintClientsFlowControlSummary();
        }
    }
    if (m_flowControl.worstClients.stallingCount > 0)
        DisconnectUnresponsiveClients(inUse);
}
} // namespace ke::kvstreaming
