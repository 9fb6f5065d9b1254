#include "Core/KEAny/Guid.h"

#include "Core/Misc/StringUtils.h"

#include "Core/File/XFile.h"
#include "Core/XNode/XNode.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <iterator>
#include <stdexcept>

namespace ke
{
namespace
{
constexpr char kHexDigits[] = "0123456789abcdef";

void FillRandom(void* buffer, size_t size)
{
    auto* bytes = static_cast<unsigned char*>(buffer);
    while (size > 0)
    {
        const ssize_t got = getrandom(bytes, size, 0);
        if (got < 0)
        {
            if (errno == EINTR)
                continue;
            throw std::runtime_error(std::string("Guid: random source failed: ") + std::strerror(errno));
        }
        bytes += got;
        size -= static_cast<size_t>(got);
    }
}
} // namespace

Guid Guid::Generate()
{
    // One read of the random source serves 256 ids: each read is a system
    // call, and loading a scene makes an id for every object and component.
    thread_local uint64_t halves[512];
    thread_local size_t left = 0;
    if (left == 0)
    {
        FillRandom(halves, sizeof halves);
        left = std::size(halves);
    }
    left -= 2;
    return Guid{halves[left], halves[left + 1]};
}

std::string Guid::ToHexString() const
{
    std::string text(32, '0');
    for (int i = 0; i < 16; ++i)
    {
        text[15 - i] = kHexDigits[(hi >> (4 * i)) & 0xF];
        text[31 - i] = kHexDigits[(lo >> (4 * i)) & 0xF];
    }
    return text;
}

Guid Guid::FromHexString(std::string_view text)
{
    size_t i = 0;
    if (i < text.size() && text[i] == '{')
        ++i;
    Guid guid;
    int digits = 0;
    for (; i < text.size() && digits < 32; ++i)
    {
        const char c = text[i];
        if (c == '-')
            continue;
        if (c == '}')
            break;
        const std::optional<int> value = HexDigitValue(c);
        if (!value)
            return Guid{};
        uint64_t& half = digits < 16 ? guid.hi : guid.lo;
        half = (half << 4) | static_cast<uint64_t>(*value);
        ++digits;
    }
    return digits == 32 ? guid : Guid{};
}

Guid Guid::ParseHexString(const char* text)
{
    return text ? FromHexString(std::string_view(text)) : Guid{};
}

void Guid::SaveXFile(std::string& bytes) const
{
    XFile::WriteRaw(bytes, &lo, sizeof lo);
    XFile::WriteRaw(bytes, &hi, sizeof hi);
}

void Guid::LoadXFile(XFile& file)
{
    uint64_t halves[2];
    file.ReadRaw(halves, sizeof halves);
    lo = halves[0];
    hi = halves[1];
}

void Guid::XSer(XNode& node)
{
    if (node.loading)
        *this = FromHexString(node.value.GetText());
    else
        node.value.SetText(ToHexString());
}
} // namespace ke
