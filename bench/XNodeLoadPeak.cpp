// Loads one XML file and exits, so that `/usr/bin/time -v` reports the peak
// resident size of one load: either into the tree (as the program loads a
// scene) or into RapidXML's own DOM of the same text, the yardstick.
//
//   XNodeLoadPeak tree|rapidxml FILE
//
// Prints the number of elements it holds; exits with 1 when the file does not
// read or parse, with 2 on wrong arguments.

#include "Core/XNode/XNode.h"

#include <rapidxml/rapidxml.hpp>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>

namespace
{
size_t CountTree(const XNode& node)
{
    size_t count = 1;
    for (const auto& child : node.children)
        count += CountTree(*child);
    return count;
}

size_t CountDom(const rapidxml::xml_node<char>& node)
{
    size_t count = 1;
    for (const auto* child = node.first_node(); child; child = child->next_sibling())
        if (child->type() == rapidxml::node_element)
            count += CountDom(*child);
    return count;
}
} // namespace

int main(int argc, char** argv)
{
    const std::string_view mode = argc == 3 ? argv[1] : "";
    if (mode != "tree" && mode != "rapidxml")
    {
        std::fprintf(stderr, "usage: XNodeLoadPeak tree|rapidxml FILE\n");
        return 2;
    }
    std::ifstream file(argv[2], std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (!file && !file.eof())
        return 1;
    size_t elements = 0;
    if (mode == "tree")
    {
        XNode tree;
        if (!tree.ParseXML(text.data()))
            return 1;
        elements = CountTree(tree) - 1;
    }
    else
    {
        auto document = std::make_unique<rapidxml::xml_document<char>>();
        try
        {
            document->parse<rapidxml::parse_default>(text.data());
        }
        catch (const rapidxml::parse_error&)
        {
            return 1;
        }
        elements = CountDom(*document) - 1;
    }
    std::printf("%zu elements\n", elements);
    return 0;
}
