#pragma once

// The legacy physics object at an index of the one object world, or null
// where the index holds none; the voxel-database segment its "mxv" part
// points to, and the levels of an atlas element record; the mover through
// which a server's renderer places these objects where its clients' entity
// transforms put them.

#include "game_volume/kvVolumeAgentAtlasGraph/AtlasGraphAgent.h"
#include "kvPhys/ObjWorld.h"
#include "kvPhys/QvObj2.h"
#include "kvRendKEVV/KEVVRenderer.h"

#include <cstdint>

namespace ke::studio
{
inline _QvObj2_* LegacyObject(int32_t index) { return QvObjArray::GetValid(QvObjWorld::Get().objects, index); }

inline const _DbSegmPtr* AtlasSegmentOf(const _QvObj2_& object)
{
    for (const auto* link = object.specialProps; link; link = link->next)
        if (uint32_t(link->value.tag) == KvLegacyAttachment::kAtlasTag)
            return static_cast<const _DbSegmPtr*>(link->value.userData);
    return nullptr;
}

// The element's terminal level: a signed 7-bit number.
inline int32_t TerminalLevelOf(const KEVolume::_AtlasGraph::_Elm& elm)
{
    return int32_t(int8_t(uint8_t(elm.terminalLevel << 1))) >> 1;
}

// The element's data-entry SDP and the LOD of its whole root BT element:
// the two signed bytes after its kind.
inline int32_t EntrySdpOf(const KEVolume::_AtlasGraph::_Elm& elm) { return int8_t(elm.unused1[0]); }
inline int32_t RootBtLevelOf(const KEVolume::_AtlasGraph::_Elm& elm) { return int8_t(elm.unused1[1]); }

// Rows 0-2 the object's axes, row 3 its position (DC); identity for an
// object without a frame.
TMatrix4<float> LegacyTransform(const _QvObj2_& object);
// Links the entity to the legacy object with the object's transform,
// pivoted about the centre of the entity's box.
void SetLegacyTransform(KERendVolume::_KEVVRenderer::_Entity& entity, int32_t legacyObject,
                        const TMatrix4<float>& transform);

// The legacy objects of the object world, moved with what is jointed to
// them (GameMoveObjTransform). No object hangs under a link of its own in
// this world, so every existing object is free to move.
class LegacyObjectMover final : public KERendVolume::GameObjectMover
{
public:
    ObjectState GetObjectState(int32_t objectIndex) override;
    void GameMoveObj(int32_t objectIndex, const float matrix[16], int32_t relative, int32_t orthonormalise) override;
    void MarkMovedByTransform(int32_t objectIndex) override;
};
} // namespace ke::studio
