/*
 * Drops cached render data inside a changed region and tears the whole graph down. An invalidation
 * first empties the level caches of the selected sides, then walks entities' octrees from their
 * roots, testing every octant's widened box against the region; nodes reached return their texture
 * page to the side's free list and their segment to its pool. Releasing goes the other way,
 * children before parents, and also unhooks nodes from the shared node lists. Those lists, the
 * free pages and the counters belong to the graph and Reset simply forgets them, so nodes have to
 * be released before it runs.
 */
#include "kvPhys/RendGraph.h"

#include "kvPhys/PhysPool.h"
#include "kvPhys/PhysReport.h"
#include "kv_t/PrintStream.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <iterator>
#include <utility>

namespace
{
// Boxes widened by a margin, in 64 bits so that nothing wraps.
struct Box64
{
    int64_t min[3];
    int64_t max[3];
};

Box64 Widen(const AABB3i& box, int64_t margin)
{
    return {{box.minX - margin, box.minY - margin, box.minZ - margin},
            {box.maxX + margin, box.maxY + margin, box.maxZ + margin}};
}

Box64 Plain(const AABB3i& box)
{
    return Widen(box, 0);
}

// Open on every axis: touching faces do not overlap.
bool OverlapsStrictly(const Box64& a, const Box64& b)
{
    for (int i = 0; i < 3; ++i)
        if (!(a.min[i] < b.max[i] && b.min[i] < a.max[i]))
            return false;
    return true;
}

AABB3i Octant(const AABB3i& box, int i)
{
    // The sum of two 32-bit corners can need 33 bits, and the shift rounds down on both signs: -3
    // and 0 meet at -2.
    const int32_t mx = int32_t((int64_t(box.minX) + box.maxX) >> 1);
    const int32_t my = int32_t((int64_t(box.minY) + box.maxY) >> 1);
    const int32_t mz = int32_t((int64_t(box.minZ) + box.maxZ) >> 1);
    return {i & 1 ? mx : box.minX, i & 2 ? my : box.minY, i & 4 ? mz : box.minZ,
            i & 1 ? box.maxX : mx, i & 2 ? box.maxY : my, i & 4 ? box.maxZ : mz};
}

// The centre of the box mapped by the matrix (row vector, translation in
// the last row), truncated, and the integer part of half its diagonal.
void MappedSphere(const Box64& box, const KvMatrix4& m, int64_t centre[3], int64_t& radius)
{
    float c[3];
    double squares = 0;
    for (int i = 0; i < 3; ++i)
    {
        // Widening moves both corners equally, so a margin leaves the centre in place and only
        // enlarges the radius.
        c[i] = float((box.min[i] + box.max[i]) >> 1);
        const double extent = double(box.max[i] - box.min[i]);
        squares += extent * extent;
    }
    for (int j = 0; j < 3; ++j)
    {
        const float mapped = c[0] * m.m[j] + c[1] * m.m[4 + j] + c[2] * m.m[8 + j] + m.m[12 + j];
        // NaN or beyond 64 bits: a centre that touches nothing.
        centre[j] = std::isfinite(mapped) && std::fabs(mapped) < 9e18f ? int64_t(mapped) : INT64_MAX / 2;
    }
    // Extents 6, 8 and 0 give a radius of 5; 10, 10 and 10 give 8.66, cut to 8.
    radius = int64_t(std::sqrt(squares) * 0.5);
}

// Fails beyond the radius: the lower side by more, the upper side already at
// it.
bool SphereTouches(const int64_t centre[3], int64_t radius, const Box64& box)
{
    float s = 0.0f;
    const float r2 = float(radius) * float(radius);
    for (int i = 0; i < 3; ++i)
    {
        if (centre[i] < box.min[i])
        {
            const float d = float(centre[i] - box.min[i]);
            s += d * d;
            if (s > r2)
                return false;
        }
        else if (centre[i] > box.max[i])
        {
            const float d = float(centre[i] - box.max[i]);
            s += d * d;
            if (s >= r2)
                return false;
        }
    }
    return true;
}

// A matrix maps the widened box, not the region, so the region keeps its axis-aligned faces and
// the box is judged by its bounding sphere.
bool Reaches(const Box64& region, const Box64& widened, const KvMatrix4* matrix)
{
    if (!matrix)
        return OverlapsStrictly(region, widened);
    int64_t centre[3];
    int64_t radius = 0;
    MappedSphere(widened, *matrix, centre, radius);
    return SphereTouches(centre, radius, region);
}

bool IsEmpty(const AABB3i& box)
{
    return box.minX > box.maxX;
}
} // namespace

