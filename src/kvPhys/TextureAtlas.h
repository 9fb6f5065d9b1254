#pragma once

// The node tree of a texture atlas: each node of the partition has four
// child pointers and comes from the _KETextureAtlas::_Node element pool; the
// atlas holds, after one leading word, the pointer to its root. The voxel
// volume renderer's teardown releases the tree with ReleaseTree. An atlas is
// used by one thread at a time; the pool itself is thread-safe.

#include <cstdint>

struct _KETextureAtlas
{
    struct _Node
    {
        _Node* children[4];
    };

    uint64_t leading = 0;
    _Node* root = nullptr;

    // A cleared node from the pool, or null when the pool is exhausted.
    static _Node* NewNode();
    // Every node of the tree back to the pool, children before their parent;
    // the root pointer cleared. Nothing without a root.
    void ReleaseTree();
};
