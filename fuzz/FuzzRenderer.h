#pragma once

// What the renderer's fuzz targets share: a saved tree marked for loading
// again.

#include "Core/XNode/XNode.h"

namespace ke::fuzz
{
inline void SetLoading(XNode& node)
{
    node.loading = true;
    for (auto& child : node.children)
        SetLoading(*child);
}
} // namespace ke::fuzz
