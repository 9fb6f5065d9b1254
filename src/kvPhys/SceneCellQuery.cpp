// Registration of physics objects in the scene-cell octree and the queries
// that turn a volume into the chain of candidate objects.

#include "kvPhys/ObjWorld.h"
#include "kvPhys/PhysMath.h"
#include "kvPhys/PhysPool.h"
#include "kvPhys/SceneCell.h"
#include "kv_t/TruncToInt.h"

#include <algorithm>
#include <cmath>

namespace
{
int PlacementKind(const _QvObj2_& object)
{
    return int(object.cellPlacement & 7u);
}

// Bits 8-12 set how far Insert divides the tree for the object; bits 3-7, read by
// SceneCellStoreLevel, are a separate level for the entries.
int SubdivisionLevel(const _QvObj2_& object)
{
    return int(object.cellPlacement >> 8 & 31u);
}

// Touching the lower face overlaps, touching the upper one does not.
bool SphereOverlapsBox(float x, float y, float z, float r, const AABB3i& box)
{
    const float c[3] = {x, y, z};
    const float lo[3] = {float(box.minX), float(box.minY), float(box.minZ)};
    const float hi[3] = {float(box.maxX), float(box.maxY), float(box.maxZ)};
    const float rSq = r * r;
    // The squared distance from centre to box, summed axis by axis. It can only grow, so an early
    // return is final. With r 2 and a box from 0 to 8, a centre at x = -2 gives 4 and stays, while
    // x = 10 also gives 4 and is refused by the <= test.
    float e = 0.0f;
    for (int a = 0; a < 3; ++a)
    {
        if (c[a] < lo[a])
        {
            e += (c[a] - lo[a]) * (c[a] - lo[a]);
            if (rSq < e)
                return false;
        }
        else if (c[a] > hi[a])
        {
            e += (c[a] - hi[a]) * (c[a] - hi[a]);
            if (rSq <= e)
                return false;
        }
    }
    return true;
}

bool BoundOverlaps(const _QvObj2_& o, const AABB3i& box)
{
    return SphereOverlapsBox(float(o.position[0]), float(o.position[1]), float(o.position[2]), float(o.radius), box);
}

// Depth first over the frame's own mesh spheres, then its child frames, ending at the first hit. A
// frame without meshes or children overlaps nothing.
bool FrameOverlaps(const QvJointf& frame, const AABB3i& box)
{
    for (auto* link = frame.meshObjects; link; link = link->next)
    {
        const QvMeshObjectf& mesh = *link->value;
        KvVec3f c{mesh.bound.x, mesh.bound.y, mesh.bound.z};
        // With bit 24 set the bound's centre is used as it stands; otherwise it must go through
        // the frame's transform before it can be compared with a world-space box. The radius is
        // not scaled in either case.
        if (!(mesh.flags & 1u << 24))
            c = QvJoint::ToWorld(frame, c);
        if (SphereOverlapsBox(c.x, c.y, c.z, mesh.bound.r, box))
            return true;
    }
    for (auto* child = frame.children; child; child = child->next)
        if (FrameOverlaps(*child->value, box))
            return true;
    return false;
}

// OverlapTest is a plain function pointer and cannot hold a member function, hence this adapter.
bool OverlapsCellTest(const _QvObj2_& object, const SceneCell& cell)
{
    return object.OverlapsCell(cell.box);
}

// FromAbove is for a cell left undivided by Insert and already found to overlap. Subdivided is for
// a cell that has children, where volumes are added without testing the cell itself again.
enum class AddMode
{
    FromAbove,
    Subdivided,
};

int AddHere(SceneCell* cell, _QvObj2_* object, AddMode mode)
{
    switch (PlacementKind(*object))
    {
    case 0:
    {
        if (mode == AddMode::Subdivided)
            return SceneCell::AddPointEntry(cell, object, object->position);
        // FindCell gives null for a point outside the cell, and that becomes a failure here
        // instead of an entry in the wrong place.
        SceneCell* at = SceneCell::FindCell(cell, object->position, SceneCellStoreLevel(*object));
        return at ? SceneCell::AddEntry(at, object) : -1;
    }
    case 1:
    case 2:
    case 3:
    case 4:
        return SceneCell::AddEntryAtLevel(cell, object, mode == AddMode::FromAbove, OverlapsCellTest);
    default:
        return -1;
    }
}

// Walks down until the children are at subdivision level s, then leaves the entries to AddHere.
// From a leaf of level 10 with s = 7, the overlapped cells of levels 10, 9 and 8 are divided in
// turn, and AddHere runs on those of level 8, whose children have level 7. Returning 0 can also
// mean that the volume missed the cell.
int Insert(SceneCell* cell, _QvObj2_* object, bool checkSelf)
{
    const int level = cell->Level();
    const int s = SubdivisionLevel(*object);
    if (checkSelf)
    {
        const bool overlaps = object->OverlapsCell(cell->box);
        if (s >= level)
            return overlaps ? AddHere(cell, object, AddMode::FromAbove) : 0;
        if (!overlaps)
        {
            // This child was made by the caller's Subdivide and will not be divided further. The
            // caller skips RepointFinerNeighbours when it recurses, so the child's links have to
            // be completed here.
            SceneCell::LinkNewLeaf(cell);
            return 0;
        }
    }
    if (cell->IsLeaf())
    {
        if (SceneCell::Subdivide(cell) != 0)
            return -1;
        // Must come before the recursion, because dividing or linking a child relies on the
        // neighbours it already has.
        SceneCell::LinkChildren(cell);
        if (s < level - 1)
        {
            for (SceneCell* child : cell->children)
                if (Insert(child, object, true) != 0)
                {
                    // Each caller that had just divided its cell does the same as the -1 passes
                    // up, so the new levels come off from the bottom. Cells that had children
                    // before this insert keep them.
                    SceneCell::UndoSubdivide(cell);
                    return -1;
                }
            return 0;
        }
        SceneCell::RepointFinerNeighbours(cell);
        return AddHere(cell, object, AddMode::Subdivided);
    }
    // The children are still coarser than s, so an overlapped one needs more division. Its overlap
    // is tested in the loop, which is why checkSelf is false.
    if (s < level - 1)
    {
        int result = 0;
        for (SceneCell* child : cell->children)
            if (object->OverlapsCell(child->box))
                result |= Insert(child, object, false);
        return result;
    }
    return AddHere(cell, object, AddMode::Subdivided);
}

// Replaces one five-bit level field and keeps the other bits. Word 33 (kind 1, store level 4) with
// shift 3 and minimum 6 becomes 49: kind 1, level 6. minLevel must stay below 32 or it would spill
// into the next field.
uint32_t RaiseLevel(uint32_t word, int shift, int minLevel)
{
    const int level = std::max(int(word >> shift & 31u), minLevel);
    return (word & ~(31u << shift)) | uint32_t(level) << shift;
}

struct Extent
{
    int32_t lo[3];
    int32_t hi[3];
};

// A path when the extent lies in one minimum-level cell, else the full
// traversal.
template <class Traverse>
SceneCell::CellLink* CellsFor(const QvObjWorld& world, const Extent& e, const int32_t anchor[3],
                              const Traverse& traverse)
{
    SceneCell::CellLink* chain = nullptr;
    if (!world.cellRoot)
        return nullptr;
    // Clears the bits below the minimum cell edge, so equal results mean the same cell on that
    // axis. At level 5, 33 and 60 both give 32, but 30 and 33 give 0 and 32 and need the
    // traversal.
    const uint32_t mask = ~((1u << world.minCellLevel) - 1u);
    bool one = true;
    for (int a = 0; a < 3; ++a)
        one = one && (uint32_t(e.lo[a]) & mask) == (uint32_t(e.hi[a]) & mask);
    if (!one)
        return traverse(&chain) == 0 ? chain : nullptr;
    // CollectPath needs a starting point inside the root. Null therefore stands for no root, an
    // anchor outside the world or a dry pool alike, and callers cannot tell these apart.
    if (!world.cellRoot->Contains(anchor))
        return nullptr;
    return SceneCell::CollectPath(world.cellRoot, anchor, &chain) == 0 ? chain : nullptr;
}

int32_t Trunc(float v)
{
    return kvphys::TruncToInt(v);
}

// Saturating: extents of points near the world's edge stay in range.
int32_t Offset(int32_t v, int64_t by)
{
    return SaturateToInt(int64_t(v) + by);
}
} // namespace

