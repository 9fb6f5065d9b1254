#include "Core/Asset/AssetList.h"

#include "Core/XNode/XNode.h"

#include <memory>

namespace ke
{
void AssetList::XSer(XNode& node)
{
    if (!node.loading)
    {
        XNode& assets = node.AddChild("assets");
        for (const AssetListEntry& entry : entries)
            assets.AddArrayItem().AddChild("path").value.SetText(entry.relPath);
        return;
    }
    entries.clear();
    XNode* assets = node.FindChild("assets");
    if (!assets)
        return;
    for (const std::unique_ptr<XNode>& child : assets->children)
        if (XNode* path = child->FindChild("path"); path && !path->value.GetText().empty())
            entries.push_back(AssetListEntry{path->value.GetText(), false, {}});
}
} // namespace ke
