// The XML form of the tree: RapidXML parses the text; the mapping to the
// tree, the root element, the error handling and the writing are ours.

#include "Core/File/FileStream.h"
#include "Core/File/Paths.h"
#include "Core/System/Log.h"
#include "Core/XNode/XNode.h"
#include "Core/XNode/XNodeInternal.h"

#include <rapidxml/rapidxml.hpp>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

namespace
{
using XmlDocument = rapidxml::xml_document<char>;
using XmlElement = rapidxml::xml_node<char>;
using XmlTables = rapidxml::internal::lookup_tables<0>;

constexpr int kParseFlags = rapidxml::parse_default;
// The same parse without a node for every run of character data: each
// element still gets its first run as its value, which is all the tree keeps.
constexpr int kParseFlagsValuesOnly = kParseFlags | rapidxml::parse_no_data_nodes;
constexpr const char kByteOrderMark[] = "\xEF\xBB\xBF";

bool IsSpace(char c)
{
    return XmlTables::lookup_whitespace[static_cast<unsigned char>(c)] != 0;
}

bool IsNameChar(char c)
{
    return XmlTables::lookup_node_name[static_cast<unsigned char>(c)] != 0;
}

bool IsAttributeNameChar(char c)
{
    return XmlTables::lookup_attribute_name[static_cast<unsigned char>(c)] != 0;
}

const char* SkipSpace(const char* p)
{
    while (IsSpace(*p))
        ++p;
    return p;
}

// The position after the terminator; null when the text ends first.
const char* SkipPast(const char* p, const char* terminator)
{
    const char* found = std::strstr(p, terminator);
    return found ? found + std::strlen(terminator) : nullptr;
}
} // namespace

namespace ke::xnode::detail
{
XmlNestingScan ScanXmlNesting(const char* text, size_t maxDepth)
{
    XmlNestingScan scan;
    const char* p = text;
    if (std::strncmp(p, kByteOrderMark, 3) == 0)
        p += 3; // the parser skips one byte order mark of its own
    size_t depth = 0;
    for (;;)
    {
        p = SkipSpace(p);
        if (*p == '\0')
        {
            scan.complete = depth == 0;
            return scan;
        }
        if (*p != '<')
        {
            if (depth == 0)
                return scan; // the parser expects '<' here
            p += std::strcspn(p, "<"); // character data of the open element
            continue;
        }
        if (depth > 0 && p[1] == '/')
        {
            p += 2;
            while (IsNameChar(*p))
                ++p;
            p = SkipSpace(p);
            if (*p != '>')
                return scan;
            ++p;
            --depth;
            continue;
        }
        ++p; // past '<'
        if (*p == '?')
        {
            // XML declaration or processing instruction
            if (!(p = SkipPast(p + 1, "?>")))
                return scan;
            continue;
        }
        if (*p == '!')
        {
            if (p[1] == '-' && p[2] == '-')
                p = SkipPast(p + 3, "-->");
            else if (std::strncmp(p + 1, "[CDATA[", 7) == 0)
                p = SkipPast(p + 8, "]]>");
            else if (std::strncmp(p + 1, "DOCTYPE", 7) == 0 && IsSpace(p[8]))
            {
                p += 9;
                while (*p != '>')
                {
                    if (*p == '\0')
                        return scan;
                    if (*p++ != '[')
                        continue;
                    for (int brackets = 1; brackets > 0; ++p)
                    {
                        if (*p == '\0')
                            return scan;
                        brackets += *p == '[' ? 1 : *p == ']' ? -1 : 0;
                    }
                }
                ++p;
            }
            else
                p = SkipPast(p + 1, ">");
            if (!p)
                return scan;
            continue;
        }

        // An element's start tag.
        const char* nameStart = p;
        while (IsNameChar(*p))
            ++p;
        if (p == nameStart)
            return scan;
        p = SkipSpace(p);
        bool hasSpaceAttribute = false;
        while (IsAttributeNameChar(*p))
        {
            const char* attributeStart = p;
            while (IsAttributeNameChar(*p))
                ++p;
            hasSpaceAttribute |= std::string_view(attributeStart, p - attributeStart) == "xml:space";
            p = SkipSpace(p);
            if (*p != '=')
                return scan;
            p = SkipSpace(p + 1);
            const char quote = *p;
            if (quote != '\'' && quote != '"')
                return scan;
            ++p;
            while (*p != '\0' && *p != quote)
                ++p;
            if (*p != quote)
                return scan;
            p = SkipSpace(p + 1);
        }
        const bool empty = *p == '/' && p[1] == '>';
        if (!empty && *p != '>')
            return scan;
        p += empty ? 2 : 1;
        if (depth + 1 > maxDepth)
        {
            scan.tooDeep = true;
            return scan;
        }
        scan.deepest = std::max(scan.deepest, depth + 1);
        if (empty)
            continue;
        ++depth;
        if (hasSpaceAttribute)
            scan.spaceContent.emplace_back(static_cast<size_t>(nameStart - text), static_cast<size_t>(p - text));
    }
}
} // namespace ke::xnode::detail