// The test that placement and removal share. Points use half-open bounds, so a point on a face
// shared by two cells belongs to just one of them. Kind 2 falls back to the bounding sphere while
// it has no frame; from kind 3 up, an object with a complex type overlaps no cell.
bool _QvObj2_::OverlapsCell(const AABB3i& box) const
{
    switch (cellPlacement & 7u)
    {
    case 0:
        return position[0] >= box.minX && position[0] < box.maxX && position[1] >= box.minY &&
               position[1] < box.maxY && position[2] >= box.minZ && position[2] < box.maxZ;
    case 1:
        return BoundOverlaps(*this, box);
    case 2:
        return frame ? FrameOverlaps(*frame, box) : BoundOverlaps(*this, box);
    default:
        return ComplexType() == V_COMPLEX_NONE && BoundOverlaps(*this, box);
    }
}

int SceneCell::InsertObject(SceneCell* root, _QvObj2_* object, bool trusted)
{
    // No root when the object world could not take its cell from the pool.
    if (!root)
        return -1;
    if (!trusted)
    {
        const AABB3i& cube = root->box;
        const uint64_t edge = uint64_t(int64_t(cube.maxX) - cube.minX);
        // Reads minX, minY and minZ as an array, so AABB3i must keep them adjacent and in this
        // order.
        const int32_t* lo = &cube.minX;
        for (int a = 0; a < 3; ++a)
            if (uint64_t(int64_t(object->position[a]) - lo[a]) >= edge)
                return -1;
    }
    const int minLevel = QvObjWorld::Get().minCellLevel;
    // The raised levels are written back to the object, so a later removal works from the same
    // store level as this insert.
    object->cellPlacement = RaiseLevel(RaiseLevel(object->cellPlacement, 3, minLevel), 8, minLevel);
    if (Insert(root, object, !trusted) == 0)
        return 0;
    Purge(root, object);
    return -1;
}

