#pragma once

// The tree-form check of the fuzz targets of records with an XSer: JSON
// bytes that parse are loaded into a fresh record; loading may throw a
// runtime error (refused input); a loaded record's tree loads back into the
// same tree.

#include "Core/XNode/XNode.h"
#include "FuzzCheck.h"

#include <stdexcept>
#include <string>
#include <string_view>

namespace ke::fuzz
{
template <typename Record>
std::string SavedTree(Record& record)
{
    XNode node;
    node.Clear(false);
    record.XSer(node);
    return node.ToJSONString(false);
}

template <typename Record>
void FuzzTreeRoundTrip(std::string_view bytes)
{
    XNode node;
    node.Clear(true);
    if (!node.LoadJSONFileStr(std::string(bytes), ""))
        return;
    node.loading = true;
    Record record;
    try
    {
        record.XSer(node);
    }
    catch (const std::runtime_error&)
    {
        return;
    }
    const std::string first = SavedTree(record);
    XNode back;
    back.Clear(true);
    KE_FUZZ_CHECK(back.LoadJSONFileStr(first, ""));
    back.loading = true;
    Record again;
    again.XSer(back);
    KE_FUZZ_CHECK(SavedTree(again) == first);
}
} // namespace ke::fuzz
