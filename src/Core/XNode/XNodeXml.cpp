// The XML form of the tree: RapidXML parses and prints the text; the mapping
// to the tree, the root element, what XML refuses beyond what RapidXML
// checks, and the error handling are ours.

#include "Core/File/FileStream.h"
#include "Core/File/Paths.h"
#include "Core/System/Log.h"
#include "Core/XNode/XNode.h"
#include "Core/XNode/XNodeInternal.h"

#include <fmt/format.h>
#include <rapidxml/rapidxml.hpp>
#include <rapidxml/rapidxml_print.hpp>

#include <immintrin.h>

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

namespace
{
using XmlDocument = rapidxml::xml_document<char>;
using XmlElement = rapidxml::xml_node<char>;
using XmlTables = rapidxml::internal::lookup_tables<0>;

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

// The line of `at` in the text that starts at `start`.
size_t LineAt(const char* start, const char* at)
{
    return 1 + static_cast<size_t>(std::count(start, at, '\n'));
}

[[noreturn]] void Fail(const std::string& what)
{
    throw std::runtime_error(what);
}

[[noreturn]] void FailTooDeep()
{
    Fail("elements nested deeper than " + std::to_string(XNode::kMaxParseDepth));
}

// A thing that XML refuses and RapidXML's parse lets through: where it stands
// in the text and the error that refuses it.
struct Refusal
{
    const char* at = nullptr;
    std::string what;

    explicit operator bool() const { return at != nullptr; }
};

// What a scan of the text finds before RapidXML parses it (and rewrites it):
// how deep its elements nest, the first of each thing XML refuses beyond
// RapidXML, and where the content of each element with an xml:space
// attribute starts.
struct TextFindings
{
    ke::xnode::detail::XmlNestingScan nesting;
    Refusal repeatedAttribute; // at the repeated name
    Refusal closingMismatch;   // at the closing tag's name
    Refusal notWellFormed;     // a second root element of a declared document, or a late XML declaration
    // The offsets of the element's name and of the byte after its start tag,
    // in the order of the text.
    std::vector<std::pair<size_t, size_t>> spaceContent;
};

// Follows RapidXML's grammar with its own character classes, so it sees the
// elements the parse would see; where the parse would stop with an error,
// the scan stops too. Past a closing tag that does not match, which stops
// the parse, the scan goes on measuring the nesting: a document nested
// deeper than the limit is refused for that first.
class TextScanner
{
public:
    TextScanner(const char* text, size_t maxDepth)
        : m_start(text), m_first(SkipSpace(text)), m_p(text), m_maxDepth(maxDepth),
          m_declared(m_first[0] == '<' && IsXmlDeclaration(m_first + 1))
    {
    }

    TextFindings Scan()
    {
        Content();
        return std::move(m_found);
    }

private:
    void Content()
    {
        for (;;)
        {
            const char* p = SkipSpace(m_p);
            if (*p == '\0')
            {
                m_found.nesting.complete = m_open.empty();
                return;
            }
            if (*p != '<')
            {
                if (m_open.empty())
                    return; // the parse expects '<' here
                // Character data of the open element, up to the next '<' or the end.
                const char* next = std::strchr(p, '<');
                m_p = next ? next : p + std::strlen(p);
                continue;
            }
            if (!m_open.empty() && p[1] == '/')
            {
                const char* const name = p + 2;
                p = SkipRun<IsNameChar>(name);
                const std::string_view closing(name, static_cast<size_t>(p - name));
                if (closing != m_open.back() && !m_found.closingMismatch)
                    Note(m_found.closingMismatch, name,
                         fmt::format("closing tag </{}> does not match <{}> on line {}", closing, m_open.back(),
                                     LineAt(m_start, name)));
                p = SkipSpace(p);
                if (*p != '>')
                    return;
                m_p = p + 1;
                m_open.pop_back();
                continue;
            }
            ++p; // past '<'
            if (*p == '?' || *p == '!')
            {
                // Only white space may stand before the XML declaration: one
                // further on is a second document appended to the first.
                if (IsXmlDeclaration(p) && m_first != p - 1 && !m_found.notWellFormed)
                    Note(m_found.notWellFormed, p,
                         fmt::format("an XML declaration after the document's start, on line {}", LineAt(m_start, p)));
                if (!(m_p = SkipMarkup(p)))
                    return;
                continue;
            }
            // An element's start tag.
            const char* const name = p;
            p = SkipRun<IsNameChar>(p);
            if (p == name)
                return;
            // A text that declares itself an XML document holds one root
            // element; one without the declaration may be a run of elements.
            if (m_open.empty() && std::exchange(m_rooted, true) && m_declared && !m_found.notWellFormed)
                Note(m_found.notWellFormed, name, fmt::format("a second root element on line {}", LineAt(m_start, name)));
            m_p = p;
            if (!StartTagRest(std::string_view(name, static_cast<size_t>(p - name))))
                return;
        }
    }

