#pragma once

// _VRendGraph: the older voxel renderer's render graph, of which the program
// keeps one (Get) from start-up to its shutdown. It keeps, per side, a level
// sample cache (QvVolumeLodGrid) and the side's resource record naming the
// object world's material it draws with and its texture-page allocator;
// per entity, a 4 x 4 x 4 grid of root nodes of octree nodes that hold
// texture pages and segments. Nothing in the program adds entities, so what
// runs is its construction, its region invalidation and its teardown; a
// region walks the entities' trees, and nodes it reaches give back their
// pages and segments. Entities, nodes and segments come from their element
// pools; the next-free array of a side's pages is allocated with the first
// page given back. A side's 65,536 texture pages (ten images each), their
// words and their looks are allocated when first asked for, so that a side
// that draws nothing costs nothing; the looks, once there, keep their values
// through resets.
//
// The graph lies below the renderer and never links it: the GL program of
// its material is deleted through deleteGlProgram, which the program sets to
// the renderer's deletion while a GL context is current; left null (the Null
// or Vulkan back end, a tool, a test), the teardown skips the GL deletion and
// still takes the program out of the registry.
//
// Main thread only; invalidation takes no lock.

#include "kvPhys/ObjMaterial.h"
#include "kvPhys/VolumeLodGrid.h"
#include "kv_t/Bitmap.h"
#include "kv_t/Geometry.h"
#include "kv_t/SlotTable.h"
#include "kv_t/Transform.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

// A node of an entity's octree.
struct _VRendGraphNode
{
    // A texture segment: what it holds is the renderer's.
    struct _VSegm
    {
        uint64_t words[4];
    };

    enum : uint32_t
    {
        kStateMask = 0xfu,
        kLevelShift = 9,
        kListShift = 14,
        kListMask = 0x3ffu,
        kNoList = 0x3ffu,
        kChildMaskShift = 24,
    };

    int32_t position[3];
    // Bits 0-3 state, 9-13 level, 14-23 node list (0x3FF none), 24-31 the
    // children that may hold data.
    uint32_t flags;
    // Low byte the side of the texture page (-1 none), upper 24 bits its
    // number.
    int32_t slot;
    // Bits 6-10: the shift by which a parent widens this node's box.
    uint32_t margin;
    // -1 once released.
    int32_t released;
    _VRendGraphNode* parent;
    // Index bit 0 the upper x half, bit 1 upper y, bit 2 upper z.
    _VRendGraphNode* children[8];
    _VSegm* segment;
    _VRendGraphNode* prev;
    _VRendGraphNode* next;

    uint32_t State() const { return flags & kStateMask; }
    uint32_t ListNumber() const { return flags >> kListShift & kListMask; }
};

class _VRendGraph
{
public:
    struct Page
    {
        uint64_t words[2] = {};
        // Own no pixels until the renderer gives them some.
        Bitmap images[10];
    };

    struct PageLook
    {
        float values[8] = {0.2f, 0.2f, 0.2f, 0.0f, 0.0f, 0.0f, 0.5f, 1.0f};
    };

    struct Side
    {
        int32_t sideId = 0; // answers to bit sideId of a side mask
        QvVolumeLodGrid lodGrid;
        uint64_t slots[16] = {};
        uint8_t pageFlag = 0;

        // The side's arrays of kPages entries, made on first use (zeroed
        // pages and words, default looks); null when memory runs out.
        Page* Pages();
        uint32_t* PageWords();
        PageLook* PageLooks();
        bool HasPages() const { return pages != nullptr; }
        bool HasPageWords() const { return pageWords != nullptr; }
        bool HasPageLooks() const { return pageLooks != nullptr; }

    private:
        friend class _VRendGraph;
        std::unique_ptr<Page[]> pages;
        std::unique_ptr<uint32_t[]> pageWords;
        std::unique_ptr<PageLook[]> pageLooks;
    };

    struct Resources
    {
        int32_t materialIndex = -1; // into the object world's materials, -1 none
        // Free texture pages 0..65,535: next[page] links to the next free one.
        std::unique_ptr<int32_t[]> pageNext;
        int32_t pageHead = -1;
        int32_t pageFree = 0;
    };