void SceneCell::Purge(SceneCell* cell, _QvObj2_* object)
{
    if (cell->subtreeEntries == 0)
        return;
    // RemoveEntry takes one entry per call, so it repeats until -1 to clear duplicates in the same
    // cell.
    while (RemoveEntry(cell, object) == 0)
    {
    }
    if (!cell->IsLeaf())
        for (SceneCell* child : cell->children)
            Purge(child, object);
}

int SceneCell::RemoveObject(SceneCell* root, _QvObj2_* object, const int32_t point[3], bool atLevel)
{
    if (!root)
        return -1;
    switch (PlacementKind(*object))
    {
    case 0:
        // Both along the point's path: a cell subdivided since the entry
        // was made would otherwise hide it, and the entry would outlive the
        // object.
        if (!atLevel && !root->Contains(point))
            return -1;
        return RemovePointEntry(root, object, point);
    case 1:
    case 2:
    case 3:
    case 4:
        // The overlap is computed from the object's present position and extent. Remove a volume
        // before moving or resizing it, or the search may miss cells that hold its entries; Purge
        // does not depend on them.
        return RemoveEntryAtLevel(root, object, !atLevel, OverlapsCellTest);
    default:
        return -1;
    }
}

SceneCell::EntryLink* SceneCell::CollectObjChain(CellLink* cells, bool clearMarks)
{
    EntryLink* result = nullptr;
    while (cells)
    {
        for (EntryLink* e = cells->value->entries; e; e = e->next)
        {
            _QvObj2_* object = e->value;
            // The mark is what keeps an object registered in several cells from being listed
            // twice. An object already marked on entry is left out too, so marks of an earlier
            // collection must be cleared first.
            if (object->flags & kQvObjCollectionMark)
                continue;
            auto* link = kvphys::PoolTake<EntryLink>();
            if (!link)
            {
                for (EntryLink* r = result; r;)
                {
                    EntryLink* next = r->next;
                    r->value->flags &= ~kQvObjCollectionMark;
                    kvphys::PoolGive(r);
                    r = next;
                }
                // The current cell link is given back only after its entries are walked, so cells
                // still heads everything left to release.
                ReleaseChain(cells);
                return nullptr;
            }
            link->value = object;
            link->next = result;
            result = link;
            object->flags |= kQvObjCollectionMark;
        }
        CellLink* next = cells->next;
        kvphys::PoolGive(cells);
        cells = next;
    }
    if (clearMarks)
        for (EntryLink* r = result; r; r = r->next)
            r->value->flags &= ~kQvObjCollectionMark;
    return result;
}

SceneCell::CellLink* QvObjWorld::CellsForSphere(const int32_t sphere[4]) const
{
    Extent e;
    for (int a = 0; a < 3; ++a)
    {
        // The radius is widened before it is negated, so even the lowest 32-bit value cannot
        // overflow.
        e.lo[a] = Offset(sphere[a], -int64_t(sphere[3]));
        e.hi[a] = Offset(sphere[a], sphere[3]);
    }
    return CellsFor(*this, e, sphere,
                    [&](SceneCell::CellLink** chain) { return SceneCell::CollectSphere(cellRoot, sphere, chain); });
}

SceneCell::CellLink* QvObjWorld::CellsForSpheref(const float sphere[4]) const
{
    Extent e;
    int32_t centre[3];
    for (int a = 0; a < 3; ++a)
    {
        centre[a] = Trunc(sphere[a]);
        // The extra unit allows for fractions that Trunc drops. Centre 31.5 and radius 0.75 become
        // 31 and 0, so hi is 32 and the cell starting there is noticed.
        e.lo[a] = Offset(centre[a], -(int64_t(Trunc(sphere[3])) + 1));
        e.hi[a] = Offset(centre[a], int64_t(Trunc(sphere[3])) + 1);
    }
    return CellsFor(*this, e, centre,
                    [&](SceneCell::CellLink** chain) { return SceneCell::CollectSpheref(cellRoot, sphere, chain); });
}

