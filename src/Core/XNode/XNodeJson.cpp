// The JSON form of the tree: RapidJSON reads and writes the text; the mapping
// to the tree is ours. Reading goes straight from RapidJSON's event reader
// into the tree. The reader recurses once per nesting level, and the handler
// stops it at the nesting limit before it goes deeper; the tree building keeps
// an explicit stack. RapidJSON checks the number
// grammar and hands over each number's text, which is converted here: its
// own conversion misbehaves on hostile numbers (out-of-bounds table reads
// and integer overflow).

#include "Core/File/FileStream.h"
#include "Core/File/Paths.h"
#include "Core/Misc/StringUtils.h"
#include "Core/System/Log.h"
#include "Core/XNode/XNode.h"
#include "Core/XNode/XNodeInternal.h"

#include <rapidjson/error/en.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/reader.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace
{
// In place: strings are decoded over their own text and numbers are handed
// over where they stand, instead of each being copied byte by byte first.
constexpr unsigned kParseFlags =
    rapidjson::kParseInsituFlag | rapidjson::kParseNumbersAsStringsFlag | rapidjson::kParseValidateEncodingFlag;
// For a text of ASCII bytes only: checking the encoding of its strings finds
// nothing and copies byte by byte, so the same parse goes without it.
constexpr unsigned kParseFlagsAscii = kParseFlags & ~rapidjson::kParseValidateEncodingFlag;

constexpr size_t kLongestUtf8Sequence = 4;

bool IsAscii(std::string_view text)
{
    uint64_t bits = 0;
    size_t at = 0;
    for (; at + sizeof bits <= text.size(); at += sizeof bits)
    {
        uint64_t word = 0;
        std::memcpy(&word, text.data() + at, sizeof word);
        bits |= word;
    }
    for (; at < text.size(); ++at)
        bits |= static_cast<unsigned char>(text[at]);
    return (bits & 0x8080808080808080u) == 0;
}

// Whether the text holds "\u" anywhere (also where it is no escape).
bool HasUnicodeEscape(std::string_view text)
{
    for (size_t at = text.find('\\'); at != std::string_view::npos; at = text.find('\\', at + 1))
        if (at + 1 < text.size() && text[at + 1] == 'u')
            return true;
    return false;
}

// Raw bytes are checked by the reader, but a \u escape of a lone low
// surrogate (DC00 to DFFF) is decoded into the three bytes ED B0..BF xx,
// which are no valid UTF-8. In otherwise valid UTF-8, ED is always a lead
// byte, and ED followed by A0 or more is always a surrogate.
bool HasEncodedSurrogate(std::string_view text)
{
    for (size_t at = text.find('\xED'); at != std::string_view::npos; at = text.find('\xED', at + 1))
        if (at + 1 < text.size() && static_cast<unsigned char>(text[at + 1]) >= 0xA0)
            return true;
    return false;
}

class TreeFromJson : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, TreeFromJson>
{
public:
    // Without `checkSurrogates` the text is known to hold none: it is ASCII
    // and has no \\u escape.
    TreeFromJson(XNode& top, bool checkSurrogates) : m_top(top), m_checkSurrogates(checkSurrogates) {}

    // Why the handler stopped the reader, when it did.
    const std::string& Refusal() const { return m_refusal; }

    bool Null()
    {
        return AddValue([](XValue& value) { value.SetNull(); });
    }
    bool Bool(bool b)
    {
        return AddValue([b](XValue& value) { value.SetBool(b); });
    }
    // A number's text, already checked against the JSON grammar. An integer
    // that fits an int64 stays one; any other number is a double, read to
    // the nearest value (so the shortest form written for a double reads
    // back exactly).
    bool RawNumber(const char* text, rapidjson::SizeType length, bool)
    {
        const char* const end = text + length;
        const std::string_view number(text, length);
        if (std::none_of(text, end, [](char c) { return c == '.' || c == 'e' || c == 'E'; }))
        {
            int64_t integer = 0;
            const auto [stop, error] = std::from_chars(text, end, integer);
            if (error == std::errc{} && stop == end)
                return AddValue([integer](XValue& value) { value.SetInt64(integer); });
            // No int64 holds it: it is kept as a double.
        }
        double real = 0.0;
        const auto [stop, error] = std::from_chars(text, end, real);
        if (error == std::errc::result_out_of_range)
        {
            // from_chars leaves the value unset; the C conversion gives
            // infinity for a number too large and zero for one too small.
            ke::TryParseDouble(number, real);
            if (std::isinf(real))
                return Refuse("a number is too large for a double");
        }
        else if (error != std::errc{} || stop != end)
            return Refuse("a number cannot be read");
        return AddValue([real](XValue& value) { value.SetDouble(real); });
    }
    bool String(const char* text, rapidjson::SizeType length, bool)
    {
        const std::string_view decoded(text, length);
        if (m_checkSurrogates && HasEncodedSurrogate(decoded))
            return Refuse("a string holds an unpaired surrogate escape");
        return AddValue([&](XValue& value) { ke::xnode::detail::SetTextFrom(value, decoded); });
    }
    // The member's node is made here, named, and takes the value that follows.
    bool Key(const char* text, rapidjson::SizeType length, bool)
    {
        const std::string_view name(text, length);
        if (m_checkSurrogates && HasEncodedSurrogate(name))
            return Refuse("a member name holds an unpaired surrogate escape");
        m_member = &NewChild();
        ke::xnode::detail::CopyText(m_member->name, name);
        return true;
    }
    bool StartObject() { return Open(false); }
    bool EndObject(rapidjson::SizeType) { return Close(); }
    bool StartArray() { return Open(true); }
    bool EndArray(rapidjson::SizeType) { return Close(); }

private:
    struct Container
    {
        XNode* node;
        bool isArray;
        size_t firstChild; // where its children start in m_children
    };

    // A child of the innermost open container. It waits in m_children until
    // its container closes, when the container takes all its children at once.
    XNode& NewChild()
    {
        XNode& child = *m_children.emplace_back(ke::xnode::detail::MakeNode());
        child.loading = m_open.back().node->loading;
        return child;
    }

    // The node for the next value: an array element, or the member whose name
    // came last; null for a root value that is no container (it adds nothing).
    XNode* NextNode()
    {
        if (m_open.empty())
            return nullptr;
        if (!m_open.back().isArray)
            return m_member;
        XNode& element = NewChild();
        element.name = "v";
        return &element;
    }

    template <typename Setter>
    bool AddValue(Setter&& set)
    {
        if (XNode* node = NextNode())
            set(node->value);
        return true;
    }

    bool Refuse(std::string reason)
    {
        m_refusal = std::move(reason);
        return false;
    }

    bool Open(bool isArray)
    {
        if (m_open.size() >= XNode::kMaxParseDepth)
            return Refuse("nested deeper than " + std::to_string(XNode::kMaxParseDepth) + " levels");
        if (m_open.empty())
        {
            // The root's members or elements become the top node's children;
            // the top node keeps its own kind.
            m_open.push_back({&m_top, isArray, m_children.size()});
            return true;
        }
        XNode* node = NextNode();
        if (isArray)
            node->value.SetArray();
        m_open.push_back({node, isArray, m_children.size()});
        return true;
    }

    bool Close()
    {
        const Container closed = m_open.back();
        m_open.pop_back();
        ke::xnode::detail::AdoptPending(*closed.node, m_children, closed.firstChild);
        return true;
    }

    XNode& m_top;
    std::vector<Container> m_open;
    std::vector<std::unique_ptr<XNode>> m_children; // of the open containers, innermost last
    XNode* m_member = nullptr;
    const bool m_checkSurrogates;
    std::string m_refusal;
};

template <typename Writer>
class JsonFromTree
{
public:
    explicit JsonFromTree(Writer& writer) : m_writer(writer) {}

    size_t NonFiniteCount() const { return m_nonFinite; }

    void WriteTop(const XNode& top)
    {
        const bool isArray = top.value.GetKind() == XValueKind::Array;
        isArray ? m_writer.StartArray() : m_writer.StartObject();
        WriteChildren(top, isArray);
        isArray ? m_writer.EndArray() : m_writer.EndObject();
    }

private:
    void WriteChildren(const XNode& node, bool intoArray)
    {
        for (const auto& child : node.children)
        {
            if (!intoArray)
                m_writer.Key(child->name.data(), static_cast<rapidjson::SizeType>(child->name.size()));
            WriteValue(*child);
        }
    }

    void WriteValue(const XNode& node)
    {
        const XValue& value = node.value;
        switch (value.GetKind())
        {
        case XValueKind::Text:
        {
            const std::string_view text = ke::xnode::detail::TextOf(value);
            m_writer.String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
            break;
        }
        case XValueKind::Int64:
            m_writer.Int64(value.GetInt64());
            break;
        case XValueKind::Double:
            WriteDouble(value.GetDouble());
            break;
        case XValueKind::Bool:
            m_writer.Bool(value.GetBool());
            break;
        case XValueKind::Array:
            // An array has no place for attributes; they are left out.
            m_writer.StartArray();
            WriteChildren(node, true);
            m_writer.EndArray();
            break;
        case XValueKind::Object:
            m_writer.StartObject();
            if (const XNode::AttributeMap* attributes = node.GetAttributes())
                for (const auto& [attributeName, attributeValue] : *attributes)
                {
                    const std::string_view text = ke::xnode::detail::TextOf(attributeValue);
                    m_writer.Key(attributeName.data(), static_cast<rapidjson::SizeType>(attributeName.size()));
                    m_writer.String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
                }
            WriteChildren(node, false);
            m_writer.EndObject();
            break;
        case XValueKind::Null:
            m_writer.Null();
            break;
        }
    }

    void WriteDouble(double number)
    {
        if (!std::isfinite(number))
        {
            ++m_nonFinite;
            m_writer.Null();
            return;
        }
        // The shortest form that reads back, made in place.
        char text[40];
        char* end = std::to_chars(text, text + sizeof text - 2, number).ptr;
        if (std::string_view(text, static_cast<size_t>(end - text)).find_first_of(".e") == std::string_view::npos)
        {
            *end++ = '.'; // stays a double when read back
            *end++ = '0';
        }
        m_writer.RawValue(text, static_cast<size_t>(end - text), rapidjson::kNumberType);
    }

    Writer& m_writer;
    size_t m_nonFinite = 0;
};

template <typename Writer>
std::string WriteJson(const XNode& top)
{
    rapidjson::StringBuffer buffer;
    Writer writer(buffer);
    JsonFromTree<Writer> json(writer);
    json.WriteTop(top);
    if (json.NonFiniteCount() > 0)
        KE_LOG_WARN("ToJSONString: {} NaN or infinite number(s) written as null", json.NonFiniteCount());
    return std::string(buffer.GetString(), buffer.GetSize());
}
} // namespace

