// The XML form of the tree: the text is read straight into the tree with
// RapidXML's grammar and character tables; the root element, the error
// handling and the writing are ours.

#include "Core/File/FileStream.h"
#include "Core/File/Paths.h"
#include "Core/System/Log.h"
#include "Core/XNode/XNode.h"
#include "Core/XNode/XNodeInternal.h"

#include <fmt/format.h>
#include <rapidxml/rapidxml.hpp>

#include <emmintrin.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace
{
using XmlTables = rapidxml::internal::lookup_tables<0>;

constexpr const char kByteOrderMark[] = "\xEF\xBB\xBF";

bool IsSpace(char c)
{
    return XmlTables::lookup_whitespace[static_cast<unsigned char>(c)] != 0;
}

// A bit for each of the sixteen bytes at `p` that is white space as
// IsSpace takes it: space, tab, line feed and carriage return.
unsigned WhiteSpaceMask(const char* p)
{
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i space = _mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(' ')), _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\t'))),
        _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('\n')), _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\r'))));
    return static_cast<unsigned>(_mm_movemask_epi8(space));
}

bool IsNameChar(char c)
{
    return XmlTables::lookup_node_name[static_cast<unsigned char>(c)] != 0;
}

bool IsAttributeNameChar(char c)
{
    return XmlTables::lookup_attribute_name[static_cast<unsigned char>(c)] != 0;
}

// Past the run of characters that `Takes` accepts.
template <bool (*Takes)(char)>
const char* SkipRun(const char* p)
{
    while (Takes(*p))
        ++p;
    return p;
}

const char* SkipSpace(const char* p)
{
    return SkipRun<IsSpace>(p);
}

// The position after the terminator; null when the text ends first.
const char* SkipPast(const char* p, const char* terminator)
{
    const char* found = std::strstr(p, terminator);
    return found ? found + std::strlen(terminator) : nullptr;
}

// Past a declaration, processing instruction, comment, CDATA section,
// DOCTYPE or other "<!" construct, from its '?' or '!'; null when the
// text ends first.
const char* SkipMarkup(const char* p)
{
    if (*p == '?')
        return SkipPast(p + 1, "?>");
    if (p[1] == '-' && p[2] == '-')
        return SkipPast(p + 3, "-->");
    if (std::strncmp(p + 1, "[CDATA[", 7) == 0)
        return SkipPast(p + 8, "]]>");
    if (std::strncmp(p + 1, "DOCTYPE", 7) == 0 && IsSpace(p[8]))
    {
        p += 9;
        while (*p != '>')
        {
            if (*p == '\0')
                return nullptr;
            if (*p++ != '[')
                continue;
            for (int brackets = 1; brackets > 0; ++p)
            {
                if (*p == '\0')
                    return nullptr;
                brackets += *p == '[' ? 1 : *p == ']' ? -1 : 0;
            }
        }
        return p + 1;
    }
    return SkipPast(p + 1, ">");
}

// After the '<': a processing instruction of the reserved target "xml", in
// any case, as RapidXML tells the declaration.
bool IsXmlDeclaration(const char* p)
{
    return p[0] == '?' && (p[1] | 0x20) == 'x' && (p[2] | 0x20) == 'm' && (p[3] | 0x20) == 'l' && IsSpace(p[4]);
}

// Measures how deep the elements of a text nest, from anywhere in it: from
// the start, from inside a text run or from inside an attribute value.
class NestingScanner
{
public:
    // `depth` elements are open at `p`.
    NestingScanner(const char* p, size_t depth, size_t maxDepth) : m_p(p), m_depth(depth), m_maxDepth(maxDepth) {}

    // From the content of the open elements (the top level at depth 0).
    ke::xnode::detail::XmlNestingScan Content()
    {
        for (;;)
        {
            const char* p = SkipSpace(m_p);
            if (*p == '\0')
            {
                m_scan.complete = m_depth == 0;
                return m_scan;
            }
            if (*p != '<')
            {
                if (m_depth == 0)
                    return m_scan; // the reader expects '<' here
                // Character data of the open element, up to the next '<' or the end.
                const char* next = std::strchr(p, '<');
                m_p = next ? next : p + std::strlen(p);
                continue;
            }
            if (m_depth > 0 && p[1] == '/')
            {
                p = SkipSpace(SkipRun<IsNameChar>(p + 2));
                if (*p != '>')
                    return m_scan;
                m_p = p + 1;
                --m_depth;
                continue;
            }
            ++p; // past '<'
            if (*p == '?' || *p == '!')
            {
                if (!(m_p = SkipMarkup(p)))
                    return m_scan;
                continue;
            }
            // An element's start tag.
            const char* nameStart = p;
            p = SkipRun<IsNameChar>(p);
            if (p == nameStart)
                return m_scan;
            m_p = p;
            if (!StartTagRest())
                return m_scan;
        }
    }