_VRendGraph& _VRendGraph::Get()
{
    // A plain pointer: the program's shutdown tears it down, no static
    // destructor runs after the registry is gone.
    static _VRendGraph* graph = new _VRendGraph();
    return *graph;
}

_VRendGraph::Page* _VRendGraph::Side::Pages()
{
    if (!pages)
        pages.reset(new (std::nothrow) Page[kPages]);
    return pages.get();
}

uint32_t* _VRendGraph::Side::PageWords()
{
    if (!pageWords)
        pageWords.reset(new (std::nothrow) uint32_t[kPages]());
    return pageWords.get();
}

_VRendGraph::PageLook* _VRendGraph::Side::PageLooks()
{
    if (!pageLooks)
        pageLooks.reset(new (std::nothrow) PageLook[kPages]);
    return pageLooks.get();
}

_VRendGraph::_VRendGraph()
{
    // A failed set-up leaves the side without windows, sampled uncached.
    for (Side& side : sides)
        side.lodGrid.buffers.Setup(KvLevelBufferSet::Range(0, KvLevelBufferSet::kLevels - 1));
    Reset();
}

// Forgets the list heads without touching the nodes on them, so linked nodes must be released
// first. deleteGlProgram and the level buffers are left as they are.
void _VRendGraph::Reset()
{
    nodeListsHead = -1;
    for (int i = 0; i < kNodeLists; ++i)
        nodeLists[size_t(i)] = {i, 0, nullptr};
    for (Resources& r : resources)
        r = {};
    // Pages and words not allocated read as zero; the looks stay.
    for (Side& side : sides)
    {
        std::fill(std::begin(side.slots), std::end(side.slots), 0);
        side.pages.reset();
        side.pageWords.reset();
        side.pageFlag = 0;
    }
    debugFlags = 0;
    nodesReset = nodesReleased = nodesVisited = entitiesReleased = 0;
    debugBoxes.clear();
}

// Pushes at the head in constant time. The node must be on no list, because its old links are
// overwritten and not unhooked; a null node or a list outside 0 to 30 is ignored.
void _VRendGraph::LinkNode(_VRendGraphNode* node, int32_t list)
{
    if (!node || list < 0 || list >= kNodeLists)
        return;
    NodeList& nodeList = nodeLists[size_t(list)];
    node->flags = (node->flags & ~(_VRendGraphNode::kListMask << _VRendGraphNode::kListShift)) |
                  uint32_t(list) << _VRendGraphNode::kListShift;
    node->prev = nullptr;
    node->next = nodeList.first;
    if (nodeList.first)
        nodeList.first->prev = node;
    nodeList.first = node;
    ++nodeList.count;
}

// Threads the page onto its side's free list, kept as an array of next numbers: giving back 5 and
// then 9 to a fresh list leaves pageHead at 9, pageNext[9] at 5 and pageNext[5] at -1.
void _VRendGraph::ReturnPage(_VRendGraphNode* node)
{
    if (node->slot == -1)
        return;
    // Slot 0x501 unpacks to side 1, page 5. The low byte is read as signed so that 0xff means no
    // side, and the upper bits as unsigned so that no sign bits are shifted in.
    const int32_t side = int8_t(node->slot & 0xff);
    const int32_t page = int32_t(uint32_t(node->slot) >> 8);
    node->slot = -1;
    if (side < 0 || side > 1 || page >= kPages)
        return;
    Resources& r = resources[size_t(side)];
    if (!r.pageNext)
    {
        r.pageNext.reset(new (std::nothrow) int32_t[kPages]());
        if (!r.pageNext)
            return;
    }
    r.pageNext[size_t(page)] = r.pageHead;
    r.pageHead = page;
    ++r.pageFree;
}

void _VRendGraph::Mark(_VRendGraphNode* node, const AABB3i& nodeBox)
{
    ++nodesVisited;
    const uint32_t state = node->State();
    if (state != 2 && state != 4 && state != 5 && state != 6)
        return;
    // State 1 is not among the four accepted above, so a node already invalidated is only counted
    // when another region reaches it.
    node->flags = (node->flags & ~_VRendGraphNode::kStateMask) | 1u;
    ReturnPage(node);
    kvphys::PoolGive(std::exchange(node->segment, nullptr));
    if (debugFlags & kDebugInvalidatedBoxes)
        debugBoxes.push_back(ScaleIntAabbToFloat(nodeBox, 0.95f));
}