    // After an element's name: its attributes, the end of the tag, and the
    // element counted. False where the scan stops.
    bool StartTagRest(std::string_view element)
    {
        const char* p = SkipSpace(m_p);
        bool spaceAttribute = false;
        ForgetAttributes();
        while (IsAttributeNameChar(*p))
        {
            const char* const name = p;
            p = SkipRun<IsAttributeNameChar>(p);
            const std::string_view attribute(name, static_cast<size_t>(p - name));
            spaceAttribute |= attribute == "xml:space";
            if (Repeats(attribute) && !m_found.repeatedAttribute)
                Note(m_found.repeatedAttribute, name,
                     fmt::format("duplicate attribute {} on line {}", attribute, LineAt(m_start, name)));
            p = SkipSpace(p);
            if (*p != '=')
                return false;
            p = SkipSpace(p + 1);
            const char quote = *p;
            if (quote != '\'' && quote != '"')
                return false;
            p = std::strchr(p + 1, quote);
            if (!p)
                return false;
            p = SkipSpace(p + 1);
        }
        const bool empty = *p == '/' && p[1] == '>';
        if (!empty && *p != '>')
            return false;
        m_p = p + (empty ? 2 : 1);
        if (m_open.size() + 1 > m_maxDepth)
        {
            m_found.nesting.tooDeep = true;
            return false;
        }
        m_found.nesting.deepest = std::max(m_found.nesting.deepest, m_open.size() + 1);
        if (empty)
            return true;
        m_open.push_back(element);
        if (spaceAttribute)
            m_found.spaceContent.emplace_back(static_cast<size_t>(element.data() - m_start),
                                              static_cast<size_t>(m_p - m_start));
        return true;
    }

    static void Note(Refusal& refusal, const char* at, std::string what)
    {
        refusal.at = at;
        refusal.what = std::move(what);
    }

    // The attribute names of the start tag being scanned: a list while they
    // are few, as nearly always, a set once they are many, so that a tag of
    // thousands of attributes is not compared pair by pair.
    static constexpr size_t kListedAttributes = 16;

    void ForgetAttributes()
    {
        m_attributes.clear();
        if (!m_manyAttributes.empty())
            m_manyAttributes.clear();
    }

    bool Repeats(std::string_view attribute)
    {
        if (m_attributes.size() < kListedAttributes)
        {
            if (std::find(m_attributes.begin(), m_attributes.end(), attribute) != m_attributes.end())
                return true;
            m_attributes.push_back(attribute);
            if (m_attributes.size() == kListedAttributes)
                m_manyAttributes.insert(m_attributes.begin(), m_attributes.end());
            return false;
        }
        return !m_manyAttributes.insert(attribute).second;
    }

    const char* const m_start;
    const char* const m_first; // the text's first character that is not white space
    const char* m_p;
    const size_t m_maxDepth;
    const bool m_declared; // the text starts with an XML declaration
    bool m_rooted = false;
    std::vector<std::string_view> m_open; // the names of the open elements, innermost last
    std::vector<std::string_view> m_attributes;
    std::unordered_set<std::string_view> m_manyAttributes;
    TextFindings m_found;
};

// The bytes of the well-formed UTF-8 character at `p`, 0 when it is not one
// (overlong, a surrogate, past U+10FFFF or cut short: the zero at the text's
// end is no continuation byte).
size_t Utf8SequenceLength(const char* p)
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

// The control characters other than tab, line feed and carriage return
// among the sixteen bytes at `p`, as bytes of all ones.
__m128i ControlCharacters(const char* p)
{
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(bytes, _mm_set1_epi8(0x1F)), bytes);
    const __m128i allowed = _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('\t')),
                                         _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('\n')),
                                                      _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\r'))));
    return _mm_andnot_si128(allowed, control);
}

// The bytes among the sixteen at `p` that the scan must look at: those past
// ASCII and the control characters other than tab, line feed and carriage
// return, as bytes of all ones.
__m128i NotPlainAscii(const char* p)
{
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    return _mm_or_si128(ControlCharacters(p), _mm_cmplt_epi8(bytes, _mm_setzero_si128()));
}