    // From after the name in a closing tag: the rest of the tag (the element
    // it closes no longer counted), then the content.
    ke::xnode::detail::XmlNestingScan AfterClosingName()
    {
        const char* p = SkipSpace(m_p);
        if (*p != '>')
            return m_scan;
        m_p = p + 1;
        return Content();
    }

    // From inside an attribute value in `quote`s: the rest of its start
    // tag, then the content.
    ke::xnode::detail::XmlNestingScan InAttributeValue(char quote)
    {
        if (!AttributeValueRest(quote) || !StartTagRest())
            return m_scan;
        return Content();
    }

private:
    // Past the closing quote of the value the scan is in.
    bool AttributeValueRest(char quote)
    {
        const char* p = m_p;
        while (*p != '\0' && *p != quote)
            ++p;
        if (*p != quote)
            return false;
        m_p = p + 1;
        return true;
    }

    // After an element's name or one of its attribute values: the further
    // attributes, the end of the tag, and the element counted. False where
    // the scan stops.
    bool StartTagRest()
    {
        const char* p = SkipSpace(m_p);
        while (IsAttributeNameChar(*p))
        {
            p = SkipSpace(SkipRun<IsAttributeNameChar>(p));
            if (*p != '=')
                return false;
            p = SkipSpace(p + 1);
            const char quote = *p;
            if (quote != '\'' && quote != '"')
                return false;
            m_p = p + 1;
            if (!AttributeValueRest(quote))
                return false;
            p = SkipSpace(m_p);
        }
        const bool empty = *p == '/' && p[1] == '>';
        if (!empty && *p != '>')
            return false;
        m_p = p + (empty ? 2 : 1);
        if (m_depth + 1 > m_maxDepth)
        {
            m_scan.tooDeep = true;
            return false;
        }
        m_scan.deepest = std::max(m_scan.deepest, m_depth + 1);
        if (!empty)
            ++m_depth;
        return true;
    }

    const char* m_p;
    size_t m_depth;
    const size_t m_maxDepth;
    ke::xnode::detail::XmlNestingScan m_scan;
};
} // namespace

namespace ke::xnode::detail
{
XmlNestingScan ScanXmlNesting(const char* text, size_t maxDepth)
{
    if (std::strncmp(text, kByteOrderMark, 3) == 0)
        text += 3; // the reader skips one byte order mark of its own
    return NestingScanner(text, 0, maxDepth).Content();
}
} // namespace ke::xnode::detail

namespace
{
// Reads the text straight into the tree in one pass, with RapidXML's grammar,
// its character tables and its error texts (those of its default parse),
// so that a document loads, or is refused with the same text, exactly as
// RapidXML would take it; beyond RapidXML, it refuses a closing tag that
// does not match, a repeated attribute, a control character, invalid UTF-8,
// a second root element after an XML declaration and an XML declaration
// after the start. Entities are
// expanded in place, as RapidXML does. The nodes of an element wait in one
// stack until the element closes, when it takes all its children in one
// allocation.
class XmlReader
{
public:
    // `size` is the text's length or more, its end a zero: a file's text can
    // hold a zero before its size, where the document ends.
    XmlReader(char* text, size_t size) : m_start(text), m_end(ScanText(text, size, m_badByte)) {}

    // The top-level elements become children of `top`. Throws
    // std::runtime_error for a document the tree cannot hold.
    void Read(XNode& top)
    {
        if (std::strncmp(m_start, kByteOrderMark, 3) == 0)
            m_start += 3;
        FailOnBadByte();
        // A text that declares itself an XML document holds one root
        // element; one without the declaration may be a run of elements.
        const char* first = SkipSpace(m_start);
        const bool declared = first[0] == '<' && IsXmlDeclaration(first + 1);
        bool rooted = false;
        char* p = m_start;
        for (;;)
        {
            p = SkipWhiteSpace(p);
            if (*p == '\0')
                break;
            if (*p != '<')
                Fail("expected <");
            ++p;
            if (*p != '?' && *p != '!' && std::exchange(rooted, true) && declared && m_notWellFormed.empty())
                m_notWellFormed = fmt::format("a second root element on line {}", LineAt(p));
            p = ReadNode(p);
        }
        ke::xnode::detail::AdoptPending(top, m_pending, 0);
        // The parse decides first: a document with an error is refused for
        // that error, whatever character references or second roots it holds.
        if (m_zeroCharacter)
            Fail("character reference to code 0");
        if (!m_notWellFormed.empty())
            Fail(m_notWellFormed);
    }

private:
    [[noreturn]] static void Fail(const std::string& what) { throw std::runtime_error(what); }
    [[noreturn]] static void FailTooDeep()
    {
        throw std::runtime_error("elements nested deeper than " + std::to_string(XNode::kMaxParseDepth));
    }

