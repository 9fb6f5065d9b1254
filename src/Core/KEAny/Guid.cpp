#include "Core/KEAny/Guid.h"

#include "Core/Misc/StringUtils.h"

#include "Core/File/XFile.h"
#include "Core/XNode/XNode.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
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

// OpenSSL keeps its state to the process's end instead of freeing it in an
// exit handler: a thread that ends after that handler ran (a pool joined by
// a static destructor) still frees its cipher below into live state. Asked
// before main, so it holds whoever uses OpenSSL first (libcurl's TLS too).
[[maybe_unused]] const bool kCryptoKeptToExit = OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr) == 1;

// Set once the thread's id stream is destroyed: ids asked for by later
// thread-local destructors come straight from the kernel's source.
thread_local bool t_idStreamGone = false;

// The ids of a thread: a ChaCha20 key stream keyed from the kernel's random
// source. Without the key its output cannot be told from random, so ids
// that must not be guessed (sessions, the next objects a server makes) stay
// so, while a load's ten thousand ids cost microseconds of the cipher in
// user space instead of 160 kB from the kernel's generator. Each batch's
// first 32 bytes key the next batch and are wiped, so the state a thread
// keeps never gives back ids it handed out. Should the cipher fail, a batch
// comes from the kernel's source itself.
class IdStream
{
public:
    IdStream() = default;
    IdStream(const IdStream&) = delete;
    IdStream& operator=(const IdStream&) = delete;
    ~IdStream()
    {
        Drop();
        OPENSSL_cleanse(&m_batch, sizeof m_batch);
        t_idStreamGone = true;
    }

    Guid Next()
    {
        if (m_left == 0)
            Refill();
        m_left -= 2;
        return Guid{m_batch.halves[m_left], m_batch.halves[m_left + 1]};
    }

private:
    static constexpr size_t kKeyBytes = 32;
    static constexpr size_t kHalves = 512; // 256 ids a batch

    struct Batch
    {
        unsigned char nextKey[kKeyBytes];
        uint64_t halves[kHalves];
    };

    void Refill()
    {
        if (!Keyed() || !Encipher())
        {
            Drop(); // keyed afresh for the next batch
            FillRandom(m_batch.halves, sizeof m_batch.halves);
        }
        m_left = kHalves;
    }

    // Keyed from the kernel's source on first use.
    bool Keyed()
    {
        if (m_cipher)
            return true;
        m_cipher = EVP_CIPHER_CTX_new();
        if (!m_cipher || EVP_EncryptInit_ex(m_cipher, EVP_chacha20(), nullptr, nullptr, nullptr) != 1)
            return false;
        unsigned char key[kKeyBytes];
        FillRandom(key, sizeof key);
        const bool keyed = StartStream(key);
        OPENSSL_cleanse(key, sizeof key);
        return keyed;
    }

    // The stream of `key` from its first block: every key is used once.
    bool StartStream(const unsigned char* key)
    {
        static constexpr unsigned char kCounterAndNonce[16] = {};
        return EVP_EncryptInit_ex(m_cipher, nullptr, nullptr, key, kCounterAndNonce) == 1;
    }

    // The next batch of the stream (the stream enciphers zeros), its first
    // bytes keying the batch after.
    bool Encipher()
    {
        static constexpr unsigned char kZeros[sizeof(Batch)] = {};
        int written = 0;
        if (EVP_EncryptUpdate(m_cipher, reinterpret_cast<unsigned char*>(&m_batch), &written, kZeros,
                              sizeof kZeros) != 1 ||
            written != static_cast<int>(sizeof kZeros))
            return false;
        const bool rekeyed = StartStream(m_batch.nextKey);
        OPENSSL_cleanse(m_batch.nextKey, sizeof m_batch.nextKey);
        return rekeyed;
    }

    void Drop()
    {
        EVP_CIPHER_CTX_free(m_cipher);
        m_cipher = nullptr;
    }

    EVP_CIPHER_CTX* m_cipher = nullptr;
    Batch m_batch{};
    size_t m_left = 0;
};
thread_local IdStream t_idStream;
} // namespace

Guid Guid::Generate()
{
    if (t_idStreamGone) [[unlikely]]
    {
        uint64_t halves[2];
        FillRandom(halves, sizeof halves);
        return Guid{halves[0], halves[1]};
    }
    return t_idStream.Next();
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