    struct _Entity
    {
        struct Root
        {
            AABB3i box;
            _VRendGraphNode* node;
        };

        int32_t sideIndex; // 0 or 1, -1 none
        int16_t clipFlag;  // -1: no clip box
        KvTransform transform;
        AABB3i clipBox;
        AABB3i bounds; // empty: min INT_MAX, max INT_MIN
        // A 4 x 4 x 4 grid, index x + 4y + 16z.
        Root roots[64];
        // Root boxes are widened by 2^rootShift.
        int32_t rootShift;
    };

    struct NodeList
    {
        int32_t number;
        int32_t count;
        _VRendGraphNode* first;
    };
    static constexpr int kNodeLists = 31;
    static constexpr int32_t kPages = 65536;
    // Invalidation looks at the first slots of the entity table only.
    static constexpr int32_t kInvalidatedEntities = 24;
    enum : uint8_t
    {
        kDebugInvalidatedBoxes = 4,
    };

    // Deletes a GL program name; false when nothing was deleted.
    using GlProgramDeleter = bool (*)(uint32_t glName);

    static _VRendGraph& Get();

    _VRendGraph();
    _VRendGraph(const _VRendGraph&) = delete;
    _VRendGraph& operator=(const _VRendGraph&) = delete;

    // Every selected side's cached samples are dropped: each level window
    // moves to INT_MAX and its cells are marked to be sampled again. Then
    // each of the first 24 entities of a selected side with bounds walks its
    // roots (inside its clip box, when it has one) whose box, widened by
    // 2^rootShift, the region overlaps strictly (a transformed entity: whose
    // bounding sphere, mapped, touches it), down through the children whose
    // widened octant it overlaps: reached nodes in state 2, 4, 5 or 6 become
    // state 1 and give back their page and segment; a child the region
    // reaches that does not exist is cleared from the child mask.
    void InvalidateBox(const AABB3i& box, uint64_t sideMask, int32_t flag);
    // Releases the node's children, then its page, list place and segment,
    // and resets it; with releaseSelf it leaves its parent and goes back to
    // its pool.
    void ReleaseNode(_VRendGraphNode* node, bool releaseSelf);
    // Releases every root of the entity and empties its roots and bounds.
    void ReleaseEntityNodes(int32_t entityIndex);
    // Puts a node at the head of node list 0..30.
    void LinkNode(_VRendGraphNode* node, int32_t list);

    // Releases every entity's nodes, frees the level buffers and the pixels
    // of every page image, zeroes the page words, and when the first side
    // names one of the
    // materials: clears its program's use count, prints "TODO: _VResource:
    // Remove the material properly.\n", deletes its GL program through
    // deleteGlProgram and removes it from the registry; frees the first
    // side's page allocator and gives every entity back to its pool. The
    // graph is then as after construction, without level buffers.
    void Shutdown(const QvObjMaterial* materials, int32_t materialCount);

    KvSlotTable<_Entity> entities{256, 8};
    std::array<Side, 2> sides;
    // Kept for the renderer's views; nothing here reads them.
    std::array<KvMatrix4, 4> viewRecords{KvMatrix4::Identity(), KvMatrix4::Identity(), KvMatrix4::Identity(),
                                         KvMatrix4::Identity()};
    int32_t nodeListsHead = -1;
    std::array<NodeList, kNodeLists> nodeLists;
    std::array<Resources, 2> resources;
    uint8_t debugFlags = 0;
    uint64_t nodesReset = 0;
    uint64_t nodesReleased = 0;
    uint64_t nodesVisited = 0;
    uint64_t entitiesReleased = 0;
    // With kDebugInvalidatedBoxes: the boxes of the nodes invalidation
    // reset, scaled by 0.95.
    std::vector<AABB3f> debugBoxes;
    GlProgramDeleter deleteGlProgram = nullptr;

private:
    void Reset();
    void InvalidateEntityBox(_Entity& entity, const AABB3i& box);
    // The walks below a node of box nodeBox; matrix null for the box test.
    void Walk(_VRendGraphNode* node, const AABB3i& nodeBox, int64_t margin, const AABB3i& region,
              const KvMatrix4* matrix);
    void Mark(_VRendGraphNode* node, const AABB3i& nodeBox);
    void ReturnPage(_VRendGraphNode* node);
};