    // A document that nests deeper than the limit is refused for that,
    // wherever its other errors stand. The errors found before the reader
    // would reach the limit (in references, attributes, closing tags and
    // characters) scan the rest of the text for the nesting first: it is
    // still as it came from `at` on.

    // A malformed character reference at `at`, in an attribute value in
    // `quote`s or (quote 0) in a text run.
    [[noreturn]] void FailReference(const std::string& what, const char* at, char quote) const
    {
        NestingScanner rest(at, m_depth, XNode::kMaxParseDepth);
        if ((quote ? rest.InAttributeValue(quote) : rest.Content()).tooDeep)
            FailTooDeep();
        Fail(what);
    }

    // The end of the text, its first zero, from one scan that also finds the
    // first control character or byte that is not UTF-8 before it (else
    // `bad` is null): a zero is a control character, and a large text is
    // read once less than by a search for the zero first. ASCII goes sixteen
    // bytes at a time; each other character is checked on its own.
    static const char* ScanText(const char* text, size_t size, const char*& bad)
    {
        const char* const limit = text + size;
        const char* p = text;
        for (;;)
        {
            while (limit - p >= 64 &&
                   _mm_movemask_epi8(_mm_or_si128(_mm_or_si128(NotPlainAscii(p), NotPlainAscii(p + 16)),
                                                  _mm_or_si128(NotPlainAscii(p + 32), NotPlainAscii(p + 48)))) == 0)
                p += 64;
            while (limit - p >= 16 && _mm_movemask_epi8(NotPlainAscii(p)) == 0)
                p += 16;
            while (p != limit && static_cast<unsigned char>(*p) < 0x80 &&
                   (static_cast<unsigned char>(*p) >= 0x20 || *p == '\t' || *p == '\n' || *p == '\r'))
                ++p;
            if (p == limit || *p == '\0')
                return p;
            const size_t length = static_cast<unsigned char>(*p) < 0x80 ? 0 : Utf8SequenceLength(p);
            if (length == 0)
                break;
            p += length;
        }
        bad = p;
        return p + std::strlen(p);
    }

    // The bytes of the well-formed UTF-8 character at `p`, 0 when it is not
    // one (overlong, a surrogate, past U+10FFFF or cut short: the zero at the
    // text's end is no continuation byte).
    static size_t Utf8SequenceLength(const char* p)
    {
        const auto at = [p](size_t i) { return static_cast<unsigned char>(p[i]); };
        const auto continues = [&at](size_t i) { return (at(i) & 0xC0) == 0x80; };
        const unsigned char lead = at(0);
        if (lead >= 0xC2 && lead <= 0xDF)
            return continues(1) ? 2 : 0;
        if (lead >= 0xE0 && lead <= 0xEF)
        {
            const unsigned char low = lead == 0xE0 ? 0xA0 : 0x80, high = lead == 0xED ? 0x9F : 0xBF;
            return at(1) >= low && at(1) <= high && continues(2) ? 3 : 0;
        }
        if (lead >= 0xF0 && lead <= 0xF4)
        {
            const unsigned char low = lead == 0xF0 ? 0x90 : 0x80, high = lead == 0xF4 ? 0x8F : 0xBF;
            return at(1) >= low && at(1) <= high && continues(2) && continues(3) ? 4 : 0;
        }
        return 0;
    }

    // XML allows no control character but tab, line feed and carriage return
    // anywhere in a document (a character reference may still name one), and
    // this reader takes its text as UTF-8.
    void FailOnBadByte() const
    {
        if (!m_badByte)
            return;
        if (ke::xnode::detail::ScanXmlNesting(m_start, XNode::kMaxParseDepth).tooDeep)
            FailTooDeep();
        const auto byte = static_cast<unsigned char>(*m_badByte);
        Fail(fmt::format("{} 0x{:02X} on line {}", byte < 0x80 ? "control character" : "invalid UTF-8 byte", byte,
                         LineAt(m_badByte)));
    }

    // The bytes among the sixteen at `p` that the scan must look at: those
    // past ASCII and the control characters other than tab, line feed and
    // carriage return, as bytes of all ones.
    static __m128i NotPlainAscii(const char* p)
    {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        return _mm_or_si128(ControlCharacters(p), _mm_cmplt_epi8(bytes, _mm_setzero_si128()));
    }

