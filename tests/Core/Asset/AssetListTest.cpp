/*
 * Checks the node form of an asset list, which carries only the paths: saving writes one "v" child
 * per entry under "assets", and loading rebuilds the entries from there without touching the
 * complete flag.
 */
#include "Core/Asset/AssetList.h"

#include "Core/XNode/XNode.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
std::vector<std::string> Paths(const ke::AssetList& list)
{
    std::vector<std::string> paths;
    for (const ke::AssetListEntry& entry : list.entries)
        paths.push_back(entry.relPath);
    return paths;
}

TEST(AssetList, TreeFormCarriesThePathsInOrder)
{
    ke::AssetList list;
    // Unsorted and with a duplicate on purpose: saving neither sorts nor merges the entries.
    list.entries = {{"b/z.png", true, "side"}, {"a.lua", false, ""}, {"a.lua", false, ""}};
    list.complete = true;
    XNode saved;
    saved.Clear(false);
    list.XSer(saved);
    ASSERT_EQ(saved.children.size(), 1u);
    const XNode& assets = *saved.children[0];
    EXPECT_EQ(assets.name, "assets");
    ASSERT_EQ(assets.children.size(), 3u);
    EXPECT_EQ(assets.children[0]->name, "v");
    EXPECT_EQ(assets.children[0]->children.at(0)->name, "path");
    EXPECT_EQ(assets.children[0]->children.at(0)->value.GetText(), "b/z.png");

    XNode loading;
    loading.Clear(true);
    XNode& entries = loading.AddChild("assets");
    entries.AddChild("v").AddChild("path").value.SetText("b/z.png");
    // The child's own name is not looked at, so this entry loads like a "v".
    entries.AddChild("other").AddChild("path").value.SetText("a.lua");
    entries.AddChild("v").AddChild("path").value.SetText(""); // empty: skipped
    entries.AddChild("v").AddChild("name").value.SetText("no path");
    ke::AssetList loaded;
    // An entry from before the load, with side file bytes, must not survive in the result.
    loaded.entries = {{"old.png", true, "bytes"}};
    loaded.XSer(loading);
    EXPECT_EQ(Paths(loaded), (std::vector<std::string>{"b/z.png", "a.lua"}));
    EXPECT_FALSE(loaded.entries[0].hasSidecarBytes);
    EXPECT_TRUE(loaded.entries[0].sidecarBytes.empty());
    EXPECT_FALSE(loaded.complete);

    XNode withoutAssets;
    withoutAssets.Clear(true);
    withoutAssets.AddChild("v").AddChild("path").value.SetText("a.lua");
    // Set by hand to show that the load leaves it alone, while the absent "assets" child still
    // empties the entries.
    loaded.complete = true;
    loaded.XSer(withoutAssets);
    EXPECT_TRUE(loaded.entries.empty());
    EXPECT_TRUE(loaded.complete);
}
} // namespace