// The caller has already tested this node, so it is marked at once and only its eight octants are
// compared with the region. margin serves the octants without a node; a child that exists brings
// its own.
void _VRendGraph::Walk(_VRendGraphNode* node, const AABB3i& nodeBox, int64_t margin, const AABB3i& region,
                       const KvMatrix4* matrix)
{
    Mark(node, nodeBox);
    const Box64 regionBox = Plain(region);
    for (int i = 0; i < 8; ++i)
    {
        const AABB3i childBox = Octant(nodeBox, i);
        _VRendGraphNode* child = node->children[i];
        // Bits 6 to 10 hold the shift: a margin field of 0xc0 gives 3, so the child's box grows by
        // 8 on each side.
        const int64_t childMargin = child ? int64_t(1) << (child->margin >> 6 & 31u) : margin;
        if (!Reaches(regionBox, Widen(childBox, childMargin), matrix))
            continue;
        if (child)
            Walk(child, childBox, childMargin, region, matrix);
        else
            node->flags &= ~(1u << (_VRendGraphNode::kChildMaskShift + uint32_t(i)));
    }
}

void _VRendGraph::InvalidateEntityBox(_Entity& entity, const AABB3i& box)
{
    // A negative shift would be undefined, so a rootShift of -1 counts as 0 and widens by 1.
    const int64_t l = int64_t(1) << std::clamp(entity.rootShift, 0, 31);
    KvMatrix4 matrix;
    const bool transformed = entity.transform.kind != kvTransformIdentity;
    if (transformed)
        matrix = entity.transform.GetMatrix();
    const Box64 region = Plain(box);
    for (_Entity::Root& root : entity.roots)
    {
        if (!root.node)
            continue;
        if (entity.clipFlag != -1 && !OverlapsStrictly(Plain(root.box), Plain(entity.clipBox)))
            continue;
        if (Reaches(region, Widen(root.box, l), transformed ? &matrix : nullptr))
            Walk(root.node, root.box, l, box, transformed ? &matrix : nullptr);
    }
}

// Works from the leaves up, since a node handed to its pool can no longer lead to its children.
// Without releaseSelf the whole subtree is reset but stays linked; with it each child empties its
// own place in the parent's array, which the loop has read by then.
void _VRendGraph::ReleaseNode(_VRendGraphNode* node, bool releaseSelf)
{
    if (!node)
        return;
    for (_VRendGraphNode* child : node->children)
        ReleaseNode(child, releaseSelf);
    ReturnPage(node);
    const uint32_t list = node->ListNumber();
    // kNoList is 1023, beyond the 31 lists, so an unlinked node skips this block.
    if (list < uint32_t(kNodeLists))
    {
        NodeList& nodeList = nodeLists[list];
        (node->prev ? node->prev->next : nodeList.first) = node->next;
        if (node->next)
            node->next->prev = node->prev;
        node->flags |= _VRendGraphNode::kNoList << _VRendGraphNode::kListShift;
        node->prev = node->next = nullptr;
        --nodeList.count;
    }
    kvphys::PoolGive(std::exchange(node->segment, nullptr));
    node->flags &= ~_VRendGraphNode::kStateMask;
    node->released = -1;
    node->slot = -1;
    ++nodesReset;
    if (!releaseSelf)
        return;
    if (_VRendGraphNode* parent = node->parent)
    {
        const uint32_t level = node->flags >> _VRendGraphNode::kLevelShift & 31u;
        // One position bit per axis picks the octant: position (5, 2, 4) at level 2 has bits 1, 0,
        // 1 and so index 5.
        const int index = int(uint32_t(node->position[0]) >> level & 1u) |
                          int(uint32_t(node->position[1]) >> level & 1u) << 1 |
                          int(uint32_t(node->position[2]) >> level & 1u) << 2;
        if (parent->children[index] == node)
            parent->children[index] = nullptr;
    }
    kvphys::PoolGive(node);
    ++nodesReleased;
}