// The first control character or byte that is not UTF-8 before the text's
// first zero, null when there is none. XML allows no control character but
// tab, line feed and carriage return anywhere in a document (a character
// reference may still name one), and the tree takes its text as UTF-8.
// ASCII goes sixteen bytes at a time; each other character is checked on
// its own. `size` is the text's length or more, its end a zero.
const char* FirstBadByte(const char* text, size_t size)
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
            return nullptr;
        const size_t length = static_cast<unsigned char>(*p) < 0x80 ? 0 : Utf8SequenceLength(p);
        if (length == 0)
            return p;
        p += length;
    }
}

// What a byte that the tree's text does not take is, and where it stands in
// the text that starts at `start`: "invalid UTF-8 byte 0xE9 on line 3".
std::string BadByteText(const char* start, const char* bad)
{
    const auto byte = static_cast<unsigned char>(*bad);
    const char* const kind = byte == 0 ? "zero byte" : byte < 0x80 ? "control character" : "invalid UTF-8 byte";
    return fmt::format("{} 0x{:02X} on line {}", kind, byte, LineAt(start, bad));
}

// RapidXML's pool takes its memory from the heap in blocks of some 64 kB
// beyond the document's own. A scene takes hundreds of them, and the heap
// gives freed ones back to the kernel, so that every load had their pages
// made and cleared again. A thread's blocks wait for its next document
// instead, up to kKeptPoolBytes; each block carries its size before the
// memory the pool gets.
class PoolBlocks
{
public:
    static void* Allocate(std::size_t size)
    {
        Spares& spares = t_spares;
        if (size == spares.blockSize && !spares.blocks.empty())
        {
            void* const block = spares.blocks.back();
            spares.blocks.pop_back();
            return block;
        }
        auto* const raw = static_cast<std::max_align_t*>(std::malloc(size + kHeader));
        if (!raw)
            throw std::bad_alloc();
        *reinterpret_cast<std::size_t*>(raw) = size;
        return raw + 1;
    }

    static void Free(void* block)
    {
        auto* const raw = static_cast<std::max_align_t*>(block) - 1;
        const std::size_t size = *reinterpret_cast<const std::size_t*>(raw);
        Spares& spares = t_spares;
        if (spares.blocks.empty() && spares.blockSize != size)
            spares.blockSize = size;
        if (size == spares.blockSize && (spares.blocks.size() + 1) * size <= kKeptPoolBytes)
        {
            spares.blocks.push_back(block);
            return;
        }
        std::free(raw);
    }

    static void Use(XmlDocument& document) { document.set_allocator(&Allocate, &Free); }

private:
    static constexpr std::size_t kHeader = sizeof(std::max_align_t);
    static constexpr std::size_t kKeptPoolBytes = std::size_t{32} << 20;

    struct Spares
    {
        ~Spares()
        {
            for (void* block : blocks)
                std::free(static_cast<std::max_align_t*>(block) - 1);
        }
        std::size_t blockSize = 0;
        std::vector<void*> blocks;
    };
    static thread_local Spares t_spares;
};
thread_local PoolBlocks::Spares PoolBlocks::t_spares;

// RapidXML's parse, which also stops at a closing tag that does not match.
// The tree takes every name and text with its size, so the parse writes no
// zero after them.
constexpr int kXmlParseFlags = rapidxml::parse_validate_closing_tags | rapidxml::parse_no_string_terminators;
// The same for a text without character references: its runs of character
// data are then needed only as the values of their elements, which the parse
// sets either way, and not as nodes of their own for the check of what the
// references gave.
constexpr int kXmlParseFlagsWithoutReferences = kXmlParseFlags | rapidxml::parse_no_data_nodes;

// Whether the text's first `size` characters hold a character reference.
bool HoldsCharacterReference(const char* text, size_t size)
{
    const char* const end = text + size;
    for (const char* p = text; (p = static_cast<const char*>(std::memchr(p, '&', static_cast<size_t>(end - p)))); ++p)
        if (end - p > 1 && p[1] == '#')
            return true;
    return false;
}

// The tree of a document that RapidXML has parsed: each element's first run
// of character data is its value; content of white space only gives no run,
// and an empty value unless the element asks to preserve space.
class TreeFromXml
{
public:
    TreeFromXml(const char* text, const std::vector<std::pair<size_t, size_t>>& spaceContent)
        : m_text(text), m_spaceContent(spaceContent)
    {
    }

    // The document's elements become children of `top`.
    void Convert(const XmlDocument& document, XNode& top)
    {
        for (const XmlElement* child = document.first_node(); child; child = child->next_sibling())
            if (child->type() == rapidxml::node_element)
                Element(*child);
        ke::xnode::detail::AdoptPending(top, m_pending, 0);
    }

