#pragma once

// Internals shared by the tree and its text forms.

#include "Core/XNode/XNode.h"

#include <cstddef>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ke::xnode::detail
{
// A new node, default-initialised: every member has its own initialiser, so
// the zero fill that std::make_unique's value-initialisation adds first is
// work for nothing, and a load makes a million nodes.
inline std::unique_ptr<XNode> MakeNode()
{
    return std::unique_ptr<XNode>(new XNode);
}

// The readers keep the nodes of the open elements in one stack until an
// element closes: the nodes from `first` on become the last children of
// `parent`, in one allocation for the list.
void AdoptPendingRun(XNode& parent, std::vector<std::unique_ptr<XNode>>& pending, size_t first);
[[gnu::always_inline]] inline void AdoptPending(XNode& parent, std::vector<std::unique_ptr<XNode>>& pending,
                                                size_t first)
{
    if (first != pending.size()) // else a leaf, as most elements are
        AdoptPendingRun(parent, pending, first);
}

// Whether `text` lies in the room of `target`.
inline bool LiesIn(const std::string& target, std::string_view text)
{
    const char* const own = target.data();
    return std::less_equal<const char*>{}(own, text.data()) &&
           std::less_equal<const char*>{}(text.data(), own + target.capacity());
}

// A string's inner room: a text this short needs no allocation (every
// standard library keeps at least 15 characters in the string itself; the
// capacity of an empty string is no constant expression in all of them).
constexpr size_t kInnerRoom = 15;

// Makes `target` hold a text of at most kInnerRoom characters that does not
// lie in it, with its own constructor: the constructor copies it in a few
// instructions where assigning goes through the library's general replace,
// and it cannot fail. A load does this for nearly every name and value.
inline void MakeShortText(std::string& target, std::string_view text)
{
    // A string in its own room owns nothing to free, and is made anew over
    // itself without the library's out-of-line disposal.
    if (target.capacity() > kInnerRoom)
        std::destroy_at(&target);
    std::construct_at(&target, text);
}

// Makes `target` hold `text` with one copy and no spare room: a short text
// as MakeShortText makes it; a longer one that fits the room the string has
// is appended to it emptied; a longer one still is made at its exact size
// and moved in (growing the string would allocate room for more). A text
// taken from the target itself is copied out first.
inline void CopyText(std::string& target, std::string_view text)
{
    const bool fromTarget = LiesIn(target, text);
    if (fromTarget)
        target = std::string(text);
    else if (text.size() <= kInnerRoom)
        MakeShortText(target, text);
    else if (text.size() <= target.capacity())
    {
        target.clear();
        target.append(text.data(), text.size());
    }
    else
        target = std::string(text);
}

inline void SetTextFrom(XValue& value, std::string_view text)
{
    if (!value.m_inPiece && text.size() <= kInnerRoom && !LiesIn(value.m_text, text)) [[likely]]
    {
        MakeShortText(value.m_text, text);
        value.m_cached = 0;
        value.m_kind = XValueKind::Text;
        value.m_textCurrent = false;
        return;
    }
    SetLongerTextFrom(value, text);
}

// The shortest text that reads back to the same double, in a stream's default
// notation with precision 15: 0.1 gives "0.1", 1.0 gives "1", 1e5 gives
// "100000", 1e20 gives "1e+20". NaN and infinities give "nan", "inf", "-inf".
std::string FormatDouble(double value);

// What a scan of XML text learns of how deep its elements nest. RapidXML
// nests by recursion, so a document nested deeper than the limit is refused
// before it parses, even where it also holds a malformed character
// reference, which the scan does not look into.
struct XmlNestingScan
{
    bool tooDeep = false;  // an element nests deeper than the limit; the scan stopped there
    bool complete = false; // the scan reached the end of the text with every element closed
    size_t deepest = 0;    // the deepest element nesting met up to where the scan stopped
};

// Follows RapidXML's grammar with its own character classes, so it sees the
// elements the parse would; where the parse would stop with an error, the
// scan stops too (the parse gets no deeper than that point).
XmlNestingScan ScanXmlNesting(const char* text, size_t maxDepth);

// What a pass over a plain XML text learns: a depth that its elements nest
// no deeper than, as ScanXmlNesting measures them up to where it stops, and
// whether its bytes after a declaration it may open with are all ASCII
// without control characters other than tab, line feed and carriage return.
// A text is plain when, after that declaration, it holds no byte from '!'
// to '\'' (both quotes, '&', '!'), no '?' and no zero byte, and its '<' and
// '>' alternate, '<' first: so it has no attribute, reference, comment,
// CDATA section or processing instruction, and every tag runs from a '<' to
// the next '>'. Such a text the parse leaves as it was, and its scan finds
// no repeated attribute, no content that preserves space and no late
// declaration.
struct PlainXml
{
    size_t nestingBound = 0;
    size_t declarationEnd = 0; // where the declaration and what precedes it end, 0 without one
    bool asciiAfterDeclaration = false;
};
// Of the text of `size` characters, which ends in a zero at `size` or
// before; none for a text that is not plain (and on a processor without
// AVX2 or carry-less multiplication, where the pass is not made).
std::optional<PlainXml> ReadPlainXml(const char* text, size_t size);

// The XML document of a tree as the file savers write it.
std::string BuildXmlText(const XNode& node, const std::string& typeName);
} // namespace ke::xnode::detail
