/*
 * Connects a project collection to loaded voxel layers and runs incoming client edits on the core.
 * DemoBindCollection fills the head's layer slots, LOD count and pens, which edits then rely on.
 * The installed executor refreshes the client records from the stream before each event, then
 * passes the event on with its connection.
 */
#include "proj_demo_interact/ServerInteraction.h"

#include "proj_demo_interact/ClientInteractEvent.h"
#include "proj_demo_interact/ProjCore.h"

#include "Database/Layer.h"
#include "game_core/kvStreaming.h"
#include "game_volume/kvVolumePlotterHead/PlotterHead.h"

#include <algorithm>
#include <array>
#include <string>

bool DemoBindCollection(_KvProjCore& core, int32_t id, ke::database::LayerManager& manager)
{
    _KvVPlotterHead* head = core.Collection(id);
    if (head == nullptr)
        return false;
    head->Init(id, nullptr, &manager, "");
    for (int slot = 0; const char* name = _KvVPlotterHead::GetStdLayerName(slot); ++slot)
    {
        uint32_t index = manager.FindLayerIndex(name, int32_t(ke::database::LayerNameMatch::Exact));
        // A collection's head names its layers "<head>/<standard name>".
        if (index == 0xFFFFFFFFu)
            index = manager.FindLayerIndex((std::string("/") + name).c_str(),
                                           int32_t(ke::database::LayerNameMatch::Suffix));
        // -1 marks a standard layer the manager lacks, which is no failure by itself unless it is
        // slot 0.
        head->slotLayer[size_t(slot)] = index == 0xFFFFFFFFu ? -1 : int32_t(index);
    }
    ke::database::ILayer* volume = manager.GetLayerChecked(head->slotLayer[0]);
    if (!volume || volume->GetLodCount() == 0)
        return false;
    // Set ahead of BindPens, and cut to the head's record capacity when the volume has more LODs.
    head->lodRecordCount = std::min<int32_t>(_KvVPlotterHead::kLodRecordCount, int32_t(volume->GetLodCount()));
    head->BindPens();
    head->SetPenAabbs({0, 0, 0}, {kDemoPenHalfExtent, kDemoPenHalfExtent, kDemoPenHalfExtent}, 0);
    return true;
}

void DemoServeClientInteractEvents(ke::kvstreaming::_KvStreaming& engine, _KvProjCore& core)
{
    engine.SetInteractionExecutor([&engine, &core](const ClientInteractEvent& event, int64_t connection) {
        std::array<uint64_t, kDemoClientRecords>& gids = core.interaction.clientGids;
        // Cleared for each event, so the GID of a client that has left does not linger in its
        // record. Indices outside 0 to 63 have no record and are skipped.
        gids.fill(kDemoNoClient);
        const ke::kvstreaming::ClientLists& clients = engine.GetClientLists();
        for (int32_t i = 0; i < clients.currentCount; ++i)
            if (clients.current[i].index >= 0 && clients.current[i].index < kDemoClientRecords)
                gids[size_t(clients.current[i].index)] = clients.current[i].id;
        DemoExecuteClientInteractEvent(core, connection, event);
    });
}