    // Why a character reference of the document's texts is refused, empty
    // when none is. The parse expands references in place: one to code 0
    // gives a zero byte, at which a saved document would end, and one to a
    // UTF-16 surrogate gives three bytes that are not UTF-8, which a saved
    // document could not be read back with.
    std::string_view RefusedReference() const { return m_refusedReference; }

private:
    // The node of an element, named, on the stack of the nodes that wait for
    // their parent.
    XNode& PendingNode(const XmlElement& element)
    {
        XNode& node = *m_pending.emplace_back(ke::xnode::detail::MakeNode());
        node.loading = true;
        // A new node's name is empty in its own room, and the text lies in
        // the document: a short name is made there without CopyText's tests.
        const std::string_view name(element.name(), element.name_size());
        if (name.size() <= ke::xnode::detail::kInnerRoom)
            ke::xnode::detail::MakeShortText(node.name, name);
        else
            ke::xnode::detail::CopyText(node.name, name);
        return node;
    }

    // The nodes of an element wait in one stack until its children are
    // read, when it takes them all in one allocation.
    void Element(const XmlElement& element)
    {
        XNode& node = PendingNode(element);
        const size_t firstChild = m_pending.size();

        bool preserveSpace = false;
        for (const auto* attribute = element.first_attribute(); attribute; attribute = attribute->next_attribute())
        {
            const std::string_view name(attribute->name(), attribute->name_size());
            const std::string_view value = Checked(attribute->value(), attribute->value_size());
            if (name == "xml:space")
                preserveSpace = value == "preserve";
            // The scan refused repeated names before the parse.
            ke::xnode::detail::SetTextFrom(node.GetAttributeMap().try_emplace(std::string(name)).first->second, value);
        }
        if (element.value_size() > 0)
            ke::xnode::detail::SetTextFrom(node.value, std::string_view(element.value(), element.value_size()));
        else
            ke::xnode::detail::SetTextFrom(node.value, preserveSpace ? LeadingSpaceOf(element) : std::string_view());

        for (const XmlElement* child = element.first_node(); child; child = child->next_sibling())
        {
            if (child->type() == rapidxml::node_element)
            {
                if (child->first_node() || child->first_attribute())
                    Element(*child);
                else
                    Leaf(*child);
            }
            else if (child->type() == rapidxml::node_data) // only in a text with character references
                Checked(child->value(), child->value_size());
        }
        ke::xnode::detail::AdoptPending(node, m_pending, firstChild);
    }

    // What Element makes of an element without attributes and child nodes,
    // as most are, in the loop over its parent's children instead of a call
    // of its own: its value is its text, empty without one, and it has no
    // children.
    [[gnu::always_inline]] void Leaf(const XmlElement& element)
    {
        XNode& node = PendingNode(element);
        ke::xnode::detail::SetTextFrom(node.value, std::string_view(element.value(), element.value_size()));
    }

    std::string_view Checked(const char* text, size_t size)
    {
        if (size > 0 && m_refusedReference.empty())
        {
            if (std::memchr(text, '\0', size))
                m_refusedReference = "character reference to code 0";
            else if (HoldsSurrogate(text, size))
                m_refusedReference = "character reference to a UTF-16 surrogate";
        }
        return std::string_view(text, size);
    }

    // A surrogate's three bytes lead with 0xED and 0xA0 or more; the other
    // characters that start with 0xED (U+D000 to U+D7FF) go on below 0xA0.
    static bool HoldsSurrogate(const char* text, size_t size)
    {
        const char* const end = text + size;
        for (const char* p = text; (p = static_cast<const char*>(std::memchr(p, 0xED, static_cast<size_t>(end - p))));
             ++p)
            if (end - p > 1 && static_cast<unsigned char>(p[1]) >= 0xA0)
                return true;
        return false;
    }

    // The white space that starts the content of an element: the parse drops
    // content made only of white space, and leaves those bytes as they were
    // in the text.
    std::string_view LeadingSpaceOf(const XmlElement& element) const
    {
        const size_t nameOffset = static_cast<size_t>(element.name() - m_text);
        const auto found = std::lower_bound(m_spaceContent.begin(), m_spaceContent.end(),
                                            std::make_pair(nameOffset, size_t{0}));
        if (found == m_spaceContent.end() || found->first != nameOffset)
            return {};
        const char* const start = m_text + found->second;
        return std::string_view(start, static_cast<size_t>(SkipSpace(start) - start));
    }

    const char* const m_text;
    const std::vector<std::pair<size_t, size_t>>& m_spaceContent;
    std::vector<std::unique_ptr<XNode>> m_pending; // of the elements being read, innermost last
    std::string_view m_refusedReference;
};