    // The control characters other than tab, line feed and carriage return
    // among the sixteen bytes at `p`, as bytes of all ones.
    static __m128i ControlCharacters(const char* p)
    {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(bytes, _mm_set1_epi8(0x1F)), bytes);
        const __m128i allowed = _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('\t')),
                                             _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('\n')),
                                                          _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\r'))));
        return _mm_andnot_si128(allowed, control);
    }

    // The line of a place in the text, from the line feeds before it less
    // those that the expansion of references before it added (made by a
    // reference, or left behind the shortened text): `added`, by default all
    // of them, for a place the reader has not passed yet.
    size_t LineAt(const char* at) const { return LineAt(at, m_addedLineFeeds); }
    size_t LineAt(const char* at, size_t added) const
    {
        return 1 + static_cast<size_t>(std::count<const char*>(m_start, at, '\n')) - added;
    }

    // The cursor of the elements is a value that each step takes and gives
    // back, kept in a register: as a member it would be stored and loaded
    // again around every call and every write into the text or the tree
    // (which the compiler cannot tell apart from it), and every element
    // would wait on those round trips one after the other.
    template <bool (*Takes)(char)>
    static char* SkipRunFrom(char* p)
    {
        while (Takes(*p))
            ++p;
        return p;
    }
    // Indentation runs are long (a tab for every level), so they are
    // skipped sixteen bytes at a time while the text lasts that long.
    [[gnu::always_inline]] char* SkipWhiteSpace(char* p) const
    {
        if (!IsSpace(*p))
            return p;
        ++p;
        while (m_end - p >= 16)
        {
            if (const unsigned other = ~WhiteSpaceMask(p) & 0xFFFFu)
                return p + std::countr_zero(other);
            p += 16;
        }
        return SkipRunFrom<IsSpace>(p);
    }

    // After the '<' of anything but a closing tag; gives the place after
    // the node. Declarations, processing instructions, comments, CDATA
    // sections and DOCTYPEs hold nothing the tree keeps.
    char* ReadNode(char* p)
    {
        if (*p != '?' && *p != '!')
            return ReadElement(p);
        // Only white space may stand before the XML declaration: one further
        // on is a second document appended to the first.
        if (IsXmlDeclaration(p) && SkipSpace(m_start) != p - 1 && m_notWellFormed.empty())
            m_notWellFormed = fmt::format("an XML declaration after the document's start, on line {}", LineAt(p));
        const char* const end = SkipMarkup(p);
        if (!end)
            Fail("unexpected end of data");
        return p + (end - p);
    }

    char* ReadElement(char* p)
    {
        const char* const name = p;
        p = SkipRunFrom<IsNameChar>(p);
        if (p == name)
            Fail("expected element name");
        // The reader nests by recursion, so deeper documents are refused
        // before it goes on.
        if (m_depth >= XNode::kMaxParseDepth)
            FailTooDeep();
        XNode& node = *m_pending.emplace_back(ke::xnode::detail::MakeNode());
        node.loading = true;
        const size_t nameSize = static_cast<size_t>(p - name);
        ke::xnode::detail::CopyText(node.name, std::string_view(name, nameSize));
        const size_t firstChild = m_pending.size();

        bool preserveSpace = false;
        p = ReadAttributes(node, SkipWhiteSpace(p), preserveSpace);
        if (*p == '>')
        {
            ++m_depth;
            p = ReadContents(node, p + 1, preserveSpace, std::string_view(name, nameSize));
            --m_depth;
        }
        else if (*p == '/')
        {
            ++p;
            if (*p != '>')
                Fail("expected >");
            ++p;
            ke::xnode::detail::SetTextFrom(node.value, {});
        }
        else
            Fail("expected >");
        ke::xnode::detail::AdoptPending(node, m_pending, firstChild);
        return p;
    }

    // Gives the place after the attributes; `preserveSpace` tells whether
    // the last attribute xml:space asks to preserve space.
    char* ReadAttributes(XNode& node, char* p, bool& preserveSpace)
    {
        while (IsAttributeNameChar(*p))
        {
            const size_t addedBeforeName = m_addedLineFeeds;
            const char* name = p++;
            p = SkipRunFrom<IsAttributeNameChar>(p);
            const std::string_view attributeName(name, static_cast<size_t>(p - name));
            p = SkipWhiteSpace(p);
            if (*p != '=')
                Fail("expected =");
            ++p;
            p = SkipWhiteSpace(p);
            const char quote = *p;
            if (quote != '\'' && quote != '"')
                Fail("expected ' or \"");
            ++p;
            char* value = p;
            const Run run =
                quote == '\''
                    ? Expand(p, XmlTables::lookup_attribute_data_1, XmlTables::lookup_attribute_data_1_pure, quote)
                    : Expand(p, XmlTables::lookup_attribute_data_2, XmlTables::lookup_attribute_data_2_pure, quote);
            p = run.next;
            if (*p != quote)
                Fail("expected ' or \"");
            ++p;
            const std::string_view attributeValue(value, static_cast<size_t>(run.end - value));
            if (attributeName == "xml:space")
                preserveSpace = attributeValue == "preserve";
            const auto [entry, added] = node.GetAttributeMap().try_emplace(std::string(attributeName));
            if (!added)
            {
                NestingScanner rest(p - 1, m_depth, XNode::kMaxParseDepth);
                if (rest.InAttributeValue(quote).tooDeep)
                    FailTooDeep();
                Fail(fmt::format("duplicate attribute {} on line {}", attributeName, LineAt(name, addedBeforeName)));
            }
            ke::xnode::detail::SetTextFrom(entry->second, attributeValue);
            p = SkipWhiteSpace(p);
        }
        return p;
    }

    // After the '>' of the start tag, up to and with the closing tag; gives
    // the place after it. The element's value is its first run of character
    // data; content of white space only gives no run (and an empty value
    // unless space is preserved). `startName` is the start tag's name where
    // it stands in the text.
    char* ReadContents(XNode& node, char* p, bool preserveSpace, std::string_view startName)
    {
        const char* const start = p;
        bool hasValue = false;
        for (;;)
        {
            char* const contentsStart = p;
            p = SkipWhiteSpace(p);
            char next = *p;
            if (next != '<' && next != '\0')
            {
                // A run of character data, with the white space before it.
                const Run run = Expand(contentsStart, XmlTables::lookup_text, XmlTables::lookup_text_pure_no_ws, '\0');
                p = run.next;
                if (!hasValue)
                {
                    ke::xnode::detail::SetTextFrom(
                        node.value, std::string_view(contentsStart, static_cast<size_t>(run.end - contentsStart)));
                    hasValue = true;
                }
                next = *p;
            }
            if (next == '\0')
                Fail("unexpected end of data");
            if (p[1] == '/')
            {
                p += 2;
                if (IsOwnName(p, startName))
                {
                    p = SkipWhiteSpace(p + startName.size());
                    if (*p != '>')
                        Fail("expected >");
                    ++p;
                    break;
                }
                const char* const closing = p;
                p = SkipRunFrom<IsNameChar>(p);
                const std::string_view closingName(closing, static_cast<size_t>(p - closing));
                if (closingName != node.name)
                {
                    NestingScanner rest(p, m_depth - 1, XNode::kMaxParseDepth);
                    if (rest.AfterClosingName().tooDeep)
                        FailTooDeep();
                    Fail(fmt::format("closing tag </{}> does not match <{}> on line {}", closingName, node.name,
                                     LineAt(closing)));
                }
                p = SkipWhiteSpace(p);
                if (*p != '>')
                    Fail("expected >");
                ++p;
                break;
            }
            p = ReadNode(p + 1);
        }
        if (!hasValue)
        {
            const char* const spaceEnd = preserveSpace ? SkipSpace(start) : start;
            ke::xnode::detail::SetTextFrom(node.value, std::string_view(start, static_cast<size_t>(spaceEnd - start)));
        }
        return p;
    }

    // Whether the closing tag's name at `p` is the element's own, as nearly
    // every one is: the name is compared sixteen bytes at once with the start
    // tag's, which stands earlier in the text and is never rewritten (the
    // node's copy was written a moment ago, and reading it back whole would
    // wait for those writes). False for any other name and where the text
    // has too few bytes left.
    bool IsOwnName(const char* p, std::string_view startName) const
    {
        const size_t size = startName.size();
        if (size >= 16 || m_end - p < 16)
            return false;
        const __m128i text = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i own = _mm_loadu_si128(reinterpret_cast<const __m128i*>(startName.data()));
        const unsigned same = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(text, own)));
        const unsigned wanted = (1u << size) - 1;
        return (same & wanted) == wanted && !IsNameChar(p[size]);
    }

    // A run of text that Expand read: its expanded text ends at `end`, and
    // the text goes on at `next`, the first character the stop table
    // refuses.
    struct Run
    {
        char* end;
        char* next;
    };

    // From `p` up to the first character the stop table refuses, expanding
    // the character and entity references on the way; the expanded text
    // starts at `p`. `quote` is the attribute value's quote, 0 in a text run.
    // A run without references (nearly every one) ends at its first
    // character that is not pure, and nothing moves.
    [[gnu::always_inline]] Run Expand(char* p, const unsigned char (&stop)[256], const unsigned char (&pure)[256],
                                      char quote)
    {
        char* src = p;
        while (pure[static_cast<unsigned char>(*src)])
            ++src;
        if (!stop[static_cast<unsigned char>(*src)]) [[likely]]
            return {src, src};
        return ExpandReferences(src, stop, quote);
    }

    // The rest of Expand from the first reference at `src`.
    [[gnu::noinline]] Run ExpandReferences(char* src, const unsigned char (&stop)[256], char quote)
    {
        char* dest = src;
        while (stop[static_cast<unsigned char>(*src)])
        {
            if (src[0] == '&')
            {
                if (const size_t length = NamedEntityLength(src))
                {
                    *dest++ = NamedEntityCharacter(src[1], src[2]);
                    src += length;
                    continue;
                }
                if (src[1] == '#')
                {
                    const bool hex = src[2] == 'x';
                    src += hex ? 3 : 2;
                    const unsigned long base = hex ? 16 : 10;
                    unsigned long code = 0;
                    for (;;)
                    {
                        const unsigned char digit = XmlTables::lookup_digits[static_cast<unsigned char>(*src)];
                        if (digit == 0xFF)
                            break;
                        code = code * base + digit;
                        ++src;
                    }
                    if (code >= 0x110000)
                        FailReference("invalid numeric character entity", src, quote);
                    InsertCodedCharacter(dest, code);
                    if (*src != ';')
                        FailReference("expected ;", src, quote);
                    ++src;
                    continue;
                }
            }
            *dest++ = *src++;
        }
        m_addedLineFeeds += static_cast<size_t>(std::count(dest, src, '\n'));
        return {dest, src};
    }

    // The length of "&amp;", "&apos;", "&quot;", "&gt;" or "&lt;" at `src`, else 0.
    static size_t NamedEntityLength(const char* src)
    {
        switch (src[1])
        {
        case 'a':
            if (src[2] == 'm' && src[3] == 'p' && src[4] == ';')
                return 5;
            if (src[2] == 'p' && src[3] == 'o' && src[4] == 's' && src[5] == ';')
                return 6;
            return 0;
        case 'q':
            return src[2] == 'u' && src[3] == 'o' && src[4] == 't' && src[5] == ';' ? 6 : 0;
        case 'g':
        case 'l':
            return src[2] == 't' && src[3] == ';' ? 4 : 0;
        default:
            return 0;
        }
    }

    static char NamedEntityCharacter(char first, char second)
    {
        switch (first)
        {
        case 'a':
            return second == 'm' ? '&' : '\'';
        case 'q':
            return '"';
        case 'g':
            return '>';
        default:
            return '<';
        }
    }

    // The code as UTF-8.
    void InsertCodedCharacter(char*& dest, unsigned long code)
    {
        if (code < 0x80)
        {
            m_zeroCharacter |= code == 0;
            m_addedLineFeeds += code == '\n';
            *dest++ = static_cast<char>(code);
            return;
        }
        int length = 0;
        unsigned char lead = 0;
        if (code < 0x800)
            length = 2, lead = 0xC0;
        else if (code < 0x10000)
            length = 3, lead = 0xE0;
        else
            length = 4, lead = 0xF0; // codes from 0x110000 on are refused before
        for (int at = length - 1; at > 0; --at)
        {
            dest[at] = static_cast<char>((code | 0x80) & 0xBF);
            code >>= 6;
        }
        dest[0] = static_cast<char>(code | lead);
        dest += length;
    }


    char* m_start; // after a byte order mark
    const char* m_badByte = nullptr; // the first control character or byte not UTF-8, set by ScanText
    const char* const m_end; // the text's terminating zero, where it stays while references shorten the text before it
    size_t m_depth = 0;
    size_t m_addedLineFeeds = 0; // by the expansion of references, in the text passed
    bool m_zeroCharacter = false;
    // The first thing that makes the document not well-formed though it
    // parses: a second root element or a late XML declaration.
    std::string m_notWellFormed;
    std::vector<std::unique_ptr<XNode>> m_pending; // of the open elements, innermost last
};