bool XNode::LoadJSONFileStr(const std::string& text, const std::string& path)
{
    Clear(true);
    try
    {
        // The reader works on its own copy, which it overwrites. Its stream
        // ends at the first zero byte, as the end of the text would.
        std::string json;
        if (text.empty())
        {
            if (!ke::FileStream::ReadTextFile(ke::Utf8ToGenericPath(path), json) || json.empty())
                return kelogerr("Failed to read JSON file: " + path);
        }
        else
        {
            // Room for the zeros below too, so that adding them does not
            // move the whole text once more.
            json.reserve(text.size() + kLongestUtf8Sequence - 1);
            json.assign(text);
        }
        const bool ascii = IsAscii(json);
        const bool checkSurrogates = !ascii || HasUnicodeEscape(json);
        // The UTF-8 check takes all the bytes a lead byte announces before it
        // looks at them, so a text that ends in one is followed by zeros for
        // it to take instead of the bytes after the buffer.
        json.append(kLongestUtf8Sequence - 1, '\0');

        rapidjson::InsituStringStream stream(json.data());
        rapidjson::Reader reader;
        TreeFromJson builder(*this, checkSurrogates);
        const rapidjson::ParseResult result =
            ascii ? reader.Parse<kParseFlagsAscii>(stream, builder) : reader.Parse<kParseFlags>(stream, builder);
        if (!result)
        {
            Clear(true);
            if (!builder.Refusal().empty())
                KE_LOG_ERROR("JSON error at offset {}: {}", result.Offset(), builder.Refusal());
            else
                KE_LOG_ERROR("JSON error at offset {}: {}", result.Offset(),
                             rapidjson::GetParseError_En(result.Code()));
            return kelogerr("Failed to parse JSON file: " + path);
        }
        return true;
    }
    catch (const std::exception& error)
    {
        Clear(true);
        return kelogerr("Failed to load JSON file: " + path + " - " + error.what());
    }
}

std::string XNode::ToJSONString(bool pretty) const
{
    if (pretty)
        return WriteJson<rapidjson::PrettyWriter<rapidjson::StringBuffer>>(*this);
    return WriteJson<rapidjson::Writer<rapidjson::StringBuffer>>(*this);
}