// The '<', '>' and '/' among the 64 bytes at `p` and those that keep a text
// from being plain, one bit each.
struct PlainMasks
{
    uint64_t open;
    uint64_t close;
    uint64_t slash;
    uint64_t other;
};

[[gnu::target("avx2")]] __m256i BytesEqual(__m256i bytes, char c)
{
    return _mm256_cmpeq_epi8(bytes, _mm256_set1_epi8(c));
}

// '!' to '\'' as the bytes whose distance from '!' is at most 6, '?' and
// the zero byte.
[[gnu::target("avx2")]] __m256i NotPlain(__m256i bytes)
{
    const __m256i distance = _mm256_sub_epi8(bytes, _mm256_set1_epi8('!'));
    const __m256i marks = _mm256_cmpeq_epi8(_mm256_min_epu8(distance, _mm256_set1_epi8(6)), distance);
    return _mm256_or_si256(marks, _mm256_or_si256(BytesEqual(bytes, '?'), BytesEqual(bytes, '\0')));
}

// The bytes past ASCII and the control characters other than tab, line feed
// and carriage return, as bytes of all ones: as signed bytes, those are the
// ones below the space but tab, line feed and carriage return.
[[gnu::target("avx2")]] __m256i Unusual(__m256i bytes)
{
    const __m256i belowSpace = _mm256_cmpgt_epi8(_mm256_set1_epi8(' '), bytes);
    const __m256i allowed =
        _mm256_or_si256(BytesEqual(bytes, '\t'), _mm256_or_si256(BytesEqual(bytes, '\n'), BytesEqual(bytes, '\r')));
    return _mm256_andnot_si256(allowed, belowSpace);
}

[[gnu::target("avx2")]] uint64_t BitsOf(__m256i lower, __m256i upper)
{
    return static_cast<uint32_t>(_mm256_movemask_epi8(lower)) |
           uint64_t{static_cast<uint32_t>(_mm256_movemask_epi8(upper))} << 32;
}

// The unusual bytes are gathered into `unusual` as bytes: the pass asks only
// whether there is one at all.
[[gnu::target("avx2")]] PlainMasks ClassifyPlain(const char* p, __m256i& unusual)
{
    const __m256i lower = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i upper = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
    unusual = _mm256_or_si256(unusual, _mm256_or_si256(Unusual(lower), Unusual(upper)));
    return {BitsOf(BytesEqual(lower, '<'), BytesEqual(upper, '<')),
            BitsOf(BytesEqual(lower, '>'), BytesEqual(upper, '>')),
            BitsOf(BytesEqual(lower, '/'), BytesEqual(upper, '/')), BitsOf(NotPlain(lower), NotPlain(upper))};
}

// Each bit the parity of the bits of `bits` up to and including it: the
// carry-less product with all ones, whose bit i is the exclusive or of the
// bits 0 to i.
[[gnu::target("pclmul")]] uint64_t PrefixParity(uint64_t bits)
{
    const __m128i product =
        _mm_clmulepi64_si128(_mm_cvtsi64_si128(static_cast<long long>(bits)), _mm_set1_epi8(-1), 0);
    return static_cast<uint64_t>(_mm_cvtsi128_si64(product));
}

// Sixty-four bytes at a time, each tag weighed from its '<' on: +1 for a
// start tag, -1 for an end tag ("</", which takes back its '<' and one
// more), 0 for an empty-element tag ("/>" that is not "</>"). Where the
// scan completes a tag, the sum is the nesting it counts, since a plain
// text's tags are all of those three forms up to where the scan stops; the
// bound takes, for each 64 bytes, the sum before them and all their '<'.
[[gnu::target("avx2,pclmul")]] std::optional<ke::xnode::detail::PlainXml> PlainNestingBound(const char* p,
                                                                                            const char* end)
{
    __m256i unusual = _mm256_setzero_si256();
    int64_t depth = 0;
    int64_t bound = 0;
    uint64_t insideTag = 0;   // all ones while the last '<' or '>' was a '<'
    uint64_t carriedOpen = 0; // the last two bits of the bytes before, shifted in
    uint64_t carriedSlash = 0;
    char tail[64];
    for (; p < end; p += 64)
    {
        const char* bytes = p;
        if (end - p < 64)
        {
            // White space leaves the weights as they are.
            std::memset(tail, ' ', sizeof tail);
            std::memcpy(tail, p, static_cast<size_t>(end - p));
            bytes = tail;
        }
        const PlainMasks masks = ClassifyPlain(bytes, unusual);
        const uint64_t parity = PrefixParity(masks.open | masks.close) ^ insideTag;
        if (masks.other || (masks.open & ~parity) || (masks.close & parity))
            return std::nullopt;
        insideTag = parity & (uint64_t{1} << 63) ? ~uint64_t{0} : 0;
        const uint64_t afterOpen = masks.open << 1 | carriedOpen >> 1;
        const uint64_t twoAfterOpen = masks.open << 2 | carriedOpen;
        const uint64_t afterSlash = masks.slash << 1 | carriedSlash;
        const int opens = std::popcount(masks.open);
        const int endTags = std::popcount(masks.slash & afterOpen);
        const int emptyTags = std::popcount(masks.close & afterSlash & ~twoAfterOpen);
        carriedOpen = masks.open >> 62;
        carriedSlash = masks.slash >> 63;
        bound = std::max(bound, depth + opens);
        depth += opens - 2 * endTags - emptyTags;
    }
    ke::xnode::detail::PlainXml plain;
    plain.nestingBound = static_cast<size_t>(bound);
    plain.asciiAfterDeclaration = _mm256_testz_si256(unusual, unusual) != 0;
    return plain;
}

