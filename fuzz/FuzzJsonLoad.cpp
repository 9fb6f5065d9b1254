// JSON text from outside into the tree. A document that loads must be written
// by the tree's JSON writer, compact or indented, as text that loads again and
// is then written identically; every value must be readable through the typed
// getters.

#include "Core/XNode/XNode.h"
#include "FuzzCheck.h"

#include <cstdint>
#include <string>

namespace
{
void ReadAllValues(XNode& node)
{
    node.value.GetInt64();
    node.value.GetDouble();
    node.value.GetBool();
    node.GetTypeAttribute();
    for (auto& child : node.children)
        ReadAllValues(*child);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // An empty text would name a file to read instead.
    if (size == 0)
        return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);
    XNode tree;
    if (!tree.LoadJSONFileStr(text, ""))
        return 0;

    const std::string compact = tree.ToJSONString(false);
    XNode again;
    KE_FUZZ_CHECK(again.LoadJSONFileStr(compact, ""));
    KE_FUZZ_CHECK(again.ToJSONString(false) == compact);

    XNode fromPretty;
    KE_FUZZ_CHECK(fromPretty.LoadJSONFileStr(tree.ToJSONString(true), ""));
    KE_FUZZ_CHECK(fromPretty.ToJSONString(false) == compact);

    ReadAllValues(tree);
    tree.GetRoot();
    return 0;
}
