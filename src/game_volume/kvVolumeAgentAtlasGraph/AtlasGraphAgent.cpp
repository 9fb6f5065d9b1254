/*
 * Follows a legacy object to its 32-byte atlas element and hands back a copy. The three overloads
 * form a chain: the attachment list yields a _DbSegmPtr, the pointer and the head yield a level of
 * the atlas-graph layer, and the level and position yield the element's bytes. Each overload
 * either passes control on or reports the break and returns a zeroed element, so a caller has to
 * test state before it uses the boxes.
 */
#include "game_volume/kvVolumeAgentAtlasGraph/AtlasGraphAgent.h"

#include "Core/System/Log.h"
#include "Database/Layer.h"
#include "Database/VLod.h"
#include "game_volume/kvVolumePlotterHead/PlotterHead.h"
#include "kv_t/PrintStream.h"

#include <cstring>
#include <string>

namespace
{
using KEVolume::_AtlasGraph::_Elm;

// The log entries name the agent, not the overload that found the break.
constexpr const char* kFunction = "KEPlotterAgent::_AtlasGraphAgent::GetAtlasElmCopy";

// The log and kvOut are gated separately: a level that ShouldLog turns down still reaches kvOut at
// verbosity 2. The message type goes back to grey at the end so that later output does not keep
// the red or yellow.
void Report(ke::CoreMessageLevel level, int verbosity, const std::string& text)
{
    if (verbosity < 1)
        return;
    if (ke::system::detail::ShouldLog(level))
        ke::system::detail::Log(level, __FILE__, __LINE__, kFunction, std::string_view(text));
    if (verbosity < 2)
        return;
    const bool error = level == ke::CoreMessageLevel::Error;
    kvOut.SetMsgType(error ? kvMsgRed : kvMsgYellow)
        .WriteStr(error ? "Error: " : "")
        .WriteStr(text.c_str())
        .WriteStr("\n")
        .SetMsgType(kvMsgGrey);
}

const char* YesNo(bool value)
{
    return value ? "Yes" : "No";
}
} // namespace

namespace KEPlotterAgent::_AtlasGraphAgent
{
_Elm GetAtlasElmCopy(const KvLegacyAttachment* attachments, _KvVPlotterHead* head, int verbosity)
{
    for (const KvLegacyAttachment* a = attachments; a; a = a->next)
        if (a->tag == KvLegacyAttachment::kAtlasTag)
        {
            if (a->data)
                return GetAtlasElmCopy(static_cast<const _DbSegmPtr*>(a->data), head, verbosity);
            // A tagged attachment without data ends the search too, and gives the same warning as
            // a list without the tag.
            break;
        }
    Report(ke::CoreMessageLevel::Warn, verbosity,
           "_AtlasGraphAgent::GetAtlasElmCopy: Legacy object doesn't reference an atlas elm - does it have any "
           "voxels?");
    return {};
}

_Elm GetAtlasElmCopy(const _DbSegmPtr* dbSegmPtr, _KvVPlotterHead* head, int verbosity)
{
    // A position means something only within its own collection; looked up in another one it could
    // hit an unrelated element.
    if (dbSegmPtr->collectionId != head->collectionId)
    {
        Report(ke::CoreMessageLevel::Error, verbosity,
               fmt::format("_AtlasGraphAgent::GetAtlasElmCopy: dbSegmPtr (collectionId={}) does not reference the "
                           "provided phAtlas (collectionId={})",
                           dbSegmPtr->collectionId, head->collectionId));
        return {};
    }
    const bool hasIndex = head->atlasGraphLayer >= 0;
    ke::database::ILayer* agLayer = hasIndex && head->layerManager
                                        ? head->layerManager->GetLayerChecked(head->atlasGraphLayer)
                                        : nullptr;
    // lodIndex is signed, so negatives are ruled out before the cast, which would turn -1 into
    // 4294967295.
    ke::database::VLod* agLod = agLayer && dbSegmPtr->lodIndex >= 0 &&
                                        static_cast<uint32_t>(dbSegmPtr->lodIndex) < agLayer->GetLodCount()
                                    ? agLayer->GetLod(static_cast<uint32_t>(dbSegmPtr->lodIndex))
                                    : nullptr;
    if (agLod)
        return GetAtlasElmCopy(agLod, dbSegmPtr, verbosity);
    Report(ke::CoreMessageLevel::Error, verbosity,
           fmt::format("_AtlasGraphAgent::GetAtlasElmCopy: Legacy object points to atlas that is not set up "
                       "correctly! atlasGraph:{} layerInfo:{}, agLayer:{} agLod:{}",
                       YesNo(true), YesNo(hasIndex), YesNo(agLayer != nullptr), YesNo(false)));
    return {};
}

_Elm GetAtlasElmCopy(ke::database::VLod* agLod, const _DbSegmPtr* dbSegmPtr, int verbosity)
{
    const int32_t sdp = agLod->GetVoxelShift();
    const int32_t s = sdp + 3;
    // A BT is two voxels wide in x and one in y and z, so x loses one more bit: at voxel shift 4,
    // x = 48 gives cell 1 (48 >> 5) and y = 48 gives cell 3 (48 >> 4).
    const ke::database::CellPos cell{dbSegmPtr->x >> (s - 2), dbSegmPtr->y >> (s - 3), dbSegmPtr->z >> (s - 3)};
    // The x bit that the cell dropped picks the element: 48 >> 4 is 3, so element 1, which starts
    // at byte 32.
    const int32_t element = (dbSegmPtr->x >> sdp) & 1;
    ke::database::ReadBtHandle& handle = agLod->GetCachedBtForRead(cell);
    if (handle.HasBt())
    {
        const uint8_t* bytes = handle.GetBt() + 32 * element;
        if (bytes[0] == 2)
        {
            _Elm copy;
            // Copying the bytes out makes the result independent of the cached handle.
            std::memcpy(&copy, bytes, sizeof copy);
            return copy;
        }
    }
    Report(ke::CoreMessageLevel::Error, verbosity,
           fmt::format("_AtlasGraphAgent::GetAtlasElmCopy: _AtlasGraphAgent::GetAtlasElmCopy: Pos points to "
                       "non-existent atlas elm at pos= {}, {}, {}",
                       dbSegmPtr->x, dbSegmPtr->y, dbSegmPtr->z));
    return {};
}
} // namespace KEPlotterAgent::_AtlasGraphAgent
