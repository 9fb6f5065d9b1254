#pragma once

// The scene-cell octree, the broad phase of collision queries: integer cubes
// of power-of-two edge (level = log2 of the edge in DC) divided on demand,
// each keeping a chain of entries that name the physics objects registered
// there. Face links (-x, +x, -y, +y, -z, +z) name the same-level cell across
// each face, or else the smallest cell covering the other side (then a
// leaf), or null on the world's boundary; every operation keeps them so.
// Cells are never merged: the tree only grows until Destroy. Each cell
// counts the entries of its subtree and marks its children whose subtrees
// hold any, those holding entries themselves and those with such children
// below, so that a walk after objects skips empty subtrees whole and lists
// a cell without reading it.
//
// Cells, entry links and cell-chain links come from their pools; an empty
// pool shows as -1 with nothing half done, except that a volume's entries
// added before the failure stay for the placement to clear. Region queries
// push cells at the head of the chain they build, so it lists cells newest
// first; the caller owns it and gives it back with ReleaseChain. Physics
// thread only.

#include "kv_t/Geometry.h"
#include "kv_t/SimpleChain.h"

#include <cstdint>

struct _QvObj2_;

struct SceneCell
{
    using EntryLink = _TSimpleChain_<_QvObj2_*>;
    using CellLink = _TSimpleChain_<SceneCell*>;
    // Whether the object's volume reaches the cell, by its placement kind.
    using OverlapTest = bool (*)(const _QvObj2_& object, const SceneCell& cell);

    uint32_t cellWord; // bits 0-4 depth, 5-9 level, 10-12 octant, 13-31 the parent's
    AABB3i box;        // max = min + 2^level, exclusive for points
    float centre[3];   // of the bounding sphere
    float radius;
    uint32_t subtreeEntries;  // entries of the cell and of all its descendants
    uint8_t occupiedChildren; // bit k: child k's subtree holds entries
    uint8_t entryChildren;    // bit k: child k itself holds entries
    uint8_t deepChildren;     // bit k: child k has occupied children
    SceneCell* children[8]; // all or none; bit 0 upper x, 1 upper y, 2 upper z
    SceneCell* neighbours[6];
    SceneCell* parent;
    EntryLink* entries;

    int Depth() const { return int(cellWord & 31u); }
    int Level() const { return int(cellWord >> 5 & 31u); }
    int Octant() const { return int(cellWord >> 10 & 7u); }
    bool IsLeaf() const { return children[0] == nullptr; }
    bool Contains(const int32_t p[3]) const;

    // A leaf root over the cube (edge a power of two), or null.
    static SceneCell* CreateRoot(const AABB3i& cube);

    static int CreateChild(SceneCell* parent, int octant);
    // All eight children or, on failure, none.
    static int Subdivide(SceneCell* cell);
    // Links the children of a cell just subdivided among themselves and to
    // the cells across the parent's faces.
    static void LinkChildren(SceneCell* cell);
    // Points the finer cells across the parent's faces at the new children.
    static void RepointFinerNeighbours(SceneCell* cell);
    // Cell d (when setSelf) and its descendants on face's side now see
    // target across that face.
    static void PointAcrossFace(SceneCell* d, SceneCell* target, int face, bool setSelf);
    // The same for one new leaf child.
    static void LinkNewLeaf(SceneCell* child);
    // Destroys the children of a cell whose placement failed below it and
    // points the same-level neighbours' cells on the shared faces back at it.
    static void UndoSubdivide(SceneCell* cell);
    // Children recursively with their entries; with releaseEntries the
    // cell's own entry links, with releaseCell the cell itself. The objects
    // named are not touched.
    static void Destroy(SceneCell* cell, bool releaseEntries, bool releaseCell);

    // Start itself when storeLevel is at or above its level; otherwise the
    // deepest cell towards the point (a leaf or level 0), whatever the store
    // level. Does not check that start holds the point.
    static SceneCell* FindDeepest(SceneCell* start, const int32_t point[3], int storeLevel);
    // Null when the point is not in start.
    static SceneCell* FindCell(SceneCell* start, const int32_t point[3], int storeLevel);

    static int AddEntry(SceneCell* cell, _QvObj2_* object);
    // The first entry naming the object; -1 when there is none.
    static int RemoveEntry(SceneCell* cell, _QvObj2_* object);
    static int AddPointEntry(SceneCell* start, _QvObj2_* object, const int32_t point[3]);
    // Searches the cells on the point's path from the deepest one up to
    // start, so a subdivision since the point was added does not hide it.
    static int RemovePointEntry(SceneCell* start, _QvObj2_* object, const int32_t point[3]);
    // An entry in every overlapped cell at the object's store level, or in
    // the overlapped leaves above it. -1 when a cell could not take its
    // entry; the cells reached keep theirs, for the placement to clear.
    static int AddEntryAtLevel(SceneCell* cell, _QvObj2_* object, bool checkSelf, OverlapTest overlaps);
    // Also takes the entries that cells subdivided since still hold; -1 when
    // no entry was found.
    static int RemoveEntryAtLevel(SceneCell* cell, _QvObj2_* object, bool checkSelf, OverlapTest overlaps);

    // Pre-order, depth first, over the cells the volume touches; -1 with an
    // empty chain when a link cannot be taken.
    static int CollectSphere(SceneCell* start, const int32_t sphere[4], CellLink** chain);
    static int CollectSpheref(SceneCell* start, const float sphere[4], CellLink** chain);
    // Against each cell's bounding sphere; radius 0 is a segment.
    static int CollectCapsule(SceneCell* start, const float origin[3], const float dir[3], float radius, float length,
                              CellLink** chain);
    // CollectCapsule's cells that hold entries, in its order: subtrees
    // without entries are not entered.
    static int CollectCapsuleEntries(SceneCell* start, const float origin[3], const float dir[3], float radius,
                                     float length, CellLink** chain);
    // Start, then the child holding the point, down to a leaf.
    static int CollectPath(SceneCell* start, const int32_t point[3], CellLink** chain);
    static void ReleaseChain(CellLink* chain);

    // Registers the object by its cellPlacement word (kind bits 0-2, store
    // level 3-7, subdivision level 8-12, both raised to the world's
    // minCellLevel), subdividing down to its subdivision level. Untrusted,
    // a position outside the world cube is refused. -1 also for kinds 5 to
    // 7 and empty pools; a failed insert leaves the object in no cell.
    static int InsertObject(SceneCell* root, _QvObj2_* object, bool trusted);
    // A point object is looked up along point's path (without atLevel only
    // when root holds point); volume objects by their overlap. -1 when no
    // entry was found.
    static int RemoveObject(SceneCell* root, _QvObj2_* object, const int32_t point[3], bool atLevel);
    // Every entry naming the object, wherever it lies, whatever its
    // placement says now; subtrees without entries are not entered.
    static void Purge(SceneCell* cell, _QvObj2_* object);
    // Takes the cell chain and gives the distinct objects of its cells,
    // newest first, each marked with kQvObjCollectionMark unless clearMarks;
    // null (marks cleared) when the pool runs dry.
    static EntryLink* CollectObjChain(CellLink* cells, bool clearMarks);
};

// Cells made per level of the subdivided cell (+8 each time) and, from
// index 29, entries per level of their cell.
constexpr int kSceneCellEntryStats = 29;
extern int32_t SceneCellStats[kSceneCellEntryStats + 32];

// Bits 3-7 of the object's cellPlacement word.
int SceneCellStoreLevel(const _QvObj2_& object);