// The XML text of a tree, written straight from the tree in the form the
// RapidXML printer gives: one element per line, indented by tabs, an element
// with children written without its own text, an empty one as "<name/>", and
// an empty line at the end.
class XmlWriter
{
public:
    // The writer fills chunks through a cursor, making room once for each
    // element (for its text at its longest, every byte an entity) instead of
    // checking the room at every append. The chunks are joined once at the
    // end: growing one string would copy the text and fault in fresh pages
    // at every doubling.
    std::string Document(const XNode& node, const std::string& typeName)
    {
        constexpr std::string_view kDeclaration = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";
        MakeRoom(kDeclaration.size() + 16 + AttributeRoom("type", typeName) + 2);
        m_at = Copy(m_at, kDeclaration);
        m_at = Copy(m_at, "<kelvora");
        if (!typeName.empty())
            m_at = Attribute(m_at, "type", typeName);
        const bool single = !node.name.empty();
        if (!single && node.children.empty())
            m_at = Copy(m_at, "/>");
        else
        {
            m_at = Copy(m_at, ">\n");
            if (single)
                Element(node, 1);
            else
                WriteChildren(node, 1);
            MakeRoom(16);
            m_at = Copy(m_at, "</kelvora>");
        }
        MakeRoom(2);
        m_at = Copy(m_at, "\n\n");
        CloseChunk();

        size_t total = 0;
        for (const Chunk& chunk : m_chunks)
            total += chunk.used;
        std::string text;
        text.reserve(total);
        for (const Chunk& chunk : m_chunks)
            text.append(chunk.bytes.get(), chunk.used);
        return text;
    }

private:
    struct Chunk
    {
        std::unique_ptr<char[]> bytes;
        size_t used;
    };
    static constexpr size_t kChunkBytes = size_t{1} << 20;
    static constexpr size_t kLongestEntity = 6; // "&quot;", "&#x1F;"

