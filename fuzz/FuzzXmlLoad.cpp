// XML text from outside into the tree. A document that loads must be written
// by the tree's XML writer as a document that loads again to the same tree
// (under the root element the writer adds), as far as the XML form keeps it;
// every value must be readable through the typed getters.

#include "Core/XNode/XNode.h"
#include "Core/XNode/XNodeInternal.h"
#include "FuzzCheck.h"

#include <cstdint>
#include <string>

namespace
{
bool IsBlank(const std::string& text)
{
    return text.find_first_not_of(" \t\r\n") == std::string::npos;
}

bool SameAttributes(const XNode& a, const XNode& b)
{
    const XNode::AttributeMap* left = a.GetAttributes();
    const XNode::AttributeMap* right = b.GetAttributes();
    const size_t leftCount = left ? left->size() : 0;
    if (leftCount != (right ? right->size() : 0))
        return false;
    if (leftCount == 0)
        return true;
    for (const auto& [name, value] : *left)
    {
        const auto found = right->find(name);
        if (found == right->end() || found->second.GetText() != value.GetText())
            return false;
    }
    return true;
}

// What the XML form keeps: names, attributes and children in order; the text
// of a node without children (a node with children is written without its
// text), where text of white space only reads back empty unless the node asks
// for xml:space="preserve".
bool SameTree(const XNode& written, const XNode& read)
{
    if (written.name != read.name || !SameAttributes(written, read) ||
        written.children.size() != read.children.size())
        return false;
    if (written.children.empty())
    {
        const std::string& text = written.value.GetText();
        const bool preserve = written.GetAttribute("xml:space").GetText() == "preserve";
        const std::string& expected = !preserve && IsBlank(text) ? std::string() : text;
        if (read.value.GetText() != expected)
            return false;
    }
    for (size_t i = 0; i < written.children.size(); ++i)
        if (!SameTree(*written.children[i], *read.children[i]))
            return false;
    return true;
}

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
    std::string text(reinterpret_cast<const char*>(data), size);
    XNode tree;
    if (!tree.ParseXML(text.data()))
        return 0;
    KE_FUZZ_CHECK(tree.loading);

    std::string written = ke::xnode::detail::BuildXmlText(tree, "");
    XNode again;
    KE_FUZZ_CHECK(again.ParseXML(written.data()));
    KE_FUZZ_CHECK(again.children.size() == 1 && again.children[0]->name == "kelvora");
    XNode& root = *again.children[0];
    KE_FUZZ_CHECK(root.children.size() == tree.children.size());
    for (size_t i = 0; i < tree.children.size(); ++i)
        KE_FUZZ_CHECK(SameTree(*tree.children[i], *root.children[i]));

    ReadAllValues(tree);
    tree.GetRoot();
    tree.FindTypedNode("Vec3f");
    return 0;
}