namespace
{
using ke::xnode::detail::XmlNestingScan;

// The parser turns the character references &#0; &#; and &#x; into a zero
// byte. Such a text cannot be written back (the document would end there),
// so a document that holds one is refused.
void RefuseZeroCharacter(std::string_view text)
{
    if (text.find('\0') != std::string_view::npos)
        throw std::runtime_error("character reference to code 0");
}

class TreeFromXml
{
public:
    TreeFromXml(const char* text, const XmlNestingScan& scan) : m_text(text), m_scan(scan) {}

    // Throws std::runtime_error for a document the tree cannot hold.
    void Convert(const XmlElement& element, XNode& node) const
    {
        node.name.assign(element.name(), element.name_size());
        bool preserveSpace = false;
        for (auto* attribute = element.first_attribute(); attribute; attribute = attribute->next_attribute())
        {
            const std::string_view attributeName(attribute->name(), attribute->name_size());
            const std::string_view attributeValue(attribute->value(), attribute->value_size());
            RefuseZeroCharacter(attributeValue);
            if (attributeName == "xml:space")
                preserveSpace = attributeValue == "preserve";
            node.SetAttribute(attributeName, std::string(attributeValue));
        }
        if (element.value_size() > 0)
            node.value.SetText(std::string(element.value(), element.value_size()));
        else
            node.value.SetText(preserveSpace ? LeadingSpaceOf(element) : std::string());

        // Every run of character data is checked, also those the tree drops
        // (the element's value is its first run).
        size_t elementCount = 0;
        for (const XmlElement* child = element.first_node(); child; child = child->next_sibling())
            elementCount += child->type() == rapidxml::node_element ? 1 : 0;
        node.children.reserve(elementCount);
        for (const XmlElement* child = element.first_node(); child; child = child->next_sibling())
        {
            if (child->type() == rapidxml::node_element)
                Convert(*child, node.AddChildNode());
            else if (child->type() == rapidxml::node_data || child->type() == rapidxml::node_cdata)
                RefuseZeroCharacter(std::string_view(child->value(), child->value_size()));
        }
    }

private:
    // The white space that starts the content of an element: the parser
    // drops content made only of white space, and leaves those bytes as they
    // were in the text.
    std::string LeadingSpaceOf(const XmlElement& element) const
    {
        const size_t nameOffset = static_cast<size_t>(element.name() - m_text);
        const auto& entries = m_scan.spaceContent;
        const auto found = std::lower_bound(entries.begin(), entries.end(), std::make_pair(nameOffset, size_t{0}));
        if (found == entries.end() || found->first != nameOffset)
            return {};
        const char* start = m_text + found->second;
        return std::string(start, SkipSpace(start));
    }

    const char* m_text;
    const XmlNestingScan& m_scan;
};

// The XML text of a tree, written straight from the tree in the form the
// RapidXML printer gives: one element per line, indented by tabs, an element
// with children written without its own text, an empty one as "<name/>", and
// an empty line at the end.
class XmlWriter
{
public:
    explicit XmlWriter(std::string& out) : m_out(out) {}

    void Declaration() { m_out += "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"; }

    void StartTag(std::string_view name, size_t indent)
    {
        m_out.append(indent, '\t');
        m_out += '<';
        m_out += name;
    }

    // An attribute value is quoted with '"', or with '\'' when it holds a '"'
    // (which is then written as it is).
    void Attribute(std::string_view name, std::string_view text)
    {
        m_out += ' ';
        m_out += name;
        m_out += '=';
        const char quote = text.find('"') != std::string_view::npos ? '\'' : '"';
        m_out += quote;
        Escaped(text, quote == '"' ? '\'' : '"');
        m_out += quote;
    }

    void Element(const XNode& node, size_t indent)
    {
        StartTag(node.name, indent);
        if (const XNode::AttributeMap* attributes = node.GetAttributes())
            for (const auto& [attributeName, attributeValue] : *attributes)
                Attribute(attributeName, attributeValue.GetText());
        const std::string& text = node.value.GetText();
        if (node.children.empty())
        {
            if (text.empty())
                m_out += "/>";
            else
            {
                m_out += '>';
                Escaped(text, '\0');
                EndTag(node.name);
            }
        }
        else
        {
            m_out += ">\n";
            for (const auto& child : node.children)
                Element(*child, indent + 1);
            m_out.append(indent, '\t');
            EndTag(node.name);
        }
        m_out += '\n';
    }