    static size_t AttributeRoom(std::string_view name, std::string_view text)
    {
        return name.size() + 4 + kLongestEntity * text.size();
    }

    void WriteChildren(const XNode& node, size_t indent)
    {
        for (const auto& child : node.children)
            Element(*child, indent);
    }

    void Element(const XNode& node, size_t indent)
    {
        const std::string_view text = ke::xnode::detail::TextOf(node.value);
        const XNode::AttributeMap* const attributes = node.GetAttributes();
        // Start tag, attributes, text, end tag and line end of a leaf; an
        // element with children makes room for its end tag after them.
        size_t room = indent + 2 * node.name.size() + 8 + kLongestEntity * text.size();
        if (attributes)
            for (const auto& [attributeName, attributeValue] : *attributes)
                room += AttributeRoom(attributeName, ke::xnode::detail::TextOf(attributeValue));
        MakeRoom(room);

        char* at = m_at;
        at = Tabs(at, indent);
        *at++ = '<';
        at = Copy(at, node.name);
        if (attributes)
            for (const auto& [attributeName, attributeValue] : *attributes)
                at = Attribute(at, attributeName, ke::xnode::detail::TextOf(attributeValue));
        if (node.children.empty())
        {
            if (text.empty())
                at = Copy(at, "/>");
            else
            {
                *at++ = '>';
                at = Escaped(at, text, '\0');
                at = EndTag(at, node.name);
            }
            *at++ = '\n';
            m_at = at;
            return;
        }
        m_at = Copy(at, ">\n");
        WriteChildren(node, indent + 1);
        MakeRoom(indent + node.name.size() + 4);
        at = Tabs(m_at, indent);
        at = EndTag(at, node.name);
        *at++ = '\n';
        m_at = at;
    }