bool HasAvx2AndClmul()
{
    static const bool has = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("pclmul");
    return has;
}

// The text's first character that is not white space, when it opens with
// an XML declaration.
const char* DeclarationAt(const char* text)
{
    const char* const first = SkipSpace(text);
    return first[0] == '<' && IsXmlDeclaration(first + 1) ? first : nullptr;
}

// What the scan notes of a parsed text that opens with an XML declaration
// and holds a second root element.
Refusal SecondRootOfDeclared(const char* text, const XmlDocument& document)
{
    Refusal second;
    if (!DeclarationAt(text))
        return second;
    bool rooted = false;
    for (const XmlElement* child = document.first_node(); child; child = child->next_sibling())
        if (child->type() == rapidxml::node_element && std::exchange(rooted, true))
        {
            second.at = child->name();
            second.what = fmt::format("a second root element on line {}", LineAt(text, second.at));
            break;
        }
    return second;
}

// Reads the text (after any byte order mark) into `top`; throws
// std::runtime_error with the reason for a text the tree does not take.
// `size` is the text's length or more, its end a zero: a file's text can
// hold a zero before its size, where the document ends.
void ReadXml(XNode& top, char* text, size_t size)
{
    // RapidXML nests by recursion, so deeper documents are refused before
    // it parses, also where they hold other errors. The parse skips one byte
    // order mark of its own, and the scan starts where the parse does. A
    // plain text whose bound is within the limit nests within it, and holds
    // nothing else the scan looks for but a closing tag that does not match,
    // which stops the parse, and a second root element, which the parse
    // shows: it is scanned only when the parse fails, which leaves it as it
    // was.
    const char* const parsed = std::strncmp(text, kByteOrderMark, 3) == 0 ? text + 3 : text;
    const std::optional<ke::xnode::detail::PlainXml> plainText =
        ke::xnode::detail::ReadPlainXml(parsed, static_cast<size_t>(text + size - parsed));
    const bool plain = plainText && plainText->nestingBound <= XNode::kMaxParseDepth;
    TextFindings found;
    if (!plain)
    {
        found = TextScanner(parsed, XNode::kMaxParseDepth).Scan();
        if (found.nesting.tooDeep)
            FailTooDeep();
    }
    // Of a plain text that is plain ASCII after its declaration, only the
    // declaration and what precedes it are looked at.
    const size_t looked = plain && plainText->asciiAfterDeclaration
                              ? static_cast<size_t>(parsed - text) + plainText->declarationEnd
                              : size;
    if (const char* bad = FirstBadByte(text, looked))
        Fail(BadByteText(text, bad));

    auto document = std::make_unique<XmlDocument>(); // holds a large pool: kept off the stack
    PoolBlocks::Use(*document);
    try
    {
        if (!plain && HoldsCharacterReference(text, size))
            document->parse<kXmlParseFlags>(text);
        else
            document->parse<kXmlParseFlagsWithoutReferences>(text);
    }
    catch (const rapidxml::parse_error& error)
    {
        if (plain)
            found = TextScanner(parsed, XNode::kMaxParseDepth).Scan();
        // The first error in the text stands: a repeated attribute before
        // the place where the parse stopped, else the parse's own.
        if (found.repeatedAttribute && found.repeatedAttribute.at < error.where<char>())
            Fail(found.repeatedAttribute.what);
        if (found.closingMismatch && std::string_view(error.what()) == "invalid closing tag name")
            Fail(found.closingMismatch.what);
        Fail(error.what());
    }
    if (found.repeatedAttribute)
        Fail(found.repeatedAttribute.what);
    TreeFromXml converter(parsed, found.spaceContent);
    converter.Convert(*document, top);
    if (!converter.RefusedReference().empty())
        Fail(std::string(converter.RefusedReference()));
    if (plain)
        found.notWellFormed = SecondRootOfDeclared(parsed, *document);
    if (found.notWellFormed)
        Fail(found.notWellFormed.what);
}
} // namespace