    void EndTag(std::string_view name)
    {
        m_out += "</";
        m_out += name;
        m_out += '>';
    }

private:
    // The text with the five markup characters as entities, except `keep`.
    void Escaped(std::string_view text, char keep)
    {
        size_t copied = 0;
        for (size_t at = 0; at < text.size(); ++at)
        {
            const char c = text[at];
            if (!kMarkup[static_cast<unsigned char>(c)] || c == keep)
                continue;
            m_out.append(text.data() + copied, at - copied);
            copied = at + 1;
            switch (c)
            {
            case '<':
                m_out += "&lt;";
                break;
            case '>':
                m_out += "&gt;";
                break;
            case '\'':
                m_out += "&apos;";
                break;
            case '"':
                m_out += "&quot;";
                break;
            default:
                m_out += "&amp;";
                break;
            }
        }
        m_out.append(text.data() + copied, text.size() - copied);
    }

    static constexpr auto kMarkup = []
    {
        std::array<bool, 256> markup{};
        for (const unsigned char c : {'<', '>', '\'', '"', '&'})
            markup[c] = true;
        return markup;
    }();

    std::string& m_out;
};
} // namespace

namespace ke::xnode::detail
{
std::string BuildXmlText(const XNode& node, const std::string& typeName)
{
    std::string text;
    XmlWriter writer(text);
    writer.Declaration();
    writer.StartTag("kelvora", 0);
    if (!typeName.empty())
        writer.Attribute("type", typeName);
    const bool single = !node.name.empty();
    if (!single && node.children.empty())
        text += "/>";
    else
    {
        text += ">\n";
        if (single)
            writer.Element(node, 1);
        else
            for (const auto& child : node.children)
                writer.Element(*child, 1);
        writer.EndTag("kelvora");
    }
    text += "\n\n";
    return text;
}
} // namespace ke::xnode::detail

bool XNode::ParseXML(char* text)
{
    Clear(true);
    if (std::strncmp(text, kByteOrderMark, 3) == 0)
        text += 3;

    const XmlNestingScan scan = ke::xnode::detail::ScanXmlNesting(text, kMaxParseDepth);
    if (scan.tooDeep)
    {
        KE_LOG_ERROR("Failed to parse XML file: {}", "elements nested deeper than " + std::to_string(kMaxParseDepth));
        return false;
    }
    try
    {
        const ke::xnode::detail::NodeArena arena;
        auto document = std::make_unique<XmlDocument>();
        // Only a character reference ("&#...;") can put a zero byte into
        // character data, and every run must then be checked; without one,
        // the runs past each element's value need not be kept.
        if (std::strstr(text, "&#"))
            document->parse<kParseFlags>(text);
        else
            document->parse<kParseFlagsValuesOnly>(text);
        const TreeFromXml converter(text, scan);
        for (const XmlElement* element = document->first_node(); element; element = element->next_sibling())
            if (element->type() == rapidxml::node_element)
                converter.Convert(*element, AddChildNode());
        return true;
    }
    catch (const std::exception& error)
    {
        Clear(true);
        KE_LOG_ERROR("Failed to parse XML file: {}", error.what());
        return false;
    }
}

bool XNode::LoadXMLFileStr(const std::string& text, const std::string& path)
{
    std::string buffer = text;
    if (buffer.empty())
    {
        const auto filePath = ke::TryUtf8ToGenericPath(path, "XNode: path");
        if (!filePath || !ke::FileStream::ReadTextFile(*filePath, buffer) || buffer.empty())
            return false;
    }
    if (!ParseXML(buffer.data()))
    {
        KE_LOG_ERROR("Failed to parse XML file: {}", path);
        return false;
    }
    return true;
}

bool XNode::LoadXMLFile(const std::string& path)
{
    const auto filePath = ke::TryUtf8ToGenericPath(path, "XNode: path");
    std::string text;
    if (!filePath || !ke::FileStream::ReadTextFile(*filePath, text) || text.empty())
        return false;
    if (!ParseXML(text.data()))
    {
        KE_LOG_ERROR("Failed to parse XML file: {}", path);
        return false;
    }
    return true;
}

bool XNode::SaveXMLFile(const std::string& path, const std::string& typeName) const
{
    const auto filePath = ke::TryUtf8ToGenericPath(path, "XNode: path");
    return filePath && ke::FileStream::WriteFile(*filePath, ke::xnode::detail::BuildXmlText(*this, typeName));
}

ke::FileStream::WriteResult XNode::SaveXMLFileIfChanged(const std::string& path, const std::string& typeName) const
{
    const auto filePath = ke::TryUtf8ToGenericPath(path, "XNode: path");
    if (!filePath)
        return ke::FileStream::WriteResult::Failed;
    return ke::FileStream::WriteFileIfChanged(*filePath, ke::xnode::detail::BuildXmlText(*this, typeName));
}