    // Room for `bytes` more after the cursor, in a new chunk when the
    // current one has too little.
    void MakeRoom(size_t bytes)
    {
        if (static_cast<size_t>(m_end - m_at) >= bytes)
            return;
        CloseChunk();
        const size_t size = std::max(bytes, kChunkBytes);
        m_open = std::make_unique_for_overwrite<char[]>(size);
        m_at = m_open.get();
        m_end = m_at + size;
    }

    void CloseChunk()
    {
        if (m_open)
        {
            const size_t used = static_cast<size_t>(m_at - m_open.get());
            m_chunks.push_back({std::move(m_open), used});
        }
        m_at = m_end = nullptr;
    }

    static char* Copy(char* at, std::string_view text)
    {
        std::memcpy(at, text.data(), text.size());
        return at + text.size();
    }

    static char* Tabs(char* at, size_t count)
    {
        std::memset(at, '\t', count);
        return at + count;
    }

    static char* EndTag(char* at, std::string_view name)
    {
        *at++ = '<';
        *at++ = '/';
        at = Copy(at, name);
        *at++ = '>';
        return at;
    }

    // An attribute value is quoted with '"', or with '\'' when it holds a '"'
    // (which is then written as it is).
    static char* Attribute(char* at, std::string_view name, std::string_view text)
    {
        *at++ = ' ';
        at = Copy(at, name);
        *at++ = '=';
        const char quote = text.find('"') != std::string_view::npos ? '\'' : '"';
        *at++ = quote;
        at = Escaped(at, text, quote == '"' ? '\'' : '"');
        *at++ = quote;
        return at;
    }

    // The text with the five markup characters as entities, except `keep`,
    // and the control characters that the reader refuses in a document as
    // character references.
    static char* Escaped(char* at, std::string_view text, char keep)
    {
        for (const char c : text)
        {
            if (!kMarkup[static_cast<unsigned char>(c)] || c == keep)
            {
                *at++ = c;
                continue;
            }
            switch (c)
            {
            case '<':
                at = Copy(at, "&lt;");
                break;
            case '>':
                at = Copy(at, "&gt;");
                break;
            case '\'':
                at = Copy(at, "&apos;");
                break;
            case '"':
                at = Copy(at, "&quot;");
                break;
            case '&':
                at = Copy(at, "&amp;");
                break;
            default:
                at = fmt::format_to(at, "&#x{:X};", static_cast<unsigned char>(c));
                break;
            }
        }
        return at;
    }