namespace ke::xnode::detail
{
std::optional<PlainXml> ReadPlainXml(const char* text, size_t size)
{
    if (!HasAvx2AndClmul())
        return std::nullopt;
    const char* start = text;
    if (const char* declaration = DeclarationAt(text))
        if (!(start = SkipPast(declaration + 2, "?>")))
            return std::nullopt;
    std::optional<PlainXml> plain = PlainNestingBound(start, text + size);
    if (plain)
        plain->declarationEnd = static_cast<size_t>(start - text);
    return plain;
}

XmlNestingScan ScanXmlNesting(const char* text, size_t maxDepth)
{
    if (std::strncmp(text, kByteOrderMark, 3) == 0)
        text += 3; // the parse skips one byte order mark of its own
    return TextScanner(text, maxDepth).Scan().nesting;
}
} // namespace ke::xnode::detail

namespace
{
bool IsControlCharacter(char c)
{
    return c != '\0' && static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r';
}

// Whether the text holds a control character, sixteen bytes at a time.
bool HoldsControlCharacter(std::string_view text)
{
    const auto holds = [](const char* begin, const char* end) { return std::any_of(begin, end, IsControlCharacter); };
    const char* p = text.data();
    const char* const end = p + text.size();
    for (; end - p >= 16; p += 16)
        if (_mm_movemask_epi8(ControlCharacters(p)) != 0 && holds(p, p + 16))
            return true;
    return holds(p, end);
}

// Builds the document that the printer writes from a tree. Node names,
// attributes and texts are referenced, not copied: the tree outlives the
// document. It counts what the printer will write beyond character
// references.
class XmlDocumentBuilder
{
public:
    explicit XmlDocumentBuilder(XmlDocument& document) : m_document(document) {}

    XmlElement* Element(std::string_view name, std::string_view value, size_t depth)
    {
        // An indented line of its own: "<name/>" without a value,
        // "<name>value</name>" with one, and a parent's start tag, whose end
        // tag takes a line of its own.
        Count(name);
        m_printedSize += depth + (value.empty() ? 4 : name.size() + 6);
        Count(value);
        return m_document.allocate_node(rapidxml::node_element, name.data(), value.data(), name.size(),
                                        value.size());
    }

    XmlElement* Element(const XNode& node, size_t depth)
    {
        const bool parent = !node.children.empty();
        XmlElement* const element =
            parent ? Element(node.name, {}, depth) : Element(node.name, ke::xnode::detail::TextOf(node.value), depth);
        if (parent)
            m_printedSize += depth + node.name.size() + 3; // "</name>", one less for the start tag's '/'
        if (const XNode::AttributeMap* attributes = node.GetAttributes())
            for (const auto& [name, value] : *attributes)
                Attribute(*element, name, ke::xnode::detail::TextOf(value));
        for (const auto& child : node.children)
            element->append_node(Element(*child, depth + 1));
        return element;
    }

    void Attribute(XmlElement& element, std::string_view name, std::string_view value)
    {
        Count(name);
        Count(value);
        m_printedSize += 4;
        element.append_attribute(m_document.allocate_attribute(name.data(), value.data(), name.size(), value.size()));
    }

    size_t PrintedSize() const { return m_printedSize; }

private:
    void Count(std::string_view text) { m_printedSize += text.size(); }

    XmlDocument& m_document;
    size_t m_printedSize = 0;
};

// The printer's output: a text that grows as it writes, each character a
// compare and a store inlined in the printer's own loops.
class TextOutput
{
public:
    struct Text
    {
        explicit Text(size_t expectedSize) : bytes(std::max(expectedSize, size_t{64}), '\0') {}

        std::string bytes;
        char* next = bytes.data();
        char* end = next + bytes.size();

        [[gnu::always_inline]] void Put(char c)
        {
            if (next == end) [[unlikely]]
                Grow();
            *next++ = c;
        }

        [[gnu::noinline]] void Grow()
        {
            const size_t size = bytes.size();
            bytes.resize(size * 2);
            next = bytes.data() + size;
            end = bytes.data() + bytes.size();
        }

        std::string Take()
        {
            bytes.resize(static_cast<size_t>(next - bytes.data()));
            return std::move(bytes);
        }
    };

