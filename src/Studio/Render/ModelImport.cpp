#include "Studio/Render/ModelImport.h"

#include "Core/File/FileStream.h"

#include <assimp/Importer.hpp>

#include <cstring>
#include <vector>

namespace ke::studio
{
namespace
{
uint32_t LittleWord(const uint8_t* at)
{
    return uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16 | uint32_t(at[3]) << 24;
}

// A JSON string's decoded text from the opening quote at `at`, up to its
// first NUL (what a C string of it holds); `at` ends after the closing
// quote. Characters past ASCII stand as '?': only ASCII is compared.
std::string DecodedString(const uint8_t* bytes, size_t count, size_t& at)
{
    std::string text;
    bool ended = false;
    auto add = [&](char c) {
        if (c == '\0')
            ended = true;
        if (!ended)
            text.push_back(c);
    };
    auto hex = [&](size_t from) -> int {
        int value = 0;
        for (size_t i = from; i < from + 4; ++i)
        {
            const char c = i < count ? char(bytes[i]) : 'x';
            const int digit = c >= '0' && c <= '9'   ? c - '0'
                              : c >= 'a' && c <= 'f' ? c - 'a' + 10
                              : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                     : -1;
            if (digit < 0)
                return -1;
            value = value * 16 + digit;
        }
        return value;
    };
    for (++at; at < count && bytes[at] != '"'; ++at)
    {
        if (bytes[at] != '\\' || at + 1 >= count)
        {
            add(bytes[at] < 0x80 ? char(bytes[at]) : '?');
            continue;
        }
        const char escaped = char(bytes[++at]);
        switch (escaped)
        {
        case 'b':
            add('\b');
            break;
        case 'f':
            add('\f');
            break;
        case 'n':
            add('\n');
            break;
        case 'r':
            add('\r');
            break;
        case 't':
            add('\t');
            break;
        case 'u':
        {
            const int value = hex(at + 1);
            add(value >= 0 && value < 0x80 ? char(value) : '?');
            at += value >= 0 ? 4 : 0;
            break;
        }
        default:
            add(escaped);
            break;
        }
    }
    ++at;
    return text;
}

// Whether some "mimeType" member of the JSON text has a string value
// without '/'. Every member of that name counts, wherever it stands: more
// than assimp reads, never less.
bool HasMimeTypeWithoutSlash(const uint8_t* bytes, size_t count)
{
    auto skipSpace = [&](size_t at) {
        while (at < count && (bytes[at] == ' ' || bytes[at] == '\t' || bytes[at] == '\n' || bytes[at] == '\r'))
            ++at;
        return at;
    };
    for (size_t at = 0; at < count;)
    {
        if (bytes[at] != '"')
        {
            ++at;
            continue;
        }
        if (DecodedString(bytes, count, at) != "mimeType")
            continue;
        size_t value = skipSpace(at);
        if (value >= count || bytes[value] != ':')
            continue;
        value = skipSpace(value + 1);
        if (value >= count || bytes[value] != '"')
            continue;
        if (DecodedString(bytes, count, value).find('/') == std::string::npos)
            return true;
        at = value;
    }
    return false;
}
} // namespace

const char* ModelImportRefusal(const uint8_t* bytes, size_t count)
{
    // Binary glTF, both versions: a 20-byte header whose last two words are
    // the first chunk's (version 2) or the scene's (version 1) length and
    // format, the JSON text after it.
    const uint8_t* json = bytes;
    size_t jsonSize = count;
    if (count >= 4 && std::memcmp(bytes, "glTF", 4) == 0)
    {
        if (count < 20)
            return nullptr;
        const uint32_t length = LittleWord(bytes + 12);
        if (length > count - 20)
            return "binary glTF whose JSON chunk is longer than the file";
        json = bytes + 20;
        jsonSize = length;
    }
    if (HasMimeTypeWithoutSlash(json, jsonSize))
        return "glTF image whose mimeType has no '/'";
    return nullptr;
}

const aiScene* ReadModelFile(Assimp::Importer& importer, const std::string& path, unsigned flags, std::string& error)
{
    std::vector<uint8_t> bytes;
    if (!FileStream::ReadBinaryFile(path, bytes))
    {
        error = "the file cannot be read";
        return nullptr;
    }
    if (const char* refused = ModelImportRefusal(bytes.data(), bytes.size()))
    {
        error = refused;
        return nullptr;
    }
    const aiScene* scene = importer.ReadFile(path, flags);
    if (scene == nullptr)
        error = importer.GetErrorString();
    return scene;
}

const aiScene* ReadModelFromMemory(Assimp::Importer& importer, const uint8_t* bytes, size_t count, unsigned flags,
                                   const char* hint, std::string& error)
{
    if (const char* refused = ModelImportRefusal(bytes, count))
    {
        error = refused;
        return nullptr;
    }
    const aiScene* scene = importer.ReadFileFromMemory(bytes, count, flags, hint);
    if (scene == nullptr)
        error = importer.GetErrorString();
    return scene;
}
} // namespace ke::studio