SceneCell::CellLink* QvObjWorld::CellsForSegment(const float origin[3], const float dir[3], float length) const
{
    Extent e;
    for (int a = 0; a < 3; ++a)
    {
        e.lo[a] = Offset(Trunc(origin[a]), -1);
        e.hi[a] = Offset(Trunc(origin[a] + dir[a] * length), 1);
    }
    return CellsFor(*this, e, e.lo, [&](SceneCell::CellLink** chain) {
        return SceneCell::CollectCapsule(cellRoot, origin, dir, 0.0f, length, chain);
    });
}

SceneCell::CellLink* QvObjWorld::EntryCellsForSegment(const float origin[3], const float dir[3], float length) const
{
    Extent e;
    for (int a = 0; a < 3; ++a)
    {
        e.lo[a] = Offset(Trunc(origin[a]), -1);
        e.hi[a] = Offset(Trunc(origin[a] + dir[a] * length), 1);
    }
    // Only the traversal leaves out cells without entries. When the extent fits one minimum-level
    // cell, the chain is the whole path, empty cells included.
    return CellsFor(*this, e, e.lo, [&](SceneCell::CellLink** chain) {
        return SceneCell::CollectCapsuleEntries(cellRoot, origin, dir, 0.0f, length, chain);
    });
}

SceneCell::EntryLink* QvObjWorld::ObjectsForCapsule(const float origin[3], const float dir[3], float length,
                                                    float radius, int* cellCount) const
{
    const int32_t reach = Trunc(radius);
    Extent e;
    for (int a = 0; a < 3; ++a)
    {
        e.lo[a] = Offset(Trunc(origin[a]), -(int64_t(reach) + 2));
        e.hi[a] = Offset(Trunc(origin[a] + dir[a] * length), int64_t(reach) + 2);
    }
    SceneCell::CellLink* cells = CellsFor(*this, e, e.lo, [&](SceneCell::CellLink** chain) {
        return SceneCell::CollectCapsule(cellRoot, origin, dir, radius, length, chain);
    });
    // Counted now because CollectObjChain gives the cell links back to the pool.
    if (cellCount)
    {
        *cellCount = 0;
        for (const SceneCell::CellLink* c = cells; c; c = c->next)
            ++*cellCount;
    }
    SceneCell::EntryLink* objects = SceneCell::CollectObjChain(cells, false);
    // Objects are tested against the truncated radius, so 2.9 counts as 2 here, while the cells
    // were collected with the full value.
    const float capsR = float(reach);
    SceneCell::EntryLink** at = &objects;
    while (*at)
    {
        _QvObj2_* object = (*at)->value;
        // CollectObjChain was told to leave the marks set, so each object is unmarked here,
        // whether it is kept or dropped.
        object->flags &= ~kQvObjCollectionMark;
        const float reachSq = (float(object->radius) + capsR) * (float(object->radius) + capsR);
        const float v[3] = {float(object->position[0]) - origin[0], float(object->position[1]) - origin[1],
                            float(object->position[2]) - origin[2]};
        const float cross[3] = {v[1] * dir[2] - v[2] * dir[1], v[2] * dir[0] - v[0] * dir[2],
                                v[0] * dir[1] - v[1] * dir[0]};
        // Distance along the axis, and the cross product's length is the distance from it, only if
        // dir has unit length.
        const float along = v[0] * dir[0] + v[1] * dir[1] + v[2] * dir[2];
        const float r = float(object->radius) + capsR;
        bool touches = cross[0] * cross[0] + cross[1] * cross[1] + cross[2] * cross[2] <= reachSq && along >= -r &&
                       along <= length + r;
        if (touches)
        {
            // The first test accepts the corners beyond the ends, so the distance to the nearest
            // point of the segment decides. With length 10 and both radii 1, an object 11.5 along
            // and 1.5 aside passes the first test, but its squared distance 4.5 exceeds 4.
            const float t = std::clamp(along, 0.0f, length);
            float dSq = 0.0f;
            for (int a = 0; a < 3; ++a)
                dSq += (v[a] - dir[a] * t) * (v[a] - dir[a] * t);
            touches = dSq <= reachSq;
        }
        if (touches)
        {
            at = &(*at)->next;
            continue;
        }
        // at stays where it is after an unlink, so the link that moved up is tested next.
        SceneCell::EntryLink* gone = *at;
        *at = gone->next;
        kvphys::PoolGive(gone);
    }
    return objects;
}
