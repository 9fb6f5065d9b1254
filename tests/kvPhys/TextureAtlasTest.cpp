/*
 * Builds a small texture atlas tree by hand, releases it and compares the node pool's use count
 * with the count taken at the start, so nodes already in use do not disturb the result.
 */
#include "kvPhys/TextureAtlas.h"

#include "kv_t/ElmPool.h"

#include <gtest/gtest.h>

namespace
{
uint32_t NodesInUse()
{
    return TContPool<_KETextureAtlas::_Node>::Record()->CountUsedElms();
}

TEST(KETextureAtlas, ReleaseTreeReturnsEveryNode)
{
    const uint32_t before = NodesInUse();
    _KETextureAtlas atlas;
    atlas.ReleaseTree(); // no root: nothing
    EXPECT_EQ(atlas.root, nullptr);

    atlas.root = _KETextureAtlas::NewNode();
    ASSERT_NE(atlas.root, nullptr);
    // Children in slots 1 and 3, a grandchild under slot 3 at slot 0.
    atlas.root->children[1] = _KETextureAtlas::NewNode();
    atlas.root->children[3] = _KETextureAtlas::NewNode();
    atlas.root->children[3]->children[0] = _KETextureAtlas::NewNode();
    EXPECT_EQ(NodesInUse(), before + 4);
    EXPECT_EQ(atlas.root->children[0], nullptr) << "new nodes are cleared";

    atlas.ReleaseTree();
    EXPECT_EQ(atlas.root, nullptr);
    EXPECT_EQ(NodesInUse(), before);
    // The root is null by now, so a second release must not return any node twice.
    atlas.ReleaseTree();
    EXPECT_EQ(NodesInUse(), before);
}
} // namespace
