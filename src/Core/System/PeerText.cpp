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

std::string Escape(std::string_view text, bool keepLines)
{
    std::string out;
    out.reserve(text.size());
    for (size_t at = 0; at < text.size();)
    {
        const auto byte = static_cast<uint8_t>(text[at]);
        if (keepLines && (byte == '\n' || byte == '\t'))
        {
            out += static_cast<char>(byte);
            ++at;
            if (byte == '\n' && at < text.size() && text[at] != '\t' && text[at] != ' ')
                out += '\t';
            continue;
        }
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
        const size_t length = byte < 0x80 ? 0 : Utf8SequenceLength(text, at);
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
} // namespace

size_t Utf8SequenceLength(std::string_view text, size_t i)
{
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    if (lead < 0x80)
        return 1;
    size_t length = 0;
    unsigned char minSecond = 0x80;
    unsigned char maxSecond = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF)
        length = 2;
    else if (lead >= 0xE0 && lead <= 0xEF)
    {
        length = 3;
        if (lead == 0xE0)
            minSecond = 0xA0;
        else if (lead == 0xED)
            maxSecond = 0x9F;
    }
    else if (lead >= 0xF0 && lead <= 0xF4)
    {
        length = 4;
        if (lead == 0xF0)
            minSecond = 0x90;
        else if (lead == 0xF4)
            maxSecond = 0x8F;
    }
    else
        return 0;
    if (text.size() - i < length)
        return 0;
    if (byte(i + 1) < minSecond || byte(i + 1) > maxSecond)
        return 0;
    for (size_t k = 2; k < length; ++k)
        if ((byte(i + k) & 0xC0) != 0x80)
            return 0;
    return length;
}

std::string CutWithCount(std::string_view text, size_t limit)
{
    if (text.size() <= limit)
        return std::string(text);
    const auto continues = [&](size_t at) { return (static_cast<uint8_t>(text[at]) & 0xC0) == 0x80; };
    size_t kept = limit;
    while (limit - kept < 3 && kept > 0 && continues(kept))
        --kept;
    if (continues(kept))
        kept = limit;
    std::string out(text.substr(0, kept));
    out += " ... (" + std::to_string(text.size() - kept) + " more bytes)";
    return out;
}

std::string EscapePeerText(std::string_view text)
{
    return Escape(text, false);
}

std::string EscapePeerLines(std::string_view text)
{
    return Escape(text, true);
}
} // namespace ke