// Emptying the bounds makes InvalidateBox pass over the entity, which itself stays in the table. A
// second call finds no roots and does not count it again.
void _VRendGraph::ReleaseEntityNodes(int32_t entityIndex)
{
    _Entity* entity = QvObjArray::GetValid(entities, entityIndex);
    if (!entity)
        return;
    bool released = false;
    for (_Entity::Root& root : entity->roots)
    {
        if (root.node)
        {
            ReleaseNode(root.node, true);
            released = true;
        }
        root.box.InitEmpty(true);
        root.node = nullptr;
    }
    entity->bounds.InitEmpty(true);
    if (released)
        ++entitiesReleased;
}

namespace
{
// The unsigned compare turns away negative ids as well as those of 64 and more, for which the
// shift would be undefined; id 3 is selected by a mask containing 8.
bool Selected(int32_t sideId, uint64_t sideMask)
{
    return static_cast<uint32_t>(sideId) < 64u && (sideMask & (uint64_t(1) << sideId)) != 0;
}
} // namespace

void _VRendGraph::InvalidateBox(const AABB3i& box, uint64_t sideMask, int32_t /*flag*/)
{
    for (Side& side : sides)
    {
        if (!Selected(side.sideId, sideMask))
            continue;
        for (KvLevelBufferSet::LevelRecord& level : side.lodGrid.buffers.levels)
        {
            level.originX = level.originY = level.originZ = INT_MAX;
            if (level.entries)
                level.ClearAll();
        }
    }
    const int32_t last = std::min(entities.GetHighWaterMark(), kInvalidatedEntities);
    for (int32_t i = 0; i < last; ++i)
    {
        _Entity* entity = QvObjArray::GetValid(entities, i);
        if (!entity || entity->sideIndex < 0 || entity->sideIndex > 1 ||
            !Selected(sides[size_t(entity->sideIndex)].sideId, sideMask) || IsEmpty(entity->bounds))
            continue;
        InvalidateEntityBox(*entity, box);
    }
}

// Nodes go first, while their lists and free pages still exist, then the images while the page
// arrays do; entities.Clear and Reset come last. Reset sets materialIndex to -1, so a repeated
// call skips the material.
void _VRendGraph::Shutdown(const QvObjMaterial* materials, int32_t materialCount)
{
    for (int32_t i = 0; i < entities.GetHighWaterMark(); ++i)
        if (const _Entity* entity = QvObjArray::GetValid(entities, i); entity && entity->sideIndex != -1)
            ReleaseEntityNodes(i);
    for (Side& side : sides)
    {
        QvVolumeLodGrid& grid = side.lodGrid;
        grid.buffers.Clear();
        grid.colour32 = grid.colour16 = grid.palette4 = nullptr;
        grid.base = 0;
        std::fill(std::begin(grid.bounds), std::end(grid.bounds), 0);
        for (uint64_t* counters : {grid.layerHits, grid.layerMisses, grid.cacheHits, grid.resamples})
            std::fill(counters, counters + 16, 0);
        // The reset below drops the pages, words and slots.
        if (side.pages)
            for (int32_t p = 0; p < kPages; ++p)
                for (Bitmap& image : side.pages[size_t(p)].images)
                    image.Init(0, 0, true);
    }
    // As unsigned, an index of -1 becomes 4294967295 and fails the range test below.
    const uint32_t index = static_cast<uint32_t>(resources[0].materialIndex);
    if (materials != nullptr && index < static_cast<uint32_t>(materialCount))
    {
        const QvObjMaterial& material = materials[index];
        int32_t id = material.FindProgram(2, 0);
        if (id == -1)
            id = material.FindProgram(1, 0);
        uint32_t glName = 0;
        KE_GLSL_SHADERS::_SlotTable& programs = KE_GLSL_SHADERS::g_Programs;
        auto* program = programs.IsUsed(id) && size_t(id) < programs.slots.size()
                            ? static_cast<KE_GLSL_SHADERS::_Program*>(programs.slots[size_t(id)])
                            : nullptr;
        if (program != nullptr)
        {
            program->useCount = 0;
            glName = program->glProgram;
        }
        kvphys::PrintReport(kvMsgGrey, {"TODO: _VResource: Remove the material properly.\n"});
        if (glName != 0 && deleteGlProgram != nullptr)
            deleteGlProgram(glName);
        KE_GLSL_SHADERS::RemoveProgram(id, true);
    }
    entities.Clear();
    Reset();
}