    explicit TextOutput(Text& text) : m_text(&text) {}
    TextOutput& operator*() { return *this; }
    [[gnu::always_inline]] TextOutput& operator=(char c)
    {
        m_text->Put(c);
        return *this;
    }
    TextOutput& operator++() { return *this; }
    TextOutput operator++(int) { return *this; }

private:
    Text* m_text;
};

// The printer writes control characters as they are, and the parse refuses
// a document that holds one; written as character references they read back
// as they were. Markup holds none, so each one stands in a text.
std::string WithControlCharactersAsReferences(const std::string& text)
{
    std::string escaped;
    escaped.reserve(text.size() + 16);
    for (const char c : text)
    {
        if (IsControlCharacter(c))
            fmt::format_to(std::back_inserter(escaped), "&#x{:X};", static_cast<unsigned char>(c));
        else
            escaped += c;
    }
    return escaped;
}
} // namespace

namespace ke::xnode::detail
{
std::string BuildXmlText(const XNode& node, const std::string& typeName)
{
    auto document = std::make_unique<XmlDocument>(); // holds a large pool: kept off the stack
    PoolBlocks::Use(*document);
    XmlElement* declaration = document->allocate_node(rapidxml::node_declaration);
    declaration->append_attribute(document->allocate_attribute("version", "1.0"));
    declaration->append_attribute(document->allocate_attribute("encoding", "utf-8"));
    document->append_node(declaration);

    XmlDocumentBuilder builder(*document);
    XmlElement* root = builder.Element("kelvora", {}, 0);
    if (!typeName.empty())
        builder.Attribute(*root, "type", typeName);
    document->append_node(root);
    if (!node.name.empty())
        root->append_node(builder.Element(node, 1));
    else
        for (const auto& child : node.children)
            root->append_node(builder.Element(*child, 1));

    // Room beyond the count for the declaration's line, the root's end tag
    // and some character references spares a copy of the whole text.
    const size_t counted = builder.PrintedSize() + 64;
    TextOutput::Text text(counted + counted / 16);
    rapidxml::print(TextOutput(text), *document);
    std::string printed = text.Take();
    if (HoldsControlCharacter(printed))
        return WithControlCharactersAsReferences(printed);
    return printed;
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
        ReadXml(node, text, size);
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
        if (!filePath || !ke::FileStream::ReadTextFile(*filePath, buffer, kMaxFileBytes) || buffer.empty())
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
    if (!filePath || !ke::FileStream::ReadTextFile(*filePath, text, kMaxFileBytes) || text.empty())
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
// parse takes; the walk goes no deeper than one past the limit.
bool NestsTooDeep(const XNode& node, size_t depth)
{
    if (depth > XNode::kMaxParseDepth)
        return true;
    for (const auto& child : node.children)
        if (NestsTooDeep(*child, depth + 1))
            return true;
    return false;
}

// What can be saved can be loaded: a document that the parse would refuse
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

// The same for the text: a node's name or text that holds a zero byte (at
// which the parse would end) or bytes that are not UTF-8 (which the parse
// refuses) keeps the document from being written. The printer has written
// control characters as references already.
bool LoadableText(const std::string& text, const std::string& path)
{
    const char* bad = static_cast<const char*>(std::memchr(text.data(), '\0', text.size()));
    if (!bad)
        bad = FirstBadByte(text.data(), text.size());
    if (!bad)
        return true;
    KE_LOG_ERROR("XNode: {} not written: {}", path, BadByteText(text.data(), bad));
    return false;
}

// The document's text for a saver, none when it is not to be written.
std::optional<std::string> SavedText(const XNode& node, const std::string& path, const std::string& typeName)
{
    if (!LoadableDepth(node, path))
        return std::nullopt;
    std::string text = ke::xnode::detail::BuildXmlText(node, typeName);
    if (!LoadableText(text, path))
        return std::nullopt;
    return text;
}
} // namespace

bool XNode::SaveXMLFile(const std::string& path, const std::string& typeName) const
{
    const auto filePath = ke::TryUtf8ToGenericPath(path, "XNode: path");
    if (!filePath)
        return false;
    const std::optional<std::string> text = SavedText(*this, path, typeName);
    return text && ke::FileStream::WriteFile(*filePath, *text);
}

ke::FileStream::WriteResult XNode::SaveXMLFileIfChanged(const std::string& path, const std::string& typeName) const
{
    const auto filePath = ke::TryUtf8ToGenericPath(path, "XNode: path");
    if (!filePath)
        return ke::FileStream::WriteResult::Failed;
    const std::optional<std::string> text = SavedText(*this, path, typeName);
    if (!text)
        return ke::FileStream::WriteResult::Failed;
    return ke::FileStream::WriteFileIfChanged(*filePath, *text);
}
