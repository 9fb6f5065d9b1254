#include "Studio/Render/ModelImport.h"

#include "Core/File/FileStream.h"
#include "Core/System/Log.h"

#include <assimp/BaseImporter.h>
#include <assimp/DefaultIOSystem.h>
#include <assimp/IOStream.hpp>
#include <assimp/Importer.hpp>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <string_view>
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
    // Assimp's OBJ reader takes a vertical tab for a word and reads a face
    // index from it with strtol, which skips it as white space and, at the
    // end of the file, reads past its copy. No text format of a model holds
    // one; a binary file (which holds zero bytes) may.
    if (std::memchr(bytes, '\v', count) != nullptr && std::memchr(bytes, 0, count) == nullptr)
        return "text model holding a vertical tab";
    return nullptr;
}

namespace
{
// Bytes read through assimp's stream interface, held (a checked material
// library) or only viewed (the model bytes, which outlive the import).
class BytesStream final : public Assimp::IOStream
{
public:
    BytesStream(const uint8_t* bytes, size_t count) : m_bytes(bytes), m_count(count) {}
    explicit BytesStream(std::vector<uint8_t> held)
        : m_held(std::move(held)), m_bytes(m_held.data()), m_count(m_held.size())
    {
    }

    size_t Read(void* buffer, size_t size, size_t count) override
    {
        if (size == 0 || m_at >= m_count)
            return 0;
        const size_t items = std::min(count, (m_count - m_at) / size);
        std::memcpy(buffer, m_bytes + m_at, items * size);
        m_at += items * size;
        return items;
    }
    size_t Write(const void*, size_t, size_t) override { return 0; }
    aiReturn Seek(size_t offset, aiOrigin origin) override
    {
        const size_t base = origin == aiOrigin_SET ? 0 : origin == aiOrigin_CUR ? m_at : m_count;
        // From the end the offset is negative, as fseek's is.
        const size_t to = origin == aiOrigin_END ? base - offset : base + offset;
        if (to > m_count)
            return aiReturn_FAILURE;
        m_at = to;
        return aiReturn_SUCCESS;
    }
    size_t Tell() const override { return m_at; }
    size_t FileSize() const override { return m_count; }
    void Flush() override {}

private:
    std::vector<uint8_t> m_held;
    const uint8_t* m_bytes;
    size_t m_count;
    size_t m_at = 0;
};

// What assimp opens while it reads one model: the model's own bytes, already
// checked, under its name; with `fromDisk`, the files beside it (an OBJ's
// material library, a glTF's buffers), material libraries only once checked;
// without, nothing else, so bytes that come from no folder never name a file
// of the process's own.
class ModelFiles final : public Assimp::DefaultIOSystem
{
public:
    ModelFiles(std::string name, const uint8_t* bytes, size_t count, bool fromDisk)
        : m_name(std::move(name)), m_bytes(bytes), m_count(count), m_fromDisk(fromDisk)
    {
    }

    bool Exists(const char* file) const override
    {
        return m_name == file || (m_fromDisk && DefaultIOSystem::Exists(file));
    }
    Assimp::IOStream* Open(const char* file, const char* mode) override
    {
        if (m_name == file)
            return new BytesStream(m_bytes, m_count);
        if (!m_fromDisk)
            return nullptr;
        std::string_view extension(file);
        extension = extension.substr(std::min(extension.size(), extension.rfind('.')));
        const bool library = extension.size() == 4 && (extension[1] | 0x20) == 'm' &&
                             (extension[2] | 0x20) == 't' && (extension[3] | 0x20) == 'l';
        if (!library)
            return DefaultIOSystem::Open(file, mode);
        std::vector<uint8_t> bytes;
        if (!FileStream::ReadBinaryFile(file, bytes))
            return nullptr;
        if (const char* refused = MaterialLibraryRefusal(bytes.data(), bytes.size()))
        {
            KE_LOG_WARN("Model import: the material library {} is refused: {}", file, refused);
            return nullptr;
        }
        return new BytesStream(std::move(bytes));
    }
    void Close(Assimp::IOStream* stream) override { delete stream; }

private:
    std::string m_name;
    const uint8_t* m_bytes;
    size_t m_count;
    bool m_fromDisk;
};

// Takes assimp's OpenGEX reader out of the importer: given a text that
// stops inside a structure ("Metric {x "), it reads past the end of its
// copy. Once unregistered, the reader belongs to the caller.
void LeaveOutOpenGexReader(Assimp::Importer& importer)
{
    Assimp::BaseImporter* const reader = importer.GetImporter("ogex");
    if (reader && importer.UnregisterLoader(reader) == aiReturn_SUCCESS)
        delete reader;
}

// The import through ModelFiles; the importer goes back to its own file
// access afterwards, as the bytes it was given may not outlive the call.
const aiScene* ReadThroughModelFiles(Assimp::Importer& importer, const std::string& name, const uint8_t* bytes,
                                     size_t count, bool fromDisk, unsigned flags, std::string& error)
{
    LeaveOutOpenGexReader(importer);
    // Handing back null returns the handler's ownership to the caller.
    const std::unique_ptr<ModelFiles> files = std::make_unique<ModelFiles>(name, bytes, count, fromDisk);
    importer.SetIOHandler(files.get());
    const aiScene* scene = importer.ReadFile(name, flags);
    if (scene == nullptr)
        error = importer.GetErrorString();
    importer.SetIOHandler(nullptr);
    return scene;
}
} // namespace

const char* MaterialLibraryRefusal(const uint8_t* bytes, size_t count)
{
    // Assimp's reader puts a texture statement into the current material,
    // which does not exist before the first newmtl.
    static constexpr std::string_view kTextureWords[] = {"map_", "bump", "disp", "norm", "refl", "decal"};
    const std::string_view text(reinterpret_cast<const char*>(bytes), count);
    for (size_t line = 0; line < text.size();)
    {
        const size_t end = std::min(text.find_first_of("\r\n", line), text.size());
        const size_t word = std::min(text.find_first_not_of(" \t", line), end);
        const std::string_view statement = text.substr(word, end - word);
        auto startsWith = [&](std::string_view prefix) {
            return statement.size() >= prefix.size() &&
                   std::equal(prefix.begin(), prefix.end(), statement.begin(),
                              [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); });
        };
        if (startsWith("newmtl"))
            return nullptr;
        for (std::string_view prefix : kTextureWords)
        {
            if (startsWith(prefix))
                return "material library with a texture statement before its first newmtl";
        }
        line = end + 1;
    }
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
    return ReadThroughModelFiles(importer, path, bytes.data(), bytes.size(), true, flags, error);
}

const aiScene* ReadModelFromMemory(Assimp::Importer& importer, const uint8_t* bytes, size_t count, unsigned flags,
                                   const char* hint, std::string& error)
{
    if (const char* refused = ModelImportRefusal(bytes, count))
    {
        error = refused;
        return nullptr;
    }
    return ReadThroughModelFiles(importer, std::string("model.") + hint, bytes, count, false, flags, error);
}
} // namespace ke::studio
