#pragma once

// Trees of the tests' tree-form round trips.

#include "Core/XNode/XNode.h"

namespace ke::test
{
// Turns a saved tree into one to load from: every node switched to loading.
inline void SetLoading(XNode& node)
{
    node.loading = true;
    for (auto& child : node.children)
        SetLoading(*child);
}
} // namespace ke::test
