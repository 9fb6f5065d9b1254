#include "Core/System/PeerText.h"

#include <cstdint>

namespace ke
{
namespace
{
void AppendHex(std::string& out, uint8_t byte)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    out += "\\x";
    out += kDigits[byte >> 4];
    out += kDigits[byte & 0xF];
}

// The length of the valid UTF-8 sequence at the front (2 to 4 bytes), 0 when
// it is not one: overlong forms, surrogates and values past U+10FFFF are not.
size_t SequenceLength(std::string_view text)
{
    const auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
    const uint8_t lead = byte(0);
    size_t length = 0;
    if (lead >= 0xC2 && lead <= 0xDF)
        length = 2;
    else if (lead >= 0xE0 && lead <= 0xEF)
        length = 3;
    else if (lead >= 0xF0 && lead <= 0xF4)
        length = 4;
    else
        return 0;
    uint32_t value = lead & (0x7Fu >> length);
    if (text.size() < length)
        return 0;
    for (size_t i = 1; i < length; ++i)
    {
        if ((byte(i) & 0xC0) != 0x80)
            return 0;
        value = (value << 6) | (byte(i) & 0x3Fu);
    }
    const uint32_t lowest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (value < lowest[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return 0;
    return length;
}
} // namespace

std::string EscapePeerText(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t at = 0; at < text.size();)
    {
        const auto byte = static_cast<uint8_t>(text[at]);
        switch (byte)
        {
        case '\0': out += "\\0"; ++at; continue;
        case '\r': out += "\\r"; ++at; continue;
        case '\n': out += "\\n"; ++at; continue;
        case '\t': out += "\\t"; ++at; continue;
        case '\\': out += "\\\\"; ++at; continue;
        default: break;
        }
        if (byte >= 0x20 && byte < 0x7F)
        {
            out += static_cast<char>(byte);
            ++at;
            continue;
        }
        const size_t length = byte < 0x80 ? 0 : SequenceLength(text.substr(at));
        // U+0080 to U+009F, the C1 controls, are C2 80 to C2 9F.
        const bool control = length == 2 && byte == 0xC2 && static_cast<uint8_t>(text[at + 1]) < 0xA0;
        if (length == 0 || control)
        {
            const size_t count = control ? 2 : 1;
            for (size_t i = 0; i < count; ++i)
                AppendHex(out, static_cast<uint8_t>(text[at + i]));
            at += count;
            continue;
        }
        out.append(text.substr(at, length));
        at += length;
    }
    return out;
}
} // namespace ke