    static constexpr auto kMarkup = []
    {
        std::array<bool, 256> markup{};
        for (const unsigned char c : {'<', '>', '\'', '"', '&'})
            markup[c] = true;
        for (unsigned char c = 1; c < 0x20; ++c)
            markup[c] = c != '\t' && c != '\n' && c != '\r';
        return markup;
    }();

    std::vector<Chunk> m_chunks;
    std::unique_ptr<char[]> m_open; // the chunk the cursor is in
    char* m_at = nullptr;
    char* m_end = nullptr;
};
} // namespace

namespace ke::xnode::detail
{
std::string BuildXmlText(const XNode& node, const std::string& typeName)
{
    return XmlWriter().Document(node, typeName);
}
} // namespace ke::xnode::detail

namespace
{
// ParseXML of a text of `size` characters or fewer, its end a zero.
bool ParseXmlInto(XNode& node, char* text, size_t size)
{
    node.Clear(true);
    if (std::strncmp(text, kByteOrderMark, 3) == 0)
    {
        text += 3;
        size -= 3;
    }

    try
    {
        XmlReader(text, size).Read(node);
        return true;
    }
    catch (const std::exception& error)
    {
        node.Clear(true);
        KE_LOG_ERROR("Failed to parse XML file: {}", error.what());
        return false;
    }
}
} // namespace

bool XNode::ParseXML(char* text)
{
    return ParseXmlInto(*this, text, std::strlen(text));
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

namespace
{
// A file's text is read into the buffer that the thread's last load left, up
// to this size: read into fresh memory, a large scene's text has the kernel
// provide and clear every page again, and the read zero-fills them before
// that, each load.
constexpr size_t kKeptReadBufferBytes = size_t{16} << 20;

class ThreadReadBuffer
{
public:
    ThreadReadBuffer() : m_text(t_text) {}
    ~ThreadReadBuffer()
    {
        if (m_text.capacity() > kKeptReadBufferBytes)
            std::string().swap(m_text);
    }
    ThreadReadBuffer(const ThreadReadBuffer&) = delete;
    ThreadReadBuffer& operator=(const ThreadReadBuffer&) = delete;

    std::string& Text() { return m_text; }

private:
    static thread_local std::string t_text;
    std::string& m_text;
};
thread_local std::string ThreadReadBuffer::t_text;
} // namespace

bool XNode::LoadXMLFile(const std::string& path)
{
    const auto filePath = ke::TryUtf8ToGenericPath(path, "XNode: path");
    ThreadReadBuffer buffer;
    std::string& text = buffer.Text();
    if (!filePath || !ke::FileStream::ReadTextFile(*filePath, text) || text.empty())
        return false;
    if (!ParseXmlInto(*this, text.data(), text.size()))
    {
        KE_LOG_ERROR("Failed to parse XML file: {}", path);
        return false;
    }
    return true;
}

namespace
{
// Whether an element of the subtree at `depth` would stand deeper than the
// reader takes; the walk goes no deeper than one past the limit.
bool NestsTooDeep(const XNode& node, size_t depth)
{
    if (depth > XNode::kMaxParseDepth)
        return true;
    for (const auto& child : node.children)
        if (NestsTooDeep(*child, depth + 1))
            return true;
    return false;
}

// What can be saved can be loaded: a document that the reader would refuse
// for its nesting is not written.
bool LoadableDepth(const XNode& node, const std::string& path)
{
    // The root element "kelvora" stands at depth 1, an unnamed top node's
    // children beside the node itself at depth 2.
    bool tooDeep = false;
    if (!node.name.empty())
        tooDeep = NestsTooDeep(node, 2);
    else
        for (const auto& child : node.children)
            tooDeep = tooDeep || NestsTooDeep(*child, 2);
    if (tooDeep)
        KE_LOG_ERROR("XNode: {} not written: elements nested deeper than {}", path, XNode::kMaxParseDepth);
    return !tooDeep;
}
} // namespace

bool XNode::SaveXMLFile(const std::string& path, const std::string& typeName) const
{
    const auto filePath = ke::TryUtf8ToGenericPath(path, "XNode: path");
    return filePath && LoadableDepth(*this, path) &&
           ke::FileStream::WriteFile(*filePath, ke::xnode::detail::BuildXmlText(*this, typeName));
}

ke::FileStream::WriteResult XNode::SaveXMLFileIfChanged(const std::string& path, const std::string& typeName) const
{
    const auto filePath = ke::TryUtf8ToGenericPath(path, "XNode: path");
    if (!filePath || !LoadableDepth(*this, path))
        return ke::FileStream::WriteResult::Failed;
    return ke::FileStream::WriteFileIfChanged(*filePath, ke::xnode::detail::BuildXmlText(*this, typeName));
}
