// The renderer-entity operations of the voxel scene over the volume
// renderer's entity table, and the view through which the scene's voxel
// step writes an entity's flags.

#include "Studio/Kelvora/FirstScene.h"

#include "Scene/Transform.h"

#include <cstring>

namespace ke::studio
{
namespace
{
using Renderer = KERendVolume::_KEVVRenderer;
using Entity = Renderer::_Entity;

// A negative index gives null here and is not passed to GetLiveEntity, so callers need one null
// test for both a negative and a dead index.
Entity* LiveEntity(int index) { return index < 0 ? nullptr : Renderer::Get().GetLiveEntity(index); }

AABB3i EntityBox(const Entity& entity)
{
    // The box sits eight elements into the descriptor. Copying its bytes avoids reading them
    // through a cast pointer, which alignment and aliasing rules would not allow in general.
    AABB3i box;
    std::memcpy(&box, entity.entityDesc + 8, sizeof box);
    return box;
}

void SetRenderFlag(Entity& entity, uint8_t flag, bool on)
{
    // The operators work on promoted ints, so ~flag has its high bits set and the cast keeps the
    // low eight. The other flags keep their state: 0x05 with flag 0x04 switched off becomes 0x01.
    entity.renderFlags = uint8_t(on ? entity.renderFlags | flag : entity.renderFlags & ~flag);
}

// Lists the live entities whose source passes the test.
template <class Test>
std::vector<int> EntitiesWithSource(const Test& test)
{
    const Renderer& renderer = Renderer::Get();
    std::vector<int> found;
    // Ids are walked upwards, so the list is ascending. The range includes slots that hold no live
    // entity; these are skipped, as are entities whose source is not found.
    for (int32_t id = 0; id < renderer.Entities().table.GetHighWaterMark(); ++id)
        if (const Entity* entity = renderer.GetLiveEntity(id))
            if (const Renderer::_Source* source = renderer.GetSource(entity->sourceId); source && test(*source))
                found.push_back(id);
    return found;
}
} // namespace

// The view is a bare pointer that its methods follow without a null test;
// GetRendEntityByServerIndex sets it before handing the view out.
uint32_t FirstScene::RendEntityView::GetIndex() const { return uint32_t(entity->entityId); }
void FirstScene::RendEntityView::SetActive(bool on) { SetRenderFlag(*entity, Renderer::kRenderLocallyVisible, on); }
void FirstScene::RendEntityView::SetSelected(bool on)
{
    // Bit 0 alone changes, so the field's other bits survive: 6 becomes 7 when selected and 6
    // again when deselected.
    entity->useAltMaterial = on ? entity->useAltMaterial | 1u : entity->useAltMaterial & ~1u;
}
void FirstScene::RendEntityView::SetReceiveTransform(bool on)
{
    // Receiving a transform is held as the extrapolate flag, the same bit GetReceiveTransform
    // reads back.
    SetRenderFlag(*entity, Renderer::kRenderExtrapolate, on);
}
bool FirstScene::RendEntityView::GetReceiveTransform() const
{
    return (entity->renderFlags & Renderer::kRenderExtrapolate) != 0;
}

int FirstScene::RemoveRendEntity(int index)
{
    if (index < 0)
        return -1;
    // Entities from files live in m_fileEntities, and erase returns how many entries it removed.
    // The renderer is asked when the index was not among them. Its answer is not looked at, so 0
    // means just that the index was not negative.
    if (m_fileEntities.erase(index) == 0)
        Renderer::Get().RemoveEntity(index);
    return 0;
}

int FirstScene::SetRendEntityActive(int index, bool on)
{
    // The negative case is tested before LiveEntity, which would return null for it too and so
    // turn the -1 into a -2.
    if (index < 0)
        return -1;
    Entity* entity = LiveEntity(index);
    if (!entity)
        return -2;
    SetRenderFlag(*entity, Renderer::kRenderLocallyVisible, on);
    return 0;
}

int FirstScene::SetRendEntityGlobalVisibility(int index, bool visible)
{
    if (index < 0)
        return -1;
    Entity* entity = LiveEntity(index);
    if (!entity)
        return -2;
    // Goes through the renderer's own setter, whereas SetRendEntityActive flips the
    // locally-visible bit directly.
    Renderer::SetVisible(*entity, visible);
    return 0;
}

int FirstScene::GetClientRendEntityIndex(int serverIndex) const
{
    const KERendVolume::_Streaming& streaming = Renderer::Get().Streaming();
    // A server renderer does no mapping and answers -2. Being negative, that passes through
    // GetRendEntity as null.
    if (streaming.isServerRenderer)
        return -2;
    return streaming.entityMap.Get(serverIndex);
}

std::vector<int> FirstScene::ListCommonRendEntities()
{
    return EntitiesWithSource([](const Renderer::_Source& source) { return source.dbCollectionIdx == 0; });
}

std::vector<int> FirstScene::ListStreamRendEntities()
{
    return EntitiesWithSource([](const Renderer::_Source& source) { return source.inStream != nullptr; });
}

bool FirstScene::GetRendEntitySourceBox(int index, AABB3i& box)
{
    const Entity* entity = LiveEntity(index);
    const Renderer::_Source* source = entity ? Renderer::Get().GetSource(entity->sourceId) : nullptr;
    if (!source)
    {
        // The box is written on this path too, so a caller that ignores the result reads an empty
        // box instead of leftovers.
        box.InitEmpty(true);
        return false;
    }
    box = source->streamInfo.boxDC;
    // False here means that the source exists but its box is inverted along X; the box has still
    // been copied out.
    return box.maxX >= box.minX;
}

bool FirstScene::GetRendEntityTransform(int index, scene::Mat4& matrix)
{
    const Entity* entity = LiveEntity(index);
    if (!entity)
        return false;
    const KvMatrix4 m = entity->transform.GetMatrix();
    // The flat matrix is stored row by row, so element (3, 0) comes from m[12]. Without a live
    // entity the caller's matrix stays untouched.
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            matrix(r, c) = m.m[r * 4 + c];
    return true;
}

int FirstScene::SetRendEntityTransform(int32_t index, const scene::Mat4& transform)
{
    Entity* entity = LiveEntity(index);
    if (!entity)
        return -1;
    float values[16];
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            values[r * 4 + c] = transform(r, c);
    KvTransform placed;
    placed.SetMatrixWithId(-1, values);
    // The entity's content is placed about the centre of its box.
    const AABB3i box = EntityBox(*entity);
    // The sum is taken in 64 bits because two int corners can overflow: 2000000000 and 2100000000
    // add up to 4100000000, and the shift gives 2050000000. Odd sums round down, so -3 and 0 give
    // -2. GetRendEntityTransform returns the entity's matrix as it stands and adds no centre back.
    placed.TranslateLocalNeg({int32_t((int64_t(box.minX) + box.maxX) >> 1),
                              int32_t((int64_t(box.minY) + box.maxY) >> 1),
                              int32_t((int64_t(box.minZ) + box.maxZ) >> 1)});
    Renderer::SetTransform(*entity, placed, true);
    return 0;
}

int FirstScene::SetRendEntityDetailDelta(int index, float value)
{
    Entity* entity = LiveEntity(index);
    if (!entity)
        return -1;
    // An unchanged value returns 1 and skips the renderer's setter; 0 means it was called. NaN
    // compares unequal to itself, so it goes to the setter on each call.
    if (entity->detailDelta == value)
        return 1;
    Renderer::SetDetailDelta(*entity, value);
    return 0;
}

int FirstScene::SetRendEntityPredictionCf(int index, float value)
{
    Entity* entity = LiveEntity(index);
    if (!entity)
        return -1;
    if (entity->predictionCf == value)
        return 1;
    Renderer::SetPredictionCf(*entity, value);
    return 0;
}

int FirstScene::MarkRendEntityTransformChanged(int index)
{
    Entity* entity = LiveEntity(index);
    if (!entity)
        return -1;
    // Sets all 64 bits of the mask while the transform itself stays as it is.
    entity->transformDirtyMask = ~uint64_t{0};
    return 0;
}

AABB3i FirstScene::GetRendEntityBox(int index)
{
    // File entities are looked up first, in the same precedence as RemoveRendEntity, so their
    // stored box wins over one in the renderer's table. An index known to neither gives an empty
    // box.
    if (const auto found = m_fileEntities.find(index); found != m_fileEntities.end())
        return found->second;
    if (const Entity* entity = LiveEntity(index))
        return EntityBox(*entity);
    AABB3i box;
    box.InitEmpty(true);
    return box;
}

bool FirstScene::GetRendEntityLiveBox(int index, std::array<float, 12>& box)
{
    const Entity* entity = LiveEntity(index);
    if (!entity)
        return false;
    const AABB3i& drawn = entity->renderBox;
    // One inverted axis is enough to refuse, and the output is then left unwritten. Equal corners
    // pass and give an edge of zero length.
    if (drawn.minX > drawn.maxX || drawn.minY > drawn.maxY || drawn.minZ > drawn.maxZ)
        return false;
    // Rows of four, the translation in the last: a point p goes to p * m.
    const KvMatrix4 m = entity->transform.GetMatrix();
    const float low[3] = {float(drawn.minX), float(drawn.minY), float(drawn.minZ)};
    const float size[3] = {float(drawn.maxX - drawn.minX), float(drawn.maxY - drawn.minY),
                           float(drawn.maxZ - drawn.minZ)};
    // The first three values are the transformed low corner, then come the edge vectors along the
    // box's x, y and z. The translation enters the corner alone, since edges are directions. With
    // no rotation, a shift of 10 in x and a box from x = 1 to 5, the corner's x is 11 and the
    // first edge is (4, 0, 0).
    for (int c = 0; c < 3; ++c)
    {
        box[c] = low[0] * m.m[c] + low[1] * m.m[4 + c] + low[2] * m.m[8 + c] + m.m[12 + c];
        for (int edge = 0; edge < 3; ++edge)
            box[3 + edge * 3 + c] = size[edge] * m.m[edge * 4 + c];
    }
    return true;
}

void FirstScene::SetRendEntityBox(int index, const AABB3i& box)
{
    // A dead index is ignored silently. The boxes in m_fileEntities are not changed here, so
    // GetRendEntityBox goes on returning the stored one for a file entity.
    if (Entity* entity = LiveEntity(index))
        Renderer::SetDBAABB(*entity, box);
}

KERendVolume::_KEVVRenderer::_Entity* FirstScene::GetRendEntity(int index) { return LiveEntity(index); }

scene::IRendEntity* FirstScene::GetRendEntityByServerIndex(int32_t serverIndex)
{
    if (serverIndex < 0)
        return nullptr;
    Entity* entity = GetRendEntity(GetClientRendEntityIndex(serverIndex));
    if (!entity)
        return nullptr;
    // One view is shared by all calls: the next successful call points it at another entity, so a
    // returned pointer must be used before then and must not be deleted.
    m_rendEntityView.entity = entity;
    return &m_rendEntityView;
}
} // namespace ke::studio
