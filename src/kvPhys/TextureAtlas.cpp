/*
 * Hands out cleared tree nodes from a shared pool and returns whole trees to it by recursion.
 */
#include "kvPhys/TextureAtlas.h"

#include "kv_t/ElmPool.h"

namespace
{
using NodePool = TContPool<_KETextureAtlas::_Node>;

void ReleaseChildren(_KETextureAtlas::_Node& node)
{
    for (_KETextureAtlas::_Node*& child : node.children)
        if (child != nullptr)
        {
            // Children go first: their pointers are out of reach once this node is back in the
            // pool.
            ReleaseChildren(*child);
            NodePool::Free(child);
            child = nullptr;
        }
}
} // namespace

_KETextureAtlas::_Node* _KETextureAtlas::NewNode()
{
    auto* node = static_cast<_Node*>(NodePool::Alloc());
    if (node != nullptr)
        *node = _Node{};
    return node;
}

void _KETextureAtlas::ReleaseTree()
{
    if (root == nullptr)
        return;
    ReleaseChildren(*root);
    NodePool::Free(root);
    root = nullptr;
}
